// zumar-convert's export: each format read back by programs written elsewhere (xmllint
// with both QuakeML schemas, GDAL, GMT), the values at full precision, zumar's own
// selection with the checker's finding where it ends early, and the output file's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/numbers.h"
#include "recordio/platform.h"
#include "recordio/units/units.h"
#include "test_support.h"

namespace {

using support::TempDir;

using namespace support::catalogs;

// Runs a program (by path, or found on PATH) inside `directory`.
support::RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& directory) {
  return support::runProgram(program, arguments, directory);
}

// Relative names resolve inside `directory`, so a test can pass a bare name such as w.txt and find
// the same bare name in the output and in error messages, wherever the test program was started.
support::RunResult convert(const std::vector<std::string>& arguments,
                           const std::string& directory) {
  return run(ZUMAR_CONVERT_BINARY, arguments, directory);
}

bool haveTool(const char* name) {
  return support::isInstalled(name);
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a TEST body: in a
// helper it would leave only the helper, and in one that returns a value it would not compile.
#define NEED_TOOL(name) \
  if (!haveTool(name)) GTEST_SKIP() << name << " is not installed (bash tests/run installs it)"

std::string schemaDir() {
  return support::sourceDir() + "/../shared/interchange/quakeml";
}

// Expands to two statements, so it cannot be the body of an if without braces. Only the XSD is
// looked for; the RELAX NG file that schemaProblems also reads is expected beside it.
#define NEED_SCHEMAS()                                                                       \
  if (!support::fileExists(schemaDir() + "/QuakeML-1.2.xsd"))                                \
    GTEST_SKIP() << "the QuakeML schemas are in ../shared/interchange/quakeml, absent here"; \
  NEED_TOOL("xmllint")

// xmllint's verdict on a QuakeML document under both schemas: "" when valid.
std::string schemaProblems(const std::string& file, const std::string& directory) {
  // Messages from both runs are joined, so a document that breaks both schemas shows both sets in
  // one test failure.
  std::string problems;
  for (const char* kind : {"--schema", "--relaxng"}) {
    // The kind is made a std::string first because comparing two const char pointers would compare
    // addresses, not text.
    std::string schema =
        schemaDir() + (std::string(kind) == "--schema" ? "/QuakeML-1.2.xsd" : "/QuakeML-1.2.rng");
    // With --nonet xmllint fetches nothing over the network, so the verdict rests on the local
    // schema files alone. --noout drops the copy of the document it would otherwise print.
    auto result = run("xmllint", {"--noout", "--nonet", kind, schema, file}, directory);
    if (result.status != 0) problems += result.err;
  }
  return problems;
}

// The lines of a text.
Lines lines(const std::string& text) {
  // A newline ends a line rather than separating two: "a\nb\n" gives 2 lines, "a\n\nb" gives 3
  // with an empty one in the middle, and "" gives none. The tests that subtract header lines from
  // size() depend on this.
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is kept: its end becomes the size of the text, start then
    // moves one past it, and the loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The GeoJSON features as GDAL reads them: a CSV line a feature with X and Y first.
Lines gdalRows(const std::string& file, const std::string& directory) {
  // /vsistdout/ is GDAL's name for standard output, so the CSV comes back in result.out. The first
  // row holds the column names, hence one row more than there are features.
  auto result =
      run("ogr2ogr", {"-f", "CSV", "/vsistdout/", file, "-lco", "GEOMETRY=AS_XY"}, directory);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure the caller still gets the rows, perhaps none.
  EXPECT_EQ(result.status, 0) << result.err;
  return lines(result.out);
}

std::string exampleCatalog() {
  return support::sourceDir() + "/examples/catalog.txt";
}

TEST(ConvertExport, TheExampleReadsBackThroughProgramsWrittenElsewhere) {
  NEED_TOOL("ogrinfo");
  NEED_TOOL("gmt");
  TempDir dir;
  // The format's name serves as the file's extension too, which gives the events.geojson,
  // events.gmt and events.fdsntext read below.
  for (const char* format : {"quakeml", "geojson", "gmt", "fdsntext"}) {
    auto result = convert({"--to", format, "-o", std::string("events.") + format, exampleCatalog()},
                          dir.path);
    ASSERT_EQ(result.status, 0) << format << ": " << result.err;
    // With -o the export goes to the file, so both streams must stay empty; joining them checks
    // the two at once.
    EXPECT_EQ(result.out + result.err, "") << format;
  }

  auto info = run("ogrinfo", {"-ro", "-al", "-so", "events.geojson"}, dir.path);
  ASSERT_EQ(info.status, 0) << info.err;
  // The newline is part of the text looked for, so that a count of 300 would not pass as 30.
  EXPECT_NE(info.out.find("Feature Count: 30\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Extent: (42.063330, 42.018333) - (46.715000, 44.831665)"),
            std::string::npos)
      << info.out;
  Lines rows = gdalRows("events.geojson", dir.path);
  // The row of column names and the 30 events of the example.
  ASSERT_EQ(rows.size(), 31u);
  // The row after this one is worked out from the catalog line quoted below. Latitude 43 57.9 is
  // 43 + 57.9 / 60 = 43.965; longitude 43 17.5 comes out as 43.291668, the shortest digits of a
  // single-precision value; DMIN 10.77 km is divided by 111.195 km a degree, giving 0.0968568...;
  // the time is in milliseconds since 1970.
  EXPECT_EQ(rows[0],
            "X,Y,id,mag,magType,time,nst,gap,dmin,rms,horizontalError,depthError,depth,"
            "K,stations,sequence");
  // 9911252336 50.9  4357.9  4317.525.50  4.0 12.8   7 330 10.77  1.08   4.15   2.01
  EXPECT_EQ(rows[1],
            "43.291668,43.965,19991125T233650.9,4,MPSP,\"943573010900\",\"7\",\"330\","
            "0.096856877177604,1.08,4.15,2.01,25.5,12.8,\"[ \"\"KNG\"\", \"\"GUM\"\", \"\"VLD\"\", "
            "\"\"BAK\"\", \"\"BEY\"\", \"\"UCH\"\", \"\"MIC\"\" ]\",\"1\"");

  auto table = run("gmt", {"info", "events.gmt"}, dir.path);
  ASSERT_EQ(table.status, 0) << table.err;
  // GMT prints the least and greatest value of each column in file order: longitude, latitude,
  // depth, magnitude, K, time. Columns that changed places would therefore show up as ranges that
  // changed places. The first event's 50.9 seconds appear here as 50.
  EXPECT_EQ(table.out,
            "events.gmt: N = 30\t<42.06333/46.715>\t<42.018333/44.831665>\t<1.15/39.83>\t"
            "<1.5/4.4>\t<7/12.9>\t<1999-11-25T23:36:50/2000-02-08T07:54:46>\n");

  Lines text = lines(support::readFile(dir.file("events.fdsntext")));
  ASSERT_EQ(text.size(), 31u);
  // text[0] is the header. Without --authority the author, contributor and magnitude author
  // columns all read "local", and the catalog column holds only the last part of the path given to
  // the program.
  EXPECT_EQ(text[1],
            "19991125T233650.9|1999-11-25T23:36:50.9|43.965|43.291668|25.5|local|catalog.txt|"
            "local|19991125T233650.9|MPSP|4|local|");
}

// Every kind of document valid against both schemas: the example, the empty one, codes
// and names that need escaping, 0 and 32 stations, values the listing cannot show.
TEST(ConvertExport, QuakeMlIsValidAgainstBothSchemas) {
  NEED_SCHEMAS();
  TempDir dir;
  const std::string escaped = "a&b<\"c'|.txt";
  // Each name is also the name of the file written, so the escaped one goes through the command
  // line and into the document's description. with() puts its text over the line from the given
  // column, counted from 1: 24 is the longitude's degrees, 32 the depth, 55 DMIN.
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
    auto result = convert({"--to", "quakeml", "-o", "out.xml", catalog}, dir.path);
    // Status 1 is accepted because the catalog with 32 station lines ends early with a finding, as
    // AnEarlyEndIsAFinding shows. Its document must be valid all the same; status 2 would mean
    // that no export was made.
    EXPECT_LE(result.status, 1) << catalog << ": " << result.err;
    EXPECT_EQ(schemaProblems("out.xml", dir.path), "") << catalog;
  }
}

// The worked example's event in every format, byte for byte: LAT 43.518333 in the
// listing, here 43 + 30.5 / 60 without the listing's step; depth and errors in metres
// from the digits as read; DMIN 25.70 km in degrees; the integers of columns 47-54.
TEST(ConvertExport, WritesTheWorkedExampleInEveryFormat) {
  TempDir dir;
  // Three stations are listed, yet 5 is expected as the station count in the formats below: that
  // number comes from the event line's own field and is not a count of the station lines.
  support::writeFile(dir.file("w.txt"),
                     catalogText({event("920315"), " KIV", " BEY", " NAG", " SSS"}));
  // The origin time without its punctuation, with the seconds as read. The event, origin and
  // magnitude identifiers are built on it, so the preferredOriginID, preferredMagnitudeID and
  // originID references must repeat it exactly.
  const std::string id = "19920315T051223.4";
  // QuakeML takes metres where the other formats take kilometres: depth 10 becomes 10000 and the
  // errors 2.4 and 1.5 become 2400 and 1500. The latitude 43 + 30.5 / 60 is 43.508335 in single
  // precision, and 25.70 km / 111.195 is 0.231125... degrees. The sequence number and station
  // codes have no place in the standard elements used here, so they stand in an element of zumar's
  // own namespace.
  const std::string quakeml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
      "xmlns=\"http://quakeml.org/xmlns/bed/1.2\" xmlns:zumar=\"urn:x-zumar:catalog:1\">\n"
      "  <eventParameters publicID=\"smi:agency.ru/catalog\">\n"
      "    <description>w.txt</description>\n"
      "    <event publicID=\"smi:agency.ru/event/" +
      id +
      "\">\n"
      "      <preferredOriginID>smi:agency.ru/origin/" +
      id +
      "</preferredOriginID>\n"
      "      <preferredMagnitudeID>smi:agency.ru/magnitude/" +
      id +
      "/MPSP</preferredMagnitudeID>\n"
      "      <type>earthquake</type>\n"
      "      <origin publicID=\"smi:agency.ru/origin/" +
      id +
      "\">\n"
      "        <time><value>1992-03-15T05:12:23.4Z</value></time>\n"
      "        <latitude><value>43.508335</value></latitude>\n"
      "        <longitude><value>45.2</value></longitude>\n"
      "        <depth><value>10000</value><uncertainty>2400</uncertainty></depth>\n"
      "        <originUncertainty><horizontalUncertainty>1500</horizontalUncertainty>"
      "<preferredDescription>horizontal uncertainty</preferredDescription></originUncertainty>\n"
      "        <quality><usedStationCount>5</usedStationCount>"
      "<standardError>1.25</standardError><azimuthalGap>120</azimuthalGap>"
      "<minimumDistance>0.23112550710858812</minimumDistance></quality>\n"
      "      </origin>\n"
      "      <magnitude publicID=\"smi:agency.ru/magnitude/" +
      id +
      "/MPSP\">\n"
      "        <mag><value>2.5</value></mag>\n"
      "        <type>MPSP</type>\n"
      "        <originID>smi:agency.ru/origin/" +
      id +
      "</originID>\n"
      "      </magnitude>\n"
      "      <magnitude publicID=\"smi:agency.ru/magnitude/" +
      id +
      "/K\">\n"
      "        <mag><value>9.8</value></mag>\n"
      "        <type>K</type>\n"
      "        <originID>smi:agency.ru/origin/" +
      id +
      "</originID>\n"
      "      </magnitude>\n"
      "      <zumar:event sequence=\"1\"><zumar:station>KIV</zumar:station><zumar:station>BEY"
      "</zumar:station><zumar:station>NAG</zumar:station></zumar:event>\n"
      "    </event>\n"
      "  </eventParameters>\n"
      "</q:quakeml>\n";
  // The part that both GeoJSON forms share. They differ only in the depth: the plain form has it
  // as a property in kilometres with two coordinates, while --usgs drops the property and makes
  // depth the third coordinate.
  const std::string properties =
      "{\"type\":\"FeatureCollection\",\"features\":[\n"
      "{\"type\":\"Feature\",\"id\":\"" +
      id +
      "\",\"properties\":{\"mag\":2.5,\"magType\":\"MPSP\","
      "\"time\":700636343400,\"nst\":5,\"gap\":120,\"dmin\":0.23112550710858812,\"rms\":1.25,"
      "\"horizontalError\":1.5,\"depthError\":2.4,";
  const std::string geojsonEnd = "],\"metadata\":{\"title\":\"w.txt\",\"count\":1}}\n";
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {{"--to", "quakeml", "--authority", "agency.ru"}, quakeml},
      {{"--to", "geojson"},
       properties +
           "\"depth\":10,\"K\":9.8,\"stations\":[\"KIV\",\"BEY\",\"NAG\"],"
           "\"sequence\":1},\"geometry\":{\"type\":\"Point\",\"coordinates\":"
           "[45.2,43.508335]}}\n" +
           geojsonEnd},
      {{"--to", "geojson", "--usgs"},
       properties +
           "\"K\":9.8,\"stations\":[\"KIV\",\"BEY\",\"NAG\"],\"sequence\":1},"
           "\"geometry\":{\"type\":\"Point\",\"coordinates\":[45.2,43.508335,10]}}\n" +
           geojsonEnd},
      {{"--to", "fdsntext", "--authority", "agency.ru"},
       "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
       "MagType|Magnitude|MagAuthor|EventLocationName\n" +
           id + "|1992-03-15T05:12:23.4|43.508335|45.2|10|agency.ru|w.txt|agency.ru|" + id +
           "|MPSP|2.5|agency.ru|\n"},
      {{"--to", "gmt"},
       "# zumar-convert: the events of w.txt\n# lon lat depth_km mag K time\n"
       "45.2 43.508335 10 2.5 9.8 1992-03-15T05:12:23.4\n"},
  };
  // Taken by non-const reference because the catalog's name is appended to the options. options[1]
  // is the format's name in each case, which is why it labels the failures.
  for (Case& c : cases) {
    c.options.push_back("w.txt");
    auto result = convert(c.options, dir.path);
    EXPECT_EQ(result.status, 0) << c.options[1];
    EXPECT_EQ(result.err, "") << c.options[1];
    EXPECT_EQ(result.out, c.expected) << c.options[1];
  }
}

