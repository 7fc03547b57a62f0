// How a run ends: read statuses, error reports, the normal stop and the
// floating-point reports, byte for byte with their exit statuses.
#include "recordio/run/termination.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <set>
#include <string>

#include "recordio/platform.h"
#include "recordio/text/cp866.h"
#include "recordio/units/units.h"
#include "test_support.h"

namespace {

using rio::IoOp;
using rio::kConsoleUnit;
using rio::makeIoError;
using support::readFile;
using support::runInChild;
using support::TempDir;
using support::writeFile;

// Asks for both conditions as return values: the first test gets an end of file and an error back
// through it, while StatusRequest::none lets either end the run.
constexpr auto kAsk = rio::StatusRequest::endAndErrors;

// Spells the expected text out instead of taking it from the message table, as support::ioReport
// does, so a changed message fails here. report("6422", "CLOSE", "out.txt", "disk full") gives an
// empty line, "run-time error F6422: CLOSE(out.txt)" and "- disk full", with CR LF throughout.
std::string report(const std::string& number, const std::string& label, const std::string& name,
                   const std::string& text) {
  return "\r\nrun-time error F" + number + ": " + label + "(" + name + ")\r\n- " + text + "\r\n";
}

// Runs in the test process itself, without a child, because with a status requested raiseIoError
// has to return.
TEST(RaiseIoError, StatusRequestedGivesTheStatusBack) {
  EXPECT_EQ(rio::raiseIoError(makeIoError(rio::kEndOfFileCondition, IoOp::read, "cat"), kAsk),
            rio::kStatusEndOfFile);
  EXPECT_EQ(rio::raiseIoError(makeIoError(6101, IoOp::read, "cat"), kAsk), 6101);
}

TEST(RaiseIoError, WithoutARequestTheReportEndsTheRun) {
  struct Case {
    int number;
    IoOp op;
    std::string expected;
  };
  const Case cases[] = {
      {rio::kEndOfFileCondition, IoOp::read,
       report("6501", "READ", "CON", "end of file encountered")},
      {6416, IoOp::open, report("6416", "OPEN", "no/such.txt", "file or path not found")},
      {6422, IoOp::write, report("6422", "WRITE", "out.txt", "disk full")},
      {6421, IoOp::close, report("6421", "CLOSE", "out.txt", "write refused: access denied")},
      {6999, IoOp::read, "\r\nrun-time error F6999: READ(CON)\r\n"},  // no text: no "- " line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The operation picks the unit name, which must agree with the name written into `expected`
    // above: READ goes with CON, OPEN with no/such.txt, and WRITE and CLOSE with out.txt.
    std::string name = c.op == IoOp::read ? "CON" : c.op == IoOp::open ? "no/such.txt" : "out.txt";
    support::RunResult run = runInChild([&] {
      rio::raiseIoError(makeIoError(c.number, c.op, name), rio::StatusRequest::none);
      // Reached only if raiseIoError returns. 99 then shows up as a wrong status.
      _exit(99);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.expected);
    EXPECT_EQ(run.out, "");
  }
}

TEST(ReportIoError, ClosesTheUnitsAndEndsTheConsoleLineAfterTheReport) {
  TempDir dir;
  writeFile(dir.file("cat.txt"), "event\n");
  support::RunResult run = runInChild(
      [] {
        rio::openUnit(1, "cat.txt");
        rio::openUnit(2, "out.txt");
        rio::writeRecord(2, "heading");
        // The first blank is not among the expected console bytes. No line end follows the prompt
        // until the run ends, which is why stdout is compared with "Window?\r\n".
        rio::writeRecord(kConsoleUnit, " Window?");
        rio::InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);  // end of input: 6501
        _exit(99);
      },
      "", dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, report("6501", "READ", "CON", "end of file encountered"));
  EXPECT_EQ(run.out, "Window?\r\n");
  // The record is in the file although the run ended by an error. The input file next to it keeps
  // its bare "\n", so closing a unit that was only opened does not rewrite it.
  EXPECT_EQ(readFile(dir.file("out.txt")), "heading\r\n");
  EXPECT_EQ(readFile(dir.file("cat.txt")), "event\n");
}

TEST(ReportIoError, ACloseFailureIsReportedAfterTheFirstReport) {
  TempDir dir;
  support::RunResult run = runInChild(
      [] {
        rio::openUnit(1, "a.txt");
        // /dev/full opens normally but refuses written bytes with "no space left". The record for
        // this unit is accepted without a report and the failure appears under CLOSE, so the bytes
        // go out only when the unit is closed.
        rio::openUnit(2, "/dev/full");
        rio::openUnit(3, "b.txt");
        rio::writeRecord(1, "one");
        rio::writeRecord(2, "lost");
        rio::writeRecord(3, "three");
        rio::reportIoError(makeIoError(6101, IoOp::read, "CON"));
      },
      "", dir.path);
  EXPECT_EQ(run.status, 1);
  // The error that ended the run comes first and the failed close follows as a complete second
  // report. The status stays 1.
  EXPECT_EQ(run.err, report("6101", "READ", "CON", "invalid character in integer field") +
                         report("6422", "CLOSE", "/dev/full", "disk full"));
  EXPECT_EQ(readFile(dir.file("a.txt")), "one\r\n");
  EXPECT_EQ(readFile(dir.file("b.txt")), "three\r\n")
      << "the units after the failed one are closed";
}

TEST(StopWithMessage, NormalEndBytes) {
  const auto closing = cp866::text("Конец работы программы ZUMAR ");
  const std::string message(closing.view());
  // CP866 takes one byte per character, so the 29 characters are 29 bytes. In UTF-8 the 20
  // Cyrillic letters would take two bytes each, 49 in all.
  ASSERT_EQ(message.size(), 29u);
  struct Case {
    bool lineOpen;
    std::string out;
  };
  // After console output the message has two line ends before it and two after it. With an
  // untouched console it has none before and one after.
  const Case cases[] = {
      {true, "summary\r\n\r\n" + message + "\r\n\r\n"},
      {false, message + "\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    support::RunResult run = runInChild(
        [&] {
          rio::openUnit(2, "out.txt");
          rio::writeRecord(2, "last line");
          if (c.lineOpen) rio::writeRecord(kConsoleUnit, " summary");
          if (c.lineOpen) rio::writeRecord(kConsoleUnit, "");
          rio::stopWithMessage(message);
        },
        "", dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.file("out.txt")), "last line\r\n") << "units still open are closed";
  }
}

