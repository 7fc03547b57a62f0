// QuakeML 1.2 Basic Event Description, read with expat as a stream: one event at a time
// is held (its origins, magnitudes and picks) until its end tag, then handed over. The
// QuakeML 1.0 namespace is read by the same element names, which the values taken here
// share with 1.2 (metres for depth and uncertainties, degrees for distances), with a note.
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "convert/formats/xml_events.h"

namespace zumar::convert {

namespace {

constexpr std::string_view kRoot12 = "http://quakeml.org/xmlns/quakeml/1.2";
constexpr std::string_view kBed12 = "http://quakeml.org/xmlns/bed/1.2";
constexpr std::string_view kBedRt12 = "http://quakeml.org/xmlns/bed-rt/1.2";
constexpr std::string_view kRoot10 = "http://quakeml.org/xmlns/quakeml/1.0";
// The export's own element with the catalog's station codes.
constexpr std::string_view kOwn = "urn:x-zumar:catalog:1";

// The elements inside an event whose content or attributes are taken, by their path of
// local names below <event> ("+" marks the program's own namespace). Depths and
// uncertainties are metres, distances degrees.
constexpr XmlPath kPaths[] = {
    {"preferredOriginID", XmlSlot::preferredOrigin},
    {"preferredMagnitudeID", XmlSlot::preferredMagnitude},
    {"origin", XmlSlot::origin},
    {"origin/depth/value", XmlSlot::originValue, "origin's depth", &ImportedEvent::depth, 1.0,
     1000.0},
    {"origin/depth/uncertainty", XmlSlot::originValue, "depth's uncertainty",
     &ImportedEvent::depthError, 1.0, 1000.0},
    {"origin/originUncertainty/horizontalUncertainty", XmlSlot::originValue,
     "horizontal uncertainty", &ImportedEvent::horizontalError, 1.0, 1000.0},
    {"magnitude", XmlSlot::magnitude},
    {"magnitude/mag/value", XmlSlot::magnitudeValue, "magnitude"},
    {"magnitude/type", XmlSlot::magnitudeType},
    {"+event/+station", XmlSlot::ownStation},
};

constexpr XmlDialect kDialect{false, false, false};

struct QuakemlReader {
  XmlEvents events;
  std::string_view bed = kBed12;
  int eventDepth = 0;  // of <event>, 0 outside
  // The event being read.
  Where eventAt;
  std::string preferredOrigin, preferredMagnitude;
  std::vector<XmlOrigin> origins;
  std::vector<XmlMagnitude> magnitudes;
  std::vector<XmlPick> picks;
  std::vector<std::string> ownStations;
  size_t originCount = 0, magnitudeCount = 0, pickCount = 0;
  std::unordered_map<std::string_view, size_t> pickIndex;

  ImportContext& context() const { return *events.context; }
  Where here() const { return events.here(); }

  // Origins, magnitudes and picks are kept between events, so that their strings and
  // vectors keep their room; the counts say how many belong to this event.
  template <typename T>
  T& fresh(std::vector<T>& items, size_t& count) {
    if (count == items.size()) items.emplace_back();
    T& item = items[count++];
    item = T{};
    return item;
  }

  void startEvent() {
    eventAt = here();
    events.broken = false;
    events.origin = nullptr;
    events.magnitude = nullptr;
    events.pick = nullptr;
    preferredOrigin.clear();
    preferredMagnitude.clear();
    ownStations.clear();
    originCount = magnitudeCount = pickCount = 0;
  }

  void startSlot(XmlSlot slot, const XML_Char** attributes) {
    switch (slot) {
      case XmlSlot::origin:
        events.origin = &fresh(origins, originCount);
        events.origin->id = xmlAttribute(attributes, "publicID");
        break;
      case XmlSlot::magnitude:
        events.magnitude = &fresh(magnitudes, magnitudeCount);
        events.magnitude->id = xmlAttribute(attributes, "publicID");
        break;
      case XmlSlot::pick:
        events.pick = &fresh(picks, pickCount);
        events.pick->id = xmlAttribute(attributes, "publicID");
        break;
      default:
        break;
    }
  }

  void endSlot(XmlSlot slot) {
    std::string_view value = trimmed(events.text);
    switch (slot) {
      case XmlSlot::preferredOrigin:
        preferredOrigin = value;
        break;
      case XmlSlot::preferredMagnitude:
        preferredMagnitude = value;
        break;
      case XmlSlot::ownStation:
        ownStations.emplace_back(value);
        break;
      default:
        break;
    }
  }

