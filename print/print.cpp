/*
 * Runs the program from its arguments to its exit status. The listing is first made a file that
 * can be rewound, because it is read more than once: scanListing finds its structure and widths,
 * planPages divides it into pages, and drawListing sets them. cairo hands the PDF piece by piece
 * to writeToSink, which puts it into an output sink. The options, the figures, the font and an
 * output that is also an input are checked before that sink is opened, and finishSink is then told
 * whether the PDF is whole. Warnings are counted along the way and only turn status 0 into 1.
 */
#include "print/print.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "print/figures.h"
#include "print/plan.h"
#include "print/records.h"
#include "print/typeset.h"
#include "recordio/platform.h"
#include "recordio/run/usage.h"
#include "recordio/sink.h"

namespace zumar::print {

namespace {

constexpr const char* kProgram = "zumar-print";

constexpr const char* kUsageLines =
    "Usage: zumar-print [-o FILE.pdf] [--paper a4|letter] [--figure FIGURE]... LISTING\n";

constexpr const char* kHelp =
    "Typesets a catalog listing as zumar writes it (cp866, CR LF) into a PDF: landscape\n"
    "pages, the heading block on the first, the column headings again on every later one,\n"
    "no event torn from its continuation lines, the closing block whole, N/M at each foot.\n"
    "LISTING '-' reads standard input.\n"
    "\n"
    "  -o FILE.pdf         write FILE.pdf (in place only when the whole PDF is written)\n"
    "                      instead of standard output, which must not be a terminal\n"
    "  --paper a4|letter   the sheet, landscape (default: a4)\n"
    "  --figure FIGURE     a page after the listing with the figure fitted to it: a PNG\n"
    "                      image, or a PDF's first page (its text kept); repeatable\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "SOURCE_DATE_EPOCH, when set, is the document's creation date: the same listing gives\n"
    "the same bytes.\n"
    "\n"
    "Exit status: 0 when the PDF was written, 1 when it was written with warnings (on\n"
    "standard error), 2 for a usage error or when no PDF was written.\n";

// The pointers go into argv or to the paper table, and nothing here owns them. A null output means
// standard output; once parseOptions has returned -1, listing and paper are not null.
struct Options {
  const char* output = nullptr;
  const char* listing = nullptr;
  const Paper* paper = nullptr;
  std::vector<const char*> figures;
};

int usageError(const char* what, const char* argument = "") {
  return rio::usageError(stderr, kProgram, kUsageLines, what, argument);
}

// -1 to go on, else the status to end with.
int parseOptions(int argc, char** argv, Options& options) {
  options.paper = findPaper("a4");
  bool optionsEnd = false;
  // Looked for in a pass of its own, so that the help or the version is given even when another
  // argument is wrong: '--bogus --help' prints the help, not an error.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!optionsEnd && argument == "--help") {
      std::fputs(kUsageLines, stdout);
      std::fputs(kHelp, stdout);
      return rio::finishStandardOutput(kProgram);
    }
    if (!optionsEnd && argument == "--version") {
      std::printf("%s %s\n", kProgram, ZUMAR_VERSION);
      return rio::finishStandardOutput(kProgram);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!optionsEnd && argument == "--") {
      optionsEnd = true;
      continue;
    }
    const char* value = nullptr;
    std::string_view option;
    // A lone '-' is one character long and so falls through as the listing's name.
    if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
      size_t equals = argument.find('=');
      // For --paper=a4 the '=' is at 7, so the option is '--paper' and the value starts at argv[i]
      // + 8. Without an '=' substr keeps the whole argument, and the value is the next argument,
      // whatever it begins with.
      option = argument.substr(0, equals);
      if (option != "-o" && option != "--paper" && option != "--figure") {
        return usageError("unknown option ", argv[i]);
      }
      if (equals != std::string_view::npos) {
        value = argv[i] + equals + 1;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usageError("a value is needed after ", argv[i]);
      }
    }
    if (option.empty()) {
      if (options.listing) return usageError("one listing only: ", argv[i]);
      options.listing = argv[i];
    } else if (option == "-o") {
      options.output = value;
    } else if (option == "--paper") {
      options.paper = findPaper(value);
      if (!options.paper) return usageError("--paper takes a4 or letter, not ", value);
    } else {
      options.figures.push_back(value);
    }
  }
  if (!options.listing) return usageError("a LISTING is needed ('-' for standard input)");
  if (options.output && !*options.output) return usageError("-o needs a file name");
  return -1;
}

