/*
 * Turns imported events into the fixed-column text of a catalog and holds it in memory until it is
 * written. For each event, addEvent checks time and place, lays the event line in a blank buffer,
 * adds station lines and the terminator, and stores the text beside the values used for sorting. A
 * value that cannot be written costs a warning or a blank field, while an unusable time or
 * epicentre refuses the whole event. After the last addEvent, sortEvents puts the days in order
 * and notes duplicates, and writeCatalog then writes the events as they stand.
 */
#include "convert/catalog_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "catalog/calendar.h"
#include "catalog/event_line.h"
#include "catalog/findings.h"
#include "catalog/lines.h"
#include "catalog/reader.h"

namespace zumar::convert {

using catalog::civilFromDays;
using catalog::daysFromCivil;
using catalog::daysInMonth;
using catalog::eventItemColumn;
using catalog::eventItemDecimals;
using catalog::eventItemWidth;
using catalog::EventLine;
using catalog::floorDivide;
using catalog::kEventLineColumns;
using catalog::readEventFields;

// Must stay in the order of the MissingValue enumerators, which index the counts in
// catalog.missing.
const char* const kMissingNames[kMissingValues] = {
    "magnitude", "K",   "depth", "stations used", "gap",
    "DMIN",      "RMS", "ERH",   "ERZ",           "station lines"};

namespace {

constexpr int kLineWidth = kEventLineColumns;  // every line of the catalog
// A day in tenths of a second: 24 x 60 x 60 x 10.
constexpr int64_t kDayTenths = 864000;
constexpr size_t kMaxStationLines = 31;  // the 32nd would end zumar's selection

// One numeric field of the event line that an imported value fills. Where it stands, its
// width and its decimals are those of the reader's item held in the same member.
struct LineField {
  const char* name;
  int column;  // first column, from 1
  int width;
  int decimals;  // -1: an integer field
  const char* unit;
  MissingValue missing;
  // A pointer to member, so that one loop in addEvent can fetch the value for any row of the
  // table.
  Value ImportedEvent::*value;
};

// The type of the member decides the kind of field: a floating-point member brings its item's
// decimals, any other gives -1 and so takes the integer branch of layField.
template <class Member>
constexpr LineField lineField(const char* name, Member EventLine::*member, const char* unit,
                              MissingValue missing, Value ImportedEvent::*value) {
  return {name,
          eventItemColumn(member),
          eventItemWidth(member),
          std::is_floating_point_v<Member> ? eventItemDecimals(member) : -1,
          unit,
          missing,
          value};
}

constexpr LineField kLineFields[] = {
    lineField("depth", &EventLine::depth, " km", kMissingDepth, &ImportedEvent::depth),
    lineField("magnitude", &EventLine::magnitude, "", kMissingMagnitude, &ImportedEvent::magnitude),
    lineField("K", &EventLine::energyClass, "", kMissingEnergyClass, &ImportedEvent::energyClass),
    lineField("stations used", &EventLine::ignored1, "", kMissingStationCount,
              &ImportedEvent::stationCount),
    lineField("gap", &EventLine::ignored2, " degrees", kMissingGap, &ImportedEvent::gap),
    lineField("DMIN", &EventLine::minDistance, " km", kMissingMinimumDistance,
              &ImportedEvent::minimumDistance),
    lineField("RMS", &EventLine::rms, " s", kMissingRms, &ImportedEvent::rms),
    lineField("ERH", &EventLine::erh, " km", kMissingHorizontalError,
              &ImportedEvent::horizontalError),
    lineField("ERZ", &EventLine::erz, " km", kMissingDepthError, &ImportedEvent::depthError),
};

// `length` characters of `text`, right-justified in the columns of the item `member`.
template <auto member>
void layItem(char* line, const char* text, int length) {
  constexpr int kColumn = eventItemColumn(member);
  constexpr int kWidth = eventItemWidth(member);
  if (length > kWidth) length = kWidth;  // a guard only: the values checked above fit
  // For an item at column 10 of width 4, the text "59" goes to offsets 11 and 12, which are
  // columns 12 and 13. The columns before it keep what they held, so the line must be blank
  // beforehand.
  std::memcpy(line + kColumn - 1 + kWidth - length, text, static_cast<size_t>(length));
}

// A whole number in the columns of an integer item, with zeros before it to the item's
// width when `zeros` (the short date YYMMDD).
template <auto member>
void layWhole(char* line, int value, bool zeros = false) {
  constexpr int kWidth = eventItemWidth(member);
  char text[16];
  int n = std::snprintf(text, sizeof text, zeros ? "%0*d" : "%*d", kWidth, value);
  layItem<member>(line, text, n);
}

// Tenths in the columns of a real item of one decimal: "59.9", " 0.3".
template <auto member>
void layTenths(char* line, int tenths) {
  // Two of the columns go to the point and its one decimal, the rest to the whole part. The value
  // must not be negative, since the remainder would then carry a sign of its own after the point.
  static_assert(eventItemDecimals(member) == 1);
  constexpr int kWidth = eventItemWidth(member);
  char text[16];
  int n = std::snprintf(text, sizeof text, "%*d.%d", kWidth - 2, tenths / 10, tenths % 10);
  layItem<member>(line, text, n);
}

// The digits of a rounded value: "-12.34", with or without the zero before the point.
int fixedText(char* text, int64_t scaled, int decimals, bool negative, bool leadingZero) {
  // Takes the magnitude as a whole number of the last decimal, with the sign apart: 1234 at 2
  // decimals, negative, gives "-12.34", and 5 at 1 decimal without leading zero gives ".5".
  // Decimals of 0 keep a bare point, "12.", and -1 drops the point for integer fields. A zero gets
  // no minus sign. Callers must use the returned length, because a final point overwrites the
  // terminator.
  int64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  const int64_t whole = scaled / unit;
  const int64_t fraction = scaled % unit;
  int n = 0;
  if (negative && scaled != 0) text[n++] = '-';
  if (whole != 0 || leadingZero || decimals == 0)
    n += std::snprintf(text + n, 24, "%lld", static_cast<long long>(whole));
  if (decimals >= 0) {
    text[n++] = '.';
    if (decimals > 0)
      n += std::snprintf(text + n, 24, "%0*lld", decimals, static_cast<long long>(fraction));
  }
  return n;
}

bool isPrintableAscii(char c) {
  return c >= 0x20 && c < 0x7f;
}

// A text the catalog can hold: ASCII without control characters; others become '?'.
std::string asciiText(std::string_view text, bool& changed) {
  std::string out(text);
  for (char& c : out)
    if (!isPrintableAscii(c)) {
      c = '?';
      changed = true;
    }
  return out;
}

// Cuts at the first dot: "XX.ABCD" gives "ABCD", and a code without a dot is returned whole.
std::string stationPart(const std::string& code) {
  size_t dot = code.find('.');
  return dot == std::string::npos ? code : code.substr(dot + 1);
}

// The three characters of the station's cell, from --stations or the code's first three;
// empty when the station cannot be written.
std::string stationCell(Catalog& catalog, const ImportedStation& station, bool verbatim,
                        const Where& where, Findings& findings) {
  // Codes from a catalog's own table bypass the map and the check for shared cells; they are only
  // cut or filled with blanks to three characters.
  if (verbatim) {
    char cell[3] = {' ', ' ', ' '};
    for (size_t i = 0; i < 3 && i < station.code.size(); ++i)
      cell[i] = isPrintableAscii(station.code[i]) ? station.code[i] : '?';
    if (std::string_view(cell, 3) != "SSS") return std::string(cell, 3);
    report(findings, where, Severity::warning,
           "station %s is left out: SSS in columns 2-4 would end the event", station.code.c_str());
    return {};
  }
  const std::string own = stationPart(station.code);
  // The full code is looked up before the part after the dot, so an entry for one network's
  // station wins over an entry for the bare name.
  auto mapped = catalog.stationMap.find(station.code);
  if (mapped == catalog.stationMap.end()) mapped = catalog.stationMap.find(own);
  std::string cell;
  if (mapped != catalog.stationMap.end()) {
    cell = mapped->second;
  } else {
    bool changed = false;
    cell = asciiText(own.substr(0, 3), changed);
    if (changed)
      report(findings, where, Severity::warning,
             "station %s: characters outside ASCII written as '?' in its code",
             station.code.c_str());
    if (own.size() > 3) {
      // Remembers which code first took each cut cell. "ABCD" and then "ABCE" both give "ABC" and
      // are reported, while "XX.ABCD" and "YY.ABCD" have the same name after the dot and are not.
      // The insertion into warnedCodes comes last in the test, so a code is marked only when it is
      // really reported, and then once.
      auto [it, added] = catalog.cutCodes.emplace(cell, station.code);
      if (!added && it->second != station.code && stationPart(it->second) != own &&
          catalog.warnedCodes.insert(station.code).second)
        report(findings, where, Severity::warning,
               "station codes %s and %s both become %s in columns 2-4; --stations MAP can "
               "tell them apart",
               it->second.c_str(), station.code.c_str(), cell.c_str());
    }
  }
  if (cell.empty()) {
    report(findings, where, Severity::warning, "a station without a code is left out");
    return cell;
  }
  // Blanks fill a short cell, "AB" becoming "AB ", so that the text after it starts in the same
  // column. The min keeps the unsigned subtraction from wrapping.
  cell.append(3 - std::min<size_t>(cell.size(), 3), ' ');
  if (cell == "SSS") {
    report(findings, where, Severity::warning,
           "station %s is left out: SSS in columns 2-4 would end the event", station.code.c_str());
    return {};
  }
  return cell;
}

// Adds the event's station lines and its terminator to `lines`, which already holds the event
// line.
void appendStationLines(Catalog& catalog, const ImportedEvent& event, std::string& lines,
                        Findings& findings) {
  // Nearest first where distances are known; the rest keep their order after them.
  std::vector<const ImportedStation*> order;
  for (const ImportedStation& station : event.stations) order.push_back(&station);
  // A negative distance means unknown. Distances 12, -1 and 5 come out as 5, 12 and -1, and the
  // stable sort keeps equal or unknown ones as they came. Stations from a catalog's own table are
  // not reordered at all.
  if (!event.verbatimStations)
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      bool aKnown = a->distance >= 0, bKnown = b->distance >= 0;
      if (aKnown != bKnown) return aKnown;
      return aKnown && a->distance < b->distance;
    });
  size_t written = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const ImportedStation& station = *order[i];
    // The limit counts lines written, not stations seen, because a station left out takes up no
    // line. If 2 of 40 stations were skipped on the way, the limit is met at i = 33 and the
    // message says 7.
    if (written == kMaxStationLines) {
      report(findings, event.where, Severity::warning,
             "%zu stations after the first %zu are left out (the 32nd station line would end "
             "zumar's selection)",
             order.size() - i, kMaxStationLines);
      break;
    }
    std::string cell = stationCell(catalog, station, event.verbatimStations, event.where, findings);
    if (cell.empty()) continue;
    bool changed = false;
    // The leading blank puts the cell in columns 2-4, where the terminator has its SSS. For other
    // sources two more blanks follow, so the full code starts in column 7.
    std::string text(1, ' ');
    text.append(cell);
    // A catalog's own table holds nothing beyond the code; other sources' codes and
    // phases follow as free text.
    if (!event.verbatimStations) text.append(2, ' ').append(asciiText(station.code, changed));
    if (!station.phases.empty()) text.append(1, ' ').append(asciiText(station.phases, changed));
    // Cut to the width first and stripped of blanks afterwards, since the cut itself can leave a
    // blank at the end.
    if (text.size() > kLineWidth) text.resize(kLineWidth);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines += text;
    lines += "\r\n";
    ++written;
  }
  if (written == 0) ++catalog.missing[kMissingStations];
  // Written even when there is no station line, because it is what closes the event; without it
  // the next event line would be taken as part of this one.
  lines += " SSS\r\n";
}

