// The console unit: records and file-name answers on standard input and output, a
// terminal's lines one read each, carriage control, and the console's encoding.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "recordio/platform.h"
#include "recordio/units/carriage.h"
#include "recordio/units/console.h"
#include "recordio/units/console_encoding.h"
#include "recordio/units/lines.h"
#include "recordio/units/unit_state.h"
#include "recordio/units/units.h"

namespace rio {

using detail::InBuffer;
using detail::OutBuffer;

namespace {

// One read of a terminal is one line, edited by the terminal; it must fit in 131
// characters and its end.
int readTerminalLine(InBuffer& in, char* store, InputRecord& record) {
  ssize_t n = readRetrying(STDIN_FILENO, in.bytes, in.capacity);
  if (n < 0) return kReadFailed;
  if (n == 0) return kEndOfFileCondition;
  if (static_cast<size_t>(n) == in.capacity) return kLineTooLong;
  size_t length = 0;
  while (length < static_cast<size_t>(n) && in.bytes[length] != '\r' && in.bytes[length] != '\n')
    ++length;
  if (length > 0 && in.bytes[length - 1] == kCtrlZ) return kEndOfFileCondition;
  std::memcpy(store, in.bytes, length);
  record = {store, length, false};
  return 0;
}

// Appends console bytes in the console's encoding.
int appendToConsole(int fd, OutBuffer& out, std::string_view bytes) {
  if (!consoleIsUtf8()) return appendOut(fd, out, bytes);
  char utf8[kConsoleBufferSize * kUtf8PerCp866];
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, kConsoleBufferSize);
    bytes.remove_prefix(piece.size());
    if (int error = appendOut(fd, out, {utf8, cp866ToUtf8(piece, utf8)})) return error;
  }
  return 0;
}

ConsoleUnit& theConsole() {
  ConsoleUnit& console = consoleUnit();
  if (!console.ready) {
    console.terminalInput = platform().isatty(STDIN_FILENO) == 1;
    console.oneState = console.terminalInput && platform().isatty(STDOUT_FILENO) == 1;
    console.out = {console.output, kConsoleBufferSize, 0};
    console.in = {console.input, kConsoleBufferSize, 0, 0};
    console.ready = true;
  }
  return console;
}

// The console for a read or a write: everything before it that could be seen by now
// is first (beforeVisible).
ConsoleUnit& consoleForAction() {
  beforeVisible();
  return theConsole();
}

bool& writingLine(ConsoleUnit& con) {
  return con.lineOpen[0];
}
bool& readingLine(ConsoleUnit& con) {
  return con.lineOpen[con.oneState ? 0 : 1];
}

// One read of a terminal that types UTF-8, in cp866. The rules of a cp866 terminal
// line hold for the converted read: it must fit the unit buffer, and Ctrl-Z at its end
// ends the input.
int readUtf8TerminalLine(ConsoleUnit& con, InputRecord& record) {
  ssize_t n = readRetrying(STDIN_FILENO, con.utf8Line, sizeof con.utf8Line);
  if (n < 0) return kReadFailed;
  if (n == 0) return kEndOfFileCondition;
  std::string_view read(con.utf8Line, static_cast<size_t>(n));
  size_t end = std::min(read.find_first_of("\r\n"), read.size());
  Cp866Text line = utf8ToCp866(read.substr(0, end), con.converted);
  // A full read holds at least a buffer's worth of characters.
  if (read.size() == sizeof con.utf8Line || line.length + (read.size() - end) >= kConsoleBufferSize)
    return kLineTooLong;
  if (line.length > 0 && con.converted[line.length - 1] == kCtrlZ) return kEndOfFileCondition;
  if (line.error != 0) return line.error;
  record = {con.converted, line.length, false};
  return 0;
}

// The next line of a console that reads UTF-8, in cp866.
int readUtf8ConsoleLine(ConsoleUnit& con, InputRecord& record) {
  if (con.terminalInput) return readUtf8TerminalLine(con, record);
  off_t ignored = 0;
  if (int status = readLine(STDIN_FILENO, con.in, con.record, true, record, ignored)) return status;
  std::string_view kept(record.data, record.length);
  // A line cut short may end inside a character, which then is not kept.
  if (record.cut) kept = wholeCharacters(kept);
  Cp866Text line = utf8ToCp866(kept, con.converted);
  if (line.error != 0) return line.error;
  record = {con.converted, line.length, record.cut};
  return 0;
}

// The next line of standard input, leaving the line flags alone.
int readConsoleLine(ConsoleUnit& con, InputRecord& record) {
  if (consoleIsUtf8()) return readUtf8ConsoleLine(con, record);
  if (con.terminalInput) return readTerminalLine(con.in, con.record, record);
  off_t ignored = 0;
  return readLine(STDIN_FILENO, con.in, con.record, true, record, ignored);
}

// The line of a file-name answer without its terminator: LF, and a CR right before it.
// A CR anywhere else is part of the answer.
size_t withoutTerminator(const char* bytes, size_t length) {
  if (length > 0 && bytes[length - 1] == '\n') {
    --length;
    if (length > 0 && bytes[length - 1] == '\r') --length;
  }
  return length;
}

