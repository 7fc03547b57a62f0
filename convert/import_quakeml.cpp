// QuakeML 1.2 Basic Event Description, read with expat as a stream: one event at a time
// is held (its origins, magnitudes and picks) until its end tag, then handed over. The
// QuakeML 1.0 namespace is read by the same element names, which the values taken here
// share with 1.2 (metres for depth and uncertainties, degrees for distances), with a note.
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "convert/import_common.h"

namespace zumar::convert {

namespace {

// Turns a stream of XML tags into events, holding one at a time. startElement keeps the depth and
// the path of open elements, looks the path up in kSlots and prepares the origin, magnitude, pick
// or arrival it belongs to; endElement stores the gathered text through endSlot. At the event's
// end tag finishEvent chooses an origin, joins its arrivals to the picks and hands the result to
// the catalog. The arrays indexed by depth act as stacks, so each start tag must be matched by its
// end tag. An unreadable number marks the event broken, and the refusal waits for the event's end.
constexpr std::string_view kRoot12 = "http://quakeml.org/xmlns/quakeml/1.2";
constexpr std::string_view kBed12 = "http://quakeml.org/xmlns/bed/1.2";
constexpr std::string_view kBedRt12 = "http://quakeml.org/xmlns/bed-rt/1.2";
constexpr std::string_view kRoot10 = "http://quakeml.org/xmlns/quakeml/1.0";
// The export's own element with the catalog's station codes.
constexpr std::string_view kOwn = "urn:x-zumar:catalog:1";

constexpr int kMaxDepth = 256;  // deeper nesting is refused, memory stays bounded

// The elements inside an event whose content or attributes are taken, by their path of
// local names below <event> ("+" marks the program's own namespace).
enum Slot {
  // Must stay zero: the reader's slot array is zero-initialized and counts on that meaning no
  // slot.
  kNone,
  kPreferredOrigin,
  kPreferredMagnitude,
  kOrigin,
  kTime,
  kLatitude,
  kLatitudeUncertainty,
  kLongitude,
  kLongitudeUncertainty,
  kDepth,
  kDepthUncertainty,
  kHorizontalUncertainty,
  kUsedStations,
  kStandardError,
  kGap,
  kMinimumDistance,
  kArrival,
  kArrivalPick,
  kArrivalPhase,
  kArrivalDistance,
  kMagnitude,
  kMagnitudeValue,
  kMagnitudeType,
  kPick,
  kWaveform,
  kOwnStation,
};

struct SlotPath {
  std::string_view path;
  Slot slot;
};

// The whole path must match, so "magnitude/type" is never confused with a type element elsewhere,
// and elements without a row are passed over.
constexpr SlotPath kSlots[] = {
    {"preferredOriginID", kPreferredOrigin},
    {"preferredMagnitudeID", kPreferredMagnitude},
    {"origin", kOrigin},
    {"origin/time/value", kTime},
    {"origin/latitude/value", kLatitude},
    {"origin/latitude/uncertainty", kLatitudeUncertainty},
    {"origin/longitude/value", kLongitude},
    {"origin/longitude/uncertainty", kLongitudeUncertainty},
    {"origin/depth/value", kDepth},
    {"origin/depth/uncertainty", kDepthUncertainty},
    {"origin/originUncertainty/horizontalUncertainty", kHorizontalUncertainty},
    {"origin/quality/usedStationCount", kUsedStations},
    {"origin/quality/standardError", kStandardError},
    {"origin/quality/azimuthalGap", kGap},
    {"origin/quality/minimumDistance", kMinimumDistance},
    {"origin/arrival", kArrival},
    {"origin/arrival/pickID", kArrivalPick},
    {"origin/arrival/phase", kArrivalPhase},
    {"origin/arrival/distance", kArrivalDistance},
    {"magnitude", kMagnitude},
    {"magnitude/mag/value", kMagnitudeValue},
    {"magnitude/type", kMagnitudeType},
    {"pick", kPick},
    {"pick/waveformID", kWaveform},
    {"+event/+station", kOwnStation},
};

struct Origin {
  std::string id;
  ImportedEvent values;  // time and the origin's values
  // Kept as text until finishEvent, which interprets only the chosen origin's time; a bad time in
  // another origin does no harm.
  std::string time;
  Where timeAt;
  // Left in degrees because the east-west conversion needs the latitude, which may not have been
  // read yet.
  Value latitudeError, longitudeError;  // degrees
  std::vector<XmlArrival> arrivals;
};

struct Pick {
  std::string id;
  std::string station;  // NET.STA
};

struct QuakemlReader {
  XmlReading xml;
  ImportContext* context = nullptr;
  // Namespace expected of the event's elements; the root element switches it for version 1.0.
  std::string_view bed = kBed12;
  int depth = 0;       // of the element now open
  int eventDepth = 0;  // of <event>, 0 outside
  std::string path;    // below <event>
  // Length of `path` before each open element was appended, so that its end tag can cut the path
  // back.
  size_t pathLengths[kMaxDepth + 2] = {};
  // Levels 1 to kMaxDepth are written; entry 0 stays kNone and serves collecting() as the answer
  // for levels that are too deep.
  Slot slots[kMaxDepth + 2] = {};
  Where slotAt;
  // Cleared at every start and end tag, so for an element without children it holds just that
  // element's text.
  std::string text;
  bool textOverflow = false;
  // The event being read.
  Where eventAt;
  bool broken = false;
  std::string preferredOrigin, preferredMagnitude;
  std::vector<Origin> origins;
  std::vector<XmlMagnitude> magnitudes;
  std::vector<Pick> picks;
  std::vector<std::string> ownStations;
  size_t originCount = 0, magnitudeCount = 0, pickCount = 0;
  // The keys are views into the ids in `picks`. They are therefore built in finishEvent, after the
  // last pick is stored, since a growing vector could move the strings.
  std::unordered_map<std::string_view, size_t> pickIndex;

