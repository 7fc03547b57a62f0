// zumar-convert --to quakeml and --from quakeml: every kind of document written valid
// against both schemas; read, the preferred origin and magnitude, the arrivals' stations,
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

std::string schemaDir() {
  return support::sourceDir() + "/../shared/interchange/quakeml";
}

#define NEED_SCHEMAS()                                                                       \
  if (!support::fileExists(schemaDir() + "/QuakeML-1.2.xsd"))                                \
    GTEST_SKIP() << "the QuakeML schemas are in ../shared/interchange/quakeml, absent here"; \
  if (!convert_support::haveTool("xmllint"))                                                 \
  GTEST_SKIP() << "xmllint is not installed (bash tests/run installs it)"

// xmllint's verdict on a QuakeML document under both schemas: "" when valid.
std::string schemaProblems(const std::string& file, const std::string& directory) {
  std::string problems;
  for (const char* kind : {"--schema", "--relaxng"}) {
    std::string schema =
        schemaDir() + (std::string(kind) == "--schema" ? "/QuakeML-1.2.xsd" : "/QuakeML-1.2.rng");
    auto result =
        convert_support::run("xmllint", {"--noout", "--nonet", kind, schema, file}, directory);
    if (result.status != 0) problems += result.err;
  }
  return problems;
}

// Every kind of document valid against both schemas: the example, the empty one, codes
// and names that need escaping, 0 and 32 stations, values the listing cannot show.
TEST(ConvertExport, QuakeMlIsValidAgainstBothSchemas) {
  NEED_SCHEMAS();
  TempDir dir;
  const std::string escaped = "a&b<\"c'|.txt";
  struct Case {
    std::string name;
    Lines catalog;
  } cases[] = {
      {"empty.txt", {}},
      {escaped, {event("920315"), " <&>", " \"'\\", " \x8a\xa8\xa2", " \x01 z", " SSS"}},
      {"none.txt", {event("920315"), " SSS"}},
      {"many.txt", join({{event("920315")}, stations(32), {" SSS"}})},
      {"wide.txt",
       {with(with(with(event("920315"), 24, " 132"), 32, "1234."), 55, "1500.0"), " SSS"}},
  };
  for (const Case& c : cases) support::writeFile(dir.file(c.name), catalogText(c.catalog));
  std::vector<std::string> catalogs{exampleCatalog()};
  for (const Case& c : cases) catalogs.push_back(c.name);
  for (const std::string& catalog : catalogs) {
    auto result = zumarConvert({"--to", "quakeml", "-o", "out.xml", catalog}, dir.path);
    EXPECT_LE(result.status, 1) << catalog << ": " << result.err;
    EXPECT_EQ(schemaProblems("out.xml", dir.path), "") << catalog;
  }
}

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
