// The FDSN event text format: a header line, then one line of "|"-separated columns for
// each event.
#include "convert/export_values.h"
#include "convert/text.h"

namespace zumar::convert {

namespace {

// The format knows no escaping: a "|" or a line end inside a column would move the
// columns after it, so they become "_".
void putColumn(OutputSink& sink, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    put(sink, c == '|' || byte < 0x20 || byte == 0x7F ? '_' : c);
  }
}

void begin(ExportRun& run) {
  put(*run.sink,
      "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
      "MagType|Magnitude|MagAuthor|EventLocationName\n");
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  put(sink, event.name());
  put(sink, '|');
  put(sink, event.isoTime());
  put(sink, '|');
  putFloats(sink, '|', {event.latitude, event.longitude, line.depth});
  // Author, Catalog, Contributor.
  for (std::string_view column : {run.authority, baseName(run.catalogName), run.authority}) {
    putColumn(sink, column);
    put(sink, '|');
  }
  put(sink, event.name());
  put(sink, "|MPSP|");
  putFloat(sink, line.magnitude);
  put(sink, '|');
  putColumn(sink, run.authority);
  put(sink, "|\n");
}

void end(ExportRun&) {}

}  // namespace

const ExportFormat kFdsnText{"fdsntext", begin, event, end};

}  // namespace zumar::convert
