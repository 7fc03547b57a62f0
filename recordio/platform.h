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
  // A temporary file of its own, made from a pattern ending in XXXXXX.
  int (*mkstemp)(char* pattern);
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

// The file that SIGINT, SIGTERM or SIGHUP removes before the process ends as the signal
// would (null: none; a signal the process ignored stays ignored): the run's temporary
// file, the one this run made and nothing else. One file at a time, the last one given;
// false, and none, for a path too long to keep.
bool removeOnSignal(const char* path);

}  // namespace rio
