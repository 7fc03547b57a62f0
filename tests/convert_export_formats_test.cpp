// zumar-convert's ISF, KML and CSV exports, each read back by a reader of its own: the
// converter's ISF reader and the ISF description's columns, GDAL's KML and CSV drivers,
// xmllint and Python's csv module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/reader.h"
#include "test_support.h"

namespace {

using support::TempDir;
using namespace support::catalogs;

support::RunResult zumarConvert(const std::vector<std::string>& arguments,
                                const std::string& directory) {
  return support::runProgram(ZUMAR_CONVERT_BINARY, arguments, directory);
}

#define SKIP_WITHOUT(program)         \
  if (!support::isInstalled(program)) \
  GTEST_SKIP() << program << " is not installed (bash tests/run installs it)"

// A text cut at `separator`, an empty last piece dropped.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return pieces;
}

std::string exampleCatalog() {
  return support::sourceDir() + "/examples/catalog.txt";
}

// The example and events that reach the columns' edges: the worked example, 0 and 31
// stations, a southern and western epicentre, a depth with hundredths past 100 km, a
// depth that rounds to zero and an ERZ that rounds up into a new digit.
const Lines& edgeCatalog() {
  static const Lines catalog = join({
      {event("920315"), " KIV", " BEY", " NAG", " SSS"},
      {with(event("920316"), 16, " -43-0.5 -45-2.0"), " SSS"},
      join({{with(with(event("920317"), 32, "123.4"), 74, "  12.35")}, stations(31), {" SSS"}}),
      {with(with(event("920318"), 55, "1500.0"), 67, "  99.99"), " ABC", " SSS"},
      {with(with(event("920319"), 32, "-.001"), 74, "99.9999"), " SSS"},
  });
  return catalog;
}

std::map<std::string, std::string> exportAll(const TempDir& dir, const std::string& format,
                                             const std::vector<std::string>& extra = {}) {
  support::writeFile(dir.file("edges.txt"), catalogText(edgeCatalog()));
  std::map<std::string, std::string> files;
  for (const std::string& catalog : {exampleCatalog(), dir.file("edges.txt")}) {
    std::string out = "out-" + std::to_string(files.size()) + "." + format;
    std::vector<std::string> arguments{"--to", format, "-o", out};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(catalog);
    auto result = zumarConvert(arguments, dir.path);
    EXPECT_EQ(result.status, 0) << format << " " << catalog << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "");
    files[catalog] = out;
  }
  return files;
}

// The event lines of a catalog as zumar reads them.
std::vector<zumar::EventLine> eventLines(const std::string& text) {
  std::vector<zumar::EventLine> events;
  for (const std::string& line : split(text, "\r\n")) {
    if (line.empty() || line[0] == ' ') continue;
    zumar::EventLine values;
    EXPECT_EQ(zumar::readEventFields(rio::InputRecord{line.data(), line.size(), false}, values), 0)
        << line;
    events.push_back(values);
  }
  return events;
}

// The station codes of each event of a catalog, one blank between.
std::vector<std::string> stationLists(const Lines& catalog) {
  std::vector<std::string> lists;
  for (const std::string& line : catalog) {
    if (line[0] != ' ') {
      lists.emplace_back();
    } else if (line.substr(1, 3) != "SSS") {
      lists.back() += (lists.back().empty() ? "" : " ") + line.substr(1, 3);
    }
  }
  return lists;
}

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
    std::vector<zumar::EventLine> original = eventLines(catalogBytes);
    // The edge catalog's western event is refused: the catalog's minutes hold no sign.
    std::vector<zumar::EventLine> read = eventLines(support::readFile(dir.file("back.txt")));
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
      const zumar::EventLine& o = original[i];
      const std::string& line = origins[i];
      SCOPED_TRACE(line);
      if (o.latitudeMinutes < 0) continue;  // refused on the way back: checked below
      ASSERT_LT(k, read.size());
      const zumar::EventLine& r = read[k++];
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

// The styles' classes start at their lower bounds: M 3.0 is of the class 3-4, a depth of
// exactly 15 or 35 km of the class it opens.
TEST(ConvertExportKml, AValueOnAClassBoundaryOpensTheNextClass) {
  const struct {
    const char* magnitude;  // columns 39-41
    const char* depth;      // columns 32-36
    const char* style;
  } cases[] = {{"1.9", "14.99", "#m0d0"}, {"2.0", "15.00", "#m1d1"}, {"3.0", "35.00", "#m2d2"},
               {"2.9", "34.99", "#m1d1"}, {"6.0", "300.0", "#m5d5"}, {"5.9", "70.00", "#m4d3"}};
  TempDir dir;
  for (const auto& c : cases) {
    support::writeFile(
        dir.file("c.txt"),
        catalogText({with(with(event("920315"), 39, c.magnitude), 32, c.depth), " SSS"}));
    auto result = zumarConvert({"--to", "kml", "c.txt"}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string("<styleUrl>") + c.style + "</styleUrl>"),
              std::string::npos)
        << "M " << c.magnitude << ", " << c.depth << " km";
  }
}

