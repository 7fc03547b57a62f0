// Event names that stay unique over a whole catalog: the second and later events with
// one origin-time name get "-2", "-3"... wherever in the catalog they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zumar::convert {

// While the names come in order (a catalog in time order), an equal name can only be the
// one just before: the last name and its count are all there is to keep. At the first
// name that goes back, the names before it are counted again (the caller's look back)
// into a table of 64-bit hashes with a count each (16 bytes a slot, at most twice the
// distinct names in slots), and the table counts from then on.
struct EventNames {
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    uint32_t count = 0;
  };
  bool keepAll = false;  // the table from the first name on, for a reader that keeps an index
  bool ordered = true;
  char last[64] = {};
  size_t lastSize = 0;
  uint32_t lastCount = 0;
  std::vector<Slot> slots;
  size_t used = 0;
};

// Counts again, into the table, every name before the one that went back: false when it
// cannot (the counts then start from the table as it is).
using NameLookBack = bool (*)(void* context, EventNames& names);

// Counts one more event named `name`; returns how many have carried it so far (1 for
// the first).
uint32_t countName(EventNames& names, std::string_view name, NameLookBack lookBack = nullptr,
                   void* context = nullptr);

// One name into the table alone, for a look back.
uint32_t countInTable(EventNames& names, std::string_view name);

// The name's hash as the table keeps it (never 0).
uint64_t nameHash(std::string_view name);

}  // namespace zumar::convert
