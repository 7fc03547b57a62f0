/*
 * Makes chosen system calls fail on demand by putting wrappers into the platform table that the
 * record I/O layer calls through. Most wrappers ask failsNow whether a rule applies; if so they
 * set errno and return the call's failure value, otherwise they may log the call and pass it to
 * the real one. Wrappers that open files remember the name for the descriptor, so that later calls
 * on the number can be matched by path. All this state sits in the single `hooks` object, which
 * install must fill before the wrappers are used.
 */
#include "test_support/faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "recordio/platform.h"

namespace support::faults {

namespace {

// The state of one installation. `rules` and `seen` run in parallel, so rule i counts its calls in
// seen[i].
struct Hooks {
  std::vector<Rule> rules;
  std::vector<int> seen;  // each rule's matching calls so far
  int logFd = -1;
  void (*exit)(int) = nullptr;  // the exit in force before: a harness's own stays
  char paths[256][64] = {};     // the name each descriptor was opened by
};
// Global because the table holds plain function pointers, which cannot carry a context of their
// own.
Hooks hooks;

// Calls pass to the system's own table and not to the current one, where a wrapper would end up
// calling itself.
const rio::PlatformCalls& real() {
  return rio::systemCalls();
}

// Gives an empty name for a descriptor out of range or not opened through the wrappers, such as an
// inherited standard stream.
const char* pathOf(int fd) {
  return fd >= 0 && fd < 256 ? hooks.paths[fd] : "";
}

void notePath(int fd, const char* path) {
  // A failed open passes -1 and is ignored. Names are cut to 63 bytes, and an entry stays after
  // close until the number is used again.
  if (fd >= 0 && fd < 256) std::snprintf(hooks.paths[fd], sizeof hooks.paths[fd], "%s", path);
}

void logCall(Call call, int fd, const char* path) {
  if (hooks.logFd < 0) return;
  char line[160];
  int n = std::snprintf(line, sizeof line, "%s %d %s\n", kCallNames[int(call)], fd, path);
  // Writes with ::write directly, so logging neither triggers a rule nor adds to its count. A log
  // line that cannot be written whole ends the process with 124.
  if (::write(hooks.logFd, line, size_t(n)) != n) _exit(124);
}

bool matchesName(const std::string& pattern, const char* path) {
  // A trailing '*' compares only what stands before it: "out*" matches "out.txt" and "out", and
  // "*" alone matches even an empty name.
  if (!pattern.empty() && pattern.back() == '*') {
    return std::string_view(path).substr(0, pattern.size() - 1) ==
           std::string_view(pattern).substr(0, pattern.size() - 1);
  }
  return pattern == path;
}

// Whether this call is one to fail, and with what. `other` is a second name the rule's
// path may match (a rename's target).
bool failsNow(Call call, int fd, const char* path, int& fault, int flags = 0, size_t count = 0,
              const char* other = nullptr) {
  // Rules are tried in order and the first one due decides. A matching rule that is not due still
  // counts the call, while rules behind the deciding one do not see it.
  for (size_t i = 0; i < hooks.rules.size(); ++i) {
    const Rule& rule = hooks.rules[i];
    if (!rule.active || rule.call != call) continue;
    if (rule.spareStreams && fd >= 0 && fd <= 2) continue;
    if (!rule.path.empty() && !matchesName(rule.path, path) &&
        !(other && matchesName(rule.path, other))) {
      continue;
    }
    // Calls on a name come in with descriptor -1, so a rule that sets a descriptor never applies
    // to them.
    if (rule.fd >= 0 && rule.fd != fd) continue;
    // The mask drops flags such as O_CREAT and O_TRUNC, leaving read, write or both to compare.
    if (rule.openAccess >= 0 && (flags & O_ACCMODE) != rule.openAccess) continue;
    if (rule.fromByte >= 0 && (call == Call::read || call == Call::write)) {
      fault = rule.errors.at(0);
      // Fails a transfer that would go past the limit. With fromByte 100, 50 bytes at offset 50
      // end at 100 and pass; at offset 60 they would end at 110 and fail. Such a rule is not
      // counted, so it fails again each time with its first error. The offset is asked of the real
      // lseek so that no lseek rule is disturbed.
      if (real().lseek(fd, 0, SEEK_CUR) + off_t(count) > off_t(rule.fromByte)) return true;
      continue;
    }
    // `nth` counts from 1 and the errors apply to consecutive calls. With nth 3 and two errors,
    // calls 3 and 4 give index 0 and 1 and fail; call 5 gives 2, past the list, and passes.
    int index = ++hooks.seen[i] - rule.nth;
    if (index < 0 || index >= static_cast<int>(rule.errors.size())) continue;
    fault = rule.errors[static_cast<size_t>(index)];
    return true;
  }
  return false;
}

// The common shape of a call on a descriptor: failed with the rule's error, else logged
// (when `logged`) and passed on.
template <Call kind, bool logged, auto Member, class... Arguments>
auto onDescriptor(int fd, Arguments... arguments) {
  int fault;
  if (failsNow(kind, fd, pathOf(fd), fault)) {
    errno = fault;
    // Gives -1 the real call's own type, since both returns of an auto function must agree.
    // decltype does not carry out the call.
    return decltype((real().*Member)(fd, arguments...))(-1);
  }
  // Logged before the call is made, so the line shows the attempt and not its outcome.
  if (logged) logCall(kind, fd, pathOf(fd));
  return (real().*Member)(fd, arguments...);
}

// The same for a call on a name.
template <Call kind, auto Member, class... Arguments>
auto onName(const char* path, Arguments... arguments) {
  int fault;
  if (failsNow(kind, -1, path, fault)) {
    errno = fault;
    return decltype((real().*Member)(path, arguments...))(-1);
  }
  logCall(kind, -1, path);
  return (real().*Member)(path, arguments...);
}

int hookedOpen(const char* path, int flags, mode_t mode) {
  int fault;
  if (failsNow(Call::open, -1, path, fault, flags)) return errno = fault, -1;
  int fd = real().open(path, flags, mode);
  notePath(fd, path);
  // Logged after the call, unlike reads and writes, because the descriptor is known only now; an
  // open that really fails is logged with -1.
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
    // These two values are not errno codes but kinds of incomplete write. The short one really
    // writes half, so 9 bytes become 4, and the other writes nothing and returns 0. Neither is
    // logged.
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
  return onDescriptor<Call::lseek, false, &rio::PlatformCalls::lseek>(fd, offset, whence);
}
int hookedFtruncate(int fd, off_t length) {
  return onDescriptor<Call::ftruncate, true, &rio::PlatformCalls::ftruncate>(fd, length);
}
int hookedFstat(int fd, struct stat* status) {
  return onDescriptor<Call::fstat, false, &rio::PlatformCalls::fstat>(fd, status);
}
// A failed isatty answers "not a terminal", as the real one does for other files.
int hookedIsatty(int fd) {
  int fault;
  if (failsNow(Call::isatty, fd, pathOf(fd), fault)) return errno = fault, 0;
  logCall(Call::isatty, fd, pathOf(fd));
  return real().isatty(fd);
}
int hookedClose(int fd) {
  int fault;
  if (failsNow(Call::close, fd, pathOf(fd), fault)) {
    // The descriptor is gone all the same, as after a failed close on Linux.
    real().close(fd);
    // errno is set after the real close, which could otherwise overwrite it.
    return errno = fault, -1;
  }
  logCall(Call::close, fd, pathOf(fd));
  return real().close(fd);
}
void hookedExit(int status) {
  // Neither failed nor logged; it goes to the exit that install found in the table, so a harness
  // that jumps out keeps working.
  hooks.exit(status);
}
int hookedStat(const char* path, struct stat* status) {
  return onName<Call::stat, &rio::PlatformCalls::stat>(path, status);
}
int hookedFlock(int fd, int operation) {
  return onDescriptor<Call::flock, true, &rio::PlatformCalls::flock>(fd, operation);
}
ssize_t hookedPread(int fd, void* buffer, size_t count, off_t offset) {
  // The byte limit covers only read and write, so a rule on pread goes by its call count.
  return onDescriptor<Call::pread, true, &rio::PlatformCalls::pread>(fd, buffer, count, offset);
}
int hookedLstat(const char* path, struct stat* status) {
  return onName<Call::lstat, &rio::PlatformCalls::lstat>(path, status);
}
ssize_t hookedReadlink(const char* path, char* buffer, size_t size) {
  return onName<Call::readlink, &rio::PlatformCalls::readlink>(path, buffer, size);
}
int hookedFchown(int fd, uid_t owner, gid_t group) {
  return onDescriptor<Call::fchown, true, &rio::PlatformCalls::fchown>(fd, owner, group);
}
int hookedFchmod(int fd, mode_t mode) {
  return onDescriptor<Call::fchmod, true, &rio::PlatformCalls::fchmod>(fd, mode);
}
int hookedFsync(int fd) {
  return onDescriptor<Call::fsync, true, &rio::PlatformCalls::fsync>(fd);
}
int hookedRename(const char* from, const char* to) {
  int fault;
  // The rule's path may name either end of the rename, but the log shows only the target.
  if (failsNow(Call::rename, -1, from, fault, 0, 0, to)) return errno = fault, -1;
  logCall(Call::rename, -1, to);
  return real().rename(from, to);
}
int hookedUnlink(const char* path) {
  return onName<Call::unlink, &rio::PlatformCalls::unlink>(path);
}
std::FILE* hookedFopen(const char* path, const char* mode) {
  int fault;
  if (failsNow(Call::fopen, -1, path, fault)) return errno = fault, nullptr;
  std::FILE* file = real().fopen(path, mode);
  // The descriptor beneath the stream gets the name, so calls made on that number can be matched
  // too.
  int fd = file ? fileno(file) : -1;
  notePath(fd, path);
  logCall(Call::fopen, fd, path);
  return file;
}
int hookedMkstemp(char* pattern) {
  int fault;
  // The rule is compared with the pattern, its X's still in place. The name remembered afterwards
  // is the one mkstemp filled in, so rules for later calls on this file need a trailing '*'.
  if (failsNow(Call::mkstemp, -1, pattern, fault)) return errno = fault, -1;
  int fd = real().mkstemp(pattern);
  notePath(fd, pattern);
  logCall(Call::mkstemp, fd, pattern);
  return fd;
}

// Not logged: it moves neither bytes nor descriptors.
int hookedSchedGetaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  int fault;
  if (failsNow(Call::sched_getaffinity, -1, "", fault)) return errno = fault, -1;
  return real().sched_getaffinity(pid, size, set);
}
int hookedSyncFileRange(int fd, off_t offset, off_t count, unsigned int flags) {
  return onDescriptor<Call::sync_file_range, false, &rio::PlatformCalls::sync_file_range>(
      fd, offset, count, flags);
}

}  // namespace

