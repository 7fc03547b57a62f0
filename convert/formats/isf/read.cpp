// ISF bulletins (IMS1.0): "Event" lines open the events; each has blocks of origins,
// magnitudes and phases under their heading lines, comments in parentheses after the line
// they belong to, and "(#PRIME)" after the prime origin. "STOP" ends the bulletin.
#include <cmath>

#include "convert/formats/readers.h"

namespace zumar::convert {

namespace {

// Gathers the lines of one event and hands it on as a whole. readIsf finds the start of the
// bulletin; after that heading lines set `block`, which decides whether originLine, magnitudeLine
// or phaseLine takes a line. These collect into the lists of IsfReader, because the prime mark and
// the magnitudes come after the origin they belong to. finish() then chooses among them, adds the
// event or counts it as refused, and clears the lists, so it has to run before the next event
// opens and once more after the last line. A bad field marks the event broken but reading goes on,
// so later bad fields are reported too.
constexpr ColumnField kRms{"RMS", 31, 35}, kLatitude{"latitude", 37, 44},
    kLongitude{"longitude", 46, 54}, kSemiMajor{"semi-major axis", 56, 60},
    kSemiMinor{"semi-minor axis", 62, 66}, kDepth{"depth", 72, 76},
    kDepthError{"depth error", 79, 82}, kStations{"Nsta", 89, 92}, kGap{"gap", 94, 96},
    kMinimumDistance{"mdist", 98, 103}, kMagnitude{"magnitude", 7, 10},
    kDistance{"distance", 7, 12};

// `other` stands for a block under an unknown heading: its lines are passed over until a known
// heading or a blank line.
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
  bool broken = false;
  Where where;
  Block block = Block::none;
  std::vector<IsfOrigin> origins;
  std::vector<IsfMagnitude> magnitudes;
  std::vector<ImportedStation> stations;
  StationIndex stationIndex;

  Where at(size_t column) const { return Where{name, lines.number, static_cast<long>(column)}; }

  void fail(size_t column, const char* what) {
    report(*context.findings, at(column), Severity::error, "%s", what);
    broken = true;
  }

  // False means the field could not be read, and the event is then broken. A blank field is not a
  // failure, so callers look at value.present as well.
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
    // The length test guards the indexes below. "1967/01/30 01:20:28.70" becomes
    // "1967-01-30T01:20:28.70"; a text of another shape goes on unchanged for parseIsoTime to
    // judge.
    if (time.size() >= 19 && time[4] == '/' && time[7] == '/') {
      time[4] = time[7] = '-';
      time[10] = 'T';
    }
    switch (parseIsoTime(trimmed(time), values)) {
      case TimeRead::ok:
        break;
      case TimeRead::notIso:
        fail(1, "the origin's date and time (columns 1-22) cannot be read");
        break;
      case TimeRead::noSuchTime:
        // Quotes the columns from the line itself, as `time` may have had its slashes replaced.
        report(*context.findings, at(1), Severity::error, "no such origin time %.*s",
               static_cast<int>(trimmed(columns(lines.line, 1, 22)).size()),
               trimmed(columns(lines.line, 1, 22)).data());
        broken = true;
        break;
    }
    number(kRms, values.rms);
    number(kLatitude, values.latitude);
    number(kLongitude, values.longitude);
    Value major, minor;
    number(kSemiMajor, major);
    number(kSemiMinor, minor);
    // The two semi-axes make one error as the root of their squares: 3 and 4 km give 5 km. Without
    // the minor axis the major one stands alone; without the major one the error stays absent.
    if (major.present)
      values.horizontalError.set(std::hypot(major.value, minor.present ? minor.value : 0.0));
    number(kDepth, values.depth);
    number(kDepthError, values.depthError);
    number(kStations, values.stationCount);
    number(kGap, values.gap);
    Value distance;
    number(kMinimumDistance, distance);
    // The bulletin gives degrees, the catalog holds km.
    if (distance.present) values.minimumDistance.set(distance.value * kKmPerDegree);
    // Trimmed here and in magnitudeLine, since finish() compares the two ids as whole strings.
    origin.id = std::string(trimmed(columns(lines.line, 129, 136)));
    origins.push_back(std::move(origin));
  }

  void magnitudeLine() {
    Value value;
    // A blank magnitude is passed over without a finding; an unreadable one has already broken the
    // event.
    if (!number(kMagnitude, value) || !value.present) return;
    magnitudes.push_back({{std::string(trimmed(columns(lines.line, 1, 5))), value.value},
                          std::string(trimmed(columns(lines.line, 31, 38)))});
  }

  void phaseLine() {
    std::string_view station = trimmed(columns(lines.line, 1, 5));
    // Returns before the distance is read, so a bad distance on a line without a station does not
    // refuse the event.
    if (station.empty()) return;
    Value distance;
    number(kDistance, distance);
    // -1 marks an unknown distance, as 0 km is a possible one.
    addStation(stations, stationIndex, station, trimmed(columns(lines.line, 20, 27)),
               distance.present ? distance.value * kKmPerDegree : -1.0);
  }

