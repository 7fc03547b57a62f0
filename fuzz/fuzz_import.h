// What the import fuzz targets share: one reader over the input as a file, then the
// checks that every catalog it would write holds: ASCII lines of at most 80 columns, at
// most 31 station lines an event, each event ended by its terminator, dates in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "convert/formats/readers.h"

namespace fuzz {

inline void mustHold(bool condition) {
  if (!condition) std::abort();
}

inline void checkEventLines(const std::string& lines) {
  size_t start = 0;
  int stationLines = -1;  // the event line comes first
  bool ended = false;
  while (start < lines.size()) {
    size_t end = lines.find("\r\n", start);
    mustHold(end != std::string::npos && !ended);
    mustHold(end - start <= 80);
    for (size_t i = start; i < end; ++i) mustHold(lines[i] >= 0x20 && lines[i] < 0x7f);
    const bool terminator = lines.compare(start, end - start, " SSS") == 0;
    // Only the terminator holds SSS in columns 2-4.
    mustHold(terminator || stationLines < 0 || lines.compare(start, 4, " SSS") != 0);
    if (terminator)
      ended = true;
    else
      ++stationLines;
    start = end + 2;
  }
  mustHold(ended && stationLines <= 31);
}

inline int runImportReader(zumar::convert::ReaderFunction read, const uint8_t* data, size_t size) {
  using namespace zumar::convert;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  Findings findings;  // counted, not written
  Catalog catalog;
  ImportContext context;
  context.findings = &findings;
  context.catalog = &catalog;
  read(in, "fuzz", context);
  std::fclose(in);
  sortEvents(catalog, findings);
  mustHold(catalog.events.size() + static_cast<size_t>(catalog.refused) ==
           static_cast<size_t>(catalog.read));
  for (size_t i = 0; i < catalog.events.size(); ++i) {
    checkEventLines(std::string(catalog.events[i].lines()));
    // Ascending dates, as zumar needs them (a day's events may keep their input's order).
    auto day = [](int64_t tenths) {
      return tenths >= 0 ? tenths / 864000 : (tenths + 1) / 864000 - 1;
    };
    if (i > 0) mustHold(day(catalog.events[i - 1].tenths) <= day(catalog.events[i].tenths));
  }
  return 0;
}

}  // namespace fuzz
