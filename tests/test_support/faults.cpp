#include "test_support/faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "recordio/platform.h"

namespace support::faults {

namespace {

struct Hooks {
  Rule rule;
  int seen = 0;
  int logFd = -1;
  char paths[256][64] = {};  // the name each descriptor was opened by
};
Hooks hooks;

const rio::PlatformCalls& real() {
  return rio::systemCalls();
}

const char* pathOf(int fd) {
  return fd >= 0 && fd < 256 ? hooks.paths[fd] : "";
}

void logCall(Call call, int fd, const char* path) {
  if (hooks.logFd < 0) return;
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s %d %s\n", kCallNames[int(call)], fd, path);
  if (::write(hooks.logFd, line, size_t(n)) != n) _exit(124);
}

// Whether this call is one to fail, and with what.
bool failsNow(Call call, int fd, const char* path, int& fault, int flags = 0, size_t count = 0) {
  const Rule& rule = hooks.rule;
  if (!rule.active || rule.call != call) return false;
  if (rule.spareStreams && fd >= 0 && fd <= 2) return false;
  if (!rule.path.empty() && rule.path != path) return false;
  if (rule.fd >= 0 && rule.fd != fd) return false;
  if (rule.openAccess >= 0 && (flags & O_ACCMODE) != rule.openAccess) return false;
  if (rule.fromByte >= 0 && (call == Call::read || call == Call::write)) {
    fault = rule.errors.at(0);
    return real().lseek(fd, 0, SEEK_CUR) + off_t(count) > off_t(rule.fromByte);
  }
  int index = ++hooks.seen - rule.nth;
  if (index < 0 || index >= static_cast<int>(rule.errors.size())) return false;
  fault = rule.errors[static_cast<size_t>(index)];
  return true;
}

int hookedOpen(const char* path, int flags, mode_t mode) {
  int fault;
  if (failsNow(Call::open, -1, path, fault, flags)) return errno = fault, -1;
  int fd = real().open(path, flags, mode);
  if (fd >= 0 && fd < 256) std::snprintf(hooks.paths[fd], sizeof hooks.paths[fd], "%s", path);
  logCall(Call::open, fd, path);
  return fd;
}
ssize_t hookedRead(int fd, void* buffer, size_t count) {
  int fault;
  if (failsNow(Call::read, fd, pathOf(fd), fault, 0, count)) return errno = fault, -1;
  logCall(Call::read, fd, pathOf(fd));
  return real().read(fd, buffer, count);
}
ssize_t hookedWrite(int fd, const void* buffer, size_t count) {
  int fault;
  if (failsNow(Call::write, fd, pathOf(fd), fault, 0, count)) {
    if (fault == kShortWrite) return real().write(fd, buffer, count / 2);
    if (fault == kNoBytes) return 0;
    return errno = fault, -1;
  }
  logCall(Call::write, fd, pathOf(fd));
  return real().write(fd, buffer, count);
}
// lseek and fstat may fail but are not logged: the logs show the calls that move bytes
// and descriptors.
off_t hookedLseek(int fd, off_t offset, int whence) {
  int fault;
  if (failsNow(Call::lseek, fd, pathOf(fd), fault)) return errno = fault, -1;
  return real().lseek(fd, offset, whence);
}
int hookedFtruncate(int fd, off_t length) {
  int fault;
  if (failsNow(Call::ftruncate, fd, pathOf(fd), fault)) return errno = fault, -1;
  logCall(Call::ftruncate, fd, pathOf(fd));
  return real().ftruncate(fd, length);
}
int hookedFstat(int fd, struct stat* status) {
  int fault;
  if (failsNow(Call::fstat, fd, pathOf(fd), fault)) return errno = fault, -1;
  return real().fstat(fd, status);
}
int hookedClose(int fd) {
  int fault;
  if (failsNow(Call::close, fd, pathOf(fd), fault)) {
    // The descriptor is gone all the same, as after a failed close on Linux.
    real().close(fd);
    return errno = fault, -1;
  }
  logCall(Call::close, fd, pathOf(fd));
  return real().close(fd);
}

}  // namespace

void install(const Rule& rule, const std::string& log) {
  if (hooks.logFd >= 0) ::close(hooks.logFd);
  hooks = Hooks{};
  hooks.rule = rule;
  if (!log.empty()) hooks.logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  rio::PlatformCalls& calls = rio::platform();
  calls.open = hookedOpen;
  calls.read = hookedRead;
  calls.write = hookedWrite;
  calls.lseek = hookedLseek;
  calls.ftruncate = hookedFtruncate;
  calls.fstat = hookedFstat;
  calls.close = hookedClose;
}

}  // namespace support::faults
