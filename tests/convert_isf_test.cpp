// zumar-convert --to isf and --from isf: each bulletin written read back through the
// converter's own ISF reader and held against the ISF description's columns; the worked
// example, the edges, the values its columns cannot hold, the rounding at decimal ties,
// the author's columns; the ISC's own forms read, and its sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "catalog/reader.h"
#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace convert_support;
using support::readFile;
using support::RunResult;
using support::writeFile;

// The ISF (IMS1.0) description's origin line, column by column: every field with its
// first and last column and its Fortran-style format. Columns that no field names are blank.
struct IsfField {
  const char* name;
  int first, last;
  const char* format;  // i: integer, f: real, a: text, or the literal character
};
constexpr IsfField kOriginLine[] = {
    {"year", 1, 4, "i"},
    {"/", 5, 5, "/"},
    {"month", 6, 7, "i"},
    {"/", 8, 8, "/"},
    {"day", 9, 10, "i"},
    {"hour", 12, 13, "i"},
    {":", 14, 14, ":"},
    {"minute", 15, 16, "i"},
    {":", 17, 17, ":"},
    {"second", 18, 19, "i"},
    {".", 20, 20, "."},
    {"hundredths", 21, 22, "i"},
    {"fixed origin time flag", 23, 23, "a"},
    {"origin time error", 25, 29, "f"},
    {"rms", 31, 35, "f"},
    {"latitude", 37, 44, "f"},
    {"longitude", 46, 54, "f"},
    {"fixed epicentre flag", 55, 55, "a"},
    {"semi-major axis", 56, 60, "f"},
    {"semi-minor axis", 62, 66, "f"},
    {"strike", 68, 70, "i"},
    {"depth", 72, 76, "f"},
    {"fixed depth flag", 77, 77, "a"},
    {"depth error", 79, 82, "f"},
    {"defining phases", 84, 87, "i"},
    {"defining stations", 89, 92, "i"},
    {"gap", 94, 96, "i"},
    {"closest station", 98, 103, "f"},
    {"furthest station", 105, 110, "f"},
    {"analysis type", 112, 112, "a"},
    {"location method", 114, 114, "a"},
    {"event type", 116, 117, "a"},
    {"author", 119, 127, "a"},
    {"origin id", 129, 136, "a"},
};
constexpr IsfField kMagnitudeLine[] = {
    {"magnitude type", 1, 5, "a"},    {"min max indicator", 6, 6, "a"}, {"magnitude", 7, 10, "f"},
    {"magnitude error", 12, 14, "f"}, {"stations", 16, 19, "i"},        {"author", 21, 29, "a"},
    {"origin id", 31, 38, "a"},
};

std::string field(const std::string& line, const IsfField& at) {
  std::string padded = line + std::string(140, ' ');
  return padded.substr(static_cast<size_t>(at.first - 1),
                       static_cast<size_t>(at.last - at.first + 1));
}

const IsfField& named(const char* name) {
  for (const IsfField& at : kOriginLine) {
    if (std::string(at.name) == name) return at;
  }
  throw std::logic_error(name);
}

// Whether a line keeps the columns of `fields`: nothing outside them, numbers right-justified
// without inner blanks, literals in place. Returns what is wrong, or "".
template <size_t count>
std::string columnProblems(const std::string& line, const IsfField (&fields)[count]) {
  if (line.size() > static_cast<size_t>(fields[count - 1].last)) return "the line is too long";
  std::string covered(140, ' ');
  for (const IsfField& at : fields) {
    for (int c = at.first; c <= at.last; ++c) covered[static_cast<size_t>(c - 1)] = 'x';
    std::string text = field(line, at);
    std::string kind = at.format;
    bool blank = text.find_first_not_of(' ') == std::string::npos;
    if (kind == "i" || kind == "f") {
      if (blank) continue;
      std::string number = text.substr(text.find_first_not_of(' '));
      if (text.back() == ' ' || number.find(' ') != std::string::npos)
        return std::string(at.name) + " not right-justified: \"" + text + "\"";
      char* end = nullptr;
      if (kind == "i") {
        std::strtol(number.c_str(), &end, 10);
      } else {
        if (number.find('.') == std::string::npos) return std::string(at.name) + " has no point";
        std::strtod(number.c_str(), &end);
      }
      if (*end != '\0') return std::string(at.name) + " is no number: \"" + text + "\"";
    } else if (kind != "a" && text != kind) {
      return std::string(at.name) + ": \"" + text + "\" where \"" + kind + "\" stands";
    }
  }
  for (size_t c = 0; c < line.size(); ++c) {
    if (covered[c] == ' ' && line[c] != ' ')
      return "column " + std::to_string(c + 1) + " is outside every field";
  }
  return "";
}