  void finish() {
    // Nothing is open at the first "Event" line, so that call does nothing.
    if (!open) return;
    open = false;
    if (broken || origins.empty()) {
      report(
          *context.findings, where, Severity::error,
          broken ? "event refused: its lines cannot be read" : "event refused: it has no origin");
      countRefused(context);
    } else {
      // The first origin stands unless one is marked prime; of several marked, the first wins.
      const IsfOrigin* chosen = &origins.front();
      for (const IsfOrigin& origin : origins)
        if (origin.prime) {
          chosen = &origin;
          break;
        }
      // A copy, because `chosen` points into `origins`, which is cleared below.
      ImportedEvent event = chosen->values;
      // Findings about the event point to its "Event" line, not to the origin line that
      // values.where holds.
      event.where = where;
      std::vector<MagnitudeCandidate> own, all;
      for (const IsfMagnitude& m : magnitudes) {
        all.push_back(m.magnitude);
        // Magnitudes of the chosen origin are preferred. With origin 12 chosen, one of 12 and one
        // of 15 leave the first; if none names 12, or the origin has no id, both are candidates.
        if (!chosen->id.empty() && m.originId == chosen->id) own.push_back(m.magnitude);
      }
      chooseMagnitudes(own.empty() ? all : own, 0, context, event);
      event.stations = std::move(stations);
      addEvent(*context.catalog, event, *context.findings);
    }
    broken = false;
    block = Block::none;
    origins.clear();
    magnitudes.clear();
    stations.clear();
    // The index holds places in `stations`, so the two must be emptied together.
    stationIndex.clear();
  }
};

// A keyword line: the word in either case ("Event", "EVENT"), then a blank or the end of
// the line. Bulletins write their headings in either case too.
bool keyword(std::string_view line, std::string_view word) {
  // "Event 12" and "Event" match, "Events" does not. The prefix test comes first, so the index is
  // within the line.
  return startsWithAnyCase(line, word) && (line.size() == word.size() || line[word.size()] == ' ');
}

}  // namespace

ReadResult readIsf(std::FILE* in, const char* name, ImportContext& context) {
  LineReader lines;
  lines.in = in;
  // The values follow the order of the members. `lines` is held by reference, so at() gives the
  // number of the line being read.
  IsfReader reader{name, context, lines, false, false, {}, Block::none, {}, {}, {}, {}};
  bool bulletin = false;
  bool begun = false;       // a BEGIN line came
  long foreignLines = 0;    // lines before the BEGIN line that are none of the bulletin's
  long firstForeign = 0;    // the first of them
  std::string foreignLook;  // what it looks like
  while (lines.next()) {
    const std::string& line = lines.line;
    if (lines.hasNul) {
      report(*context.findings, reader.at(1), Severity::error, "a NUL byte: this is not ISF");
      return bulletin ? ReadResult::failed : ReadResult::wrongFormat;
    }
    if (!bulletin) {
      if (trimmed(line).empty() || keyword(line, "MSG_TYPE") || keyword(line, "MSG_ID")) continue;
      if (keyword(line, "BEGIN")) {
        // Only the first BEGIN line gives this note.
        if (foreignLines > 0 && !begun)
          report(*context.findings, reader.at(1), Severity::note,
                 "the bulletin is read from its BEGIN line: the %ld line%s before it %s "
                 "skipped",
                 foreignLines, foreignLines == 1 ? "" : "s", foreignLines == 1 ? "is" : "are");
        begun = true;
        continue;
      }
      // 9 is the length of "DATA_TYPE". The rest is matched as a prefix, so "BULLETIN
      // IMS1.0:short" passes. BEGIN may be missing if no foreign line came before.
      if (keyword(line, "DATA_TYPE") && (begun || foreignLines == 0) &&
          startsWithAnyCase(trimmed(std::string_view(line).substr(9)), "BULLETIN IMS1.0")) {
        bulletin = true;
        continue;
      }
      if (!begun) {
        // A mail header or a URL line may stand before the bulletin's BEGIN line.
        if (foreignLines++ == 0) {
          firstForeign = lines.number;
          foreignLook = looksLike(line);
        }
        continue;
      }
      report(*context.findings, reader.at(1), Severity::error,
             "not an ISF bulletin: no line DATA_TYPE BULLETIN IMS1.0 before this one%s",
             looksLike(line).c_str());
      return ReadResult::wrongFormat;
    }
    // Leaves the loop, not the function: the last event is still open and is finished below.
    if (keyword(line, "STOP")) break;
    if (keyword(line, "Event")) {
      reader.finish();
      reader.open = true;
      reader.where = reader.at(1);
      continue;
    }
    if (!reader.open) continue;  // the bulletin's own title lines
    if (trimmed(line).empty()) {
      reader.block = Block::none;
      continue;
    }
    // Comments are taken out before the block is looked at, or they would be read as data lines.
    // The blank-line test above makes front() valid.
    if (line[0] == ' ' && trimmed(line).front() == '(') {
      const std::string_view comment = trimmed(line);
      // The length keeps out longer comments that begin alike; the mark goes to the origin line
      // read last.
      if (comment.size() == 8 && startsWithAnyCase(comment, "(#PRIME)") &&
          reader.block == Block::origins && !reader.origins.empty())
        reader.origins.back().prime = true;
      continue;
    }
    // Headings are tested before the blocks, so a new one ends the block before it even without a
    // blank line between.
    if (startsWithAnyCase(line, "   Date       Time")) {
      reader.block = Block::origins;
    } else if (startsWithAnyCase(line, "Magnitude  Err")) {
      reader.block = Block::magnitudes;
    } else if (startsWithAnyCase(line, "Sta     Dist")) {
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
  reader.finish();
  // Reported here rather than at the first foreign line, because a BEGIN line could still have
  // followed. A read error is left to endOfLines.
  if (!bulletin && foreignLines > 0 && !std::ferror(in)) {
    report(*context.findings, Where{name, firstForeign, 1}, Severity::error,
           "not an ISF bulletin: no BEGIN line with DATA_TYPE BULLETIN IMS1.0 after it%s",
           foreignLook.c_str());
    return ReadResult::wrongFormat;
  }
  return endOfLines(lines, name, bulletin, "not an ISF bulletin: the input is empty",
                    *context.findings);
}

const Reader kIsfReader{readIsf, "line beginning \"Event \" (in any case)"};

}  // namespace zumar::convert
