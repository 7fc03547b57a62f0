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
  // The kind of a file by name, before it is opened: a pipe or a device is opened
  // with the one access its unit needs.
  int (*stat)(const char* path, struct stat* status);
  int (*flock)(int fd, int operation);
};

// The calls in force; starts as the real system calls.
PlatformCalls& platform();

// The real system calls, for a test to restore or to wrap.
const PlatformCalls& systemCalls();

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

}  // namespace rio
