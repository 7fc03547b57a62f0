/*
 * Reads the command line, checks each catalog named on it and turns the results into one exit
 * status. Each catalog is tested for a device name, opened, searched for text dropped after a CR,
 * and then either scanned for its structure or followed through the window. With a window, the
 * walk comes first because the structure pass counts events after the line where the walk stopped,
 * and zumar's own selection is then compared with the walk. Between these steps a positive result
 * is an error number still to be told, and -1 a disagreement already told. The output is flushed
 * at the end, since a lost report overrides the status.
 */
#include "checker/checker.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "catalog/calendar.h"
#include "catalog/lines.h"
#include "recordio/run/termination.h"
#include "recordio/run/usage.h"
#include "recordio/units/units.h"

namespace zumar::check {

using namespace catalog;

namespace {

constexpr const char* kUsageLine = "Usage: zumar-check [--window START END] CATALOG...\n";

constexpr const char* kHelp =
    "Checks source catalogs before zumar lists them: reports, with line and column,\n"
    "where zumar would end a selection early, lose events, or list asterisks.\n"
    "\n"
    "  --window START END  follow zumar through the window START to END (dates\n"
    "                      YYYYMMDD, read as zumar reads its window answer): the\n"
    "                      events it reads and lists, and where it stops\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when zumar reads the whole catalog (or lists the whole window) as\n"
    "expected, 1 when it would stop early or lose events, 2 for a usage error, a\n"
    "catalog that cannot be read, or a report that cannot be written.\n";

int usageError(std::FILE* err, const char* what, const char* argument = "") {
  return rio::usageError(err, "zumar-check", kUsageLine, what, argument);
}

const char* plural(long count) {
  return count == 1 ? "" : "s";
}

// Writes the one line that closes a catalog's findings. The device case comes first because the
// catalog was then never opened and the counts in result are all still zero.
void summarise(const Reporter& reporter, const Window* window, const CatalogResult& result,
               std::string_view device) {
  if (!reporter.out) return;
  std::FILE* out = reporter.out;
  std::fprintf(out, "%s: ", reporter.path);
  if (!device.empty()) {
    std::fprintf(out, "read by zumar as its device %.*s", static_cast<int>(device.size()),
                 device.data());
  } else if (!window) {
    std::fprintf(out, "%ld event%s", result.structure.events, plural(result.structure.events));
  } else {
    const Walk& walk = result.walk;
    long inWindow = result.structure.inWindow;
    std::fprintf(out, "window %d to %d: %d event%s read, ", window->start, window->end,
                 walk.counters.read, plural(walk.counters.read));
    if (walk.stop == Stop::fatal) {
      // The counter already includes the event at which the run ends, so one is taken off: with
      // written at 5, the line says 4 listed before the error.
      std::fprintf(out, "%d listed before run-time error M61%02d", walk.counters.written - 1,
                   walk.fatal.number());
    } else {
      std::fprintf(out, "%d listed", walk.counters.written);
    }
    std::fprintf(out, " (%ld dated inside the window), ", inWindow);
    // Ending inside an event still means that every line was read, so it is worded like a normal
    // end; the finding about it is left to reportStop.
    if (walk.stop == Stop::end || walk.stop == Stop::endInEvent) {
      std::fprintf(out, "reads to the end");
    } else {
      std::fprintf(out, "stops at line %ld", walk.stopLine);
    }
  }
  std::fprintf(out, ": %d error%s, %d warning%s\n", reporter.errors, plural(reporter.errors),
               reporter.warnings, plural(reporter.warnings));
}

// The window's own run of zumar's selection must agree with the walk event for event.
bool agrees(const Walk& walk, const EventCounters& counters, uint64_t digest) {
  // Equal counts could still hide two different sets of events, so the digest has to match as
  // well.
  return counters.read == walk.counters.read && counters.written == walk.counters.written &&
         digest == walk.digest;
}

int checkWindow(int fd, Reporter& reporter, const Window& window, CatalogResult& result,
                std::FILE* err) {
  if (int error = walkWindow(fd, reporter, window, result.walk)) return error;
  // A second reporter without output takes the findings of the structure pass. Its counts are
  // dropped on return, so trouble outside the window's selection changes neither the summary line
  // nor the exit status.
  Reporter counting{nullptr, reporter.path};
  if (int error = scanStructure(fd, counting, result.structure, &window, result.walk.stopLine)) {
    return error;
  }
  // zumar itself ends the run at a fatal value, so its selection is run only without one.
  if (result.walk.stop != Stop::fatal) {
    EventCounters counters;
    uint64_t digest = 0;
    if (int error = runSelection(fd, window, counters, digest)) return error;
    if (!agrees(result.walk, counters, digest)) {
      std::fprintf(err,
                   "zumar-check: %s: internal error: zumar's selection reads %d and lists %d "
                   "events, the check %d and %d\n",
                   reporter.path, counters.read, counters.written, result.walk.counters.read,
                   result.walk.counters.written);
      // The message is already written, so the value is negative: checkCatalog prints an error
      // text for positive values only, but gives status 2 for both.
      return -1;
    }
  }
  // Needs the counts of the structure pass, above all the events dated inside the window after the
  // stop line, so it cannot move up to the walk.
  reportStop(reporter, result.walk, result.structure);
  return 0;
}

// The bytes that zumar drops after a CR inside a line, or after lines that CR alone
// ends.
void reportDroppedText(Reporter& reporter, const DroppedText& found) {
  if (found.line == 0) return;
  // With several lines run together, a sample of the lost text would say little, so only the
  // extent is told. The case of one line, below, quotes the bytes.
  if (found.lines > 1) {
    report(reporter, found.line, static_cast<int>(found.column), Severity::warning,
           "lines end in CR without LF: zumar reads this line and the %ld after it, up to %s, "
           "as one line and sees only the %ld character%s before the first CR",
           found.lines, found.toTheEnd ? "the end of the catalog" : "the next LF", found.seen,
           plural(found.seen));
    return;
  }
  // Leaves room for four output characters for each sampled byte, and eight more. The sample may
  // be shorter than what was dropped: with 16 bytes sampled of 40, the message ends in "..." after
  // the quotation.
  char sample[sizeof found.sample * 4 + 8];
  quoteBytes(found.sample, found.sampleLength, sample, sizeof sample);
  report(reporter, found.line, static_cast<int>(found.column), Severity::warning,
         "a CR in column %ld ends this line for zumar: it sees the %ld character%s before the CR "
         "and not the %ld after it (%s%s)",
         found.column, found.seen, plural(found.seen), found.dropped, sample,
         static_cast<long>(found.sampleLength) < found.dropped ? "..." : "");
}

// Runs the search for dropped text before either pass, so its warning is printed first, and a read
// error there ends the check before anything is counted.
int checkOpened(int fd, Reporter& reporter, const Window* window, CatalogResult& result,
                std::FILE* err) {
  DroppedText dropped;
  if (int error = findDroppedText(fd, dropped)) return error;
  reportDroppedText(reporter, dropped);
  return window ? checkWindow(fd, reporter, *window, result, err)
                : scanStructure(fd, reporter, result.structure);
}

}  // namespace

// Checks one catalog from opening to summary. Status 2 means that no summary line was written,
// while 0 and 1 come with one.
CatalogResult checkCatalog(const char* path, const Window* window, std::FILE* out, std::FILE* err) {
  CatalogResult result;
  Reporter reporter{out, path};
  // zumar opens a device for such a name and never reads the file.
  std::string_view device = rio::deviceName(path);
  // Status 1 and not 2: the file itself may be readable, but zumar would list none of it under
  // this name.
  if (!device.empty()) {
    report(reporter, 1, 1, Severity::error,
           "zumar takes the name \"%s\" for its device %.*s and does not read this file (a "
           "name with a directory, such as ./%s, names the file)",
           path, static_cast<int>(device.size()), device.data(), path);
    summarise(reporter, window, result, device);
    result.status = 1;
    return result;
  }
  int fd = openCatalog(path, err, "zumar-check");
  if (fd < 0) {
    result.status = 2;
    return result;
  }
  int error = checkOpened(fd, reporter, window, result, err);
  // Closed before the error is looked at, so the early returns below cannot leak the descriptor.
  closeCatalog(fd);
  if (error > 0) {
    std::string_view text = rio::messageText(error);
    std::fprintf(err, "zumar-check: %s: cannot be read: F%04d %.*s\n", path, error,
                 static_cast<int>(text.size()), text.data());
  }
  if (error != 0) {
    result.status = 2;
    return result;
  }
  if (result.structure.lines == 0) {
    report(reporter, 1, 1, Severity::warning, "the catalog is empty: zumar lists no event");
  }
  summarise(reporter, window, result, {});
  // Warnings alone leave the status at 0, so an empty catalog passes with its warning.
  result.status = reporter.errors > 0 ? 1 : 0;
  return result;
}

namespace {

// Reads all the arguments before it opens a catalog, so a usage error in the last one stops the
// run with nothing checked. A second --window replaces the first, and --help or --version acts as
// soon as it is reached.
int checkCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Window window;
  bool windowGiven = false;
  std::vector<const char*> catalogs;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      std::fputs(kUsageLine, out);
      std::fputs(kHelp, out);
      return 0;
    } else if (options && argument == "--version") {
      std::fprintf(out, "zumar-check %s\n", ZUMAR_VERSION);
      return 0;
    } else if (options && argument == "--window") {
      // Both values must follow: with --window as argument 1, argc must be at least 4. They are
      // taken as they stand, so a value that starts with '-' is read as a date and not as an
      // option.
      if (i + 2 >= argc) return usageError(err, "--window needs START and END");
      WindowProblem problem;
      if (!readWindow(argv[i + 1], argv[i + 2], window, problem)) {
        return usageError(err, "--window: ", problem.text);
      }
      if (problem.text[0] != '\0') {
        std::fprintf(out, "zumar-check: warning: --window: %s\n", problem.text);
      }
      windowGiven = true;
      i += 2;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      return usageError(err, "unknown option ", argv[i]);
    } else {
      catalogs.push_back(argv[i]);
    }
  }
  if (catalogs.empty()) return usageError(err, "no catalog given");
  // These warnings do not touch the status, and the catalogs are still checked with the window as
  // given.
  if (windowGiven) {
    // zumar compares the window with full dates YYYYMMDD and says nothing of either.
    if (!isCalendarDate(window.start)) {
      std::fprintf(out, "zumar-check: warning: window start %d is not a date YYYYMMDD\n",
                   window.start);
    }
    if (!isCalendarDate(window.end)) {
      std::fprintf(out, "zumar-check: warning: window end %d is not a date YYYYMMDD\n", window.end);
    }
    if (window.start > window.end) {
      std::fprintf(out,
                   "zumar-check: warning: the window starts after it ends: zumar lists "
                   "no event\n");
    }
  }
  // The worst result wins and no catalog stops the others: statuses 1, 2 and 0 give 2.
  int status = 0;
  for (const char* path : catalogs) {
    int catalogStatus = checkCatalog(path, windowGiven ? &window : nullptr, out, err).status;
    if (catalogStatus > status) status = catalogStatus;
  }
  return status;
}

// Findings that never reach their reader are a failure of the check.
int finishOutput(std::FILE* out, std::FILE* err, int status) {
  // Cleared so that a failed flush is not explained by an older error. If the flush succeeds but
  // the stream's error flag is set, an earlier write failed and errno no longer tells why, so the
  // message gives no reason.
  errno = 0;
  bool flushed = std::fflush(out) == 0;
  if (!flushed || std::ferror(out)) {
    if (!flushed && errno != 0) {
      std::fprintf(err, "zumar-check: write error: %s\n", std::strerror(errno));
    } else {
      std::fputs("zumar-check: write error\n", err);
    }
    status = 2;
  }
  std::fflush(err);
  return status;
}

}  // namespace

int runChecker(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // The command line runs to its end before finishOutput is entered, because its status is an
  // argument of that call; the flush therefore covers all that was printed.
  return finishOutput(out, err, checkCommandLine(argc, argv, out, err));
}

}  // namespace zumar::check
