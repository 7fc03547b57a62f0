// Checks editReal against the exact way alone (detail::editRealReference) for every
// finite single-precision value in the listing's real fields F3.1, F4.1, F5.2, F7.2.
// Too long for CI (output_test checks a sample there); run it after changing editReal.
//   check_reals [THREADS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "recordio/fields/output.h"

namespace {

struct Shape {
  int width, decimals;
};
constexpr Shape kShapes[] = {{3, 1}, {4, 1}, {5, 2}, {7, 2}};

// The 64-bit type is needed because 2^32 itself, the end of the range, does not fit in 32 bits.
constexpr uint64_t kPatterns = uint64_t{1} << 32;
// 2^32 / 2^22 makes exactly 1024 slices, so the last slice ends at kPatterns and no pattern is
// visited twice.
constexpr uint64_t kSlice = uint64_t{1} << 22;  // patterns a thread takes at a time

std::atomic<uint64_t> gNextSlice{0};
std::atomic<uint64_t> gChecked{0};
std::atomic<uint64_t> gMismatches{0};
std::mutex gReportLock;

void checkSlices() {
  uint64_t checked = 0;
  for (;;) {
    // The shared counter hands each thread its own slice without a lock. Each thread overshoots
    // the end once before it stops, which the 64-bit counter has room for.
    uint64_t first = gNextSlice.fetch_add(kSlice);
    if (first >= kPatterns) break;
    for (uint64_t pattern = first; pattern < first + kSlice; ++pattern) {
      auto bits = static_cast<uint32_t>(pattern);
      float x;
      std::memcpy(&x, &bits, sizeof x);
      if (!std::isfinite(x)) continue;
      ++checked;
      for (Shape shape : kShapes) {
        // Eight bytes hold the widest shape, 7. The fields are compared and printed by width, so
        // no terminator is needed.
        char fast[8];
        char exact[8];
        rio::editReal(x, shape.width, shape.decimals, fast);
        rio::detail::editRealReference(x, shape.width, shape.decimals, exact);
        if (std::memcmp(fast, exact, static_cast<size_t>(shape.width)) == 0) continue;
        // Every mismatch is counted, but only the first 20 are printed.
        if (gMismatches.fetch_add(1) < 20) {
          std::lock_guard<std::mutex> hold(gReportLock);
          std::printf("mismatch: %a (bits %08x) in F%d.%d: \"%.*s\", exact way \"%.*s\"\n",
                      static_cast<double>(x), bits, shape.width, shape.decimals, shape.width, fast,
                      shape.width, exact);
        }
      }
    }
  }
  // Added once per thread, which keeps the shared counter out of the inner loop.
  gChecked += checked;
}

}  // namespace

int main(int argc, char** argv) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                              : std::max(1u, std::thread::hardware_concurrency());
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(checkSlices);
  for (std::thread& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu finite values, 4 shapes, %u threads, %.0f s: %llu mismatches\n",
              static_cast<unsigned long long>(gChecked.load()), threads, seconds,
              static_cast<unsigned long long>(gMismatches.load()));
  return gMismatches.load() == 0 ? 0 : 1;
}