  Where here() const { return xml.here(); }
  void stop(const Where& where, const char* message) { xml.stop(where, message); }

  // Origins, magnitudes and picks are kept between events, so that their strings and
  // vectors keep their room; the counts say how many belong to this event.
  template <typename T>
  T& fresh(std::vector<T>& items, size_t& count) {
    // After an event with three origins and then one with two, the vector still holds three while
    // the count is 2. Loops must go by the count, not by size().
    if (count == items.size()) items.emplace_back();
    T& item = items[count++];
    // Without this reset, a value missing from this event would be taken from an earlier one.
    item = T{};
    return item;
  }

  void startEvent() {
    eventAt = here();
    broken = false;
    preferredOrigin.clear();
    preferredMagnitude.clear();
    ownStations.clear();
    originCount = magnitudeCount = pickCount = 0;
  }

  // Reads the text of the element now ending. One failure in any origin or magnitude marks the
  // whole event, even if that item would not be chosen.
  bool number(Value& value, const char* what) {
    if (xmlNumber(text, textOverflow, slotAt, what, *context->findings, value)) return true;
    broken = true;
    return false;
  }

  void endSlot(Slot slot) {
    // The newest item is the enclosing one. A path below "origin" or "magnitude" can only match
    // after startSlot has added that item, so those cases use the pointers without a null test.
    Origin* origin = originCount ? &origins[originCount - 1] : nullptr;
    XmlMagnitude* magnitude = magnitudeCount ? &magnitudes[magnitudeCount - 1] : nullptr;
    XmlArrival* arrival = origin && !origin->arrivals.empty() ? &origin->arrivals.back() : nullptr;
    std::string_view value = trimmed(text);
    switch (slot) {
      case kPreferredOrigin:
        preferredOrigin = value;
        break;
      case kPreferredMagnitude:
        preferredMagnitude = value;
        break;
      case kTime:
        origin->time = value;
        origin->timeAt = slotAt;
        break;
      case kLatitude:
        number(origin->values.latitude, "origin's latitude");
        break;
      case kLatitudeUncertainty:
        number(origin->latitudeError, "latitude's uncertainty");
        break;
      case kLongitude:
        number(origin->values.longitude, "origin's longitude");
        break;
      case kLongitudeUncertainty:
        number(origin->longitudeError, "longitude's uncertainty");
        break;
      case kDepth:
        // Metres to kilometres, 12500 becoming 12.5.
        if (number(origin->values.depth, "origin's depth")) origin->values.depth.value /= 1000;
        break;
      case kDepthUncertainty:
        if (number(origin->values.depthError, "depth's uncertainty"))
          origin->values.depthError.value /= 1000;
        break;
      case kHorizontalUncertainty:
        if (number(origin->values.horizontalError, "horizontal uncertainty"))
          origin->values.horizontalError.value /= 1000;
        break;
      case kUsedStations:
        number(origin->values.stationCount, "used station count");
        break;
      case kStandardError:
        number(origin->values.rms, "standard error");
        break;
      case kGap:
        number(origin->values.gap, "azimuthal gap");
        break;
      case kMinimumDistance:
        // Degrees to kilometres here, whereas an arrival's distance stays in degrees until
        // finishEvent passes it on.
        if (number(origin->values.minimumDistance, "minimum distance"))
          origin->values.minimumDistance.value *= kKmPerDegree;
        break;
      case kArrivalPick:
        if (arrival) arrival->pick = value;
        break;
      case kArrivalPhase:
        if (arrival) arrival->phase = value;
        break;
      case kArrivalDistance:
        if (arrival) number(arrival->distance, "arrival's distance");
        break;
      case kMagnitudeValue: {
        Value mag;
        if (number(mag, "magnitude")) {
          magnitude->magnitude.value = mag.value;
          // Tells a magnitude of 0 from one without a value, which finishEvent leaves out.
          magnitude->hasValue = true;
        }
        break;
      }
      case kMagnitudeType:
        magnitude->magnitude.type = value;
        break;
      case kOwnStation:
        ownStations.emplace_back(value);
        break;
      default:
        break;
    }
  }