// One read of a terminal is one line, within the limits of a record's line.
int readTerminalAnswer(ConsoleUnit& con, std::string_view& line) {
  bool utf8 = consoleIsUtf8();
  char* bytes = utf8 ? con.utf8Line : con.in.bytes;
  size_t capacity = utf8 ? sizeof con.utf8Line : con.in.capacity;
  ssize_t n = readRetrying(STDIN_FILENO, bytes, capacity);
  if (n < 0) return kReadFailed;
  if (n == 0) return kEndOfFileCondition;
  std::string_view read(bytes, static_cast<size_t>(n));
  size_t lf = read.find('\n');
  line =
      read.substr(0, withoutTerminator(bytes, lf == std::string_view::npos ? read.size() : lf + 1));
  if (read.size() == capacity) return kLineTooLong;
  if (utf8) {
    // The limit counts characters, as typed on a cp866 terminal.
    Cp866Text converted = utf8ToCp866(line, con.converted);
    if (converted.length + (read.size() - line.size()) >= kConsoleBufferSize) return kLineTooLong;
  }
  return !line.empty() && line.back() == kCtrlZ ? kEndOfFileCondition : 0;
}

// A redirected line up to its LF, its first kRecordCapacity bytes kept; Ctrl-Z and NUL
// bytes at the very end of the input are no data, as for records.
int readRedirectedAnswer(ConsoleUnit& con, std::string_view& line, bool& cut) {
  InBuffer& in = con.in;
  size_t total = 0;    // bytes through the LF
  size_t dataEnd = 0;  // bytes through the last one that is no padding
  char last[3] = {};   // the last three bytes, the latest first
  bool sawLf = false;
  while (!sawLf) {
    if (in.start == in.end) {
      int status = refill(STDIN_FILENO, in);
      if (status == kEndOfFileCondition) break;
      if (status != 0) return status;
    }
    char c = in.bytes[in.start++];
    sawLf = c == '\n';
    if (total < kRecordCapacity) con.record[total] = c;
    ++total;
    if (!isPadding(c)) dataEnd = total;
    last[2] = last[1];
    last[1] = last[0];
    last[0] = c;
  }
  if (!sawLf) {
    // Without its LF the line ends in no padding, so not in Ctrl-Z.
    if (dataEnd == 0) return kEndOfFileCondition;
    total = dataEnd;
  } else if ((last[1] == '\r' && total >= 3 ? last[2] : last[1]) == kCtrlZ) {
    return kEndOfFileCondition;
  }
  cut = total > kRecordCapacity;
  size_t kept = std::min(total, kRecordCapacity);
  line = {con.record, cut ? kept : withoutTerminator(con.record, kept)};
  return 0;
}

// The answer to the file-name prompt: the next line of standard input without its line
// terminator (CR LF, or LF alone), at most kAnswerLimit characters of it. Unlike a
// record, a CR inside the line is kept. The end of the input and the console's encoding
// are as for records.
int readAnswer(ConsoleUnit& con, InputRecord& record) {
  std::string_view line;
  bool cut = false;
  int status =
      con.terminalInput ? readTerminalAnswer(con, line) : readRedirectedAnswer(con, line, cut);
  if (con.terminalInput) con.in.start = con.in.end = 0;
  if (status != 0) return status;
  if (consoleIsUtf8()) {
    // A line cut short may end inside a character, which then is not kept.
    Cp866Text converted = utf8ToCp866(cut ? wholeCharacters(line) : line, con.converted);
    if (converted.error != 0) return converted.error;
    line = {con.converted, converted.length};
  }
  record = {line.data(), std::min(line.size(), kAnswerLimit), false};
  return 0;
}

}  // namespace

int writeToConsole(std::string_view record) {
  ConsoleUnit& con = consoleForAction();
  return writeCarriageControlled(STDOUT_FILENO, con.out, writingLine(con), record, appendToConsole);
}

// A console read first ends the open line; a failure of that write is a WRITE failure.
int fetchFromConsole(InputRecord& record, IoOp& op) {
  ConsoleUnit& con = consoleForAction();
  bool& lineOpen = readingLine(con);
  if (lineOpen) {
    if (int error = writeConsoleBytes("\r\n")) {
      op = IoOp::write;
      return error;
    }
  }
  int status = readConsoleLine(con, record);
  if (status == 0) lineOpen = false;
  return status;
}

bool consoleLineOpen() {
  return writingLine(theConsole());
}

int writeConsoleBytes(std::string_view bytes) {
  ConsoleUnit& con = consoleForAction();
  int error = appendToConsole(STDOUT_FILENO, con.out, bytes);
  if (error == 0) error = flushOut(STDOUT_FILENO, con.out);
  return error;
}

int readAnswerLine(InputRecord& record) {
  return readAnswer(consoleForAction(), record);
}

void endConsoleLine() {
  ConsoleUnit& con = theConsole();
  if (writingLine(con)) {
    writeConsoleBytes("\r\n");
    writingLine(con) = false;
  }
}

void resetConsole() {
  ConsoleUnit& console = consoleUnit();
  console.ready = false;
  console.lineOpen[0] = console.lineOpen[1] = false;
  console.out.used = 0;
  console.in.start = console.in.end = 0;
}

}  // namespace rio
