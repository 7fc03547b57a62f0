/*
 * Turns one catalog into a finished folder of deliverables by running other programs and adding
 * its own statistics and checksums. The options are parsed, the catalog opened, the target folder
 * checked and the programs found before anything is written. Then makeBulletin runs its steps in a
 * fixed order inside a temporary folder, and runBulletin commits that folder only when they all
 * succeed. The steps share one Bulletin: each reads what earlier ones left there, and those that
 * make deliverables add the names to its list, from which the checksums are made. Signals are only
 * noted while the work goes on, so that cleanup comes before the program ends by one.
 */
#include "bulletin/bulletin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/figures.h"
#include "bulletin/folder.h"
#include "bulletin/process.h"
#include "bulletin/sha256.h"
#include "bulletin/statistics.h"
#include "bulletin/words.h"
#include "catalog/lines.h"
#include "catalog/window.h"
#include "recordio/run/usage.h"
#include "recordio/sink.h"
#include "recordio/units/console_encoding.h"

namespace zumar::bulletin {

namespace {

constexpr const char* kProgram = "zumar-bulletin";

constexpr const char* kUsageLines =
    "Usage: zumar-bulletin CATALOG --window FIRST LAST --title TITLE --number NN\n"
    "                      [--authority CODE] [--lang ru|en] [--completeness-correction N]\n"
    "                      [--force] -o DIR\n";

constexpr const char* kHelp =
    "Makes a month's deliverables of a source catalog in the folder DIR: the listing\n"
    "(listing.txt, zumar's own), bulletin.pdf (its pages, then the map, the recurrence\n"
    "graph and the events per month), events.xml (QuakeML), CODE.isf (with --authority),\n"
    "events.csv, events.kml, statistics.txt and statistics.json, and SHA256SUMS of them.\n"
    "\n"
    "  --window FIRST LAST  the dates of the events listed (YYYYMMDD)\n"
    "  --title TITLE        the catalog's title (up to 30 characters, UTF-8)\n"
    "  --number NN          the catalog's number (up to 2 characters)\n"
    "  --authority CODE     the agency code: the exports' author and the ISF bulletin's\n"
    "                       name (up to 9 letters, digits, '_' or '-')\n"
    "  --lang ru|en         the language of the figures and statistics.txt (default: ru)\n"
    "  --completeness-correction N\n"
    "                       whole classes added to the class with the most events to\n"
    "                       give Kmin (default: 0)\n"
    "  --force              replace DIR when it holds an earlier bulletin's files alone\n"
    "  -o DIR               the folder to make\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "zumar, zumar-convert and zumar-print are taken from this program's folder, else\n"
    "from PATH; gmt and gs from PATH. SOURCE_DATE_EPOCH (default: the catalog's\n"
    "modification time) is the PDF's date.\n"
    "\n"
    "Exit status: 0 when the bulletin was made, 1 when it was made with warnings (on\n"
    "standard error), 2 for a usage error or when nothing was made.\n";

// The pointers refer to argv and own nothing; null means the option was not given. The window is
// filled by parseOptions from first and last, which stay as text because they are also passed on
// to the programs.
struct Options {
  const char* catalog = nullptr;
  const char* first = nullptr;
  const char* last = nullptr;
  const char* title = nullptr;
  const char* number = nullptr;
  const char* authority = nullptr;
  const char* output = nullptr;
  stats::Language language = stats::Language::russian;
  int32_t correction = 0;
  bool force = false;
  catalog::Window window;
};

int usageError(const std::string& what) {
  return rio::usageError(stderr, kProgram, kUsageLines, what.c_str());
}

// A text of zumar's answers: UTF-8 that code page 866 holds, at most `most` characters.
bool answerFits(const char* text, size_t most) {
  std::string_view view = text;
  std::string out(view.size(), '\0');
  rio::Cp866Text converted = rio::utf8ToCp866(view, out.data());
  // The output buffer is as long as the input, which suffices because a character takes one byte
  // in code page 866 and at least one in UTF-8. Line breaks are refused because makeListing writes
  // one answer per line: a break in the title would push the number onto a later line.
  return converted.error == 0 && converted.length <= most &&
         view.find_first_of("\r\n") == std::string_view::npos;
}

// Checks the shape alone, eight digits: 20240231 passes here and goes on to readWindow.
bool isDate(const char* text) {
  if (std::strlen(text) != 8) return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The code becomes a file name, CODE.isf, in makeExports, so neither '/' nor '.' is among the
// allowed characters. The ranges are spelled out, which keeps the locale from widening them.
bool isAuthority(std::string_view code) {
  if (code.empty() || code.size() > 9) return false;
  for (char c : code) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// -1 to go on, else the status to end with.
int parseOptions(int argc, char** argv, Options& options) {
  // A first pass looks for --help and --version alone, so they are answered even when the rest of
  // the command line is wrong or incomplete. It stops at "--", after which such words are file
  // names.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "--help") {
      std::fputs(kUsageLines, stdout);
      std::fputs(kHelp, stdout);
      return rio::finishStandardOutput(kProgram);
    }
    if (argument == "--version") {
      std::printf("%s %s\n", kProgram, ZUMAR_VERSION);
      return rio::finishStandardOutput(kProgram);
    }
  }
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!optionsEnd && argument == "--") {
      optionsEnd = true;
      continue;
    }
    // A lone "-" counts as a catalog name, as does whatever follows "--", even if it starts with
    // '-'.
    if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
      if (options.catalog) return usageError("one catalog only: " + std::string(argument));
      options.catalog = argv[i];
      continue;
    }
    if (argument == "--force") {
      options.force = true;
      continue;
    }
    int values = argument == "--window" ? 2 : 1;
    if (argument != "--window" && argument != "--title" && argument != "--number" &&
        argument != "--authority" && argument != "--lang" && argument != "-o" &&
        argument != "--completeness-correction") {
      return usageError("unknown option " + std::string(argument));
    }
    // With "--window 20240101" alone, argc is 3, i is 1 and values is 2, so 3 >= 3 reports the
    // missing date. With both dates argc is 4 and the test lets them through.
    if (i + values >= argc) {
      return usageError(std::string(argument) + " needs " +
                        (values == 2 ? "two values" : "a value"));
    }
    // Values are taken without looking at their first character, so "--completeness-correction -1"
    // works. Moving i here keeps the loop from reading the value as an argument of its own.
    const char* value = argv[++i];
    if (argument == "--window") {
      options.first = value;
      options.last = argv[++i];
    } else if (argument == "--title") {
      options.title = value;
    } else if (argument == "--number") {
      options.number = value;
    } else if (argument == "--authority") {
      options.authority = value;
    } else if (argument == "-o") {
      options.output = value;
    } else if (argument == "--lang") {
      std::string_view language = value;
      if (language != "ru" && language != "en") return usageError("--lang takes ru or en");
      options.language = language == "en" ? stats::Language::english : stats::Language::russian;
    } else {
      char* end = nullptr;
      errno = 0;
      long correction = std::strtol(value, &end, 10);
      // Refuses in turn an empty value, trailing characters as in "2x", a number too large for
      // long, and one outside -99 to 99. The last limit also makes the cast to int32_t lossless.
      if (!*value || *end || errno != 0 || correction < -99 || correction > 99) {
        return usageError("--completeness-correction takes whole classes, not " +
                          std::string(value));
      }
      options.correction = static_cast<int32_t>(correction);
    }
  }
  if (!options.catalog) return usageError("a CATALOG is needed");
  if (!options.first) return usageError("--window FIRST LAST is needed");
  if (!options.title) return usageError("--title is needed");
  if (!options.number) return usageError("--number is needed");
  if (!options.output) return usageError("-o DIR is needed");
  catalog::WindowProblem problem;
  // isDate comes first, so readWindow sees only strings of eight digits. A problem text counts as
  // a refusal even when readWindow returns true.
  if (!isDate(options.first) || !isDate(options.last) ||
      !catalog::readWindow(options.first, options.last, options.window, problem) ||
      problem.text[0] != '\0') {
    return usageError(std::string("--window takes two dates YYYYMMDD, not ") + options.first + " " +
                      options.last);
  }
  // Equal dates pass: the window is then a single day.
  if (options.window.end < options.window.start) {
    return usageError("--window: the last date is before the first");
  }
  if (!answerFits(options.title, 30)) {
    return usageError("--title takes up to 30 characters that code page 866 holds");
  }
  // The emptiness test stands apart because answerFits sets only an upper limit.
  if (!*options.number || !answerFits(options.number, 2)) {
    return usageError("--number takes 1 or 2 characters that code page 866 holds");
  }
  if (options.authority && !isAuthority(options.authority)) {
    return usageError("--authority takes up to 9 letters, digits, '_' or '-'");
  }
  return -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file; tell relies on