// Half a unit of the last place a real field shows.
double halfUnit(const std::string& text) {
  size_t point = text.find('.');
  size_t places = text.find_last_not_of(' ') - point;
  return 0.5 * std::pow(10.0, -static_cast<double>(places));
}

// Each catalog through ISF and back through the converter's own ISF reader: the same
// events with the same values, within what the columns show (and the catalog's own
// rounding to its last place); the origin and magnitude lines in the description's
// columns; the station codes in the comment after the origin.
TEST(ConvertExportIsf, ReadsBackThroughTheConvertersIsfReaderInTheDescriptionsColumns) {
  TempDir dir;
  auto files = exportAll(dir, "isf");
  for (const auto& [catalog, isf] : files) {
    SCOPED_TRACE(catalog);
    auto back = zumarConvert({"--from", "isf", "-o", "back.txt", isf}, dir.path);
    std::string catalogBytes = support::readFile(catalog);
    std::vector<zumar::catalog::EventLine> original = eventLines(catalogBytes);
    // The edge catalog's western event is refused: the catalog's minutes hold no sign.
    std::vector<zumar::catalog::EventLine> read =
        eventLines(support::readFile(dir.file("back.txt")));
    std::vector<std::string> lines = split(support::readFile(dir.file(isf)), "\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "DATA_TYPE BULLETIN IMS1.0:short");
    EXPECT_EQ(lines.back(), "STOP");
    std::vector<std::string> origins, magnitudes, comments;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("   Date", 0) == 0) origins.push_back(lines[i + 1]);
      if (lines[i].rfind("Magnitude", 0) == 0) {
        magnitudes.push_back(lines[i + 1]);
        magnitudes.push_back(lines[i + 2]);
      }
      if (lines[i].rfind(" (", 0) == 0) comments.push_back(lines[i]);
    }
    ASSERT_EQ(origins.size(), original.size());
    for (const std::string& line : origins)
      EXPECT_EQ(columnProblems(line, kOriginLine), "") << line;
    for (const std::string& line : magnitudes)
      EXPECT_EQ(columnProblems(line, kMagnitudeLine), "") << line;
    size_t k = 0;
    for (size_t i = 0; i < original.size(); ++i) {
      const zumar::catalog::EventLine& o = original[i];
      const std::string& line = origins[i];
      SCOPED_TRACE(line);
      if (o.latitudeMinutes < 0) continue;  // refused on the way back: checked below
      ASSERT_LT(k, read.size());
      const zumar::catalog::EventLine& r = read[k++];
      EXPECT_EQ(r.shortDate, o.shortDate);
      EXPECT_EQ(r.hourTens * 10 + r.hourUnits, o.hourTens * 10 + o.hourUnits);
      EXPECT_EQ(r.minuteTens * 10 + r.minuteUnits, o.minuteTens * 10 + o.minuteUnits);
      EXPECT_FLOAT_EQ(r.seconds, o.seconds);
      EXPECT_EQ(r.latitudeDegrees, o.latitudeDegrees);
      EXPECT_NEAR(r.latitudeMinutes, o.latitudeMinutes, 0.001);
      EXPECT_EQ(r.longitudeDegrees, o.longitudeDegrees);
      EXPECT_NEAR(r.longitudeMinutes, o.longitudeMinutes, 0.001);
      auto near = [&](float got, float want, const char* column, double scale) {
        double tolerance = halfUnit(field(line, named(column))) * scale + 0.0051;
        EXPECT_NEAR(got, want, tolerance) << column;
      };
      near(r.depth, o.depth, "depth", 1.0);
      near(r.erz, o.erz, "depth error", 1.0);
      near(r.rms, o.rms, "rms", 1.0);
      near(r.erh, o.erh, "semi-major axis", 2.0);
      near(r.minDistance, o.minDistance, "closest station", 111.195);
      EXPECT_EQ(r.magnitude, o.magnitude);
      EXPECT_EQ(r.energyClass, o.energyClass);
      EXPECT_EQ(r.ignored1, o.ignored1);
      EXPECT_EQ(r.ignored2, o.ignored2);
      EXPECT_EQ(field(line, named("author")), "local    ");
      EXPECT_EQ(field(line, named("event type")), "ke");
    }
    EXPECT_EQ(k, read.size());
    EXPECT_EQ(back.status, k == original.size() ? 0 : 1) << back.err;
    // The comments: the station codes, 16 a line.
    std::string listed;
    for (const std::string& comment : comments) {
      ASSERT_EQ(comment.back(), ')') << comment;
      listed += comment.substr(0, 12) == " (#STATIONS " ? "|" : " ";
      EXPECT_TRUE(comment.substr(0, 12) == " (#STATIONS " ||
                  comment.substr(0, 12) == " (+         ")
          << comment;
      EXPECT_LE(comment.size(), 12u + 16 * 4);
      listed += comment.substr(12, comment.size() - 13);
    }
    std::string expected;
    Lines catalogLines = split(catalogBytes, "\r\n");
    for (const std::string& codes : stationLists(catalogLines)) {
      if (!codes.empty()) expected += "|" + codes;
    }
    EXPECT_EQ(listed, expected);
  }
}