// The ogrinfo report of a file, feature by feature: each "  NAME (TYPE) = VALUE" and its
// geometry line, as a map.
std::vector<std::map<std::string, std::string>> ogrFeatures(const std::vector<std::string>& options,
                                                            const std::string& directory) {
  std::vector<std::string> arguments{"-ro", "-al"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  auto result = support::runProgram("ogrinfo", arguments, directory);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::map<std::string, std::string>> features;
  for (const std::string& line : split(result.out, "\n")) {
    if (line.rfind("OGRFeature(", 0) == 0) {
      features.emplace_back();
    } else if (!features.empty() && line.rfind("  POINT (", 0) == 0) {
      features.back()["geometry"] = line.substr(2);
    } else if (!features.empty() && line.rfind("  ", 0) == 0 &&
               line.find(") = ") != std::string::npos) {
      size_t name = line.find(" (");
      features.back()[line.substr(2, name - 2)] = line.substr(line.find(") = ") + 4);
    }
  }
  return features;
}

// The GMT table's rows: lon lat depth mag K time, the reference for the positions.
std::vector<std::vector<std::string>> gmtRows(const std::string& catalog,
                                              const std::string& directory) {
  auto result = zumarConvert({"--to", "gmt", catalog}, directory);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(result.out, "\n")) {
    if (line[0] != '#') rows.push_back(split(line, " "));
  }
  return rows;
}

// KML: well-formed, one placemark an event at the event's position, read so by GDAL's
// KML driver; its time stamps as the other KML driver (libkml) reads them; the styles
// by magnitude and depth; codes and names that need escaping.
TEST(ConvertExportKml, GdalReadsEveryPlacemarkAtItsPosition) {
  SKIP_WITHOUT("ogrinfo");
  TempDir dir;
  auto files = exportAll(dir, "kml");
  for (const auto& [catalog, kml] : files) {
    SCOPED_TRACE(catalog);
    if (support::isInstalled("xmllint")) {
      auto check = support::runProgram("xmllint", {"--noout", "--nonet", kml}, dir.path);
      EXPECT_EQ(check.status, 0) << check.err;
    }
    auto rows = gmtRows(catalog, dir.path);
    auto features = ogrFeatures({"--config", "GDAL_SKIP", "LIBKML", kml}, dir.path);
    ASSERT_EQ(features.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(features[i]["geometry"], "POINT (" + rows[i][0] + " " + rows[i][1] + ")");
      EXPECT_EQ(features[i]["Name"], "MPSP " + rows[i][3] + ", " + rows[i][5] + "Z");
    }
    auto libkml = support::runProgram("ogrinfo", {"--format", "LIBKML"}, dir.path);
    if (libkml.status == 0) {
      auto stamped = ogrFeatures({kml}, dir.path);
      ASSERT_EQ(stamped.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        // 1999-11-25T23:36:50.9 read as 1999/11/25 23:36:50.900+00, 50.0 as 50+00.
        std::string time = rows[i][5];
        if (time.substr(time.size() - 2) == ".0") time.resize(time.size() - 2);
        std::string expected = time.substr(0, 4) + "/" + time.substr(5, 2) + "/" +
                               time.substr(8, 2) + " " + time.substr(11);
        EXPECT_EQ(stamped[i]["timestamp"].substr(0, expected.size()), expected);
      }
    }
  }
  std::string edges = support::readFile(dir.file(files[dir.file("edges.txt")]));
  // Depth 10 km, MPSP 2.5: the smallest icon, red; 123.4 km: blue.
  EXPECT_NE(edges.find("<styleUrl>#m1d0</styleUrl>"), std::string::npos);
  EXPECT_NE(edges.find("<styleUrl>#m1d3</styleUrl>"), std::string::npos);
  EXPECT_NE(edges.find("<Style id=\"m5d5\"><IconStyle><color>ffff00a0</color><scale>2</scale>"),
            std::string::npos);
  EXPECT_NE(edges.find("<Placemark id=\"e19920315T051223.4\">"), std::string::npos);
  EXPECT_NE(edges.find("<TimeStamp><when>1992-03-15T05:12:23.4Z</when></TimeStamp>"),
            std::string::npos);

  const std::string name = "a&b<\"c]]>.txt";
  support::writeFile(dir.file(name), catalogText({event("920315"), " ]]>", " <&>", " \x8a\xa8\xa2",
                                                  " \x01 z", " SSS"}));
  auto escaped = zumarConvert({"--to", "kml", "-o", "e.kml", name}, dir.path);
  ASSERT_EQ(escaped.status, 0) << escaped.err;
  std::string document = support::readFile(dir.file("e.kml"));
  EXPECT_NE(document.find("<name>a&amp;b&lt;&quot;c]]&gt;.txt</name>"), std::string::npos);
  EXPECT_NE(document.find("<td>]]&gt; &lt;&amp;&gt; Кив \xef\xbf\xbd z</td>"), std::string::npos)
      << document;
  auto features = ogrFeatures({"--config", "GDAL_SKIP", "LIBKML", "e.kml"}, dir.path);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0]["geometry"], "POINT (45.2 43.508335)");
  EXPECT_NE(features[0]["Description"].find("<td>]]&gt; &lt;&amp;&gt; Кив"), std::string::npos)
      << features[0]["Description"];
}

