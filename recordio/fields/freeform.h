// Free-form integer input: values separated by blanks, commas or line ends, with
// null values, a slash and repeat counts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "recordio/units/units.h"

namespace rio {

// The longest constant text of one value.
inline constexpr size_t kConstantCapacity = 260;

// Where free-form input takes its records from: readFree uses fetchRecord on its unit.
// Returns 0, -1 at end of file, or an error number.
struct RecordSource {
  int (*fetch)(void* context, InputRecord& record);
  void* context;
};

// The core of readFree without a unit: 0 or the first error number (or -1).
int scanFree(RecordSource source, std::span<int32_t> items);

// Reads values into the items until each has a value or a null, or a slash ends the
// list. Returns 0, or the error number / -1 when a status was asked for.
int readFree(UnitNumber unit, std::span<int32_t> items,
             StatusRequest request = StatusRequest::none);

// Reads the items from `text` as readFree reads them from a unit whose input is that
// text: its lines end at LF, each line's characters at its first CR. Returns 0, the
// error number, or -1 when the text runs out before the read is complete.
int readFreeText(std::string_view text, std::span<int32_t> items);

}  // namespace rio
