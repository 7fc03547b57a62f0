#include "recordio/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace rio {

namespace {

int systemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
void systemExit(int status) {
  ::_exit(status);
}

const PlatformCalls kSystemCalls{systemOpen, ::read,   ::write, ::lseek,   ::ftruncate,
                                 ::fstat,    ::isatty, ::close, systemExit};

}  // namespace

const PlatformCalls& systemCalls() {
  return kSystemCalls;
}

PlatformCalls& platform() {
  static PlatformCalls calls = kSystemCalls;
  return calls;
}

}  // namespace rio
