/*
 * Holds the table of formats and answers look-ups on it: by name for a writer or a reader, and as
 * name lists for messages. A row may have one side empty, so the searches pass over rows without
 * the side they want. The writers' names come in row order, the readers' names by their place
 * number. The soundness check reads the rows' options and changes nothing.
 */
#include "convert/formats/table.h"

#include <algorithm>
#include <vector>

namespace zumar::convert {

namespace {

// A format is added with its row and its files. The --from list keeps the order in which
// the readers came.
constexpr Format kFormats[] = {
    {"quakeml", &kQuakeMl, &kQuakemlReader, 1},
    {"geojson", &kGeoJson, nullptr, 0},
    {"fdsntext", &kFdsnText, &kFdsnTextReader, 4},
    {"gmt", &kGmtTable, nullptr, 0},
    {"isf", &kIsf, &kIsfReader, 3},
    {"kml", &kKml, nullptr, 0},
    {"csv", &kCsv, nullptr, 0},
    {"nordic", nullptr, &kNordicReader, 2},
    {"sc3ml", nullptr, &kSc3mlReader, 5},
    {"nlloc", nullptr, &kNllocReader, 6},
};

}  // namespace

// The formats' own options fit the run's room for them, and their flags are apart.
bool formatsAreSound() {
  // Kept across all formats, so a flag repeated within one format is caught as well as one shared
  // by two.
  std::vector<std::string_view> flags;
  for (const Format& format : kFormats) {
    if (!format.writer) continue;
    if (format.writer->options.size() > kMaxFormatOptions) return false;
    for (const FormatOption& option : format.writer->options) {
      if (std::find(flags.begin(), flags.end(), option.flag) != flags.end()) return false;
      flags.push_back(option.flag);
    }
  }
  return true;
}

std::span<const Format> formats() {
  return kFormats;
}

// A row without a writer never matches: "nordic" has a reader alone, so it gives nullptr here.
const Format* findWriter(std::string_view name) {
  for (const Format& format : kFormats)
    if (format.writer && name == format.name) return &format;
  return nullptr;
}

const Format* findReader(std::string_view name) {
  for (const Format& format : kFormats)
    if (format.reader && name == format.name) return &format;
  return nullptr;
}

std::string writerNames() {
  std::string names;
  for (const Format& format : kFormats)
    if (format.writer) names.append(names.empty() ? "" : ", ").append(format.name);
  return names;
}

std::string readerNames() {
  std::vector<const Format*> readers;
  for (const Format& format : kFormats)
    if (format.reader) readers.push_back(&format);
  // Places 1 to 6 give "quakeml, nordic, isf, fdsntext, sc3ml, nlloc", whatever the rows' order.
  std::sort(readers.begin(), readers.end(),
            [](const Format* a, const Format* b) { return a->readerPlace < b->readerPlace; });
  std::string names;
  for (const Format* format : readers) names.append(names.empty() ? "" : ", ").append(format->name);
  return names;
}

}  // namespace zumar::convert
