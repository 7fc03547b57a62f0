/*
 * Computes SHA-256 piece by piece, so a file of any size needs only a fixed buffer. A Sha256
 * carries the running state between calls: sha256Begin sets it up, sha256Add may follow any number
 * of times, and sha256End pads and writes the digest. Bytes gather in `block`, and compress folds
 * each full 64 into `state`. sha256Of and sha256OfFile run the whole sequence for a string and a
 * file.
 */
#include "bulletin/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zumar::bulletin {

namespace {

constexpr uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
uint32_t rotate(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void compress(uint32_t state[8], const unsigned char* block) {
  uint32_t w[64];
  // Bytes are joined high byte first whatever the machine's own order: 01 02 03 04 becomes
  // 0x01020304.
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + kRounds[i] + w[i];
    uint32_t s0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the old state, not stored over it, which chains the blocks;
  // unsigned sums wrap modulo 2^32 as the algorithm requires.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void sha256Begin(Sha256& hash) {
  constexpr uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(hash.state, kStart, sizeof kStart);
  hash.length = 0;
  hash.filled = 0;
}

void sha256Add(Sha256& hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  hash.length += size;
  while (size > 0) {
    // Takes what fits: with 60 bytes held and 10 offered, 4 complete the block and 6 start the
    // next. `filled` is thus 0 to 63 between calls.
    size_t take = 64 - hash.filled < size ? 64 - hash.filled : size;
    std::memcpy(hash.block + hash.filled, bytes, take);
    hash.filled += take;
    bytes += take;
    size -= take;
    if (hash.filled == 64) {
      compress(hash.state, hash.block);
      hash.filled = 0;
    }
  }
}

std::string sha256End(Sha256& hash) {
  // Read before the padding goes in, because sha256Add counts those bytes into `length` too.
  uint64_t bits = hash.length * 8;
  unsigned char padding[72] = {0x80};
  // The padding ends 8 bytes short of a block's end, leaving room for the bit count. With 3 bytes
  // held, pad is 53 and 3 + 53 + 8 = 64; with 60 held, it is 60 and the total is 128. The largest
  // case, 56 held, needs 64 + 8 = 72 bytes, the size of the array.
  size_t pad = (hash.filled < 56 ? 56 : 120) - hash.filled;
  for (int i = 0; i < 8; ++i) padding[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256Add(hash, padding, pad + 8);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digest;
  for (uint32_t word : hash.state) {
    // Highest four bits first, eight digits to each of the eight words.
    for (int shift = 28; shift >= 0; shift -= 4) digest += kDigits[(word >> shift) & 15];
  }
  return digest;
}

std::string sha256Of(std::string_view bytes) {
  Sha256 hash;
  sha256Begin(hash);
  sha256Add(hash, bytes.data(), bytes.size());
  return sha256End(hash);
}

int sha256OfFile(const char* path, std::string& digest) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  Sha256 hash;
  sha256Begin(hash);
  // Static keeps 64 KiB off the stack, but all calls share it, so two must not run at once.
  static unsigned char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved because close may change errno. `digest` is left untouched on this path.
      int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    sha256Add(hash, buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  digest = sha256End(hash);
  return 0;
}

}  // namespace zumar::bulletin
