// KML 2.2 (OGC): a Document with one Placemark an event: its time as a TimeStamp (for a
// globe's time slider), its epicentre as a Point, a table of its values as the
// description, and a shared style by magnitude (the icon's size) and depth (its colour).
#include "convert/formats/writers.h"

namespace zumar::convert {

namespace {

// The classes' lower bounds: magnitude from below 2 to 6 and more, depth in km from
// below 15 to 300 and more.
constexpr float kMagnitudeFrom[] = {2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
constexpr const char* kScales[] = {"0.5", "0.7", "0.9", "1.2", "1.5", "2"};
constexpr float kDepthFrom[] = {15.0f, 35.0f, 70.0f, 150.0f, 300.0f};
// aabbggrr: red, orange, yellow, green, blue, purple.
constexpr const char* kColours[] = {"ff0000ff", "ff0080ff", "ff00ffff",
                                    "ff00c000", "ffff0000", "ffff00a0"};
constexpr int kClasses = 6;

// The class of a value among the lower bounds; a value that is not finite is the first.
int classOf(float value, const float (&from)[kClasses - 1]) {
  int index = 0;
  while (index < kClasses - 1 && value >= from[index]) ++index;
  return index;
}

// The style's name: "m" magnitude class "d" depth class.
void putStyleName(OutputSink& sink, int magnitude, int depth) {
  put(sink, 'm');
  put(sink, static_cast<char>('0' + magnitude));
  put(sink, 'd');
  put(sink, static_cast<char>('0' + depth));
}

void begin(ExportRun& run) {
  OutputSink& sink = *run.sink;
  put(sink,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>");
  putXmlText(sink, run.catalogName, TextBytes::fileName);
  put(sink,
      "</name>\n<description>The events zumar lists: the icon's size by magnitude MPSP, its "
      "colour by depth.</description>\n");
  for (int magnitude = 0; magnitude < kClasses; ++magnitude) {
    for (int depth = 0; depth < kClasses; ++depth) {
      put(sink, "<Style id=\"");
      putStyleName(sink, magnitude, depth);
      put(sink, "\"><IconStyle><color>");
      put(sink, kColours[depth]);
      put(sink, "</color><scale>");
      put(sink, kScales[magnitude]);
      put(sink,
          "</scale><Icon><href>http://maps.google.com/mapfiles/kml/shapes/shaded_dot.png</href>"
          "</Icon></IconStyle><LabelStyle><scale>0</scale></LabelStyle></Style>\n");
    }
  }
}

void putRow(OutputSink& sink, const char* name, float value) {
  put(sink, "<tr><td>");
  put(sink, name);
  put(sink, "</td><td>");
  putFloat(sink, value);
  put(sink, "</td></tr>");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  const ListedEvent& listed = *event.listed;
  put(sink, "<Placemark id=\"e");
  put(sink, event.name());
  put(sink, "\">\n<name>MPSP ");
  putFloat(sink, line.magnitude);
  put(sink, ", ");
  put(sink, event.isoTime());
  put(sink, "Z</name>\n<description><![CDATA[<table><tr><td>time</td><td>");
  put(sink, event.isoTime());
  put(sink, "Z</td></tr>");
  putRow(sink, "latitude", event.latitude);
  putRow(sink, "longitude", event.longitude);
  putRow(sink, "depth, km", line.depth);
  putRow(sink, "MPSP", line.magnitude);
  putRow(sink, "K", line.energyClass);
  put(sink, "<tr><td>stations used</td><td>");
  putInteger(sink, line.ignored1);
  put(sink, "</td></tr><tr><td>gap, degrees</td><td>");
  putInteger(sink, line.ignored2);
  put(sink, "</td></tr>");
  putRow(sink, "DMIN, km", line.minDistance);
  putRow(sink, "RMS, s", line.rms);
  putRow(sink, "ERH, km", line.erh);
  putRow(sink, "ERZ, km", line.erz);
  put(sink, "<tr><td>stations</td><td>");
  for (int i = 0; i < listed.stationCount; ++i) {
    if (i > 0) put(sink, ' ');
    // Escaped as XML escapes them, which HTML reads alike and which cannot end the CDATA.
    putXmlText(sink, stationCode(listed, i), TextBytes::cp866);
  }
  put(sink, "</td></tr><tr><td>NN</td><td>");
  putInteger(sink, listed.sequence);
  put(sink, "</td></tr></table>]]></description>\n<TimeStamp><when>");
  put(sink, event.isoTime());
  put(sink, "Z</when></TimeStamp>\n<styleUrl>#");
  putStyleName(sink, classOf(line.magnitude, kMagnitudeFrom), classOf(line.depth, kDepthFrom));
  put(sink, "</styleUrl>\n<Point><coordinates>");
  putFloat(sink, event.longitude);
  put(sink, ',');
  putFloat(sink, event.latitude);
  put(sink, "</coordinates></Point>\n</Placemark>\n");
}

void end(ExportRun& run) {
  put(*run.sink, "</Document>\n</kml>\n");
}

}  // namespace

const ExportFormat kKml{"KML 2.2", begin, event, end};

}  // namespace zumar::convert
