// QuakeML 1.2 Basic Event Description: one event, its origin and its two magnitudes per
// selected event, and the station codes in an element of the program's own namespace.
#include <cmath>

#include "convert/export_values.h"
#include "convert/text.h"

namespace zumar::convert {

namespace {

// xs:double spells the values that are not finite its own way.
void putXmlNumber(OutputSink& sink, double value, bool wasFloat, int places = 0) {
  // NaN and infinity are tested first, so they take their schema spelling even when places asks
  // for a moved point.
  if (std::isnan(value)) {
    put(sink, "NaN");
  } else if (std::isinf(value)) {
    put(sink, value < 0 ? "-INF" : "INF");
  } else if (places != 0) {
    putScaled(sink, static_cast<float>(value), places);
  } else if (wasFloat) {
    // The value is a float that was widened to double, so the cast back is exact. Left as a
    // double, 0.1f would be formatted as 0.10000000149011612.
    putFloat(sink, static_cast<float>(value));
  } else {
    putDouble(sink, value);
  }
}

void putFloatElement(OutputSink& sink, const char* open, float value, const char* close) {
  put(sink, open);
  putXmlNumber(sink, value, true);
  put(sink, close);
}

// Kilometres as metres, the digits as read with the point moved.
void putMetres(OutputSink& sink, float kilometres) {
  // Three places turn 12.5 km into 12500 m. A places value other than 0 wins over wasFloat in
  // putXmlNumber.
  putXmlNumber(sink, kilometres, true, 3);
}

// Builds, for example, "smi:local/event/19991125T233650.9". The same kind, event and suffix give
// the same text, and that is how a reference finds its element.
void putIdentifier(ExportRun& run, std::string_view kind, const ExportedEvent& event,
                   std::string_view suffix = {}) {
  OutputSink& sink = *run.sink;
  put(sink, "smi:");
  put(sink, run.authority);
  put(sink, '/');
  put(sink, kind);
  put(sink, '/');
  put(sink, event.name());
  put(sink, suffix);
}

// Leaves quakeml and eventParameters open for the events that follow; end closes them.
void begin(ExportRun& run) {
  OutputSink& sink = *run.sink;
  put(sink,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
      "xmlns=\"http://quakeml.org/xmlns/bed/1.2\" xmlns:zumar=\"urn:x-zumar:catalog:1\">\n"
      "  <eventParameters publicID=\"smi:");
  put(sink, run.authority);
  put(sink, "/catalog\">\n    <description>");
  // A file name may hold "&" or "<", which XML text cannot take as they are, so it does not go
  // through plain put.
  putXmlText(sink, run.catalogName, TextBytes::fileName);
  put(sink, "</description>\n");
}

// The type picks both the identifier's suffix and the type element. Every type but "K" gets
// "/MPSP", so a third type would need its own suffix to keep the publicIDs apart.
void magnitude(ExportRun& run, const ExportedEvent& event, std::string_view type, float value) {
  OutputSink& sink = *run.sink;
  put(sink, "      <magnitude publicID=\"");
  putIdentifier(run, "magnitude", event, type == "K" ? "/K" : "/MPSP");
  put(sink, "\">\n");
  putFloatElement(sink, "        <mag><value>", value, "</value></mag>\n");
  put(sink, "        <type>");
  put(sink, type);
  put(sink, "</type>\n        <originID>");
  putIdentifier(run, "origin", event);
  put(sink, "</originID>\n      </magnitude>\n");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  const ListedEvent& listed = *event.listed;
  put(sink, "    <event publicID=\"");
  putIdentifier(run, "event", event);
  put(sink, "\">\n      <preferredOriginID>");
  putIdentifier(run, "origin", event);
  put(sink, "</preferredOriginID>\n      <preferredMagnitudeID>");
  // Must spell the suffix just as magnitude does for "MPSP", or the preferred magnitude would
  // point at nothing.
  putIdentifier(run, "magnitude", event, "/MPSP");
  put(sink, "</preferredMagnitudeID>\n      <type>earthquake</type>\n      <origin publicID=\"");
  putIdentifier(run, "origin", event);
  put(sink, "\">\n        <time><value>");
  put(sink, event.isoTime());
  // isoTime carries no zone, so the "Z" for UTC is added here.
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
      "        <quality><usedPhaseCount>");
  putInteger(sink, line.ignored1);
  put(sink, "</usedPhaseCount><usedStationCount>");
  putInteger(sink, listed.stationCount);
  put(sink, "</usedStationCount>");
  putFloatElement(sink, "<standardError>", line.rms, "</standardError>");
  put(sink, "<azimuthalGap>");
  putInteger(sink, line.ignored2);
  put(sink, "</azimuthalGap><minimumDistance>");
  // kilometresToDegrees returns a double that never was a float, hence false: it is written with a
  // double's digits.
  putXmlNumber(sink, kilometresToDegrees(line.minDistance), false);
  put(sink, "</minimumDistance></quality>\n      </origin>\n");
  magnitude(run, event, "MPSP", line.magnitude);
  magnitude(run, event, "K", line.energyClass);
  put(sink, "      <zumar:event sequence=\"");
  putInteger(sink, listed.sequence);
  put(sink, "\">");
  for (int i = 0; i < listed.stationCount; ++i) {
    put(sink, "<zumar:station>");
    // The codes are bytes in code page 866 while the document declares UTF-8, so the writer is
    // told how to read them.
    putXmlText(sink, stationCode(listed, i), TextBytes::cp866);
    put(sink, "</zumar:station>");
  }
  put(sink, "</zumar:event>\n    </event>\n");
}

void end(ExportRun& run) {
  put(*run.sink, "  </eventParameters>\n</q:quakeml>\n");
}

}  // namespace

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to its source file.
const ExportFormat kQuakeMl{"quakeml", begin, event, end};

}  // namespace zumar::convert
