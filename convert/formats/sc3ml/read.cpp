// SeisComP's own XML, schema 0.7 to 0.14, read with expat as a stream. Unlike QuakeML,
// origins stand beside the events in EventParameters: an event names its origins
// (originReference) and the preferred one, magnitudes stand inside their origin, and
// arrivals name picks, which carry the stations. Every origin and pick is held to the end
// of its document, since any later event may name it again (two events may share picks,
// or name one origin, as SeisComP's stylesheets read them); an event waits for the
// origins it names and the picks of its chosen origin and is handed over as soon as they
// have come, or at the end of the input with a finding for what never came.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "convert/formats/xml_events.h"

namespace zumar::convert {

namespace {

// SeisComP's namespaces: up to 0.13 seiscomp3-schema/0.N, from 0.14 seiscomp-schema/0.N, on
// the host geofon.gfz-potsdam.de, or geofon.gfz.de as SeisComP 5 and later write it.
constexpr std::string_view kHosts[] = {"http://geofon.gfz-potsdam.de/ns/",
                                       "http://geofon.gfz.de/ns/"};
constexpr std::string_view kFamily3 = "seiscomp3-schema/0.";
constexpr std::string_view kFamily = "seiscomp-schema/0.";

// The elements whose content or attributes are taken, by their path of local names below
// EventParameters. Depths and uncertainties are kilometres here (QuakeML has metres);
// distances degrees.
constexpr XmlPath kPaths[] = {
    {"origin", XmlSlot::origin},
    {"origin/depth/value", XmlSlot::originValue, "origin's depth", &ImportedEvent::depth},
    {"origin/depth/uncertainty", XmlSlot::originValue, "depth's uncertainty",
     &ImportedEvent::depthError},
    {"origin/uncertainty/horizontalUncertainty", XmlSlot::originValue, "horizontal uncertainty",
     &ImportedEvent::horizontalError},
    {"origin/magnitude", XmlSlot::magnitude},
    {"origin/magnitude/magnitude/value", XmlSlot::magnitudeValue, "magnitude"},
    {"origin/magnitude/type", XmlSlot::magnitudeType},
    {"event", XmlSlot::event},
    {"event/preferredOriginID", XmlSlot::preferredOrigin},
    {"event/preferredMagnitudeID", XmlSlot::preferredMagnitude},
    {"event/originReference", XmlSlot::originReference},
};

// The latitude's and longitude's uncertainties are km; what an event lacks is said.
constexpr XmlDialect kDialect{true, true, true};

struct Event {
  size_t order = 0;  // in the input
  Where at;
  std::string preferredOrigin, preferredMagnitude;
  std::vector<std::string> origins;  // as named, each once, sorted
  std::string firstNamed;
  int missingOrigins = 0;
  int missingPicks = 0;
};

struct Sc3mlReader {
  XmlEvents events;
  int version = 0;  // the schema's minor number
  std::string uri;  // the root's namespace, which the elements read share
  Where endAt;      // the root's end tag
  bool inParameters = false;

  // The element being read: one of them at a time.
  Where elementAt;
  XmlOrigin origin;
  XmlPick pick;
  Event event;

  // What is held: origins and picks (their NET.STA) by their publicID, the events waiting
  // in input order, and which events wait for which origin or pick.
  size_t originCount = 0, eventCount = 0;
  std::unordered_map<std::string, XmlOrigin> origins;
  std::unordered_map<std::string, std::string> picks;
  std::map<size_t, Event> pending;
  std::unordered_multimap<std::string, Event*> originWanted, pickWanted;

  ImportContext* context() const { return events.context; }
  Findings& findings() const { return events.findings(); }
  bool collecting() const { return events.collecting(); }

  void startSlot(const XmlPath& row, const XML_Char** attributes);
  void endSlot(const XmlPath& row);
  void startElement(const XML_Char* name, const XML_Char** attributes);
  void endElement();

