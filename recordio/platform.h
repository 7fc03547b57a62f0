// The table of platform calls. Every system call of the record I/O layer and of the
// companions' files goes through it, so that a test can make any one of them fail or act
// at the exact point. The table itself is private: the code calls through platform(), a
// test replaces a call by its name and restores the defaults when done.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace rio {

struct PlatformCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* status);
  int (*isatty)(int fd);
  int (*close)(int fd);
  // Ends the process; never returns to the caller in a real run. A harness that
  // replaces it must not return either (it may longjmp out of the run).
  void (*exit)(int status);
  // The kind of a file by name, before it is opened: a pipe or a device is opened
  // with the one access its unit needs.
  int (*stat)(const char* path, struct stat* status);
  int (*flock)(int fd, int operation);
  // Reads at an offset without moving the descriptor's own.
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  // What an output file written beside its final name needs: the name's own entry (a
  // symbolic link is followed by hand, to rename into its target's directory), the old
  // file's owner and mode kept, and the rename into place or the removal.
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // The companions' stdio inputs and spooled copies. New calls go at the end.
  std::FILE* (*fopen)(const char* path, const char* mode);
  int (*mkstemp)(char* pattern);
  // The processors the process may run on: the writing thread of a listing is started
  // only where there are two.
  int (*sched_getaffinity)(pid_t pid, size_t size, cpu_set_t* set);
  // Starts writing a file's dirty pages to disk (the writing thread, as it goes).
  int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned int flags);
};

// The calls in force; they start as the real system calls.
const PlatformCalls& platform();

// The real system calls, for a test's replacement to pass a call on to.
const PlatformCalls& systemCalls();

// Any call of the table, as the by-name functions carry it.
using AnyPlatformCall = void (*)();

namespace detail {
// One address for each type of call, so that a call set by name is checked against the
// type of the call it replaces.
template <class Call>
inline constexpr char kCallType = 0;
// A call's type without noexcept, which the C library declares on some of its functions.
template <class Call>
struct PlainCall {
  using Type = Call;
};
template <class Result, class... Arguments>
struct PlainCall<Result (*)(Arguments...) noexcept> {
  using Type = Result (*)(Arguments...);
};
int setPlatformCall(const char* name, AnyPlatformCall call, const void* type);
}  // namespace detail

// Replaces the call named `name` (a field of PlatformCalls: "open", "rename"...) with
// `call`, a function or a lambda without captures of that call's type. Returns 0, ENOENT
// for a name the table does not hold, or EINVAL for a call of another type.
template <class Call>
int setPlatformCall(const char* name, Call call) {
  using Pointer = typename detail::PlainCall<decltype(+call)>::Type;
  Pointer pointer = +call;
  return detail::setPlatformCall(name, reinterpret_cast<AnyPlatformCall>(pointer),
                                 &detail::kCallType<Pointer>);
}

// The call in force under `name`, or null for a name the table does not hold; compare it,
// do not call it.
AnyPlatformCall getPlatformCall(const char* name);

// The name after `name` in the table (the first for null), or null after the last.
const char* nextPlatformCall(const char* name);

// Every call back to the real system call.
void restorePlatformCalls();

// Readies the process before anything else runs. Each of the standard descriptors 0, 1
// and 2 that is closed gets /dev/null opened for the other direction (write-only on 0,
// read-only on 1 and 2): the stream still fails as a closed one does, and no file that
// the run opens can take its number. SIGPIPE and SIGXFSZ are ignored, so that a write
// to a pipe nobody reads or past the file size limit fails as a call and is reported.
// It also notes which regular files the standard streams are.
void prepareProcess();

// Whether the file is one that a standard stream was, as a regular file, when
// prepareProcess ran; never before it runs.
bool isStandardStreamFile(dev_t device, ino_t inode);

// The file that SIGINT, SIGTERM or SIGHUP removes before the process ends as the signal
// would (null: none; a signal the process ignored stays ignored): the run's temporary
// file, the one this run made and nothing else. One file at a time, the last one given;
// false, and none, for a path too long to keep.
bool removeOnSignal(const char* path);

}  // namespace rio
