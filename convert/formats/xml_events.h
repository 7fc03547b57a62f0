// The XML event engine of the QuakeML and SeisComP readers: expat's reading loop, the
// path of local names below the element a format's paths start from, looked up in the
// format's table of paths, the values those paths give put into one model of origin,
// magnitude, arrival and pick, and the one way an event is made of them.
#pragma once

#include <expat.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/formats/readers.h"

namespace zumar::convert {

// An origin's arrival and magnitude as the XML formats give them: the arrival names its
// pick, which names the station.
struct XmlArrival {
  std::string pick;
  std::string phase;
  Value distance;  // degrees
};

struct XmlMagnitude {
  std::string id;
  MagnitudeCandidate magnitude;
  bool hasValue = false;
};

struct XmlPick {
  std::string id;
  std::string station;  // NET.STA
};

// An origin: its values, its arrivals, and (in SeisComP XML) the magnitudes inside it.
struct XmlOrigin {
  std::string id;
  size_t order = 0;      // in the input, where a format needs it
  ImportedEvent values;  // the origin's values; its time as written in `time`
  std::string time;
  Where timeAt;
  Value latitudeError, longitudeError;  // as the format gives them: degrees or km
  std::vector<XmlArrival> arrivals;
  std::vector<XmlMagnitude> magnitudes;
  bool broken = false;  // a value cannot be read: its events are refused
  bool named = false;   // an event names it (SeisComP XML, whose origins stand apart)
};

// What an XML format's reader shares with the reading loop: its parser, where it stands,
// whether it met its root, and whether it stopped the parse itself (with its finding).
struct XmlReading {
  XML_Parser parser = nullptr;
  const char* name = "";
  ImportContext* context = nullptr;
  bool rootSeen = false;
  bool wrongRoot = false;  // the root is not the format's: the input is not of the format
  bool stopped = false;
  // The format's handlers and their data, called by the reading loop's own, which first
  // note how far the parser has got (a token too long ends the reading).
  void* data = nullptr;
  XML_StartElementHandler start = nullptr;
  XML_EndElementHandler end = nullptr;
  XML_CharacterDataHandler text = nullptr;
  XML_Index parsedTo = 0;  // the bytes of the document the parser has handed over
  Where here() const;
  void stop(const Where& where, const char* message);
};

// Parses `in` with expat (namespaces split at a blank), the handlers given `data`; an
// input that is no XML at all is "not FORMAT: ..." with what it looks like.
ReadResult readXml(std::FILE* in, XmlReading& reading, const char* format, void* data,
                   XML_StartElementHandler start, XML_EndElementHandler end,
                   XML_CharacterDataHandler text);

// Adds to an element's text; a text beyond 4096 bytes is no value read here and is only
// marked.
void appendXmlText(std::string& text, bool& overflow, const XML_Char* bytes, int length);

// The reader R of an XML format over `in`: R has its XmlEvents `events` (their paths
// set), startElement(name, attributes), endElement() and collecting() (whether the open
// element's text is wanted).
template <class R>
ReadResult readXmlAs(std::FILE* in, const char* name, ImportContext& context, const char* format,
                     R& reader) {
  reader.events.xml.name = name;
  reader.events.xml.context = &context;
  reader.events.context = &context;
  auto start = [](void* data, const XML_Char* element, const XML_Char** attributes) {
    static_cast<R*>(data)->startElement(element, attributes);
  };
  auto end = [](void* data, const XML_Char*) { static_cast<R*>(data)->endElement(); };
  auto text = [](void* data, const XML_Char* bytes, int length) {
    R& of = *static_cast<R*>(data);
    if (of.collecting()) appendXmlText(of.events.text, of.events.textOverflow, bytes, length);
  };
  return readXml(in, reader.events.xml, format, &reader, start, end, text);
}

// An element's text as a number into `value`; anything else is reported at `at` as "the
// WHAT is not a number" and returns false.
bool xmlNumber(const std::string& text, bool overflow, const Where& at, const char* what,
               Findings& findings, Value& value);

// "URI local" as expat hands a namespaced name, split at the blank.
void splitName(const XML_Char* name, std::string_view& uri, std::string_view& local);

// The origin time of an ISO 8601 text into the event; a text that is none refuses the
// event with its findings and returns false.
bool takeOriginTime(ImportContext& context, const std::string& time, const Where& timeAt,
                    ImportedEvent& event);

// Deeper nesting is refused, so that memory stays bounded.
inline constexpr int kMaxXmlDepth = 256;

// What an element of a format's paths stands for.
enum class XmlSlot {
  none,
  event,
  origin,
  time,
  originValue,  // a number of the origin: its row names the field and the scale
  latitudeError,
  longitudeError,
  arrival,
  arrivalPick,
  arrivalPhase,
  arrivalDistance,
  magnitude,
  magnitudeValue,
  magnitudeType,
  pick,
  waveform,
  preferredOrigin,
  preferredMagnitude,
  originReference,
  ownStation,
};

// One row of a format's table: the path of local names ("+" before the program's own
// namespace's), its slot, and for a number its name in findings and its field, brought
// into the catalog's unit as value * factor / divisor.
struct XmlPath {
  std::string_view path;
  XmlSlot slot;
  const char* what = "";
  Value ImportedEvent::*field = nullptr;
  double factor = 1.0;
  double divisor = 1.0;
};

// The rows QuakeML and SeisComP XML share, the same names in both schemas: an origin's
// time, epicentre and quality, its arrivals, and the picks. A format's own table holds
// the rest and is looked in first.
inline constexpr XmlPath kSharedPaths[] = {
    {"origin/time/value", XmlSlot::time},
    {"origin/latitude/value", XmlSlot::originValue, "origin's latitude", &ImportedEvent::latitude},
    {"origin/latitude/uncertainty", XmlSlot::latitudeError, "latitude's uncertainty"},
    {"origin/longitude/value", XmlSlot::originValue, "origin's longitude",
     &ImportedEvent::longitude},
    {"origin/longitude/uncertainty", XmlSlot::longitudeError, "longitude's uncertainty"},
    {"origin/quality/usedStationCount", XmlSlot::originValue, "used station count",
     &ImportedEvent::stationCount},
    {"origin/quality/standardError", XmlSlot::originValue, "standard error", &ImportedEvent::rms},
    {"origin/quality/azimuthalGap", XmlSlot::originValue, "azimuthal gap", &ImportedEvent::gap},
    {"origin/quality/minimumDistance", XmlSlot::originValue, "minimum distance",
     &ImportedEvent::minimumDistance, kKmPerDegree},
    {"origin/arrival", XmlSlot::arrival},
    {"origin/arrival/pickID", XmlSlot::arrivalPick},
    {"origin/arrival/phase", XmlSlot::arrivalPhase},
    {"origin/arrival/distance", XmlSlot::arrivalDistance, "arrival's distance"},
    {"pick", XmlSlot::pick},
    {"pick/waveformID", XmlSlot::waveform},
};

// Where the reading stands: the open elements' paths and slots, the open slot's text, and
// the objects of the model that its values go into, as the format's reader sets them.
struct XmlEvents {
  XmlReading xml;
  ImportContext* context = nullptr;
  std::span<const XmlPath> paths;
  int depth = 0;     // of the element now open
  std::string path;  // below the element the paths start from
  size_t pathLengths[kMaxXmlDepth + 2] = {};
  const XmlPath* slots[kMaxXmlDepth + 2] = {};
  Where slotAt;
  std::string text;
  bool textOverflow = false;
  bool broken = false;  // a value could not be read since the reader last cleared it
  XmlOrigin* origin = nullptr;
  XmlMagnitude* magnitude = nullptr;
  XmlPick* pick = nullptr;

