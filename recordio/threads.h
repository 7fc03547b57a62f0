// What the program's second threads share: starting one, and handing counts over
// between two threads, each count written by one side and waited on by the other.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace rio {

// Starts a thread with every signal blocked, so that signals stay with the thread that
// runs the program, as with one thread; false when none could be started.
bool startThread(pthread_t& thread, void* (*run)(void*));

// The processors the process may run on (the table of platform calls): a thread that
// waits on another spins, which helps only where each has a processor of its own.
int processorsForThreads();

// Waits for a thread started so to end.
void joinThread(pthread_t thread);

// Stores the count for the other side; with `wake`, wakes it if it sleeps on the count.
// A side that waits often is woken only now and then, so that a side that keeps up
// does not pay a system call at every step.
inline void tell(std::atomic<uint32_t>& count, uint32_t value, bool wake = true) {
  count.store(value, std::memory_order_release);
  if (wake) count.notify_one();
}

// The count once it is no longer `old`: spinning first, since the other side is mostly a
// few microseconds from its next step, then asleep.
uint32_t awaitChange(const std::atomic<uint32_t>& count, uint32_t old);

}  // namespace rio