// Writes one of the line's numeric fields, or leaves it blank with what was lost.
void layField(char* line, const LineField& field, const Value& value, Catalog& catalog,
              const Where& where, Findings& findings) {
  // An absent value is only counted, without a finding, and its columns stay blank.
  if (!value.present) {
    ++catalog.missing[field.missing];
    return;
  }
  const int decimals = field.decimals < 0 ? 0 : field.decimals;
  char text[32];
  // The limit keeps the conversion to a 64-bit integer in range. NaN fails the comparison too and
  // ends at the warning below. An integer has no decimals to give up, so 1000 in a field of three
  // columns is left blank.
  if (field.decimals < 0 && std::fabs(value.value) < 1e15) {
    int64_t whole = roundHalfUp(std::fabs(value.value));
    int n = fixedText(text, whole, -1, value.value < 0, true);
    if (n <= field.width) {
      std::memcpy(line + field.column - 1 + field.width - n, text, n);
      return;
    }
  } else if (field.decimals >= 0) {
    // Writes straight into the line. On Fit::wide nothing has been written, so the field is still
    // blank, as the final warning says.
    switch (fixedField(line + field.column - 1, field.width, decimals, value.value)) {
      case Fit::exact:
        return;
      case Fit::cut: {
        // The warning quotes what was really laid down, read back from the line without the blanks
        // that justify it.
        std::string shown(line + field.column - 1, field.width);
        shown.erase(0, shown.find_first_not_of(' '));
        report(findings, where, Severity::warning,
               "%s %.*f%s written as %s: columns %d-%d hold no more", field.name, decimals,
               value.value, field.unit, shown.c_str(), field.column,
               field.column + field.width - 1);
        return;
      }
      case Fit::wide:
        break;
    }
  }
  report(findings, where, Severity::warning, "%s %.*f%s does not fit columns %d-%d: left blank",
         field.name, decimals, value.value, field.unit, field.column,
         field.column + field.width - 1);
}

