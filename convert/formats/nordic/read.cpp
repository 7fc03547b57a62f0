// Nordic S-files and collections of them (select.out): 80-column lines whose column 80
// names the line's type; an event runs from its type-1 line to a blank line or the end.
// Phase lines come in the old layout or in the 2021 layout (Nordic2), told apart by the
// type-7 heading line above them.
#include <algorithm>
#include <cmath>

#include "convert/formats/readers.h"

namespace zumar::convert {

namespace {

constexpr ColumnField kYear{"year", 2, 5}, kMonth{"month", 7, 8}, kDay{"day", 9, 10},
    kHour{"hour", 12, 13}, kMinute{"minute", 14, 15}, kSecond{"seconds", 17, 20},
    kLatitude{"latitude", 24, 30}, kLongitude{"longitude", 31, 38}, kDepth{"depth", 39, 43},
    kStations{"number of stations", 49, 51}, kRms{"RMS", 52, 55}, kGap{"gap", 6, 8},
    kLatitudeError{"latitude error", 25, 30}, kLongitudeError{"longitude error", 33, 38},
    kDepthError{"depth error", 39, 43}, kDistance{"epicentral distance", 71, 75};

// The three magnitudes of a type-1 line: value, type letter, agency.
constexpr size_t kMagnitudeColumns[] = {56, 64, 72};

// Magnitude type letters as the types --magnitude-types names: lower case for the
// narrow-band magnitudes, capitals for their broad-band kin.
const char* magnitudeType(char letter) {
  switch (letter) {
    case 'L':
      return "ML";
    case 'C':
      return "Mc";
    case 'b':
      return "mb";  // short-period body wave
    case 'B':
      return "mB";  // broad-band body wave
    case 's':
      return "Ms";  // 20 s surface wave
    case 'S':
      return "MS";  // broad-band surface wave
    case 'W':
      return "Mw";
    default:
      return nullptr;
  }
}

char lineType(const std::string& line) {
  return line.size() >= 80 ? line[79] : ' ';
}

bool blankLine(const std::string& line) {
  return trimmed(line).empty();
}

struct EventState {
  ImportedEvent event;
  std::vector<MagnitudeCandidate> magnitudes;
  bool started = false;
  bool broken = false;
  bool newLayout = false;
  bool pastPhases = false;  // a type-7 heading or a phase line came
  StationIndex stations;
};

struct NordicReader {
  const char* name;
  ImportContext& context;
  LineReader& lines;
  EventState state;

  Where at(size_t column) const { return Where{name, lines.number, static_cast<long>(column)}; }

  // A numeric field: blank leaves `value` as it is; anything but a number breaks the event.
  bool number(const ColumnField& field, Value& value) {
    if (columnNumber(lines, name, field, value, *context.findings)) return true;
    state.broken = true;
    return false;
  }

  int whole(const ColumnField& field, bool& ok) {
    Value value;
    ok = number(field, value) && ok;
    // Four columns hold no more than 9999, but "9e99" fits them too.
    return static_cast<int>(std::clamp(value.value, -1e6, 1e6));
  }

  void magnitudesOf() {
    for (size_t column : kMagnitudeColumns) {
      Value value;
      if (!number(ColumnField{"magnitude", column, column + 3}, value) || !value.present) continue;
      char letter = lines.line.size() >= column + 4 ? lines.line[column + 3] : ' ';
      const char* type = magnitudeType(letter);
      state.magnitudes.push_back({type ? type : std::string(1, letter), value.value});
    }
  }

  void firstLine() {
    ImportedEvent& event = state.event;
    event.where = at(1);
    bool ok = true;
    event.year = whole(kYear, ok);
    event.month = whole(kMonth, ok);
    event.day = whole(kDay, ok);
    event.hour = whole(kHour, ok);
    event.minute = whole(kMinute, ok);
    Value second;
    ok = number(kSecond, second) && ok;
    event.second = second.value;
    event.hasTime = ok && !trimmed(columns(lines.line, kYear.first, kYear.last)).empty();
    number(kLatitude, event.latitude);
    number(kLongitude, event.longitude);
    number(kDepth, event.depth);
    number(kStations, event.stationCount);
    number(kRms, event.rms);
    magnitudesOf();
  }

