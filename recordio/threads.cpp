/*
 * Starts and joins threads, and lets one wait for another's count by spinning briefly before it
 * sleeps.
 */
#include "recordio/threads.h"

#include <signal.h>

#include "recordio/platform.h"
#include "recordio/simd.h"

namespace rio {

namespace {

// About a hundred microseconds of spinning.
constexpr int kSpins = 4096;

}  // namespace

bool startThread(pthread_t& thread, void* (*run)(void*)) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before creation and the old
  // mask restored afterwards, even on failure.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int error = pthread_create(&thread, nullptr, run, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error == 0;
}

int processorsForThreads() {
  return platform().processorCount();
}

void joinThread(pthread_t thread) {
  pthread_join(thread, nullptr);
}

uint32_t awaitChange(const std::atomic<uint32_t>& count, uint32_t old) {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (uint32_t now = count.load(std::memory_order_acquire); now != old) return now;
    spinPause();
  }
  for (;;) {
    // Returns at once if the count already differs, so a change after the last spin is not missed.
    count.wait(old, std::memory_order_acquire);
    if (uint32_t now = count.load(std::memory_order_acquire); now != old) return now;
  }
}

}  // namespace rio