  // Items are made at the start tag, so that their children have a place to write to and the
  // attributes, which expat passes only here, can be read.
  void startSlot(Slot slot, const XML_Char** attributes) {
    auto attribute = [&](const char* wanted) -> std::string_view {
      // expat passes names and values in turn, ended by a null pointer. The returned view points
      // into expat's memory, so callers copy it before the callback ends.
      for (const XML_Char** a = attributes; *a; a += 2) {
        std::string_view key = a[0];
        // Attributes without a prefix have no namespace: their names come plain.
        if (key == wanted) return a[1];
      }
      return {};
    };
    switch (slot) {
      case kOrigin:
        fresh(origins, originCount).id = attribute("publicID");
        break;
      case kMagnitude:
        fresh(magnitudes, magnitudeCount).id = attribute("publicID");
        break;
      case kPick:
        fresh(picks, pickCount).id = attribute("publicID");
        break;
      case kArrival:
        origins[originCount - 1].arrivals.emplace_back();
        break;
      case kWaveform: {
        Pick& pick = picks[pickCount - 1];
        std::string_view network = attribute("networkCode");
        // A later waveformID of the same pick replaces the earlier one instead of adding to it.
        // Network "XX" and station "ABC" give "XX.ABC"; without a network the result is "ABC".
        pick.station.clear();
        if (!network.empty()) pick.station.append(network).append(".");
        pick.station.append(attribute("stationCode"));
        break;
      }
      default:
        break;
    }
  }

  // True while the innermost open element has a slot, that is, while its text may be wanted. The
  // depth test keeps the index inside the array.
  bool collecting() const {
    return eventDepth != 0 && slots[depth <= kMaxDepth ? depth : 0] != kNone;
  }

