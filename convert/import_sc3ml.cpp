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

#include "convert/import_common.h"

namespace zumar::convert {

namespace {

// SeisComP's namespaces: up to 0.13 seiscomp3-schema/0.N, from 0.14 seiscomp-schema/0.N, on
// the host geofon.gfz-potsdam.de, or geofon.gfz.de as SeisComP 5 and later write it.
constexpr std::string_view kHosts[] = {"http://geofon.gfz-potsdam.de/ns/",
                                       "http://geofon.gfz.de/ns/"};
constexpr std::string_view kFamily3 = "seiscomp3-schema/0.";
constexpr std::string_view kFamily = "seiscomp-schema/0.";

constexpr int kMaxDepth = 256;  // deeper nesting is refused, memory stays bounded

// The elements whose content or attributes are taken, by their path of local names below
// EventParameters.
enum Slot {
  kNone,
  kPick,
  kWaveform,
  kOrigin,
  kTime,
  kOriginValue,  // a number of the origin: kSlots names its field and scale
  kLatitudeUncertainty,
  kLongitudeUncertainty,
  kArrival,
  kArrivalPick,
  kArrivalPhase,
  kArrivalDistance,
  kMagnitude,
  kMagnitudeValue,
  kMagnitudeType,
  kEvent,
  kPreferredOrigin,
  kPreferredMagnitude,
  kOriginReference,
};

struct SlotPath {
  std::string_view path;
  Slot slot;
  const char* what = "";  // as a finding names the number
  Value ImportedEvent::*field = nullptr;
  double scale = 1.0;  // into the catalog's unit
};

// Depths and uncertainties are kilometres here (QuakeML has metres); distances degrees.
constexpr SlotPath kSlots[] = {
    {"pick", kPick},
    {"pick/waveformID", kWaveform},
    {"origin", kOrigin},
    {"origin/time/value", kTime},
    {"origin/latitude/value", kOriginValue, "origin's latitude", &ImportedEvent::latitude},
    {"origin/latitude/uncertainty", kLatitudeUncertainty, "latitude's uncertainty"},
    {"origin/longitude/value", kOriginValue, "origin's longitude", &ImportedEvent::longitude},
    {"origin/longitude/uncertainty", kLongitudeUncertainty, "longitude's uncertainty"},
    {"origin/depth/value", kOriginValue, "origin's depth", &ImportedEvent::depth},
    {"origin/depth/uncertainty", kOriginValue, "depth's uncertainty", &ImportedEvent::depthError},
    {"origin/uncertainty/horizontalUncertainty", kOriginValue, "horizontal uncertainty",
     &ImportedEvent::horizontalError},
    {"origin/quality/usedStationCount", kOriginValue, "used station count",
     &ImportedEvent::stationCount},
    {"origin/quality/standardError", kOriginValue, "standard error", &ImportedEvent::rms},
    {"origin/quality/azimuthalGap", kOriginValue, "azimuthal gap", &ImportedEvent::gap},
    {"origin/quality/minimumDistance", kOriginValue, "minimum distance",
     &ImportedEvent::minimumDistance, kKmPerDegree},
    {"origin/arrival", kArrival},
    {"origin/arrival/pickID", kArrivalPick},
    {"origin/arrival/phase", kArrivalPhase},
    {"origin/arrival/distance", kArrivalDistance, "arrival's distance"},
    {"origin/magnitude", kMagnitude},
    {"origin/magnitude/magnitude/value", kMagnitudeValue, "magnitude"},
    {"origin/magnitude/type", kMagnitudeType},
    {"event", kEvent},
    {"event/preferredOriginID", kPreferredOrigin},
    {"event/preferredMagnitudeID", kPreferredMagnitude},
    {"event/originReference", kOriginReference},
};

struct Origin {
  size_t order = 0;  // in the input: an event's origins count in this order
  ImportedEvent values;
  std::string time;
  Where timeAt;
  Value latitudeError, longitudeError;  // km, as SeisComP writes them
  std::vector<XmlArrival> arrivals;
  std::vector<XmlMagnitude> magnitudes;
  bool broken = false;  // a value cannot be read: its events are refused
  bool named = false;   // an event names it
};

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
  XmlReading xml;
  ImportContext* context = nullptr;
  int version = 0;  // the schema's minor number
  std::string uri;  // the root's namespace, which the elements read share
  Where endAt;      // the root's end tag
  int depth = 0;    // of the element now open
  bool inParameters = false;
  std::string path;  // below EventParameters
  size_t pathLengths[kMaxDepth + 2] = {};
  const SlotPath* slots[kMaxDepth + 2] = {};
  Where slotAt;
  std::string text;
  bool textOverflow = false;

