#include "recordio/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "recordio/platform.h"

namespace rio {

namespace {

// Hops through symbolic links before the name counts as a loop, as the kernel counts.
constexpr int kLinkHops = 40;
// Tries at a temporary name before giving up: each clash is a file someone else made.
constexpr int kNameTries = 100;

std::string_view directoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The name of the entry that `path` leads to, each symbolic link followed by hand (the
// file is renamed over that entry, not over the link), with that entry's status when it
// exists. Returns 0 or the errno of what stands in the way.
int followLinks(const char* path, std::string& name, struct stat& entry, bool& exists) {
  const rio::PlatformCalls& calls = platform();
  name = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    if (calls.lstat(name.c_str(), &entry) != 0) {
      exists = false;
      return errno == ENOENT ? 0 : errno;
    }
    exists = true;
    if (!S_ISLNK(entry.st_mode)) return 0;
    char target[PATH_MAX];
    ssize_t length = calls.readlink(name.c_str(), target, sizeof target);
    if (length < 0) return errno;
    if (length == 0 || static_cast<size_t>(length) == sizeof target) return ENAMETOOLONG;
    std::string_view link(target, static_cast<size_t>(length));
    name = link[0] == '/' ? std::string(link) : std::string(directoryOf(name)) += link;
  }
  return ELOOP;
}

// The standard output or error descriptor open on the regular file `file`, or -1: that
// file is the stream's, whose earlier bytes a rename would throw away, so the bytes go
// through the descriptor, at its own offset.
int standardStreamOf(const struct stat& file) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status;
    if (platform().fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == file.st_dev && status.st_ino == file.st_ino) {
      return fd;
    }
  }
  return -1;
}

int createTemporary(OutputSink& sink, const std::string& name, const struct stat* old);

// Opens a FIFO (waiting for its reader), a device or a socket itself. A regular file
// found there instead was put in place since the look: it is replaced as any other.
int openDirect(OutputSink& sink, const char* path, const std::string& name) {
  const rio::PlatformCalls& calls = platform();
  int fd = calls.open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  struct stat status;
  if (calls.fstat(fd, &status) != 0) {
    int error = errno;
    calls.close(fd);
    return error;
  }
  if (S_ISREG(status.st_mode)) {
    calls.close(fd);
    return createTemporary(sink, name, &status);
  }
  sink.fd = fd;
  sink.direct = true;
  sink.finalPath = path;
  return 0;
}

// Six letters or digits for a temporary name; uniqueness comes from O_EXCL, not from them.
void fillSuffix(char* suffix, uint64_t& state) {
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // splitmix64
  state += 0x9E3779B97F4A7C15u;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  for (int i = 0; i < 6; ++i, z /= 62) suffix[i] = kLetters[z % 62];
}

// A new hidden file beside `name`, so that the rename stays on one file system. With
// `old`, the file it replaces: created for its owner only, then given that file's owner
// (where the process may) and mode; else created with the usual mode under the umask.
int createTemporary(OutputSink& sink, const std::string& name, const struct stat* old) {
  const rio::PlatformCalls& calls = platform();
  std::string_view directory = directoryOf(name);
  std::string_view base = std::string_view(name).substr(directory.size());
  // The dot and the suffix fit in a name of NAME_MAX bytes.
  if (base.size() > NAME_MAX - 8) base = base.substr(0, NAME_MAX - 8);
  std::string temp = std::string(directory) + "." + std::string(base) + ".XXXXXX";
  static uint64_t state = 0;
  int local = 0;
  state ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<uintptr_t>(&local);
  int fd = -1;
  for (int attempt = 0; attempt < kNameTries && fd < 0; ++attempt) {
    fillSuffix(temp.data() + temp.size() - 6, state);
    fd = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                    old ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  if (old) {
    // The owner now, the mode after the bytes: a change of owner clears the set-user and
    // set-group bits, and so does a write by a process that may not set them. A process
    // that may not give the owner (EPERM) gives what it may: the group, else neither.
    int error = calls.fchown(fd, old->st_uid, old->st_gid) == 0 ? 0 : errno;
    if (error == EPERM) {
      error = calls.fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0 ? 0 : errno;
      if (error == EPERM) error = 0;
    }
    if (error != 0) {
      calls.close(fd);
      calls.unlink(temp.c_str());
      return error;
    }
    sink.mode = old->st_mode & 07777;
    sink.keepMode = true;
  }
  removeOnSignal(temp.c_str());
  sink.fd = fd;
  sink.finalPath = name;
  sink.tempPath = std::move(temp);
  return 0;
}

}  // namespace

