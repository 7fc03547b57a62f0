/*
 * Runs the Expat parser over an input and turns the elements of event documents into imported
 * events. The reading loop feeds the parser in pieces, and its callbacks note how far parsing has
 * got before they hand on to the format's own handlers. At a start tag the element is opened and
 * then its path entered, since the path is stored at the depth just raised; at the end tag the
 * path is left while that depth still stands, and the gathered text becomes a value. Once an
 * event's parts are collected, they are joined into one event and added to the catalog. A stop is
 * remembered in the reading, so that later callbacks do nothing.
 */
#include "convert/formats/xml_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zumar::convert {

// Expat counts lines from 1 but columns from 0, hence the added 1. It needs a live parser, so it
// works only while readXml runs.
Where XmlReading::here() const {
  return Where{name, static_cast<long>(XML_GetCurrentLineNumber(parser)),
               static_cast<long>(XML_GetCurrentColumnNumber(parser)) + 1};
}

// Expat may still make a few callbacks after XML_StopParser, and the flag lets passed() turn them
// away. It also tells readXml that the error has been reported. XML_FALSE means that parsing
// cannot be resumed.
void XmlReading::stop(const Where& where, const char* message) {
  report(*context->findings, where, Severity::error, "%s", message);
  stopped = true;
  XML_StopParser(parser, XML_FALSE);
}

void appendXmlText(std::string& text, bool& overflow, const XML_Char* bytes, int length) {
  constexpr size_t kMaxText = 4096;
  // Expat may hand over one text in several pieces, so the limit is on their sum. A piece that
  // would pass 4096 bytes is left out whole, and the flag makes xmlNumber refuse the rest rather
  // than read a cut number.
  if (text.size() + static_cast<size_t>(length) > kMaxText) {
    overflow = true;
    return;
  }
  text.append(bytes, static_cast<size_t>(length));
}

// On failure the value is left as it was and the error is reported at the given place, with at
// most 40 bytes of the text.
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

// The parser is created with a blank as its separator, so a name in a namespace arrives as "uri
// local" and one outside any namespace has no blank. Both views point into the name and last no
// longer than it does.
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
// The limit is written out in this text, so it has to change together with kMaxXmlToken.
constexpr const char* kXmlTokenTooLong =
    "a tag, comment or other token of more than 64 MiB starts here: not read";

// Where the parser has got to: the end of the piece of the document it hands over now.
// A single token longer than the limit ends the reading.
bool passed(XmlReading& reading) {
  if (reading.stopped) return false;
  const XML_Index at = XML_GetCurrentByteIndex(reading.parser);
  const int count = XML_GetCurrentByteCount(reading.parser);
  // The index is negative where Expat has no position to give. The maximum keeps parsedTo from
  // going back, as readXml subtracts it from the bytes given.
  if (at >= 0) reading.parsedTo = std::max(reading.parsedTo, at + count);
  // Catches a long token that is complete; one that is still unfinished reaches no callback and is
  // caught in readXml's loop.
  if (static_cast<size_t>(count) <= kMaxXmlToken) return true;
  reading.stop(reading.here(), kXmlTokenTooLong);
  return false;
}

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

// A reference to an entity the parser has no declaration of (one of an external DTD,
// which is never read): the value it stands in would be read without it, 4&digit;.5 as 4.5.
void XMLCALL onSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
  XmlReading& reading = *static_cast<XmlReading*>(data);
  if (isParameterEntity || !passed(reading)) return;  // a DTD's own reference drops no value
  char message[256];
  std::snprintf(message, sizeof message,
                "the entity &%.100s; is not declared in the document (an external DTD is not "
                "read): not read, since a value would lose it",
                name);
  reading.stop(reading.here(), message);
}

}  // namespace

