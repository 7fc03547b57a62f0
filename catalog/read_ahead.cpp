// The listing of a window with the catalog read ahead: a second thread reads the catalog
// and selects its events into a ring of slots, while the thread that runs zumar fills
// their values and writes the listing, so that what can be seen happens on that thread
// alone and in the order of one thread: the reports (a failed read waits its turn behind
// the events read before it), the console and every call on the listing.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "catalog/listing.h"
#include "catalog/reader.h"
#include "recordio/termination.h"
#include "recordio/threads.h"
#include "recordio/units.h"

namespace zumar {

namespace detail {
bool readAheadThread = true;
}  // namespace detail

namespace {

// One selected event as read, its values filled in place by the listing thread; the
// selection's last slot holds how it ended instead.
struct Slot {
  EventLine line;
  DeferredLine deferred;
  ListedEvent event;
  bool end = false;
  int endStatus = 0;
  EventCounters counters;
};

constexpr uint32_t kSlots = 1024;  // a power of two, so that the counts may wrap
// Each side tells the other how far it is every kBatch slots, and before it waits; it
// wakes a side that sleeps only every kWakeBatch slots, and before it waits, so that a
// side that keeps waking the other does not pay a system call every batch.
constexpr uint32_t kBatch = 16;
constexpr uint32_t kWakeBatch = kSlots / 4;
// What the listing thread leaves in `taken` to stop the reader.
constexpr uint32_t kStopped = UINT32_MAX;
// The reader leaves event lines to the listing thread while fewer slots than this wait
// for it: the two share the reading as each has time for it.
constexpr uint32_t kDeferBelow = kSlots / 2;

struct Ring {
  // Slots filled by the reader; slots taken by the lister, or kStopped. Each on its own
  // cache line, written by one side.
  alignas(64) std::atomic<uint32_t> filled{0};
  alignas(64) std::atomic<uint32_t> taken{0};
  alignas(64) rio::UnitNumber source = 0;
  int32_t windowStart = 0;
  int32_t windowEnd = 0;
  pthread_t reader{};
  bool running = false;  // the reader was started and not yet joined
  Slot slots[kSlots];
};
Ring ring;

void* readAhead(void*) {
  EventCounters counters;
  uint32_t filled = 0;
  uint32_t taken = 0;
  for (;;) {
    while (filled - taken == kSlots) {
      rio::tell(ring.filled, filled);
      taken = rio::awaitChange(ring.taken, taken);
      if (taken == kStopped) return nullptr;
    }
    Slot& slot = ring.slots[filled % kSlots];
    int endStatus = 0;
    const bool selected =
        selectAhead(ring.source, ring.windowStart, ring.windowEnd, counters, slot.line,
                    slot.deferred, filled - taken < kDeferBelow, slot.event, endStatus);
    slot.end = !selected;
    slot.endStatus = endStatus;
    slot.counters = counters;
    ++filled;
    if (!selected) {
      rio::tell(ring.filled, filled);
      return nullptr;
    }
    if (filled % kBatch == 0) {
      rio::tell(ring.filled, filled, filled % kWakeBatch == 0);
      taken = ring.taken.load(std::memory_order_acquire);
      if (taken == kStopped) return nullptr;
    }
  }
}

// The run-end step while the reader runs: the run ends on this thread, and the reader
// stops before the units close.
void stopReader() {
  rio::tell(ring.taken, kStopped);
  rio::joinThread(ring.reader);
  ring.running = false;
}

// False when no thread could be started: the listing is then made on this one.
bool startReader(rio::UnitNumber source, int32_t windowStart, int32_t windowEnd) {
  ring.filled.store(0, std::memory_order_relaxed);
  ring.taken.store(0, std::memory_order_relaxed);
  ring.source = source;
  ring.windowStart = windowStart;
  ring.windowEnd = windowEnd;
  if (!rio::startThread(ring.reader, readAhead)) return false;
  ring.running = true;
  rio::setRunEndStep(stopReader);
  return true;
}

}  // namespace

void readWindowAhead(rio::UnitNumber source, int32_t windowStart, int32_t windowEnd) {
  if (detail::readAheadThread && !ring.running && rio::readsUnseen(source) &&
      rio::processorsForThreads() >= 2)
    startReader(source, windowStart, windowEnd);
}

void listWindow(rio::UnitNumber source, rio::UnitNumber listing, int32_t windowStart,
                int32_t windowEnd, EventCounters& counters) {
  if (!ring.running) {
    ListedEvent event;
    while (nextListedEvent(source, windowStart, windowEnd, counters, event))
      writeEventLines(listing, event);
    return;
  }
  uint32_t taken = 0;
  uint32_t filled = 0;
  for (;;) {
    if (taken == filled) {
      rio::tell(ring.taken, taken);
      filled = rio::awaitChange(ring.filled, filled);
    }
    Slot& slot = ring.slots[taken % kSlots];
    if (slot.end) break;
    if (slot.deferred.used) {
      if (int status = readEventFields(slot.deferred.record(), slot.line)) {
        // The selection ends at this line, before it was counted; the reader, gone on
        // ahead, stops.
        rio::setRunEndStep(nullptr);
        stopReader();
        counters = slot.counters;
        --counters.read;
        --counters.written;
        reportSelectionEnd(source, status);
        return;
      }
    }
    // The values, and a floating-point report that one of them ends the run with, come
    // here, after the events before it are written.
    fillListedValues(slot.line, slot.counters.written, slot.event);
    writeEventLines(listing, slot.event);
    ++taken;
    if (taken % kBatch == 0) rio::tell(ring.taken, taken, taken % kWakeBatch == 0);
  }
  rio::setRunEndStep(nullptr);
  rio::joinThread(ring.reader);
  ring.running = false;
  const Slot& end = ring.slots[taken % kSlots];
  counters = end.counters;
  reportSelectionEnd(source, end.endStatus);
}

}  // namespace zumar
