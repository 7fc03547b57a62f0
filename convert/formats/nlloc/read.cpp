// NonLinLoc hypocentre-phase files (.hyp, and the summaries of several locations): each
// location runs from its NLLOC line to END_NLLOC, one statement a line, its keyword first
// and then keyword-value pairs. Taken: the NLLOC line's status, GEOGRAPHIC's time and
// hypocentre, QUALITY's RMS, phase count, gap and distance and its magnitudes,
// STATISTICS' covariance for the errors, QML_OriginQuality's used station count, and the
// stations of the PHASE lines.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "convert/formats/readers.h"

namespace zumar::convert {

namespace {

// A word of a line and its column (from 1).
struct Word {
  std::string_view text;
  long column = 0;
};

// The line's words split at blanks; a word in double quotes (the NLLOC line's) is one.
std::vector<Word> wordsOf(std::string_view line) {
  std::vector<Word> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    const bool quoted = line[at] == '"';
    const size_t first = quoted ? at + 1 : at;
    const size_t end =
        std::min(quoted ? line.find('"', first) : line.find_first_of(" \t", at), line.size());
    words.push_back({line.substr(first, end - first), static_cast<long>(at) + 1});
    at = quoted && end < line.size() ? end + 1 : end;
  }
  return words;
}

// The word after the first `key` from word `from` on, or nullptr.
const Word* after(const std::vector<Word>& words, std::string_view key, size_t from = 1) {
  for (size_t i = from; i + 1 < words.size(); ++i)
    if (words[i].text == key) return &words[i + 1];
  return nullptr;
}

struct Location {
  Where at;
  bool open = false;
  std::string status, reason;
  bool geographic = false;
  bool localGrid = false;  // TRANSFORM NONE: the GEOGRAPHIC line holds grid kilometres
  bool broken = false;
  bool inPhases = false;
  ImportedEvent event;
  Value phaseCount, usedStations;
  std::vector<MagnitudeCandidate> magnitudes;
  std::unordered_set<std::string> weighted;  // stations of the phases the location used
  StationIndex stationIndex;                 // where each station stands in event.stations
};

struct NllocReader {
  const char* name;
  ImportContext& context;
  LineReader& lines;
  Location location;

  Findings& findings() const { return *context.findings; }

  // The number of a word into `value`; anything else breaks the location. A missing word
  // leaves `value` as it is.
  bool number(const Word* word, const char* statement, const char* what, Value& value) {
    if (!word) return true;
    double parsed;
    if (parseNumber(word->text, parsed)) {
      value.set(parsed);
      return true;
    }
    report(findings(), Where{name, lines.number, word->column}, Severity::error,
           "the %s line's %s is not a number: \"%.*s\"", statement, what,
           static_cast<int>(std::min<size_t>(word->text.size(), 40)), word->text.data());
    location.broken = true;
    return false;
  }

  void begin(const std::vector<Word>& words) {
    location = Location{};
    location.open = true;
    location.at = Where{name, lines.number, 1};
    location.event.where = location.at;
    if (words.size() > 2) location.status = words[2].text;
    if (words.size() > 3) location.reason = words[3].text;
  }

  void geographic(const std::vector<Word>& words) {
    ImportedEvent& event = location.event;
    const Word* time = after(words, "OT");
    const size_t first = time ? static_cast<size_t>(time - words.data()) : words.size();
    if (first + 6 > words.size()) {
      report(findings(), Where{name, lines.number, 1}, Severity::error,
             "the GEOGRAPHIC line has no time \"OT YYYY MM DD hh mm ss.s\"");
      location.broken = true;
      return;
    }
    static constexpr const char* kParts[] = {"year", "month", "day", "hour", "minute"};
    int* fields[] = {&event.year, &event.month, &event.day, &event.hour, &event.minute};
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
      Value part;
      ok = number(&words[first + i], "GEOGRAPHIC", kParts[i], part) && ok;
      *fields[i] = static_cast<int>(std::fmax(-1e6, std::fmin(1e6, part.value)));
    }
    Value second;
    ok = number(&words[first + 5], "GEOGRAPHIC", "second", second) && ok;
    event.second = second.value;
    event.hasTime = ok;
    number(after(words, "Lat", first + 6), "GEOGRAPHIC", "latitude", event.latitude);
    number(after(words, "Long", first + 6), "GEOGRAPHIC", "longitude", event.longitude);
    number(after(words, "Depth", first + 6), "GEOGRAPHIC", "depth", event.depth);
    location.geographic = true;
  }

  void quality(const std::vector<Word>& words) {
    ImportedEvent& event = location.event;
    number(after(words, "RMS"), "QUALITY", "RMS", event.rms);
    number(after(words, "Nphs"), "QUALITY", "phase count", location.phaseCount);
    number(after(words, "Gap"), "QUALITY", "gap", event.gap);
    number(after(words, "Dist"), "QUALITY", "distance", event.minimumDistance);
    // -9.9 stands for no magnitude.
    for (const char* type : {"Mamp", "Mdur"}) {
      Value magnitude;
      if (number(after(words, type), "QUALITY", type, magnitude) && magnitude.present &&
          magnitude.value > -9)
        location.magnitudes.push_back({type, magnitude.value});
    }
  }

