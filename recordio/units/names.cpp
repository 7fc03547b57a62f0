// Names: blanks, the command-line arguments and the file-name prompt that stand in for
// them, the system's spelling of a name; and the opening of a file by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recordio/platform.h"
#include "recordio/units/console.h"
#include "recordio/units/console_encoding.h"
#include "recordio/units/unit_state.h"

namespace rio {

namespace {

constexpr size_t kArgumentLimit = 80;
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;

char upperLatin(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int argumentCount = 0;
char** arguments = nullptr;
int nextArgument = 1;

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

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperLatin(a[i]) != upperLatin(b[i])) return false;
  }
  return true;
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
    int status = readAnswerLine(answer);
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

void rewindArguments() {
  nextArgument = 1;
}

void setCommandLine(int argc, char** argv) {
  argumentCount = argc;
  arguments = argv;
  nextArgument = 1;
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
  unit.openedSize = status.st_size;
  unit.lockSettled = !unit.regular;
  unit.device = status.st_dev;
  unit.inode = status.st_ino;
  unit.hasIdentity = true;
  return 0;
}

}  // namespace rio
