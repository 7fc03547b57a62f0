// The FDSN event text format: a header line, then one line of "|"-separated columns for
// each event.
#include "convert/formats/writers.h"

namespace zumar::convert {

namespace {

// The format knows no escaping: a "|" or a line end inside a column would move the
// columns after it, so they become "_".
void putColumn(OutputSink& sink, std::string_view text, TextBytes) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    put(sink, c == '|' || byte < 0x20 || byte == 0x7F ? '_' : c);
  }
}

void begin(ExportRun& run) {
  char separator = '#';
  for (std::string_view column : kFdsnTextColumns) {
    put(*run.sink, separator);
    put(*run.sink, column);
    separator = '|';
  }
  put(*run.sink, '\n');
}

void event(ExportRun& run, const ExportedEvent& event) {
  putFdsnTextValues(run, event, '|', putColumn);
  put(*run.sink, '\n');
}

void end(ExportRun&) {}

}  // namespace

const ExportFormat kFdsnText{"FDSN event text", begin, event, end};

}  // namespace zumar::convert
