#include "convert/convert.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "convert/export.h"
#include "convert/formats/table.h"
#include "convert/import.h"
#include "recordio/platform.h"
#include "recordio/run/usage.h"
#include "recordio/sink.h"

namespace zumar::convert {

namespace {

// Appends `units` (each kept whole) after `out`'s last line, which has `column` columns,
// one blank between, a unit that would pass `width` beginning a new line of `indent`
// blanks.
void appendWrapped(std::string& out, const std::vector<std::string>& units, size_t column,
                   size_t indent, size_t width) {
  bool lineStart = true;
  for (const std::string& unit : units) {
    if (!lineStart && column + 1 + unit.size() > width) {
      out.append("\n").append(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += unit;
    column += unit.size();
    lineStart = false;
  }
  out += '\n';
}

// The words of `text`, a word that begins with a digit kept with the one before it, so
// that "RFC 4180" never parts.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> units;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    if (!units.empty() && !word.empty() && word[0] >= '0' && word[0] <= '9')
      units.back().append(" ").append(word);
    else
      units.emplace_back(word);
    at = end + 1;
  }
  return units;
}

constexpr size_t kHelpColumn = 22;  // where an option's text begins
constexpr size_t kHelpWidth = 86;

// "  OPTION            text", the text wrapped at its column.
void appendOption(std::string& out, std::string_view option, std::string_view text) {
  out.append("  ").append(option);
  out.append(kHelpColumn - 2 - std::min(option.size(), kHelpColumn - 4), ' ');
  appendWrapped(out, words(text), kHelpColumn, kHelpColumn, kHelpWidth);
}

// Each format's own options, in the order of the formats: "--usgs", "--line-end crlf|lf".
std::vector<std::string> formatOptionNames() {
  std::vector<std::string> names;
  for (const Format& format : formats())
    if (format.writer)
      for (const FormatOption& option : format.writer->options)
        names.push_back(std::string(option.flag) + (option.value ? " " : "") +
                        (option.value ? option.value : ""));
  return names;
}

std::string makeUsageLines() {
  std::string out = "Usage: zumar-convert ";
  std::vector<std::string> units{"--to FORMAT", "[--window START END]", "[--authority A]"};
  for (const std::string& option : formatOptionNames()) units.push_back("[" + option + "]");
  units.insert(units.end(), {"[-o FILE]", "CATALOG"});
  appendWrapped(out, units, out.size(), out.size(), 80);
  out += "       zumar-convert --from FORMAT [OPTION]... FILE\n";
  return out;
}

// --help after the usage lines: the --to list and the formats' own options from the
// table of formats.
std::string makeHelp() {
  std::string out =
      "Exports the events zumar would list from a source catalog to an interchange format,\n"
      "or imports the events of such a format into a source catalog.\n"
      "\n"
      "Export (--to):\n";
  std::vector<std::string> writers;  // "quakeml (QuakeML 1.2 BED)"
  for (const Format& format : formats())
    if (format.writer)
      writers.push_back(std::string(format.name) + " (" + format.writer->title + ")");
  std::string list;
  for (size_t i = 0; i < writers.size(); ++i)
    list.append(i == 0 ? "" : i + 1 == writers.size() ? " or " : ", ").append(writers[i]);
  appendOption(out, "--to FORMAT", list);
  appendOption(out, "--window START END",
               "the events zumar lists for the window START to END (dates YYYYMMDD); without "
               "it, every event zumar reads");
  appendOption(out, "--authority A",
               "the authority of the QuakeML resource identifiers and the FDSN text's, CSV's "
               "and ISF's author (default: local; ISF: at most 9 characters)");
  const std::vector<std::string> names = formatOptionNames();
  size_t n = 0;
  for (const Format& format : formats())
    if (format.writer)
      for (const FormatOption& option : format.writer->options)
        appendOption(out, names[n++], option.help);
  appendOption(out, "-o FILE",
               "write FILE (in place only when the whole export succeeded) instead of standard "
               "output");
  out +=
      "\n"
      "Import (--from): see the manual page.\n"
      "\n"
      "  --help              show this help and exit\n"
      "  --version           show the version and exit\n"
      "\n"
      "Exit status: 0 when the whole catalog (or window) was converted, 1 when zumar's\n"
      "selection ends early (told as CATALOG:LINE:COLUMN: error: ...), 2 for a usage error,\n"
      "a file that cannot be read or an output that cannot be written.\n";
  return out;
}

}  // namespace

const std::string& usageLines() {
  static const std::string lines = makeUsageLines();
  return lines;
}

int usageError(const char* what, const char* argument) {
  return rio::usageError(stderr, kProgram, usageLines().c_str(), what, argument);
}

int checkOutputName(const char* name) {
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
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "--help") {
      std::fputs(usageLines().c_str(), stdout);
      std::fputs(makeHelp().c_str(), stdout);
      return rio::finishStandardOutput(kProgram);
    }
    if (argument == "--version") {
      printVersion(stdout);
      return rio::finishStandardOutput(kProgram);
    }
    if (argument == "--to") to = true;
    if (argument == "--from") from = true;
  }
  if (to && from) return usageError("--to and --from exclude each other");
  if (to) return runExport(argc, argv);
  if (from) return runImport(argc, argv);
  return usageError("--to FORMAT or --from FORMAT needed");
}

}  // namespace zumar::convert
