// A whole run in process over an arbitrary source catalog and arbitrary answers. The
// input is the catalog, then a marker line, then the answers; without a marker all of
// it is the catalog and the answers are the usual ones. Files live in memory behind the
// platform table, so no name a run is given can touch the disk. The run's exit comes
// back to the harness as an exception rather than a longjmp: unwinding runs the
// destructors of the frames it leaves, as the end of the process would make moot, so
// that no state of one run (a record buffer held, its bytes) leaks into the next.
//   "\n@@ANSWERS@@\n"   standard input and output are redirected files
//   "\n@@TERMINAL@@\n"  both are a terminal: one line per read of standard input
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "recordio/platform.h"
#include "recordio/units/units.h"
#include "zumar/driver.h"

namespace {

constexpr std::string_view kAnswersMarker = "\n@@ANSWERS@@\n";
constexpr std::string_view kTerminalMarker = "\n@@TERMINAL@@\n";
constexpr std::string_view kDefaultAnswers = "c\nl\n19000101 29991231\nTITLE\n01\n";
// A file stops growing here, as a full disk would stop it.
constexpr size_t kFileCapacity = 16 * 1024;
constexpr int kFirstFileDescriptor = 10;

// The files of the run: "c" holds the catalog, "r" is write-protected, "d" is a
// directory; any other name is created on first open, "d/..." inside the directory.
struct MemoryFile {
  std::string name;
  std::string bytes;
  bool directory = false;
  bool readOnly = false;
};

struct OpenFile {
  int file = -1;  // index into files, -1 when the descriptor is free
  int access = O_RDONLY;
  size_t position = 0;
};

struct World {
  std::vector<MemoryFile> files;
  std::vector<OpenFile> open;
  std::string_view answers;
  size_t answered = 0;
  bool terminal = false;
  int status = -1;
};

World world;

int findFile(std::string_view name) {
  for (size_t i = 0; i < world.files.size(); ++i) {
    if (world.files[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

OpenFile* openFile(int fd) {
  size_t index = static_cast<size_t>(fd - kFirstFileDescriptor);
  if (fd < kFirstFileDescriptor || index >= world.open.size()) return nullptr;
  return world.open[index].file < 0 ? nullptr : &world.open[index];
}

int memoryOpen(const char* path, int flags, mode_t) {
  std::string_view name(path);
  int file = findFile(name);
  int access = flags & O_ACCMODE;
  if (file >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) return errno = EEXIST, -1;
  if (file < 0) {
    if (!(flags & O_CREAT)) return errno = ENOENT, -1;
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) {
      int parent = findFile(name.substr(0, slash));
      if (parent < 0 || !world.files[static_cast<size_t>(parent)].directory) {
        return errno = ENOENT, -1;
      }
    }
    if (name.empty() || name.back() == '/') return errno = EISDIR, -1;
    world.files.push_back(MemoryFile{std::string(name), {}, false, false});
    file = static_cast<int>(world.files.size() - 1);
  } else {
    const MemoryFile& existing = world.files[static_cast<size_t>(file)];
    if (existing.directory && access != O_RDONLY) return errno = EISDIR, -1;
    if (existing.readOnly && access != O_RDONLY) return errno = EACCES, -1;
    if ((flags & O_TRUNC) && access != O_RDONLY)
      world.files[static_cast<size_t>(file)].bytes.clear();
  }
  if (world.open.size() >= 64) return errno = EMFILE, -1;
  world.open.push_back(OpenFile{file, access, 0});
  return kFirstFileDescriptor + static_cast<int>(world.open.size() - 1);
}

ssize_t memoryRead(int fd, void* buffer, size_t count) {
  if (fd == STDIN_FILENO) {
    std::string_view left = world.answers.substr(world.answered);
    size_t n = left.size() < count ? left.size() : count;
    if (world.terminal) {
      size_t lineEnd = left.find('\n');
      if (lineEnd != std::string_view::npos && lineEnd + 1 < n) n = lineEnd + 1;
    }
    std::memcpy(buffer, left.data(), n);
    world.answered += n;
    return static_cast<ssize_t>(n);
  }
  OpenFile* open = openFile(fd);
  if (!open || open->access == O_WRONLY) return errno = EBADF, -1;
  const MemoryFile& file = world.files[static_cast<size_t>(open->file)];
  if (file.directory) return errno = EISDIR, -1;
  if (open->position >= file.bytes.size()) return 0;
  size_t n = file.bytes.size() - open->position;
  if (n > count) n = count;
  std::memcpy(buffer, file.bytes.data() + open->position, n);
  open->position += n;
  return static_cast<ssize_t>(n);
}

ssize_t memoryWrite(int fd, const void* buffer, size_t count) {
  if (fd == STDOUT_FILENO || fd == STDERR_FILENO) return static_cast<ssize_t>(count);
  OpenFile* open = openFile(fd);
  if (!open || open->access == O_RDONLY) return errno = EBADF, -1;
  MemoryFile& file = world.files[static_cast<size_t>(open->file)];
  if (open->position >= kFileCapacity) return errno = ENOSPC, -1;
  size_t n = kFileCapacity - open->position;
  if (n > count) n = count;
  if (file.bytes.size() < open->position + n) file.bytes.resize(open->position + n);
  std::memcpy(file.bytes.data() + open->position, buffer, n);
  open->position += n;
  return static_cast<ssize_t>(n);
}

// A read at an offset, leaving the file's position where it was.
ssize_t memoryPread(int fd, void* buffer, size_t count, off_t offset) {
  OpenFile* open = openFile(fd);
  if (!open) return errno = fd <= STDERR_FILENO ? ESPIPE : EBADF, -1;
  if (offset < 0) return errno = EINVAL, -1;
  size_t kept = open->position;
  open->position = static_cast<size_t>(offset);
  ssize_t n = memoryRead(fd, buffer, count);
  open->position = kept;
  return n;
}

off_t memorySeek(int fd, off_t offset, int whence) {
  OpenFile* open = openFile(fd);
  if (!open) return errno = fd <= STDERR_FILENO ? ESPIPE : EBADF, -1;
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? static_cast<off_t>(open->position)
               : whence == SEEK_END
                   ? static_cast<off_t>(world.files[static_cast<size_t>(open->file)].bytes.size())
                   : -1;
  if (base < 0 || base + offset < 0) return errno = EINVAL, -1;
  open->position = static_cast<size_t>(base + offset);
  return base + offset;
}

int memoryTruncate(int fd, off_t length) {
  OpenFile* open = openFile(fd);
  if (!open) return errno = EBADF, -1;
  if (open->access == O_RDONLY || length < 0) return errno = EINVAL, -1;
  if (static_cast<size_t>(length) > kFileCapacity) return errno = EFBIG, -1;
  world.files[static_cast<size_t>(open->file)].bytes.resize(static_cast<size_t>(length));
  return 0;
}

int memoryStat(int fd, struct stat* status) {
  std::memset(status, 0, sizeof *status);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    status->st_mode = world.terminal ? S_IFCHR | 0620 : S_IFREG | 0644;
    return 0;
  }
  OpenFile* open = openFile(fd);
  if (!open) return errno = EBADF, -1;
  const MemoryFile& file = world.files[static_cast<size_t>(open->file)];
  status->st_mode = file.directory ? S_IFDIR | 0755 : S_IFREG | (file.readOnly ? 0444 : 0644);
  status->st_size = static_cast<off_t>(file.bytes.size());
  // The identity tells two names of one file apart from two files.
  status->st_dev = 1;
  status->st_ino = static_cast<ino_t>(open->file + 1);
  return 0;
}

// Every file of the memory world is a regular file or a directory.
int memoryPathStat(const char* path, struct stat* status) {
  std::memset(status, 0, sizeof *status);
  int file = findFile(path);
  if (file < 0) return errno = ENOENT, -1;
  status->st_mode =
      world.files[static_cast<size_t>(file)].directory ? S_IFDIR | 0755 : S_IFREG | 0644;
  return 0;
}

// One run at a time: a lock is always granted.
int memoryFlock(int fd, int) {
  return openFile(fd) ? 0 : (errno = EBADF, -1);
}

int memoryIsatty(int fd) {
  if (fd >= 0 && fd <= STDERR_FILENO && world.terminal) return 1;
  errno = ENOTTY;
  return 0;
}

int memoryClose(int fd) {
  if (fd >= 0 && fd <= STDERR_FILENO) return 0;
  OpenFile* open = openFile(fd);
  if (!open) return errno = EBADF, -1;
  open->file = -1;
  return 0;
}

struct RunEnded {
  int status;
};

[[noreturn]] void endRun(int status) {
  throw RunEnded{status};
}

// A whole run never renames, links or removes files: those calls fail if ever reached.
int noLstat(const char*, struct stat*) {
  errno = ENOSYS;
  return -1;
}
ssize_t noReadlink(const char*, char*, size_t) {
  errno = ENOSYS;
  return -1;
}
int noFchown(int, uid_t, gid_t) {
  errno = ENOSYS;
  return -1;
}
int noFchmod(int, mode_t) {
  errno = ENOSYS;
  return -1;
}
int noFsync(int) {
  errno = ENOSYS;
  return -1;
}
int noRename(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
int noUnlink(const char*) {
  errno = ENOSYS;
  return -1;
}

const rio::PlatformCalls kMemoryCalls{
    memoryOpen,  memoryRead, memoryWrite,    memorySeek,  memoryTruncate, memoryStat, memoryIsatty,
    memoryClose, endRun,     memoryPathStat, memoryFlock, memoryPread,    noLstat,    noReadlink,
    noFchown,    noFchmod,   noFsync,        noRename,    noUnlink};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view catalog = input;
  world.answers = kDefaultAnswers;
  world.terminal = false;
  for (std::string_view marker : {kAnswersMarker, kTerminalMarker}) {
    size_t at = input.find(marker);
    if (at == std::string_view::npos) continue;
    catalog = input.substr(0, at);
    world.answers = input.substr(at + marker.size());
    world.terminal = marker == kTerminalMarker;
    break;
  }
  world.answered = 0;
  world.status = -1;
  world.files.clear();
  world.open.clear();
  world.files.push_back(MemoryFile{"c", std::string(catalog), false, false});
  world.files.push_back(MemoryFile{"r", "old listing\r\n", false, true});
  world.files.push_back(MemoryFile{"d", {}, true, false});

  static char program[] = "zumar";
  static char* argv[] = {program, nullptr};
  rio::PlatformCalls saved = rio::platform();
  rio::platform() = kMemoryCalls;
  rio::resetUnits();
  {
    fuzz::FloatingPointTraps traps;
    try {
      zumar::runDriver(1, argv);
    } catch (const RunEnded& ended) {
      world.status = ended.status;
    }
  }
  // The ends of a run: the normal stop, an error report, or a floating-point report of
  // an absurd catalog value (M6101 invalid, M6104 overflow).
  fuzz::check(world.status == 0 || world.status == 1 || world.status == 129 || world.status == 132);
  // Every file the run opened is closed when it ends.
  for (const OpenFile& open : world.open) fuzz::check(open.file < 0);
  // Forgetting the units may close descriptors: they are the memory table's.
  rio::resetUnits();
  rio::platform() = saved;
  return 0;
}