ReadResult readXml(std::FILE* in, XmlReading& reading, const char* format, void* data,
                   XML_StartElementHandler start, XML_EndElementHandler end,
                   XML_CharacterDataHandler text) {
  ImportContext& context = *reading.context;
  // The blank is the separator that splitName looks for between the namespace and the local name.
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
  // Starts again from 0 with each parser, whose byte positions do too.
  reading.parsedTo = 0;
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, onXmlStart, onXmlEnd);
  XML_SetCharacterDataHandler(parser, onXmlText);
  // The Expand form keeps Expat replacing internal entities by their text; the plain default
  // handler would switch that off, and values would lose those parts.
  XML_SetDefaultHandlerExpand(parser, onXmlOther);
  XML_SetSkippedEntityHandler(parser, onSkippedEntity);
  std::string head;  // the first bytes, to say what a foreign input looks like
  bool done = false;
  bool ok = true;
  // A token that spans reads is parsed again from its start at every read: while one is
  // unfinished, each read is as large as the bytes the parser holds back, so that a long
  // token is parsed again a bounded number of times over.
  size_t chunk = kXmlChunk;
  XML_Index given = 0;
  while (!done) {
    // The cast to int holds because chunk never exceeds the 64 MiB token limit. A null buffer is
    // an Expat error, and its code is reported after the loop.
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
    // Copied before XML_ParseBuffer, after which the buffer is the parser's again.
    if (head.size() < 512)
      head.append(static_cast<const char*>(buffer), std::min<size_t>(got, 512));
    // A short read is not taken as the end. The end is a read of 0 bytes, which is passed on as
    // the final piece so that Expat can report a document that is cut off.
    done = got == 0;
    given += static_cast<XML_Index>(got);
    // A stop by a handler also comes back as an error status; reading.stopped tells the two apart
    // below.
    if (XML_ParseBuffer(parser, static_cast<int>(got), done) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    // Both counts start at the document's first byte, so their difference is what the parser has
    // been given but not yet handed over.
    const size_t held = static_cast<size_t>(given - reading.parsedTo);
    if (held > kMaxXmlToken) {
      reading.stop(reading.here(), kXmlTokenTooLong);
      ok = false;
      break;
    }
    // Within one long token the reads double: after 64 KiB held the next read is 64 KiB, then 128
    // KiB, then 256 KiB. When the token ends, the size falls back to 64 KiB.
    chunk = std::max(kXmlChunk, held);
  }
  ReadResult result = ReadResult::ok;
  if (!ok && !reading.stopped) {
    Where where = reading.here();
    const XML_Error code = XML_GetErrorCode(parser);
    // An error before the root element was accepted means that the input is probably another
    // format, so the message says what its first bytes look like. After the root it is a damaged
    // document of the right format.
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
    // stop() has already reported the reason; only the kind of result is left to choose.
    result = reading.wrongRoot ? ReadResult::wrongFormat : ReadResult::failed;
  }
  XML_ParserFree(parser);
  reading.parser = nullptr;
  return result;
}

// An empty time passes, and the event keeps the time fields it had. Both kinds of refusal count
// the event as refused. The caller must have set event.where, which the second message uses.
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
  countRefused(context);
  return false;
}

bool openElement(XmlEvents& events, const XML_Char* name, std::string_view& uri,
                 std::string_view& local) {
  splitName(name, uri, local);
  ++events.depth;
  // Text gathered before a child element is dropped here, so a value is not mixed with its
  // parent's text.
  events.text.clear();
  events.textOverflow = false;
  // Tested before the slot below is written, as the depth is its index.
  if (events.depth > kMaxXmlDepth) {
    events.xml.stop(events.here(), "elements nested deeper than 256 levels: not read");
    return false;
  }
  // Clears what an earlier element at the same depth left, so leavePath does not take a value for
  // the wrong row.
  events.slots[events.depth] = nullptr;
  return true;
}

std::string_view xmlAttribute(const XML_Char** attributes, const char* wanted) {
  // Expat lists attributes as name and value in turn, ended by a null pointer. An absent attribute
  // and an empty one both give an empty view.
  for (const XML_Char** a = attributes; *a; a += 2)
    if (std::string_view(a[0]) == wanted) return a[1];  // unprefixed: no namespace
  return {};
}