// The message still appears in full, with its trailing blank, before the failed close turns the
// normal status 0 into 1.
TEST(StopWithMessage, AFailedCloseMakesTheStatus1) {
  support::RunResult run = runInChild([] {
    rio::openUnit(2, "/dev/full");
    rio::writeRecord(2, "last line");
    rio::stopWithMessage("Bye ");
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Bye \r\n");
  EXPECT_EQ(run.err, report("6422", "CLOSE", "/dev/full", "disk full"));
}

TEST(FloatingPointError, ReportBytesAndStatus) {
  struct Case {
    rio::FloatingPointKind kind;
    std::string code;
    std::string text;
    int status;
  };
  // The status is 128 plus the code: "01" gives 129 and "12" gives 140. A kind without text keeps
  // its "- floating-point error: " line, trailing blank included, whereas an I/O report without
  // text drops the "- " line.
  const Case cases[] = {
      {rio::FloatingPointKind::invalid, "01", "invalid", 129},
      {rio::FloatingPointKind::overflow, "04", "overflow", 132},
      {rio::FloatingPointKind::divideByZero, "03", "divide by 0", 131},
      {rio::FloatingPointKind::kind09, "09", "", 137},
      {rio::FloatingPointKind::explicitlyGenerated, "12", "explicitly generated", 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TempDir dir;
    support::RunResult run = runInChild(
        [&] {
          rio::openUnit(2, "out.txt");
          rio::writeRecord(2, "event");
          rio::writeRecord(kConsoleUnit, " on the line");
          rio::reportFloatingPointError(c.kind);
        },
        "", dir.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "\r\nrun-time error M61" + c.code +
                           ": MATH\r\n- floating-point error: " + c.text + "\r\n");
    EXPECT_EQ(run.out, "on the line\r\n");
    EXPECT_EQ(readFile(dir.file("out.txt")), "event\r\n");
  }
}

TEST(FloatingPointError, AFailedWriteOutIsReportedAfterItWithStatus1) {
  // `code` is deduced as const char*, so one operand of the concatenation below has to be made a
  // std::string first.
  for (auto [kind, code] : {std::pair{rio::FloatingPointKind::invalid, "01"},
                            std::pair{rio::FloatingPointKind::overflow, "04"}}) {
    SCOPED_TRACE(code);
    support::RunResult run = runInChild([kind] {
      rio::openUnit(2, "/dev/full");
      rio::writeRecord(2, "event");
      rio::reportFloatingPointError(kind);
    });
    // The failed close replaces the kind's own status, which would be 129 or 132 with a working
    // file.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(std::string("\r\nrun-time error M61") + code + ": MATH"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(report("6422", "CLOSE", "/dev/full", "disk full"))) << run.err;
  }
}

// A harness replaces the exit and jumps back out of the run.
std::jmp_buf harness;
// Starts at a value that neither ending passes. It is a global because a local changed between
// setjmp and longjmp would have no dependable value after the jump.
int exitStatus = -1;
// Stands in for the platform's exit: it keeps the status and never returns to its caller. The 1
// makes setjmp return nonzero, so the guarded call is not run a second time.
void jumpingExit(int status) {
  exitStatus = status;
  std::longjmp(harness, 1);
}

TEST(Exit, GoesThroughThePlatformTable) {
  support::RunResult run = runInChild([] {
    rio::platform().exit = jumpingExit;
    if (setjmp(harness) == 0) rio::reportIoError(makeIoError(6500, IoOp::read, "x"));
    if (exitStatus != 1) _exit(10);
    // The first ending was left by a jump, so the unit state is set up afresh before the second.
    // The expected status 0 also differs from the 1 kept from the first, so a missing call to exit
    // would be noticed.
    rio::resetUnits();
    if (setjmp(harness) == 0) rio::stopWithMessage("done");
    if (exitStatus != 0) _exit(11);
    // An exit that returns still ends the process.
    rio::platform().exit = [](int) {};
    rio::reportFloatingPointError(rio::FloatingPointKind::overflow);
  });
  // 132 is the overflow status itself. A body that came back would give 0, and the checks inside
  // it give 10 or 11.
  EXPECT_EQ(run.status, 132);
}

TEST(MessageTable, OneShortLineForEveryNumber) {
  int count = 0;
  const rio::MessageEntry* table = rio::messageTable(count);
  std::set<int> numbers;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].number);
    EXPECT_TRUE(numbers.insert(table[i].number).second) << "listed once";
    EXPECT_FALSE(table[i].text.empty());
    EXPECT_LE(table[i].text.size(), 60u);
    EXPECT_EQ(table[i].text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(rio::messageText(table[i].number), table[i].text);
    // Strictly rising numbers keep the table sorted.
    if (i > 0) {
      EXPECT_LT(table[i - 1].number, table[i].number);
    }
  }
  // These numbers must be present; the table may hold others as well.
  for (int number :
       {6100, 6101, 6102, 6103, 6104, 6205, 6206, 6207, 6302, 6303, 6405, 6407, 6412, 6413, 6414,
        6415, 6416, 6417, 6418, 6419, 6421, 6422, 6423, 6500, 6501, 6502, 6503, 6504, 6505, 6700}) {
    EXPECT_TRUE(numbers.count(number)) << number;
  }
  // An unknown number yields an empty text, which is the case behind the F6999 report without a "-
  // " line.
  EXPECT_EQ(rio::messageText(6999), "");
}

}  // namespace
