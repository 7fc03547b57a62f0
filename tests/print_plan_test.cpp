// zumar-print's reading and page plan, without drawing: the records a listing gives
// (form feeds, line ends, the cut of a wide line), the structure found in listings that
// the built zumar writes, and the page rules on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "print/plan.h"
#include "print/records.h"
#include "test_support.h"

namespace {

using namespace zumar::print;
using support::TempDir;
using namespace support::catalogs;

constexpr long kHeadingBlock = 17;   // the heading block of a listing zumar writes
constexpr long kColumnHeadings = 9;  // from the rule under the title to the one under 10
constexpr long kClosingBlock = 20;   // from the rule after the last event to the address
constexpr int kA4LinesPerPage = 38;  // the documented layout

// A listing's bytes opened for reading, as zumar-print opens a regular file.
struct Opened {
  TempDir dir;
  std::unique_ptr<RecordReader> reader = std::make_unique<RecordReader>();
  explicit Opened(const std::string& bytes) {
    support::writeFile(dir.file("listing.txt"), bytes);
    reader->fd = open(dir.file("listing.txt").c_str(), O_RDONLY);
  }
  ~Opened() { close(reader->fd); }
};

struct Read {
  std::string text;
  long line;
  bool breakBefore;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& read, std::ostream* out) {
  *out << "{\"" << read.text << "\", " << read.line << (read.breakBefore ? ", break}" : "}");
}

std::vector<Read> recordsOf(const std::string& bytes) {
  Opened opened(bytes);
  std::vector<Read> reads;
  Record record;
  int got;
  while ((got = nextRecord(*opened.reader, record)) > 0) {
    reads.push_back({record.text, record.line, record.breakBefore});
  }
  EXPECT_EQ(got, 0);
  return reads;
}

// A form feed starts a page and is no line: the empty text on either side of it is no
// record, however many stand together.
TEST(PrintRecords, FormFeedsAndLineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Read> records;
  };
  const Case cases[] = {
      {"CR LF, LF, a last line without its end",
       "a\r\nb\nc",
       {{"a", 1, 0}, {"b", 2, 0}, {"c", 3, 0}}},
      {"blank lines are lines",
       "a\r\n\r\n\nb\r\n\r",
       {{"a", 1, 0}, {"", 2, 0}, {"", 3, 0}, {"b", 4, 0}, {"", 5, 0}}},
      {"inside a line", "two\fthree\r\n", {{"two", 1, 0}, {"three", 1, 1}}},
      {"at the start", "\fa\r\nb\r\n", {{"a", 1, 1}, {"b", 2, 0}}},
      {"at the end of a line", "a\f\r\nb\r\n", {{"a", 1, 0}, {"b", 2, 1}}},
      {"a line of its own", "a\r\n\f\r\nb\r\n", {{"a", 1, 0}, {"b", 3, 1}}},
      {"many in a row", "a\r\n\f\f\f\r\n\f\r\n\fb\r\n", {{"a", 1, 0}, {"b", 4, 1}}},
      {"a blank line after one", "a\r\n\f\r\n\r\nb\r\n", {{"a", 1, 0}, {"", 3, 1}, {"b", 4, 0}}},
      {"at the very end", "a\f", {{"a", 1, 0}}},
      {"at the end of the last line", "a\f\r\n", {{"a", 1, 0}}},
      {"nothing but form feeds", "\f\f\r\n\f", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recordsOf(c.bytes), c.records);
  }
}

// A line wider than a page shows is cut as it is read: its bytes past the cut are never
// held, and its width is still told.
TEST(PrintRecords, AWideLineIsCutAsItIsRead) {
  std::string wide(5'000'000, 'w');
  Opened opened("x\r\n" + wide + "\r\n" + std::string(kMostColumns, 'v') + "\r\ny");
  Record record;
  ASSERT_EQ(nextRecord(*opened.reader, record), 1);
  ASSERT_EQ(nextRecord(*opened.reader, record), 1);
  EXPECT_EQ(record.columns, wide.size());
  EXPECT_EQ(record.text, wide.substr(0, kMostColumns));
  EXPECT_LE(record.text.capacity(), 2 * kMostColumns);
  ASSERT_EQ(nextRecord(*opened.reader, record), 1);
  EXPECT_EQ(record.columns, kMostColumns);
  EXPECT_EQ(record.text, std::string(kMostColumns, 'v'));
  ASSERT_EQ(nextRecord(*opened.reader, record), 1);
  EXPECT_EQ(record.text, "y");
  EXPECT_EQ(record.line, 4);
}