// The origin time from zumar's YYMMDD rule and the time digits, in the GMT table's last
// column and as GeoJSON's milliseconds; times outside the clock's ranges carried over.
TEST(ConvertExport, OriginTimes) {
  // The cases fix the turn of the century: 791231 is 2079 and 800101 is 1980. Times out of range
  // move the date on or back: 24:00 on 991231 is the next day, 990230 is two days past 28 February
  // and so 2 March, and -1.5 seconds on 05:12 gives 05:11:58.5. The fraction keeps its digits, as
  // in 2.45, and -0.0 loses its sign.
  struct Case {
    std::string line;
    const char* iso;
    // Milliseconds since 1970 UTC need 64 bits: 700636343400 is far beyond a 32-bit integer.
    long long milliseconds;
  } cases[] = {
      {event("920315"), "1992-03-15T05:12:23.4", 700636343400},
      {event("000101"), "2000-01-01T05:12:23.4", 946703543400},
      {event("791231"), "2079-12-31T05:12:23.4", 3471225143400},
      {with(event("800101"), 7, "0000  5.0"), "1980-01-01T00:00:05.0", 315532805000},
      {with(event("920315"), 12, "2.45"), "1992-03-15T05:12:02.45", 700636322450},
      {with(event("991231"), 7, "2400 59.9"), "2000-01-01T00:00:59.9", 946684859900},
      {with(event("990230"), 7, "0000  0.0"), "1999-03-02T00:00:00.0", 920332800000},
      {with(event("920315"), 12, "-1.5"), "1992-03-15T05:11:58.5", 700636318500},
      {with(event("920315"), 12, "-0.0"), "1992-03-15T05:12:00.0", 700636320000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    support::writeFile(dir.file("t.txt"), catalogText({c.line, " SSS"}));
    auto table = convert({"--to", "gmt", "t.txt"}, dir.path);
    ASSERT_EQ(table.status, 0) << c.line;
    EXPECT_EQ(lines(table.out).at(2).substr(lines(table.out).at(2).rfind(' ') + 1), c.iso)
        << c.line;
    auto json = convert({"--to", "geojson", "t.txt"}, dir.path);
    // The comma after the number keeps a longer number with the same first digits from matching.
    EXPECT_NE(json.out.find("\"time\":" + std::to_string(c.milliseconds) + ","), std::string::npos)
        << c.line << "\n"
        << json.out;
  }
}

// Values that the listing shows as asterisks go out as read, and the station table
// with 0, 31 and 32 codes (no terminator among the first 32).
TEST(ConvertExport, WritesWhatTheListingCannotShow) {
  TempDir dir;
  // Only a few pieces of each document are compared. The degrees and minutes are added with their
  // own signs: -43 with -0.5 minutes is -43 - 0.5 / 60, which is -43.008335 in single precision.
  // DMIN 1500 km is 1500 / 111.195 = 13.4898... degrees.
  struct Case {
    const char* name;
    Lines catalog;
    std::vector<std::string> expected;  // pieces of the GeoJSON
  } cases[] = {
      {"longitude 132.2 and depth 1234",
       {with(with(event("920315"), 24, " 132"), 32, "1234."), " SSS"},
       {"\"depth\":1234,", "\"coordinates\":[132.2,43.508335]"}},
      {"DMIN 1500 km",
       {with(event("920315"), 55, "1500.0"), " SSS"},
       {"\"dmin\":13.489815189531905,"}},
      {"negative minutes", {with(event("920315"), 16, " -43-0.5"), " SSS"}, {"[45.2,-43.008335]"}},
      {"no station", {event("920315"), " SSS"}, {"\"nst\":5,", "\"stations\":[]"}},
      {"31 stations", join({{event("920315")}, stations(31), {" SSS"}}), {"\"A30\",\"A31\"]"}},
      {"32 stations", join({{event("920315")}, stations(32), {" SSS"}}), {"\"A31\",\"A32\"]"}},
  };
  for (const Case& c : cases) {
    support::writeFile(dir.file("v.txt"), catalogText(c.catalog));
    // The status is left out of the comparison, because 32 station lines can end the run with a
    // finding although the event itself is exported.
    auto result = convert({"--to", "geojson", "v.txt"}, dir.path);
    for (const std::string& piece : c.expected) {
      EXPECT_NE(result.out.find(piece), std::string::npos) << c.name << ": " << piece << "\n"
                                                           << result.out;
    }
  }
  // The sequence number past 999 (*** in NN).
  Lines many;
  // Two lines an event, 1001 events, all with the same origin time: this tests both a sequence
  // number of four digits and the suffix that keeps equal identifiers apart.
  for (int i = 0; i < 1001; ++i) many = join({many, {event("920315"), " SSS"}});
  support::writeFile(dir.file("many.txt"), catalogText(many));
  auto result = convert({"--to", "quakeml", "many.txt"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("<zumar:event sequence=\"1001\">"), std::string::npos);
  // Events at one origin time get names of their own.
  EXPECT_NE(result.out.find("smi:local/event/19920315T051223.4-1001\""), std::string::npos);
}

// Station codes and a catalog name that XML and JSON must escape, cp866 letters as UTF-8,
// and a control byte, which XML cannot hold.
TEST(ConvertExport, EscapesCodesAndNames) {
  NEED_TOOL("ogr2ogr");
  TempDir dir;
  const std::string name = "a&b<\"c'|.txt";
  // The bytes 8a a8 a2 are Кив in cp866. The blank in column 1 is not part of a station code, so
  // \" KIV\" is exported as KIV, but a blank inside the code stays, as in the last one.
  support::writeFile(dir.file(name), catalogText({event("920315"), " <&>", " \"'\\",
                                                  " \x8a\xa8\xa2", " \x01 z", " SSS"}));
  auto xml = convert({"--to", "quakeml", "-o", "e.xml", name}, dir.path);
  ASSERT_EQ(xml.status, 0) << xml.err;
  std::string document = support::readFile(dir.file("e.xml"));
  EXPECT_NE(document.find("<description>a&amp;b&lt;&quot;c&apos;|.txt</description>"),
            std::string::npos);
  // The control byte becomes U+FFFD, here as its three UTF-8 bytes, because XML 1.0 does not allow
  // U+0001 even as a character reference. The backslash needs no escape in XML.
  EXPECT_NE(document.find("<zumar:station>&lt;&amp;&gt;</zumar:station><zumar:station>&quot;"
                          "&apos;\\</zumar:station><zumar:station>Кив</zumar:station>"
                          "<zumar:station>\xef\xbf\xbd z</zumar:station>"),
            std::string::npos)
      << document;

  auto json = convert({"--to", "geojson", "-o", "e.json", name}, dir.path);
  ASSERT_EQ(json.status, 0) << json.err;
  Lines rows = gdalRows("e.json", dir.path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(
      rows[1].find("\"[ \"\"<&>\"\", \"\"\\\"\"'\\\\\"\", \"\"Кив\"\", \"\"\\u0001 z\"\" ]\""),
      std::string::npos)
      << rows[1];
  // JSON escapes only the quote in this name; & and < stay as they are.
  EXPECT_NE(support::readFile(dir.file("e.json")).find("\"title\":\"a&b<\\\"c'|.txt\""),
            std::string::npos);

  auto text = convert({"--to", "fdsntext", name}, dir.path);
  // The bar separates the fields of this format, which has no escape for it here: the one in the
  // name is written as an underscore, so the columns after it keep their places.
  EXPECT_NE(text.out.find("|local|a&b<\"c'_.txt|local|"), std::string::npos) << text.out;
}

// An empty catalog and a window that holds no event give valid empty documents.
TEST(ConvertExport, AnEmptySelectionIsAnEmptyDocument) {
  NEED_TOOL("ogrinfo");
  TempDir dir;
  support::writeFile(dir.file("empty.txt"), "");
  // Three ways to select nothing: a file of no bytes, a window after the last event, and a window
  // whose start is later than its end. The last one is not a usage error: it gives status 0 and an
  // empty document like the others.
  for (std::vector<std::string> selection :
       {std::vector<std::string>{"empty.txt"},
        std::vector<std::string>{"--window", "20010101", "20011231", exampleCatalog()},
        std::vector<std::string>{"--window", "20000131", "19991201", exampleCatalog()}}) {
    for (const char* format : {"quakeml", "geojson", "fdsntext", "gmt"}) {
      std::vector<std::string> arguments{"--to", format, "-o", std::string("out.") + format};
      arguments.insert(arguments.end(), selection.begin(), selection.end());
      auto result = convert(arguments, dir.path);
      EXPECT_EQ(result.status, 0) << format << " " << selection[0] << ": " << result.err;
      EXPECT_EQ(result.err, "");
    }
    EXPECT_NE(support::readFile(dir.file("out.quakeml")).find("<eventParameters"),
              std::string::npos);
    auto info = run("ogrinfo", {"-ro", "-al", "-so", "out.geojson"}, dir.path);
    EXPECT_NE(info.out.find("Feature Count: 0\n"), std::string::npos) << info.out << info.err;
    // The header line alone. The GMT table below keeps its two comment lines, which is the 2 that
    // other tests subtract to count events.
    EXPECT_EQ(lines(support::readFile(dir.file("out.fdsntext"))).size(), 1u);
    EXPECT_EQ(lines(support::readFile(dir.file("out.gmt"))).size(), 2u);
  }
}

// The count of events the built zumar lists for a window: its listing's event lines,
// those with a date YYYYMMDD in columns 5-12.
int zumarListed(const TempDir& dir, const std::string& start, const std::string& end) {
  // One answer a line, in the order zumar asks for them. The names are relative, so the caller
  // must have put catalog.txt into the directory beforehand.
  std::string answers = "catalog.txt\nlisting.txt\n" + start + " " + end + "\nT\n01\n";
  auto result = support::runZumar({}, answers, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  int count = 0;
  for (const std::string& line : lines(support::readFile(dir.file("listing.txt")))) {
    // Columns 5-12 are indexes 4 to 11, so a line needs at least 12 characters; the test asks for
    // 13, as an event line has more after the date. The loop below stops at the first character
    // that is not a digit.
    bool dated = line.size() > 12;
    for (size_t i = 4; dated && i < 12; ++i) dated = line[i] >= '0' && line[i] <= '9';
    count += dated;
  }
  return count;
}

// The window's edges, as zumar draws them: the same events, compared with the built zumar.
TEST(ConvertExport, SelectsWhatZumarLists) {
  TempDir dir;
  support::writeFile(dir.file("catalog.txt"), support::readFile(exampleCatalog()));
  struct Window {
    const char* start;
    const char* end;
    // Held against both programs: the export's count and zumar's own must each equal it, so a
    // window edge that moved in either one is caught.
    int events;
  } windows[] = {
      {"19991125", "19991125", 1},  // the first event's day at both edges
      {"19991126", "19991201", 1},  // 19991129 only
      {"19991129", "19991202", 3},  // 19991129 and the two of 19991202 at the edges
      {"20000208", "20000208", 2},  // the last two events
      {"19000101", "29991231", 30}, {"20000209", "29991231", 0},
  };
  for (const Window& w : windows) {
    auto result = convert({"--to", "gmt", "--window", w.start, w.end, "catalog.txt"}, dir.path);
    EXPECT_EQ(result.status, 0) << w.start << " " << result.err;
    // The two header comments of the GMT table are not events.
    EXPECT_EQ(static_cast<int>(lines(result.out).size()) - 2, w.events) << w.start;
    EXPECT_EQ(zumarListed(dir, w.start, w.end), w.events) << w.start;
  }
}

// Where zumar's selection ends before the catalog does: the events before that point,
// the checker's finding on standard error, and exit status 1; the document stays valid.
TEST(ConvertExport, AnEarlyEndIsAFinding) {
  struct Case {
    const char* name;
    Lines catalog;
    std::vector<std::string> window;
    int exported;
    std::string err;
  } cases[] = {
      {"unreadable line",
       {event("991201"), " SSS", with(event("991203"), 12, "2X.4"), " SSS", event("991205"),
        " SSS"},
       {},
       1,
       "c.txt:3:12: error: zumar cannot read this event line: a listing that reaches it stops "
       "here and loses this event: F6103 invalid character in real field in the origin seconds "
       "(F4.1, columns 12-15: \"2X.4\"); 1 event dated inside the window comes "
       "after it, the first on line 5 (19991205)\n"},
      {"unreadable last event of the window",
       {event("991201"), " SSS", with(event("991205"), 12, "2X.4"), " SSS"},
       {"--window", "19991201", "19991231"},
       1,
       "c.txt:3:12: error: zumar cannot read this event line: a listing that reaches it stops "
       "here and loses this event: F6103 invalid character in real field in the origin seconds "
       "(F4.1, columns 12-15: \"2X.4\")\n"},
      {"32 station lines",
       join({{event("991201")}, stations(32), {" SSS", event("991205"), " SSS"}}),
       {},
       1,
       "c.txt:34:1: error: after the 32 station lines of the event on line 1, zumar reads this "
       "line as the next event line and the listing stops here: F6101 invalid character in "
       "integer field in the short date (I6, columns 1-6: \" SSS\"); 1 event dated inside the "
       "window comes after it, the first on line 35 (19991205)\n"},
      {"date out of order",
       {event("991205"), " SSS", event("991201"), " SSS", event("991203"), " SSS"},
       {"--window", "19991202", "19991204"},
       0,
       "c.txt:1:1: error: the listing stops here: this event, dated 19991205, is after the "
       "window; 1 event dated inside the window comes after it, the first on line 5 "
       "(19991203)\n"},
      {"catalog ends inside an event",
       {event("991201"), " SSS", event("991203"), " KIV"},
       {},
       1,
       "c.txt:4:1: error: the catalog ends here, before the terminator of the last event: zumar "
       "does not list it\n"},
      {"a value that ends zumar's run",
       {event("991201"), " SSS", with(event("991203"), 32, "1.E19"), " SSS", event("991205"),
        " SSS"},
       {},
       1,
       "c.txt:3:32: error: zumar ends the run here with run-time error M6101 (exit status 129): "
       "depth 1e+19 cannot be rounded to whole kilometres; 1 event dated inside the window "
       "comes after it, the first on line 5 (19991205)\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    support::writeFile(dir.file("c.txt"), catalogText(c.catalog));
    std::vector<std::string> arguments{"--to", "gmt"};
    arguments.insert(arguments.end(), c.window.begin(), c.window.end());
    arguments.push_back("c.txt");
    auto result = convert(arguments, dir.path);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    // The finding goes to standard error alone, so the table on standard output keeps its two
    // header lines whatever the selection came to.
    EXPECT_EQ(static_cast<int>(lines(result.out).size()) - 2, c.exported) << c.name;
  }
  // An unreadable line dated after the window is the window's own end, as zumar-check says.
  support::writeFile(dir.file("c.txt"), catalogText({event("991201"), " SSS",
                                                     with(event("991205"), 12, "2X.4"), " SSS"}));
  auto result = convert({"--to", "gmt", "--window", "19991201", "19991203", "c.txt"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Two header lines and the event of 19991201.
  EXPECT_EQ(lines(result.out).size(), 3u);
}

// A read call that fails in the middle of the catalog (EIO from the disk) ends the
// selection there: a finding and exit status 1, never a quiet success.
int failingFrom = 0;
// Takes the place of the read call in rio's table. The position is tested where a call starts, so
// one that starts below the limit succeeds whole even if it runs past it. Descriptors 0 to 2 are
// spared, and a descriptor that cannot seek yields -1, which is below the limit, and is read
// normally.
ssize_t readFailingAtOffset(int fd, void* buffer, size_t count) {
  if (fd > 2 && lseek(fd, 0, SEEK_CUR) >= failingFrom) {
    // Callers of read learn the reason from errno, so it is set along with the -1.
    errno = EIO;
    return -1;
  }
  // Goes to the system's calls and not through rio::platform(), whose read is this very function
  // once it is installed: that would call itself without end.
  return rio::systemCalls().read(fd, buffer, count);
}

TEST(ConvertExport, AFailedReadIsAFinding) {
  TempDir dir;
  Lines catalog;
  for (int day = 1; day <= 20; ++day) {
    // Six digits and the terminating null fit in 8 bytes; %02d keeps days below 10 at two digits,
    // as the I6 date needs.
    char date[8];
    std::snprintf(date, sizeof date, "9912%02d", day);
    catalog = join({catalog, {event(date), " KIV", " SSS"}});
  }
  support::writeFile(dir.file("c.txt"), catalogText(catalog));
  // The lambda changes global state, the read call and the file call mode, and ends with _exit.
  // Running it in a child process keeps both away from the other tests.
  auto result = support::runInChild(
      [] {
        // Reads that start past the offset fail: counted in 1024-byte calls.
        rio::detail::setLargeFileCalls(false);
        // With calls of 1024 bytes the first starts at offset 0 and succeeds, and the second
        // starts at 1024, past 1000, and fails. The limit must be set and the call replaced before
        // runConvert opens the catalog.
        failingFrom = 1000;
        rio::platform().read = readFailingAtOffset;
        static char program[] = "zumar-convert";
        static char to[] = "--to";
        static char gmt[] = "gmt";
        static char name[] = "c.txt";
        // argv has the shape main receives: writable strings, which literals are not, and a null
        // pointer at the end that the count of 4 leaves out.
        static char* argv[] = {program, to, gmt, name, nullptr};
        int status = zumar::convert::runConvert(4, argv);
        // _exit does not flush stdio buffers, so without this line output still held there would
        // be lost. _exit is used so that the test framework's own exit handlers do not run in the
        // child.
        std::fflush(nullptr);
        _exit(status);
      },
      {}, dir.path);
  EXPECT_EQ(result.status, 1);
  // rfind with position 0 looks at the start only, so this tests that the message begins with the
  // catalog's name.
  EXPECT_EQ(result.err.rfind("c.txt:", 0), 0u) << result.err;
  // The text stops after the F, leaving the number of the error code open.
  EXPECT_NE(result.err.find(": error: the catalog cannot be read here (F"), std::string::npos)
      << result.err;
  // The events wholly read before the failure are written; not all 20.
  int events = static_cast<int>(lines(result.out).size()) - 2;
  // Bounds rather than an exact count, which would depend on how many events the first 1024 bytes
  // hold.
  EXPECT_GT(events, 0);
  EXPECT_LT(events, 20);
}

TEST(ConvertExport, UsageErrorsAndFilesThatCannotBeRead) {
  TempDir dir;
  support::writeFile(dir.file("c.txt"), catalogText({event("920315"), " SSS"}));
  struct Case {
    std::vector<std::string> arguments;
    // Only the first line of standard error is compared, so whatever may follow it is free to
    // change.
    std::string firstLine;
  } cases[] = {
      {{"--to", "kmz", "c.txt"},
       "zumar-convert: --to: not one of quakeml, geojson, fdsntext, gmt, isf, kml, csv: kmz"},
      {{"--to"}, "zumar-convert: --to needs a FORMAT"},
      {{"--to", "gmt"}, "zumar-convert: no catalog given"},
      {{"--to", "gmt", "c.txt", "c.txt"}, "zumar-convert: one catalog at a time: c.txt"},
      {{"--to", "gmt", "--window", "1999x", "2000", "c.txt"},
       "zumar-convert: --window: zumar ends the run at the window answer \"1999x 2000\": "
       "run-time error F6101, invalid character in integer field"},
      {{"--to", "gmt", "nul.txt"},
       "zumar-convert: nul.txt: zumar takes this name for its device NUL and does not read the "
       "file (./nul.txt names the file)"},
      {{"--to", "gmt", "--window", "1999"}, "zumar-convert: --window needs START and END"},
      {{"--to", "gmt", "--usgs", "c.txt"}, "zumar-convert: --usgs is for geojson only"},
      {{"--to", "kml", "--line-end", "lf", "c.txt"}, "zumar-convert: --line-end is for csv only"},
      {{"--to", "csv", "--line-end", "cr", "c.txt"},
       "zumar-convert: --line-end: not crlf or lf: cr"},
      {{"--to", "csv", "--line-end"}, "zumar-convert: --line-end needs crlf or lf"},
      {{"--to", "isf", "--authority", "agency.example", "c.txt"},
       "zumar-convert: --authority: ISF's author column holds 9 characters: agency.example"},
      {{"--to", "quakeml", "--authority", "a/b", "c.txt"},
       "zumar-convert: --authority: not a resource identifier's authority (a letter or digit, "
       "then 2 to 63 letters, digits, - . * ( ) _ ~ '): a/b"},
      {{"--to", "gmt", "--bogus", "c.txt"}, "zumar-convert: unknown option --bogus"},
      {{"--to", "gmt", "--from", "x", "c.txt"},
       "zumar-convert: --to and --from exclude each other"},
      {{"c.txt"}, "zumar-convert: --to FORMAT or --from FORMAT needed"},
      {{"--to", "gmt", "missing.txt"}, "zumar-convert: missing.txt: No such file or directory"},
      {{"--to", "gmt", "."}, "zumar-convert: .: Is a directory"},
      {{"--to", "gmt", "-o", "c.txt", "c.txt"},
       "zumar-convert: c.txt: is the catalog itself: not written"},
      {{"--to", "gmt", "-o", "no/such/dir/out", "c.txt"},
       "zumar-convert: no/such/dir/out: cannot be written: No such file or directory"},
  };
  // One case names the catalog as its own output file, so the catalog's bytes are compared after
  // the whole table has run.
  std::string before = support::readFile(dir.file("c.txt"));
  for (const Case& c : cases) {
    auto result = convert(c.arguments, dir.path);
    // Status 2 means that nothing was exported, as distinct from 1, an export with a finding.
    // Standard output must therefore be empty as well.
    EXPECT_EQ(result.status, 2) << c.firstLine;
    EXPECT_EQ(result.out, "") << c.firstLine;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
  }
  EXPECT_EQ(support::readFile(dir.file("c.txt")), before);

  auto help = convert({"--help"}, dir.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zumar-convert --to FORMAT", 0), 0u);
  EXPECT_EQ(convert({"--version"}, dir.path).out, "zumar-convert 1.0.0\n");
}

// -o writes beside the final name and renames only a whole export into place: a run that
// fails leaves what was there and no temporary file; the catalog is never written.
TEST(ConvertExport, TheOutputFileAppearsOnlyWhole) {
  TempDir dir;
  support::writeFile(dir.file("c.txt"), catalogText({event("920315"), " SSS"}));
  // Read-only, so that for an ordinary user a run that opened the catalog for writing would fail.
  chmod(dir.file("c.txt").c_str(), 0444);
  // The -a also shows names that begin with a dot, so a temporary file left behind under a hidden
  // name would be seen.
  auto listing = [&] {
    auto result = run("ls", {"-a"}, dir.path);
    return result.out;
  };
  auto result = convert({"--to", "quakeml", "-o", "out.xml", "c.txt"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(listing(), ".\n..\nc.txt\nout.xml\n");
  struct stat status;
  ASSERT_EQ(stat(dir.file("out.xml").c_str(), &status), 0);
  // The mask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The mode a plainly created file would get, 0644 under a mask of 022. A temporary file made
  // with mode 0600 and then renamed would fail here.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  // A write that fails: the old file stays as it was.
  support::writeFile(dir.file("out.xml"), "old");
  // Writes to /dev/full fail with ENOSPC. Systems without this device skip the check.
  if (support::fileExists("/dev/full")) {
    // The redirection needs a shell, so the program is started through sh with its path inside the
    // command.
    auto full = run("sh", {"-c", std::string(ZUMAR_CONVERT_BINARY) + " --to gmt c.txt >/dev/full"},
                    dir.path);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err,
              "zumar-convert: standard output: cannot be written: No space left on device\n");
  }
  // Standard output closed: a failed write, not an export into whatever file gets fd 1.
  auto closed =
      run("sh", {"-c", std::string(ZUMAR_CONVERT_BINARY) + " --to gmt c.txt >&-"}, dir.path);
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.err, "zumar-convert: standard output: cannot be written: Bad file descriptor\n");
  // Standard input and error closed: the finding of an early end goes nowhere, not into
  // the output file, which would otherwise be opened on descriptor 2.
  support::writeFile(dir.file("early.txt"), catalogText({event("991201"), " SSS", "X"}));
  auto quiet = run(
      "sh", {"-c", std::string(ZUMAR_CONVERT_BINARY) + " --to gmt -o o.txt early.txt 0<&- 2>&-"},
      dir.path);
  // The third line, X, cannot be read as an event, so the status is still 1 even though the
  // message has nowhere to go.
  EXPECT_EQ(quiet.status, 1);
  // Two header lines and the one event before the bad line, with no text of the finding among
  // them.
  EXPECT_EQ(lines(support::readFile(dir.file("o.txt"))).size(), 3u);
  // Both files go, so that the listing at the end can again be compared with just c.txt and
  // out.xml.
  unlink(dir.file("o.txt").c_str());
  unlink(dir.file("early.txt").c_str());
  auto early = convert({"--to", "gmt", "-o", "out.xml", "missing.txt"}, dir.path);
  EXPECT_EQ(early.status, 2);
  // A catalog that cannot be opened must leave the earlier output as it was, neither emptied nor
  // removed.
  EXPECT_EQ(support::readFile(dir.file("out.xml")), "old");
  EXPECT_EQ(listing(), ".\n..\nc.txt\nout.xml\n");
}

// formatScaled multiplies by a power of ten in the text, not in arithmetic. 10.77f is really
// 10.77000045..., so multiplying by 1000 could bring out digits that were never in the catalog;
// moving the point of \"10.77\" three places gives exactly 10770.
TEST(ConvertNumbers, ScaledDigitsMoveThePointOfTheShortestOnes) {
  // Negative places move the point to the left, 1.25 to 0.00125. Zero stays a single 0, 0.001
  // loses its leading zeros, and large values are written out without an exponent: 3.4e38 by 1000
  // takes 42 digits, which the buffer must have room for.
  struct Case {
    float value;
    int places;
    const char* text;
  } cases[] = {
      {10.77f, 3, "10770"},    {0.5f, 3, "500"},
      {1.25f, -3, "0.00125"},  {-2.01f, 3, "-2010"},
      {0.0f, 3, "0"},          {25.5f, 3, "25500"},
      {1e-5f, 3, "0.01"},      {3.4e38f, 3, "340000000000000000000000000000000000000000"},
      {123.456f, 3, "123456"}, {0.001f, 3, "1"},
  };
  for (const Case& c : cases) {
    char text[zumar::convert::kNumberRoom];
    char* end = zumar::convert::formatScaled(text, c.value, c.places);
    // The string is built from the start of the buffer to the returned end, so the test does not
    // rely on a terminating null.
    EXPECT_EQ(std::string(text, end), c.text) << c.value;
  }
}

}  // namespace
