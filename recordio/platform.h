// The table of platform calls. Every system call of the record I/O layer goes
// through it, so that a test can make any one of them fail.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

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
};

// The calls in force; starts as the real system calls.
PlatformCalls& platform();

// The real system calls, for a test to restore or to wrap.
const PlatformCalls& systemCalls();

}  // namespace rio
