#include "recordio/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>

namespace rio {

namespace {

int systemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
void systemExit(int status) {
  ::_exit(status);
}

constexpr PlatformCalls kSystemCalls{.open = systemOpen,
                                     .read = ::read,
                                     .write = ::write,
                                     .lseek = ::lseek,
                                     .ftruncate = ::ftruncate,
                                     .fstat = ::fstat,
                                     .isatty = ::isatty,
                                     .close = ::close,
                                     .exit = systemExit,
                                     .stat = ::stat,
                                     .flock = ::flock,
                                     .pread = ::pread,
                                     .lstat = ::lstat,
                                     .readlink = ::readlink,
                                     .fchown = ::fchown,
                                     .fchmod = ::fchmod,
                                     .fsync = ::fsync,
                                     .rename = ::rename,
                                     .unlink = ::unlink,
                                     .fopen = ::fopen,
                                     .mkstemp = ::mkstemp,
                                     .sched_getaffinity = ::sched_getaffinity,
                                     .sync_file_range = ::sync_file_range};

PlatformCalls calls = kSystemCalls;

// One entry a call, in the order of PlatformCalls: its name, its type, and how to set
// and read it.
struct CallEntry {
  const char* name;
  const void* type;
  void (*set)(AnyPlatformCall call);
  AnyPlatformCall (*get)();
};

template <auto Member>
constexpr CallEntry entry(const char* name) {
  using Pointer = std::remove_reference_t<decltype(calls.*Member)>;
  return {name, &detail::kCallType<Pointer>,
          [](AnyPlatformCall call) { calls.*Member = reinterpret_cast<Pointer>(call); },
          [] { return reinterpret_cast<AnyPlatformCall>(calls.*Member); }};
}

#define RIO_CALL(member) entry<&PlatformCalls::member>(#member)
constexpr CallEntry kEntries[] = {
    RIO_CALL(open),
    RIO_CALL(read),
    RIO_CALL(write),
    RIO_CALL(lseek),
    RIO_CALL(ftruncate),
    RIO_CALL(fstat),
    RIO_CALL(isatty),
    RIO_CALL(close),
    RIO_CALL(exit),
    RIO_CALL(stat),
    RIO_CALL(flock),
    RIO_CALL(pread),
    RIO_CALL(lstat),
    RIO_CALL(readlink),
    RIO_CALL(fchown),
    RIO_CALL(fchmod),
    RIO_CALL(fsync),
    RIO_CALL(rename),
    RIO_CALL(unlink),
    RIO_CALL(fopen),
    RIO_CALL(mkstemp),
    RIO_CALL(sched_getaffinity),
    RIO_CALL(sync_file_range),
};
#undef RIO_CALL
static_assert(sizeof kEntries / sizeof kEntries[0] * sizeof(AnyPlatformCall) ==
                  sizeof(PlatformCalls),
              "every call of the table has its entry");

const CallEntry* findEntry(const char* name) {
  if (!name) return nullptr;
  for (const CallEntry& entry : kEntries) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// Fills a closed standard descriptor with one that fails as it did: reads on 0, writes
// on 1 and 2. Without it the run cannot keep its files off these numbers, so it stops.
void fillClosedDescriptor(int fd) {
  int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  if (opened < 0) {
    // No /dev: the end of a pipe that cannot be used that way does as well.
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(1);
    bool keepWriteEnd = fd == STDIN_FILENO;
    opened = ends[keepWriteEnd ? 1 : 0];
    ::close(ends[keepWriteEnd ? 0 : 1]);
  }
  if (opened != fd) {
    // The lower descriptors are open, so this is rare: only a pipe end can land elsewhere.
    if (::dup2(opened, fd) < 0) ::_exit(1);
    ::close(opened);
  }
}

// The regular files that the standard streams were when the process was readied.
struct StandardFile {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};
StandardFile standardFiles[3];

// The file a signal removes: the path is written before the flag is raised and the flag
// lowered before the path changes, so the handler reads a whole path or none.
char signalRemovalPath[PATH_MAX];
volatile std::sig_atomic_t signalRemovalArmed = 0;
constexpr int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: the file removed, then the signal again at its default
// action, which ends the process once the handler returns and unblocks it.
extern "C" void removeAndRaise(int number) {
  if (signalRemovalArmed) ::unlink(signalRemovalPath);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

void installRemovalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = removeAndRaise;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kRemovalSignals) sigaddset(&action.sa_mask, number);
  for (int number : kRemovalSignals) {
    struct sigaction old {};
    if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      ::sigaction(number, &action, nullptr);
    }
  }
}

}  // namespace

bool removeOnSignal(const char* path) {
  signalRemovalArmed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!path) return true;
  size_t length = std::strlen(path);
  if (length >= sizeof signalRemovalPath) return false;
  std::memcpy(signalRemovalPath, path, length + 1);
  installRemovalHandlers();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signalRemovalArmed = 1;
  return true;
}

const PlatformCalls& systemCalls() {
  return kSystemCalls;
}

void prepareProcess() {
  // In order, so that each open takes the lowest free number, the one being filled.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) fillClosedDescriptor(fd);
    struct stat status;
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    standardFiles[fd] = regular ? StandardFile{true, status.st_dev, status.st_ino} : StandardFile{};
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool isStandardStreamFile(dev_t device, ino_t inode) {
  for (const StandardFile& file : standardFiles) {
    if (file.regular && file.device == device && file.inode == inode) return true;
  }
  return false;
}

const PlatformCalls& platform() {
  return calls;
}

int detail::setPlatformCall(const char* name, AnyPlatformCall call, const void* type) {
  const CallEntry* entry = findEntry(name);
  if (!entry) return ENOENT;
  if (entry->type != type || !call) return EINVAL;
  entry->set(call);
  return 0;
}

AnyPlatformCall getPlatformCall(const char* name) {
  const CallEntry* entry = findEntry(name);
  return entry ? entry->get() : nullptr;
}

const char* nextPlatformCall(const char* name) {
  if (!name) return kEntries[0].name;
  const CallEntry* entry = findEntry(name);
  if (!entry || entry + 1 == std::end(kEntries)) return nullptr;
  return entry[1].name;
}

void restorePlatformCalls() {
  calls = kSystemCalls;
}

}  // namespace rio