// The values zumar will list as asterisks, found as zumar finds them: the line read back
// by the catalog reader's field list, its listed values derived and edited by the
// listing's own code, in the checker's words.
void warnAsterisks(const char* line, const Where& where, Findings& findings) {
  EventLine read;
  // A line that does not read back gives no values to judge, so nothing is reported for it.
  if (readEventFields(rio::InputRecord{line, kLineWidth, false}, read) != 0) return;
  Reporter reporter{findings.out, where.input};
  catalog::FieldColumns columns;
  // Every field is given the column of the event in the input, because a column of the line being
  // built would mean nothing to someone looking at the source.
  for (int& column : columns) column = static_cast<int>(where.column);
  catalog::reportAsterisks(reporter, where.line, columns, catalog::listedValues(read, 1));
  // The reporter keeps its own counts, so its warnings have to be added to those of the import.
  findings.warnings += reporter.warnings;
}

// Copies an event's lines into the catalog's blocks.
const char* storeLines(Catalog& catalog, const std::string& lines) {
  // Blocks are never resized, so the pointers held by stored events stay valid as more are added.
  // Text that does not fit the rest of a block starts a new one, and the old remainder is given
  // up. Text longer than 1 MiB gets a block of its own size.
  constexpr size_t kBlock = 1 << 20;
  if (lines.size() > catalog.blockLeft) {
    const size_t size = std::max(kBlock, lines.size());
    catalog.blocks.push_back(std::make_unique<char[]>(size));
    catalog.blockFree = catalog.blocks.back().get();
    catalog.blockLeft = size;
  }
  char* at = catalog.blockFree;
  std::memcpy(at, lines.data(), lines.size());
  catalog.blockFree += lines.size();
  catalog.blockLeft -= lines.size();
  return at;
}

}  // namespace

