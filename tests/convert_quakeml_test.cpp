// zumar-convert --from quakeml: the preferred origin and magnitude, the arrivals' stations,
// the events it refuses, the older namespace, the longest token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace convert_support;
using support::readFile;
using support::RunResult;
using support::writeFile;

TEST(ImportQuakeml, TakesThePreferredOriginAndMagnitudeWithTheArrivalsStations) {
  TempDir dir;
  writeFile(dir.file("in.xml"), quakeml(kQuakemlEvent));
  RunResult run = convert(dir.path, {"--from", "quakeml", "in.xml"});
  // 08:46:24.15 at +03:00 is 05:46:24.2 UTC; ERH from the two degree errors; the pick of
  // both P and S comes once, after the nearer station.
  EXPECT_EQ(run.out,
            "1103110546 24.2  3817.8  4222.429.00  4.3 11.5  25  54 11.12  0.14   1.41   1.50\r\n"
            " BEY  KN.BEY P\r\n"
            " KIV  KN.KIVX P S\r\n"
            " SSS\r\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zumar-convert: 1 event read, 1 written, 0 refused; missing: magnitude 0, K 0, depth "
            "0, stations used 0, gap 0, DMIN 0, RMS 0, ERH 0, ERZ 0, station lines 0\n");

  run = convert(dir.path, {"--from", "quakeml", "--magnitude-types", "Mw,ml", "in.xml"});
  EXPECT_EQ(run.out.substr(38, 3), "3.9");  // ML, found in any case after no Mw
  run = convert(dir.path, {"--from", "quakeml", "--magnitude-types", "Mw", "in.xml"});
  EXPECT_EQ(run.out.substr(38, 3), "   ");  // none of the types: missing, not another one
  EXPECT_NE(run.err.find("missing: magnitude 1,"), std::string::npos);
}

TEST(ImportQuakeml, RefusesEventsWithoutOriginTimeOrEpicentreAndGoesOn) {
  TempDir dir;
  writeFile(dir.file("in.xml"),
            quakeml("<event publicID=\"smi:x/a\"><origin publicID=\"smi:x/o\"><latitude><value>1"
                    "</value></latitude></origin></event>\n"
                    "<event publicID=\"smi:x/b\"></event>\n"
                    "<event publicID=\"smi:x/c\"><origin publicID=\"smi:x/o\"><time><value>2000-"
                    "01-01T00:00:00</value></time><latitude><value>x1</value></latitude></origin>"
                    "</event>\n" +
                    kQuakemlEvent));
  RunResult run = convert(dir.path, {"--from", "quakeml", "-o", "out.txt", "in.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("in.xml:4:1: error: event refused: it has no origin time\n"
                         "in.xml:4:1: error: event refused: it has no epicentre\n"
                         "in.xml:5:1: error: event refused: it has no origin\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in.xml:6:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not a number: \"x1\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("4 events read, 1 written, 3 refused"), std::string::npos) << run.err;
  EXPECT_EQ(readFile(dir.file("out.txt")).substr(0, 10), "1103110546");
}

TEST(ImportQuakeml, ReadsTheOlderNamespaceWithANote) {
  TempDir dir;
  // QuakeML 1.0 keeps every element in the one namespace.
  std::string document =
      "<?xml version=\"1.0\"?>\n<quakeml xmlns=\"http://quakeml.org/xmlns/quakeml/1.0\">\n"
      "<eventParameters publicID=\"smi:x/p\">\n" +
      kQuakemlEvent + "</eventParameters>\n</quakeml>\n";
  writeFile(dir.file("in.xml"), document);
  RunResult run = convert(dir.path, {"--from", "quakeml", "in.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "in.xml:2:1: note: QuakeML 1.0 namespace: read by the 1.2 names of the values "
            "taken, which both versions share");
  EXPECT_EQ(run.out.substr(0, 10), "1103110546");
}

// One token longer than the stated limit is refused, the document taken as broken.
TEST(ImportQuakeml, RefusesATokenOfMoreThan64MiB) {
  TempDir dir;
  std::string document = quakeml(kQuakemlEvent);
  document.insert(document.find("<event "), "<!--" + std::string((64 << 20) + 1, 'c') + "-->\n");
  writeFile(dir.file("in.xml"), document);
  RunResult run = convert(dir.path, {"--from", "quakeml", "-o", "out.txt", "in.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "in.xml:4:1: error: a tag, comment or other token of more than 64 MiB starts here: "
            "not read");
  EXPECT_FALSE(support::fileExists(dir.file("out.txt")));
}

}  // namespace