// Extends the path by this element and looks for its row in the tables. With "event/origin" open,
// "time" makes "event/origin/time"; the mark '?' puts "?" in place of the name. Returns nullptr
// where no row has the path.
const XmlPath* enterPath(XmlEvents& events, char mark, std::string_view local,
                         const XML_Char** attributes) {
  std::string& path = events.path;
  // The length before the element is added, 12 for "event/origin", to which leavePath cuts the
  // path back.
  events.pathLengths[events.depth] = path.size();
  if (!path.empty()) path += '/';
  if (mark == '?') {
    path += '?';
  } else {
    if (mark) path += mark;
    path += local;
  }
  // The first match is taken, so a row in events.paths goes before a shared row with the same
  // path.
  for (std::span<const XmlPath> table : {events.paths, std::span<const XmlPath>(kSharedPaths)})
    for (const XmlPath& row : table) {
      if (row.path != path) continue;
      events.slots[events.depth] = &row;
      // The start tag's place is kept because the value is read at the end tag, and an error
      // should point to where the element began.
      events.slotAt = events.here();
      // The arrival is added at its start tag, so that the values inside it find it as the last of
      // the list.
      if (row.slot == XmlSlot::arrival && events.origin) {
        events.origin->arrivals.emplace_back();
      } else if (row.slot == XmlSlot::waveform && events.pick) {
        std::string& station = events.pick->station;
        std::string_view network = xmlAttribute(attributes, "networkCode");
        station.clear();
        // Network "XX" and station "ABC" give "XX.ABC"; without a network it is "ABC".
        if (!network.empty()) station.append(network).append(".");
        station.append(xmlAttribute(attributes, "stationCode"));
      }
      return &row;
    }
  return nullptr;
}

namespace {

bool number(XmlEvents& events, Value& value, const char* what) {
  if (xmlNumber(events.text, events.textOverflow, events.slotAt, what, events.findings(), value))
    return true;
  // Marks the event as holding an unreadable value; the flag is set here and not cleared.
  events.broken = true;
  return false;
}

void takeValue(XmlEvents& events, const XmlPath& row) {
  XmlOrigin* origin = events.origin;
  // The last arrival is the one being read. Outside an origin, or before its first arrival, the
  // pointer is null and the value is dropped.
  XmlArrival* arrival = origin && !origin->arrivals.empty() ? &origin->arrivals.back() : nullptr;
  XmlMagnitude* magnitude = events.magnitude;
  std::string_view value = trimmed(events.text);
  switch (row.slot) {
    case XmlSlot::time:
      if (!origin) break;
      origin->time = value;
      origin->timeAt = events.slotAt;
      break;
    case XmlSlot::originValue:
      if (origin) {
        Value& field = origin->values.*row.field;
        // Converted only after a successful read, so a failed one does not scale an old value.
        // With factor 1 and divisor 1000, 12000 becomes 12; a factor of 0.001 would itself be
        // rounded.
        if (number(events, field, row.what)) field.value = field.value * row.factor / row.divisor;
      }
      break;
    case XmlSlot::latitudeError:
      if (origin) number(events, origin->latitudeError, row.what);
      break;
    case XmlSlot::longitudeError:
      if (origin) number(events, origin->longitudeError, row.what);
      break;
    case XmlSlot::arrivalPick:
      if (arrival) arrival->pick = value;
      break;
    case XmlSlot::arrivalPhase:
      if (arrival) arrival->phase = value;
      break;
    case XmlSlot::arrivalDistance:
      if (arrival) number(events, arrival->distance, row.what);
      break;
    case XmlSlot::magnitudeValue: {
      // Read into a local value first, so hasValue is set only for a number that was read;
      // finishEvent passes over magnitudes without it.
      Value mag;
      if (magnitude && number(events, mag, row.what)) {
        magnitude->magnitude.value = mag.value;
        magnitude->hasValue = true;
      }
      break;
    }
    case XmlSlot::magnitudeType:
      if (magnitude) magnitude->magnitude.type = value;
      break;
    // Rows that enterPath has dealt with at the start tag have no text to take.
    default:
      break;
  }
}

}  // namespace

