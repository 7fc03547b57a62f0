#include "recordio/units.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "recordio/console.h"
#include "recordio/console_encoding.h"
#include "recordio/platform.h"

namespace rio {

using detail::findLineEnd;
using detail::InBuffer;
using detail::OutBuffer;
using detail::takeBufferedLine;

namespace {

constexpr size_t kNameLimit = 81;
constexpr size_t kArgumentLimit = 80;
constexpr size_t kAnswerLimit = 79;
// A name in the system's encoding: with a UTF-8 console, up to three bytes a character.
constexpr size_t kSystemNameLimit = kNameLimit * kUtf8PerCp866;
static_assert(kSystemNameLimit < IoError::kNameCapacity);
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;
constexpr std::string_view kConsoleName = "CON";
constexpr char kCtrlZ = 26;

bool isPadding(char c) {
  return c == kCtrlZ || c == 0;
}

char upperLatin(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperLatin(a[i]) != upperLatin(b[i])) return false;
  }
  return true;
}

ssize_t readRetrying(int fd, char* buffer, size_t count) {
  for (;;) {
    ssize_t n = platform().read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int writeErrorNumber(int error) {
  switch (error) {
    case EBADF:
    case EACCES:
    case EPERM:
    case EROFS:
      return kWriteRefused;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case EPIPE:
      return kNoReader;
    default:
      return kWriteFailed;
  }
}

int openErrorNumber(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kNotFound;
    case EMFILE:
    case ENFILE:
      return kNoFileHandle;
    case ENOMEM:
      return kNoMemory;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return kInvalidOpen;
    default:
      return kOpenFailed;
  }
}

// A short write is a full disk; a write is never retried after it stored some bytes.
int writeBytes(int fd, const char* bytes, size_t count) {
  for (;;) {
    ssize_t written = platform().write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return writeErrorNumber(errno);
    return static_cast<size_t>(written) < count ? kDiskFull : 0;
  }
}

// Bytes that kDiskBufferSize calls would have written from here, in one call. When it
// fails, the blocks are written again one call each, as they would have been, to find
// the one that fails; a call that stored less is the short call over the block where it
// stopped (a full disk, as a 1024-byte call that stored less), and from a block boundary
// on the next block is tried as its own call. The file then holds what the 1024-byte
// calls would have left.
int writeStaged(int fd, const char* bytes, size_t count) {
  ssize_t written;
  do {
    written = platform().write(fd, bytes, count);
  } while (written < 0 && errno == EINTR);
  if (written >= 0 && static_cast<size_t>(written) == count) return 0;
  if (written == 0) return kDiskFull;
  size_t done = written > 0 ? static_cast<size_t>(written) : 0;
  if (done % kDiskBufferSize != 0) return kDiskFull;
  for (; done < count; done += kDiskBufferSize) {
    if (int error = writeBytes(fd, bytes + done, std::min(kDiskBufferSize, count - done)))
      return error;
  }
  return 0;
}

// The bytes of a failed write are dropped, so that a later close does not repeat it.
int flushOut(int fd, OutBuffer& out) {
  if (out.used == 0) return 0;
  size_t count = out.used;
  out.used = 0;
  return out.staged ? writeStaged(fd, out.bytes, count) : writeBytes(fd, out.bytes, count);
}

// Appends, writing the buffer out each time it is full, also in the middle of a record.
int appendOut(int fd, OutBuffer& out, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), out.capacity - out.used);
    std::memcpy(out.bytes + out.used, bytes.data(), n);
    out.used += n;
    bytes.remove_prefix(n);
    if (out.used == out.capacity) {
      if (int error = flushOut(fd, out)) return error;
    }
  }
  return 0;
}

// The next block of the input into the empty buffer: 0, or the end of the input or
// the read failure.
int refill(int fd, InBuffer& in) {
  ssize_t n = readRetrying(fd, in.bytes, in.capacity);
  if (n < 0 && in.capacity > kDiskBufferSize) {
    // From a large read that failed on, the blocks are read one call each, as they would
    // have been: the lines before the block that fails are all delivered.
    in.capacity = kDiskBufferSize;
    n = readRetrying(fd, in.bytes, in.capacity);
  }
  if (n < 0) return kReadFailed;
  if (n == 0) return kEndOfFileCondition;
  in.start = 0;
  in.end = static_cast<size_t>(n);
  return 0;
}

// The end of a piece of a line without the Ctrl-Z and NUL bytes at its end (`begin`
// when it holds nothing else).
const char* endOfData(const char* begin, const char* end) {
  while (end != begin && isPadding(end[-1])) --end;
  return end;
}

