/*
 * Turns raw input into the numbers, UTC times and magnitudes of an imported event. For column
 * formats LineReader::next fetches a line, columnNumber cuts a field out with columns and parses
 * it with parseNumber, and endOfLines judges the input after the last line. parseIsoTime and
 * chooseMagnitudes write straight into the event. The text views returned point into the caller's
 * text, so those cut from a LineReader's line are good only until its next call of next.
 */
#include "convert/formats/readers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "catalog/calendar.h"

namespace zumar::convert {

using catalog::civilFromDays;
using catalog::daysFromCivil;
using catalog::daysInMonth;
using catalog::floorDivide;

namespace {

// Equal lengths turn the prefix test into a whole comparison: "mb" matches "mB" but not "mbLg".
bool sameType(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithAnyCase(a, b);
}

bool digits(std::string_view text, size_t at, size_t count, int& value) {
  // A field running past the end fails here, before a character is read, so callers need no length
  // check of their own.
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool startsWithAnyCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above 127
           // may be; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string looksLike(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return " (it holds NUL bytes: binary data)";
  // find_first_not_of gives npos for blank text, and substr would throw on it; min makes that an
  // empty view instead.
  std::string_view text = head.substr(std::min(head.find_first_not_of(" \t\r\n"), head.size()));
  if (text.empty()) return " (it is empty)";
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text[0] == '<')
    return text.find("quakeml") != std::string_view::npos     ? " (it looks like QuakeML)"
           : text.find("<seiscomp") != std::string_view::npos ? " (it looks like SeisComP XML)"
                                                              : " (it looks like XML)";
  if (text.substr(0, 6) == "NLLOC ") return " (it looks like NonLinLoc)";
  if (text.substr(0, 9) == "DATA_TYPE") return " (it looks like ISF)";
  if (text[0] == '#' && text.find("EventID") != std::string_view::npos)
    return " (it looks like FDSN event text)";
  if (text[0] == '{') return " (it looks like JSON)";
  // Taken from head, not text: the tests below count columns, and the leading blank stripped from
  // text is one of them.
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // Index 79 is column 80. The year is then looked for in columns 2 to 5.
  if (first.size() >= 80 && first[0] == ' ' && (first[79] == '1' || first[79] == ' ')) {
    int year = 0;
    if (digits(first, 1, 4, year)) return " (it looks like Nordic)";
  }
  if (first.size() >= 15 &&
      std::all_of(first.begin(), first.begin() + 10, [](char c) { return c >= '0' && c <= '9'; }))
    return " (it looks like zumar's own catalog)";
  return "";
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool columnNumber(const LineReader& lines, const char* input, const ColumnField& field,
                  Value& value, Findings& findings) {
  std::string_view text = columns(lines.line, field.first, field.last);
  // A blank field counts as success, so true does not mean that value was set.
  if (trimmed(text).empty()) return true;
  double parsed;
  if (parseNumber(text, parsed)) {
    value.set(parsed);
    return true;
  }
  report(findings, Where{input, lines.number, static_cast<long>(field.first)}, Severity::error,
         "the %s (columns %zu-%zu) is not a number: \"%.*s\"", field.name, field.first, field.last,
         static_cast<int>(text.size()), text.data());
  return false;
}

ReadResult endOfLines(const LineReader& lines, const char* input, bool any, const char* none,
                      Findings& findings) {
  // Comes first because next() ends the same way on a read error as at the end of the input, and
  // an error may also be why no event was found.
  if (std::ferror(lines.in)) {
    report(findings, Where{input, lines.number, 1}, Severity::error, "the input cannot be read");
    return ReadResult::wrongFormat;
  }
  if (!any) {
    report(findings, Where{input, 1, 1}, Severity::error, "%s", none);
    return ReadResult::wrongFormat;
  }
  return ReadResult::ok;
}

std::string_view columns(const std::string& line, size_t first, size_t last) {
  if (first > line.size()) return {};
  // first must be at least 1. On a line of 10 characters, columns 8 to 12 give substr(7, 3), the
  // three that exist.
  return std::string_view(line).substr(first - 1, std::min(last, line.size()) - first + 1);
}

bool parseNumber(std::string_view text, double& value) {
  text = trimmed(text);
  if (text.empty()) return false;
  // from_chars takes a minus sign but no plus.
  if (text[0] == '+') text.remove_prefix(1);
  // "-.5" and ".5": from_chars wants a digit before the point.
  std::string spelled;
  if (text.size() >= 2 && text[0] == '.') {
    spelled = "0" + std::string(text);
    text = spelled;
  } else if (text.size() >= 3 && text[0] == '-' && text[1] == '.') {
    spelled = "-0" + std::string(text.substr(1));
    text = spelled;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Refuses trailing characters, as in "12a", and numbers out of range, such as 1e999.
  if (ec != std::errc() || ptr != end) return false;
  // from_chars also reads "inf" and "nan"; infinity minus itself is NaN, so neither passes.
  return value == value && value - value == 0;  // finite
}

TimeRead parseIsoTime(std::string_view text, ImportedEvent& event) {
  text = trimmed(text);
  int year, month, day, hour, minute, second;
  // The length test precedes the indexing of single characters, the last of them text[16].
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return TimeRead::notIso;
  size_t at = 19;
  double fraction = 0.0;
  if (at < text.size() && text[at] == '.') {
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1) return TimeRead::notIso;
    // At most eighteen digits of the fraction: beyond them nothing changes a tenth.
    double scale = 0.1;
    for (size_t i = at + 1; i < end && i < at + 19; ++i, scale /= 10)
      fraction += (text[i] - '0') * scale;
    at = end;
  }
  int offsetHours = 0, offsetMinutes = 0, sign = 1;
  // A time without a zone keeps offset 0 and so is taken as UTC.
  if (at < text.size()) {
    if (text[at] == 'Z' && at + 1 == text.size()) {
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 &&
               text[at + 3] == ':') {
      if (!digits(text, at + 1, 2, offsetHours) || !digits(text, at + 4, 2, offsetMinutes))
        return TimeRead::notIso;
      sign = text[at] == '-' ? -1 : 1;
    } else {
      return TimeRead::notIso;
    }
  }
  // Every field as written, before the offset moves it: 24:00:00 is the next day's
  // midnight, second 60 a leap second.
  const bool endOfDay = hour == 24 && minute == 0 && second == 0 && fraction == 0.0;
  // Nothing is written to the event until these checks pass, so a refused time leaves it as it
  // was.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      (hour > 23 && !endOfDay) || minute > 59 || second > 60 || offsetMinutes > 59 ||
      offsetHours * 60 + offsetMinutes > 14 * 60)
    return TimeRead::noSuchTime;
  // Minutes since the civil date's midnight in UTC; the date steps by whole days.
  int64_t minutes = hour * 60 + minute - sign * (offsetHours * 60 + offsetMinutes);
  // Rounds down, so that the minutes left are 0 to 1439. 00:30 at +02:00 is -90 minutes: days is
  // -1 and 1350 remain, 22:30 of the day before.
  const int64_t days = floorDivide(minutes, 1440);
  minutes -= days * 1440;
  civilFromDays(daysFromCivil(year, month, day) + days, event.year, event.month, event.day);
  event.hour = static_cast<int>(minutes / 60);
  event.minute = static_cast<int>(minutes % 60);
  // Second 60 is kept as 60, not carried into the next minute.
  event.second = second + fraction;
  event.hasTime = true;
  return TimeRead::ok;
}

void chooseMagnitudes(const std::vector<MagnitudeCandidate>& magnitudes, int preferred,
                      const ImportContext& context, ImportedEvent& event) {
  auto isK = [](const MagnitudeCandidate& m) { return sameType(m.type, "K"); };
  for (const MagnitudeCandidate& m : magnitudes)
    if (isK(m)) {
      event.energyClass.set(m.value);
      break;
    }
  if (!context.magnitudeTypes.empty()) {
    // The type as written first (mb and mB are not the same magnitude), then in any case.
    for (const std::string& type : context.magnitudeTypes)
      for (bool exact : {true, false})
        for (const MagnitudeCandidate& m : magnitudes)
          if (!isK(m) && (exact ? m.type == type : sameType(m.type, type))) {
            event.magnitude.set(m.value);
            return;
          }
    // When none of the listed types is present the magnitude stays unset; the preferred one is not
    // used instead.
    return;
  }
  // An index outside the list, such as -1, means no preference; then, or when the preferred one is
  // K, the first other magnitude is taken.
  if (preferred >= 0 && preferred < static_cast<int>(magnitudes.size()) &&
      !isK(magnitudes[preferred])) {
    event.magnitude.set(magnitudes[preferred].value);
    return;
  }
  for (const MagnitudeCandidate& m : magnitudes)
    if (!isK(m)) {
      event.magnitude.set(m.value);
      return;
    }
}

// Longer lines are kept cut: no format read here has a line of a tenth of that.
constexpr size_t kMaxLine = 4096;

bool LineReader::next() {
  line.clear();
  hasNul = false;
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Tested before the cut, so a NUL beyond kMaxLine is noticed too.
    if (c == '\0') hasNul = true;
    // The rest of a long line is still read, only not stored, so the next call starts at the next
    // line.
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  // An empty line has set any by its newline, so false means the end alone; number then stays at
  // the last line.
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++number;
  return true;
}

}  // namespace zumar::convert