// this to stay silent in both cases.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// O_EXCL makes this fail when the path already exists, so it never overwrites a file. Short writes
// are continued and interrupted ones repeated. Success is reported only after fsync, since the
// data must be on disk before the folder is committed.
bool writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  written = written && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && written;
}

// Flushes a file that another program wrote. Returns 0 or an errno value, which is saved before
// close can change it.
int syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// One run of the bulletin: its folder, programs and what the steps found.
struct Bulletin {
  Options options;
  // Stays open for the whole run: the folder check, the PDF's date and the statistics use this
  // descriptor, while the other programs open the catalog by its path.
  int catalogFd = -1;
  Folder folder;
  std::string work;       // the temporary folder, absolute
  std::string scratch;    // what the run needs and the bulletin does not keep, inside it
  std::string gmtFolder;  // GMT's session and settings, on a path GMT reads as a path
  std::string zumar, convert, print, gmt;
  // The order matters: makePdf inserts its file at the second place, behind the listing.
  std::vector<std::string> files;  // the deliverables, in SHA256SUMS's order
  std::vector<std::string> told;   // the findings already shown
  // Set when a program other than zumar ends with status 1; it turns a successful run's exit
  // status into 1.
  bool warned = false;
  bool progress = false;
  int step = 0;
  // Read back from the table zumar-convert makes for GMT; the map and the monthly graph draw them,
  // and makeStatistics compares their number with its own.
  std::vector<MapEvent> events;
  stats::Statistics statistics;
};

