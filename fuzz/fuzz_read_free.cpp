// Free-form integer input over arbitrary console bytes: the input split into lines at
// LF, each line up to its first CR, as the console hands them over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_support.h"
#include "recordio/fields/freeform.h"
#include "recordio/platform.h"
#include "recordio/units/units.h"

namespace {

struct Lines {
  const char* data;
  size_t size;
  size_t position = 0;
};

int fetchLine(void* context, rio::InputRecord& record) {
  Lines& lines = *static_cast<Lines*>(context);
  if (lines.position >= lines.size) return rio::kStatusEndOfFile;
  const char* start = lines.data + lines.position;
  size_t left = lines.size - lines.position;
  size_t end = 0;
  while (end < left && start[end] != '\n') ++end;
  lines.position += end < left ? end + 1 : end;
  record = fuzz::recordOf(start, end);
  return 0;
}

bool isFreeStatus(int status) {
  switch (status) {
    case 0:
    case rio::kStatusEndOfFile:
    case 6100:
    case 6101:
    case 6302:
    case 6303:
    case 6407:
    case 6502:
    case 6503:
    case 6504:
    case 6505:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::exitAborts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  fuzz::FloatingPointTraps traps;
  // The first byte picks how many items the read has: the window has two.
  size_t count = 1 + bytes[0] % 8;
  Lines lines{reinterpret_cast<const char*>(bytes) + 1, size - 1};
  int32_t items[8] = {};
  int status = rio::scanFree(rio::RecordSource{fetchLine, &lines}, std::span(items, count));
  fuzz::check(isFreeStatus(status));
  fuzz::check(lines.position <= lines.size);
  return 0;
}
