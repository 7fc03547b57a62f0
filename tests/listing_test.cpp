// The listing's records as they reach a disk file: the heading and closing blocks
// against golden files and their column tables, the event line and the continuation
// lines against the layout.
#include "zumar/listing.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "recordio/text/cp866.h"
#include "recordio/units/units.h"
#include "test_support.h"
#include "zumar/listing_sse.h"

namespace {

using zumar::catalog::kBlankCell;
using zumar::catalog::kEndMarker;
using zumar::catalog::ListedEvent;
using zumar::catalog::StationCell;

// Not the listing's usual unit 2: the writers must use the unit they are given.
constexpr rio::UnitNumber kUnit = 7;
// Columns 1-79 hold the event's own fields and eight cells of four characters follow, so 79 + 32 =
// 111. Trailing blanks count towards this length.
constexpr size_t kLineLength = 111;
// Columns count from 1 here and in the tables below, so string offsets are taken as column - 1.
constexpr size_t kCellsColumn = 80;

// The text takes 26 bytes in cp866, one a character; the four blanks bring it to the 30 columns,
// 41-70, that the heading's record 8 gives the title.
const std::string kTitle = std::string(cp866::text("Декабрь 1999 - январь 2000").view()) + "    ";

std::string goldenPath(const std::string& name) {
  return support::sourceDir() + "/tests/golden/" + name;
}

// The array reference admits only literals of exactly three letters: the fourth element is the
// terminating NUL, and a blank takes its place in the cell.
StationCell code(const char (&letters)[4]) {
  return {{letters[0], letters[1], letters[2], ' '}};
}

// Station k (1-based) of a numbered set: "S01 ", "S02 ", ...
StationCell numbered(int k) {
  // Two decimal digits, so k must stay within 1-99; 12 gives '1' and '2', the cell "S12 ".
  return {{'S', static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10), ' '}};
}

void setStations(ListedEvent& event, const std::vector<StationCell>& cells) {
  for (int k = 0; k < zumar::catalog::kStationCells; ++k)
    event.stations[k] = k < static_cast<int>(cells.size()) ? cells[k] : kBlankCell;
}

// n numbered stations, then the end marker when there is room for it.
std::vector<StationCell> stationsOfCount(int n) {
  std::vector<StationCell> cells;
  for (int k = 1; k <= n; ++k) cells.push_back(numbered(k));
  if (n < zumar::catalog::kStationCells) cells.push_back(kEndMarker);
  return cells;
}

// The values in the order of the listing's columns; cells not given are blank.
ListedEvent eventOf(ListedEvent values, const std::vector<StationCell>& cells) {
  setStations(values, cells);
  return values;
}

// The first worked example.
ListedEvent firstExample() {
  // Hour and minute go in as single digits: 0, 5 and 1, 2 print as "05 12". The 3 after the class
  // 9.8 is the station count, which matches the three codes before the marker.
  return eventOf(
      {1, 19920315, 0, 5, 1, 2, 23.4f, 43.518333f, 45.2f, 10, 9.8f, 3, 2.5f, 26, 1.25f, 1.5f, 2.4f},
      {code("KIV"), code("BEY"), code("NAG"), kEndMarker});
}

// The cells' text "KIV BEY NAG ." is 13 characters, and 19 blanks fill the 32 columns of the eight
// cells.
const std::string kFirstExampleLine =
    "  1 19920315 05 12 23.4 43.52 45.20 10  9.8  3 2.5   26    1.25   1.50   2.40  KIV BEY NAG ." +
    std::string(19, ' ');

// The records of a file, each checked to end with CR LF.
std::vector<std::string> recordsOf(const std::string& bytes) {
  std::vector<std::string> records;
  size_t start = 0;
  // Each pass moves start past the CR LF just found, so two in a row yield an empty record. Bytes
  // after the last CR LF are not returned; they leave start short of the size, which the check
  // below reports.
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    records.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "the file does not end with CR LF";
  return records;
}