// Must run before the depth is lowered, and after an enterPath at that depth, whose saved length
// it uses. The row is returned so that the caller can act on the element that ended.
const XmlPath* leavePath(XmlEvents& events) {
  const XmlPath* row = events.slots[events.depth];
  if (row) takeValue(events, *row);
  events.path.resize(events.pathLengths[events.depth]);
  return row;
}

// Joins the parts into one event. A refused time ends it before anything is added; otherwise the
// error, the magnitudes and the stations are filled in, and the event goes to the catalog last.
void finishEvent(ImportContext& run, const XmlDialect& dialect, const XmlEventParts& parts) {
  const XmlOrigin& chosen = *parts.chosen;
  ImportedEvent event = chosen.values;
  event.where = parts.at;
  if (!takeOriginTime(run, chosen.time, chosen.timeAt, event)) return;
  // A horizontal error given by the input goes first. Otherwise it is made from the two separate
  // errors: 3 km and 4 km give 5 km.
  if (!event.horizontalError.present && chosen.latitudeError.present &&
      chosen.longitudeError.present) {
    if (dialect.uncertaintiesInKm) {
      event.horizontalError.set(
          std::hypot(chosen.latitudeError.value, chosen.longitudeError.value));
    } else if (event.latitude.present) {
      const double north = chosen.latitudeError.value * kKmPerDegree;
      // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as
      // long as a degree of latitude. This is why the latitude must be present.
      const double east = chosen.longitudeError.value * kKmPerDegree *
                          std::cos(event.latitude.value * 3.14159265358979323846 / 180);
      event.horizontalError.set(std::hypot(north, east));
    }
  }
  std::vector<MagnitudeCandidate> candidates;
  int preferred = -1;
  for (const XmlMagnitude* magnitude : parts.magnitudes) {
    if (!magnitude->hasValue) continue;
    // The index is the place in candidates, not in parts.magnitudes: if the first magnitude has no
    // value and the second is preferred, the index is 0.
    if (!parts.preferredMagnitude.empty() && magnitude->id == parts.preferredMagnitude)
      preferred = static_cast<int>(candidates.size());
    candidates.push_back(magnitude->magnitude);
  }
  // Comes before the fallback to the first candidate, which would hide that the preferred one was
  // not found.
  if (dialect.saysAbsentMagnitude && preferred < 0 && !parts.preferredMagnitude.empty() &&
      !candidates.empty())
    report(*run.findings, parts.at, Severity::warning,
           "the preferred magnitude %.120s is not in the origins the input holds: the "
           "first magnitude is taken",
           std::string(parts.preferredMagnitude).c_str());
  // With no candidates it stays -1.
  if (preferred < 0 && !candidates.empty()) preferred = 0;
  chooseMagnitudes(candidates, preferred, run, event);
  size_t unknown = 0;
  StationIndex stationIndex;
  for (const XmlArrival& arrival : chosen.arrivals) {
    // An empty station means that the arrival's pick is unknown or names no station; such arrivals
    // are counted for one warning instead of one each.
    std::string_view station = parts.stationOf(parts.picks, arrival.pick);
    if (station.empty()) {
      ++unknown;
      continue;
    }
    // Distances arrive in degrees and are stored in kilometres; -1 stands for none. The index is
    // shared by all calls for this event, so it must stay with this station list.
    addStation(event.stations, stationIndex, station, arrival.phase,
               arrival.distance.present ? arrival.distance.value * kKmPerDegree : -1.0);
  }
  if (dialect.saysAbsentPicks && unknown > 0)
    report(*run.findings, parts.at, Severity::warning,
           "%zu of the %zu arrivals name picks that are not in the input (or have no "
           "station): their stations are not written",
           unknown, chosen.arrivals.size());
  // Used only when no arrival gave a station, so stations from the arrivals go before this list.
  if (event.stations.empty() && parts.ownStations && !parts.ownStations->empty()) {
    // The export's own list: the catalog's station table as it stood, order and repeats kept.
    event.verbatimStations = true;
    for (const std::string& code : *parts.ownStations) event.stations.push_back({code, {}, -1.0});
  }
  addEvent(*run.catalog, event, *run.findings);
}

}  // namespace zumar::convert
