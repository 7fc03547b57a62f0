/*
 * Ends the run and tells why. An I/O failure enters at raiseIoError, which either hands its number
 * back or goes on to report it; a report is built in a fixed buffer and written to standard error,
 * then the units are closed and the process exits. The units are reached through the registered
 * callbacks in unitsAtEnd. Closing comes before exitRun because exitRun flushes nothing, and a
 * failed close can still change the exit status.
 */
#include "recordio/run/termination.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "recordio/platform.h"
#include "recordio/units/console.h"

namespace rio {

namespace {

UnitsAtEnd unitsAtEnd;

void settleUnits() {
  if (unitsAtEnd.settle) unitsAtEnd.settle();
}

// With no callback registered, closing counts as a success, so stopWithMessage still exits with 0.
bool closeUnits() {
  return unitsAtEnd.closeAll ? unitsAtEnd.closeAll() : true;
}

constexpr std::string_view kOperationLabels[] = {": OPEN(", ": CLOSE(", ": READ(", ": WRITE("};
// The labels are indexed by the value of IoOp, so a change to its order must be made in both
// places.
static_assert(static_cast<int>(IoOp::open) == 0 && static_cast<int>(IoOp::close) == 1 &&
              static_cast<int>(IoOp::read) == 2 && static_cast<int>(IoOp::write) == 3);

// Indexed by the value of FloatingPointKind; the empty entries keep the later texts at their
// positions.
constexpr std::string_view kFloatingPointTexts[] = {"",
                                                    "invalid",
                                                    "denormal",
                                                    "divide by 0",
                                                    "overflow",
                                                    "underflow",
                                                    "inexact",
                                                    "unemulated",
                                                    "square root",
                                                    "",
                                                    "stack overflow",
                                                    "stack underflow",
                                                    "explicitly generated"};

// Writes all the bytes to the descriptor; failures are ignored (nowhere left to tell).
void writeAllIgnoringFailure(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = platform().write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing and is repeated; a partial write goes on with the rest. A
    // result of 0 ends the loop, which might otherwise spin forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// A report is assembled in place: one write, no allocation.
struct ReportText {
  // Large enough for an I/O report: with a 255-byte unit name and the longest message text it
  // stays below 350 bytes.
  char bytes[512];
  size_t length = 0;
  void add(std::string_view text) {
    // Text beyond the space left is cut, so a longer report loses its end instead of overrunning
    // the buffer.
    size_t n = std::min(text.size(), sizeof bytes - length);
    if (n != 0) std::memcpy(bytes + length, text.data(), n);
    length += n;
  }
  // Fills from the right and pads with zeros: 4 at width 2 gives "04". The number must not be
  // negative, the width must be at most 12, and digits beyond the width are dropped.
  void addDigits(int number, int width) {
    char digits[12];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    add({digits, static_cast<size_t>(width)});
  }
  std::string_view view() const { return {bytes, length}; }
};

// A report goes to standard error after what 1024-byte calls would have written by now
// (beforeVisible); a failure of that is the report instead.
void writeReport(const ReportText& report) {
  settleUnits();
  writeAllIgnoringFailure(STDERR_FILENO, report.view());
}

}  // namespace

// Returns only when a status was requested; end of file then stays -1, which is kStatusEndOfFile.
int raiseIoError(const IoError& error, StatusRequest request) {
  if (request == StatusRequest::endAndErrors) return error.number;
  if (error.number == kEndOfFileCondition) {
    // A report needs a four-digit number with a text, so a copy carries 6501 in place of -1. The
    // call below does not return.
    IoError endOfFile = error;
    endOfFile.number = kEndOfFile;
    reportIoError(endOfFile);
  }
  reportIoError(error);
}

void writeIoErrorReport(const IoError& error) {
  ReportText report;
  report.add("\r\nrun-time error F");
  report.addDigits(error.number, 4);
  report.add(kOperationLabels[static_cast<int>(error.op)]);
  report.add(error.unitName());
  std::string_view text = messageText(error.number);
  // A number without a text ends the report after the closing parenthesis.
  if (text.empty()) {
    report.add(")\r\n");
  } else {
    report.add(")\r\n- ");
    report.add(text);
    report.add("\r\n");
  }
  writeReport(report);
}

void reportIoError(const IoError& error) {
  writeIoErrorReport(error);
  // The result is not needed, as the status is already 1.
  closeUnits();
  exitRun(1);
}

void stopWithMessage(std::string_view text) {
  // Each step runs only if those before it succeeded, so the first failure is the one reported.
  int failure = consoleLineOpen() ? writeConsoleBytes("\r\n") : 0;
  if (failure == 0) failure = writeConsoleBytes(text);
  if (failure == 0) failure = writeConsoleBytes("\r\n");
  if (failure != 0) reportIoError(makeIoError(failure, IoOp::write, "CON"));
  exitRun(closeUnits() ? 0 : 1);
}

// The value of the kind serves as text index, code and status: 4 reports M6104 with "overflow" and
// exits with 132. It must lie within the text table.
void reportFloatingPointError(FloatingPointKind kind) {
  int number = static_cast<int>(kind);
  ReportText report;
  report.add("\r\nrun-time error M61");
  report.addDigits(number, 2);
  report.add(": MATH\r\n- floating-point error: ");
  report.add(kFloatingPointTexts[number]);
  report.add("\r\n");
  writeReport(report);
  // A unit that cannot be written out is an I/O failure as well, and so ends with 1.
  exitRun(closeUnits() ? 128 + number : 1);
}

void registerUnitsAtEnd(UnitsAtEnd units) {
  unitsAtEnd = units;
}

void exitRun(int status) {
  platform().exit(status);
  // Reached only if a replaced exit call returns; callers rely on exitRun not coming back.
  std::_Exit(status);
}

}  // namespace rio