void addStation(std::vector<ImportedStation>& stations, StationIndex& index, std::string_view code,
                std::string_view phase, double distanceKm) {
  // The index holds positions and not pointers, because push_back may move the stations. Both
  // containers must therefore be used as a pair, and stations must not be removed or reordered
  // while the index is in use.
  auto [at, added] = index.try_emplace(std::string(code), stations.size());
  if (added) stations.push_back({std::string(code), {}, -1.0});
  ImportedStation* it = &stations[at->second];
  // Keeps the smallest distance given for a station; a negative one means unknown and never
  // replaces a known one.
  if (distanceKm >= 0 && (it->distance < 0 || distanceKm < it->distance)) it->distance = distanceKm;
  // Phases past a line's width are never written.
  if (phase.empty() || it->phases.size() >= kLineWidth) return;
  // Each phase once: compare against the blank-separated names already there.
  std::string_view held = it->phases;
  // Compares whole names, not substrings: with "Pn S" held, "P" is still new and gives "Pn S P".
  for (size_t start = 0; start < held.size();) {
    size_t end = held.find(' ', start);
    if (end == std::string_view::npos) end = held.size();
    if (held.substr(start, end - start) == phase) return;
    start = end + 1;
  }
  if (!it->phases.empty()) it->phases += ' ';
  it->phases += phase;
}