// Must be called once per step, or the count shown goes wrong. Listing 1, exports 4, statistics 1,
// figures 3, PDF 1 and checksums 1 make 11; the ISF export makes 12. Adding a step means changing
// both totals.
void announce(Bulletin& bulletin, const char* what) {
  ++bulletin.step;
  // The ISF bulletin is a step only with an authority.
  int steps = bulletin.options.authority ? 12 : 11;
  if (bulletin.progress) {
    std::fprintf(stderr, "%s: %d/%d %s\n", kProgram, bulletin.step, steps, what);
  }
}

// A program's standard error shown once: the exports of one catalog find the same.
void tell(Bulletin& bulletin, const std::string& errorsFile) {
  std::string text = readFile(errorsFile);
  if (text.empty()) return;
  for (const std::string& seen : bulletin.told) {
    // Whole outputs are compared, so a text that differs in one character is shown again in full.
    if (seen == text) return;
  }
  bulletin.told.push_back(text);
  std::fputs(text.c_str(), stderr);
}

// 0, 1 when it warned, 2 when it failed (told).
int runStep(Bulletin& bulletin, Run run, const char* what) {
  // The run is a copy, so setting its errors file here leaves the caller's untouched; callers pass
  // an empty name for it. The one file serves every step and is read by tell before the next
  // program starts.
  run.errors = bulletin.scratch + "/errors.txt";
  int status = runProgram(run);
  if (status == kNotStarted) {
    std::fprintf(stderr, "%s: %s: %s cannot be run: %s\n", kProgram, what, run.argv[0].c_str(),
                 std::strerror(errno));
    return 2;
  }
  tell(bulletin, run.errors);
  // After a signal the step ends without a message of its own, because the program's failure is
  // then probably just the interruption; runBulletin ends the process by that signal later.
  if (caughtSignal() != 0) return 2;
  if (status == 0) return 0;
  // Status 1 means "done with warnings" for the programs run here except zumar, whose status 1
  // falls through to the failure message below.
  if (status == 1 && run.argv[0] != bulletin.zumar) {
    bulletin.warned = true;
    return 0;
  }
  // Statuses above 128 stand for a signal, as in a shell: 139 is reported as signal 11.
  if (status > 128) {
    std::fprintf(stderr, "%s: %s: %s ended by signal %d\n", kProgram, what, run.argv[0].c_str(),
                 status - 128);
  } else {
    std::fprintf(stderr, "%s: %s: %s ended with exit status %d\n", kProgram, what,
                 run.argv[0].c_str(), status);
  }
  return 2;
}