// The runs of Latin letters of a block, in order.
std::vector<std::string> latinWords(const std::string& bytes) {
  // A word is stored when the first byte that is not a Latin letter follows it; the CR LF closing
  // a block ends its last word. Cyrillic letters lie at 0x80 and above in cp866, so a Cyrillic
  // look-alike splits or shortens a word and the list no longer matches.
  std::vector<std::string> words;
  std::string word;
  for (char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Every byte is printable ASCII, CR, LF or a cp866 Cyrillic letter (А-п, р-я).
void expectCp866Text(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a Cyrillic byte would compare as negative and fail the ranges below.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool ok = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || (c >= 0x80 && c <= 0xAF) ||
              (c >= 0xE0 && c <= 0xEF);
    EXPECT_TRUE(ok) << "byte " << int(c) << " at offset " << i;
  }
}

// Columns count from 1 and both ends are included: {40, 64} is 25 characters.
struct Span {
  size_t first = 0, last = 0;
};

// A record's texts by their columns; no spans is an empty record.
struct RecordColumns {
  int record;
  // Kept in ascending order, because expectColumns takes the record's length from the last span.
  std::vector<Span> spans;
};

// Each record is as long as its last text reaches and blank outside its texts.
void expectColumns(const std::vector<std::string>& records,
                   const std::vector<RecordColumns>& table) {
  // The fatal check leaves this helper before a missing record could be indexed, but the calling
  // test goes on.
  ASSERT_EQ(records.size(), table.size());
  for (const RecordColumns& row : table) {
    const std::string& record = records[row.record - 1];
    size_t length = row.spans.empty() ? 0 : row.spans.back().last;
    EXPECT_EQ(record.size(), length) << "record " << row.record;
    for (size_t column = 1; column <= record.size(); ++column) {
      bool inText = false;
      for (const Span& span : row.spans) inText |= column >= span.first && column <= span.last;
      if (!inText) {
        EXPECT_EQ(record[column - 1], ' ') << "record " << row.record << " column " << column;
      }
    }
    // A span needs just one character other than a blank, so blanks inside a text or at its end
    // are allowed. Exact contents are left to the golden files and to the callers' own
    // comparisons.
    for (const Span& span : row.spans)
      EXPECT_NE(record.substr(span.first - 1, span.last - span.first + 1),
                std::string(span.last - span.first + 1, ' '))
          << "record " << row.record << " has no text in " << span.first << "-" << span.last;
  }
}

class ListingTest : public ::testing::Test {
 protected:
  // The unit table outlives a test, so each test starts by resetting it. Tests that write more
  // than once reset it again between writes, since written() opens the same unit and path each
  // time.
  void SetUp() override { rio::resetUnits(); }

  // The bytes that the body writes to the unit on a disk file, opened and closed around it.
  std::string written(const std::function<void()>& body) {
    const std::string path = dir.file("listing.txt");
    EXPECT_EQ(rio::openUnit(kUnit, path), 0);
    body();
    // Closing comes before reading, so that records still held in the unit's buffer are in the
    // file.
    EXPECT_EQ(rio::closeUnit(kUnit), 0);
    return support::readFile(path);
  }
  std::vector<std::string> eventRecords(const ListedEvent& event) {
    return recordsOf(written([&] { zumar::writeEventLines(kUnit, event); }));
  }
  // Compares with the golden file; ZUMAR_UPDATE_GOLDEN=1 rewrites it instead.
  void expectGolden(const std::string& bytes, const std::string& name) {
    // Any value of the variable turns this on, even an empty one or 0. The comparison below still
    // runs, now against the bytes just written, so the other checks of a test are what judge an
    // updated file.
    if (getenv("ZUMAR_UPDATE_GOLDEN")) support::writeFile(goldenPath(name), bytes);
    ASSERT_TRUE(support::fileExists(goldenPath(name))) << name;
    EXPECT_EQ(bytes, support::readFile(goldenPath(name))) << name;
  }

  // The framework builds a new fixture for each test, so each has a directory of its own.
  support::TempDir dir;
};

const std::string kRule(110, '-');

TEST_F(ListingTest, HeadingBlockMatchesGoldenAndColumns) {
  const std::string bytes = written([] { zumar::writeHeadingBlock(kUnit, "12", kTitle); });
  expectGolden(bytes, "heading_block.txt");
  expectCp866Text(bytes);
  const std::vector<std::string> records = recordsOf(bytes);
  // Record 4 is split at column 71 so that the catalog number needs a text of its own; within one
  // span 31-72 a missing number would go unnoticed. Record 3 has no spans and must be empty.
  expectColumns(records, {{1, {{40, 64}}},
                          {2, {{31, 72}}},
                          {3, {}},
                          {4, {{31, 70}, {71, 72}}},
                          {5, {{31, 65}}},
                          {6, {{30, 73}}},
                          {7, {{31, 65}}},
                          {8, {{41, 70}}},
                          {9, {{1, 110}}},
                          {10, {{13, 41}, {61, 74}, {85, 96}}},
                          {11, {{61, 74}}},
                          {12, {{1, 110}}},
                          {13, {{1, 77}}},
                          {14, {{1, 77}}},
                          {15, {{1, 110}}},
                          {16, {{1, 77}}},
                          {17, {{1, 110}}}});
  // expectColumns accepts any text across 1-110, so the dashes themselves are compared here.
  for (int rule : {9, 12, 15, 17}) EXPECT_EQ(records[rule - 1], kRule) << rule;
  EXPECT_EQ(records[3].substr(70), "12");
  EXPECT_EQ(records[7].substr(40), kTitle);
  // Latin letters exactly where the layout has them; a look-alike shows up here.
  EXPECT_EQ(latinWords(bytes),
            (std::vector<std::string>{"N", "NN", "DATE", "ORIGIN", "LAT", "LONG", "H", "K", "N",
                                      "MAG", "DMIN", "RMS", "ERH", "ERZ", "MPSP"}));
}

TEST_F(ListingTest, ClosingBlockMatchesGoldenAndColumns) {
  const std::string bytes = written([] { zumar::writeClosingBlock(kUnit); });
  expectGolden(bytes, "closing_block.txt");
  expectCp866Text(bytes);
  const std::vector<std::string> records = recordsOf(bytes);
  expectColumns(records, {{1, {{1, 110}}},  {2, {{1, 67}}},   {3, {}},         {4, {{8, 28}}},
                          {5, {{1, 35}}},   {6, {{1, 75}}},   {7, {{1, 39}}},  {8, {{1, 39}}},
                          {9, {{1, 23}}},   {10, {{1, 31}}},  {11, {{1, 62}}}, {12, {{1, 25}}},
                          {13, {{1, 53}}},  {14, {{1, 71}}},  {15, {{1, 44}}}, {16, {{1, 42}}},
                          {17, {{35, 79}}}, {18, {{50, 78}}}, {19, {}},        {20, {{3, 82}}}});
  EXPECT_EQ(records[0], kRule);
  EXPECT_EQ(latinWords(bytes),
            (std::vector<std::string>{"BEY",  "GUM",    "KIV",  "KNG",  "KYB", "MIC", "NAG",
                                      "DATE", "ORIGIN", "LAT",  "LONG", "H",   "K",   "N",
                                      "MPSP", "MPSP",   "DMIN", "RMS",  "ERH", "ERZ"}));
}

// Both titles are 30 characters long. The title's trailing blanks must reach the file: even the
// blank title gives a record of 70 blanks, not an empty one.
TEST_F(ListingTest, TitleRecordHoldsTheTitleAsGiven) {
  const std::string shortTitle = std::string(cp866::text("Кавказ").view()) + std::string(24, ' ');
  const std::string blankTitle(30, ' ');
  for (const std::string& title : {shortTitle, blankTitle}) {
    rio::resetUnits();
    const std::vector<std::string> records =
        recordsOf(written([&] { zumar::writeHeadingBlock(kUnit, "07", title); }));
    ASSERT_EQ(records.size(), 17u);
    EXPECT_EQ(records[7], std::string(40, ' ') + title);
    EXPECT_EQ(records[3].substr(70), "07");
  }
}

TEST_F(ListingTest, WorkedExamples) {
  EXPECT_EQ(written([] { zumar::writeEventLines(kUnit, firstExample()); }),
            support::crlf(kFirstExampleLine + "\n"));

  // Sequence 1000 needs four columns of three, and longitude 132.20 six of five, so both show
  // asterisks. Nine stations and the marker make ten cells: eight end the first line, and "DEF ."
  // opens the second.
  const ListedEvent second = eventOf(
      {1000, 20051231, 1, 4, 0, 7, 5.0f, 43.25f, 132.2f, 34, 11.2f, 9, 3.1f, 5, 1.25f, 1.5f, 2.4f},
      {code("KIV"), code("BEY"), code("NAG"), code("KNG"), code("GUM"), code("MIC"), code("KYB"),
       code("ABC"), code("DEF"), kEndMarker});
  rio::resetUnits();
  EXPECT_EQ(written([&] { zumar::writeEventLines(kUnit, second); }),
            support::crlf("*** 20051231 14 07  5.0 43.25 ***** 34 11.2  9 3.1    5    1.25   "
                          "1.50   2.40  KIV BEY NAG KNG GUM MIC KYB ABC \n" +
                          std::string(79, ' ') + "DEF .   " + std::string(24, ' ') + "\n"));
}

// The minus sign takes a column: -9.99 just fills the five of F5.2 while -12.50 needs six, and -99
// fills three while -100 does not fit.
TEST_F(ListingTest, FieldsTooWideShowAsterisks) {
  struct Case {
    const char* name;
    void (*change)(ListedEvent&);
    size_t column;
    const char* text;
  } cases[] = {
      {"sequence 999", [](ListedEvent& e) { e.sequence = 999; }, 1, "999"},
      {"sequence 1000", [](ListedEvent& e) { e.sequence = 1000; }, 1, "***"},
      {"LAT 132.20", [](ListedEvent& e) { e.latitude = 132.2f; }, 25, "*****"},
      {"LAT -12.50", [](ListedEvent& e) { e.latitude = -12.5f; }, 25, "*****"},
      {"LAT -9.99", [](ListedEvent& e) { e.latitude = -9.99f; }, 25, "-9.99"},
      {"LONG 132.20", [](ListedEvent& e) { e.longitude = 132.2f; }, 31, "*****"},
      {"LONG -12.50", [](ListedEvent& e) { e.longitude = -12.5f; }, 31, "*****"},
      {"H 1000", [](ListedEvent& e) { e.depth = 1000; }, 36, "***"},
      {"H -100", [](ListedEvent& e) { e.depth = -100; }, 36, "***"},
      {"H -99", [](ListedEvent& e) { e.depth = -99; }, 36, "-99"},
      {"DMIN 1000", [](ListedEvent& e) { e.minDistance = 1000; }, 53, "***"},
      {"DMIN -100", [](ListedEvent& e) { e.minDistance = -100; }, 53, "***"},
  };
  for (const Case& c : cases) {
    rio::resetUnits();
    // A fresh copy for each case, so that one change does not carry into the next.
    ListedEvent event = firstExample();
    c.change(event);
    std::string expected = kFirstExampleLine;
    // The text is as wide as its field, so the replacement shifts nothing, and comparing the whole
    // line also shows that the neighbouring fields are untouched.
    expected.replace(c.column - 1, std::string_view(c.text).size(), c.text);
    const std::vector<std::string> records = eventRecords(event);
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0], expected) << c.name;
  }
}