// The directory a listing on a pipe is held in.
std::string spoolDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory && *directory ? directory : "/tmp";
}

// Why the listing could not be opened for its passes.
struct ListingError {
  int number = 0;        // an errno, 0 when it opened
  bool holding = false;  // the temporary file failed, not the listing's reading
};

// Holds a listing that cannot be read twice (a pipe, a terminal, a device) in a file of
// its own, already removed, so that it can be.
ListingError spool(int from, int& fd) {
  // mkstemp writes the name it made over the X's, so the path must be a string that can be
  // changed; unlink then gets the real name.
  std::string path = spoolDirectory() + "/zumar-print-XXXXXX";
  fd = rio::platform().mkstemp(path.data());
  if (fd < 0) return {errno, true};
  // The open descriptor keeps the file alive without its name, so its space is freed when the
  // program ends, however it ends.
  rio::platform().unlink(path.c_str());
  static char buffer[1 << 16];
  for (;;) {
    ssize_t got = rio::platform().read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {errno, false};
    // End of the input. fd now stands at the end of the file, so it must be rewound before a pass;
    // scanListing does that.
    if (got == 0) return {};
    // write may take less than it is given: of 65536 bytes it may take 40000, and the next turn
    // goes on at buffer + 40000 with the 25536 left.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = rio::platform().write(fd, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return {errno, true};
      done += put;
    }
  }
}

// The listing opened for the passes: `reader.fd` and its start.
ListingError openListing(const char* name, RecordReader& reader, struct stat& status) {
  int fd = STDIN_FILENO;
  if (std::strcmp(name, "-") != 0) {
    fd = rio::platform().open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return {errno, false};
  }
  if (rio::platform().fstat(fd, &status) != 0) return {errno, false};
  // A regular file is read from where its descriptor stands, which for a redirected standard input
  // may be past the beginning, and each rewind goes back to that offset. -1, for what is not a
  // regular file or cannot seek, sends the listing to spool.
  off_t start = S_ISREG(status.st_mode) ? rio::platform().lseek(fd, 0, SEEK_CUR) : -1;
  if (start >= 0) {
    reader.fd = fd;
    reader.start = start;
    return {};
  }
  int spooled = -1;
  ListingError error = spool(fd, spooled);
  // The errno of a failed copy is already kept in `error`, so closing cannot disturb it. Standard
  // input is left open.
  if (fd != STDIN_FILENO) rio::platform().close(fd);
  reader.fd = spooled;
  reader.start = 0;
  return error;
}

// The last second a PDF date holds: 9999-12-31T23:59:59Z.
constexpr long long kLastPdfSecond = 253402300799;