int makeListing(Bulletin& bulletin) {
  const Options& options = bulletin.options;
  announce(bulletin, "the listing (zumar)");
  // zumar takes file names of 14 characters at most: it runs in the scratch folder, on a
  // link to the catalog.
  char catalog[PATH_MAX];
  // The link needs an absolute target: a relative catalog path would be resolved from the scratch
  // folder and miss the file.
  if (!::realpath(options.catalog, catalog) ||
      ::symlink(catalog, (bulletin.scratch + "/catalog.txt").c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.catalog, std::strerror(errno));
    return 2;
  }
  // The answers stand in the order zumar asks for them: catalog, listing, window, title, number.
  // Both file names have 11 characters, within its limit of 14.
  std::string answers = std::string("catalog.txt\nlisting.txt\n") + options.first + " " +
                        options.last + "\n" + options.title + "\n" + options.number + "\n";
  if (!writeFile(bulletin.scratch + "/answers.txt", answers)) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, bulletin.scratch.c_str(), std::strerror(errno));
    return 2;
  }
  int status = runStep(bulletin,
                       {{bulletin.zumar},
                        bulletin.scratch,
                        bulletin.scratch + "/answers.txt",
                        bulletin.scratch + "/console.txt",
                        ""},
                       "the listing");
  if (status != 0) return status;
  struct stat listing;
  // An exit status of 0 is not taken as proof: a missing or empty listing also stops the run.
  if (::stat((bulletin.scratch + "/listing.txt").c_str(), &listing) != 0 || listing.st_size == 0) {
    std::fprintf(stderr, "%s: zumar wrote no listing of %s\n", kProgram, options.catalog);
    return 2;
  }
  // The scratch folder lies inside the work folder, so this is a plain move that copies nothing.
  // It must come before the scratch folder is removed at the end of makeBulletin.
  if (::rename((bulletin.scratch + "/listing.txt").c_str(),
               (bulletin.work + "/listing.txt").c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, bulletin.work.c_str(), std::strerror(errno));
    return 2;
  }
  bulletin.files.push_back("listing.txt");
  return 0;
}

// One export of the window's events; `kept` puts it among the deliverables.
int exportAs(Bulletin& bulletin, const char* format, const std::string& path, bool kept,
             const char* what) {
  announce(bulletin, what);
  const Options& options = bulletin.options;
  // The dates are the same strings that zumar was given, so the exports and the listing are asked
  // for one window.
  std::vector<std::string> argv{bulletin.convert, "--to",        format,
                                "--window",       options.first, options.last};
  if (options.authority) {
    argv.push_back("--authority");
    argv.push_back(options.authority);
  }
  // The "--" keeps a catalog whose name starts with '-' from being read as an option.
  argv.insert(argv.end(), {"-o", path, "--", options.catalog});
  int status = runStep(bulletin, {argv, "", "", "", ""}, what);
  // Only the last part of the path is kept, "events.csv" of "/x/events.csv", because makeSums puts
  // the work folder before it again.
  if (status == 0 && kept) bulletin.files.push_back(path.substr(path.rfind('/') + 1));
  return status;
}

int makeExports(Bulletin& bulletin) {
  const std::string& work = bulletin.work;
  int status = exportAs(bulletin, "quakeml", work + "/events.xml", true, "QuakeML (zumar-convert)");
  // Each export runs only while the status is still 0. Warnings do not break the chain, since
  // runStep turns them into 0 and remembers them in the bulletin.
  if (status == 0 && bulletin.options.authority) {
    status = exportAs(bulletin, "isf", work + "/" + bulletin.options.authority + ".isf", true,
                      "the ISF bulletin (zumar-convert)");
  }
  if (status == 0)
    status = exportAs(bulletin, "csv", work + "/events.csv", true, "CSV (zumar-convert)");
  if (status == 0)
    status = exportAs(bulletin, "kml", work + "/events.kml", true, "KML (zumar-convert)");
  if (status == 0) {
    status = exportAs(bulletin, "gmt", bulletin.scratch + "/events.gmt", false,
                      "the events for the figures (zumar-convert)");
  }
  // The table is read here because both makeStatistics and makeFigures need the events, so the
  // exports have to come before them.
  if (status == 0 && !readEventTable(bulletin.scratch + "/events.gmt", bulletin.events)) {
    std::fprintf(stderr, "%s: zumar-convert's table for GMT cannot be read\n", kProgram);
    status = 2;
  }
  return status;
}