// The lines of an event hold its cells in order, eight a line from column 80, with
// columns 1-79 of a continuation line blank.
void expectStationLines(const std::vector<std::string>& records, const ListedEvent& event,
                        size_t lines, const char* name) {
  ASSERT_EQ(records.size(), lines) << name;
  for (size_t line = 0; line < lines; ++line) {
    ASSERT_EQ(records[line].size(), kLineLength) << name << " line " << line;
    if (line > 0) {
      EXPECT_EQ(records[line].substr(0, 79), std::string(79, ' ')) << name;
    }
    std::string cells;
    for (size_t k = 8 * line; k < 8 * line + 8; ++k) cells += event.stations[k].view();
    EXPECT_EQ(records[line].substr(kCellsColumn - 1), cells) << name << " line " << line;
  }
}

TEST_F(ListingTest, ContinuationLinesByStationCount) {
  constexpr size_t kNone = 0;
  struct Case {
    int count;
    size_t lines;
    size_t markerLine;  // 1-based; kNone when no end marker shows
    size_t markerColumn;
  } cases[] = {{0, 1, 1, 80},     {7, 1, 1, 108},    {8, 1, kNone, 0}, {9, 2, 2, 84},
               {16, 2, kNone, 0}, {24, 3, kNone, 0}, {31, 4, 4, 108},  {32, 4, kNone, 0}};
  for (const Case& c : cases) {
    rio::resetUnits();
    ListedEvent event = firstExample();
    event.stationCount = static_cast<int16_t>(c.count);
    setStations(event, stationsOfCount(c.count));
    const std::string name = "count " + std::to_string(c.count);
    const std::vector<std::string> records = eventRecords(event);
    expectStationLines(records, event, c.lines, name.c_str());
    // Checked again because a fatal failure inside expectStationLines returns only from that
    // helper.
    ASSERT_EQ(records.size(), c.lines) << name;
    for (size_t line = 1; line <= records.size(); ++line) {
      // The search starts at column 80, since the decimal points of the fields before it would
      // match. When nothing is found, npos + 1 wraps to 0, which is none of the expected columns.
      size_t dot = records[line - 1].find('.', kCellsColumn - 1);
      if (line == c.markerLine) {
        EXPECT_EQ(dot + 1, c.markerColumn) << name;
      } else {
        EXPECT_EQ(dot, std::string::npos) << name << " line " << line;
      }
    }
  }
}

