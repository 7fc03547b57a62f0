/*
 * Gives the format readers their shared means: lines and columns, numbers and times, the choice of
 * an event's magnitude, and expat's run over an XML input. Line input goes through next() until it
 * returns false; endOfLines() then tells a read error or an input without content from a normal
 * end. For XML, readXml() owns the parser and feeds it, and its handlers note the parser's
 * progress in XmlReading before they call the format's, which may end the parse through stop().
 * parseNumber() and parseIsoTime() only return a verdict; the functions that know the place in the
 * input report it.
 */
#include "convert/import_common.h"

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

// Equal lengths turn the prefix test into equality: "ml" matches "ML", but "M" does not match
// "Mw".
bool sameType(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithAnyCase(a, b);
}

// Takes exactly count digits, no sign or blank. A text that is too short gives false instead of a
// read past its end. After false, value may hold part of the number and must not be used.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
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
  // The length test comes first because std::equal reads as many characters of text as prefix has.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char x, char y) {
           // tolower is undefined for a negative char, which a byte above 0x7f can be; hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const Reader* findReader(std::string_view format) {
  for (const Reader& reader : kReaders)
    if (format == reader.format) return &reader;
  return nullptr;
}

std::string readerNames() {
  std::string names;
  for (const Reader& reader : kReaders)
    names.append(names.empty() ? "" : ", ").append(reader.format);
  return names;
}

// The first test that fits wins, and "" means that none did.
std::string looksLike(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return " (it holds NUL bytes: binary data)";
  // For a head of nothing but blanks, min() turns npos into the size, so that substr() gives an
  // empty text instead of throwing.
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
  // The tests by column need the line as written, so it is cut from head and not from text, which
  // has lost its leading blanks.
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.size() >= 80 && first[0] == ' ' && (first[79] == '1' || first[79] == ' ')) {
    int year = 0;
    if (digits(first, 1, 4, year)) return " (it looks like Nordic)";
  }
  if (first.size() >= 15 &&
      std::all_of(first.begin(), first.begin() + 10, [](char c) { return c >= '0' && c <= '9'; }))
    return " (it looks like zumar's own catalog)";
  return "";
}

