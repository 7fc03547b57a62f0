#include "recordio/fields/freeform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recordio/units/units.h"
#include "test_support.h"

namespace {

// Serves lines from a vector, like fetchRecord: -1 once they have run out.
struct Lines {
  std::vector<std::string> lines;
  bool cut = false;  // every line is longer than what it holds
  // Counts records handed out, not calls: a call past the last line returns before the increment.
  size_t fetched = 0;

  static int fetch(void* context, rio::InputRecord& record) {
    Lines& self = *static_cast<Lines*>(context);
    if (self.fetched >= self.lines.size()) return -1;
    const std::string& line = self.lines[self.fetched++];
    // The record points into the stored string, so the vector must stay unchanged while a read
    // uses it.
    record = rio::InputRecord{line.data(), line.size(), self.cut};
    return 0;
  }
  // The source carries this object's address; the Lines must outlive it and stay where it is.
  rio::RecordSource source() { return {fetch, this}; }
};

// Two items (the window), both 0 before the read, as in a run.
struct WindowCase {
  std::vector<std::string> lines;
  int error;
  int32_t start;
  int32_t end;
  size_t fetched;  // records the read took
};

void checkWindows(const std::vector<WindowCase>& cases) {
  for (const WindowCase& c : cases) {
    std::string shown;
    for (const std::string& line : c.lines) shown += "[" + line + "]";
    SCOPED_TRACE(shown);
    Lines lines{c.lines};
    // Starting from 0 lets a null value show up as an unchanged 0.
    int32_t window[2] = {0, 0};
    EXPECT_EQ(rio::scanFree(lines.source(), window), c.error);
    EXPECT_EQ(window[0], c.start);
    EXPECT_EQ(window[1], c.end);
    EXPECT_EQ(lines.fetched, c.fetched);
  }
}

// A based value is radix, #, digits: 16#FF is 15*16+15 = 255 and 2#101 is 4+1 = 5. Text after the
// second value does no harm, as both items are filled by then.
TEST(FreeForm, Separators) {
  checkWindows({
      {{"19990101 19991231"}, 0, 19990101, 19991231, 1},
      {{"19990101,19991231"}, 0, 19990101, 19991231, 1},
      {{"19990101 , 19991231"}, 0, 19990101, 19991231, 1},
      {{"19990101\t19991231"}, 0, 19990101, 19991231, 1},
      {{"   19990101    19991231   "}, 0, 19990101, 19991231, 1},
      {{"19990101 19991231 ANY TEXT"}, 0, 19990101, 19991231, 1},
      {{"+19990101 -5"}, 0, 19990101, -5, 1},
      {{"16#FF 2#101"}, 0, 255, 5, 1},
  });
}

// Blank lines give no value and no null, yet each counts as a record taken: the second row needs
// six records for its two values.
TEST(FreeForm, ValuesOnSeparateLines) {
  checkWindows({
      {{"19990101", "19991231"}, 0, 19990101, 19991231, 2},
      {{"", "  ", "19990101", "", "\t", "19991231"}, 0, 19990101, 19991231, 6},
      {{"19990101,", "19991231"}, 0, 19990101, 19991231, 2},  // a line end after a comma is no null
      {{"19990101", ",19991231"}, 0, 19990101, 19991231, 2},  // the comma joins the line end
      {{"19990101", "19991231", "never read"}, 0, 19990101, 19991231, 2},
  });
}

// A null uses up an item but leaves its value alone. In 19990101,,19991231 it is the second item,
// so the window is full before 19991231. A slash ends the read and leaves the remaining items as
// they were.
TEST(FreeForm, NullsAndSlash) {
  checkWindows({
      {{"19990101,,19991231"}, 0, 19990101, 0, 1},
      {{"19990101, ,19991231"}, 0, 19990101, 0, 1},
      {{",19991231"}, 0, 0, 19991231, 1},
      {{" ,19991231"}, 0, 0, 19991231, 1},
      {{"19990101/"}, 0, 19990101, 0, 1},
      {{"19990101 /"}, 0, 19990101, 0, 1},
      {{"/"}, 0, 0, 0, 1},
      {{"/ 5"}, 0, 0, 0, 1},
  });
}

// A count of 1 to 65535 repeats the value after the star, or a null when nothing follows it. In
// "2*,7" two nulls fill the window and the 7 is left over, while "1* 7" has one null and then
// stores 7. The count may be in based form too: 16#2*9 is two nines.
TEST(FreeForm, RepeatCounts) {
  checkWindows({
      {{"2*19990101"}, 0, 19990101, 19990101, 1},
      {{"1*19990101 19991231"}, 0, 19990101, 19991231, 1},
      {{"3*5"}, 0, 5, 5, 1},  // the third value is dropped
      {{"2*"}, 0, 0, 0, 1},   // a repeated null, ended by the line end
      {{"2*,7"}, 0, 0, 0, 1},
      {{"2* 7"}, 0, 0, 0, 1},
      {{"1* 7"}, 0, 0, 7, 1},
      {{"2*/"}, 0, 0, 0, 1},
      {{"65535*7"}, 0, 7, 7, 1},
      {{"16#2*9"}, 0, 9, 9, 1},
      {{"1*3,2*4"}, 0, 3, 4, 1},
      {{"0*5"}, 6502, 0, 0, 1},
      {{"*5"}, 6502, 0, 0, 1},
      {{"-2*5"}, 6502, 0, 0, 1},
      {{"65536*5"}, 6502, 0, 0, 1},
      {{"2*3*4"}, 6503, 0, 0, 1},
      {{"1*3*4"}, 6503, 0, 0, 1},
      {{"X*5"}, 6101, 0, 0, 1},
  });
}

// The range is symmetric, so -2147483648 gives 6100 although an int32_t could hold it. The last
// row shows that running out of lines keeps the value already stored.
TEST(FreeForm, Failures) {
  checkWindows({
      {{"1999.0101 19991231"}, 6101, 0, 0, 1},
      {{"19990101X"}, 6101, 0, 0, 1},
      {{"A"}, 6101, 0, 0, 1},
      {{"19990101 12-"}, 6101, 19990101, 0, 1},  // the first value is stored already
      {{"99999999999 1"}, 6100, 0, 0, 1},
      {{"-2147483648"}, 6100, 0, 0, 1},
      {{"2#1#1"}, 6302, 0, 0, 1},
      {{"1#1"}, 6303, 0, 0, 1},
      {{"'19990101'"}, 6504, 0, 0, 1},
      {{"(1,2)"}, 6504, 0, 0, 1},
      {{"2*'5'"}, 6504, 0, 0, 1},
      {{"1'2"}, 6101, 0, 0, 1},  // inside a value an apostrophe is an ordinary character
      {{}, -1, 0, 0, 0},
      {{"", "19990101"}, -1, 19990101, 0, 2},
  });
}

TEST(FreeForm, ConstantTextHolds260Characters) {
  // 258 zeros and two digits make exactly 260 characters; the next string has 261. Leading zeros
  // count towards the limit although the value is just 12.
  std::string fits = std::string(258, '0') + "12";
  std::string over = std::string(259, '0') + "12";
  checkWindows({
      {{fits + " 3"}, 0, 12, 3, 1},
      {{over + " 3"}, 6505, 0, 0, 1},
      {{std::string(100000, '7')}, 6505, 0, 0, 1},
  });
}

TEST(FreeForm, CutRecord) {
  int32_t window[2] = {0, 0};
  Lines done{{"19990101 19991231 and more"}, true};
  EXPECT_EQ(rio::scanFree(done.source(), window), 0);  // finished inside the kept part
  EXPECT_EQ(window[1], 19991231);
  // The kept part ends inside or right after 1999, and more digits might follow, so the read fails
  // instead of storing a shortened number.
  Lines open{{"19990101 1999"}, true};
  window[1] = 0;
  EXPECT_EQ(rio::scanFree(open.source(), window), 6407);
  EXPECT_EQ(window[1], 0);
}

// Each read starts with the next line: what a read leaves of its line is gone.
TEST(FreeForm, NextReadStartsWithTheNextLine) {
  // The first read takes two nulls from "2*", the second takes 5 and 6 and drops the 7, and the
  // third, with one item, takes 8. The line with 9 stays unfetched.
  Lines lines{{"2*", "5 6 7", "8", "9"}};
  int32_t window[2] = {0, 0};
  EXPECT_EQ(rio::scanFree(lines.source(), window), 0);
  EXPECT_EQ(window[0], 0);
  EXPECT_EQ(window[1], 0);
  EXPECT_EQ(rio::scanFree(lines.source(), window), 0);
  EXPECT_EQ(window[0], 5);
  EXPECT_EQ(window[1], 6);
  int32_t one[1] = {0};
  EXPECT_EQ(rio::scanFree(lines.source(), one), 0);
  EXPECT_EQ(one[0], 8);
  EXPECT_EQ(lines.fetched, 3u);
}

// --- Through the units layer.

void readWindowOrExit(int32_t start, int32_t end) {
  // No status is asked for, so a failed read ends the process inside readFree. Exit code 3
  // therefore means that the read returned but gave other values.
  int32_t window[2] = {0, 0};
  rio::readFree(rio::kConsoleUnit, window);
  if (window[0] != start || window[1] != end) _exit(3);
}

TEST(ReadFree, ConsoleWindow) {
  // The first read spans three lines and drops "rest", the second gets two nulls from "2*", the
  // third gets 5 and 6. The carriage returns must not end up in a value, or the conversion would
  // fail.
  support::RunResult run = support::runInChild(
      [] {
        readWindowOrExit(19990101, 19991231);
        readWindowOrExit(0, 0);
        readWindowOrExit(5, 6);
      },
      "19990101\r\n\r\n19991231 rest\r\n2*\r\n5,6\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(ReadFree, ConsoleFailuresEndTheRun) {
  struct Case {
    std::string input;
    int number;
  };
  const Case cases[] = {
      {"19990101X\n", 6101},  {"0*5\n", 6502},
      {"'19990101'\n", 6504}, {std::string(300, '0') + "1\n", 6505},
      {"19990101\n", 6501},  // the input runs out before the second value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // No input here yields -1 and -1, so a read that wrongly returned would exit with 3 and not
    // with the expected 1.
    support::RunResult run = support::runInChild([] { readWindowOrExit(-1, -1); }, c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, support::ioReport(c.number, "READ", "CON"));
  }
}

TEST(ReadFree, DiskFileGivesReadStatuses) {
  rio::resetUnits();
  support::TempDir dir;
  std::string path = dir.file("window.txt");
  support::writeFile(path, "1 2\nX\n");
  ASSERT_EQ(rio::openUnit(3, path), 0);
  int32_t window[2] = {0, 0};
  // With this request failures come back as statuses and the test process goes on.
  constexpr auto kAsk = rio::StatusRequest::endAndErrors;
  EXPECT_EQ(rio::readFree(3, window, kAsk), 0);
  EXPECT_EQ(window[1], 2);
  EXPECT_EQ(rio::readFree(3, window, kAsk), 6101);
  // The failed read used up the line with X, so this one meets the end of the file. Here that is
  // -1, while the console case above reports 6501.
  EXPECT_EQ(rio::readFree(3, window, kAsk), -1);
  EXPECT_EQ(rio::closeUnit(3), 0);
}

}  // namespace