  void errorLine() {
    ImportedEvent& event = state.event;
    number(kGap, event.gap);
    Value latitude, longitude;
    number(kLatitudeError, latitude);
    number(kLongitudeError, longitude);
    if (latitude.present && longitude.present)
      event.horizontalError.set(std::hypot(latitude.value, longitude.value));
    number(kDepthError, event.depthError);
  }

  void phaseLine() {
    std::string_view station = trimmed(columns(lines.line, 2, 6));
    if (station.empty()) return;
    std::string code;
    std::string_view phase;
    if (state.newLayout) {
      std::string_view network = trimmed(columns(lines.line, 11, 12));
      if (!network.empty()) code.append(network).append(".");
      phase = trimmed(columns(lines.line, 16, 24));
    } else {
      phase = trimmed(columns(lines.line, 10, 14));
    }
    code.append(station);
    Value distance;
    number(kDistance, distance);
    if (distance.present && distance.value >= 0) {
      Value& nearest = state.event.minimumDistance;
      if (!nearest.present || distance.value < nearest.value) nearest.set(distance.value);
    }
    addStation(state.event.stations, state.stations, code, phase,
               distance.present ? distance.value : -1.0);
  }

  void finish() {
    if (!state.started) return;
    if (state.broken) {
      report(*context.findings, state.event.where, Severity::error,
             "event refused: its lines cannot be read");
      countRefused(context);
    } else {
      chooseMagnitudes(state.magnitudes, 0, context, state.event);
      addEvent(*context.catalog, state.event, *context.findings);
    }
    state = EventState{};
  }
};

// A type-1 line: column 80 holds 1 (or, on an event's first line, a blank) and columns
// 2-5 a year.
bool looksLikeTypeOne(const std::string& line) {
  char type = lineType(line);
  if (type != '1' && type != ' ') return false;
  double year;
  return parseNumber(columns(line, 2, 5), year) && columns(line, 6, 6) == " ";
}

}  // namespace

ReadResult readNordic(std::FILE* in, const char* name, ImportContext& context) {
  LineReader lines;
  lines.in = in;
  NordicReader reader{name, context, lines, {}};
  bool any = false;
  bool skipping = false;  // after a broken first line, up to the next blank line
  while (lines.next()) {
    if (lines.hasNul) {
      report(*context.findings, reader.at(1), Severity::error,
             "a NUL byte: this is not a Nordic file");
      reader.state = EventState{};
      return any ? ReadResult::failed : ReadResult::wrongFormat;
    }
    if (blankLine(lines.line)) {
      reader.finish();
      skipping = false;
      continue;
    }
    if (skipping) continue;
    if (!reader.state.started) {
      if (!looksLikeTypeOne(lines.line)) {
        if (!any) {
          report(*context.findings, reader.at(1), Severity::error,
                 "not a Nordic file: the first line is no type-1 line (a year in columns 2-5, "
                 "1 in column 80)%s",
                 looksLike(lines.line).c_str());
          return ReadResult::wrongFormat;
        }
        report(*context.findings, reader.at(1), Severity::error,
               "event refused: its first line is no type-1 line (a year in columns 2-5, 1 in "
               "column 80)");
        countRefused(context);
        skipping = true;
        continue;
      }
      any = true;
      reader.state.started = true;
      reader.firstLine();
      continue;
    }
    switch (lineType(lines.line)) {
      case '1':
        if (reader.state.pastPhases) {
          // S-files put together without the blank line between them.
          report(*context.findings, reader.at(1), Severity::note,
                 "a type-1 line after the phase lines: a new event starts here");
          reader.finish();
          reader.state.started = true;
          reader.firstLine();
          break;
        }
        reader.magnitudesOf();  // another agency's line: its magnitudes only
        break;
      case 'E':
        reader.errorLine();
        break;
      case '7':
        reader.state.newLayout = columns(lines.line, 1, 14) == " STAT COM NTLO";
        reader.state.pastPhases = true;
        break;
      case ' ':
      case '4':
        reader.phaseLine();
        reader.state.pastPhases = true;
        break;
      default:
        break;  // comments, identifiers, waveform names, actions, high-accuracy lines
    }
  }
  reader.finish();
  return endOfLines(lines, name, any, "not a Nordic file: it holds no event", *context.findings);
}

const Reader kNordicReader{readNordic, "type-1 line"};

}  // namespace zumar::convert
