#include "checker/checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "recordio/termination.h"

namespace zumar::check {

namespace {

constexpr const char* kUsageLine = "Usage: zumar-check [--window START END] CATALOG...\n";

constexpr const char* kHelp =
    "Checks source catalogs before zumar lists them: reports, with line and column,\n"
    "where zumar would end a selection early, lose events, or list asterisks.\n"
    "\n"
    "  --window START END  follow zumar through the window START to END (dates\n"
    "                      YYYYMMDD): the events it reads and lists, and where it stops\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when zumar reads the whole catalog (or lists the whole window) as\n"
    "expected, 1 when it would stop early or lose events, 2 for a usage error or a\n"
    "catalog that cannot be read.\n";

int usageError(std::FILE* err, const char* what, const char* argument = "") {
  std::fprintf(err, "zumar-check: %s%s\n%sTry 'zumar-check --help' for more information.\n", what,
               argument, kUsageLine);
  return 2;
}

const char* plural(long count) {
  return count == 1 ? "" : "s";
}

void summarise(const Reporter& reporter, const Window* window, const CatalogResult& result) {
  if (!reporter.out) return;
  std::FILE* out = reporter.out;
  std::fprintf(out, "%s: ", reporter.path);
  if (!window) {
    std::fprintf(out, "%ld event%s", result.structure.events, plural(result.structure.events));
  } else {
    const Walk& walk = result.walk;
    long inWindow = result.structure.inWindow;
    std::fprintf(out, "window %d to %d: %d event%s read, ", window->start, window->end,
                 walk.counters.read, plural(walk.counters.read));
    if (walk.stop == Stop::fatal) {
      std::fprintf(out, "%d listed before run-time error M61%02d", walk.counters.written - 1,
                   walk.fatal.kind);
    } else {
      std::fprintf(out, "%d listed", walk.counters.written);
    }
    std::fprintf(out, " (%ld dated inside the window), ", inWindow);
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
  return counters.read == walk.counters.read && counters.written == walk.counters.written &&
         digest == walk.digest;
}

int checkWindow(int fd, Reporter& reporter, const Window& window, CatalogResult& result,
                std::FILE* err) {
  if (int error = walkWindow(fd, reporter, window, result.walk)) return error;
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
      return -1;
    }
  }
  reportStop(reporter, result.walk, result.structure);
  return 0;
}

}  // namespace

namespace {

// A signed 32-bit decimal number, as the window's dates are.
bool parseNumber(std::string_view text, int32_t& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool parseWindow(const char* start, const char* end, Window& window, char* problem, size_t size) {
  for (const char* text : {start, end}) {
    if (!parseNumber(text, text == start ? window.start : window.end)) {
      std::snprintf(problem, size, "--window: not a whole number: %s", text);
      return false;
    }
  }
  return true;
}

int openCatalog(const char* path, std::FILE* err, const char* program) {
  int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(err, "%s: %s: %s\n", program, path, std::strerror(errno));
    return -1;
  }
  struct stat status;
  const char* problem = nullptr;
  if (::fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  }
  if (problem) {
    std::fprintf(err, "%s: %s: %s\n", program, path, problem);
    ::close(fd);
    return -1;
  }
  return fd;
}

CatalogResult checkCatalog(const char* path, const Window* window, std::FILE* out, std::FILE* err) {
  CatalogResult result;
  int fd = openCatalog(path, err, "zumar-check");
  if (fd < 0) {
    result.status = 2;
    return result;
  }
  Reporter reporter{out, path};
  int error = window ? checkWindow(fd, reporter, *window, result, err)
                     : scanStructure(fd, reporter, result.structure);
  ::close(fd);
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
  summarise(reporter, window, result);
  result.status = reporter.errors > 0 ? 1 : 0;
  return result;
}

int runChecker(int argc, char** argv, std::FILE* out, std::FILE* err) {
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
      if (i + 2 >= argc) return usageError(err, "--window needs START and END");
      char problem[160];
      if (!parseWindow(argv[i + 1], argv[i + 2], window, problem, sizeof problem)) {
        return usageError(err, problem);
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
  int status = 0;
  for (const char* path : catalogs) {
    int catalogStatus = checkCatalog(path, windowGiven ? &window : nullptr, out, err).status;
    if (catalogStatus > status) status = catalogStatus;
  }
  std::fflush(out);
  std::fflush(err);
  return status;
}

}  // namespace zumar::check