// The result is a view into the caller's text and lasts no longer than that. Only blanks and tabs
// go; a CR or LF at either end stays.
std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A blank field is no error: it returns true and leaves value as it was. False means that the
// finding is already reported, at the field's first column.
bool columnNumber(const LineReader& lines, const char* input, const ColumnField& field,
                  Value& value, Findings& findings) {
  std::string_view text = columns(lines.line, field.first, field.last);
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

// The read error is asked for first, since an input that fails at once has no content either and
// would get the wrong message. Both cases return wrongFormat, which makes runImport() write no
// catalog and exit with 2.
ReadResult endOfLines(const LineReader& lines, const char* input, bool any, const char* none,
                      Findings& findings) {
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

// Columns count from 1 and last is included: of a line of 12 characters, columns 10 to 20 give
// characters 10 to 12, and columns 13 to 20 give an empty view. first must be at least 1.
std::string_view columns(const std::string& line, size_t first, size_t last) {
  if (first > line.size()) return {};
  return std::string_view(line).substr(first - 1, std::min(last, line.size()) - first + 1);
}

bool parseNumber(std::string_view text, double& value) {
  text = trimmed(text);
  if (text.empty()) return false;
  // from_chars does not accept a leading plus.
  if (text[0] == '+') text.remove_prefix(1);
  // "-.5" and ".5": from_chars wants a digit before the point.
  std::string spelled;
  // spelled is declared outside the branches because text becomes a view of it: "+.5" arrives here
  // as ".5" and is read as "0.5", "-.5" is read as "-0.5".
  if (text.size() >= 2 && text[0] == '.') {
    spelled = "0" + std::string(text);
    text = spelled;
  } else if (text.size() >= 3 && text[0] == '-' && text[1] == '.') {
    spelled = "-0" + std::string(text.substr(1));
    text = spelled;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The number must fill the text: "12km" is refused although value is already 12 by then, so
  // value counts only after true.
  if (ec != std::errc() || ptr != end) return false;
  // from_chars also reads "nan" and "inf": a NaN differs from itself, and infinity minus itself is
  // NaN, not 0.
  return value == value && value - value == 0;  // finite
}

// Writes to event only after the last check, so a failure leaves it as it was. notIso is a text of
// another shape; noSuchTime has the right shape but an impossible field, such as February 30.
TimeRead parseIsoTime(std::string_view text, ImportedEvent& event) {
  text = trimmed(text);
  int year, month, day, hour, minute, second;
  // The size test stands before the first fixed index, so that characters 0 to 18 are there for
  // the tests after it.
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
  // A time without a zone is taken as UTC, like one with 'Z'. An offset needs the form +hh:mm or
  // -hh:mm and must end the text.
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
  // The offset is limited as a whole: 14:00 passes, 14:01 does not.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      (hour > 23 && !endOfDay) || minute > 59 || second > 60 || offsetMinutes > 59 ||
      offsetHours * 60 + offsetMinutes > 14 * 60)
    return TimeRead::noSuchTime;
  // Minutes since the civil date's midnight in UTC; the date steps by whole days.
  int64_t minutes = hour * 60 + minute - sign * (offsetHours * 60 + offsetMinutes);
  const int64_t days = floorDivide(minutes, 1440);
  minutes -= days * 1440;
  civilFromDays(daysFromCivil(year, month, day) + days, event.year, event.month, event.day);
  event.hour = static_cast<int>(minutes / 60);
  event.minute = static_cast<int>(minutes % 60);
  // A leap second is kept as written, so this can reach just under 61.
  event.second = second + fraction;
  event.hasTime = true;
  return TimeRead::ok;
}

// K is kept apart: the first one goes into energyClass, and none goes into magnitude. preferred is
// an index into magnitudes, used only where no list of types was given. Where nothing fits,
// event.magnitude is left as it was.
void chooseMagnitudes(const std::vector<MagnitudeCandidate>& magnitudes, int preferred,
                      const ImportContext& context, ImportedEvent& event) {
  auto isK = [](const MagnitudeCandidate& m) { return sameType(m.type, "K"); };
  for (const MagnitudeCandidate& m : magnitudes)
    if (isK(m)) {
      event.energyClass.set(m.value);
      break;
    }
  // The order of the list outranks that of the magnitudes: with ML,mb an event holding mb 5.1 and
  // then ML 4.8 gets 4.8. If no listed type is there, nothing falls back on the preferred one.
  if (!context.magnitudeTypes.empty()) {
    // The type as written first (mb and mB are not the same magnitude), then in any case.
    for (const std::string& type : context.magnitudeTypes)
      for (bool exact : {true, false})
        for (const MagnitudeCandidate& m : magnitudes)
          if (!isK(m) && (exact ? m.type == type : sameType(m.type, type))) {
            event.magnitude.set(m.value);
            return;
          }
    return;
  }
  // An index out of range, such as -1, or one that points to a K counts as no preference, and the
  // first other magnitude is taken.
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

// A last line without LF still counts. False means that no byte was left or that the read failed;
// ferror(in) tells which.
bool LineReader::next() {
  line.clear();
  hasNul = false;
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') hasNul = true;
    // Bytes beyond the limit are dropped but still read up to the LF, so that the next call starts
    // at a new line and number stays right.
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++number;
  return true;
}

// Needs a live parser, so it can be called only while readXml() runs. Expat counts columns from 0,
// a Where from 1.
Where XmlReading::here() const {
  return Where{name, static_cast<long>(XML_GetCurrentLineNumber(parser)),
               static_cast<long>(XML_GetCurrentColumnNumber(parser)) + 1};
}

// stopped tells readXml() that the error expat returns next is no malformed XML and is already
// reported. XML_FALSE makes the stop final: the parse cannot be resumed.
void XmlReading::stop(const Where& where, const char* message) {
  report(*context->findings, where, Severity::error, "%s", message);
  stopped = true;
  XML_StopParser(parser, XML_FALSE);
}

// Expat may hand over one text in several pieces. A piece that would pass the limit is left out
// whole, so once overflow is set, text is not what the element holds. Exactly 4096 bytes still
// fit.
void appendXmlText(std::string& text, bool& overflow, const XML_Char* bytes, int length) {
  constexpr size_t kMaxText = 4096;
  if (text.size() + static_cast<size_t>(length) > kMaxText) {
    overflow = true;
    return;
  }
  text.append(bytes, static_cast<size_t>(length));
}

// An overflowed text is refused untried, since the part that was kept might still read as a
// number. value is set only on success.
bool xmlNumber(const std::string& text, bool overflow, const Where& at, const char* what,
               Findings& findings, Value& value) {
  double parsed;
  if (!overflow && parseNumber(text, parsed)) {
    value.set(parsed);
    return true;
  }
  report(findings, at, Severity::error, "the %s is not a number: \"%.40s\"", what, text.c_str());
  return false;
}

// Both results are views into name and last only as long as it does. A name without a namespace
// has no blank and leaves uri empty.
void splitName(const XML_Char* name, std::string_view& uri, std::string_view& local) {
  std::string_view whole = name;
  size_t blank = whole.find(' ');
  if (blank == std::string_view::npos) {
    uri = {};
    local = whole;
  } else {
    uri = whole.substr(0, blank);
    local = whole.substr(blank + 1);
  }
}

namespace {

constexpr size_t kXmlChunk = 1 << 16;  // bytes a read gives the parser
// The longest single token (a tag with its attributes, a comment, a CDATA section, a
// processing instruction) read: a longer one is refused, memory stays bounded.
constexpr size_t kMaxXmlToken = size_t{64} << 20;
constexpr const char* kXmlTokenTooLong =
    "a tag, comment or other token of more than 64 MiB starts here: not read";

// Where the parser has got to: the end of the piece of the document it hands over now.
// A single token longer than the limit ends the reading.
bool passed(XmlReading& reading) {
  // Expat can still make a callback after XML_StopParser(); the format's handlers must not see it.
  if (reading.stopped) return false;
  const XML_Index at = XML_GetCurrentByteIndex(reading.parser);
  const int count = XML_GetCurrentByteCount(reading.parser);
  // A tag of 30 bytes at byte 100 moves parsedTo to 130. A negative index means that expat has no
  // position to give.
  if (at >= 0) reading.parsedTo = std::max(reading.parsedTo, at + count);
  if (static_cast<size_t>(count) <= kMaxXmlToken) return true;
  reading.stop(reading.here(), kXmlTokenTooLong);
  return false;
}

// Expat's user data is the XmlReading, which the handlers here need; the format's handlers get
// their own through reading.data.
void XMLCALL onXmlStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  XmlReading& reading = *static_cast<XmlReading*>(data);
  if (passed(reading)) reading.start(reading.data, name, attributes);
}

void XMLCALL onXmlEnd(void* data, const XML_Char* name) {
  XmlReading& reading = *static_cast<XmlReading*>(data);
  if (passed(reading)) reading.end(reading.data, name);
}

void XMLCALL onXmlText(void* data, const XML_Char* bytes, int length) {
  XmlReading& reading = *static_cast<XmlReading*>(data);
  if (passed(reading)) reading.text(reading.data, bytes, length);
}

// Comments, processing instructions, the prolog: only where the parser has got to.
void XMLCALL onXmlOther(void* data, const XML_Char*, int) {
  passed(*static_cast<XmlReading*>(data));
}

}  // namespace

ReadResult readXml(std::FILE* in, XmlReading& reading, const char* format, void* data,
                   XML_StartElementHandler start, XML_EndElementHandler end,
                   XML_CharacterDataHandler text) {
  ImportContext& context = *reading.context;
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  if (!parser) {
    report(*context.findings, Where{reading.name, 1, 1}, Severity::error,
           "no memory for the XML parser");
    return ReadResult::failed;
  }
  reading.parser = parser;
  reading.data = data;
  reading.start = start;
  reading.end = end;
  reading.text = text;
  reading.parsedTo = 0;
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, onXmlStart, onXmlEnd);
  XML_SetCharacterDataHandler(parser, onXmlText);
  // Without this handler parsedTo would not move past a long comment, which would then count as
  // bytes held back. The Expand variant leaves internal entities expanded, which
  // XML_SetDefaultHandler() would turn off.
  XML_SetDefaultHandlerExpand(parser, onXmlOther);
  std::string head;  // the first bytes, to say what a foreign input looks like
  bool done = false;
  bool ok = true;
  // A token that spans reads is parsed again from its start at every read: while one is
  // unfinished, each read is as large as the bytes the parser holds back, so that a long
  // token is parsed again a bounded number of times over.
  size_t chunk = kXmlChunk;
  XML_Index given = 0;
  while (!done) {
    void* buffer = XML_GetBuffer(parser, static_cast<int>(chunk));
    if (!buffer) {
      ok = false;
      break;
    }
    size_t got = std::fread(buffer, 1, chunk, in);
    if (std::ferror(in)) {
      report(*context.findings, reading.here(), Severity::error, "the input cannot be read");
      XML_ParserFree(parser);
      return ReadResult::wrongFormat;
    }
    if (head.size() < 512)
      head.append(static_cast<const char*>(buffer), std::min<size_t>(got, 512));
    // The end shows as a read of 0 bytes; that last call is marked final, which makes expat report
    // elements left open.
    done = got == 0;
    given += static_cast<XML_Index>(got);
    if (XML_ParseBuffer(parser, static_cast<int>(got), done) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    // If a tag that starts the input stays unfinished, the reads are 64, 64, 128 and 256 KiB long,
    // each after the first as long as what is held back.
    const size_t held = static_cast<size_t>(given - reading.parsedTo);
    // passed() sees a token only once it is complete; this test catches one that is still growing.
    // It also bounds chunk, so that its cast to int holds.
    if (held > kMaxXmlToken) {
      reading.stop(reading.here(), kXmlTokenTooLong);
      ok = false;
      break;
    }
    chunk = std::max(kXmlChunk, held);
  }
  ReadResult result = ReadResult::ok;
  if (!ok && !reading.stopped) {
    Where where = reading.here();
    const XML_Error code = XML_GetErrorCode(parser);
    // Before the root is met, an error means that the input is not of the format; after it, that a
    // document of the format is damaged.
    if (!reading.rootSeen) {
      report(*context.findings, where, Severity::error, "not %s: %s%s", format,
             XML_ErrorString(code),
             head.find_first_not_of(" \t\r\n") == std::string::npos ? " (the input is empty)"
                                                                    : looksLike(head).c_str());
      result = ReadResult::wrongFormat;
    } else {
      report(*context.findings, where, Severity::error, "malformed XML: %s%s",
             XML_ErrorString(code),
             code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN
                 ? " (the document ends early)"
                 : "");
      result = ReadResult::failed;
    }
  } else if (reading.stopped) {
    // A handler that stops at a foreign root has to set wrongRoot as well, or the input counts as
    // one that broke off.
    result = reading.wrongRoot ? ReadResult::wrongFormat : ReadResult::failed;
  }
  XML_ParserFree(parser);
  reading.parser = nullptr;
  return result;
}

// An empty time passes and leaves the event's time as it was.
bool takeOriginTime(ImportContext& context, const std::string& time, const Where& timeAt,
                    ImportedEvent& event) {
  const TimeRead read = time.empty() ? TimeRead::ok : parseIsoTime(time, event);
  if (read == TimeRead::ok) return true;
  if (read == TimeRead::noSuchTime) {
    report(*context.findings, timeAt, Severity::error,
           "event refused: no such origin time \"%.40s\"", time.c_str());
  } else {
    report(*context.findings, timeAt, Severity::error,
           "the origin time is not an ISO 8601 time: \"%.40s\"", time.c_str());
    report(*context.findings, event.where, Severity::error,
           "event refused: a value cannot be read");
  }
  // Either failure is counted here, once, so a caller that gets false must not count the event
  // again.
  countRefused(context);
  return false;
}

}  // namespace zumar::convert