int makeStatistics(Bulletin& bulletin) {
  announce(bulletin, "the statistics");
  std::vector<stats::Sample> samples;
  bool clean = true;
  int error = stats::collectSamples(bulletin.catalogFd, bulletin.options.window, samples, clean);
  // The samples come from the open descriptor and the events from zumar-convert's own reading by
  // path. Differing counts mean the two did not see the same catalog, and the statistics would
  // contradict the other files.
  if (error != 0 || samples.size() != bulletin.events.size()) {
    std::fprintf(
        stderr, "%s: %s: %s\n", kProgram, bulletin.options.catalog,
        error > 0 ? std::strerror(error) : "the catalog changed while the bulletin was made");
    return 2;
  }
  bulletin.statistics = stats::computeStatistics(samples, bulletin.options.correction);
  // Set after the call because the assignment above replaces the whole structure.
  bulletin.statistics.window = bulletin.options.window;
  error =
      stats::writeStatistics(bulletin.statistics, bulletin.options.language, bulletin.work.c_str());
  if (error != 0) {
    std::fprintf(stderr, "%s: the statistics cannot be written: %s\n", kProgram,
                 std::strerror(error));
    return 2;
  }
  // These names must match the files writeStatistics makes, since makeSums opens them by name.
  bulletin.files.push_back("statistics.txt");
  bulletin.files.push_back("statistics.json");
  return 0;
}

int makeFigures(Bulletin& bulletin) {
  const Options& options = bulletin.options;
  FigureRun run{bulletin.gmt, bulletin.scratch, bulletin.scratch + "/errors.txt",
                &wordsOf(options.language)};
  std::string catalog = options.catalog;
  // When the path has no '/', rfind returns npos and adding 1 wraps to 0, so the whole name is
  // kept; "data/cat.txt" gives "cat.txt".
  FigureTexts texts{options.title, catalog.substr(catalog.rfind('/') + 1), options.window.start,
                    options.window.end};
  using Draw = int (*)(const FigureRun&, const Bulletin&, const FigureTexts&, std::string&);
  // One table drives the three figures. The lambdas capture nothing, so they convert to plain
  // function pointers, and each picks the data its figure needs: events for the map and the
  // months, statistics for the recurrence graph.
  struct Figure {
    const char* what;
    Draw draw;
  };
  static constexpr Figure kFigures[] = {
      {"the map (gmt)", [](const FigureRun& r, const Bulletin& b, const FigureTexts& t,
                           std::string& f) { return drawMap(r, b.events, t, f); }},
      {"the recurrence graph (gmt)",
       [](const FigureRun& r, const Bulletin& b, const FigureTexts& t, std::string& f) {
         return drawRecurrence(r, b.statistics, t, f);
       }},
      {"the events per month (gmt)", [](const FigureRun& r, const Bulletin& b, const FigureTexts& t,
                                        std::string& f) { return drawMonths(r, b.events, t, f); }},
  };
  for (const Figure& figure : kFigures) {
    announce(bulletin, figure.what);
    std::string failed;
    int status = figure.draw(run, bulletin, texts, failed);
    // Looked at before the status, so that an interrupted gmt is not reported as a failed figure.
    if (caughtSignal() != 0) return 2;
    if (status != 0) {
      std::fputs(readFile(run.errors).c_str(), stderr);
      // The drawing function names the command that failed; an empty name means that no command
      // was to blame and the figure's data could not be written.
      std::fprintf(stderr, "%s: %s: %s failed (status %d)\n", kProgram, figure.what,
                   failed.empty() ? "writing its data" : failed.c_str(), status);
      return 2;
    }
  }
  return 0;
}

int makePdf(Bulletin& bulletin) {
  announce(bulletin, "the PDF (zumar-print)");
  const std::string& scratch = bulletin.scratch;
  // The figures are appended in the order given here, so their order in the command is their order
  // in the PDF. They are read from the scratch folder, which must still exist.
  int status = runStep(bulletin,
                       {{bulletin.print, "-o", bulletin.work + "/bulletin.pdf", "--figure",
                         scratch + "/map.pdf", "--figure", scratch + "/recurrence.pdf", "--figure",
                         scratch + "/months.pdf", "--", bulletin.work + "/listing.txt"},
                        "",
                        "",
                        "",
                        ""},
                       "the PDF");
  // Puts the PDF right after listing.txt. This needs makeListing to have run: with an empty list,
  // begin() + 1 would be past the end.
  if (status == 0) bulletin.files.insert(bulletin.files.begin() + 1, "bulletin.pdf");
  return status;
}

