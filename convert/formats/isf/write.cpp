// ISF (IMS1.0 short) bulletins as the ISC takes submissions: the data type line, a title,
// then one event block an event (its origin line, the station codes as a formatted
// comment, its MPSP and K magnitude lines) and STOP.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "convert/formats/writers.h"
#include "convert/numbers.h"

namespace zumar::convert {

namespace {

constexpr int kLineRoom = 136;  // the origin line's last column

// Columns first..last (from 1) of an ISF line.
struct Columns {
  int first;
  int last;
  int width() const { return last - first + 1; }
};

// The origin line's fields that this export fills, and the magnitude line's.
constexpr Columns kDate{1, 10}, kTime{12, 22}, kTimeError{25, 29}, kRms{31, 35}, kLatitude{37, 44},
    kLongitude{46, 54}, kSemiMajor{56, 60}, kSemiMinor{62, 66}, kDepth{72, 76}, kDepthError{79, 82},
    kStations{89, 92}, kGap{94, 96}, kMinimumDistance{98, 103}, kEventType{116, 117},
    kAuthor{119, 127}, kOriginId{129, 136};
constexpr Columns kMagnitudeType{1, 5}, kMagnitude{7, 10}, kMagnitudeAuthor{21, 29},
    kMagnitudeOriginId{31, 38};

// A field that its columns cannot hold, as the finding names it.
struct WideField {
  Columns at;
  const char* name;
  char value[kNumberRoom];
};

struct Line {
  char text[kLineRoom];
  int used = 0;  // the last column written
  WideField wide[8];
  int wideCount = 0;

  Line() { std::memset(text, ' ', sizeof text); }