// The rest of readLine for a line that runs past the end of the buffer or of the input:
// its pieces are gathered in `store`. Bytes 26 and 0 running up to the end of the input
// are no data there, and a line of nothing else is the end of the input.
[[gnu::noinline]] int readSplitLine(int fd, InBuffer& in, char* store, bool ctrlZEnds,
                                    InputRecord& record, off_t& consumed) {
  size_t total = 0;    // characters before the first CR
  size_t dataEnd = 0;  // characters through the last one that is no padding
  bool sawCr = false;
  bool sawLf = false;
  char last = 0;
  for (;;) {
    if (in.start == in.end) {
      int status = refill(fd, in);
      if (status == kEndOfFileCondition) break;
      if (status != 0) return status;
    }
    const char* begin = in.bytes + in.start;
    const char* stop = in.bytes + in.end;
    const char* lf = nullptr;
    if (!sawCr) {
      // The characters end at the first CR or LF, or go on past this piece.
      const char* charsEnd = findLineEnd(in.bytes, begin, stop);
      size_t count = static_cast<size_t>(charsEnd - begin);
      if (count > 0) {
        if (total < kRecordCapacity)
          std::memcpy(store + total, begin, std::min(count, kRecordCapacity - total));
        const char* dataStop = endOfData(begin, charsEnd);
        if (dataStop != begin) dataEnd = total + static_cast<size_t>(dataStop - begin);
        last = charsEnd[-1];
        total += count;
      }
      sawCr = charsEnd != stop && *charsEnd == '\r';
      if (charsEnd != stop && !sawCr) {
        lf = charsEnd;
      } else if (sawCr) {
        // Mostly CR LF.
        lf = charsEnd + 1 != stop && charsEnd[1] == '\n'
                 ? charsEnd + 1
                 : static_cast<const char*>(std::memchr(charsEnd + 1, '\n', stop - charsEnd - 1));
      }
    } else {
      lf = static_cast<const char*>(std::memchr(begin, '\n', stop - begin));
    }
    size_t taken = static_cast<size_t>((lf ? lf + 1 : stop) - begin);
    in.start += taken;
    consumed += static_cast<off_t>(taken);
    if (lf) {
      sawLf = true;
      break;
    }
  }
  if (!sawLf) {
    // A CR is data too.
    if (dataEnd == 0 && !sawCr) return kEndOfFileCondition;
    if (!sawCr) {
      total = dataEnd;
      last = 0;
    }
  }
  if (ctrlZEnds && total > 0 && last == kCtrlZ) return kEndOfFileCondition;
  record = {store, std::min(total, kRecordCapacity), total > kRecordCapacity};
  return 0;
}

// A record that ends in Ctrl-Z ends the input where that is the rule.
bool endsInput(const InputRecord& record, bool ctrlZEnds) {
  return ctrlZEnds && record.length > 0 && record.data[record.length - 1] == kCtrlZ;
}

// readLine when the buffer is empty or the line runs past it.
[[gnu::noinline]] int readLineSlowly(int fd, InBuffer& in, char* store, bool ctrlZEnds,
                                     InputRecord& record, off_t& consumed) {
  if (in.start == in.end) {
    if (int status = refill(fd, in)) return status;
    if (takeBufferedLine(in, record, consumed))
      return endsInput(record, ctrlZEnds) ? kEndOfFileCondition : 0;
  }
  return readSplitLine(fd, in, store, ctrlZEnds, record, consumed);
}

// Reads one line split at LF: the characters before its first CR, at most
// kRecordCapacity of them kept. With `ctrlZEnds`, a line whose last character is
// Ctrl-Z ends the input. `consumed` counts the bytes taken.
[[gnu::always_inline]] inline int readLine(int fd, InBuffer& in, char* store, bool ctrlZEnds,
                                           InputRecord& record, off_t& consumed) {
  if (in.start == in.end || !takeBufferedLine(in, record, consumed))
    return readLineSlowly(fd, in, store, ctrlZEnds, record, consumed);
  return endsInput(record, ctrlZEnds) ? kEndOfFileCondition : 0;
}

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

struct MotionRow {
  char control;
  std::string_view lineOpen;
  std::string_view lineNotOpen;
};

constexpr MotionRow kMotions[] = {
    {' ', "\r\n", ""},
    {'0', "\r\n\r\n", "\r\n"},
    {'1', "\r\n\f\b \r", "\r\n\f\b \r"},
    {'+', "\r", "\r"},
};
constexpr MotionRow kOtherMotion = {0, "\r\n", ""};

std::string_view lineMotion(char control, bool lineOpen) {
  const MotionRow* row = &kOtherMotion;
  for (const MotionRow& candidate : kMotions) {
    if (candidate.control == control) row = &candidate;
  }
  return lineOpen ? row->lineOpen : row->lineNotOpen;
}

using Append = int (*)(int fd, OutBuffer& out, std::string_view bytes);