int64_t roundHalfUp(double value) {
  // Meant for values that are not negative; callers pass magnitudes. The small extra term, which
  // grows with the value, lifts halves that binary arithmetic leaves just short: 1.005 x 100 is
  // 100.49999999999999, and this gives 101 where a plain half would give 100.
  return static_cast<int64_t>(std::floor(value + 0.5 + 1e-9 * (1.0 + value)));
}

// Tries the full number of decimals first, then one fewer each time, and at each step once without
// the zero before the point. 123.46 in width 5 with 2 decimals needs six characters, so it becomes
// "123.5" and is Fit::cut; 123.50 also becomes "123.5" but loses nothing and is Fit::exact. 0.5 in
// width 2 becomes ".5". The output is touched only once a form fits.
Fit fixedField(char* out, int width, int decimals, double value) {
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  // Written as a negation so that NaN, which fails every comparison, is turned away together with
  // infinity and huge values.
  if (!(magnitude < 1e15)) return Fit::wide;
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const int64_t full = roundHalfUp(magnitude * scale);
  int64_t unit = 1;
  for (int d = decimals; d >= 0; --d) {
    const int64_t scaled = (full + unit / 2) / unit;  // the same value at d decimals, half up
    for (bool leadingZero : {true, false}) {
      char text[48];
      int n = fixedText(text, scaled, d, negative, leadingZero);
      if (n > width) continue;
      std::memset(out, ' ', width - n);
      std::memcpy(out + width - n, text, n);
      return scaled * unit == full ? Fit::exact : Fit::cut;
    }
    unit *= 10;
  }
  return Fit::wide;
}