// The lines the description spells out exactly, the edges' values, an empty selection,
// a window, and what the author's columns cannot hold.
TEST(ConvertExportIsf, WritesTheWorkedExampleAndTheEdges) {
  TempDir dir;
  support::writeFile(dir.file("w.txt"), catalogText(edgeCatalog()));
  auto result = zumarConvert({"--to", "isf", "--authority", "AGENCY", "w.txt"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = split(result.out, "\n");
  const std::string header =
      "   Date       Time        Err   RMS Latitude Longitude  Smaj  Smin  Az Depth   Err Ndef "
      "Nsta Gap  mdist  Mdist Qual   Author      OrigID";
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 12),
      (std::vector<std::string>{
          "DATA_TYPE BULLETIN IMS1.0:short", "AGENCY Bulletin", "Event        1", "", header,
          // 9203150512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40
          "1992/03/15 05:12:23.40   1.25  1.25  43.5083   45.2000 1.061 1.061      10.0   2.4 "
          "        5 120 0.2311            ke AGENCY           1",
          " (#STATIONS KIV BEY NAG)", "", "Magnitude  Err Nsta Author      OrigID",
          "MPSP   2.5          AGENCY           1", "K      9.8          AGENCY           1", ""}));
  std::string text = result.out;
  EXPECT_NE(text.find("\n1992/03/16 05:12:23.40   1.25  1.25 -43.0083  -45.0333 "),
            std::string::npos);
  // 123.4 km keeps its place; ERZ 12.35 loses its hundredths to the four columns.
  EXPECT_NE(text.find(" 123.4  12.4 "), std::string::npos) << text;
  // 31 codes on two comment lines.
  EXPECT_NE(text.find(" (#STATIONS A01 A02 A03 A04 A05 A06 A07 A08 A09 A10 A11 A12 A13 A14 A15 "
                      "A16)\n (+         A17 "),
            std::string::npos);
  EXPECT_NE(text.find("A30 A31)\n"), std::string::npos);
  // DMIN 1500 km is 13.49 degrees; ERH 99.99 km makes semi-axes of 70.70 km.
  EXPECT_NE(text.find(" 70.70 70.70 "), std::string::npos) << text;
  EXPECT_NE(text.find(" 13.490 "), std::string::npos) << text;
  // -0.001 km is 0.00, not -0.00; ERZ 99.9999 km in four columns is 100.
  EXPECT_NE(text.find(" 0.00  100.  "), std::string::npos) << text;

  // The sample bulletin of the ISC holds the same heading.
  std::string sample =
      support::sourceDir() + "/../shared/interchange/samples/isf_19670130012028.isf";
  if (support::fileExists(sample)) {
    EXPECT_NE(support::readFile(sample).find("\n" + header + "\n"), std::string::npos);
  }

  support::writeFile(dir.file("empty.txt"), "");
  EXPECT_EQ(zumarConvert({"--to", "isf", "empty.txt"}, dir.path).out,
            "DATA_TYPE BULLETIN IMS1.0:short\nlocal Bulletin\nSTOP\n");
  auto window =
      zumarConvert({"--to", "isf", "--window", "19991129", "19991202", exampleCatalog()}, dir.path);
  EXPECT_EQ(window.status, 0);
  EXPECT_EQ(split(window.out, "\nEvent ").size(), 4u);
  EXPECT_NE(window.out.find("\nEvent        3\n"), std::string::npos);
}