// Has to be the last step, as it covers just the files listed by then. SHA256SUMS is not in its
// own list.
int makeSums(Bulletin& bulletin) {
  announce(bulletin, "SHA256SUMS");
  std::string sums;
  for (const std::string& name : bulletin.files) {
    std::string path = bulletin.work + "/" + name;
    std::string digest;
    int error = sha256OfFile(path.c_str(), digest);
    // The files came from other programs or other code, so they are flushed here, before the
    // folder takes its final name.
    if (error == 0) error = syncFile(path);
    if (error != 0) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), std::strerror(error));
      return 2;
    }
    // Two spaces between digest and name are the form that sha256sum -c reads.
    sums += digest + "  " + name + "\n";
  }
  if (!writeFile(bulletin.work + "/SHA256SUMS", sums)) {
    std::fprintf(stderr, "%s: SHA256SUMS: %s\n", kProgram, std::strerror(errno));
    return 2;
  }
  return 0;
}

bool findPrograms(Bulletin& bulletin) {
  struct Needed {
    const char* name;
    bool ownFolder;
    std::string* path;
  };
  // The path of gs is looked up only to report its absence early; it is dropped afterwards.
  std::string gs;
  Needed needed[] = {{"zumar", true, &bulletin.zumar},
                     {"zumar-convert", true, &bulletin.convert},
                     {"zumar-print", true, &bulletin.print},
                     {"gmt", false, &bulletin.gmt},
                     {"gs", false, &gs}};
  // The loop goes on after a missing program, so one run names everything that has to be
  // installed.
  bool found = true;
  for (Needed& program : needed) {
    *program.path = findProgram(program.name, program.ownFolder);
    if (program.path->empty()) {
      std::fprintf(stderr, "%s: needs %s, %s\n", kProgram, program.name,
                   program.ownFolder ? "neither in this program's folder nor on PATH"
                                     : "not on PATH (Debian: gmt, ghostscript)");
      found = false;
    }
  }
  return found;
}

std::string gmtTemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string_view folder = tmpdir ? tmpdir : "";
  // "/var/tmp" is kept, while "tmp" (relative), "/home/a@b" (a character outside the list) and an
  // unset TMPDIR all give "/tmp".
  bool plain = !folder.empty() && folder[0] == '/' &&
               folder.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                   "0123456789/._-") == std::string_view::npos;
  return plain ? std::string(folder) : "/tmp";
}

// The children's surroundings: their temporary files inside the bulletin's scratch
// folder (whatever TMPDIR says), GMT's settings its own, zumar's console UTF-8, and the
// PDF's date the catalog's unless told.
void setSurroundings(const Bulletin& bulletin, const struct stat& catalog) {
  ::setenv("TMPDIR", bulletin.scratch.c_str(), 1);
  ::setenv("GMT_TMPDIR", bulletin.gmtFolder.c_str(), 1);
  ::setenv("GMT_USERDIR", bulletin.gmtFolder.c_str(), 1);
  ::setenv("GMT_SESSION_NAME", std::to_string(::getpid()).c_str(), 1);
  ::setenv("ZUMAR_CONSOLE_ENCODING", "UTF-8", 1);
  // Taken from the catalog's modification time in seconds, so repeated runs on an untouched
  // catalog give the PDF the same date.
  if (!std::getenv("SOURCE_DATE_EPOCH")) {
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(catalog.st_mtime).c_str(), 1);
  }
}