int openSink(OutputSink& sink, const char* path) {
  sink.used = 0;
  sink.error = 0;
  sink.direct = false;
  sink.keepMode = false;
  sink.finalPath.clear();
  sink.tempPath.clear();
  if (!path) {
    sink.fd = STDOUT_FILENO;
    return 0;
  }
  if (*path == '\0') return ENOENT;
  // One look at the name decides: what stands at its final entry. Whatever another run
  // puts there afterwards, a regular file's document is renamed over it (the last rename
  // wins), and no file found by name is written in place.
  std::string name;
  struct stat entry;
  bool exists = false;
  if (int error = followLinks(path, name, entry, exists)) return error;
  const struct stat* old = &entry;
  if (!exists) {
    // No entry, yet a file may be there: a link of the kernel's own leads where no name
    // does (/dev/stdout to a pipe, to a terminal or to a removed file).
    if (platform().stat(path, &entry) != 0) return createTemporary(sink, name, nullptr);
    old = nullptr;  // no file of that name to keep the mode of
  }
  if (S_ISDIR(entry.st_mode)) return EISDIR;
  if (!S_ISREG(entry.st_mode)) return openDirect(sink, path, name);
  int stream = standardStreamOf(entry);
  if (stream < 0) return createTemporary(sink, name, old);
  sink.fd = stream;
  return 0;
}

void drainSink(OutputSink& sink) {
  const char* bytes = sink.buffer;
  size_t left = sink.used;
  sink.used = 0;
  while (left > 0 && sink.error == 0) {
    ssize_t written = platform().write(sink.fd, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      sink.error = errno;
    } else {
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
}

int closeSink(OutputSink& sink, bool keep) {
  if (keep) drainSink(sink);
  if (sink.finalPath.empty()) return keep ? sink.error : 0;
  const rio::PlatformCalls& calls = platform();
  int error = keep ? sink.error : 0;
  if (sink.direct) {
    // A block device keeps the bytes in memory past the close; other targets have no disk.
    struct stat status;
    if (keep && error == 0 && calls.fstat(sink.fd, &status) == 0 && S_ISBLK(status.st_mode) &&
        calls.fsync(sink.fd) != 0) {
      error = errno;
    }
    if (calls.close(sink.fd) != 0 && keep && error == 0) error = errno;
    sink.fd = -1;
    return error;
  }
  if (keep && error == 0 && sink.keepMode && calls.fchmod(sink.fd, sink.mode) != 0) error = errno;
  if (keep && error == 0 && calls.fsync(sink.fd) != 0) error = errno;
  if (calls.close(sink.fd) != 0 && keep && error == 0) error = errno;
  sink.fd = -1;
  if (keep && error == 0) {
    // Disarmed first: once renamed, the file is the document, and no signal removes it.
    removeOnSignal(nullptr);
    if (calls.rename(sink.tempPath.c_str(), sink.finalPath.c_str()) != 0) error = errno;
  }
  bool removed = true;
  if (!keep || error != 0) {
    removed = calls.unlink(sink.tempPath.c_str()) == 0;
    if (!removed && error == 0) error = errno;
  }
  removeOnSignal(nullptr);
  if (removed) sink.tempPath.clear();
  return error;
}

int reportUnwritableSink(const char* program, const char* name, int error, std::FILE* err) {
  std::fprintf(err, "%s: %s: cannot be written: %s\n", program, name ? name : "standard output",
               std::strerror(error));
  return 2;
}

int finishSink(OutputSink& sink, bool keep, const char* program, const char* name, std::FILE* err) {
  int error = closeSink(sink, keep);
  if (error != 0) reportUnwritableSink(program, name, error, err);
  if (!sink.tempPath.empty()) {
    std::fprintf(err, "%s: %s: the temporary file cannot be removed: remove it by hand\n", program,
                 sink.tempPath.c_str());
  }
  return error != 0 ? 2 : 0;
}

namespace {

// The file a name leads to; false, with errno, when there is none to look at.
bool lookAt(const char* path, struct stat& status) {
  return platform().stat(path, &status) == 0;
}

int compareWith(const char* output, const struct stat* input, bool& same) {
  same = false;
  struct stat status;
  if (!lookAt(output, status)) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  same = input && status.st_dev == input->st_dev && status.st_ino == input->st_ino;
  return 0;
}

}  // namespace

int isSameFile(const char* output, int fd, bool& same) {
  struct stat input;
  return compareWith(output, platform().fstat(fd, &input) == 0 ? &input : nullptr, same);
}

int isSameFile(const char* output, const char* input, bool& same) {
  struct stat status;
  return compareWith(output, lookAt(input, status) ? &status : nullptr, same);
}

int finishStandardOutput(const char* program, std::FILE* out, std::FILE* err) {
  errno = 0;
  bool flushed = std::fflush(out) == 0;
  if (flushed && !std::ferror(out)) {
    std::fflush(err);
    return 0;
  }
  // stdio keeps no errno with its error flag: a failure met before the flush is told
  // without one.
  if (!flushed && errno != 0) {
    std::fprintf(err, "%s: standard output: cannot be written: %s\n", program,
                 std::strerror(errno));
  } else {
    std::fprintf(err, "%s: standard output: cannot be written\n", program);
  }
  std::fflush(err);
  return 2;
}

}  // namespace rio
