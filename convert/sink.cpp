/*
 * Sends buffered output to standard output or, for a named file, to a temporary file that takes
 * the final name only after every step has succeeded. openSink must come first, drainSink empties
 * the buffer, and closeSink finishes or discards the file. An empty finalPath marks standard
 * output, and a write error stays in sink.error until the next openSink.
 */
#include "convert/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "recordio/platform.h"

namespace zumar::convert {

int openSink(OutputSink& sink, const char* path) {
  sink.used = 0;
  sink.error = 0;
  if (!path) {
    sink.fd = STDOUT_FILENO;
    sink.finalPath.clear();
    return 0;
  }
  sink.finalPath = path;
  std::string_view name = sink.finalPath;
  size_t slash = name.rfind('/');
  std::string directory(slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
  std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
  // A hidden name in the same directory, so that the rename stays on one file system.
  sink.tempPath = directory + "." + base + ".XXXXXX";
  int fd = ::mkstemp(sink.tempPath.data());
  if (fd < 0) return errno;
  // mkstemp creates the file for its owner only; a finished export gets the usual mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int error = errno;
    ::close(fd);
    ::unlink(sink.tempPath.c_str());
    return error;
  }
  sink.fd = fd;
  return 0;
}

void drainSink(OutputSink& sink) {
  const char* bytes = sink.buffer;
  size_t left = sink.used;
  // Emptied even on failure: once error is set, later bytes are dropped instead of following a
  // gap.
  sink.used = 0;
  while (left > 0 && sink.error == 0) {
    ssize_t written = rio::platform().write(sink.fd, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      sink.error = errno;
    } else {
      // write may take only part of the bytes; the loop goes on from there.
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
}

int closeSink(OutputSink& sink, bool keep) {
  if (keep) drainSink(sink);
  if (sink.finalPath.empty()) return keep ? sink.error : 0;
  int error = keep ? sink.error : 0;
  // Synced before the rename, so that the final name does not stand for contents still waiting to
  // reach the disk.
  if (keep && error == 0 && ::fsync(sink.fd) != 0) error = errno;
  if (::close(sink.fd) != 0 && keep && error == 0) error = errno;
  sink.fd = -1;
  if (keep && error == 0 && ::rename(sink.tempPath.c_str(), sink.finalPath.c_str()) != 0) {
    error = errno;
  }
  if (!keep || error != 0) ::unlink(sink.tempPath.c_str());
  return error;
}

}  // namespace zumar::convert
