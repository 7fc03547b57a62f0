// SHA-256 (FIPS 180-4) of a file, for the bulletin's SHA256SUMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zumar::bulletin {

struct Sha256 {
  uint32_t state[8];
  uint64_t length = 0;  // bytes taken
  unsigned char block[64];
  size_t filled = 0;
};

void sha256Begin(Sha256& hash);
void sha256Add(Sha256& hash, const void* data, size_t size);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256End(Sha256& hash);

std::string sha256Of(std::string_view bytes);
// The digest of the file's bytes; 0, or the errno of the failed open or read.
int sha256OfFile(const char* path, std::string& digest);

}  // namespace zumar::bulletin