  bool collecting() const { return eventDepth != 0 && events.collecting(); }

  void finishEvent();
  void startElement(const XML_Char* name, const XML_Char** attributes);
  void endElement();
};

void QuakemlReader::startElement(const XML_Char* element, const XML_Char** attributes) {
  std::string_view uri, local;
  if (!openElement(events, element, uri, local)) return;
  const int depth = events.depth;
  if (depth == 1) {
    events.xml.rootSeen = true;
    if (local == "quakeml" && uri == kRoot12) return;
    if (local == "quakeml" && uri == kRoot10) {
      bed = kRoot10;
      report(events.findings(), here(), Severity::note,
             "QuakeML 1.0 namespace: read by the 1.2 names of the values taken, which both "
             "versions share");
      return;
    }
    events.xml.wrongRoot = true;
    char message[256];
    std::snprintf(message, sizeof message,
                  "not QuakeML 1.2: the root element is {%.80s}%.60s, not {%.*s}quakeml",
                  std::string(uri).c_str(), std::string(local).c_str(),
                  static_cast<int>(kRoot12.size()), kRoot12.data());
    events.xml.stop(here(), message);
    return;
  }
  const bool bedElement = uri == bed || uri == kBedRt12;
  if (eventDepth == 0) {
    if (depth == 3 && bedElement && local == "event" && !events.slots[2]) {
      eventDepth = depth;
      events.path.clear();
      events.pathLengths[depth] = 0;
      startEvent();
    }
    return;
  }
  // Inside an event: the path of local names, "+" for the program's own, "?" for others.
  const XmlPath* row = enterPath(events,
                                 bedElement    ? 0
                                 : uri == kOwn ? '+'
                                               : '?',
                                 local, attributes);
  if (row) startSlot(row->slot, attributes);
}

void QuakemlReader::endElement() {
  if (events.depth <= kMaxXmlDepth) {
    if (eventDepth != 0 && events.depth == eventDepth) {
      finishEvent();
      eventDepth = 0;
    } else if (eventDepth != 0) {
      if (const XmlPath* row = leavePath(events)) endSlot(row->slot);
    }
    events.slots[events.depth] = nullptr;
  }
  events.text.clear();
  --events.depth;
}

void QuakemlReader::finishEvent() {
  ImportContext& run = context();
  if (events.broken) {
    report(*run.findings, eventAt, Severity::error, "event refused: a value cannot be read");
    countRefused(run);
    return;
  }
  if (originCount == 0) {
    report(*run.findings, eventAt, Severity::error, "event refused: it has no origin");
    countRefused(run);
    return;
  }
  XmlEventParts parts;
  parts.at = eventAt;
  parts.chosen = &origins[0];
  if (!preferredOrigin.empty()) {
    const XmlOrigin* found = nullptr;
    for (size_t i = 0; i < originCount && !found; ++i)
      if (origins[i].id == preferredOrigin) found = &origins[i];
    if (found)
      parts.chosen = found;
    else
      report(*run.findings, eventAt, Severity::warning,
             "the preferred origin %.120s is not in the event: its first origin is taken",
             preferredOrigin.c_str());
  }
  for (size_t i = 0; i < magnitudeCount; ++i) parts.magnitudes.push_back(&magnitudes[i]);
  parts.preferredMagnitude = preferredMagnitude;
  parts.ownStations = &ownStations;
  // The picks by their id, the first of an id as before, so that many arrivals cost no
  // more than few.
  pickIndex.clear();
  for (size_t i = 0; i < pickCount; ++i) pickIndex.try_emplace(picks[i].id, i);
  parts.picks = this;
  parts.stationOf = [](const void* data, std::string_view id) -> std::string_view {
    const QuakemlReader& reader = *static_cast<const QuakemlReader*>(data);
    auto found = reader.pickIndex.find(id);
    return found == reader.pickIndex.end() ? std::string_view()
                                           : reader.picks[found->second].station;
  };
  convert::finishEvent(run, kDialect, parts);
}

}  // namespace

ReadResult readQuakeml(std::FILE* in, const char* name, ImportContext& context) {
  QuakemlReader reader;
  reader.events.paths = kPaths;
  return readXmlAs(in, name, context, "QuakeML", reader);
}

const Reader kQuakemlReader{
    readQuakeml,
    "element {http://quakeml.org/xmlns/bed/1.2}event (nor bed-rt/1.2's) in eventParameters"};

}  // namespace zumar::convert