// RFC 4180: a field holding a quote or a comma is quoted, its quotes doubled; each alone
// is enough, and a field with neither stands bare.
TEST(ConvertExportCsv, QuotesAFieldThatHoldsAQuoteOrAComma) {
  const struct {
    const char* name;  // the catalog's file name, the Catalog column
    const char* code;  // its one station code
    const char* catalogField;
    const char* stationsField;
  } cases[] = {
      {"a\"b.txt", "\"AB", "\"a\"\"b.txt\"", "\"\"\"AB\""},
      {"a,b.txt", "A,B", "\"a,b.txt\"", "\"A,B\""},
      {"ab.txt", "A'B", "ab.txt", "A'B"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    support::writeFile(dir.file(c.name),
                       catalogText({event("920315"), std::string(" ") + c.code, " SSS"}));
    auto result = zumarConvert({"--to", "csv", c.name}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string(",local,") + c.catalogField + ",local,"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string(",9.8,") + c.stationsField + "\r\n"), std::string::npos)
        << result.out;
  }
}

// Python's csv module's reading of a file: the rows, their fields.
std::vector<std::vector<std::string>> pythonRows(const std::string& file,
                                                 const std::string& directory) {
  auto result = support::runProgram("python3",
                                    {"-c",
                                     "import csv, sys\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                     "    for row in csv.reader(f, strict=True):\n"
                                     "        sys.stdout.write('\\x1f'.join(row) + '\\x1e')\n",
                                     file},
                                    directory);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& row : split(result.out, "\x1e"))
    rows.push_back(split(row + "\x1f", "\x1f"));
  return rows;
}

// What the CSV's rows must hold: the FDSN text export's columns, then K and the codes.
std::vector<std::vector<std::string>> expectedRows(const std::string& catalog,
                                                   const Lines& catalogLines,
                                                   const std::string& directory) {
  auto text = zumarConvert({"--to", "fdsntext", catalog}, directory);
  std::vector<std::vector<std::string>> rows;
  auto gmt = gmtRows(catalog, directory);
  auto codes = stationLists(catalogLines);
  for (const std::string& line : split(text.out, "\n")) {
    std::vector<std::string> row = split(line + "|", "|");
    if (line[0] == '#') {
      row[0] = row[0].substr(1);
      row.push_back("K");
      row.push_back("Stations");
    } else {
      row.push_back(gmt[rows.size() - 1][4]);
      row.push_back(codes[rows.size() - 1]);
    }
    rows.push_back(row);
  }
  return rows;
}