  // The covariance of the hypocentre (km squared), the matrix whose eigenvectors and
  // scaled roots are the ellipsoid's axes: one standard error horizontally and vertically.
  void statistics(const std::vector<Word>& words) {
    Value xx, yy, zz;
    const Word* from = after(words, "CovXX");
    const size_t start = from ? static_cast<size_t>(from - words.data()) : words.size();
    number(from, "STATISTICS", "CovXX", xx);
    number(after(words, "YY", start), "STATISTICS", "YY", yy);
    number(after(words, "ZZ", start), "STATISTICS", "ZZ", zz);
    if (xx.present && yy.present && xx.value >= 0 && yy.value >= 0)
      location.event.horizontalError.set(std::sqrt(xx.value + yy.value));
    if (zz.present && zz.value >= 0) location.event.depthError.set(std::sqrt(zz.value));
  }

  // ID Ins Cmp On Pha FM Date HrMn Sec Err ErrMag Coda Amp Per > TTpred Res Weight StaLoc(X
  // Y Z) SDist ...: the station first, its phase fifth, the distance (km) seventh after >.
  void phase(const std::vector<Word>& words) {
    if (words.size() < 5) return;
    size_t arrow = 5;
    while (arrow < words.size() && words[arrow].text != ">") ++arrow;
    Value weight, distance;
    if (arrow + 3 < words.size()) number(&words[arrow + 3], "PHASE", "weight", weight);
    if (arrow + 7 < words.size()) number(&words[arrow + 7], "PHASE", "distance", distance);
    const std::string_view station = words[0].text;
    addStation(location.event.stations, location.stationIndex, station, words[4].text,
               distance.present && distance.value >= 0 ? distance.value : -1.0);
    if (weight.present && weight.value > 0) location.weighted.emplace(station);
  }

  void statement(const std::vector<Word>& words) {
    const std::string_view keyword = words[0].text;
    if (location.inPhases) {
      if (keyword == "END_PHASE")
        location.inPhases = false;
      else
        phase(words);
    } else if (keyword == "GEOGRAPHIC") {
      geographic(words);
    } else if (keyword == "QUALITY") {
      quality(words);
    } else if (keyword == "STATISTICS") {
      statistics(words);
    } else if (keyword == "QML_OriginQuality") {
      Value used;
      number(after(words, "usedStaCt"), "QML_OriginQuality", "usedStaCt", used);
      if (used.present && used.value >= 0) location.usedStations = used;
    } else if (keyword == "TRANSFORM") {
      location.localGrid = words.size() > 1 && words[1].text == "NONE";
    } else if (keyword == "PHASE") {
      location.inPhases = true;
    }
  }

  void refuse(const char* message) {
    report(findings(), location.at, Severity::error, "event refused: %s", message);
    countRefused(context);
  }

  void finish() {
    Location& l = location;
    l.open = false;
    if (l.status != "LOCATED") {
      char message[256];
      std::snprintf(message, sizeof message, "its location is %.40s, not LOCATED: %.160s",
                    l.status.c_str(), l.reason.c_str());
      refuse(message);
    } else if (l.broken) {
      refuse("its lines cannot be read");
    } else if (!l.geographic) {
      refuse("its location has no GEOGRAPHIC line");
    } else if (l.localGrid) {
      refuse("TRANSFORM NONE: the GEOGRAPHIC line holds the grid's kilometres, not degrees");
    } else {
      // The stations used: as the location counted them, else those of its weighted
      // phases, else its phase count.
      if (l.usedStations.present)
        l.event.stationCount = l.usedStations;
      else if (!l.weighted.empty())
        l.event.stationCount.set(static_cast<double>(l.weighted.size()));
      else
        l.event.stationCount = l.phaseCount;
      chooseMagnitudes(l.magnitudes, 0, context, l.event);
      addEvent(*context.catalog, l.event, findings());
    }
  }
};

}  // namespace

ReadResult readNlloc(std::FILE* in, const char* name, ImportContext& context) {
  LineReader lines;
  lines.in = in;
  NllocReader reader{name, context, lines, {}};
  bool any = false;
  while (lines.next()) {
    if (lines.hasNul) {
      report(*context.findings, Where{name, lines.number, 1}, Severity::error,
             "a NUL byte: this is not a NonLinLoc file");
      return any ? ReadResult::failed : ReadResult::wrongFormat;
    }
    const std::vector<Word> words = wordsOf(lines.line);
    if (words.empty()) continue;
    const std::string_view keyword = words[0].text;
    if (keyword == "NLLOC") {
      if (reader.location.open) {
        report(*context.findings, Where{name, lines.number, 1}, Severity::error,
               "a new NLLOC line before END_NLLOC");
        reader.refuse("its location ends without END_NLLOC");
      }
      any = true;
      reader.begin(words);
    } else if (reader.location.open) {
      if (keyword == "END_NLLOC")
        reader.finish();
      else
        reader.statement(words);
    } else if (!any) {
      report(*context.findings, Where{name, lines.number, 1}, Severity::error,
             "not a NonLinLoc hypocentre-phase file: the first line is no NLLOC line%s",
             looksLike(lines.line).c_str());
      return ReadResult::wrongFormat;
    } else {
      report(*context.findings, Where{name, lines.number, 1}, Severity::error,
             "%.*s outside NLLOC ... END_NLLOC: not read",
             static_cast<int>(std::min<size_t>(keyword.size(), 40)), keyword.data());
    }
  }
  ReadResult result =
      endOfLines(lines, name, any, "not a NonLinLoc file: it holds no location", *context.findings);
  if (result == ReadResult::ok && reader.location.open) {
    report(*context.findings, Where{name, lines.number, 1}, Severity::error,
           "the input ends inside the location of line %ld, before its END_NLLOC: it is cut",
           reader.location.at.line);
    reader.refuse("its location is cut");
    result = ReadResult::failed;
  }
  return result;
}

const Reader kNllocReader{readNlloc, "NLLOC line"};

}  // namespace zumar::convert
