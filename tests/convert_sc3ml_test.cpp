// zumar-convert --from sc3ml through the built program: SeisComP XML held against its
// QuakeML twins and against what SeisComP's own stylesheets (xsltproc) make of the same
// documents, in every schema version both ways; objects that events share; the bad input;
// and the reader's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert_support.h"
#include "test_support.h"

namespace {

using convert_support::convert;
using convert_support::haveTool;
using convert_support::run;
using convert_support::sharedDir;
using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;

// The namespace of SeisComP XML 0.N as SeisComP writes it: seiscomp3-schema up to 0.13,
// seiscomp-schema on its newer host after.
std::string schemaNamespace(int minor) {
  return minor >= 14
             ? "http://geofon.gfz.de/ns/seiscomp-schema/0." + std::to_string(minor)
             : "http://geofon.gfz-potsdam.de/ns/seiscomp3-schema/0." + std::to_string(minor);
}

std::string sc3ml(const std::string& uri, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<seiscomp xmlns=\"" + uri + "\" version=\"" +
         uri.substr(uri.rfind('/') + 1) + "\">\n<EventParameters>\n" + body +
         "</EventParameters>\n</seiscomp>\n";
}

std::string sc3ml(int minor, const std::string& body) {
  return sc3ml(schemaNamespace(minor), body);
}

// Events before their origins and after them, a pick that comes after the event waiting for
// it and one that never comes, the preferred magnitude in another origin than the preferred
// one, an absent preferred origin, an event none of whose origins is there, and an origin
// that no event names. The identifiers are plain (the stylesheets give them a prefix).
const std::string kBody =
    "<pick publicID=\"p1\"><time><value>2011-03-11T05:46:30Z</value></time>"
    "<waveformID networkCode=\"KN\" stationCode=\"KIVX\"/></pick>\n"
    "<pick publicID=\"p2\"><time><value>2011-03-11T05:46:28Z</value></time>"
    "<waveformID networkCode=\"KN\" stationCode=\"BEY\"/></pick>\n"
    "<event publicID=\"e1\">\n"
    " <preferredOriginID>o1</preferredOriginID>\n"
    " <preferredMagnitudeID>m3</preferredMagnitudeID>\n"
    " <type>earthquake</type>\n"
    " <originReference>o2</originReference>\n"
    " <originReference>o1</originReference>\n"
    "</event>\n"
    "<origin publicID=\"o1\">\n"
    " <time><value>2011-03-11T05:46:24.15Z</value></time>\n"
    " <latitude><value>38.297</value></latitude>\n"
    " <longitude><value>42.373</value></longitude>\n"
    " <depth><value>12.345</value><uncertainty>1.5</uncertainty></depth>\n"
    " <quality><usedStationCount>25</usedStationCount><standardError>0.14</standardError>"
    "<azimuthalGap>54</azimuthalGap><minimumDistance>0.1</minimumDistance></quality>\n"
    " <uncertainty><horizontalUncertainty>2.25</horizontalUncertainty></uncertainty>\n"
    " <arrival><pickID>p1</pickID><phase>P</phase><distance>0.5</distance></arrival>\n"
    " <arrival><pickID>p2</pickID><phase>P</phase><distance>0.2</distance></arrival>\n"
    " <magnitude publicID=\"m1\"><magnitude><value>3.1</value></magnitude><type>ML</type>"
    "</magnitude>\n"
    " <magnitude publicID=\"m2\"><magnitude><value>11.5</value></magnitude><type>K</type>"
    "</magnitude>\n"
    "</origin>\n"
    "<origin publicID=\"o2\">\n"
    " <time><value>2011-03-11T05:46:25Z</value></time>\n"
    " <latitude><value>38.3</value></latitude><longitude><value>42.4</value></longitude>\n"
    " <magnitude publicID=\"m3\"><magnitude><value>3.46</value></magnitude><type>Mw</type>"
    "</magnitude>\n"
    "</origin>\n"
    "<origin publicID=\"o3\">\n"
    " <time><value>2012-01-02T03:04:05.06Z</value></time>\n"
    " <latitude><value>40.5</value></latitude><longitude><value>45.25</value></longitude>\n"
    " <depth><value>5</value></depth>\n"
    " <arrival><pickID>p3</pickID><phase>Pg</phase><distance>0.3</distance></arrival>\n"
    " <arrival><pickID>p9</pickID><phase>Sg</phase><distance>0.4</distance></arrival>\n"
    "</origin>\n"
    "<event publicID=\"e2\"><originReference>o3</originReference></event>\n"
    "<pick publicID=\"p3\"><time><value>2012-01-02T03:04:08Z</value></time>"
    "<waveformID networkCode=\"XY\" stationCode=\"ABC\"/></pick>\n"
    "<event publicID=\"e3\"><preferredOriginID>o404</preferredOriginID>"
    "<originReference>o404</originReference><originReference>o4</originReference></event>\n"
    "<event publicID=\"e4\"><originReference>o405</originReference></event>\n"
    "<origin publicID=\"o4\">\n"
    " <time><value>2010-05-06T07:08:09.94Z</value></time>\n"
    " <latitude><value>41</value></latitude><longitude><value>44</value></longitude>\n"
    " <magnitude publicID=\"m4\"><magnitude><value>2.0</value></magnitude><type>mb</type>"
    "</magnitude>\n"
    "</origin>\n"
    "<origin publicID=\"o5\">\n"
    " <time><value>2010-05-06T07:08:09Z</value></time>\n"
    " <latitude><value>1</value></latitude><longitude><value>2</value></longitude>\n"
    "</origin>\n";

// What the body gives: e3's o4, e1's preferred o1 with e1's magnitudes, e2's o3 with the
// one pick there is.
const std::string kCatalog =
    "1005060708  9.9  41 0.0  44 0.0       2.0\r\n"
    " SSS\r\n"
    "1103110546 24.2  3817.8  4222.412.35  3.5 11.5  25  54 11.12  0.14   2.25   1.50\r\n"
    " BEY  KN.BEY P\r\n"
    " KIV  KN.KIVX P\r\n"
    " SSS\r\n"
    "1201020304  5.1  4030.0  4515.0 5.00\r\n"
    " ABC  XY.ABC Pg\r\n"
    " SSS\r\n";

// The QuakeML that the stylesheet of schema 0.N makes of the file, imported as QuakeML.
RunResult throughStylesheet(const TempDir& dir, int minor, const std::string& input) {
  const std::string stylesheet =
      sharedDir() + "/seiscomp/sc3ml_0." + std::to_string(minor) + "__quakeml_1.2.xsl";
  RunResult xslt = run("xsltproc", {"-o", "twin.xml", stylesheet, input}, dir.path);
  EXPECT_EQ(xslt.status, 0) << xslt.err;
  return convert(dir.path, {"--from", "quakeml", "twin.xml"});
}

TEST(ImportSc3ml, TheSamplesGiveTheCatalogsOfTheirQuakemlTwinsByteForByte) {
  NEED_SHARED();
  TempDir dir;
  for (const char* sample : {"sc3ml_iris_events", "sc3ml_qml-example-1.2-RC3"}) {
    const std::string base = sharedDir() + "/samples/" + sample;
    RunResult own = convert(dir.path, {"--from", "sc3ml", "-o", "own.txt", base + ".sc3ml"});
    RunResult twin = convert(dir.path, {"--from", "quakeml", "-o", "twin.txt", base + ".xml"});
    ASSERT_TRUE(support::fileExists(dir.file("own.txt"))) << own.err;
    EXPECT_EQ(readFile(dir.file("own.txt")), readFile(dir.file("twin.txt"))) << sample;
    EXPECT_EQ(own.status, twin.status) << own.err << twin.err;
    // The summaries agree too: the same events read, written and refused, the same losses.
    EXPECT_EQ(own.err.substr(own.err.rfind("zumar-convert:")),
              twin.err.substr(twin.err.rfind("zumar-convert:")));
  }
  // The first holds two events (longitudes past 100 degrees, with their warnings), the
  // second one south of the equator, which the catalog cannot hold.
  RunResult iris =
      convert(dir.path, {"--from", "sc3ml", sharedDir() + "/samples/sc3ml_iris_events.sc3ml"});
  EXPECT_EQ(iris.out,
            "0609100426 33.6   936.8 12157.7 0.01\r\n SSS\r\n"
            "1103110546 24.1  3817.8 14222.4 0.03\r\n SSS\r\n");
}

TEST(ImportSc3ml, TheStylesheetsMakeTheSameCatalogOfTheSamples) {
  NEED_SHARED();
  NEED_XSLTPROC();
  TempDir dir;
  const struct {
    const char* sample;
    int minor;
  } samples[] = {{"sc3ml_iris_events.sc3ml", 10}, {"sc3ml_qml-example-1.2-RC3.sc3ml", 11}};
  for (const auto& s : samples) {
    const std::string input = sharedDir() + "/samples/" + s.sample;
    RunResult own = convert(dir.path, {"--from", "sc3ml", input});
    RunResult twin = throughStylesheet(dir, s.minor, input);
    EXPECT_EQ(own.out, twin.out) << s.sample;
    EXPECT_EQ(own.status, twin.status) << s.sample;
  }
}

// Every version the reader takes, in its own namespace; for 0.10 to 0.13 the file is valid
// against that version's schema and its stylesheet reads it into the same catalog.
TEST(ImportSc3ml, EverySchemaVersionReadsTheSameAndTheStylesheetsAgree) {
  TempDir dir;
  const bool stylesheets = support::fileExists(sharedDir() + "/README.md") && haveTool("xsltproc");
  for (int minor = 7; minor <= 14; ++minor) {
    writeFile(dir.file("in.sc3ml"), sc3ml(minor, kBody));
    RunResult own = convert(dir.path, {"--from", "sc3ml", "in.sc3ml"});
    EXPECT_EQ(own.out, kCatalog) << "0." << minor << "\n" << own.err;
    EXPECT_EQ(own.status, 1) << own.err;  // the warnings below
    EXPECT_EQ(own.err,
              "in.sc3ml:37:1: warning: 1 of the 2 arrivals name picks that are not in the input "
              "(or have no station): their stations are not written\n"
              "in.sc3ml:39:1: warning: the preferred origin o404 is not in the input: the first "
              "of its origins is taken\n"
              "in.sc3ml:39:1: note: 1 of the 2 origins the event names are not in the input\n"
              "in.sc3ml:40:1: error: event refused: none of the 1 origins it names is in the "
              "input (the first: o405)\n"
              "in.sc3ml:51:1: note: 1 origin that no event names is not read\n"
              "zumar-convert: 4 events read, 3 written, 1 refused; missing: magnitude 1, K 2, "
              "depth 1, stations used 2, gap 2, DMIN 2, RMS 2, ERH 2, ERZ 2, station lines 1\n")
        << "0." << minor;
    if (stylesheets && minor >= 10 && minor <= 13) {
      // The document is one of that schema's.
      const std::string schema =
          sharedDir() + "/seiscomp/sc3ml_0." + std::to_string(minor) + ".xsd";
      if (haveTool("xmllint")) {
        RunResult valid =
            run("xmllint", {"--noout", "--nonet", "--schema", schema, "in.sc3ml"}, dir.path);
        EXPECT_EQ(valid.status, 0) << "0." << minor << "\n" << valid.err;
      }
      RunResult twin = throughStylesheet(dir, minor, "in.sc3ml");
      EXPECT_EQ(twin.out, kCatalog) << "0." << minor << "\n" << twin.err;
    }
  }
  if (!stylesheets) GTEST_SKIP() << "the stylesheet comparison needs ../shared and xsltproc";
}

// SeisComP's stylesheets from QuakeML make each version's document as SeisComP writes it
// (0.14 in the namespace of SeisComP 5 and later): each reads into the catalog of the
// QuakeML it was made from.
TEST(ImportSc3ml, TheDocumentsSeisCompWritesOfQuakemlReadAsTheQuakemlDoes) {
  NEED_SHARED();
  NEED_XSLTPROC();
  TempDir dir;
  for (const char* sample : {"sc3ml_iris_events.xml", "sc3ml_qml-example-1.2-RC3.xml"}) {
    const std::string quakeml = sharedDir() + "/samples/" + sample;
    RunResult twin = convert(dir.path, {"--from", "quakeml", quakeml});
    ASSERT_FALSE(twin.out.empty() && twin.status == 0) << sample;
    for (int minor = 7; minor <= 14; ++minor) {
      SCOPED_TRACE(std::string(sample) + " as 0." + std::to_string(minor));
      const std::string stylesheet = sharedDir() + "/seiscomp/quakeml_1.2__" +
                                     (minor >= 14 ? "scml_0." : "sc3ml_0.") +
                                     std::to_string(minor) + ".xsl";
      RunResult xslt = run("xsltproc", {"-o", "made.sc3ml", stylesheet, quakeml}, dir.path);
      ASSERT_EQ(xslt.status, 0) << xslt.err;
      ASSERT_NE(readFile(dir.file("made.sc3ml")).find("\"" + schemaNamespace(minor) + "\""),
                std::string::npos);
      RunResult own = convert(dir.path, {"--from", "sc3ml", "made.sc3ml"});
      EXPECT_EQ(own.out, twin.out);
      EXPECT_EQ(own.err.substr(own.err.rfind("zumar-convert:")),
                twin.err.substr(twin.err.rfind("zumar-convert:")));
      EXPECT_EQ(own.err.find("warning: SeisComP XML in the namespace"), std::string::npos)
          << own.err;
    }
  }
}

// A dump as SeisComP's dump tool lays it out, picks, then origins, then events: two events
// whose origins share a pick and two events that name one origin each get every station,
// as the stylesheet route gives them.
TEST(ImportSc3ml, PicksAndOriginsThatTwoEventsShareGoToBoth) {
  auto pick = [](const char* id, const char* station) {
    return std::string("<pick publicID=\"") + id +
           "\"><time><value>2011-03-11T05:46:30Z</value></time><waveformID networkCode=\"KN\" "
           "stationCode=\"" +
           station + "\"/></pick>\n";
  };
  auto origin = [](const char* id, const char* time, const char* arrivals) {
    return std::string("<origin publicID=\"") + id + "\"><time><value>" + time +
           "</value></time><latitude><value>38</value></latitude><longitude><value>42</value>"
           "</longitude>" +
           arrivals + "</origin>\n";
  };
  const std::string body = pick("p1", "KIV") + pick("p2", "BEY") + pick("p3", "NAG") +
                           origin("oA", "2011-03-11T05:46:24Z",
                                  "<arrival><pickID>p1</pickID><phase>P</phase></arrival>"
                                  "<arrival><pickID>p2</pickID><phase>P</phase></arrival>") +
                           origin("oB", "2011-03-11T06:00:00Z",
                                  "<arrival><pickID>p2</pickID><phase>S</phase></arrival>"
                                  "<arrival><pickID>p3</pickID><phase>P</phase></arrival>") +
                           origin("oC", "2011-03-12T07:00:00Z",
                                  "<arrival><pickID>p3</pickID><phase>Pg</phase></arrival>") +
                           "<event publicID=\"e1\"><originReference>oA</originReference></event>\n"
                           "<event publicID=\"e2\"><originReference>oB</originReference></event>\n"
                           "<event publicID=\"e3\"><originReference>oC</originReference></event>\n"
                           "<event publicID=\"e4\"><originReference>oC</originReference></event>\n";
  TempDir dir;
  writeFile(dir.file("dump.sc3ml"), sc3ml(13, body));
  RunResult own = convert(dir.path, {"--from", "sc3ml", "dump.sc3ml"});
  EXPECT_EQ(own.out,
            "1103110546 24.0  38 0.0  42 0.0\r\n KIV  KN.KIV P\r\n BEY  KN.BEY P\r\n SSS\r\n"
            "1103110600  0.0  38 0.0  42 0.0\r\n BEY  KN.BEY S\r\n NAG  KN.NAG P\r\n SSS\r\n"
            "1103120700  0.0  38 0.0  42 0.0\r\n NAG  KN.NAG Pg\r\n SSS\r\n"
            "1103120700  0.0  38 0.0  42 0.0\r\n NAG  KN.NAG Pg\r\n SSS\r\n");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err.find("warning"), std::string::npos) << own.err;
  EXPECT_EQ(own.err.find("refused:"), std::string::npos) << own.err;
  if (!support::fileExists(sharedDir() + "/README.md") || !haveTool("xsltproc"))
    GTEST_SKIP() << "the stylesheet route needs ../shared and xsltproc";
  RunResult twin = throughStylesheet(dir, 13, "dump.sc3ml");
  EXPECT_EQ(twin.out, own.out);
}

