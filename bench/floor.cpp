// The floor of the tool's I/O pattern: reads the catalog with 1024-byte read calls and
// writes the given number of listing bytes with 1024-byte write calls, the writes spread
// among the reads in the same proportion as the tool's. Nothing is parsed or edited.
//   floor CATALOG LISTING BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBlock = 1024;

bool writeBlock(int fd, const char* bytes, size_t count) {
  return write(fd, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CATALOG LISTING BYTES\n", argv[0]);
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

  static char block[kBlock];
  static char listing[kBlock];
  std::memset(listing, ' ', sizeof listing);
  uint64_t readBytes = 0;
  uint64_t written = 0;
  for (;;) {
    ssize_t n = ::read(in, block, kBlock);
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
    while (written + kBlock <= due) {
      if (!writeBlock(out, listing, kBlock)) {
        std::perror("write");
        return 1;
      }
      written += kBlock;
    }
  }
  while (written < listingBytes) {
    size_t count = listingBytes - written < kBlock ? listingBytes - written : kBlock;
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
