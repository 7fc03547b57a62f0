// A table for GMT: one event a line, "lon lat depth_km mag K time", after comment lines
// that name the catalog and the columns.
#include "convert/formats/writers.h"

namespace zumar::convert {

namespace {

void begin(ExportRun& run) {
  OutputSink& sink = *run.sink;
  put(sink, "# zumar-convert: the events of ");
  for (char c : run.catalogName) put(sink, c == '\n' || c == '\r' ? '_' : c);
  put(sink, "\n# lon lat depth_km mag K time\n");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  putFloats(sink, ' ',
            {event.longitude, event.latitude, line.depth, line.magnitude, line.energyClass});
  put(sink, event.isoTime());
  put(sink, '\n');
}

void end(ExportRun&) {}

}  // namespace

const ExportFormat kGmtTable{"a table for GMT: lon lat depth_km mag K time", begin, event, end};

}  // namespace zumar::convert
