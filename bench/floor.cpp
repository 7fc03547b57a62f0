// The floor of the tool's I/O pattern: reads the catalog with read calls of one size
// (1024 bytes unless given) and writes the given number of listing bytes with write
// calls of that size, the writes spread among the reads in the same proportion as the
// tool's. Nothing is parsed or edited. 1024 is the unit buffer's pattern; the tool's
// large calls on regular files are 65536.
//   floor CATALOG LISTING BYTES [CALL-BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t callSize = 1024;

bool writeBlock(int fd, const char* bytes, size_t count) {
  return write(fd, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s CATALOG LISTING BYTES [CALL-BYTES]\n", argv[0]);
    return 2;
  }
  if (argc == 5) callSize = std::strtoull(argv[4], nullptr, 10);
  if (callSize == 0 || callSize > (1u << 24)) {
    std::fprintf(stderr, "%s: call size out of range\n", argv[0]);
    return 2;
  }
  const uint64_t listingBytes = std::strtoull(argv[3], nullptr, 10);
  int in = open(argv[1], O_RDONLY);
  if (in < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The tool opens the listing read-write, creating it, and cuts it at its first write.
  int out = open(argv[2], O_RDWR | O_CREAT, 0666);
  if (out < 0 || ftruncate(out, 0) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  off_t catalogBytes = lseek(in, 0, SEEK_END);
  lseek(in, 0, SEEK_SET);

  char* block = static_cast<char*>(std::malloc(callSize));
  char* listing = static_cast<char*>(std::malloc(callSize));
  if (!block || !listing) return 1;
  std::memset(listing, ' ', callSize);
  uint64_t readBytes = 0;
  uint64_t written = 0;
  for (;;) {
    ssize_t n = ::read(in, block, callSize);
    if (n < 0) {
      std::perror("read");
      return 1;
    }
    if (n == 0) break;
    readBytes += static_cast<uint64_t>(n);
    // Keep written / listingBytes level with read / catalogBytes, whole blocks only.
    uint64_t due =
        catalogBytes > 0
            ? static_cast<uint64_t>(static_cast<double>(readBytes) / catalogBytes * listingBytes)
            : 0;
    while (written + callSize <= due) {
      if (!writeBlock(out, listing, callSize)) {
        std::perror("write");
        return 1;
      }
      written += callSize;
    }
  }
  while (written < listingBytes) {
    size_t count = listingBytes - written < callSize ? listingBytes - written : callSize;
    if (!writeBlock(out, listing, count)) {
      std::perror("write");
      return 1;
    }
    written += count;
  }
  if (close(out) != 0 || close(in) != 0) {
    std::perror("close");
    return 1;
  }
  return 0;
}
