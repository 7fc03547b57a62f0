/*
 * Counts how often each event name has come up, cheaply while names ascend and through an
 * open-addressed hash table once one goes back. countName compares with the last name alone until
 * then, lets the caller's look back fill the table, and from that point leaves the counting to
 * countInTable.
 */
#include "convert/event_names.h"

#include <algorithm>
#include <cstring>

namespace zumar::convert {

uint64_t nameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash == 0 ? 1 : hash;
}

namespace {

// Linear probing: the mask needs a power-of-two size, and the search ends because countInTable
// keeps free slots.
EventNames::Slot& slotOf(std::vector<EventNames::Slot>& slots, uint64_t hash) {
  size_t mask = slots.size() - 1;
  size_t at = static_cast<size_t>(hash) & mask;
  while (slots[at].hash != 0 && slots[at].hash != hash) at = (at + 1) & mask;
  return slots[at];
}

}  // namespace

uint32_t countInTable(EventNames& names, std::string_view name) {
  // Grows before the table passes half full: with 1024 slots, the 512th name still fits and the
  // next call doubles them.
  if ((names.used + 1) * 2 > names.slots.size()) {
    std::vector<EventNames::Slot> grown(names.slots.empty() ? 1024 : names.slots.size() * 2);
    for (const EventNames::Slot& slot : names.slots) {
      if (slot.hash != 0) slotOf(grown, slot.hash) = slot;
    }
    names.slots.swap(grown);
  }
  uint64_t hash = nameHash(name);
  EventNames::Slot& slot = slotOf(names.slots, hash);
  if (slot.hash == 0) {
    slot.hash = hash;
    ++names.used;
  }
  return ++slot.count;
}

uint32_t countName(EventNames& names, std::string_view name, NameLookBack lookBack, void* context) {
  if (names.keepAll || !names.ordered) return countInTable(names, name);
  std::string_view last(names.last, names.lastSize);
  if (names.lastCount > 0 && name == last) return ++names.lastCount;
  if (names.lastCount == 0 || name > last) {
    // Above every name so far: none of them can be this one.
    names.lastSize = std::min(name.size(), sizeof names.last);
    std::memcpy(names.last, name.data(), names.lastSize);
    names.lastCount = 1;
    return 1;
  }
  // Cleared for good before the look back runs, so the table takes over whatever that returns.
  names.ordered = false;
  if (lookBack) lookBack(context, names);
  return countInTable(names, name);
}

}  // namespace zumar::convert