  void place(Columns at, std::string_view field, bool right) {
    int size = static_cast<int>(field.size());
    int start = at.first - 1 + (right ? at.width() - size : 0);
    std::memcpy(text + start, field.data(), field.size());
    if (start + size > used) used = start + size;
  }
  void asterisks(Columns at) { place(at, std::string_view("**********", at.width()), true); }
  // Asterisks for a value too wide, kept for the finding.
  void tooWide(Columns at, const char* name, const char* value, size_t size) {
    asterisks(at);
    if (wideCount == static_cast<int>(std::size(wide))) return;
    WideField& field = wide[wideCount++];
    field.at = at;
    field.name = name;
    size = std::min(size, sizeof field.value - 1);
    std::memcpy(field.value, value, size);
    field.value[size] = '\0';
  }
  // The line, and a warning for each value written as asterisks: the ISF reader refuses
  // the event, as zumar's listing shows the value.
  void put(ExportRun& run, const char* line) {
    convert::put(*run.sink, text, static_cast<size_t>(used));
    convert::put(*run.sink, '\n');
    ++run.outputLines;
    for (int i = 0; i < wideCount; ++i)
      report(*run.findings, Where{run.outputName, run.outputLines, wide[i].at.first},
             Severity::warning,
             "%s %s does not fit columns %d-%d of the %s line: written as asterisks, which "
             "--from isf refuses with the event",
             wide[i].name, wide[i].value, wide[i].at.first, wide[i].at.last, line);
  }
};

// Puts `text` into the sink and counts its lines.
void putLines(ExportRun& run, std::string_view text) {
  put(*run.sink, text);
  for (char c : text) run.outputLines += c == '\n';
}

// `digits` (a number in fixed notation, as to_chars writes it) with `places` places:
// rounded half up from those digits, or zeros added; with 0 the point is still written, so
// that a reader implies no decimals. Returns the text, inside `out` (kNumberRoom + 2).
std::string_view withPlaces(std::string_view digits, int places, char* out) {
  bool negative = !digits.empty() && digits[0] == '-';
  std::string_view body = digits.substr(negative ? 1 : 0);
  size_t point = body.find('.');
  std::string_view whole = body.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : body.substr(point + 1);
  char* start = out + 1;  // room for a carry into a new first digit
  char* end = start;
  for (char c : whole) *end++ = c;
  *end++ = '.';
  for (int i = 0; i < places; ++i) {
    *end++ = static_cast<size_t>(i) < fraction.size() ? fraction[static_cast<size_t>(i)] : '0';
  }
  if (static_cast<size_t>(places) < fraction.size() &&
      fraction[static_cast<size_t>(places)] >= '5') {
    char* digit = end - 1;
    for (;; --digit) {
      if (digit < start) {
        *--start = '1';
        break;
      }
      if (*digit == '.') continue;
      if (*digit != '9') {
        ++*digit;
        break;
      }
      *digit = '0';
    }
  }
  bool zero = true;
  for (const char* c = start; c < end; ++c) zero = zero && (*c == '0' || *c == '.');
  if (negative && !zero) *--start = '-';  // -0.00 is written 0.00
  return {start, static_cast<size_t>(end - start)};
}

// A real right-justified in its columns, from its shortest digits: a catalog value
// (`exact`) with those digits' places, at least `decimals` (zeros added) and at most
// `most`; a value worked out from another unit (degrees from km, the semi-axes) with every
// place the columns hold, up to `most`. Fewer places where the whole part needs the room,
// asterisks where not even that fits. Rounding is half up from the shortest digits, as the
// catalog's own digits would be rounded.
void placeReal(Line& line, Columns at, const char* name, double value, bool exact, int decimals,
               int most = kLineRoom) {
  char digits[kNumberRoom];
  auto written =
      exact ? std::to_chars(digits, digits + sizeof digits, static_cast<float>(value),
                            std::chars_format::fixed)
            : std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  if (written.ec != std::errc() || !std::isfinite(value)) {
    char* end =
        exact ? formatFloat(digits, static_cast<float>(value)) : formatDouble(digits, value);
    return line.tooWide(at, name, digits, static_cast<size_t>(end - digits));
  }
  std::string_view shortest(digits, static_cast<size_t>(written.ptr - digits));
  int own = 0;  // the shortest digits' places
  while (own < static_cast<int>(shortest.size()) && shortest[shortest.size() - 1 - own] != '.') {
    ++own;
  }
  if (own == static_cast<int>(shortest.size())) own = 0;  // no point
  int places = exact ? std::max(own, decimals) : at.width() - 2;
  places = std::min({places, most, at.width()});  // more would never fit
  int width = at.width();
  // Most catalog values need neither rounding nor zeros.
  if (exact && own != 0 && places == own && static_cast<int>(shortest.size()) <= width) {
    return line.place(at, shortest, true);
  }
  char room[kNumberRoom + 2];
  std::string_view text = withPlaces(shortest, places, room);
  while (static_cast<int>(text.size()) > width && places > 0) {
    text = withPlaces(shortest, --places, room);
  }
  if (static_cast<int>(text.size()) > width)
    return line.tooWide(at, name, shortest.data(), shortest.size());
  line.place(at, text, true);
}

void placeInteger(Line& line, Columns at, const char* name, long long value) {
  char text[kNumberRoom];
  size_t size = static_cast<size_t>(formatInteger(text, value) - text);
  if (size > static_cast<size_t>(at.width())) return line.tooWide(at, name, text, size);
  line.place(at, {text, size}, true);
}

// Two digits of 0 to 99.
char* putTwo(char* out, int value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// The event's number: its sequence number, the last 8 digits past 99 999 999.
std::string_view eventNumber(const ExportedEvent& event, char (&text)[kNumberRoom]) {
  return {text,
          static_cast<size_t>(formatInteger(text, event.listed->sequence % 100000000) - text)};
}

void putOriginLine(ExportRun& run, const ExportedEvent& event, std::string_view number) {
  const EventLine& line = *event.line;
  Line origin;
  ClockTime clock = clockTime(event.epochMilliseconds, 100);
  char text[16];
  if (clock.year >= 0 && clock.year <= 9999) {
    char* out = putTwo(putTwo(text, static_cast<int>(clock.year / 100)),
                       static_cast<int>(clock.year % 100));
    *out++ = '/';
    out = putTwo(out, clock.month);
    *out++ = '/';
    putTwo(out, clock.day);
    origin.place(kDate, {text, 10}, false);
  } else {
    char* end = formatInteger(text, clock.year);
    origin.tooWide(kDate, "the year", text, static_cast<size_t>(end - text));
  }
  char* out = putTwo(text, clock.hour);
  *out++ = ':';
  out = putTwo(out, clock.minute);
  *out++ = ':';
  out = putTwo(out, clock.second);
  *out++ = '.';
  putTwo(out, clock.fraction);
  origin.place(kTime, {text, 11}, false);
  // The catalog's one time error is its RMS: the origin time's error and the residuals'.
  placeReal(origin, kTimeError, "the time error (RMS)", line.rms, true, 2);
  placeReal(origin, kRms, "RMS", line.rms, true, 2);
  // Four places are 11 m, finer than the catalog's tenth of a minute.
  placeReal(origin, kLatitude, "the latitude", event.latitude, true, 4, 4);
  placeReal(origin, kLongitude, "the longitude", event.longitude, true, 4, 4);
  // ERH as a circle: both semi-axes ERH / sqrt(2), whose root sum of squares is ERH.
  double semiAxis = static_cast<double>(line.erh) / std::sqrt(2.0);
  placeReal(origin, kSemiMajor, "the semi-major axis (ERH / sqrt 2)", semiAxis, false, 1);
  placeReal(origin, kSemiMinor, "the semi-minor axis (ERH / sqrt 2)", semiAxis, false, 1);
  placeReal(origin, kDepth, "the depth", line.depth, true, 1);
  placeReal(origin, kDepthError, "ERZ", line.erz, true, 1);
  placeInteger(origin, kStations, "the station count", line.ignored1);
  placeInteger(origin, kGap, "the gap", line.ignored2);
  placeReal(origin, kMinimumDistance, "DMIN in degrees", kilometresToDegrees(line.minDistance),
            false, 2);
  origin.place(kEventType, "ke", false);  // known earthquake, as the QuakeML export says
  origin.place(kAuthor, run.authority, false);
  origin.place(kOriginId, number, true);
  origin.put(run, "origin");
}

// A station code's three characters as UTF-8, a control character as "?".
void putCode(OutputSink& sink, std::string_view code) {
  for (size_t i = 0; i < code.size();) {
    if (code[i] >= 0x20 && code[i] < 0x7F) {
      put(sink, code[i++]);
      continue;
    }
    char32_t c = nextCharacter(code, i, TextBytes::cp866);
    if (c < 0x20 || c == 0x7F) c = '?';
    char utf8[4];
    put(sink, utf8, static_cast<size_t>(putUtf8(utf8, c) - utf8));
  }
}

// " (#STATIONS KIV BEY NAG)", 16 codes a line, continued by " (+         ...)".
void putStations(ExportRun& run, const ListedEvent& listed) {
  constexpr int kCodesPerLine = 16;
  OutputSink& sink = *run.sink;
  for (int i = 0; i < listed.stationCount; ++i) {
    if (i % kCodesPerLine == 0) put(sink, i == 0 ? " (#STATIONS " : " (+         ");
    putCode(sink, stationCode(listed, i));
    bool last = i + 1 == listed.stationCount || (i + 1) % kCodesPerLine == 0;
    putLines(run, last ? ")\n" : " ");
  }
}

void putMagnitudeLine(ExportRun& run, std::string_view type, float value, std::string_view number) {
  Line magnitude;
  magnitude.place(kMagnitudeType, type, false);
  placeReal(magnitude, kMagnitude, type == "K" ? "K" : "MPSP", value, true, 1);
  magnitude.place(kMagnitudeAuthor, run.authority, false);
  magnitude.place(kMagnitudeOriginId, number, true);
  magnitude.put(run, "magnitude");
}

void begin(ExportRun& run) {
  putLines(run, "DATA_TYPE BULLETIN IMS1.0:short\n");
  put(*run.sink, run.authority);
  putLines(run, " Bulletin\n");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  char text[kNumberRoom];
  std::string_view number = eventNumber(event, text);
  put(sink, "Event ");
  for (size_t i = number.size(); i < 8; ++i) put(sink, ' ');
  put(sink, number);
  putLines(run,
           "\n\n   Date       Time        Err   RMS Latitude Longitude  Smaj  Smin  Az Depth   "
           "Err Ndef Nsta Gap  mdist  Mdist Qual   Author      OrigID\n");
  putOriginLine(run, event, number);
  putStations(run, *event.listed);
  putLines(run, "\nMagnitude  Err Nsta Author      OrigID\n");
  putMagnitudeLine(run, "MPSP", event.line->magnitude, number);
  putMagnitudeLine(run, "K", event.line->energyClass, number);
  putLines(run, "\n");
}

void end(ExportRun& run) {
  put(*run.sink, "STOP\n");
}

// ISF's author columns hold 9 characters.
int checkAuthority(std::string_view authority) {
  if (authority.size() <= 9) return 0;
  return usageError("--authority: ISF's author column holds 9 characters: ",
                    std::string(authority).c_str());
}

}  // namespace

const ExportFormat kIsf{"an ISF bulletin, IMS1.0 short", begin, event, end, {}, checkAuthority};

}  // namespace zumar::convert