bool addEvent(Catalog& catalog, const ImportedEvent& event, Findings& findings) {
  // A refused event uses up its number too. It leaves a gap in the order, and sortEvents then no
  // longer sees the events on either side of it as standing together.
  const uint32_t order = static_cast<uint32_t>(catalog.read++);
  const Where& where = event.where;
  bool refused = false;
  // Reports without returning, so an event with neither time nor epicentre gets both messages but
  // is counted as refused once.
  auto refuse = [&](const char* why) {
    report(findings, where, Severity::error, "event refused: %s", why);
    refused = true;
  };
  if (!event.hasTime) refuse("it has no origin time");
  if (!event.latitude.present || !event.longitude.present) refuse("it has no epicentre");
  if (refused) {
    ++catalog.refused;
    return false;
  }

  CatalogEvent out;
  out.order = order;
  out.input = where.input;
  out.line = static_cast<int32_t>(where.line);
  out.column = static_cast<int32_t>(where.column);
  // The time to 0.1 s, half up, carried through the minute, hour, day, month and year.
  const bool dateValid = event.month >= 1 && event.month <= 12 && event.day >= 1 &&
                         event.day <= daysInMonth(event.year, event.month) && event.hour >= 0 &&
                         event.hour < 24 && event.minute >= 0 && event.minute < 60 &&
                         event.second >= 0 && event.second < 61;
  int year = 0, month = 0, day = 0;
  int64_t ofDay = 0;
  if (!dateValid) {
    report(findings, where, Severity::error,
           "event refused: no such origin time %04d-%02d-%02d %02d:%02d:%06.3f", event.year,
           event.month, event.day, event.hour, event.minute, event.second);
    refused = true;
  } else {
    const int64_t days = daysFromCivil(event.year, event.month, event.day);
    // Seconds are rounded before the date is split again, so the carry needs no special case:
    // 2023-12-31 23:59:59.96 rounds to 600 tenths and becomes 2024-01-01 00:00:00.0. A second of
    // 60 is accepted and carries in the same way.
    out.tenths =
        ((days * 24 + event.hour) * 60 + event.minute) * 600 + roundHalfUp(event.second * 10);
    // Division rounding down keeps ofDay between 0 and 863999 even when tenths is negative.
    const int64_t whole = floorDivide(out.tenths, kDayTenths);
    ofDay = out.tenths - whole * kDayTenths;
    civilFromDays(whole, year, month, day);
    // Tested after the carry, since the rounded date is the one written: the last 0.04 s of 1979
    // counts as 1980 and is accepted, that of 2079 as 2080 and is refused.
    if (year < 1980 || year > 2079) {
      report(findings, where, Severity::error,
             "event refused: the year %d cannot be written as YYMMDD (zumar reads 1980 to 2079)",
             year);
      refused = true;
    }
  }
  const double lat = event.latitude.value, lon = event.longitude.value;
  const bool onEarth = std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
  // Tenths of a minute, 600 to the degree. 42.5083 gives 25505, written as 42 degrees 30.5
  // minutes. Rounding before the split prevents minutes of 60.0: 42.99999 gives 25800, which is 43
  // degrees 0.0. NaN fails the test for onEarth and is never converted.
  const int64_t latTenths = onEarth ? roundHalfUp(std::fabs(lat) * 600) : 0;
  const int64_t lonTenths = onEarth ? roundHalfUp(std::fabs(lon) * 600) : 0;
  if (!onEarth) {
    report(findings, where, Severity::error,
           "event refused: no such epicentre (latitude %.4f, longitude %.4f)", lat, lon);
    // A sign matters only if something is left after rounding: latitude -0.00001 rounds to 0
    // tenths and is accepted as the equator.
    refused = true;
  } else if ((lat < 0 && latTenths != 0) || (lon < 0 && lonTenths != 0)) {
    report(findings, where, Severity::error,
           "event refused: latitude %.4f, longitude %.4f: the catalog's minutes cannot carry "
           "a southern or western sign",
           lat, lon);
    refused = true;
  }
  // Time and place have both been judged by now, so one event can show both faults. Nothing has
  // been laid out or counted as missing for it yet.
  if (refused) {
    ++catalog.refused;
    return false;
  }
  out.latitude = static_cast<int32_t>(latTenths);
  out.longitude = static_cast<int32_t>(lonTenths);

  char line[kEventLineColumns];
  // The blanks matter: the layout functions fill only the characters they need, and a missing
  // value is simply a field left alone.
  std::memset(line, ' ', sizeof line);
  // An hour has 36000 tenths of a second and a minute 600. An ofDay of 123456 gives hour 3, minute
  // 25 and 456 tenths, written as 45.6 seconds.
  const int hour = static_cast<int>(ofDay / 36000);
  const int minute = static_cast<int>(ofDay / 600 % 60);
  // 2004-03-05 gives 40305, which the zeros bring to "040305".
  layWhole<&EventLine::shortDate>(line, year % 100 * 10000 + month * 100 + day, true);
  layWhole<&EventLine::hourTens>(line, hour / 10);
  layWhole<&EventLine::hourUnits>(line, hour % 10);
  layWhole<&EventLine::minuteTens>(line, minute / 10);
  layWhole<&EventLine::minuteUnits>(line, minute % 10);
  layTenths<&EventLine::seconds>(line, static_cast<int>(ofDay % 600));
  layWhole<&EventLine::latitudeDegrees>(line, out.latitude / 600);
  layTenths<&EventLine::latitudeMinutes>(line, out.latitude % 600);
  layWhole<&EventLine::longitudeDegrees>(line, out.longitude / 600);
  layTenths<&EventLine::longitudeMinutes>(line, out.longitude % 600);
  for (const LineField& field : kLineFields)
    layField(line, field, event.*field.value, catalog, where, findings);

  // Has to wait until every field is laid, and comes before trailing blanks are removed, because
  // it reads the line at its full width.
  warnAsterisks(line, where, findings);

  // One string serves all events, which saves an allocation for each; its content is copied by
  // storeLines before the next event reuses it.
  std::string& lines = catalog.scratch;
  lines.assign(line, sizeof line);
  while (!lines.empty() && lines.back() == ' ') lines.pop_back();
  lines += "\r\n";
  appendStationLines(catalog, event, lines, findings);
  out.text = storeLines(catalog, lines);
  out.length = static_cast<uint32_t>(lines.size());
  catalog.events.push_back(out);
  return true;
}