// A value too wide for its columns: asterisks, as the listing writes them, each with a
// warning at its place in the output and exit status 1, since the ISF reader refuses the
// event.
TEST(ConvertExportIsf, AValueItsColumnsCannotHoldIsWarnedOf) {
  struct Case {
    std::string line;
    const char* shown;  // the origin line's columns 72-96
    const char* findings;
  } cases[] = {
      {with(event("920315"), 74, " 999.99"), " 10.0  ****         5 120",
       "OUT:6:79: warning: ERZ 999.99 does not fit columns 79-82 of the origin line: written as "
       "asterisks, which --from isf refuses with the event\n"},
      {with(event("920315"), 51, "1234"), " 10.0   2.4         5 ***",
       "OUT:6:94: warning: the gap 1234 does not fit columns 94-96 of the origin line: written "
       "as asterisks, which --from isf refuses with the event\n"},
      {with(with(event("920315"), 74, "1234.56"), 51, "1234"), " 10.0  ****         5 ***",
       "OUT:6:79: warning: ERZ 1234.56 does not fit columns 79-82 of the origin line: written "
       "as asterisks, which --from isf refuses with the event\n"
       "OUT:6:94: warning: the gap 1234 does not fit columns 94-96 of the origin line: written "
       "as asterisks, which --from isf refuses with the event\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A second event after the first, which points past the first one's lines.
    support::writeFile(dir.file("wide.txt"),
                       catalogText({event("920314"), " KIV", " SSS", c.line, " SSS"}));
    auto wide = zumarConvert({"--to", "isf", "-o", "wide.isf", "wide.txt"}, dir.path);
    std::string findings = c.findings;
    for (size_t at; (at = findings.find("OUT:6:")) != std::string::npos;)
      findings.replace(at, 6, "wide.isf:16:");
    EXPECT_EQ(wide.err, findings);
    EXPECT_EQ(wide.status, 1);
    std::vector<std::string> lines = split(support::readFile(dir.file("wide.isf")), "\n");
    ASSERT_GT(lines.size(), 16u);
    EXPECT_EQ(lines[15].substr(71, 25), c.shown);
    auto back = zumarConvert({"--from", "isf", "wide.isf"}, dir.path);
    EXPECT_NE(back.err.find("1 written, 1 refused"), std::string::npos) << back.err;
  }
  // On standard output the findings name it.
  auto out = zumarConvert({"--to", "isf", "wide.txt"}, dir.path);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err.rfind("standard output:16:79: warning: ERZ 1234.56 does not fit", 0), 0u)
      << out.err;
}

// Rounding half up from the value's decimal digits: a tie that lies below its half in
// binary (1.005 is 1.00499999... as a float) still rounds up, a carry makes a new digit.
TEST(ConvertExportIsf, RoundsHalfUpAtDecimalTies) {
  const struct {
    const char* erz;  // the catalog's columns 74-80
    const char* isf;  // ISF's columns 79-82
  } cases[] = {{"  1.005", "1.01"}, {"  0.285", "0.29"}, {"  2.675", "2.68"},
               {"  9.995", "10.0"}, {" 12.345", "12.3"}, {"  0.125", "0.13"}};
  TempDir dir;
  Lines catalog;
  for (const auto& c : cases) catalog = join({catalog, {with(event("920315"), 74, c.erz), " SSS"}});
  support::writeFile(dir.file("ties.txt"), catalogText(catalog));
  auto result = zumarConvert({"--to", "isf", "ties.txt"}, dir.path);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> origins;
  std::vector<std::string> lines = split(result.out, "\n");
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("   Date", 0) == 0) origins.push_back(lines[i + 1].substr(78, 4));
  ASSERT_EQ(origins.size(), std::size(cases));
  for (size_t i = 0; i < origins.size(); ++i) EXPECT_EQ(origins[i], cases[i].isf) << cases[i].erz;
}

// An authority of 9 characters fills ISF's author columns (a longer one is a usage error).
TEST(ConvertExportIsf, AnAuthorityOfNineCharactersFillsTheAuthorColumns) {
  TempDir dir;
  support::writeFile(dir.file("c.txt"), catalogText({event("920315"), " SSS"}));
  auto nine = zumarConvert({"--to", "isf", "--authority", "ABCDEFGHI", "c.txt"}, dir.path);
  EXPECT_EQ(nine.status, 0) << nine.err;
  EXPECT_NE(nine.out.find(" ke ABCDEFGHI        1\n"), std::string::npos) << nine.out;
}