  Findings& findings() const { return *context->findings; }
  Where here() const { return xml.here(); }
  bool collecting() const { return depth <= kMaxXmlDepth && slots[depth]; }
};

// An element's start: its name split, the depth counted, the text cleared; false, with
// the reading stopped, for an element nested too deep.
bool openElement(XmlEvents& events, const XML_Char* name, std::string_view& uri,
                 std::string_view& local);

// The element's path below the paths' start (`mark` '+' for the program's own namespace,
// '?' for one not read, 0 for the format's), and its row in the table or nullptr; a
// model object it opens (an arrival, a pick's station) is opened.
const XmlPath* enterPath(XmlEvents& events, char mark, std::string_view local,
                         const XML_Char** attributes);

// The element's end below the paths' start: the value of its slot taken into the model,
// its path let go. Returns its row (for the format's own slots) or nullptr.
const XmlPath* leavePath(XmlEvents& events);

// An attribute without a prefix (which has no namespace), or "".
std::string_view xmlAttribute(const XML_Char** attributes, const char* wanted);

// What of an event's reading the formats differ in.
struct XmlDialect {
  bool uncertaintiesInKm;    // the latitude's and longitude's uncertainties (else degrees)
  bool saysAbsentMagnitude;  // a warning where the preferred magnitude is not there
  bool saysAbsentPicks;      // a warning where arrivals name picks that are not there
};

// An event's parts: the chosen origin, the magnitudes it may take in input order, the
// preferred magnitude, the catalog's own station list (this program's QuakeML), and how
// a pick's station is found ("" where it is not).
struct XmlEventParts {
  Where at;
  const XmlOrigin* chosen = nullptr;
  std::vector<const XmlMagnitude*> magnitudes;
  std::string_view preferredMagnitude;
  const std::vector<std::string>* ownStations = nullptr;
  std::string_view (*stationOf)(const void* picks, std::string_view id) = nullptr;
  const void* picks = nullptr;
};

// Makes the event of its parts and hands it to the catalog, or refuses it with findings.
void finishEvent(ImportContext& context, const XmlDialect& dialect, const XmlEventParts& parts);

}  // namespace zumar::convert
