// Event names that stay unique over a whole catalog: the second and later events with
// one origin-time name get "-2", "-3"... wherever in the catalog they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zumar::convert {

// The names met so far, as 64-bit hashes with a count each: 16 bytes a slot, at most
// twice the distinct names in slots.
struct EventNames {
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    uint32_t count = 0;
  };
  std::vector<Slot> slots;
  size_t used = 0;
};

// Counts one more event named `name`; returns how many have carried it so far (1 for
// the first).
uint32_t countName(EventNames& names, std::string_view name);

// The name's hash as countName keeps it (never 0).
uint64_t nameHash(std::string_view name);

}  // namespace zumar::convert
