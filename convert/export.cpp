#include "convert/export.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/lines.h"
#include "catalog/scan.h"
#include "catalog/window.h"
#include "convert/convert.h"
#include "convert/findings.h"
#include "convert/formats/table.h"
#include "convert/formats/writers.h"
#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/units/units.h"

namespace zumar::convert {

namespace {

constexpr rio::UnitNumber kCatalogUnit = 1;

// A format's own option as given: its format, its place among the format's options, and
// its value (the flag itself for a flag alone).
struct GivenOption {
  const Format* format;
  size_t index;
  const char* value;
};

struct ExportOptions {
  const Format* format = nullptr;
  catalog::Window window{INT32_MIN, INT32_MAX};
  bool windowGiven = false;
  const char* output = nullptr;
  const char* authority = "local";
  std::vector<GivenOption> formatOptions;
  const char* catalog = nullptr;
};

// The format's own option `flag`, taken with its value: 1 when it is none of the formats'
// options, 0 when taken, else the exit status of a usage error.
int takeFormatOption(int argc, char** argv, int& i, ExportOptions& options) {
  for (const Format& format : formats()) {
    if (!format.writer) continue;
    const std::span<const FormatOption> own = format.writer->options;
    for (size_t index = 0; index < own.size(); ++index) {
      const FormatOption& option = own[index];
      if (std::string_view(argv[i]) != option.flag) continue;
      const char* value = argv[i];
      if (option.value) {
        if (i + 1 >= argc) return usageError(option.needs);
        value = argv[++i];
        if (option.takes && !option.takes(value)) return usageError(option.refusal, value);
      }
      options.formatOptions.push_back({&format, index, value});
      return 0;
    }
  }
  return 1;
}

// Returns 0 with `options` filled, or the exit status of a usage error.
int parseOptions(int argc, char** argv, ExportOptions& options) {
  bool flags = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&](int count) { return i + count < argc; };
    if (flags && argument == "--") {
      flags = false;
    } else if (flags && argument == "--to") {
      if (!value(1)) return usageError("--to needs a FORMAT");
      options.format = findWriter(argv[i + 1]);
      if (!options.format) {
        return usageError(("--to: not one of " + writerNames() + ": ").c_str(), argv[i + 1]);
      }
      ++i;
    } else if (flags && argument == "--window") {
      if (!value(2)) return usageError("--window needs START and END");
      catalog::WindowProblem problem;
      if (!catalog::readWindow(argv[i + 1], argv[i + 2], options.window, problem)) {
        return usageError("--window: ", problem.text);
      }
      if (problem.text[0] != '\0') {
        std::fprintf(stderr, "%s: warning: --window: %s\n", kProgram, problem.text);
      }
      options.windowGiven = true;
      i += 2;
    } else if (flags && argument == "-o") {
      if (!value(1)) return usageError("-o needs a FILE");
      if (int status = checkOutputName(argv[i + 1])) return status;
      options.output = argv[++i];
    } else if (flags && argument == "--authority") {
      if (!value(1)) return usageError("--authority needs a name");
      if (!isAuthority(argv[i + 1])) {
        return usageError(
            "--authority: not a resource identifier's authority (a letter or digit, then 2 to 63 "
            "letters, digits, - . * ( ) _ ~ '): ",
            argv[i + 1]);
      }
      options.authority = argv[++i];
    } else if (int status = flags ? takeFormatOption(argc, argv, i, options) : 1; status != 1) {
      if (status != 0) return status;
    } else if (flags && argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option ", argv[i]);
    } else if (options.catalog) {
      return usageError("one catalog at a time: ", argv[i]);
    } else {
      options.catalog = argv[i];
    }
  }
  if (!options.catalog) return usageError("no catalog given");
  // A format's own option with another format, in the order of the formats.
  for (const Format& format : formats())
    for (const GivenOption& given : options.formatOptions)
      if (given.format == &format && given.format != options.format) {
        const std::string what = std::string(format.writer->options[given.index].flag) +
                                 " is for " + format.name + " only";
        return usageError(what.c_str());
      }
  if (!options.format) return usageError("--to needs a FORMAT");  // -o --to CATALOG
  if (options.format->writer->checkAuthority)
    return options.format->writer->checkAuthority(options.authority);
  return 0;
}