// SOURCE_DATE_EPOCH as the date cairo writes, or empty when unset; `bad` says why a value
// set is not used, or stays null.
std::string sourceDate(const char*& bad) {
  bad = nullptr;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch) return {};
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(epoch, &end, 10);
  // No digits, something after them ('12x') or a negative number. ERANGE is let through to the
  // next test, since a number too large for strtoll is still a number, only too late a date.
  if (!*epoch || *end || seconds < 0 || (errno != 0 && errno != ERANGE)) {
    bad = "is no number of seconds";
    return {};
  }
  // 1700000000 passes and becomes 2023-11-14T22:13:20Z; the same moment in milliseconds,
  // 1700000000000, is above the limit and is refused here.
  if (errno == ERANGE || seconds > kLastPdfSecond) {
    bad = "is beyond 9999-12-31T23:59:59Z (a time in milliseconds?)";
    return {};
  }
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!gmtime_r(&time, &parts)) {
    bad = "is no number of seconds";
    return {};
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// cairo calls this with each piece of the PDF; the closure is the sink printWith opened. When
// sink.error is set the answer is a write error, which reaches printWith as the surface's status,
// with the cause still in the sink.
cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto& sink = *static_cast<rio::OutputSink*>(closure);
  rio::put(sink, reinterpret_cast<const char*>(data), length);
  return sink.error != 0 ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

// 0, or 2 when the output cannot be looked at or is the listing or a figure, told.
int refuseInputAsOutput(const Options& options) {
  if (!options.output) return 0;
  bool fromStandardInput = std::strcmp(options.listing, "-") == 0;
  bool same = false;
  int error = fromStandardInput ? rio::isSameFile(options.output, STDIN_FILENO, same)
                                : rio::isSameFile(options.output, options.listing, same);
  if (error == 0 && same) {
    std::fprintf(stderr, "%s: %s: is the listing itself: not written\n", kProgram, options.output);
    return 2;
  }
  for (size_t i = 0; error == 0 && i < options.figures.size(); ++i) {
    error = rio::isSameFile(options.output, options.figures[i], same);
    if (error == 0 && same) {
      std::fprintf(stderr, "%s: %s: is the figure %s itself: not written\n", kProgram,
                   options.output, options.figures[i]);
      return 2;
    }
  }
  return error != 0 ? rio::reportUnwritableSink(kProgram, options.output, error, stderr) : 0;
}

// The listing's pages and the figures: 0 with cairo's status in `status`, or 2 with the
// failure told.
int writeDocument(cairo_t* cr, RecordReader& reader, const Plan& plan, const Scan& scan,
                  Typesetter& type, std::vector<Figure>& figures, const char* name,
                  cairo_status_t& status) {
  // The M of each N/M: a figure takes one page. With 3 listing pages and 2 figures M is 5, and the
  // figures are pages 4/5 and 5/5.
  int totalPages = static_cast<int>(plan.pages.size() + figures.size());
  Drawing drawing = drawListing(reader, plan, scan.structure, type, cr, totalPages);
  // The listing goes first also because drawListing sets the font in `cr` that setFigure uses for
  // its page number.
  if (drawing.readError) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, name,
                 std::strerror(drawing.readError));
    return 2;
  }
  if (drawing.changed) {
    std::fprintf(stderr, "%s: %s: changed while it was read\n", kProgram, name);
    return 2;
  }
  status = drawing.status;
  int page = static_cast<int>(plan.pages.size());
  for (Figure& figure : figures) {
    // After a cairo failure nothing more is drawn. The function still returns 0, because the
    // failure is in `status` for printWith to tell.
    if (status != CAIRO_STATUS_SUCCESS) break;
    status = drawFigure(type, cr, figure, ++page, totalPages);
  }
  return 0;
}

// The PDF of a listing already read once, in the font; the program's exit status.
int printWith(cairo_font_face_t* face, const Options& options, RecordReader& reader, Scan& scan,
              std::vector<Figure>& figures, const char* name) {
  int warnings = scan.warnings;
  static Typesetter type;
  // The order is fixed: the widest record gives the type size, the type size gives the lines on a
  // page, and fitStructure and planPages need that number. `found` is asked only after
  // fitStructure has had the structure.
  setUpType(type, face, *options.paper, scan.widest);
  Structure& structure = scan.structure;
  fitStructure(structure, type.linesPerPage);
  if (!structure.found) {
    ++warnings;
    if (scan.records == 0) {
      std::fprintf(stderr, "%s: %s: warning: empty: one page without lines\n", kProgram, name);
    } else {
      std::fprintf(stderr, "%s: %s: warning: %s; the lines are set without repeated headings\n",
                   kProgram, name, structure.reason.c_str());
    }
  }
  const char* badDate = nullptr;
  std::string date = sourceDate(badDate);
  if (badDate) {
    ++warnings;
    std::fprintf(stderr, "%s: warning: SOURCE_DATE_EPOCH %s: not used\n", kProgram, badDate);
  }
  Plan plan;
  if (int error = planPages(reader, structure, type.linesPerPage, plan)) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, name, std::strerror(error));
    return 2;
  }
  // The structure's record indices come from the scan, so they mean nothing if this pass counted
  // other records.
  if (plan.records != scan.records) {
    std::fprintf(stderr, "%s: %s: changed while it was read\n", kProgram, name);
    return 2;
  }

  static rio::OutputSink sink;  // its buffer is large: kept out of the stack
  const char* outputName = options.output ? options.output : "standard output";
  // Opened only when the listing has been read and planned, so the earlier refusals leave the
  // output alone. Once it is open, no return comes before finishSink.
  if (int error = rio::openSink(sink, options.output)) {
    return rio::reportUnwritableSink(kProgram, options.output, error, stderr);
  }
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(writeToSink, &sink, type.width, type.height);
  std::string title = structure.found && !structure.title.empty() ? structure.title : name;
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "zumar-print " ZUMAR_VERSION);
  // Both dates come from the one value, since a clock time in either would make two runs differ.
  if (!date.empty()) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
  }
  cairo_t* cr = cairo_create(surface);
  // cairo gives back objects in an error state instead of null, so this also catches a surface
  // that could not be made.
  cairo_status_t drawn = cairo_status(cr);
  int status = 0;
  try {
    if (drawn == CAIRO_STATUS_SUCCESS) {
      status = writeDocument(cr, reader, plan, scan, type, figures, name, drawn);
    }
  } catch (const std::bad_alloc&) {
    // Caught here and not in runPrint, so that the cairo objects are still released and the sink
    // is still finished.
    drawn = CAIRO_STATUS_NO_MEMORY;
  }
  if (drawn == CAIRO_STATUS_SUCCESS) drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the PDF through writeToSink, so the sink must still be open, and
  // the surface's status is final only afterwards.
  cairo_surface_finish(surface);
  if (drawn == CAIRO_STATUS_SUCCESS) drawn = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // A failed write shows as cairo's write error: the sink tells it below.
  if (status == 0 && drawn != CAIRO_STATUS_SUCCESS && sink.error == 0) {
    std::fprintf(stderr, "%s: %s: the PDF cannot be made: %s\n", kProgram, outputName,
                 cairo_status_to_string(drawn));
  }
  // A status of 2 from writeDocument has been told already; a cairo failure, a write error
  // included, becomes 2 here.
  if (status == 0 && drawn != CAIRO_STATUS_SUCCESS) status = 2;
  std::fflush(stderr);
  if (rio::finishSink(sink, status == 0, kProgram, options.output, stderr) != 0) return 2;
  if (status != 0) return status;
  return warnings > 0 ? 1 : 0;
}

