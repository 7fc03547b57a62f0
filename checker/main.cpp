#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "checker/checker.h"

namespace {

// A standard descriptor that is closed gets /dev/null the other way round, so that its
// stream still fails as a closed one does and no catalog is opened in its place.
void holdClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardDescriptors();
  return zumar::check::runChecker(argc, argv, stdout, stderr);
}