// Runs zumar's selection and writes each event; returns 0, or the record I/O error
// number of a failed open. `clean`: the selection read the catalog to its end.
int exportEvents(int fd, const ExportOptions& options, ExportRun& run, EventCounters& counters,
                 bool& clean) {
  catalog::CatalogLines lines;
  if (int error = catalog::openLines(lines, kCatalogUnit, fd)) return error;
  options.format->writer->begin(run);
  EventLine line;
  ListedEvent listed;
  ExportedEvent event;
  while (nextSelectedEvent(lines.unit, options.window.start, options.window.end, counters, line,
                           listed, clean)) {
    // zumar ends its run at this event: the export ends before it, and the finding says why.
    if (catalog::fatalValue(line).any()) break;
    prepareEvent(run, line, listed, event);
    options.format->writer->event(run, event);
    ++run.events;
    if (run.sink->error != 0) break;  // the output is lost: reading on would gain nothing
  }
  options.format->writer->end(run);
  catalog::closeLines(lines);
  return 0;
}

// After a selection that did not read to the catalog's end: the checker's finding at the
// line where it ends. Returns 0, 1 with an error found, or 2 when the walk disagrees.
int reportEarlyEnd(int fd, const ExportOptions& options, const EventCounters& counters) {
  Reporter counting{nullptr, options.catalog};
  Reporter out{stderr, options.catalog};
  catalog::Walk walk;
  if (int error = catalog::walkWindow(fd, counting, options.window, walk)) {
    std::string_view text = rio::messageText(error);
    report(out, walk.stopLine + 1, 1, Severity::error,
           "the catalog cannot be read here (F%04d %.*s): the selection ends here", error,
           static_cast<int>(text.size()), text.data());
    return 1;
  }
  if (walk.counters.read != counters.read || walk.counters.written != counters.written) {
    std::fprintf(stderr,
                 "%s: %s: internal error: the selection reads %d and selects %d events, the "
                 "check %d and %d\n",
                 kProgram, options.catalog, counters.read, counters.written, walk.counters.read,
                 walk.counters.written);
    return 2;
  }
  catalog::Structure structure;
  if (catalog::scanStructure(fd, counting, structure, &options.window, walk.stopLine) != 0) {
    structure = catalog::Structure{};
  }
  if (walk.stop == catalog::Stop::endInEvent) {
    report(out, walk.stopLine, 1, Severity::error,
           "the catalog ends here, before the terminator of the last event: zumar does not "
           "list it");
  }
  // The window's own end is no finding; every other end before the catalog's is.
  bool windowEnd = (walk.stop == catalog::Stop::afterWindow || walk.failedAfterWindow) &&
                   structure.inWindowAfter == 0;
  if (!windowEnd) catalog::reportStop(out, walk, structure, true);
  return out.errors > 0 ? 1 : 0;
}

}  // namespace

int runExport(int argc, char** argv) {
  ExportOptions options;
  if (int status = parseOptions(argc, argv, options)) return status;
  // zumar opens a device for such a name and never reads the file.
  std::string_view device = rio::deviceName(options.catalog);
  if (!device.empty()) {
    std::fprintf(stderr,
                 "%s: %s: zumar takes this name for its device %.*s and does not read the file "
                 "(./%s names the file)\n",
                 kProgram, options.catalog, static_cast<int>(device.size()), device.data(),
                 options.catalog);
    return 2;
  }
  int fd = catalog::openCatalog(options.catalog, stderr, kProgram);
  if (fd < 0) return 2;
  bool same = false;
  if (int error = options.output ? rio::isSameFile(options.output, fd, same) : 0) {
    reportUnwritable(stderr, options.output, error);
    catalog::closeCatalog(fd);
    return 2;
  }
  if (same) {
    std::fprintf(stderr, "%s: %s: is the catalog itself: not written\n", kProgram, options.output);
    catalog::closeCatalog(fd);
    return 2;
  }
  static OutputSink sink;  // its buffer is large: kept out of the stack
  if (int error = openSink(sink, options.output)) {
    reportUnwritable(stderr, options.output, error);
    catalog::closeCatalog(fd);
    return 2;
  }
  ExportRun run;
  run.sink = &sink;
  Reporter findings{stderr, options.catalog};
  run.findings = &findings;
  run.outputName = options.output ? options.output : "standard output";
  run.catalogName = options.catalog;
  run.authority = options.authority;
  for (const GivenOption& given : options.formatOptions)
    run.formatOptions[given.index] = given.value;
  run.catalogFd = fd;
  run.windowStart = options.window.start;
  EventCounters counters;
  bool clean = false;
  int status = 0;
  if (int error = exportEvents(fd, options, run, counters, clean)) {
    reportUnreadable(stderr, options.catalog, error);
    status = 2;
  } else if (!clean && sink.error == 0) {
    status = reportEarlyEnd(fd, options, counters);
  }
  catalog::closeCatalog(fd);
  // A value the output cannot hold is written as asterisks with its warning.
  if (status == 0 && findings.warnings > 0) status = 1;
  std::fflush(stderr);
  if (rio::finishSink(sink, status != 2, kProgram, options.output, stderr) != 0) return 2;
  return status;
}

}  // namespace zumar::convert