// The run, allocation failures aside.
int printRun(int argc, char** argv) {
  // Closed standard descriptors held with /dev/null, so that no file the program opens
  // lands there; a reader that leaves is a failed write, reported, not a silent death.
  rio::prepareProcess();
  Options options;
  if (int status = parseOptions(argc, argv, options); status >= 0) return status;
  if (!options.output && rio::platform().isatty(STDOUT_FILENO)) {
    return usageError("standard output is a terminal: give -o FILE.pdf or a pipe");
  }
  const char* name = std::strcmp(options.listing, "-") == 0 ? "standard input" : options.listing;

  static RecordReader reader;  // its buffer is large: kept out of the stack
  struct stat listingStatus {};
  if (ListingError error = openListing(options.listing, reader, listingStatus); error.number) {
    if (error.holding) {
      const char* set = std::getenv("TMPDIR");
      std::fprintf(stderr, "%s: %s: cannot be held in %s (%s) to be read twice: %s\n", kProgram,
                   name, spoolDirectory().c_str(), set && *set ? "TMPDIR" : "TMPDIR unset",
                   std::strerror(error.number));
    } else {
      std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, name,
                   std::strerror(error.number));
    }
    return 2;
  }
  struct stat outputStatus {};
  // Device and inode together name a file whatever path it was opened by, so this catches a
  // listing redirected onto itself. Only regular files are compared, since both ends may well be
  // one device such as /dev/null.
  if (!options.output && rio::platform().fstat(STDOUT_FILENO, &outputStatus) == 0 &&
      S_ISREG(outputStatus.st_mode) && outputStatus.st_dev == listingStatus.st_dev &&
      outputStatus.st_ino == listingStatus.st_ino) {
    std::fprintf(stderr, "%s: standard output is the listing itself: not written\n", kProgram);
    return 2;
  }
  if (int status = refuseInputAsOutput(options)) return status;
  Scan scan;
  if (int error = scanListing(reader, name, stderr, scan)) {
    std::fprintf(stderr, "%s: %s: cannot be read: %s\n", kProgram, name, std::strerror(error));
    return 2;
  }
  std::vector<Figure> figures;
  // The figures' warnings go into the scan's count, which printWith starts from.
  if (!readFigures(options.figures, figures, kProgram, stderr, scan.warnings)) return 2;
  std::string fontError;
  cairo_font_face_t* face = openFont(fontError);
  if (!face) {
    std::fprintf(stderr, "%s: %s\n", kProgram, fontError.c_str());
    return 2;
  }
  int status = printWith(face, options, reader, scan, figures, name);
  // Everything cairo and fontconfig hold let go, so that a leak checker sees only leaks.
  cairo_font_face_destroy(face);
  // The order matters: cairo's caches may still hold fontconfig patterns, so they are emptied
  // after the face is released and before FcFini.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}

}  // namespace

// Catches running out of memory outside the drawing, which printWith handles itself, and tells it
// without building a string.
int runPrint(int argc, char** argv) {
  try {
    return printRun(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory: no PDF written\n", kProgram);
    return 2;
  }
}

}  // namespace zumar::print