TEST_F(ListingTest, OnlyTheFirstCellOfEachGroupDecides) {
  auto codes = [](int first, int last) {
    std::vector<StationCell> cells;
    for (int k = first; k <= last; ++k) cells.push_back(numbered(k));
    return cells;
  };
  auto join = [](std::vector<std::vector<StationCell>> parts) {
    std::vector<StationCell> cells;
    for (const auto& part : parts) cells.insert(cells.end(), part.begin(), part.end());
    return cells;
  };
  const StationCell dot = kEndMarker;  // a station line whose code is "."
  struct Case {
    const char* name;
    std::vector<StationCell> cells;
    size_t lines;
  } cases[] = {
      {"blank cell 9, codes after it", join({codes(1, 8), {kBlankCell}, codes(10, 14), {dot}}), 1},
      {"\".\" in cell 9, codes after it", join({codes(1, 8), {dot}, codes(10, 14), {dot}}), 1},
      {"blank cell 17, codes after it", join({codes(1, 16), {kBlankCell}, codes(18, 20)}), 2},
      {"\".\" and blanks inside groups print as they are",
       join({codes(1, 2),
             {dot},
             codes(4, 8),
             codes(9, 11),
             {dot, kBlankCell},
             codes(14, 18),
             {dot}}),
       3},
  };
  for (const Case& c : cases) {
    rio::resetUnits();
    // The station count stays at the example's 3 in every case, while one to three lines are
    // expected: the cells set the number of lines, not the count.
    ListedEvent event = firstExample();
    setStations(event, c.cells);
    expectStationLines(eventRecords(event), event, c.lines, c.name);
  }
}

}  // namespace