// The form the ISC's web service writes: a line before BEGIN, every keyword and heading in
// capitals; the second event has no epicentre, the first a prime origin after another.
TEST(ImportIsf, ReadsKeywordsAndHeadingsInAnyCaseFromTheBeginLine) {
  const std::string heading =
      "   DATE       TIME        ERR   RMS LATITUDE LONGITUDE  SMAJ  SMIN  AZ DEPTH   ERR NDEF "
      "NSTA GAP  MDIST  MDIST QUAL   AUTHOR      ORIGID\n";
  const std::string bulletin =
      "http://www.isc.ac.uk/cgi-bin/web-db-run?request=COMPREHENSIVE&out_format=IMS1.0\n"
      "\n"
      "BEGIN IMS1.0\n"
      "MSG_TYPE DATA\n"
      "DATA_TYPE BULLETIN IMS1.0:short\n"
      "ISC BULLETIN\n"
      "EVENT 2032247 NORTHERN SUMATRA\n" +
      heading +
      laidOut({{1, "2012/04/11 08:38:30.00"}, {37, "  2.0000"}, {46, "  92.0000"}, {129, "1"}}) +
      laidOut({{1, "2012/04/11 08:38:37.50"}, {37, "  2.2376"}, {46, "  93.0144"}, {129, "2"}}) +
      " (#PRIME)\n"
      "\n"
      "MAGNITUDE  ERR NSTA AUTHOR      ORIGID\n" +
      laidOut({{1, "mb"}, {7, "4.0"}, {31, "1"}}) + laidOut({{1, "MW"}, {7, "8.6"}, {31, "2"}}) +
      "\n"
      "EVENT 2032248 SOUTHERN XINJIANG\n" +
      heading + laidOut({{1, "2012/04/12 01:00:00.00"}, {72, "10.0"}}) +
      "\n"
      "Event 2032249 Caucasus\n" +
      heading + laidOut({{1, "2012/04/13 02:00:00.00"}, {37, " 43.0000"}, {46, "  45.0000"}}) +
      "\n"
      "STA     DIST  EVAZ PHASE        TIME      TRES  AZIM AZRES   SLOW   SRES DEF   SNR\n" +
      laidOut({{1, "KIV"}, {7, "  0.50"}, {20, "P"}}) + "STOP\n";
  TempDir dir;
  writeFile(dir.file("isc.isf"), bulletin);
  RunResult run = convert(dir.path, {"--from", "isf", "isc.isf"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err,
            "isc.isf:3:1: note: the bulletin is read from its BEGIN line: the 1 line before it is "
            "skipped\n"
            "isc.isf:17:1: error: event refused: it has no epicentre\n"
            "zumar-convert: 3 events read, 2 written, 1 refused; missing: magnitude 1, K 2, depth "
            "2, stations used 2, gap 2, DMIN 2, RMS 2, ERH 2, ERZ 2, station lines 1\n");
  // The prime origin and its own magnitude; the third event's station.
  EXPECT_EQ(run.out,
            "1204110838 37.5   214.3  93 0.9       8.6\r\n"
            " SSS\r\n"
            "1204130200  0.0  43 0.0  45 0.0\r\n"
            " KIV  KIV P\r\n"
            " SSS\r\n");
}

// The ISF sample's event moved twenty years on, so that the catalog can hold it: its
// prime origin (ISC, not the first, BCIS), that origin's magnitude, its nearest stations.
TEST(ImportSamples, TheIsfPrimeOriginMovedIntoTheCatalogsYears) {
  if (!haveShared()) GTEST_SKIP() << "../shared/interchange is absent beside the project";
  std::string bulletin = readFile(sharedDir() + "/samples/isf_19670130012028.isf");
  for (size_t at; (at = bulletin.find("\n1967/")) != std::string::npos;) bulletin[at + 3] = '8';
  TempDir dir;
  writeFile(dir.file("in.isf"), bulletin);
  RunResult run = convert(dir.path, {"--from", "isf", "in.isf"});
  // 01:20:28.70, 41.0900 = 41° 5.4', 44.3100 = 44° 18.6', 11.0 km, mb 5.0, Nsta 153, gap
  // 21, mdist 1.00° = 111.20 km, RMS 1.850, the ellipse's axes 3.7 and 2.510 as 4.47 km.
  EXPECT_EQ(run.out.substr(0, run.out.find("\r\n")),
            "8701300120 28.7  41 5.4  4418.611.00  5.0      153  21111.20  1.85   4.47");
  EXPECT_EQ(run.out.substr(run.out.find("\r\n") + 2, 32), " TIF  TIF P* S\r\n BKR  BKR P* S\r\n");
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "in.isf:3:1: warning: 122 stations after the first 31 are left out (the 32nd station "
            "line would end zumar's selection)");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
