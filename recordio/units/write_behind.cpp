// The writing thread of a large buffer: a full 64 KiB buffer of a disk file in the
// written state is written there (writeStaged, as on one thread) while the next fills.
// What it does is seen only through awaitWriter, which every settle point, every close
// and everything visible passes first (settleUnit, beforeVisible): so the calls on the
// file come in the order of one thread, a failure is reported as the write that filled
// the buffer would have reported it, nothing visible in between, and the file holds what
// 1024-byte calls would have left. A failure is learnt at the next hand-over or settle
// point, and what was filled since is dropped with it.
//
// Whole buffers are handed over, never records: about one hand-over per 64 KiB of the
// listing. The thread sleeps on its count of hand-overs and is woken once several wait;
// the program's thread sleeps only when every buffer is in hand (std::atomic wait, a
// futex after a few spins), so that the CPU time stays about that of one thread. The
// listing's bytes still cross from one processor to the other: a written buffer's lines
// are taken out of the caches (releaseLines), so that the program's thread, filling it
// again, fetches them from memory rather than from the writer's processor line by line.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "recordio/kernels/kernels.h"
#include "recordio/platform.h"
#include "recordio/units/unit_state.h"

namespace rio {

using detail::OutBuffer;

namespace {

// Buffers beside the unit's own: up to this many writes in hand while the next fills.
constexpr size_t kSpareBuffers = 7;
// A writer asleep is woken once this many buffers wait for it, or when the program's
// thread waits for it: a wake-up costs about as much as a write of a buffer here.
constexpr uint32_t kWakeEvery = 4;
// Every buffer may be in hand at once, the unit's own among them.
constexpr uint32_t kSlots = kSpareBuffers + 1;

// The writer starts writing a listing that was cut shorter to disk every so many
// buffers, so that its close, which would start all of it (ext4 does so for a file cut
// shorter), finds little left to start. It costs the same CPU, on this thread.
constexpr uint32_t kBuffersPerWriteback = 16;

// A write in hand; no bytes: the thread is to end.
struct Handover {
  int fd = -1;
  const char* bytes = nullptr;
  size_t count = 0;
  bool writeback = false;  // then starts the disk's writing of the file
};

struct Writer {
  enum class State : uint8_t { unasked, running, off } state = State::unasked;
  pthread_t thread{};
  // The unit whose buffers are in hand since the last awaitWriter: one at a time, as
  // only the unit written last can hold whole blocks (settleOthers).
  UnitState* owner = nullptr;
  // Hand-overs posted by the program's thread, and those the writer is done with (their
  // buffers free again): each written by one side, waited on by the other.
  alignas(64) std::atomic<uint32_t> posted{0};
  alignas(64) std::atomic<uint32_t> done{0};
  // The first failure since the last awaitWriter; from it on, the writer drops what it
  // is handed, as a 1024-byte buffer would have stopped at the block that failed.
  std::atomic<int> error{0};
  alignas(64) Handover slots[kSlots];
  // The program thread's own: the hand-overs whose buffers it took back, and the free
  // buffers, oldest first. Every buffer but the one the owner fills is here once the
  // writer is idle.
  uint32_t returned = 0;
  char* idle[kSlots] = {};
  size_t idleCount = 0;
};
Writer writer;

void* writeInHand(void*) {
  uint32_t next = 0;
  for (;;) {
    uint32_t posted;
    while ((posted = writer.posted.load(std::memory_order_acquire)) == next)
      writer.posted.wait(next, std::memory_order_acquire);
    for (; next != posted; ++next) {
      const Handover& handover = writer.slots[next % kSlots];
      const bool last = handover.bytes == nullptr;
      if (!last && writer.error.load(std::memory_order_relaxed) == 0) {
        if (int error = writeStaged(handover.fd, handover.bytes, handover.count)) {
          writer.error.store(error, std::memory_order_release);
        } else {
          kernels::active::releaseLines(handover.bytes, handover.count);
        }
        if (handover.writeback && writer.error.load(std::memory_order_relaxed) == 0) {
          // Only a hint: its failure changes nothing that the file holds.
          (void)platform().sync_file_range(handover.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
      }
      writer.done.store(next + 1, std::memory_order_release);
      writer.done.notify_one();
      if (last) return nullptr;
    }
  }
}

// The buffers of the writes done go back to the free ones.
void takeBackDone() {
  const uint32_t done = writer.done.load(std::memory_order_acquire);
  for (; writer.returned != done; ++writer.returned)
    writer.idle[writer.idleCount++] =
        const_cast<char*>(writer.slots[writer.returned % kSlots].bytes);
}

// Waits until the writer is idle, every buffer taken back.
void drain() {
  const uint32_t posted = writer.posted.load(std::memory_order_relaxed);
  if (writer.done.load(std::memory_order_acquire) != posted) writer.posted.notify_one();
  for (uint32_t done; (done = writer.done.load(std::memory_order_acquire)) != posted;)
    writer.done.wait(done, std::memory_order_acquire);
  takeBackDone();
}

void releaseSpares() {
  for (size_t i = 0; i < writer.idleCount; ++i) delete[] writer.idle[i];
  writer.idleCount = 0;
}

// A forked child has no writer: its next run asks again. What was in hand in the parent
// is the parent's.
void forgetWriter() {
  writer.state = Writer::State::unasked;
  writer.owner = nullptr;
  writer.posted.store(0, std::memory_order_relaxed);
  writer.done.store(0, std::memory_order_relaxed);
  writer.error.store(0, std::memory_order_relaxed);
  writer.returned = 0;
  writer.idleCount = 0;
}

// The thread starts at the first full buffer of a run where the process may run on two
// processors; on one it would only take turns with the program's thread. Asked once a
// run (stopWriter asks again).
bool writerReady() {
  if (writer.state != Writer::State::unasked) return writer.state == Writer::State::running;
  writer.state = Writer::State::off;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (platform().sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return false;
  static const bool forkForgets = pthread_atfork(nullptr, nullptr, forgetWriter) == 0;
  static const bool exitStops = std::atexit(stopWriter) == 0;
  if (!forkForgets || !exitStops) return false;
  for (size_t i = 0; i < kSpareBuffers; ++i) {
    char* buffer = new (std::nothrow) char[kLargeCallSize];
    if (!buffer) {
      releaseSpares();
      return false;
    }
    writer.idle[writer.idleCount++] = buffer;
  }
  writer.posted.store(0, std::memory_order_relaxed);
  writer.done.store(0, std::memory_order_relaxed);
  writer.error.store(0, std::memory_order_relaxed);
  writer.returned = 0;
  // Every signal stays with the program's thread, as with one thread.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int error = pthread_create(&writer.thread, nullptr, writeInHand, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) {
    releaseSpares();
    return false;
  }
  writer.state = Writer::State::running;
  return true;
}

}  // namespace

int handOver(UnitState& unit) {
  OutBuffer& out = unit.out;
  if (!out.staged || !writerReady() || (writer.owner && writer.owner != &unit))
    return flushOut(unit.fd, out);
  writer.owner = &unit;
  // A write in hand failed: this buffer is dropped with the ones after it.
  if (writer.error.load(std::memory_order_acquire) != 0) return awaitWriter(unit);
  const uint32_t posted = writer.posted.load(std::memory_order_relaxed);
  writer.slots[posted % kSlots] = {unit.fd, out.bytes, out.used,
                                   unit.cutShorter && (posted + 1) % kBuffersPerWriteback == 0};
  writer.posted.store(posted + 1, std::memory_order_release);
  if ((posted + 1) % kWakeEvery == 0) writer.posted.notify_one();
  out.used = 0;
  takeBackDone();
  if (writer.idleCount == 0) {
    writer.posted.notify_one();
    do {
      writer.done.wait(writer.returned, std::memory_order_acquire);
      takeBackDone();
    } while (writer.idleCount == 0);
  }
  // The buffer written longest ago: the writer's processor has likely let go of its
  // lines by now, which the stores into it would otherwise have to take back one by one.
  out.bytes = writer.idle[0];
  --writer.idleCount;
  for (size_t i = 0; i < writer.idleCount; ++i) writer.idle[i] = writer.idle[i + 1];
  return 0;
}

int awaitWriter(UnitState& unit) {
  if (writer.owner != &unit) return 0;
  drain();
  writer.owner = nullptr;
  // The unit keeps the buffer it fills as its own, and its own stays with the free ones:
  // the unit may be read through it or deleted from now on.
  if (unit.out.bytes != unit.large.get()) {
    (void)unit.large.release();
    unit.large.reset(unit.out.bytes);
    unit.in.bytes = unit.out.bytes;
  }
  const int error = writer.error.exchange(0, std::memory_order_relaxed);
  if (error != 0) unit.out.used = 0;
  return error;
}

void stopWriter() {
  if (writer.state == Writer::State::running) {
    if (writer.owner) (void)awaitWriter(*writer.owner);
    const uint32_t posted = writer.posted.load(std::memory_order_relaxed);
    writer.slots[posted % kSlots] = {};
    writer.posted.store(posted + 1, std::memory_order_release);
    writer.posted.notify_one();
    pthread_join(writer.thread, nullptr);
    writer.returned = posted + 1;
    releaseSpares();
  }
  writer.state = Writer::State::unasked;
}

}  // namespace rio
