// The one fault injector of the tests: every call of the table of platform calls made
// to fail under a rule, and the calls logged, through the real system calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support::faults {

// The calls of the table, in its order: kCallNames holds their names there.
enum class Call : uint8_t {
  open,
  read,
  write,
  lseek,
  ftruncate,
  fstat,
  isatty,
  close,
  exit,
  stat,
  flock,
  pread,
  lstat,
  readlink,
  fchown,
  fchmod,
  fsync,
  rename,
  unlink,
  fopen,
  mkstemp,
  sched_getaffinity,
  sync_file_range,
};
inline constexpr const char* kCallNames[] = {"open",           "read",
                                             "write",          "lseek",
                                             "ftruncate",      "fstat",
                                             "isatty",         "close",
                                             "exit",           "stat",
                                             "flock",          "pread",
                                             "lstat",          "readlink",
                                             "fchown",         "fchmod",
                                             "fsync",          "rename",
                                             "unlink",         "fopen",
                                             "mkstemp",        "sched_getaffinity",
                                             "sync_file_range"};

// What a failing write does instead of setting errno: stores half its bytes, or none.
inline constexpr int kShortWrite = -1;
inline constexpr int kNoBytes = -2;

// While active: from the nth matching call on, each fails in turn with the next of
// `errors`; later calls pass. exit never fails: it is passed on.
struct Rule {
  bool active = false;
  Call call = Call::open;
  int nth = 1;
  std::vector<int> errors;
  // Only calls on this name (a file opened by it; either name of a rename; the pattern
  // of a mkstemp); ending in '*', on names that start so; empty: any.
  std::string path;
  int fd = -1;                // only calls on this descriptor; -1: any
  int openAccess = -1;        // only opens with this O_ACCMODE; -1: any
  bool spareStreams = false;  // calls on descriptors 0-2 neither counted nor failed
  // With read or write, from this byte of a file on: each call whose bytes reach it
  // fails with errors[0], however the bytes are split into calls (a disk that fails from
  // there); `nth` is then not used.
  long fromByte = -1;
};

// Puts the injector in the table of platform calls under `rule`, every call of it, and
// logs each call but lseek, fstat and exit as a line "call fd name" to `log` if given (a
// path, truncated first).
void install(const Rule& rule, const std::string& log = "");

// The same under several rules at once, each counting its own calls; the first that
// fails a call decides.
void install(const std::vector<Rule>& rules, const std::string& log = "");

}  // namespace support::faults