// The listing zumar writes of a catalog: each entry one event with its station lines
// (a terminator added), read with `title` in the window of 1992.
std::string zumarListing(const std::vector<Lines>& events, const std::string& title = "TEST") {
  TempDir dir;
  Lines lines;
  for (const Lines& stations : events) {
    lines.push_back(event("920315"));
    lines.insert(lines.end(), stations.begin(), stations.end());
    lines.push_back(" SSS");
  }
  support::writeFile(dir.file("catalog.txt"), catalogText(lines));
  support::RunResult run = support::runZumar(
      {}, "catalog.txt\nlisting.txt\n19920101 19921231\n" + title + "\n07\n", dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  return support::readFile(dir.file("listing.txt"));
}

struct Planned {
  std::vector<Record> records;
  Scan scan;
  Plan plan;
};

Planned planOf(const std::string& bytes, int linesPerPage) {
  Opened opened(bytes);
  Planned planned;
  EXPECT_EQ(scanListing(*opened.reader, "listing.txt", stderr, planned.scan), 0);
  fitStructure(planned.scan.structure, linesPerPage);
  EXPECT_EQ(planPages(*opened.reader, planned.scan.structure, linesPerPage, planned.plan), 0);
  EXPECT_EQ(rewindRecords(*opened.reader), 0);
  Record record;
  while (nextRecord(*opened.reader, record) > 0) planned.records.push_back(record);
  return planned;
}

// The records on each page, by index.
std::vector<long> pageSizes(const Plan& plan) {
  std::vector<long> sizes;
  for (const PlanPage& page : plan.pages) sizes.push_back(page.count);
  return sizes;
}

bool isEvent(const std::string& text) {
  return text.size() > 12 && text[3] == ' ' && text[4] >= '0' && text[4] <= '9';
}

// What holds for the plan of every whole listing: each record once, in order; no page
// over full; every later page under the headings begins a block (an event line, the
// closing rule); the closing block on one page.
void expectWholeListingPlan(const Planned& planned, int linesPerPage) {
  const Structure& structure = planned.scan.structure;
  ASSERT_TRUE(structure.found) << structure.reason;
  ASSERT_TRUE(planned.plan.headings);
  EXPECT_EQ(structure.headingEnd, kHeadingBlock - 1);
  EXPECT_EQ(static_cast<long>(structure.columnHeadings.size()), kColumnHeadings);
  EXPECT_EQ(planned.plan.records, static_cast<long>(planned.records.size()));
  long next = 0;
  for (size_t page = 0; page < planned.plan.pages.size(); ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const PlanPage& on = planned.plan.pages[page];
    EXPECT_EQ(on.first, next);
    EXPECT_GT(on.count, 0);
    EXPECT_LE(on.count + (page > 0 ? kColumnHeadings : 0), linesPerPage);
    next = on.first + on.count;
    if (page == 0) continue;
    const std::string& first = planned.records.at(static_cast<size_t>(on.first)).text;
    EXPECT_TRUE(isEvent(first) || on.first == structure.closingBegin) << first;
  }
  EXPECT_EQ(next, planned.plan.records);
  const PlanPage& last = planned.plan.pages.back();
  EXPECT_LE(last.first, structure.closingBegin);
  EXPECT_EQ(planned.plan.records - structure.closingBegin, kClosingBlock);
}

// Every listing that zumar writes is found whole, whatever its stations and title.
TEST(PrintStructure, ListingsZumarWritesAreFoundWhole) {
  Lines blankNinth = stations(8);
  blankNinth.push_back("  B1");  // a code beginning with a blank: column 80 blank
  blankNinth.push_back(" A10");
  Lines blankLater = stations(16);
  blankLater.push_back("   C");  // the 17th: the second continuation line begins "  C"
  blankLater.push_back("    ");  // a blank code inside a continuation line
  blankLater.push_back(" A19");
  Lines blankCells = {"    ", " A02", "    "};  // blank codes on the event line
  std::vector<Lines> pages;
  for (int i = 0; i < 150; ++i) pages.push_back(stations(i * 7 % 32));
  // 1,100 events (NN past 999 shows as asterisks) of 0 to 31 codes drawn from blanks, the
  // end marker's dot, letters and digits, any code but the terminator's.
  std::mt19937 random(29);
  const std::string alphabet = "  .ABSsz09";
  std::vector<Lines> generated;
  for (int i = 0; i < 1100; ++i) {
    Lines codes;
    for (int count = static_cast<int>(random() % 32); count > 0; --count) {
      std::string code = " ";
      for (int k = 0; k < 3; ++k) code += alphabet[random() % alphabet.size()];
      codes.push_back(code == " SSS" ? " SS " : code);
    }
    generated.push_back(codes);
  }
  struct Case {
    const char* name;
    std::vector<Lines> events;
    std::string title = "TEST";
    size_t continuations = 0;
  };
  const Case cases[] = {
      {"no event", {}},
      {"one event without stations", {{}}},
      {"31 stations", {stations(31)}, "TEST", 3},
      {"32 stations, no terminator read", {stations(32)}, "TEST", 3},
      {"the ninth code begins with a blank", {blankNinth, stations(3)}, "TEST", 1},
      {"the 17th code begins with a blank", {blankLater}, "TEST", 2},
      {"blank codes", {blankCells, {"    "}}},
      {"a title longer than its field", {stations(9)}, std::string(70, 'T'), 1},
      {"150 events over pages", pages},
      {"1,100 events of generated codes", generated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing = zumarListing(c.events, c.title);
    Planned planned = planOf(listing, kA4LinesPerPage);
    expectWholeListingPlan(planned, kA4LinesPerPage);
    size_t continuations = 0;
    for (const Record& record : planned.records) continuations += isContinuation(record.text);
    if (c.events.size() < 3) {
      EXPECT_EQ(continuations, c.continuations);
    }
    long events = 0;
    for (long i = planned.scan.structure.headingEnd + 1; i < planned.scan.structure.closingBegin;
         ++i)
      events += isEvent(planned.records[static_cast<size_t>(i)].text);
    // An event of 32 stations is the last listed: its terminator is no event line.
    long listed = 0;
    while (listed < static_cast<long>(c.events.size()) && c.events[listed++].size() < 32) {
    }
    EXPECT_EQ(events, listed);
    EXPECT_EQ(planned.scan.warnings, 0);
  }
}

// zumar's listing of events with these numbers of stations (up to 8: one line each, 9
// to 16: two lines, and so on).
std::string listingWith(const std::vector<int>& stationCounts) {
  std::vector<Lines> events;
  for (int count : stationCounts) events.push_back(stations(count));
  return zumarListing(events);
}

TEST(PrintPlan, BlocksGoWholeOntoAPage) {
  // Page 1 has 38 - 17 = 21 rows for events; later pages 38 - 9 = 29.
  std::vector<int> twenty(20, 3);
  std::vector<int> atTheFoot = twenty;
  atTheFoot.push_back(20);  // an event of three lines from row 21: moves whole
  std::vector<int> filling(21, 3);
  std::vector<int> closingAlone(21 + 10, 3);  // 10 + 20 rows do not fit under the headings
  struct Case {
    const char* name;
    std::vector<int> stations;
    std::vector<long> pages;  // records on each page
  };
  const Case cases[] = {
      {"three events: the closing block does not fit", {3, 3, 3}, {17 + 3, 20}},
      {"an event with continuation lines at the foot", atTheFoot, {17 + 20, 3 + 20}},
      {"page 1 filled, the closing block moves whole", filling, {17 + 21, 20}},
      {"the closing block on a page of its own", closingAlone, {38, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planned planned = planOf(listingWith(c.stations), kA4LinesPerPage);
    EXPECT_EQ(pageSizes(planned.plan), c.pages);
    expectWholeListingPlan(planned, kA4LinesPerPage);
  }
}

// A listing with `feed` put before its line `at` (by index from 0), or before that
// line's CR LF.
std::string fed(const std::string& listing, long at, const char* feed, bool atLineEnd) {
  size_t start = 0;
  for (long index = 0; index < at; ++index) start = listing.find('\n', start) + 1;
  size_t where = atLineEnd ? listing.find('\r', start) : start;
  return listing.substr(0, where) + feed + listing.substr(where);
}

TEST(PrintPlan, FormFeedsStartPagesAndKeepTheStructure) {
  std::string listing = listingWith(std::vector<int>(30, 3));  // 17 + 30 + 20 records
  Planned plain = planOf(listing, kA4LinesPerPage);
  // Page 2: the headings, 9 events and the closing block fill it exactly.
  ASSERT_EQ(pageSizes(plain.plan), (std::vector<long>{38, 9 + 20}));
  struct Case {
    const char* name;
    long at;
    const char* feed;
    bool atLineEnd;
    std::vector<long> pages;
  };
  const Case cases[] = {
      {"before the first line", 0, "\f", false, {38, 29}},
      {"before the first event", 17, "\f", false, {17, 29, 1 + 20}},
      {"at the start of an event line", 20, "\f", false, {20, 27, 20}},
      {"a line of its own between events", 20, "\f\r\n", false, {20, 27, 20}},
      {"at the end of an event line", 19, "\f", true, {20, 27, 20}},
      {"many in a row", 20, "\f\f\r\n\f\f\r\n\f", false, {20, 27, 20}},
      {"after a full page", 38, "\f\r\n", false, {38, 29}},
      {"before the closing block", 47, "\f", false, {38, 9, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planned planned = planOf(fed(listing, c.at, c.feed, c.atLineEnd), kA4LinesPerPage);
    EXPECT_EQ(pageSizes(planned.plan), c.pages);
    expectWholeListingPlan(planned, kA4LinesPerPage);
    EXPECT_EQ(planned.records.size(), plain.records.size());
  }
}

TEST(PrintPlan, WithoutTheStructureEveryLineIsItsOwnBlock) {
  std::string text;
  for (int i = 1; i <= 80; ++i) text += "line " + std::to_string(i) + "\r\n";
  Planned planned = planOf(text, kA4LinesPerPage);
  EXPECT_FALSE(planned.plan.headings);
  EXPECT_EQ(pageSizes(planned.plan), (std::vector<long>{38, 38, 4}));
  // A form feed on a fresh page makes none; one at the end of the text none either.
  planned = planOf("\f\fa\r\n\fb\fc\f\r\n\f", kA4LinesPerPage);
  EXPECT_EQ(pageSizes(planned.plan), (std::vector<long>{1, 1, 1}));
  // An empty text is one page without lines.
  planned = planOf("", kA4LinesPerPage);
  ASSERT_EQ(planned.plan.pages.size(), 1u);
  EXPECT_EQ(planned.plan.pages[0].count, 0);
}

// A page too short for its headings twice over drops the structure; a block longer than
// a page is cut.
TEST(PrintPlan, ShortPages) {
  std::string listing = listingWith({3, 31, 3});
  Planned planned = planOf(listing, 17);
  EXPECT_FALSE(planned.scan.structure.found);
  EXPECT_EQ(planned.scan.structure.reason, "the column headings take more than half a page");
  EXPECT_FALSE(planned.plan.headings);
  planned = planOf(listing, 18);
  ASSERT_TRUE(planned.plan.headings);
  // The heading block and the first event fill page 1; the closing block of 20 is cut.
  EXPECT_EQ(pageSizes(planned.plan), (std::vector<long>{18, 4 + 1, 9, 9, 2}));
}

}  // namespace
