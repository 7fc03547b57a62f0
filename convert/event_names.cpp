#include "convert/event_names.h"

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

EventNames::Slot& slotOf(std::vector<EventNames::Slot>& slots, uint64_t hash) {
  size_t mask = slots.size() - 1;
  size_t at = static_cast<size_t>(hash) & mask;
  while (slots[at].hash != 0 && slots[at].hash != hash) at = (at + 1) & mask;
  return slots[at];
}

}  // namespace

uint32_t countName(EventNames& names, std::string_view name) {
  if ((names.used + 1) * 2 > names.slots.size()) {
    std::vector<EventNames::Slot> grown(names.slots.empty() ? 1024 : names.slots.size() * 2);
    for (const EventNames::Slot& slot : names.slots) {
      if (slot.hash != 0) slotOf(grown, slot.hash) = slot;
    }
    names.slots.swap(grown);
  }
  EventNames::Slot& slot = slotOf(names.slots, nameHash(name));
  if (slot.hash == 0) {
    slot.hash = nameHash(name);
    ++names.used;
  }
  return ++slot.count;
}

}  // namespace zumar::convert
