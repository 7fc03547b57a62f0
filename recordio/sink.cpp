#include "recordio/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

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

// Opens the target itself: a FIFO (waiting for its reader), a device, or a file that no
// name leads to, such as one behind /dev/stdout, which gets the bytes at its end.
int openDirect(OutputSink& sink, const char* path, int flags) {
  const rio::PlatformCalls& calls = platform();
  int fd = calls.open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0);
  if (fd < 0) return errno;
  struct stat status;
  int error = calls.fstat(fd, &status) != 0 ? errno : 0;
  // Replaced by a regular file since it was looked at: not written over in place.
  if (error == 0 && S_ISREG(status.st_mode) && !(flags & O_APPEND)) error = EAGAIN;
  if (error != 0) {
    calls.close(fd);
    return error;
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
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (calls.fchown(fd, old->st_uid, old->st_gid) != 0) {
      calls.fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    }
    if (calls.fchmod(fd, old->st_mode & 07777) != 0) {
      int error = errno;
      calls.close(fd);
      calls.unlink(temp.c_str());
      return error;
    }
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
  sink.finalPath.clear();
  sink.tempPath.clear();
  if (!path) {
    sink.fd = STDOUT_FILENO;
    return 0;
  }
  if (*path == '\0') return ENOENT;
  const rio::PlatformCalls& calls = platform();
  struct stat target;
  bool exists = calls.stat(path, &target) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(target.st_mode)) return EISDIR;
  if (exists && !S_ISREG(target.st_mode)) return openDirect(sink, path, 0);
  std::string name;
  struct stat entry;
  bool entryExists = false;
  if (int error = followLinks(path, name, entry, entryExists)) return error;
  if (exists) {
    // A file that the name reaches by no entry of a directory (a link of /proc to an open
    // or removed file) has nothing to rename over; a standard stream's file (named as
    // /dev/stdout) is the stream's, whose earlier bytes a rename would throw away.
    if (!entryExists || entry.st_dev != target.st_dev || entry.st_ino != target.st_ino ||
        rio::isStandardStreamFile(target.st_dev, target.st_ino)) {
      return openDirect(sink, path, O_APPEND);
    }
    return createTemporary(sink, name, &target);
  }
  // Nothing there a moment ago, and something now: not replaced unseen.
  if (entryExists) return EAGAIN;
  return createTemporary(sink, name, nullptr);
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
  if (keep && error == 0 && calls.fsync(sink.fd) != 0) error = errno;
  if (calls.close(sink.fd) != 0 && keep && error == 0) error = errno;
  sink.fd = -1;
  if (keep && error == 0) {
    // Disarmed first: once renamed, the file is the document, and no signal removes it.
    removeOnSignal(nullptr);
    if (calls.rename(sink.tempPath.c_str(), sink.finalPath.c_str()) != 0) error = errno;
  }
  if (!keep || error != 0) calls.unlink(sink.tempPath.c_str());
  removeOnSignal(nullptr);
  return error;
}

}  // namespace rio