void sortEvents(Catalog& catalog, Findings& findings) {
  std::vector<CatalogEvent>& events = catalog.events;
  auto dayOf = [](const CatalogEvent& e) { return floorDivide(e.tenths, kDayTenths); };
  // zumar needs ascending dates only: a day's events that stand together in one input keep
  // their order; the days are put in order, and a day whose events come from several
  // inputs, or from places of one input apart, in origin time order, ties as they came.
  std::stable_sort(events.begin(), events.end(), [&](const CatalogEvent& a, const CatalogEvent& b) {
    return dayOf(a) < dayOf(b);
  });
  for (size_t first = 0; first < events.size();) {
    size_t end = first + 1;
    // True while each event of the day follows its neighbour directly in the same input. One event
    // from another input, or a jump in order, makes the whole day subject to sorting by time.
    bool together = true;
    for (; end < events.size() && dayOf(events[end]) == dayOf(events[first]); ++end)
      together = together && events[end].input == events[end - 1].input &&
                 events[end].order == events[end - 1].order + 1;
    auto earlier = [](const CatalogEvent& a, const CatalogEvent& b) { return a.tenths < b.tenths; };
    // The test for existing order avoids a note about a day that sorting would leave unchanged.
    if (!together && !std::is_sorted(events.begin() + first, events.begin() + end, earlier)) {
      std::stable_sort(events.begin() + first, events.begin() + end, earlier);
      int year, month, day;
      civilFromDays(dayOf(events[first]), year, month, day);
      report(findings, events[first].where(), Severity::note,
             "the %zu events of %04d-%02d-%02d, from several inputs or from places of one input "
             "apart, are put in origin time order",
             end - first, year, month, day);
    }
    first = end;
  }
  // Duplicates: the same origin time to 0.1 s and the same position to 0.1', found by a
  // table of what came before, so that many events of one time cost no more than others.
  struct Key {
    int64_t tenths;
    int32_t latitude, longitude;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      // Mixes the time with both coordinates packed into one 64-bit word. Equality is still
      // decided by the key's own ==, so a collision costs time but reports no false duplicate.
      uint64_t h = static_cast<uint64_t>(k.tenths) * 0x9E3779B97F4A7C15ull;
      h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.latitude)) << 32 |
            static_cast<uint32_t>(k.longitude)) +
           0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
      return static_cast<size_t>(h);
    }
  };
  std::unordered_map<Key, size_t, KeyHash> seen;
  seen.reserve(events.size());
  // Runs after the sorting is finished, because the table holds positions in events that a later
  // move would make wrong.
  for (size_t i = 0; i < events.size(); ++i) {
    const CatalogEvent& event = events[i];
    auto [it, added] = seen.try_emplace(Key{event.tenths, event.latitude, event.longitude}, i);
    if (added) continue;
    const CatalogEvent& before = events[it->second];
    report(findings, event.where(), Severity::note,
           "the same origin time and epicentre as the event at %s:%d:%d; both are kept",
           before.input, before.line, before.column);
    // Points the entry at the latest of the equal events, so a third one is reported against the
    // second and not against the first.
    it->second = i;
  }
}

void writeCatalog(const Catalog& catalog, OutputSink& sink) {
  // Writes in the present order of the events, so sortEvents must have run if the inputs did not
  // already come with ascending dates.
  for (const CatalogEvent& event : catalog.events) put(sink, event.lines());
}

}  // namespace zumar::convert