// CSV: read back by Python's csv module and GDAL's CSV driver, every value equal to the
// FDSN text export's, K's and the codes'; CR LF or LF as --line-end says, no byte-order
// mark; quotes and commas quoted.
TEST(ConvertExportCsv, PythonAndGdalReadEveryValueBack) {
  SKIP_WITHOUT("python3");
  SKIP_WITHOUT("ogrinfo");
  TempDir dir;
  for (const char* end : {"crlf", "lf"}) {
    SCOPED_TRACE(end);
    auto files = exportAll(dir, "csv", {"--line-end", end});
    for (const auto& [catalog, csv] : files) {
      SCOPED_TRACE(catalog);
      std::string bytes = support::readFile(dir.file(csv));
      EXPECT_EQ(bytes.rfind("EventID,Time,", 0), 0u);  // no byte-order mark
      size_t records = 0;
      for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ++records;
        EXPECT_EQ(at > 0 && bytes[at - 1] == '\r', std::string(end) == "crlf");
      }
      Lines catalogLines = split(support::readFile(catalog), "\r\n");
      auto expected = expectedRows(catalog, catalogLines, dir.path);
      EXPECT_EQ(records, expected.size());
      EXPECT_EQ(pythonRows(csv, dir.path), expected);
      auto features = ogrFeatures({"-oo", "AUTODETECT_TYPE=NO", "CSV:" + csv}, dir.path);
      ASSERT_EQ(features.size() + 1, expected.size());
      for (size_t i = 0; i < features.size(); ++i) {
        for (size_t c = 0; c < expected[0].size(); ++c) {
          EXPECT_EQ(features[i][expected[0][c]], expected[i + 1][c]) << expected[0][c];
        }
      }
    }
  }
  const std::string name = "a,b\"c.txt";
  support::writeFile(dir.file(name),
                     catalogText({event("920315"), " ,\"x", " \x8a\xa8\xa2", " \x01 z", " SSS"}));
  auto quoted = zumarConvert({"--to", "csv", name}, dir.path);
  ASSERT_EQ(quoted.status, 0);
  EXPECT_NE(quoted.out.find(",local,\"a,b\"\"c.txt\",local,"), std::string::npos) << quoted.out;
  EXPECT_NE(quoted.out.find(",9.8,\",\"\"x Кив \xef\xbf\xbd z\"\r\n"), std::string::npos)
      << quoted.out;
  support::writeFile(dir.file("q.csv"), quoted.out);
  auto rows = pythonRows("q.csv", dir.path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][6], name);
  EXPECT_EQ(rows[1][14], ",\"x Кив \xef\xbf\xbd z");
  auto features = ogrFeatures({"-oo", "AUTODETECT_TYPE=NO", "CSV:q.csv"}, dir.path);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0]["Catalog"], name);
  EXPECT_EQ(features[0]["Stations"], ",\"x Кив \xef\xbf\xbd z");
}

// --window selects what zumar lists, as for the other formats; an empty selection is a
// document without events that its readers still take; an early end leaves the events
// before it and the finding.
TEST(ConvertExportFormats, WindowsEmptySelectionsAndEarlyEnds) {
  TempDir dir;
  support::writeFile(dir.file("empty.txt"), "");
  support::writeFile(dir.file("early.txt"),
                     catalogText({event("991201"), " SSS", "X", event("991205"), " SSS"}));
  struct Case {
    const char* format;
    std::string marker;  // once an event
    std::string empty;   // the whole document without events, or a part of it
  } cases[] = {
      {"isf", "\nEvent ", "DATA_TYPE BULLETIN IMS1.0:short\nlocal Bulletin\nSTOP\n"},
      {"kml", "<Placemark ", "</Style>\n</Document>\n</kml>\n"},
      {"csv", "\r\n1999",
       "EventID,Time,Latitude,Longitude,Depth/km,Author,Catalog,Contributor,"
       "ContributorID,MagType,Magnitude,MagAuthor,EventLocationName,K,"
       "Stations\r\n"},
  };
  auto count = [](const std::string& text, const std::string& marker) {
    int found = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      ++found;
    }
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto window = zumarConvert(
        {"--to", c.format, "--window", "19991129", "19991202", exampleCatalog()}, dir.path);
    EXPECT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(count(window.out, c.marker), 3);
    auto empty =
        zumarConvert({"--to", c.format, "-o", std::string("e.") + c.format, "empty.txt"}, dir.path);
    EXPECT_EQ(empty.status, 0) << empty.err;
    std::string document = support::readFile(dir.file(std::string("e.") + c.format));
    EXPECT_EQ(document.substr(document.size() - std::min(document.size(), c.empty.size())),
              c.empty);
    auto early = zumarConvert({"--to", c.format, "early.txt"}, dir.path);
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.err.rfind("early.txt:3:", 0), 0u) << early.err;
    EXPECT_EQ(count(early.out, c.marker), 1);
  }
  if (support::isInstalled("ogrinfo")) {
    auto info = support::runProgram(
        "ogrinfo", {"--config", "GDAL_SKIP", "LIBKML", "-ro", "-al", "-so", "e.kml"}, dir.path);
    // A document without placemarks holds no layer for GDAL: it opens, and shows none.
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("using driver `KML' successful."), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("Layer name"), std::string::npos) << info.out;
  }
}

// An authority of 9 characters fills ISF's author columns (a longer one is a usage error).
TEST(ConvertExportIsf, AnAuthorityOfNineCharactersFillsTheAuthorColumns) {
  TempDir dir;
  support::writeFile(dir.file("c.txt"), catalogText({event("920315"), " SSS"}));
  auto nine = zumarConvert({"--to", "isf", "--authority", "ABCDEFGHI", "c.txt"}, dir.path);
  EXPECT_EQ(nine.status, 0) << nine.err;
  EXPECT_NE(nine.out.find(" ke ABCDEFGHI        1\n"), std::string::npos) << nine.out;
}

}  // namespace