  // The element being read: one of them at a time.
  std::string id;
  Where elementAt;
  Origin origin;
  std::string station;
  Event event;

  // What is held: origins and picks (their NET.STA) by their publicID, the events waiting
  // in input order, and which events wait for which origin or pick.
  size_t originCount = 0, eventCount = 0;
  std::unordered_map<std::string, Origin> origins;
  std::unordered_map<std::string, std::string> picks;
  std::map<size_t, Event> pending;
  std::unordered_multimap<std::string, Event*> originWanted, pickWanted;

  Findings& findings() const { return *context->findings; }

  bool number(Value& value, const char* what) {
    if (xmlNumber(text, textOverflow, slotAt, what, findings(), value)) return true;
    origin.broken = true;
    return false;
  }

  bool collecting() const { return depth <= kMaxDepth && slots[depth]; }

  void startSlot(const SlotPath& row, const XML_Char** attributes);
  void endSlot(const SlotPath& row);
  void startElement(const XML_Char* name, const XML_Char** attributes);
  void endElement();

  void originRead();
  void pickRead();
  void eventRead();
  void askPicks(Event& waiting);
  void eventDone(Event& done);
  void inputDone();
};

std::string_view attribute(const XML_Char** attributes, const char* wanted) {
  for (const XML_Char** a = attributes; *a; a += 2)
    if (std::string_view(a[0]) == wanted) return a[1];  // unprefixed: no namespace
  return {};
}

void Sc3mlReader::startSlot(const SlotPath& row, const XML_Char** attributes) {
  switch (row.slot) {
    case kPick:
      id = attribute(attributes, "publicID");
      elementAt = slotAt;
      station.clear();
      break;
    case kWaveform: {
      std::string_view network = attribute(attributes, "networkCode");
      station.clear();
      if (!network.empty()) station.append(network).append(".");
      station.append(attribute(attributes, "stationCode"));
      break;
    }
    case kOrigin:
      id = attribute(attributes, "publicID");
      elementAt = slotAt;
      origin = Origin{};
      origin.order = originCount++;
      break;
    case kArrival:
      origin.arrivals.emplace_back();
      break;
    case kMagnitude:
      origin.magnitudes.emplace_back().id = attribute(attributes, "publicID");
      break;
    case kEvent:
      event = Event{};
      event.order = eventCount++;
      event.at = slotAt;
      break;
    default:
      break;
  }
}

void Sc3mlReader::endSlot(const SlotPath& row) {
  std::string_view value = trimmed(text);
  XmlArrival* arrival = origin.arrivals.empty() ? nullptr : &origin.arrivals.back();
  XmlMagnitude* magnitude = origin.magnitudes.empty() ? nullptr : &origin.magnitudes.back();
  switch (row.slot) {
    case kPick:
      pickRead();
      break;
    case kOrigin:
      originRead();
      break;
    case kEvent:
      eventRead();
      break;
    case kTime:
      origin.time = value;
      origin.timeAt = slotAt;
      break;
    case kOriginValue: {
      Value& field = origin.values.*row.field;
      if (number(field, row.what)) field.value *= row.scale;
      break;
    }
    case kLatitudeUncertainty:
      number(origin.latitudeError, row.what);
      break;
    case kLongitudeUncertainty:
      number(origin.longitudeError, row.what);
      break;
    case kArrivalPick:
      if (arrival) arrival->pick = value;
      break;
    case kArrivalPhase:
      if (arrival) arrival->phase = value;
      break;
    case kArrivalDistance:
      if (arrival) number(arrival->distance, row.what);
      break;
    case kMagnitudeValue: {
      Value mag;
      if (magnitude && number(mag, row.what)) {
        magnitude->magnitude.value = mag.value;
        magnitude->hasValue = true;
      }
      break;
    }
    case kMagnitudeType:
      if (magnitude) magnitude->magnitude.type = value;
      break;
    case kPreferredOrigin:
      event.preferredOrigin = value;
      break;
    case kPreferredMagnitude:
      event.preferredMagnitude = value;
      break;
    case kOriginReference:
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
  splitName(element, uri, local);
  ++depth;
  text.clear();
  textOverflow = false;
  if (depth > kMaxDepth) {
    xml.stop(xml.here(), "elements nested deeper than 256 levels: not read");
    return;
  }
  slots[depth] = nullptr;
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
    path.clear();
    return;
  }
  if (!inParameters) return;
  pathLengths[depth] = path.size();
  if (!path.empty()) path += '/';
  if (own)
    path += local;
  else
    path += '?';
  for (const SlotPath& row : kSlots)
    if (row.path == path) {
      slots[depth] = &row;
      slotAt = xml.here();
      startSlot(row, attributes);
      break;
    }
}

void Sc3mlReader::endElement() {
  if (depth <= kMaxDepth) {
    if (inParameters && depth >= 3) {
      if (slots[depth]) endSlot(*slots[depth]);
      path.resize(pathLengths[depth]);
    } else if (depth == 2) {
      inParameters = false;
    } else if (depth == 1) {
      endAt = xml.here();
    }
    slots[depth] = nullptr;
  }
  text.clear();
  --depth;
}

void Sc3mlReader::originRead() {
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
  picks[id] = station;
  std::vector<Event*> complete;
  auto [first, last] = pickWanted.equal_range(id);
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
  std::vector<const Origin*> held;
  const Origin* chosen = nullptr;
  bool preferredFound = false;
};

OriginsOf originsOf(const Event& event, const std::unordered_map<std::string, Origin>& origins) {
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
            [](const Origin* a, const Origin* b) { return a->order < b->order; });
  if (!of.chosen && !of.held.empty()) of.chosen = of.held.front();
  return of;
}

