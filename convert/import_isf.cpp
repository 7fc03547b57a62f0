// ISF bulletins (IMS1.0): "Event" lines open the events; each has blocks of origins,
// magnitudes and phases under their heading lines, comments in parentheses after the line
// they belong to, and "(#PRIME)" after the prime origin. "STOP" ends the bulletin.
#include <cmath>

#include "convert/import_common.h"

namespace zumar::convert {

namespace {

// Reads the bulletin line by line: the loop in readIsf remembers the last heading seen and passes
// each data line to IsfReader, which gathers the origins, magnitudes and stations of the event now
// open. The next "Event " line, "STOP" or the end of the input leads to finish, which chooses one
// origin, hands the event over or refuses it, and empties the lists for the next. A value that
// cannot be read refuses its whole event, but reading goes on.
constexpr ColumnField kRms{"RMS", 31, 35}, kLatitude{"latitude", 37, 44},
    kLongitude{"longitude", 46, 54}, kSemiMajor{"semi-major axis", 56, 60},
    kSemiMinor{"semi-minor axis", 62, 66}, kDepth{"depth", 72, 76},
    kDepthError{"depth error", 79, 82}, kStations{"Nsta", 89, 92}, kGap{"gap", 94, 96},
    kMinimumDistance{"mdist", 98, 103}, kMagnitude{"magnitude", 7, 10},
    kDistance{"distance", 7, 12};

// Lines under none and other are both skipped until a known heading comes.
enum class Block { none, origins, magnitudes, phases, other };

struct IsfOrigin {
  ImportedEvent values;  // the origin's own values, without stations or magnitudes
  std::string id;
  bool prime = false;
};

struct IsfMagnitude {
  MagnitudeCandidate magnitude;
  std::string originId;
};

struct IsfReader {
  const char* name;
  ImportContext& context;
  LineReader& lines;
  bool open = false;  // inside an event
  // Stays set until finish, so a bad number refuses the event even when it stands in an origin
  // that would not be chosen.
  bool broken = false;
  Where where;
  Block block = Block::none;
  std::vector<IsfOrigin> origins;
  std::vector<IsfMagnitude> magnitudes;
  std::vector<ImportedStation> stations;

  Where at(size_t column) const { return Where{name, lines.number, static_cast<long>(column)}; }

  void fail(size_t column, const char* what) {
    report(*context.findings, at(column), Severity::error, "%s", what);
    broken = true;
  }

  // True may still leave the value not present, so callers that need it check both.
  bool number(const ColumnField& field, Value& value) {
    if (columnNumber(lines, name, field, value, *context.findings)) return true;
    broken = true;
    return false;
  }

  void originLine() {
    IsfOrigin origin;
    ImportedEvent& values = origin.values;
    values.where = at(1);
    // "1967/01/30 01:20:28.70" read as the ISO time it spells.
    std::string time(columns(lines.line, 1, 22));
    // The 19 characters reach through the seconds, so index 10 exists: the example becomes
    // "1967-01-30T01:20:28.70". Text without both slashes goes to the parser unchanged.
    if (time.size() >= 19 && time[4] == '/' && time[7] == '/') {
      time[4] = time[7] = '-';
      time[10] = 'T';
    }
    // Reading goes on after a failure, so the line's other bad values are reported too.
    if (!parseIsoTime(trimmed(time), values))
      fail(1, "the origin's date and time (columns 1-22) cannot be read");
    number(kRms, values.rms);
    number(kLatitude, values.latitude);
    number(kLongitude, values.longitude);
    Value major, minor;
    number(kSemiMajor, major);
    number(kSemiMinor, minor);
    // Axes of 3 and 4 give 5; a major axis of 3 alone gives 3; a minor axis alone gives no error
    // value.
    if (major.present)
      values.horizontalError.set(std::hypot(major.value, minor.present ? minor.value : 0.0));
    number(kDepth, values.depth);
    number(kDepthError, values.depthError);
    number(kStations, values.stationCount);
    number(kGap, values.gap);
    Value distance;
    number(kMinimumDistance, distance);
    if (distance.present) values.minimumDistance.set(distance.value * kKmPerDegree);
    origin.id = std::string(trimmed(columns(lines.line, 129, 136)));
    origins.push_back(std::move(origin));
  }

  void magnitudeLine() {
    Value value;
    // A blank magnitude only skips the line; an unreadable one also breaks the event.
    if (!number(kMagnitude, value) || !value.present) return;
    magnitudes.push_back({{std::string(trimmed(columns(lines.line, 1, 5))), value.value},
                          std::string(trimmed(columns(lines.line, 31, 38)))});
  }