int makeBulletin(Bulletin& bulletin) {
  char work[PATH_MAX];
  // The paths must be absolute because zumar runs in the scratch folder, where a relative one
  // would point elsewhere.
  if (!::realpath(bulletin.folder.temporary.c_str(), work)) return 2;
  bulletin.work = work;
  bulletin.scratch = bulletin.work + "/.work";
  if (::mkdir(bulletin.scratch.c_str(), 0700) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, bulletin.scratch.c_str(), std::strerror(errno));
    return 2;
  }
  // GMT takes a '@' in its session's path for a remote file: its folder is made where the
  // path holds none (TMPDIR when it is such an absolute path, else /tmp).
  std::string gmtFolder = gmtTemporaryFolder() + "/zumar-bulletin-gmt-XXXXXX";
  if (!::mkdtemp(gmtFolder.data())) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, gmtFolder.c_str(), std::strerror(errno));
    return 2;
  }
  // Stored only once mkdtemp has filled in the name: runBulletin removes the folder named here,
  // and an empty name tells it there is none.
  bulletin.gmtFolder = gmtFolder;
  struct stat catalog;
  ::fstat(bulletin.catalogFd, &catalog);
  // Has to precede the steps, because the programs they start inherit the environment as it is at
  // that moment.
  setSurroundings(bulletin, catalog);
  using Step = int (*)(Bulletin&);
  // The order is a chain of needs: the statistics check their count against the exported events,
  // the figures draw both, the PDF takes the listing and the figures, and the checksums cover what
  // the others made.
  static constexpr Step kMake[] = {makeListing, makeExports, makeStatistics,
                                   makeFigures, makePdf,     makeSums};
  for (Step make : kMake) {
    int status = make(bulletin);
    if (caughtSignal() != 0 || status != 0) return 2;
  }
  // The scratch folder lies inside the folder to be delivered, so it has to be gone before the
  // commit; failing to remove it fails the run.
  int error = removeTree(bulletin.scratch);
  if (error != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, bulletin.scratch.c_str(), std::strerror(error));
    return 2;
  }
  return 0;
}

}  // namespace

// Returns the exit status: 0 when made, 1 when made with warnings, 2 when not. Until the temporary
// folder is attempted, errors return at once; later ones go through the common cleanup at the end.
int runBulletin(int argc, char** argv) {
  Bulletin bulletin;
  int status = parseOptions(argc, argv, bulletin.options);
  // Zero ends the run too: it is the status after --help or --version.
  if (status >= 0) return status;
  const Options& options = bulletin.options;
  bulletin.progress = ::isatty(STDERR_FILENO) == 1;

  bulletin.catalogFd = catalog::openCatalog(options.catalog, stderr, kProgram);
  if (bulletin.catalogFd < 0) return 2;
  struct stat catalog;
  std::string problem;
  if (::fstat(bulletin.catalogFd, &catalog) != 0 ||
      !checkFolder(options.output, options.force, catalog, bulletin.folder, problem)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    return 2;
  }
  // Done before any folder is made, so a missing program leaves nothing behind.
  if (!findPrograms(bulletin)) return 2;

  // Comes before the temporary folder is made, so that a signal arriving from then on is noted and
  // the cleanup below still runs.
  catchSignals();
  int error = makeTemporary(bulletin.folder);
  if (error != 0) {
    std::fprintf(stderr, "%s: a folder beside %s cannot be made: %s\n", kProgram,
                 bulletin.folder.target.c_str(), std::strerror(error));
    return 2;
  }
  // The mask can be read only by setting it, so it is set to 0 and put back at once. The temporary
  // folder becomes the deliverable and gets the usual mode: 0755 under a mask of 022.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(bulletin.folder.temporary.c_str(), 0777 & ~mask);

  status = makeBulletin(bulletin);
  // A signal noted after the last step still prevents the commit.
  if (status == 0 && caughtSignal() == 0) {
    // A folder with another's files in it since the check is not replaced.
    if (bulletin.folder.replaces &&
        !checkFolder(options.output, true, catalog, bulletin.folder, problem)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
      status = 2;
    } else if (commitFolder(bulletin.folder, problem) != 0) {
      std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
      // An empty temporary name after a failed commit means the new folder is already in place, so
      // the bulletin counts as made with a warning; otherwise nothing was delivered.
      status = bulletin.folder.temporary.empty() ? 1 : 2;
    }
  }
  discardTemporary(bulletin.folder);
  if (!bulletin.gmtFolder.empty()) removeTree(bulletin.gmtFolder);
  catalog::closeCatalog(bulletin.catalogFd);
  // Comes after the cleanup because the process is meant to end here, by the signal itself, so
  // that its parent sees the interruption.
  if (caughtSignal() != 0) endBySignal(caughtSignal());
  if (status != 0) return status;
  return bulletin.warned ? 1 : 0;
}

}  // namespace zumar::bulletin
