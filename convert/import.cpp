/*
 * Carries one import from the command line to its exit status. The arguments are parsed first,
 * then the output is compared with every input, then the optional station map is loaded; only
 * after that are the inputs read, one after the other, by the reader of the chosen format. All
 * inputs share one catalog and one set of findings, whose counts decide the exit status. The
 * output is opened only if each input could be opened and was read to its end, so an input cut
 * short leaves it untouched.
 */
#include "convert/import.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/formats/readers.h"
#include "convert/formats/table.h"
#include "recordio/platform.h"
#include "recordio/sink.h"

namespace zumar::convert {

namespace {

// The strings belong to argv and are not copied; format, output and stations stay null until their
// option is met.
struct ImportOptions {
  const Format* format = nullptr;
  const char* output = nullptr;
  const char* stations = nullptr;
  std::vector<const char*> inputs;
};

// --stations MAP: "CODE SHORT" a line, blank lines and lines from '#' ignored.
bool readStationMap(const char* path, Catalog& catalog) {
  std::FILE* in = rio::platform().fopen(path, "rb");
  if (!in) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, path, std::strerror(errno));
    return false;
  }
  LineReader lines;
  lines.in = in;
  bool ok = true;
  while (ok && lines.next()) {
    std::string_view line = trimmed(lines.line);
    if (line.empty() || line[0] == '#') continue;
    // For "ABCDE ABC" the code is "ABCDE" and the cell "ABC". A line without a blank gives an
    // empty cell, which the check below refuses.
    size_t blank = line.find_first_of(" \t");
    std::string_view code = line.substr(0, blank);
    std::string_view cell = blank == std::string_view::npos ? "" : trimmed(line.substr(blank));
    bool printable = !cell.empty() && cell.size() <= 3;
    // The range leaves out blanks, control characters and non-ASCII bytes, so "A B" is refused
    // although it has only three characters.
    for (char c : cell) printable = printable && c > 0x20 && c < 0x7f;
    if (!printable || cell == "SSS" || lines.hasNul) {
      std::fprintf(stderr,
                   "%s:%ld:1: error: not \"CODE SHORT\" with a SHORT of one to three ASCII "
                   "characters other than SSS\n",
                   path, lines.number);
      ok = false;
      break;
    }
    // A code given twice keeps the cell of its last line.
    catalog.stationMap[std::string(code)] = std::string(cell);
  }
  // next() returns false at a read error as it does at the end, so only the stream can tell a map
  // cut short from a complete one.
  if (ok && std::ferror(in)) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, path, std::strerror(errno));
    ok = false;
  }
  std::fclose(in);
  return ok;
}

// Returns 0, or the exit status of a usage error.
int parseArguments(int argc, char** argv, ImportOptions& options, ImportContext& context) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Steps i past the option's value, so that the loop does not take it for an argument of its
    // own. Whatever follows is taken, even a word that starts with '-'.
    auto value = [&](const char*& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    const char* text = nullptr;
    if (argument == "--") {
      for (++i; i < argc; ++i) options.inputs.push_back(argv[i]);
    } else if (argument == "--from") {
      if (!value(text)) return usageError("--from needs a FORMAT");
      options.format = findReader(text);
      if (!options.format)
        return usageError(("--from: not one of " + readerNames() + ": ").c_str(), text);
    } else if (argument == "-o") {
      if (!value(options.output)) return usageError("-o needs a FILE");
      if (int status = checkOutputName(options.output)) return status;
    } else if (argument == "--stations") {
      if (!value(options.stations)) return usageError("--stations needs a MAP file");
    } else if (argument == "--magnitude-types") {
      if (!value(text)) return usageError("--magnitude-types needs a LIST such as ML,mb,Mw");
      std::string_view list = text;
      // The bound is <= so that an empty last piece is seen: "ML,mb" gives "ML" at 0 and "mb" at 3
      // and ends at 6, while "ML," comes round once more at 3, finds nothing and is refused. A
      // repeated option adds to the list.
      for (size_t start = 0; start <= list.size();) {
        size_t comma = std::min(list.find(',', start), list.size());
        std::string_view type = trimmed(list.substr(start, comma - start));
        if (type.empty()) return usageError("--magnitude-types: an empty type in ", text);
        context.magnitudeTypes.emplace_back(type);
        start = comma + 1;
      }
    } else if (argument.size() > 1 && argument[0] == '-') {  // "-" is standard input
      return usageError("unknown option ", argv[i]);
    } else {
      options.inputs.push_back(argv[i]);
    }
  }
  if (!options.format) return usageError("--from needs a FORMAT");
  if (options.inputs.empty()) return usageError("no input given");
  return 0;
}