  void originRead();
  void pickRead();
  void eventRead();
  void askPicks(Event& waiting);
  void eventDone(Event& done);
  void inputDone();
};

void Sc3mlReader::startSlot(const XmlPath& row, const XML_Char** attributes) {
  switch (row.slot) {
    case XmlSlot::pick:
      pick = XmlPick{};
      pick.id = xmlAttribute(attributes, "publicID");
      events.pick = &pick;
      break;
    case XmlSlot::origin:
      origin = XmlOrigin{};
      origin.id = xmlAttribute(attributes, "publicID");
      origin.order = originCount++;
      elementAt = events.slotAt;
      events.origin = &origin;
      events.magnitude = nullptr;
      events.broken = false;
      break;
    case XmlSlot::magnitude:
      origin.magnitudes.emplace_back().id = xmlAttribute(attributes, "publicID");
      events.magnitude = &origin.magnitudes.back();
      break;
    case XmlSlot::event:
      event = Event{};
      event.order = eventCount++;
      event.at = events.slotAt;
      break;
    default:
      break;
  }
}

void Sc3mlReader::endSlot(const XmlPath& row) {
  std::string_view value = trimmed(events.text);
  switch (row.slot) {
    case XmlSlot::pick:
      events.pick = nullptr;
      pickRead();
      break;
    case XmlSlot::origin:
      origin.broken = events.broken;
      events.origin = nullptr;
      events.magnitude = nullptr;
      originRead();
      break;
    case XmlSlot::event:
      eventRead();
      break;
    case XmlSlot::preferredOrigin:
      event.preferredOrigin = value;
      break;
    case XmlSlot::preferredMagnitude:
      event.preferredMagnitude = value;
      break;
    case XmlSlot::originReference:
      if (event.origins.empty()) event.firstNamed = value;
      event.origins.emplace_back(value);
      break;
    default:
      break;
  }
}

// The minor number of a SeisComP schema namespace, or -1 for another namespace;
// `later` tells the seiscomp-schema form from the seiscomp3-schema one.
int schemaVersion(std::string_view uri, bool& later) {
  for (std::string_view host : kHosts) {
    if (uri.substr(0, host.size()) != host) continue;
    std::string_view rest = uri.substr(host.size());
    for (std::string_view family : {kFamily3, kFamily}) {
      if (rest.substr(0, family.size()) != family) continue;
      std::string_view digits = rest.substr(family.size());
      if (digits.empty() || digits.size() > 3 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
      later = family == kFamily;
      int minor = 0;
      for (char c : digits) minor = minor * 10 + (c - '0');
      return minor;
    }
  }
  return -1;
}

void Sc3mlReader::startElement(const XML_Char* element, const XML_Char** attributes) {
  std::string_view uri, local;
  if (!openElement(events, element, uri, local)) return;
  const int depth = events.depth;
  XmlReading& xml = events.xml;
  if (depth == 1) {
    xml.rootSeen = true;
    bool later = false;
    version = local == "seiscomp" ? schemaVersion(uri, later) : -1;
    this->uri = uri;
    if (version < 0) {
      xml.wrongRoot = true;
      char message[256];
      std::snprintf(message, sizeof message,
                    "not SeisComP XML: the root element is {%.80s}%.60s, not {%.*s%.*s13}seiscomp",
                    std::string(uri).c_str(), std::string(local).c_str(),
                    static_cast<int>(kHosts[0].size()), kHosts[0].data(),
                    static_cast<int>(kFamily3.size()), kFamily3.data());
      xml.stop(xml.here(), message);
      return;
    }
    // The form SeisComP wrote for the version: seiscomp-schema from 0.14 on.
    const bool known = version >= 7 && version <= 14 && (version >= 14) == later;
    if (!known)
      report(findings(), xml.here(), Severity::warning,
             "SeisComP XML in the namespace %.100s, not one of schema 0.7 to 0.14: read by the "
             "names of those versions",
             std::string(uri).c_str());
    return;
  }
  const bool own = uri == this->uri;
  if (depth == 2) {
    inParameters = own && local == "EventParameters";
    events.path.clear();
    return;
  }
  if (!inParameters) return;
  if (const XmlPath* row = enterPath(events, own ? 0 : '?', local, attributes))
    startSlot(*row, attributes);
}

void Sc3mlReader::endElement() {
  const int depth = events.depth;
  if (depth <= kMaxXmlDepth) {
    if (inParameters && depth >= 3) {
      if (const XmlPath* row = leavePath(events)) endSlot(*row);
    } else if (depth == 2) {
      inParameters = false;
    } else if (depth == 1) {
      endAt = events.here();
    }
    events.slots[depth] = nullptr;
  }
  events.text.clear();
  --events.depth;
}

void Sc3mlReader::originRead() {
  const std::string id = origin.id;
  auto [held, added] = origins.try_emplace(id);
  const bool named = held->second.named;
  held->second = std::move(origin);
  held->second.named = named;
  if (!added)
    report(findings(), elementAt, Severity::warning,
           "a second origin %.120s: the later one is taken for the events still to come",
           id.c_str());
  std::vector<Event*> complete;
  auto [first, last] = originWanted.equal_range(id);
  for (auto it = first; it != last; ++it) {
    held->second.named = true;
    if (--it->second->missingOrigins == 0) complete.push_back(it->second);
  }
  originWanted.erase(first, last);
  for (Event* waiting : complete) askPicks(*waiting);
}

void Sc3mlReader::pickRead() {
  picks[pick.id] = pick.station;
  std::vector<Event*> complete;
  auto [first, last] = pickWanted.equal_range(pick.id);
  for (auto it = first; it != last; ++it)
    if (--it->second->missingPicks == 0) complete.push_back(it->second);
  pickWanted.erase(first, last);
  for (Event* waiting : complete) eventDone(*waiting);
}

void Sc3mlReader::eventRead() {
  Event& waiting = pending.emplace(event.order, std::move(event)).first->second;
  std::vector<std::string>& named = waiting.origins;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  for (const std::string& name : waiting.origins) {
    auto held = origins.find(name);
    if (held != origins.end()) {
      held->second.named = true;
    } else {
      ++waiting.missingOrigins;
      originWanted.emplace(name, &waiting);
    }
  }
  if (waiting.missingOrigins == 0) askPicks(waiting);
}

// The origins an event names that the input holds, in input order (so are they in the
// QuakeML the stylesheets make of it), and the chosen one: the preferred, else the first.
struct OriginsOf {
  std::vector<const XmlOrigin*> held;
  const XmlOrigin* chosen = nullptr;
  bool preferredFound = false;
};

OriginsOf originsOf(const Event& event, const std::unordered_map<std::string, XmlOrigin>& origins) {
  OriginsOf of;
  for (const std::string& name : event.origins) {
    auto held = origins.find(name);
    if (held == origins.end()) continue;
    of.held.push_back(&held->second);
    if (name == event.preferredOrigin) {
      of.chosen = &held->second;
      of.preferredFound = true;
    }
  }
  std::sort(of.held.begin(), of.held.end(),
            [](const XmlOrigin* a, const XmlOrigin* b) { return a->order < b->order; });
  if (!of.chosen && !of.held.empty()) of.chosen = of.held.front();
  return of;
}

void Sc3mlReader::askPicks(Event& waiting) {
  const XmlOrigin* chosen = originsOf(waiting, origins).chosen;
  if (chosen)
    for (const XmlArrival& arrival : chosen->arrivals) {
      if (arrival.pick.empty() || picks.count(arrival.pick)) continue;
      ++waiting.missingPicks;
      pickWanted.emplace(arrival.pick, &waiting);
    }
  if (waiting.missingPicks == 0) eventDone(waiting);
}

// Hands the event over with what the input holds of it and says what it lacks.
void Sc3mlReader::eventDone(Event& done) {
  ImportContext& run = *context();
  const OriginsOf of = originsOf(done, origins);
  const bool broken =
      std::any_of(of.held.begin(), of.held.end(), [](const XmlOrigin* o) { return o->broken; });
  if (broken || !of.chosen) {
    if (broken)
      report(findings(), done.at, Severity::error, "event refused: a value cannot be read");
    else if (done.origins.empty())
      report(findings(), done.at, Severity::error,
             "event refused: it names no origin (originReference)");
    else
      report(findings(), done.at, Severity::error,
             "event refused: none of the %zu origins it names is in the input (the first: "
             "%.120s)",
             done.origins.size(), done.firstNamed.c_str());
    countRefused(run);
  } else {
    if (!done.preferredOrigin.empty() && !of.preferredFound)
      report(findings(), done.at, Severity::warning,
             "the preferred origin %.120s is %s: the first of its origins is taken",
             done.preferredOrigin.c_str(),
             origins.count(done.preferredOrigin) ? "not among those it names (originReference)"
                                                 : "not in the input");
    if (of.held.size() < done.origins.size())
      report(findings(), done.at, Severity::note,
             "%zu of the %zu origins the event names are not in the input",
             done.origins.size() - of.held.size(), done.origins.size());
    XmlEventParts parts;
    parts.at = done.at;
    parts.chosen = of.chosen;
    for (const XmlOrigin* held : of.held)
      for (const XmlMagnitude& magnitude : held->magnitudes) parts.magnitudes.push_back(&magnitude);
    parts.preferredMagnitude = done.preferredMagnitude;
    parts.picks = &picks;
    parts.stationOf = [](const void* data, std::string_view id) -> std::string_view {
      const auto& held = *static_cast<const std::unordered_map<std::string, std::string>*>(data);
      auto found = held.find(std::string(id));
      return found == held.end() ? std::string_view() : found->second;
    };
    finishEvent(run, kDialect, parts);
  }
  pending.erase(done.order);
}

// The end of the input: the events still waiting, in input order, with what came.
void Sc3mlReader::inputDone() {
  originWanted.clear();
  pickWanted.clear();
  while (!pending.empty()) eventDone(pending.begin()->second);
  if (eventCount == 0)
    report(findings(), endAt, Severity::warning,
           "no event in the input: nothing is read (the events of EventParameters were looked "
           "for)");
  const size_t unnamed = static_cast<size_t>(std::count_if(
      origins.begin(), origins.end(), [](const auto& held) { return !held.second.named; }));
  if (unnamed > 0)
    report(findings(), endAt, Severity::note, "%zu origin%s that no event names %s not read",
           unnamed, unnamed == 1 ? "" : "s", unnamed == 1 ? "is" : "are");
}

}  // namespace

ReadResult readSc3ml(std::FILE* in, const char* name, ImportContext& context) {
  Sc3mlReader reader;
  reader.events.paths = kPaths;
  ReadResult result = readXmlAs(in, name, context, "SeisComP XML", reader);
  // Only an input read to its end hands over the events still waiting.
  if (result == ReadResult::ok) reader.inputDone();
  return result;
}

const Reader kSc3mlReader{readSc3ml,
                          "element event in EventParameters of a SeisComP schema namespace"};

}  // namespace zumar::convert
