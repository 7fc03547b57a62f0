/*
 * Turns an I/O failure, a floating-point error or a normal stop into the text a run leaves behind
 * and its exit status. makeIoError builds the value that raiseIoError either hands back as a
 * number or passes on to be reported, after which the units are closed and exitRun ends the
 * process. Staged blocks are settled before a report's bytes go out and units are closed after
 * them, so a failed close can still turn a normal stop or a floating-point report into exit status
 * 1.
 */
#include "recordio/termination.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "recordio/console.h"
#include "recordio/platform.h"
#include "recordio/units.h"

namespace rio {

namespace {

constexpr MessageEntry kMessages[] = {
    {6100, "integer too large for its item"},
    {6101, "invalid character in integer field"},
    {6102, "second decimal point before any digit"},
    {6103, "invalid character in real field"},
    {6104, "real value beyond single precision"},
    {6205, "character value in numeric field"},
    {6206, "real value in integer field"},
    {6207, "integer value in real field"},
    {6302, "second # in integer"},
    {6303, "radix outside 2 to 36"},
    {6405, "read after end of file"},
    {6407, "line too long"},
    {6408, "character not in code page 866"},
    {6409, "input is not UTF-8"},
    {6412, "invalid open request"},
    {6413, "file already connected to another unit"},
    {6414, "access denied"},
    {6415, "file appeared while being created"},
    {6416, "file or path not found"},
    {6417, "too many open files"},
    {6418, "too many units connected"},
    {6419, "open failed for another reason"},
    {6421, "write refused: access denied"},
    {6422, "disk full"},
    {6423, "write failed for another reason"},
    {6424, "write failed: nobody reads the pipe"},
    {6425, "file locked by another run"},
    {6500, "read failed"},
    {6501, "end of file encountered"},
    {6502, "invalid repeat count"},
    {6503, "second repeat count"},
    {6504, "value is not an integer"},
    {6505, "free-form constant longer than 260 characters"},
    {6700, "not enough memory"},
};

// Indexed by the value of IoOp; the assertion below stops the build if the enumerators are
// reordered. The open parenthesis is closed after the unit's name.
constexpr std::string_view kOperationLabels[] = {": OPEN(", ": CLOSE(", ": READ(", ": WRITE("};
static_assert(static_cast<int>(IoOp::open) == 0 && static_cast<int>(IoOp::close) == 1 &&
              static_cast<int>(IoOp::read) == 2 && static_cast<int>(IoOp::write) == 3);

// Indexed by FloatingPointKind. Entry 0 only fills the gap before the first kind, and kind09 has
// no text, so its report ends after the colon.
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
    if (written < 0 && errno == EINTR) continue;
    // A result of zero ends the loop too, since retrying without progress could spin forever.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// A report is assembled in place: one write, no allocation.
struct ReportText {
  char bytes[512];
  size_t length = 0;
  void add(std::string_view text) {
    // Text beyond the 512 bytes is cut, never overrun. The longest I/O report, with a 255-byte
    // name, takes 337 bytes and fits.
    size_t n = std::min(text.size(), sizeof bytes - length);
    if (n != 0) std::memcpy(bytes + length, text.data(), n);
    length += n;
  }
  // Fills from the right, padding with zeros: 3 at width 2 gives "03". The number must not be
  // negative, and the width at most 12.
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

}  // namespace

IoError makeIoError(int number, IoOp op, std::string_view unitName) {
  IoError error;
  error.number = number;
  error.op = op;
  // A 300-byte name keeps its first 255 bytes, the largest length that nameLength can hold.
  size_t n = std::min(unitName.size(), static_cast<size_t>(IoError::kNameCapacity - 1));
  if (n != 0) std::memcpy(error.name, unitName.data(), n);
  error.nameLength = static_cast<uint8_t>(n);
  return error;
}

int raiseIoError(const IoError& error, StatusRequest request) {
  // The end-of-file condition is itself -1, the end-of-file read status, so it needs no
  // translation here.
  if (request == StatusRequest::endAndErrors) return error.number;
  // Without a status request the condition becomes 6501, which has a message and can be printed as
  // four digits; -1 cannot.
  if (error.number == kEndOfFileCondition) {
    IoError endOfFile = error;
    endOfFile.number = kEndOfFile;
    reportIoError(endOfFile);
  }
  reportIoError(error);
}

void writeIoErrorReport(const IoError& error) {
  // A listing's blocks that 1024-byte calls would have written by now go first; their
  // failure is the report instead.
  settleStagedBlocks();
  ReportText report;
  report.add("\r\nrun-time error F");
  report.addDigits(error.number, 4);
  report.add(kOperationLabels[static_cast<int>(error.op)]);
  report.add(error.unitName());
  std::string_view text = messageText(error.number);
  // A number missing from the table still gets its first line, with only the explanation left out.
  if (text.empty()) {
    report.add(")\r\n");
  } else {
    report.add(")\r\n- ");
    report.add(text);
    report.add("\r\n");
  }
  writeAllIgnoringFailure(STDERR_FILENO, report.view());
}

void reportIoError(const IoError& error) {
  writeIoErrorReport(error);
  closeAllUnits();
  exitRun(1);
}

void stopWithMessage(std::string_view text) {
  // An unfinished console line is ended first, so the message starts on its own line. After a
  // failed write the later ones are skipped, and that failure is reported as a WRITE on CON with
  // exit status 1.
  int failure = consoleLineOpen() ? writeConsoleBytes("\r\n") : 0;
  if (failure == 0) failure = writeConsoleBytes(text);
  if (failure == 0) failure = writeConsoleBytes("\r\n");
  if (failure != 0) reportIoError(makeIoError(failure, IoOp::write, "CON"));
  exitRun(closeAllUnits() ? 0 : 1);
}

void reportFloatingPointError(FloatingPointKind kind) {
  settleStagedBlocks();
  int number = static_cast<int>(kind);
  ReportText report;
  report.add("\r\nrun-time error M61");
  report.addDigits(number, 2);
  report.add(": MATH\r\n- floating-point error: ");
  report.add(kFloatingPointTexts[number]);
  report.add("\r\n");
  writeAllIgnoringFailure(STDERR_FILENO, report.view());
  // A unit that cannot be written out is an I/O failure as well, and so ends with 1.
  exitRun(closeAllUnits() ? 128 + number : 1);
}

// A linear search, so lookup does not depend on the table's order.
std::string_view messageText(int number) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.number == number) return entry.text;
  }
  return {};
}

const MessageEntry* messageTable(int& count) {
  count = static_cast<int>(std::size(kMessages));
  return kMessages;
}

void exitRun(int status) {
  settleStagedBlocks();
  platform().exit(status);
  std::_Exit(status);
}

}  // namespace rio
