// The QuakeML import beside expat alone on the same file, in one run: the time expat takes
// merely to parse the document (no handlers), and the time of the whole import (reading,
// laying out, sorting, writing the catalog to /dev/null), each the best of a few runs; and
// the bytes the imported events hold.
//   import_bench FILE [RUNS]
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "convert/formats/readers.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool expatOnly(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return false;
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  bool ok = true;
  for (bool done = false; !done && ok;) {
    void* buffer = XML_GetBuffer(parser, 1 << 16);
    size_t got = std::fread(buffer, 1, 1 << 16, in);
    done = got == 0;
    ok = XML_ParseBuffer(parser, static_cast<int>(got), done) != XML_STATUS_ERROR;
  }
  XML_ParserFree(parser);
  std::fclose(in);
  return ok;
}

size_t import(const char* path, size_t& events) {
  using namespace zumar::convert;
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return 0;
  Findings findings;
  Catalog catalog;
  ImportContext context;
  context.findings = &findings;
  context.catalog = &catalog;
  readQuakeml(in, path, context);
  std::fclose(in);
  sortEvents(catalog, findings);
  static OutputSink sink;
  sink.fd = ::open("/dev/null", O_WRONLY);
  sink.used = 0;
  writeCatalog(catalog, sink);
  drainSink(sink);
  ::close(sink.fd);
  size_t bytes = catalog.events.capacity() * sizeof(CatalogEvent);
  for (const CatalogEvent& event : catalog.events) bytes += event.lines().size();
  events = catalog.events.size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  double parse = 1e30, whole = 1e30;
  size_t bytes = 0, events = 0;
  for (int run = 0; run < runs; ++run) {
    double start = now();
    if (!expatOnly(argv[1])) {
      std::fprintf(stderr, "import_bench: %s is no well-formed XML\n", argv[1]);
      return 1;
    }
    double middle = now();
    bytes = import(argv[1], events);
    double end = now();
    if (middle - start < parse) parse = middle - start;
    if (end - middle < whole) whole = end - middle;
  }
  std::printf("expat parse  %8.3f s\n", parse);
  std::printf("import       %8.3f s  (%.2f times the parse; the goal is at most 2)\n", whole,
              whole / parse);
  std::printf("events       %8zu, holding %zu bytes (%.0f an event, stations included)\n", events,
              bytes, events ? static_cast<double>(bytes) / static_cast<double>(events) : 0.0);
  return 0;
}
