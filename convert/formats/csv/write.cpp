// CSV (RFC 4180): a header row, then one row an event with the FDSN event text's values,
// the energy class K and the station codes; UTF-8 without a byte-order mark, each record
// ended as --line-end says.
#include "convert/formats/writers.h"

namespace zumar::convert {

namespace {

// A field as UTF-8, quoted where it holds a quote or a comma (its quotes doubled); a
// control character, which no spreadsheet shows, is written as U+FFFD.
void putField(OutputSink& sink, std::string_view text, TextBytes bytes) {
  bool quoted = text.find_first_of("\",") != std::string_view::npos;
  if (quoted) put(sink, '"');
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"') {
      put(sink, text[i++]);  // the same in every reading of the bytes
      continue;
    }
    char32_t c = nextCharacter(text, i, bytes);
    if (c < 0x20 || c == 0x7F) c = 0xFFFD;
    if (c == '"') put(sink, '"');
    char utf8[4];
    put(sink, utf8, static_cast<size_t>(putUtf8(utf8, c) - utf8));
  }
  if (quoted) put(sink, '"');
}

// The records' end: --line-end lf, else CR LF as RFC 4180 has it.
std::string_view lineEnd(const ExportRun& run) {
  const char* given = run.formatOptions[0];
  return given && std::string_view(given) == "lf" ? "\n" : "\r\n";
}

void begin(ExportRun& run) {
  OutputSink& sink = *run.sink;
  for (std::string_view column : kFdsnTextColumns) {
    put(sink, column);
    put(sink, ',');
  }
  put(sink, "K,Stations");
  put(sink, lineEnd(run));
}

void event(ExportRun& run, const ExportedEvent& event) {
  OutputSink& sink = *run.sink;
  const ListedEvent& listed = *event.listed;
  putFdsnTextValues(run, event, ',', putField);
  put(sink, ',');
  putFloat(sink, event.line->energyClass);
  put(sink, ',');
  // The codes as read, three characters each, one blank between.
  char codes[kStationCells * 4];
  size_t size = 0;
  for (int i = 0; i < listed.stationCount; ++i) {
    if (i > 0) codes[size++] = ' ';
    for (char c : stationCode(listed, i)) codes[size++] = c;
  }
  putField(sink, {codes, size}, TextBytes::cp866);
  put(sink, lineEnd(run));
}

void end(ExportRun&) {}

bool isLineEnd(std::string_view end) {
  return end == "crlf" || end == "lf";
}

constexpr FormatOption kOptions[] = {
    {"--line-end", "crlf|lf", "CSV: the records' line end (default: crlf, as RFC 4180 has it)",
     "--line-end needs crlf or lf", isLineEnd, "--line-end: not crlf or lf: "}};

}  // namespace

const ExportFormat kCsv{"RFC 4180", begin, event, end, kOptions};

}  // namespace zumar::convert