  void finishEvent();
  void startElement(const XML_Char* name, const XML_Char** attributes);
  void endElement();
};

void QuakemlReader::startElement(const XML_Char* element, const XML_Char** attributes) {
  std::string_view uri, local;
  splitName(element, uri, local);
  // Counted before any return, because endElement takes one off for every end tag.
  ++depth;
  text.clear();
  textOverflow = false;
  // Must come before the first write to the arrays indexed by depth.
  if (depth > kMaxDepth) {
    stop(here(), "elements nested deeper than 256 levels: not read");
    return;
  }
  slots[depth] = kNone;
  if (depth == 1) {
    xml.rootSeen = true;
    if (local == "quakeml" && uri == kRoot12) return;
    if (local == "quakeml" && uri == kRoot10) {
      bed = kRoot10;
      report(*context->findings, here(), Severity::note,
             "QuakeML 1.0 namespace: read by the 1.2 names of the values taken, which both "
             "versions share");
      return;
    }
    xml.wrongRoot = true;
    char message[256];
    // The views need not end in a zero byte, so they are copied into strings for %s; the widths
    // keep a long name from crowding out the rest.
    std::snprintf(message, sizeof message,
                  "not QuakeML 1.2: the root element is {%.80s}%.60s, not {%.*s}quakeml",
                  std::string(uri).c_str(), std::string(local).c_str(),
                  static_cast<int>(kRoot12.size()), kRoot12.data());
    stop(here(), message);
    return;
  }
  const bool bedElement = uri == bed || uri == kBedRt12;
  if (eventDepth == 0) {
    // An event is recognized only at the third level, below the root and one container, whatever
    // that container is called.
    if (depth == 3 && bedElement && local == "event" && slots[2] == kNone) {
      eventDepth = depth;
      path.clear();
      pathLengths[depth] = 0;
      startEvent();
    }
    return;
  }
  // Inside an event: the path of local names, "+" for the program's own, "?" for others.
  pathLengths[depth] = path.size();
  // With "origin/time" open, its length 11 has been noted and the path grows to
  // "origin/time/value"; the end tag of value cuts it back to 11.
  if (!path.empty()) path += '/';
  if (bedElement) {
    path += local;
  } else if (uri == kOwn) {
    path += '+';
    path += local;
  } else {
    // No row of kSlots contains "?", so neither a foreign element nor anything nested in it can
    // match, even if a child has a known name.
    path += '?';
  }
  for (const SlotPath& row : kSlots)
    if (row.path == path) {
      slots[depth] = row.slot;
      slotAt = here();
      startSlot(row.slot, attributes);
      break;
    }
}

void QuakemlReader::endElement() {
  if (depth <= kMaxDepth) {
    // The event's own end tag is told by its depth, so an element of the same name deeper inside
    // cannot end the event.
    if (eventDepth != 0 && depth == eventDepth) {
      finishEvent();
      eventDepth = 0;
    } else if (eventDepth != 0) {
      // Must run before the slot and the text are cleared below.
      if (slots[depth] != kNone) endSlot(slots[depth]);
      path.resize(pathLengths[depth]);
    }
    slots[depth] = kNone;
  }
  text.clear();
  --depth;
}

void QuakemlReader::finishEvent() {
  ImportContext& run = *context;
  if (broken) {
    report(*run.findings, eventAt, Severity::error, "event refused: a value cannot be read");
    countRefused(run);
    return;
  }
  if (originCount == 0) {
    report(*run.findings, eventAt, Severity::error, "event refused: it has no origin");
    countRefused(run);
    return;
  }
  Origin* chosen = &origins[0];
  if (!preferredOrigin.empty()) {
    Origin* found = nullptr;
    // The first origin with the preferred id wins if the id is repeated.
    for (size_t i = 0; i < originCount && !found; ++i)
      if (origins[i].id == preferredOrigin) found = &origins[i];
    if (found)
      chosen = found;
    else
      report(*run.findings, eventAt, Severity::warning,
             "the preferred origin %.120s is not in the event: its first origin is taken",
             preferredOrigin.c_str());
  }
  ImportedEvent event = chosen->values;
  event.where = eventAt;
  // When this returns false, the event is left without being added to the catalog.
  if (!takeOriginTime(run, chosen->time, chosen->timeAt, event)) return;
  // Used only when the origin gives no horizontal uncertainty of its own. A degree of longitude
  // shrinks with the cosine of the latitude: at 60 degrees, errors of 0.03 north and 0.08 east
  // count as 0.03 and 0.04, together 0.05 degrees, in kilometres.
  if (!event.horizontalError.present && chosen->latitudeError.present &&
      chosen->longitudeError.present && event.latitude.present) {
    const double north = chosen->latitudeError.value * kKmPerDegree;
    const double east = chosen->longitudeError.value * kKmPerDegree *
                        std::cos(event.latitude.value * 3.14159265358979323846 / 180);
    event.horizontalError.set(std::hypot(north, east));
  }
  std::vector<MagnitudeCandidate> candidates;
  int preferred = -1;
  for (size_t i = 0; i < magnitudeCount; ++i) {
    if (!magnitudes[i].hasValue) continue;
    // The index refers to `candidates`, not `magnitudes`: if the first of three has no value and
    // the third is preferred, the index is 1.
    if (!preferredMagnitude.empty() && magnitudes[i].id == preferredMagnitude)
      preferred = static_cast<int>(candidates.size());
    candidates.push_back(magnitudes[i].magnitude);
  }
  // The first candidate stands in when no preferred one was found; -1 remains only when there are
  // no candidates.
  if (preferred < 0 && !candidates.empty()) preferred = 0;
  chooseMagnitudes(candidates, preferred, run, event);
  // The picks by their id, the first of an id as before, so that many arrivals cost no
  // more than few.
  pickIndex.clear();
  for (size_t i = 0; i < pickCount; ++i) pickIndex.try_emplace(picks[i].id, i);
  StationIndex stationIndex;
  for (const XmlArrival& arrival : chosen->arrivals) {
    auto found = pickIndex.find(arrival.pick);
    // An arrival whose pick is not in the event, or whose pick names no station, adds nothing.
    if (found == pickIndex.end() || picks[found->second].station.empty()) continue;
    addStation(event.stations, stationIndex, picks[found->second].station, arrival.phase,
               arrival.distance.present ? arrival.distance.value * kKmPerDegree : -1.0);
  }
  // The list is a fallback: stations found through arrivals take precedence, and the two are not
  // mixed.
  if (event.stations.empty() && !ownStations.empty()) {
    // The export's own list: the catalog's station table as it stood, order and repeats kept.
    event.verbatimStations = true;
    for (const std::string& code : ownStations) event.stations.push_back({code, {}, -1.0});
  }
  addEvent(*run.catalog, event, *run.findings);
}

}  // namespace

ReadResult readQuakeml(std::FILE* in, const char* name, ImportContext& context) {
  // Made anew for each input, so a namespace switched by one document does not carry over to the
  // next.
  QuakemlReader reader;
  return readXmlAs(in, name, context, "QuakeML", reader);
}

}  // namespace zumar::convert