// What the format itself calls for beyond QuakeML's reading: kilometres for the latitude
// and longitude uncertainties, a namespace of another version, a value that cannot be read.
TEST(ImportSc3ml, TakesItsOwnUnitsAndSaysWhatItCannotRead) {
  const std::string origin =
      "<origin publicID=\"o\"><time><value>2000-01-01T00:00:00Z</value></time>"
      "<latitude><value>10</value><uncertainty>3</uncertainty></latitude>"
      "<longitude><value>20</value><uncertainty>4</uncertainty></longitude>"
      "<depth><value>DEPTH</value></depth></origin>\n"
      "<event publicID=\"e\"><originReference>o</originReference></event>\n";
  auto with = [&](const std::string& depth) {
    std::string text = origin;
    text.replace(text.find("DEPTH"), 5, depth);
    return text;
  };
  std::string unnamed = with("7.5");
  unnamed.insert(unnamed.find("<originReference>"), "<preferredOriginID>p</preferredOriginID>");
  struct Case {
    const char* name;
    std::string document;
    int status;
    const char* out;
    const char* finding;
  } cases[] = {
      {"the uncertainties are km, the ERH their root sum of squares", sc3ml(12, with("7.5")), 0,
       "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "zumar-convert: 1 event read, 1 written, 0 refused"},
      {"a later schema", sc3ml(schemaNamespace(15), with("7.5")), 1,
       "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "in:2:1: warning: SeisComP XML in the namespace "
       "http://geofon.gfz.de/ns/seiscomp-schema/0.15, not one of schema 0.7 to 0.14: "
       "read by the names of those versions"},
      {"0.14 on the older host, as SeisComP 4 wrote it",
       sc3ml("http://geofon.gfz-potsdam.de/ns/seiscomp-schema/0.14", with("7.5")), 0,
       "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "zumar-convert: 1 event read, 1 written, 0 refused"},
      {"0.12 on the newer host",
       sc3ml("http://geofon.gfz.de/ns/seiscomp3-schema/0.12", with("7.5")), 0,
       "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "zumar-convert: 1 event read, 1 written, 0 refused"},
      {"0.13 in the later namespace's form",
       sc3ml("http://geofon.gfz-potsdam.de/ns/seiscomp-schema/0.13", with("7.5")), 1,
       "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "warning: SeisComP XML in the namespace"},
      {"a depth that is no number", sc3ml(11, with("7,5")), 1, "",
       "in:4:211: error: the origin's depth is not a number: \"7,5\"\n"
       "in:5:1: error: event refused: a value cannot be read\n"},
      {"elements of another namespace are not the schema's",
       sc3ml(11, "<x:event xmlns:x=\"urn:x\"><originReference>o</originReference></x:event>\n" +
                     origin.substr(0, origin.find("<event"))),
       1, "", "warning: no event in the input: nothing is read"},
      {"a preferred origin that the event does not name",
       sc3ml(13,
             "<origin publicID=\"p\"><time><value>2000-01-01T00:00:00Z</value></time>"
             "<latitude><value>1</value></latitude><longitude><value>2</value></longitude>"
             "</origin>\n" +
                 unnamed),
       1, "0001010000  0.0  10 0.0  20 0.0 7.50                                 5.00\r\n SSS\r\n",
       "in:6:1: warning: the preferred origin p is not among those it names (originReference): "
       "the first of its origins is taken\n"
       "in:8:1: note: 1 origin that no event names is not read\n"},
      {"an event that names no origin", sc3ml(13, "<event publicID=\"e\"/>\n"), 1, "",
       "in:4:1: error: event refused: it names no origin (originReference)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in"), c.document);
    RunResult run = convert(dir.path, {"--from", "sc3ml", "in"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_NE(run.err.find(c.finding), std::string::npos) << c.name << "\n" << run.err;
  }
}

// Input that is not SeisComP XML, or breaks off: a finding that says so and no catalog.
TEST(ImportSc3ml, BadInputGivesAClearFindingAndNoCatalog) {
  const std::string good = sc3ml(10, kBody);
  struct Case {
    const char* name;
    std::string input;
    int status;
    const char* finding;
  } cases[] = {
      {"empty", "", 2, "in:1:1: error: not SeisComP XML: no element found (the input is empty)"},
      {"QuakeML",
       "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\"/>\n",
       2,
       "in:2:1: error: not SeisComP XML: the root element is "
       "{http://quakeml.org/xmlns/quakeml/1.2}quakeml, not "
       "{http://geofon.gfz-potsdam.de/ns/seiscomp3-schema/0.13}seiscomp"},
      {"a root of no namespace", "<seiscomp version=\"0.10\"/>", 2,
       "not SeisComP XML: the root element is {}seiscomp"},
      {"NonLinLoc", "NLLOC \"x\" \"LOCATED\" \"Location completed.\"\n", 2,
       "(it looks like NonLinLoc)"},
      {"cut inside an origin", good.substr(0, good.find("<origin publicID=\"o2\">") + 40), 1,
       "error: malformed XML: no element found (the document ends early)"},
      {"a broken end tag", std::string(good).replace(good.find("</event>"), 8, "</evnt>"), 1,
       "in:12:3: error: malformed XML: mismatched tag"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in"), c.input);
    RunResult run = convert(dir.path, {"--from", "sc3ml", "-o", "out.txt", "in"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.finding), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("zumar-convert: no catalog written"), std::string::npos) << c.name;
    EXPECT_FALSE(support::fileExists(dir.file("out.txt"))) << c.name;
  }
}

// One event of many arrivals, its picks before its origin and the origin before the event,
// as an archive's dump stands.
std::string dumpedEvent(int n, int arrivals) {
  const std::string id = std::to_string(n);
  std::string text;
  for (int a = 0; a < arrivals; ++a)
    text += "<pick publicID=\"smi:archive.example/pick/" + id + "/" + std::to_string(a) +
            "\"><waveformID networkCode=\"XX\" stationCode=\"S" + std::to_string(a) +
            "\"/></pick>\n";
  text += "<origin publicID=\"smi:archive.example/origin/" + id +
          "\"><time><value>2001-01-01T00:00:00Z</value></time><latitude><value>40</value>"
          "</latitude><longitude><value>45</value></longitude>\n";
  for (int a = 0; a < arrivals; ++a)
    text += "<arrival><pickID>smi:archive.example/pick/" + id + "/" + std::to_string(a) +
            "</pickID><phase>P</phase><distance>" + std::to_string(a) + "</distance></arrival>\n";
  text += "</origin>\n<event publicID=\"e" + id +
          "\"><originReference>smi:archive.example/origin/" + id + "</originReference></event>\n";
  return text;
}

// The peak memory (KiB) of zumar-convert importing `documents` dumps of `events` events
// each, measured in a child that holds nothing of the test's.
long peakImporting(const TempDir& dir, int events, int documents) {
  std::vector<std::string> inputs;
  for (int d = 0; d < documents; ++d) {
    inputs.push_back(dir.file("dump" + std::to_string(d) + ".sc3ml"));
    std::FILE* out = std::fopen(inputs.back().c_str(), "wb");
    std::fputs(("<seiscomp xmlns=\"" + schemaNamespace(13) + "\"><EventParameters>\n").c_str(),
               out);
    for (int n = 0; n < events; ++n) std::fputs(dumpedEvent(d * events + n, 30).c_str(), out);
    std::fputs("</EventParameters></seiscomp>\n", out);
    std::fclose(out);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // A grandchild runs the program, so that this child's own pages do not count.
    const pid_t program = fork();
    if (program == 0) {
      std::freopen("/dev/null", "w", stderr);
      const std::string output = dir.file("out.txt");
      std::vector<const char*> arguments{"zumar-convert", "--from", "sc3ml", "-o", output.c_str()};
      for (const std::string& input : inputs) arguments.push_back(input.c_str());
      arguments.push_back(nullptr);
      execv(ZUMAR_CONVERT_BINARY, const_cast<char* const*>(arguments.data()));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(program, &status, 0, &usage);
    // Exit status 1 for the events after the 31st station: kept out of the measure.
    _exit(WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? static_cast<int>(usage.ru_maxrss / 1024)
                                                        : 255);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) * 1024L : -1;
}

// Memory follows the objects one document holds, not the events of the run: four dumps of
// 1000 events cost little more than one of them, the catalog's own growth aside. Were the
// picks and origins of a document kept past its end, the 3000 more events' 90,000 picks
// and arrivals would add tens of megabytes.
TEST(ImportSc3ml, HoldsADocumentsObjectsOnlyToItsEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the peak is its shadow and quarantine, not the reader's";
#endif
  TempDir dir;
  const long once = peakImporting(dir, 1000, 1);
  const long four = peakImporting(dir, 1000, 4);
  ASSERT_GT(once, 0);
  ASSERT_GT(four, 0);
  // MiB granularity from the exit status; the catalog itself grows by about 3 MB.
  EXPECT_LE(four - once, 8 * 1024) << once << " KiB, then " << four << " KiB";
}

}  // namespace
