// The one table of formats: each row a format's name on the command line and what it is
// (its writer for --to, its reader for --from), where the command line, --help and the
// errors that list the formats find them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "convert/formats/readers.h"
#include "convert/formats/writers.h"

namespace zumar::convert {

struct Format {
  const char* name;
  const ExportFormat* writer;  // nullptr: not written
  const Reader* reader;        // nullptr: not read
  int readerPlace;             // its place in the --from list, from 1 (0: not read)
};

// The formats in the order of the --to list, then those only read.
std::span<const Format> formats();

// Whether each format's own options fit the run's room for them (kMaxFormatOptions) and
// no two formats take the same flag.
bool formatsAreSound();

// The writer or reader of that name, or nullptr.
const Format* findWriter(std::string_view name);
const Format* findReader(std::string_view name);

// The --to names, "quakeml, geojson, ...", and the --from names, in their lists' orders.
std::string writerNames();
std::string readerNames();

}  // namespace zumar::convert
