// GeoJSON (RFC 7946): a FeatureCollection of Points, with the properties named as the
// USGS feeds name them.
#include <cmath>

#include "convert/formats/writers.h"
#include "convert/text.h"

namespace zumar::convert {

namespace {

// --usgs: the depth as the third coordinate, as the USGS feeds write it.
bool usgs(const ExportRun& run) {
  // Slot 0 belongs to --usgs, the first entry of kOptions; the two must keep the same order.
  return run.formatOptions[0] != nullptr;
}

// JSON has no spelling for a value that is not finite.
void putJsonNumber(OutputSink& sink, float value) {
  if (std::isfinite(value)) {
    putFloat(sink, value);
  } else {
    put(sink, "null");
  }
}

// `name` brings its own quotes, colon and, after the first property, its leading comma; nothing is
// added or escaped here.
void putProperty(OutputSink& sink, const char* name, float value) {
  put(sink, name);
  putJsonNumber(sink, value);
}

void begin(ExportRun& run) {
  put(*run.sink, "{\"type\":\"FeatureCollection\",\"features\":[");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  const ListedEvent& listed = *event.listed;
  // The comma is written before a feature, not after it, so no comma is left after the last one.
  // This needs run.events to be still 0 at the first event.
  put(sink,
      run.events == 0 ? "\n{\"type\":\"Feature\",\"id\":\"" : ",\n{\"type\":\"Feature\",\"id\":\"");
  put(sink, event.name());
  put(sink, "\",\"properties\":{");
  putProperty(sink, "\"mag\":", line.magnitude);
  put(sink, ",\"magType\":\"MPSP\",\"time\":");
  putInteger(sink, event.epochMilliseconds);
  put(sink, ",\"nst\":");
  // Despite their names, ignored1 and ignored2 are used: the ISF export writes them as the station
  // count and the gap.
  putInteger(sink, line.ignored1);
  put(sink, ",\"gap\":");
  putInteger(sink, line.ignored2);
  put(sink, ",\"dmin\":");
  // The catalog keeps this distance in km, while "dmin" is written in degrees.
  double degrees = kilometresToDegrees(line.minDistance);
  putDouble(sink, degrees);
  putProperty(sink, ",\"rms\":", line.rms);
  putProperty(sink, ",\"horizontalError\":", line.erh);
  putProperty(sink, ",\"depthError\":", line.erz);
  // The depth is written once: here as a property, or with --usgs as the third coordinate below.
  if (!usgs(run)) putProperty(sink, ",\"depth\":", line.depth);
  putProperty(sink, ",\"K\":", line.energyClass);
  put(sink, ",\"stations\":[");
  for (int i = 0; i < listed.stationCount; ++i) {
    put(sink, i == 0 ? "\"" : ",\"");
    putJsonText(sink, stationCode(listed, i), TextBytes::cp866);
    put(sink, '"');
  }
  put(sink, "],\"sequence\":");
  putInteger(sink, listed.sequence);
  put(sink, "},\"geometry\":{\"type\":\"Point\",\"coordinates\":[");
  // GeoJSON puts the longitude before the latitude.
  putJsonNumber(sink, event.longitude);
  put(sink, ',');
  putJsonNumber(sink, event.latitude);
  if (usgs(run)) {
    put(sink, ',');
    putJsonNumber(sink, line.depth);
  }
  put(sink, "]}}");
}

void end(ExportRun& run) {
  OutputSink& sink = *run.sink;
  // Without events the array closes on the same line, as "features":[], and otherwise on a line of
  // its own.
  put(sink, run.events == 0 ? "],\"metadata\":{\"title\":\"" : "\n],\"metadata\":{\"title\":\"");
  putJsonText(sink, run.catalogName, TextBytes::fileName);
  put(sink, "\",\"count\":");
  putInteger(sink, run.events);
  put(sink, "}}\n");
}

constexpr FormatOption kOptions[] = {
    {"--usgs", nullptr, "GeoJSON: the depth as a third coordinate, as the USGS feeds do", ""}};

}  // namespace

const ExportFormat kGeoJson{"RFC 7946", begin, event, end, kOptions};

}  // namespace zumar::convert