// 0, or 2 when the output cannot be looked at or is one of the inputs (the station map
// among them), told before anything is read.
int refuseInputAsOutput(const ImportOptions& options) {
  if (!options.output) return 0;
  // A copy, so that the map joins the comparison without becoming an input to import.
  std::vector<const char*> inputs = options.inputs;
  if (options.stations) inputs.push_back(options.stations);
  for (const char* input : inputs) {
    bool same = false;
    const bool standardInput = std::string_view(input) == "-";
    // Standard input has no path, so its descriptor is compared; this catches a file that is
    // redirected in and also named by -o.
    int error = standardInput ? rio::isSameFile(options.output, STDIN_FILENO, same)
                              : rio::isSameFile(options.output, input, same);
    if (error != 0) return rio::reportUnwritableSink(kProgram, options.output, error, stderr);
    if (same) {
      std::fprintf(stderr, "%s: %s: is the input %s itself: not written\n", kProgram,
                   options.output, standardInput ? "standard input" : input);
      return 2;
    }
  }
  return 0;
}

void printSummary(const Catalog& catalog, bool written) {
  std::fprintf(stderr, "%s: %ld event%s read, %zu written, %ld refused; missing:", kProgram,
               catalog.read, catalog.read == 1 ? "" : "s", written ? catalog.events.size() : 0,
               catalog.refused);
  for (int i = 0; i < kMissingValues; ++i)
    std::fprintf(stderr, "%s %s %ld", i == 0 ? "" : ",", kMissingNames[i], catalog.missing[i]);
  std::fputc('\n', stderr);
}

}  // namespace

int runImport(int argc, char** argv) {
  Findings findings;
  findings.out = stderr;
  Catalog catalog;
  ImportContext context;
  context.findings = &findings;
  context.catalog = &catalog;
  ImportOptions options;
  if (int status = parseArguments(argc, argv, options, context)) return status;
  if (int status = refuseInputAsOutput(options)) return status;
  if (options.stations && !readStationMap(options.stations, catalog)) return 2;

  bool wrongFormat = false;
  bool failed = false;
  for (const char* input : options.inputs) {
    const bool standardInput = std::string_view(input) == "-";
    std::FILE* in = standardInput ? stdin : rio::platform().fopen(input, "rb");
    if (!in) {
      std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, input, std::strerror(errno));
      // The loop goes on, so that the findings of the other inputs are still reported; the flag
      // keeps the catalog from being written.
      wrongFormat = true;
      continue;
    }
    // The count runs on over all inputs, so only the difference shows whether this one held an
    // event.
    const long before = catalog.read;
    switch (options.format->reader->read(in, input, context)) {
      case ReadResult::ok:
        // Read to its end and not empty, yet not one event: never a silent success.
        if (catalog.read == before)
          report(findings, Where{input, 1, 1}, Severity::warning,
                 "no event found: the input holds no %s", options.format->reader->sought);
        break;
      case ReadResult::failed:
        failed = true;
        break;
      case ReadResult::wrongFormat:
        wrongFormat = true;
        break;
    }
    if (!standardInput) std::fclose(in);
  }
  // Sorting is handed the findings, so it has to come before the status is worked out from their
  // counts. A warning or a refused event alone makes the status 1, and the catalog is still
  // written.
  sortEvents(catalog, findings);

  // The catalog is written only when every input was read to its end.
  int status = wrongFormat                                                                     ? 2
               : failed || catalog.refused > 0 || findings.errors > 0 || findings.warnings > 0 ? 1
                                                                                               : 0;
  if (!wrongFormat && !failed) {
    static OutputSink sink;  // its buffer is large: kept out of the stack
    if (int error = openSink(sink, options.output)) {
      status = rio::reportUnwritableSink(kProgram, options.output, error, stderr);
    } else {
      writeCatalog(catalog, sink);
      if (rio::finishSink(sink, true, kProgram, options.output, stderr) != 0) status = 2;
    }
  } else {
    std::fprintf(stderr, "%s: no catalog written: %s\n", kProgram,
                 wrongFormat ? "an input is not of the format named or cannot be read"
                             : "an input could not be read to its end");
  }
  // With both flags clear, a status of 2 can only come from the output, and then no event counts
  // as written.
  printSummary(catalog, !wrongFormat && !failed && status != 2);
  return status;
}

}  // namespace zumar::convert