void install(const Rule& rule, const std::string& log) {
  install(std::vector<Rule>{rule}, log);
}

void install(const std::vector<Rule>& rules, const std::string& log) {
  // The old log's descriptor must be closed before `hooks` is replaced, which would forget it.
  if (hooks.logFd >= 0) ::close(hooks.logFd);
  // On a second install the table already holds hookedExit. Saving that as the exit to call would
  // make it call itself without end, so the one saved earlier is carried over.
  void (*exit)(int) = rio::platform().exit == hookedExit ? hooks.exit : rio::platform().exit;
  // Clears counts and remembered names, so files opened before this point have no name for a rule
  // to match.
  hooks = Hooks{};
  hooks.rules = rules;
  hooks.seen.assign(rules.size(), 0);
  hooks.exit = exit;
  if (!log.empty()) hooks.logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The wrappers go in whatever the rules say, because names and the log depend on them; an empty
  // rule list with a log only records.
  rio::setPlatformCall("open", hookedOpen);
  rio::setPlatformCall("read", hookedRead);
  rio::setPlatformCall("write", hookedWrite);
  rio::setPlatformCall("lseek", hookedLseek);
  rio::setPlatformCall("ftruncate", hookedFtruncate);
  rio::setPlatformCall("fstat", hookedFstat);
  rio::setPlatformCall("isatty", hookedIsatty);
  rio::setPlatformCall("close", hookedClose);
  rio::setPlatformCall("exit", hookedExit);
  rio::setPlatformCall("stat", hookedStat);
  rio::setPlatformCall("flock", hookedFlock);
  rio::setPlatformCall("pread", hookedPread);
  rio::setPlatformCall("lstat", hookedLstat);
  rio::setPlatformCall("readlink", hookedReadlink);
  rio::setPlatformCall("fchown", hookedFchown);
  rio::setPlatformCall("fchmod", hookedFchmod);
  rio::setPlatformCall("fsync", hookedFsync);
  rio::setPlatformCall("rename", hookedRename);
  rio::setPlatformCall("unlink", hookedUnlink);
  rio::setPlatformCall("fopen", hookedFopen);
  rio::setPlatformCall("mkstemp", hookedMkstemp);
  rio::setPlatformCall("sched_getaffinity", hookedSchedGetaffinity);
  rio::setPlatformCall("sync_file_range", hookedSyncFileRange);
}

}  // namespace support::faults