// The listing's way of making its lines (the real columns in vector lanes where the
// processor has them) against the typed statement, field by field: the same bytes for
// every value, those the lanes leave to the editors included.
namespace ways {

using Line = std::array<char, kLineLength>;

std::string mismatch(const ListedEvent& event) {
  Line fast, slow;
  fast.fill('~');
  slow.fill('~');
  EXPECT_EQ(zumar::assembleEventLine(fast.data(), event), kLineLength);
  EXPECT_EQ(zumar::editEventLineByFields(slow.data(), event), kLineLength);
  if (fast == slow) return "";
  return "listing's \"" + std::string(fast.data(), kLineLength) + "\"\nby fields \"" +
         std::string(slow.data(), kLineLength) + "\"";
}

// The real members in the order of their columns, with their Fw.d shapes.
struct RealMember {
  float ListedEvent::*member;
  int width, decimals;
};
constexpr RealMember kReals[] = {{&ListedEvent::seconds, 4, 1},   {&ListedEvent::latitude, 5, 2},
                                 {&ListedEvent::longitude, 5, 2}, {&ListedEvent::energyClass, 4, 1},
                                 {&ListedEvent::magnitude, 3, 1}, {&ListedEvent::rms, 7, 2},
                                 {&ListedEvent::erh, 7, 2},       {&ListedEvent::erz, 7, 2}};

float power(int decimals) {
  return decimals == 1 ? 10.0f : 100.0f;
}

// Values of one shape where the editing turns: zero and its sign, ties in rounding at
// the last decimal (y = |x| * 10^d on a half), the field's overflow, the limit of the
// editor's short way (2^23), absurd magnitudes and the non-finite.
std::vector<float> edgeValues(const RealMember& shape) {
  std::vector<float> values = {
      0.0f,    -0.0f,          FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN,  0.04f,     0.05f,
      0.125f,  0.375f,         -0.125f,      0.25f,         -0.25f,   -0.04f,    -0.05f,
      1.0f,    9.95f,          9.96f,        99.95f,        999.995f, 9999.995f, -9.995f,
      -99.95f, -999.99f,       8388607.5f,   8388608.0f,    1e7f,     2e9f,      2147483648.0f,
      3.4e38f, -3.4e38f,       FLT_MAX,      -FLT_MAX,      INFINITY, -INFINITY, NAN,
      -NAN,    std::nanf("1"), 16777216.0f,  -8388608.0f,   -1e30f};
  float scale = power(shape.decimals);
  float limit = 1.0f;
  for (int k = 1; k < shape.width; ++k) limit *= 10.0f;  // units from which it overflows
  for (float units : {limit - 0.5f, limit / 10.0f - 0.5f, 0.5f, 1.5f, limit}) {
    float at = units / scale;
    for (float value : {at, std::nextafter(at, 0.0f), std::nextafter(at, INFINITY)}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  return values;
}

ListedEvent plainEvent() {
  return eventOf(
      {1, 19920315, 0, 5, 1, 2, 23.4f, 43.518333f, 45.2f, 10, 9.8f, 3, 2.5f, 26, 1.25f, 1.5f, 2.4f},
      {code("KIV"), code("BEY"), code("NAG"), kEndMarker});
}

TEST(EventLineWays, EveryRealEdgeInEveryColumn) {
  for (const RealMember& real : kReals) {
    for (float value : edgeValues(real)) {
      ListedEvent event = plainEvent();
      event.*real.member = value;
      ASSERT_EQ(mismatch(event), "") << "value " << value << " width " << real.width;
      // All eight at once, so that lanes left to the editors sit beside kept ones.
      for (const RealMember& other : kReals) event.*other.member = value;
      ASSERT_EQ(mismatch(event), "") << "value " << value << " in every column";
    }
  }
}

TEST(EventLineWays, IntegerEdgesAndCells) {
  const int32_t edges[] = {0,         1,         9,         10,        -1,        -9,
                           -10,       99,        100,       -99,       -100,      999,
                           1000,      9999999,   10000000,  99999999,  100000000, -9999999,
                           -10000000, INT32_MIN, INT32_MAX, INT16_MIN, INT16_MAX, INT8_MIN,
                           INT8_MAX,  19920315,  20051231,  -19920315, 12345678};
  for (int32_t value : edges) {
    ListedEvent event = plainEvent();
    event.sequence = value, event.date = value, event.depth = value, event.minDistance = value;
    event.hourTens = static_cast<int16_t>(value), event.hourUnits = static_cast<int16_t>(value);
    event.minuteTens = static_cast<int8_t>(value), event.minuteUnits = static_cast<int8_t>(value);
    event.stationCount = static_cast<int16_t>(value);
    ASSERT_EQ(mismatch(event), "") << "value " << value;
  }
}

// Random events: bit patterns of every kind, values near the shapes' ties and limits,
// integers of every size, cells of any bytes; and continuation lines of the same cells.
TEST(EventLineWays, RandomEventsAndContinuationLines) {
  std::mt19937 random(20270104);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto integer = [&]() -> int32_t {
    switch (pick(4)) {
      case 0:
        return static_cast<int32_t>(random());
      case 1:
        return static_cast<int32_t>(pick(2000)) - 1000;
      case 2:
        return static_cast<int32_t>(pick(120000000)) - 10000000;
      default:
        return static_cast<int32_t>(pick(20)) - 10;
    }
  };
  auto real = [&](const RealMember& shape) -> float {
    float scale = power(shape.decimals);
    float units = static_cast<float>(pick(2000000)) - 500000.0f;
    switch (pick(5)) {
      case 0: {
        float value;
        uint32_t bits = static_cast<uint32_t>(random());
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 1:
        return (units + 0.5f) / scale;  // at or beside a tie
      case 2: {
        float at = (static_cast<float>(pick(1000000)) + 0.5f) / scale;
        for (uint32_t k = pick(4); k > 0; --k) at = std::nextafter(at, pick(2) ? INFINITY : 0.0f);
        return at;
      }
      case 3:
        return std::uniform_real_distribution<float>(-100.0f, 10000.0f)(random);
      default:
        return units / scale;
    }
  };
  Line fast;
  for (int round = 0; round < 200000; ++round) {
    ListedEvent event;
    event.sequence = integer(), event.date = integer(), event.depth = integer();
    event.minDistance = integer();
    event.hourTens = static_cast<int16_t>(integer()),
    event.hourUnits = static_cast<int16_t>(integer());
    event.minuteTens = static_cast<int8_t>(integer());
    event.minuteUnits = static_cast<int8_t>(integer());
    event.stationCount = static_cast<int16_t>(integer());
    for (const RealMember& shape : kReals) event.*shape.member = real(shape);
    for (StationCell& cell : event.stations)
      for (char& byte : cell.bytes) byte = static_cast<char>(random());
    ASSERT_EQ(mismatch(event), "") << "round " << round;
    const StationCell* line = event.stations + 8 * (1 + pick(3));
    ASSERT_EQ(zumar::assembleContinuationLine(fast.data(), line), kLineLength);
    std::string expected = std::string(kCellsColumn - 1, ' ');
    for (int k = 0; k < 8; ++k) expected += line[k].view();
    ASSERT_EQ(std::string(fast.data(), kLineLength), expected) << "round " << round;
  }
}

// Every units value that a field holds, each column at once: the values nearest to the
// tie above it and their neighbours, where rounding half up decides.
TEST(EventLineWays, EveryTieOfEveryColumn) {
  for (uint32_t u = 0; u <= 1000000; ++u) {
    for (int side = 0; side < 3; ++side) {
      ListedEvent event = plainEvent();
      for (const RealMember& shape : kReals) {
        uint32_t limit = 1;
        for (int k = 1; k < shape.width; ++k) limit *= 10;
        float at = (static_cast<float>(u % (limit + 1)) + 0.5f) / power(shape.decimals);
        if (side == 1) at = std::nextafter(at, 0.0f);
        if (side == 2) at = std::nextafter(at, INFINITY);
        event.*shape.member = at;
      }
      ASSERT_EQ(mismatch(event), "") << "units " << u << " side " << side;
    }
  }
}

// Every single-precision value, NaNs and infinities among them, in every real column at
// once: a few minutes, so run by hand (--gtest_also_run_disabled_tests).
TEST(EventLineWays, DISABLED_EveryValueInEveryColumn) {
  ListedEvent event = plainEvent();
  Line fast, slow;
  uint32_t bits = 0;
  do {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    for (const RealMember& shape : kReals) event.*shape.member = value;
    zumar::assembleEventLine(fast.data(), event);
    zumar::editEventLineByFields(slow.data(), event);
    if (fast != slow) {
      ASSERT_EQ(mismatch(event), "") << "bits " << bits;
    }
  } while (++bits != 0);
}

#if ZUMAR_HAS_SSSE3
// The lanes' whole part, u times a single-precision factor and cut, is u / 10^d for every
// u the lanes keep.
TEST(EventLineWays, WholePartFactorsCutExactly) {
  for (int decimals : {1, 2}) {
    const float factor = zumar::sse::wholeFactor(decimals);
    const int32_t scale = decimals == 1 ? 10 : 100;
    for (int32_t u = 0; u < 1000000; ++u) {
      auto whole = static_cast<int32_t>(static_cast<float>(u) * factor);
      ASSERT_EQ(whole, u / scale) << "u " << u << " d " << decimals;
    }
  }
}
#endif

}  // namespace ways
