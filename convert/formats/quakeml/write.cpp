// QuakeML 1.2 Basic Event Description: one event, its origin and its two magnitudes per
// selected event, and the station codes in an element of the program's own namespace.
#include <cmath>
#include <cstring>

#include "convert/formats/writers.h"
#include "convert/text.h"

namespace zumar::convert {

namespace {

// xs:double spells the values that are not finite its own way.
void putXmlNumber(OutputSink& sink, double value, bool wasFloat, int places = 0) {
  if (std::isnan(value)) {
    put(sink, "NaN");
  } else if (std::isinf(value)) {
    // INF takes no plus sign, so only the negative value gets a sign.
    put(sink, value < 0 ? "-INF" : "INF");
  } else if (places != 0) {
    // A nonzero places wins over wasFloat and narrows the value to float; putMetres, the one
    // caller that passes it, starts from a float, so narrowing loses nothing.
    putScaled(sink, static_cast<float>(value), places);
  } else if (wasFloat) {
    // The value was widened from a float on the way in, so narrowing gives that same float back.
    // As a double, 0.1f is about 0.100000001490116.
    putFloat(sink, static_cast<float>(value));
  } else {
    putDouble(sink, value);
  }
}

// Both strings are written as they stand and may hold several tags, so the caller must see to it
// that close ends what open began.
void putFloatElement(OutputSink& sink, const char* open, float value, const char* close) {
  put(sink, open);
  putXmlNumber(sink, value, true);
  put(sink, close);
}

// Kilometres as metres, the digits as read with the point moved.
void putMetres(OutputSink& sink, float kilometres) {
  putXmlNumber(sink, kilometres, true, 3);
}

// The resource identifiers of one event: smi:AUTHORITY/KIND/NAME[/TYPE].
struct Identifiers {
  char event[160];
  char origin[160];
  char mpsp[160];
  char k[160];
  // Indexed event 0, origin 1, mpsp 2, k 3. The arrays get no terminating NUL, so these lengths
  // alone say where an identifier ends.
  size_t sizes[4];
  // The array and the index must belong to the same identifier. The view points into this struct
  // and must not outlive it.
  std::string_view of(const char* which, int index) const { return {which, sizes[index]}; }
};

void makeIdentifiers(const ExportRun& run, const ExportedEvent& event, Identifiers& ids) {
  const struct {
    char* out;
    std::string_view kind;
    // Both magnitudes share the kind and the event name, so the suffix alone keeps their publicIDs
    // apart: smi:A/magnitude/N/MPSP and smi:A/magnitude/N/K for authority A and name N.
    std::string_view suffix;
  } parts[] = {{ids.event, "event", ""},
               {ids.origin, "origin", ""},
               {ids.mpsp, "magnitude", "/MPSP"},
               {ids.k, "magnitude", "/K"}};
  // Counts along the rows of parts, whose order therefore has to match the indexes that event()
  // passes to of().
  int index = 0;
  for (const auto& part : parts) {
    char* out = part.out;
    for (std::string_view piece : {std::string_view("smi:"), run.authority, std::string_view("/"),
                                   part.kind, std::string_view("/"), event.name(), part.suffix}) {
      // The authority is checked on the command line, the name is a time: 160 is room.
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
    ids.sizes[index++] = static_cast<size_t>(out - part.out);
  }
}

// Leaves the root and eventParameters open for end() to close. The default namespace is that of
// BED, so the BED elements event() writes need no prefix.
void begin(ExportRun& run) {
  OutputSink& sink = *run.sink;
  put(sink,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
      "xmlns=\"http://quakeml.org/xmlns/bed/1.2\" xmlns:zumar=\"urn:x-zumar:catalog:1\">\n"
      "  <eventParameters publicID=\"smi:");
  put(sink, run.authority);
  put(sink, "/catalog\">\n    <description>");
  putXmlText(sink, run.catalogName, TextBytes::fileName);
  put(sink, "</description>\n");
}

void magnitude(OutputSink& sink, std::string_view id, std::string_view origin,
               std::string_view type, float value) {
  put(sink, "      <magnitude publicID=\"");
  put(sink, id);
  put(sink, "\">\n");
  putFloatElement(sink, "        <mag><value>", value, "</value></mag>\n");
  put(sink, "        <type>");
  put(sink, type);
  put(sink, "</type>\n        <originID>");
  put(sink, origin);
  put(sink, "</originID>\n      </magnitude>\n");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  const ListedEvent& listed = *event.listed;
  Identifiers ids;
  // Has to come before the calls of of(), since ids.sizes is not set until then.
  makeIdentifiers(run, event, ids);
  std::string_view origin = ids.of(ids.origin, 1);
  std::string_view mpsp = ids.of(ids.mpsp, 2);
  put(sink, "    <event publicID=\"");
  put(sink, ids.of(ids.event, 0));
  put(sink, "\">\n      <preferredOriginID>");
  put(sink, origin);
  put(sink, "</preferredOriginID>\n      <preferredMagnitudeID>");
  // The preferred magnitude is the MPSP one for every event, not K.
  put(sink, mpsp);
  put(sink, "</preferredMagnitudeID>\n      <type>earthquake</type>\n      <origin publicID=\"");
  put(sink, origin);
  put(sink, "\">\n        <time><value>");
  put(sink, event.isoTime());
  put(sink, "Z</value></time>\n");
  putFloatElement(sink, "        <latitude><value>", event.latitude, "</value></latitude>\n");
  putFloatElement(sink, "        <longitude><value>", event.longitude, "</value></longitude>\n");
  put(sink, "        <depth><value>");
  putMetres(sink, line.depth);
  put(sink, "</value><uncertainty>");
  putMetres(sink, line.erz);
  put(sink, "</uncertainty></depth>\n        <originUncertainty><horizontalUncertainty>");
  putMetres(sink, line.erh);
  put(sink,
      "</horizontalUncertainty><preferredDescription>horizontal "
      "uncertainty</preferredDescription></originUncertainty>\n"
      "        <quality><usedStationCount>");
  // Despite its name the field is used: ignored1 goes out as the station count, and ignored2 below
  // as the azimuthal gap.
  putInteger(sink, line.ignored1);
  put(sink, "</usedStationCount>");
  putFloatElement(sink, "<standardError>", line.rms, "</standardError>");
  put(sink, "<azimuthalGap>");
  putInteger(sink, line.ignored2);
  put(sink, "</azimuthalGap><minimumDistance>");
  putXmlNumber(sink, kilometresToDegrees(line.minDistance), false);
  put(sink, "</minimumDistance></quality>\n      </origin>\n");
  magnitude(sink, mpsp, origin, "MPSP", line.magnitude);
  // Both magnitudes are written even when a value is not finite; the element then holds NaN, INF
  // or -INF.
  magnitude(sink, ids.of(ids.k, 3), origin, "K", line.energyClass);
  put(sink, "      <zumar:event sequence=\"");
  putInteger(sink, listed.sequence);
  put(sink, "\">");
  // With no stations the zumar:event element is still written, since it carries the sequence
  // number.
  for (int i = 0; i < listed.stationCount; ++i) {
    put(sink, "<zumar:station>");
    putXmlText(sink, stationCode(listed, i), TextBytes::cp866);
    put(sink, "</zumar:station>");
  }
  put(sink, "</zumar:event>\n    </event>\n");
}

void end(ExportRun& run) {
  put(*run.sink, "  </eventParameters>\n</q:quakeml>\n");
}

}  // namespace

// begin must run once, then event for each selected event, then end once, or the tags do not nest.
const ExportFormat kQuakeMl{"QuakeML 1.2 BED", begin, event, end};

}  // namespace zumar::convert
