// FDSN event text: a header line "#EventID|Time|Latitude|Longitude|Depth/km|Author|
// Catalog|Contributor|ContributorID|MagType|Magnitude|MagAuthor|EventLocationName", then
// one event a line with the fields separated by '|'.
#include <array>

#include "convert/formats/readers.h"

namespace zumar::convert {

namespace {

// Turns each line after the header into one catalog event. The header is matched against
// kFieldNames first, and until it has matched no line is taken as an event. An event line is then
// split, its time and numbers are parsed, its magnitude goes through chooseMagnitudes and the
// result to addEvent. An event line that cannot be read is reported, counted as refused and
// skipped, so the lines after it still come in, while a NUL byte ends the reading. splitFields
// fills `fields` with views into the current line, so they must be used before the next line is
// read.
constexpr size_t kFields = 13;
enum { kTime = 1, kLatitude = 2, kLongitude = 3, kDepth = 4, kMagType = 9, kMagnitude = 10 };
constexpr const char* kFieldNames[kFields] = {
    "EventID",   "Time",      "Latitude",         "Longitude",     "Depth/km",
    "Author",    "Catalog",   "Contributor",      "ContributorID", "MagType",
    "Magnitude", "MagAuthor", "EventLocationName"};

// Splits at '|'; the column (from 1) of each field's first character. False when the
// count is not kFields.
bool splitFields(std::string_view line, size_t start, std::array<std::string_view, kFields>& fields,
                 std::array<long, kFields>& starts) {
  for (size_t i = 0; i < kFields; ++i) {
    size_t end = line.find('|', start);
    // The last field, and no other, must have no '|' after it. This one test catches both a line
    // that ends early and one with a thirteenth '|'.
    if ((end == std::string_view::npos) != (i + 1 == kFields)) return false;
    if (end == std::string_view::npos) end = line.size();
    fields[i] = line.substr(start, end - start);
    // With `start` 0, "ab|cd" gives columns 1 and 4; the header starts at 1, past its '#', so its
    // first name is at column 2.
    starts[i] = static_cast<long>(start) + 1;
    start = end + 1;
  }
  return true;
}

}  // namespace

ReadResult readFdsnText(std::FILE* in, const char* name, ImportContext& context) {
  Findings& findings = *context.findings;
  LineReader lines;
  lines.in = in;
  std::array<std::string_view, kFields> fields;
  std::array<long, kFields> starts;
  bool header = false;
  while (lines.next()) {
    Where where{name, lines.number, 1};
    if (lines.hasNul) {
      report(findings, where, Severity::error, "a NUL byte: this is not FDSN event text");
      return header ? ReadResult::failed : ReadResult::wrongFormat;
    }
    // Blank lines go first, so that line[0] below is a real character.
    if (trimmed(lines.line).empty()) continue;
    if (!header) {
      bool named = lines.line[0] == '#' && splitFields(lines.line, 1, fields, starts);
      for (size_t i = 0; named && i < kFields; ++i) named = trimmed(fields[i]) == kFieldNames[i];
      if (!named) {
        report(findings, where, Severity::error,
               "not FDSN event text: the first line is not its header "
               "#EventID|Time|Latitude|...%s",
               looksLike(lines.line).c_str());
        return ReadResult::wrongFormat;
      }
      header = true;
      continue;
    }
    if (lines.line[0] == '#') continue;  // a comment
    if (!splitFields(lines.line, 0, fields, starts)) {
      report(findings, where, Severity::error, "event refused: not %zu fields separated by '|'",
             kFields);
      countRefused(context);
      continue;
    }
    ImportedEvent event;
    event.where = where;
    bool broken = false;
    auto number = [&](size_t field, Value& value) {
      // A blank field is no error: the value stays absent.
      if (trimmed(fields[field]).empty()) return;
      double parsed;
      if (parseNumber(fields[field], parsed)) {
        value.set(parsed);
      } else {
        report(findings, Where{name, lines.number, starts[field]}, Severity::error,
               "%s is not a number: %.*s", kFieldNames[field],
               static_cast<int>(fields[field].size()), fields[field].data());
        // Only marked here, so that the other fields are still checked and one pass reports them
        // together; the refusal follows below.
        broken = true;
      }
    };
    const std::string_view time = trimmed(fields[kTime]);
    const TimeRead timeRead = parseIsoTime(time, event);
    if (timeRead == TimeRead::noSuchTime) {
      report(findings, Where{name, lines.number, starts[kTime]}, Severity::error,
             "event refused: no such origin time %.*s", static_cast<int>(time.size()), time.data());
      countRefused(context);
      continue;
    }
    // Unlike a time that does not exist, this does not leave the line at once: the numbers are
    // read too before the event is refused.
    if (timeRead == TimeRead::notIso) {
      report(findings, Where{name, lines.number, starts[kTime]}, Severity::error,
             "Time is not an ISO 8601 time: %.*s", static_cast<int>(fields[kTime].size()),
             fields[kTime].data());
      broken = true;
    }
    number(kLatitude, event.latitude);
    number(kLongitude, event.longitude);
    number(kDepth, event.depth);
    Value magnitude;
    number(kMagnitude, magnitude);
    if (broken) {
      report(findings, where, Severity::error, "event refused: a field cannot be read");
      countRefused(context);
      continue;
    }
    std::vector<MagnitudeCandidate> magnitudes;
    // Without a magnitude the list stays empty and the event is still added; the type may be an
    // empty string.
    if (magnitude.present)
      magnitudes.push_back({std::string(trimmed(fields[kMagType])), magnitude.value});
    chooseMagnitudes(magnitudes, 0, context, event);
    addEvent(*context.catalog, event, findings);
  }
  // The loop also ends on a read error, so this comes before the header test, which would call
  // such an input empty.
  if (std::ferror(in)) {
    report(findings, Where{name, lines.number, 1}, Severity::error, "the input cannot be read");
    return ReadResult::wrongFormat;
  }
  if (!header) {
    report(findings, Where{name, 1, 1}, Severity::error, "not FDSN event text: the input is empty");
    return ReadResult::wrongFormat;
  }
  return ReadResult::ok;
}

const Reader kFdsnTextReader{readFdsnText, "event line after the header"};

}  // namespace zumar::convert