  void phaseLine() {
    std::string_view station = trimmed(columns(lines.line, 1, 5));
    if (station.empty()) return;
    Value distance;
    number(kDistance, distance);
    // A distance of -1 stands for none given.
    addStation(stations, station, trimmed(columns(lines.line, 20, 27)),
               distance.present ? distance.value * kKmPerDegree : -1.0);
  }

  void finish() {
    if (!open) return;
    open = false;
    if (broken || origins.empty()) {
      report(
          *context.findings, where, Severity::error,
          broken ? "event refused: its lines cannot be read" : "event refused: it has no origin");
      countRefused(context);
    } else {
      // The first origin marked prime wins, else the first listed.
      const IsfOrigin* chosen = &origins.front();
      for (const IsfOrigin& origin : origins)
        if (origin.prime) {
          chosen = &origin;
          break;
        }
      ImportedEvent event = chosen->values;
      event.where = where;
      // Magnitudes naming the chosen origin are preferred. If A has 4.1 and B has 4.3, choosing B
      // passes only 4.3; if none names B, or the chosen origin has no id, both are passed.
      std::vector<MagnitudeCandidate> own, all;
      for (const IsfMagnitude& m : magnitudes) {
        all.push_back(m.magnitude);
        if (!chosen->id.empty() && m.originId == chosen->id) own.push_back(m.magnitude);
      }
      chooseMagnitudes(own.empty() ? all : own, 0, context, event);
      event.stations = std::move(stations);
      addEvent(*context.catalog, event, *context.findings);
    }
    // Runs after a refusal too, so nothing leaks into the next event; it also empties the
    // moved-from stations.
    broken = false;
    block = Block::none;
    origins.clear();
    magnitudes.clear();
    stations.clear();
  }
};

bool startsWith(const std::string& line, std::string_view prefix) {
  return std::string_view(line).substr(0, prefix.size()) == prefix;
}

}  // namespace

ReadResult readIsf(std::FILE* in, const char* name, ImportContext& context) {
  LineReader lines;
  lines.in = in;
  // Positional: the values must follow the order of IsfReader's members.
  IsfReader reader{name, context, lines, false, false, {}, Block::none, {}, {}, {}};
  bool bulletin = false;
  while (lines.next()) {
    const std::string& line = lines.line;
    if (lines.hasNul) {
      report(*context.findings, reader.at(1), Severity::error, "a NUL byte: this is not ISF");
      // Before the DATA_TYPE line the input may be another format; after it, the read has failed,
      // and the open event is not handed over.
      return bulletin ? ReadResult::failed : ReadResult::wrongFormat;
    }
    if (!bulletin) {
      if (trimmed(line).empty() || startsWith(line, "BEGIN") || startsWith(line, "MSG_TYPE") ||
          startsWith(line, "MSG_ID"))
        continue;
      if (startsWith(line, "DATA_TYPE") && line.find("BULLETIN") != std::string::npos &&
          line.find("IMS1.0") != std::string::npos) {
        bulletin = true;
        continue;
      }
      report(*context.findings, reader.at(1), Severity::error,
             "not an ISF bulletin: no line DATA_TYPE BULLETIN IMS1.0 before this one%s",
             looksLike(line).c_str());
      return ReadResult::wrongFormat;
    }
    if (startsWith(line, "STOP")) break;
    if (startsWith(line, "Event ")) {
      // Must come before where is overwritten, since finish reports at the old event's line.
      reader.finish();
      reader.open = true;
      reader.where = reader.at(1);
      continue;
    }
    if (!reader.open) continue;  // the bulletin's own title lines
    // A blank line closes the block. It also leaves the test below a non-empty trimmed line, which
    // front() needs.
    if (trimmed(line).empty()) {
      reader.block = Block::none;
      continue;
    }
    if (line[0] == ' ' && trimmed(line).front() == '(') {
      if (trimmed(line) == "(#PRIME)" && reader.block == Block::origins && !reader.origins.empty())
        reader.origins.back().prime = true;
      continue;
    }
    // Headings are tested before data, so one is never parsed as a row of the block before it.
    if (startsWith(line, "   Date       Time")) {
      reader.block = Block::origins;
    } else if (startsWith(line, "Magnitude  Err")) {
      reader.block = Block::magnitudes;
    } else if (startsWith(line, "Sta     Dist")) {
      reader.block = Block::phases;
    } else if (reader.block == Block::origins) {
      reader.originLine();
    } else if (reader.block == Block::magnitudes) {
      reader.magnitudeLine();
    } else if (reader.block == Block::phases) {
      reader.phaseLine();
    } else {
      reader.block = Block::other;  // references, and what else a bulletin may carry
    }
  }
  // No further "Event " line closes the last event, with or without "STOP".
  reader.finish();
  return endOfLines(lines, name, bulletin, "not an ISF bulletin: the input is empty",
                    *context.findings);
}

}  // namespace zumar::convert
