/*
 * Chooses between the export and import halves of the program and hands the chosen one the whole
 * command line. runConvert prepares the process, scans the arguments for the few words that decide
 * the choice, then returns the exit status of runExport, runImport or a usage error. Option values
 * and file names are left to the chosen half.
 */
#include "convert/convert.h"

#include <string_view>

#include "convert/export.h"
#include "convert/import.h"
#include "recordio/platform.h"
#include "recordio/run/usage.h"

namespace zumar::convert {

const char* const kUsageLines =
    "Usage: zumar-convert --to FORMAT [--window START END] [--authority A] [--usgs]\n"
    "                     [--line-end crlf|lf] [-o FILE] CATALOG\n"
    "       zumar-convert --from FORMAT [OPTION]... FILE\n";

namespace {

constexpr const char* kHelp =
    "Exports the events zumar would list from a source catalog to an interchange format,\n"
    "or imports the events of such a format into a source catalog.\n"
    "\n"
    "Export (--to):\n"
    "  --to FORMAT         quakeml (QuakeML 1.2 BED), geojson (RFC 7946), fdsntext (FDSN\n"
    "                      event text), gmt (a table for GMT: lon lat depth_km mag K time),\n"
    "                      isf (an ISF bulletin, IMS1.0 short), kml (KML 2.2) or csv\n"
    "                      (RFC 4180)\n"
    "  --window START END  the events zumar lists for the window START to END (dates\n"
    "                      YYYYMMDD); without it, every event zumar reads\n"
    "  --authority A       the authority of the QuakeML resource identifiers and the FDSN\n"
    "                      text's, CSV's and ISF's author (default: local; ISF: at most 9\n"
    "                      characters)\n"
    "  --usgs              GeoJSON: the depth as a third coordinate, as the USGS feeds do\n"
    "  --line-end crlf|lf  CSV: the records' line end (default: crlf, as RFC 4180 has it)\n"
    "  -o FILE             write FILE (in place only when the whole export succeeded)\n"
    "                      instead of standard output\n"
    "\n"
    "Import (--from): see the manual page.\n"
    "\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when the whole catalog (or window) was converted, 1 when zumar's\n"
    "selection ends early (told as CATALOG:LINE:COLUMN: error: ...), 2 for a usage error,\n"
    "a file that cannot be read or an output that cannot be written.\n";

// Standard output's own failures (a full disk, a closed descriptor) are no success.
int finishStandardOutput() {
  // The flush forces out what stdio still buffers, so a write error shows up here; ferror also
  // catches an error from an earlier write, whose flag stays set even when this last flush has
  // nothing left to do.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output cannot be written\n", kProgram);
    return 2;
  }
  return 0;
}

}  // namespace

int usageError(const char* what, const char* argument) {
  return rio::usageError(stderr, kProgram, kUsageLines, what, argument);
}

int checkOutputName(const char* name) {
  // Returns the usage error's 2 for "" and 0 for a name such as "out.csv", so a caller can pass a
  // nonzero result on as its exit status.
  return *name == '\0' ? usageError("-o: an empty FILE name") : 0;
}

void printVersion(std::FILE* out) {
  std::fprintf(out, "%s %s\n", kProgram, ZUMAR_VERSION);
}

int runConvert(int argc, char** argv) {
  // Closed standard descriptors held with /dev/null, so that no file the program opens can
  // land there (and receive its messages or be written as standard output); a reader that
  // leaves is a failed write, reported, not a silent death.
  rio::prepareProcess();
  bool to = false;
  bool from = false;
  // --help and --version return from inside the loop, before the checks below it: "--to --from
  // --help" prints the help, not the conflict, and of the two the first one given wins.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Words after "--" choose nothing: "--to csv -- --from" leaves `from` false and goes to
    // runExport.
    if (argument == "--") break;
    if (argument == "--help") {
      std::fputs(kUsageLines, stdout);
      std::fputs(kHelp, stdout);
      return finishStandardOutput();
    }
    if (argument == "--version") {
      printVersion(stdout);
      return finishStandardOutput();
    }
    // Just the presence is noted; the format that follows is read by the half that gets argv.
    if (argument == "--to") to = true;
    if (argument == "--from") from = true;
  }
  if (to && from) return usageError("--to and --from exclude each other");
  if (to) return runExport(argc, argv);
  if (from) return runImport(argc, argv);
  return usageError("--to FORMAT or --from FORMAT needed");
}

}  // namespace zumar::convert