void Sc3mlReader::askPicks(Event& waiting) {
  const Origin* chosen = originsOf(waiting, origins).chosen;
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
  ImportContext& run = *context;
  const OriginsOf of = originsOf(done, origins);
  const bool broken =
      std::any_of(of.held.begin(), of.held.end(), [](const Origin* o) { return o->broken; });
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
    ImportedEvent event = of.chosen->values;
    event.where = done.at;
    if (takeOriginTime(run, of.chosen->time, of.chosen->timeAt, event)) {
      if (!event.horizontalError.present && of.chosen->latitudeError.present &&
          of.chosen->longitudeError.present)
        event.horizontalError.set(
            std::hypot(of.chosen->latitudeError.value, of.chosen->longitudeError.value));
      std::vector<MagnitudeCandidate> candidates;
      int preferred = -1;
      for (const Origin* held : of.held)
        for (const XmlMagnitude& magnitude : held->magnitudes) {
          if (!magnitude.hasValue) continue;
          if (!done.preferredMagnitude.empty() && magnitude.id == done.preferredMagnitude)
            preferred = static_cast<int>(candidates.size());
          candidates.push_back(magnitude.magnitude);
        }
      if (preferred < 0 && !done.preferredMagnitude.empty() && !candidates.empty())
        report(findings(), done.at, Severity::warning,
               "the preferred magnitude %.120s is not in the origins the input holds: the "
               "first magnitude is taken",
               done.preferredMagnitude.c_str());
      chooseMagnitudes(candidates, preferred < 0 && !candidates.empty() ? 0 : preferred, run,
                       event);
      size_t unknown = 0;
      StationIndex stationIndex;
      for (const XmlArrival& arrival : of.chosen->arrivals) {
        auto pick = picks.find(arrival.pick);
        if (pick == picks.end() || pick->second.empty()) {
          ++unknown;
          continue;
        }
        addStation(event.stations, stationIndex, pick->second, arrival.phase,
                   arrival.distance.present ? arrival.distance.value * kKmPerDegree : -1.0);
      }
      if (unknown > 0)
        report(findings(), done.at, Severity::warning,
               "%zu of the %zu arrivals name picks that are not in the input (or have no "
               "station): their stations are not written",
               unknown, of.chosen->arrivals.size());
      addEvent(*run.catalog, event, findings());
    }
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
  ReadResult result = readXmlAs(in, name, context, "SeisComP XML", reader);
  // Only an input read to its end hands over the events still waiting.
  if (result == ReadResult::ok) reader.inputDone();
  return result;
}

}  // namespace zumar::convert