// A record under carriage control, written out at once: its first character (a blank
// for an empty record) becomes the line motion and is not shown.
int writeCarriageControlled(int fd, OutBuffer& out, bool& lineOpen, std::string_view record,
                            Append append = appendOut) {
  char control = record.empty() ? ' ' : record.front();
  if (!record.empty()) record.remove_prefix(1);
  int error = append(fd, out, lineMotion(control, lineOpen));
  if (error == 0) error = append(fd, out, record);
  if (error == 0) error = flushOut(fd, out);
  if (error == 0) lineOpen = true;
  return error;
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

struct ConsoleUnit {
  bool ready = false;
  bool oneState = false;
  bool terminalInput = false;
  // [0] the writing state, [1] the reading state; with one state both use [0].
  bool lineOpen[2] = {};
  OutBuffer out;
  InBuffer in;
  char output[kConsoleBufferSize];
  char input[kConsoleBufferSize];
  char record[kRecordCapacity];
  // With a UTF-8 console: a terminal's line before it is converted, and the converted line.
  char utf8Line[kConsoleBufferSize * kUtf8PerCp866];
  char converted[kRecordCapacity];
};

ConsoleUnit console;

ConsoleUnit& theConsole() {
  if (!console.ready) {
    console.terminalInput = platform().isatty(STDIN_FILENO) == 1;
    console.oneState = console.terminalInput && platform().isatty(STDOUT_FILENO) == 1;
    console.out = {console.output, kConsoleBufferSize, 0};
    console.in = {console.input, kConsoleBufferSize, 0, 0};
    console.ready = true;
  }
  return console;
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
int readAnswerLine(ConsoleUnit& con, InputRecord& record) {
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

int writeToConsole(std::string_view record) {
  settleStagedBlocks();
  ConsoleUnit& con = theConsole();
  return writeCarriageControlled(STDOUT_FILENO, con.out, writingLine(con), record, appendToConsole);
}

// A console read first ends the open line; a failure of that write is a WRITE failure.
int fetchFromConsole(InputRecord& record, IoOp& op) {
  settleStagedBlocks();
  ConsoleUnit& con = theConsole();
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

enum class Access : uint8_t { readWrite, readOnly, writeOnly };

struct UnitState;

// What a kind of unit does for each operation; chosen once, when the unit is opened.
struct UnitOps {
  int (*write)(UnitState& unit, std::string_view record);
  int (*fetch)(UnitState& unit, InputRecord& record, IoOp& op);
  int (*close)(UnitState& unit);
};

struct UnitState {
  UnitNumber number = 0;
  const UnitOps* ops = nullptr;
  int fd = -1;
  bool ownsFd = false;
  bool regular = false;
  bool written = false;
  bool endOfFile = false;
  bool lineOpen = false;
  bool hasIdentity = false;
  bool lockSettled = false;  // the lock of the first write taken, or none to take
  Access access = Access::readWrite;
  dev_t device = 0;
  ino_t inode = 0;
  off_t position = 0;
  OutBuffer out;
  InBuffer in;
  uint8_t nameLength = 0;
  char name[IoError::kNameCapacity] = {};
  // A disk file reads and writes through all of it; a device writes through the
  // first kConsoleBufferSize bytes and reads through the next ones.
  char buffer[kDiskBufferSize];
  char record[kRecordCapacity];
  // A regular disk file's buffer for large calls, in place of `buffer`.
  std::unique_ptr<char[]> large;

  std::string_view nameView() const { return {name, nameLength}; }
};

UnitState* slots[kUnitSlots] = {};
int argumentCount = 0;
char** arguments = nullptr;
int nextArgument = 1;

// The slots found last for a read and for a write: a run reads one unit and writes
// another over and over.
enum FoundLast : size_t { kFoundForRead, kFoundForWrite };
size_t lastFound[2] = {};

[[gnu::noinline]] UnitState* searchUnit(UnitNumber number, FoundLast use) {
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (UnitState* unit = slots[slot]; unit && unit->number == number) {
      lastFound[use] = slot;
      return unit;
    }
  }
  return nullptr;
}

inline UnitState* findUnit(UnitNumber number, FoundLast use = kFoundForRead) {
  UnitState* unit = slots[lastFound[use]];
  return unit && unit->number == number ? unit : searchUnit(number, use);
}

// The fast path's lanes are disarmed in the state change that ends what each relies on
// (linesInline, recordsInline), and armed after a fetch or write that leaves it true.
void disarmLines(const UnitState& unit) {
  if (detail::fastPath.lines.unit == unit.number) detail::fastPath.lines.unit = detail::kNoUnit;
}
void disarmRecords(const UnitState& unit) {
  if (detail::fastPath.records.unit == unit.number) detail::fastPath.records.unit = detail::kNoUnit;
}

// Closes a descriptor the unit opened; EINTR still closes it on Linux.
int closeDescriptor(UnitState& unit) {
  if (!unit.ownsFd) return 0;
  unit.ownsFd = false;
  if (platform().close(unit.fd) == 0 || errno == EINTR) return 0;
  return writeErrorNumber(errno);
}

// Writes out the whole blocks at the start of a staged buffer and keeps the rest, as a
// kDiskBufferSize buffer would hold it. The blocks of a failed write are dropped, with
// the rest: a 1024-byte buffer would have stopped at that block.
int settleUnit(UnitState& unit) {
  OutBuffer& out = unit.out;
  size_t whole = out.used - out.used % kDiskBufferSize;
  if (whole == 0) return 0;
  size_t rest = out.used - whole;
  out.used = 0;
  if (int error = writeStaged(unit.fd, out.bytes, whole)) return error;
  std::memmove(out.bytes, out.bytes + whole, rest);
  out.used = rest;
  return 0;
}

// Settles every staged unit but `except`. Only the unit written last can hold whole
// blocks (writeUnplacedRecord settles the others first), so failures come in the order
// the 1024-byte calls would have met them.
void settleOthers(const UnitState* except) {
  for (UnitState* unit : slots) {
    if (!unit || unit == except || !unit->out.staged || !unit->written) continue;
    if (int error = settleUnit(*unit))
      raiseIoError(makeIoError(error, IoOp::write, unit->nameView()), StatusRequest::none);
  }
}

// A regular disk file is read and written through a large buffer, where there is memory
// for one.
void useLargeCalls(UnitState& unit) {
  if (!unit.regular || !detail::largeFileCalls) return;
  unit.large.reset(new (std::nothrow) char[kLargeCallSize]);
  if (!unit.large) return;
  unit.out = {unit.large.get(), kLargeCallSize, 0, true};
  unit.in = {unit.large.get(), kLargeCallSize, 0, 0};
}

// Before the first write after the open or after a read, a regular file is cut at the
// position of the next record.
int enterWrittenState(UnitState& unit) {
  disarmLines(unit);
  if (unit.regular) {
    if (platform().lseek(unit.fd, unit.position, SEEK_SET) < 0) return writeErrorNumber(errno);
    for (;;) {
      if (platform().ftruncate(unit.fd, unit.position) == 0) break;
      if (errno == EINTR) continue;
      return errno == EINVAL ? kWriteRefused : writeErrorNumber(errno);
    }
  }
  unit.in.start = unit.in.end = 0;
  unit.written = true;
  return 0;
}

// The first write of a regular file takes an exclusive lock, before the cut, so that
// two runs never write one listing. A file system without locks is left unlocked.
int lockForWriting(UnitState& unit) {
  while (unit.regular && platform().flock(unit.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return kLockedByAnotherRun;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) break;
    if (errno != EINTR) return writeErrorNumber(errno);
  }
  unit.lockSettled = true;
  return 0;
}

int writeDisk(UnitState& unit, std::string_view record) {
  if (!unit.lockSettled || !unit.written) [[unlikely]] {
    if (!unit.lockSettled) {
      if (int error = lockForWriting(unit)) return error;
    }
    if (!unit.written) {
      if (int error = enterWrittenState(unit)) return error;
    }
  }
  int error = appendOut(unit.fd, unit.out, record);
  if (error == 0) error = appendOut(unit.fd, unit.out, "\r\n");
  unit.position += static_cast<off_t>(record.size() + 2);
  return error;
}

// Disk files know no Ctrl-Z rule: only the console's lines end input with it.
constexpr bool kDiskCtrlZEnds = false;

int fetchDisk(UnitState& unit, InputRecord& record, IoOp&) {
  // A pipe's writer sees what is read; a regular file's reads are seen by no one.
  if (!unit.regular) settleOthers(&unit);
  if (unit.endOfFile) return kReadAfterEnd;
  int status = readLine(unit.fd, unit.in, unit.record, kDiskCtrlZEnds, record, unit.position);
  if (status == kEndOfFileCondition) unit.endOfFile = true;
  // At the end, or after a failure, the next fetch goes the way that reports it.
  if (status != 0) disarmLines(unit);
  return status;
}

int closeDisk(UnitState& unit) {
  int error = unit.written ? flushOut(unit.fd, unit.out) : 0;
  int closeError = closeDescriptor(unit);
  return error != 0 ? error : closeError;
}

int writeDevice(UnitState& unit, std::string_view record) {
  return writeCarriageControlled(unit.fd, unit.out, unit.lineOpen, record);
}

int fetchNothing(UnitState& unit, InputRecord&, IoOp&) {
  if (unit.endOfFile) return kReadAfterEnd;
  unit.endOfFile = true;
  return kEndOfFileCondition;
}

int fetchDeviceLine(UnitState& unit, InputRecord& record, IoOp&) {
  settleOthers(&unit);
  if (unit.endOfFile) return kReadAfterEnd;
  off_t ignored = 0;
  int status = readLine(unit.fd, unit.in, unit.record, true, record, ignored);
  if (status == kEndOfFileCondition) unit.endOfFile = true;
  return status;
}

int closeDevice(UnitState& unit) {
  int error = unit.lineOpen ? writeBytes(unit.fd, "\r\n", 2) : 0;
  int closeError = closeDescriptor(unit);
  return error != 0 ? error : closeError;
}

int writeConsoleDevice(UnitState&, std::string_view record) {
  return writeToConsole(record);
}

int fetchConsoleDevice(UnitState&, InputRecord& record, IoOp& op) {
  return fetchFromConsole(record, op);
}

// Ends an open console line; the flag stays set for the end of the run.
int closeConsoleDevice(UnitState&) {
  return consoleLineOpen() ? writeConsoleBytes("\r\n") : 0;
}

constexpr UnitOps kDiskOps{writeDisk, fetchDisk, closeDisk};

// When a unit's next lines may be taken inline, straight from its buffer (fetchRecord):
// a disk file, not in the written state, not at its end, with no Ctrl-Z rule.
bool linesInline(const UnitState& unit) {
  return unit.ops == &kDiskOps && !unit.written && !unit.endOfFile && !kDiskCtrlZEnds;
}

// When a unit's records may be placed inline in its buffer (writeRecord): a disk file
// in the written state.
bool recordsInline(const UnitState& unit) {
  return unit.ops == &kDiskOps && unit.written;
}
constexpr UnitOps kConsoleDeviceOps{writeConsoleDevice, fetchConsoleDevice, closeConsoleDevice};
constexpr UnitOps kSilentDeviceOps{writeDevice, fetchNothing, closeDevice};
constexpr UnitOps kLineDeviceOps{writeDevice, fetchDeviceLine, closeDevice};

struct DeviceRow {
  std::string_view base;
  const UnitOps* ops;
  const char* path;  // opened by this name, never created; none for the standard streams
  int standardFd;
  bool sameFileAllowed;  // exempt from the connection check
};

constexpr DeviceRow kDevices[] = {
    {"CON", &kConsoleDeviceOps, nullptr, STDOUT_FILENO, true},
    {"USER", &kConsoleDeviceOps, nullptr, STDOUT_FILENO, false},
    {"ERR", &kSilentDeviceOps, nullptr, STDERR_FILENO, false},
    {"NUL", &kSilentDeviceOps, "/dev/null", -1, true},
    {"PRN", &kSilentDeviceOps, "/dev/lp0", -1, false},
    {"LPT1", &kSilentDeviceOps, "/dev/lp0", -1, false},
    {"AUX", &kLineDeviceOps, "/dev/ttyS0", -1, false},
    {"COM1", &kLineDeviceOps, "/dev/ttyS0", -1, false},
    {"LINE", &kLineDeviceOps, "/dev/ttyS0", -1, false},
};

// The base is the part before the last "."; a name with a directory is never a device.
const DeviceRow* findDevice(std::string_view name, size_t& baseLength) {
  if (name.find('/') != std::string_view::npos) return nullptr;
  size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  for (const DeviceRow& row : kDevices) {
    if (equalIgnoringCase(base, row.base)) {
      baseLength = base.size();
      return &row;
    }
  }
  return nullptr;
}

// The program holds a name in cp866; with a UTF-8 console the system around it names its
// files in UTF-8 too (`utf8` has room for kUtf8PerCp866 bytes a character).
std::string_view systemName(std::string_view name, char* utf8) {
  return consoleIsUtf8() ? std::string_view(utf8, cp866ToUtf8(name, utf8)) : name;
}

// Up to the first NUL, without leading and trailing blanks.
size_t prepareName(std::string_view text, char* out) {
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

size_t formatUnitNumber(UnitNumber unit, char* out) {
  char digits[8];
  size_t count = 0;
  int value = unit < 0 ? -static_cast<int>(unit) : unit;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t length = 0;
  if (unit < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  return length;
}

// A blank name: the next command-line argument, else the file-name prompt until the
// answer is not blank.
bool nameForBlank(UnitNumber unit, char* name, size_t& length, IoError& failure) {
  if (nextArgument < argumentCount) {
    std::string_view argument(arguments[nextArgument++]);
    length = prepareName(argument.substr(0, kArgumentLimit), name);
    if (length != 0) return true;
  } else if (consoleLineOpen()) {
    if (int error = writeConsoleBytes("\r\n")) {
      failure = makeIoError(error, IoOp::write, kConsoleName);
      return false;
    }
  }
  ConsoleUnit& con = theConsole();
  while (length == 0) {
    char prompt[80] = "File name missing or blank - please enter file name\r\nUNIT ";
    size_t promptLength = std::strlen(prompt);
    promptLength += formatUnitNumber(unit, prompt + promptLength);
    prompt[promptLength++] = '?';
    prompt[promptLength++] = ' ';
    if (int error = writeConsoleBytes({prompt, promptLength})) {
      failure = makeIoError(error, IoOp::write, kConsoleName);
      return false;
    }
    InputRecord answer;
    int status = readAnswerLine(con, answer);
    if (status != 0) {
      failure = makeIoError(status == kEndOfFileCondition ? kEndOfFile : status, IoOp::open, {});
      return false;
    }
    char utf8[kAnswerLimit * kUtf8PerCp866];
    length =
        prepareName(systemName({answer.data, std::min(answer.length, kAnswerLimit)}, utf8), name);
  }
  return true;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = platform().open(path, flags | kOpenFlags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// An existing file that is not a regular file or a directory, for a unit that needs
// one access only: the access to open it with, else -1.
int singleAccessFor(const char* path, UnitUse use) {
  if (use == UnitUse::readWrite) return -1;
  struct stat status;
  if (platform().stat(path, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
    return -1;
  return use == UnitUse::read ? O_RDONLY : O_WRONLY;
}

// Opens read-write, else read-only, else write-only; a missing file is created when
// `mayCreate`, and the unit then starts in the written state. A pipe or a device is
// opened with the access of the unit's use alone: holding the other end of a pipe would
// keep its end of file from ever coming, or keep a writer writing with nobody reading.
int openFile(const char* path, bool mayCreate, UnitUse use, UnitState& unit) {
  int single = singleAccessFor(path, use);
  int fd = openRetrying(path, single >= 0 ? single : O_RDWR, 0);
  unit.access = single == O_RDONLY   ? Access::readOnly
                : single == O_WRONLY ? Access::writeOnly
                                     : Access::readWrite;
  if (single >= 0) {
    if (fd < 0) return openErrorNumber(errno);
  } else if (fd < 0 && errno == ENOENT && mayCreate) {
    fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return errno == EEXIST ? kFileAppeared : openErrorNumber(errno);
    unit.written = true;
  }
  if (fd < 0) {
    fd = openRetrying(path, O_RDONLY, 0);
    unit.access = Access::readOnly;
  }
  if (fd < 0) {
    fd = openRetrying(path, O_WRONLY, 0);
    unit.access = Access::writeOnly;
  }
  if (fd < 0) return openErrorNumber(errno);
  unit.fd = fd;
  unit.ownsFd = true;
  struct stat status;
  if (platform().fstat(fd, &status) != 0) {
    int error = openErrorNumber(errno);
    closeDescriptor(unit);
    return error;
  }
  if (S_ISDIR(status.st_mode)) {
    closeDescriptor(unit);
    return kAccessDenied;
  }
  unit.regular = S_ISREG(status.st_mode);
  unit.lockSettled = !unit.regular;
  unit.device = status.st_dev;
  unit.inode = status.st_ino;
  unit.hasIdentity = true;
  return 0;
}

// One file reached by two names must not be connected to two units.
bool sameFileElsewhere(const UnitState& unit) {
  for (const UnitState* other : slots) {
    if (other && other->number != unit.number && other->hasIdentity &&
        other->device == unit.device && other->inode == unit.inode)
      return true;
  }
  return false;
}

int connect(UnitState& unit, const DeviceRow* device, UnitUse use) {
  if (!device) {
    unit.ops = &kDiskOps;
    unit.out = {unit.buffer, kDiskBufferSize, 0};
    unit.in = {unit.buffer, kDiskBufferSize, 0, 0};
    if (int error = openFile(unit.name, true, use, unit)) return error;
    useLargeCalls(unit);
  } else {
    unit.ops = device->ops;
    unit.out = {unit.buffer, kConsoleBufferSize, 0};
    unit.in = {unit.buffer + kConsoleBufferSize, kConsoleBufferSize, 0, 0};
    unit.fd = device->standardFd;
    if (device->path) {
      if (int error = openFile(device->path, false, use, unit)) return error;
    }
    if (device->sameFileAllowed) unit.hasIdentity = false;
  }
  // A regular file that is also the standard input, output or error (`zumar <
  // answers.txt` answering answers.txt) would be read or written in two roles at once.
  if (unit.hasIdentity &&
      (sameFileElsewhere(unit) || isStandardStreamFile(unit.device, unit.inode))) {
    closeDescriptor(unit);
    return kAlreadyConnected;
  }
  return 0;
}

// Out of line, so that the operations that succeed need no room for the report.
[[gnu::noinline, gnu::cold]] int raiseFailure(int status, IoOp op, std::string_view name,
                                              StatusRequest request) {
  return raiseIoError(makeIoError(status, op, name), request);
}

int raiseFor(int status, IoOp op, std::string_view name, StatusRequest request) {
  return status == 0 ? 0 : raiseFailure(status, op, name, request);
}

// The bytes written so far go out before the first read after a write.
int leaveWrittenState(UnitState& unit) {
  if (!unit.written) return 0;
  unit.written = false;
  disarmRecords(unit);
  return flushOut(unit.fd, unit.out);
}

int closeAndRelease(size_t slot) {
  UnitState* unit = slots[slot];
  disarmLines(*unit);
  disarmRecords(*unit);
  int error = unit->ops->close(*unit);
  slots[slot] = nullptr;
  delete unit;
  return error;
}

}  // namespace

bool consoleLineOpen() {
  return writingLine(theConsole());
}

int writeConsoleBytes(std::string_view bytes) {
  settleStagedBlocks();
  ConsoleUnit& con = theConsole();
  int error = appendToConsole(STDOUT_FILENO, con.out, bytes);
  if (error == 0) error = flushOut(STDOUT_FILENO, con.out);
  return error;
}

void setCommandLine(int argc, char** argv) {
  argumentCount = argc;
  arguments = argv;
  nextArgument = 1;
}

namespace {

// What an open and a connection to an open descriptor both ask first: no other unit under
// the same name (unless the device allows it), the unit's old connection closed, a free
// slot. 0 with `slot` set, or the status to return.
int claimSlot(UnitNumber unit, std::string_view name, bool shareable, StatusRequest request,
              size_t& slot) {
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, name, request); };
  for (const UnitState* other : slots) {
    if (other && other->number != unit && !shareable && equalIgnoringCase(other->nameView(), name))
      return fail(kAlreadyConnected);
  }
  if (findUnit(unit)) {
    if (int status = closeUnit(unit, request)) return status;
  }
  slot = 0;
  while (slot < kUnitSlots && slots[slot]) ++slot;
  return slot == kUnitSlots ? fail(kNoUnitSlot) : 0;
}

}  // namespace

int openUnit(UnitNumber unit, std::string_view given, StatusRequest request, UnitUse use) {
  settleStagedBlocks();
  char name[kSystemNameLimit + 1];
  char utf8[kSystemNameLimit];
  size_t length = prepareName(systemName(given.substr(0, kNameLimit), utf8), name);
  if (length == 0) {
    IoError failure;
    if (!nameForBlank(unit, name, length, failure)) return raiseIoError(failure, request);
  }
  size_t baseLength = length;
  const DeviceRow* device = findDevice({name, length}, baseLength);
  length = baseLength;
  name[length] = '\0';
  std::string_view prepared(name, length);
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, prepared, request); };

  if (unit == kConsoleUnit) return fail(kInvalidOpen);
  size_t slot = 0;
  if (int status = claimSlot(unit, prepared, device && device->sameFileAllowed, request, slot))
    return status;

  UnitState* state = new (std::nothrow) UnitState;
  if (!state) return fail(kNoMemory);
  state->number = unit;
  std::memcpy(state->name, name, length + 1);
  state->nameLength = static_cast<uint8_t>(length);
  if (int error = connect(*state, device, use)) {
    delete state;
    return fail(error);
  }
  slots[slot] = state;
  return 0;
}

int closeUnit(UnitNumber unit, StatusRequest request) {
  settleStagedBlocks();
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (slots[slot] && slots[slot]->number == unit) {
      IoError failure = makeIoError(0, IoOp::close, slots[slot]->nameView());
      failure.number = closeAndRelease(slot);
      return failure.number == 0 ? 0 : raiseIoError(failure, request);
    }
  }
  return 0;
}

void settleStagedBlocks() {
  settleOthers(nullptr);
}

namespace detail {

FastPath fastPath;
bool largeFileCalls = true;

}  // namespace detail

// After a write that leaves the unit in the written state, its next records are placed
// inline.
int writeUnplacedRecord(UnitNumber unit, std::string_view record, StatusRequest request) {
  if (unit == kConsoleUnit)
    return raiseFor(writeToConsole(record), IoOp::write, kConsoleName, request);
  UnitState* state = findUnit(unit, kFoundForWrite);
  if (!state) {
    if (int status = openUnit(unit, {}, request)) return status;
    state = findUnit(unit, kFoundForWrite);
  }
  // A write that asks for its status learns of its own blocks' failure at once, as a
  // 1024-byte buffer would tell it; the blocks before it are settled as they came.
  const bool settleNow = request != StatusRequest::none && state->out.staged;
  settleOthers(settleNow ? nullptr : state);
  int error = state->ops->write(*state, record);
  if (error == 0 && settleNow) error = settleUnit(*state);
  if (error != 0) return raiseFailure(error, IoOp::write, state->nameView(), request);
  if (recordsInline(*state))
    detail::fastPath.records = {state->number, &state->out, &state->position};
  return 0;
}

namespace {

// What fetchRecord does first for the console, a unit not connected yet, or one whose
// written bytes must go out before it is read; then the fetch, as fetchRecord does.
[[gnu::noinline]] int fetchAfterPreparing(UnitNumber unit, InputRecord& record,
                                          StatusRequest request) {
  IoOp op = IoOp::read;
  if (unit == kConsoleUnit)
    return raiseFor(fetchFromConsole(record, op), op, kConsoleName, request);
  UnitState* state = findUnit(unit);
  if (!state) {
    if (int status = openUnit(unit, {}, request)) return status;
    state = findUnit(unit);
  }
  if (int error = leaveWrittenState(*state)) {
    return raiseFor(error, IoOp::write, state->nameView(), request);
  }
  int status = state->ops->fetch(*state, record, op);
  return status == 0 ? 0 : raiseFailure(status, op, state->nameView(), request);
}

}  // namespace

namespace detail {

int fetchRecordSlowly(UnitNumber unit, InputRecord& record, StatusRequest request) {
  if (unit == kConsoleUnit) return fetchAfterPreparing(unit, record, request);
  UnitState* state = findUnit(unit);
  if (!state || state->written) {
    if (int status = fetchAfterPreparing(unit, record, request)) return status;
    state = findUnit(unit);
  } else {
    IoOp op = IoOp::read;
    if (int status = state->ops->fetch(*state, record, op))
      return raiseFailure(status, op, state->nameView(), request);
  }
  if (state && linesInline(*state)) fastPath.lines = {state->number, &state->in, &state->position};
  return 0;
}

}  // namespace detail

std::string_view unitName(UnitNumber unit) {
  if (unit == kConsoleUnit) return kConsoleName;
  const UnitState* state = findUnit(unit);
  return state ? state->nameView() : std::string_view{};
}

bool isConnected(UnitNumber unit) {
  return unit == kConsoleUnit || findUnit(unit) != nullptr;
}

bool closeAllUnits() {
  settleStagedBlocks();
  bool clean = true;
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (!slots[slot]) continue;
    IoError failure = makeIoError(0, IoOp::close, slots[slot]->nameView());
    failure.number = closeAndRelease(slot);
    if (failure.number != 0) {
      writeIoErrorReport(failure);
      clean = false;
    }
  }
  ConsoleUnit& con = theConsole();
  if (writingLine(con)) {
    writeConsoleBytes("\r\n");
    writingLine(con) = false;
  }
  return clean;
}

void resetUnits() {
  detail::fastPath = {};
  for (UnitState*& unit : slots) {
    if (!unit) continue;
    if (unit->ownsFd) platform().close(unit->fd);
    delete unit;
    unit = nullptr;
  }
  console.ready = false;
  console.lineOpen[0] = console.lineOpen[1] = false;
  console.out.used = 0;
  console.in.start = console.in.end = 0;
  nextArgument = 1;
}

}  // namespace rio

namespace rio {

namespace {

int refuseWrite(UnitState&, std::string_view) {
  return kWriteRefused;
}

constexpr UnitOps kReadOnlyDiskOps{refuseWrite, fetchDisk, closeDisk};

}  // namespace

int connectReadOnly(UnitNumber unit, int fd, std::string_view name, StatusRequest request) {
  settleStagedBlocks();
  std::string_view shown = name.substr(0, IoError::kNameCapacity - 1);
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, shown, request); };
  if (unit == kConsoleUnit || fd < 0) return fail(kInvalidOpen);
  size_t slot = 0;
  if (int status = claimSlot(unit, shown, false, request, slot)) return status;
  struct stat status;
  if (platform().fstat(fd, &status) != 0) return fail(openErrorNumber(errno));
  if (S_ISDIR(status.st_mode)) return fail(kAccessDenied);

  UnitState* state = new (std::nothrow) UnitState;
  if (!state) return fail(kNoMemory);
  state->number = unit;
  std::memcpy(state->name, shown.data(), shown.size());
  state->nameLength = static_cast<uint8_t>(shown.size());
  state->ops = &kReadOnlyDiskOps;
  state->out = {state->buffer, kDiskBufferSize, 0};
  state->in = {state->buffer, kDiskBufferSize, 0, 0};
  state->fd = fd;
  state->access = Access::readOnly;
  state->regular = S_ISREG(status.st_mode);
  state->device = status.st_dev;
  state->inode = status.st_ino;
  state->hasIdentity = true;
  useLargeCalls(*state);
  off_t offset = platform().lseek(fd, 0, SEEK_CUR);
  state->position = offset > 0 ? offset : 0;
  if (sameFileElsewhere(*state)) {
    delete state;
    return fail(kAlreadyConnected);
  }
  slots[slot] = state;
  return 0;
}

std::string_view deviceName(std::string_view name) {
  char prepared[kNameLimit + 1];
  size_t length = prepareName(name.substr(0, kNameLimit), prepared);
  size_t baseLength = length;
  const DeviceRow* device = findDevice({prepared, length}, baseLength);
  return device ? device->base : std::string_view{};
}

}  // namespace rio
