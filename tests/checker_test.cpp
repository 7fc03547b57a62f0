// The catalog checker: one small catalog per finding with its exact report, the exit
// statuses, files left as they were, and agreement with the built zumar's end summary.
#include "checker/checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordio/cp866.h"
#include "recordio/termination.h"
#include "test_support.h"

namespace {

using support::TempDir;

using namespace support::catalogs;

// Runs zumar-check in a child inside `directory`, as the program would run.
support::RunResult runCheck(const std::string& directory, std::vector<std::string> arguments) {
  return support::runInChild(
      [&] {
        std::vector<char*> argv{const_cast<char*>("zumar-check")};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int status = zumar::check::runChecker(static_cast<int>(argv.size()) - 1, argv.data(),
                                              stdout, stderr);
        std::fflush(nullptr);
        _exit(status);
      },
      {}, directory);
}

struct Case {
  const char* name;
  Lines lines;
  std::vector<std::string> window;  // START END, or empty
  std::string report;               // the whole standard output
  int status;
};

const Lines kClean = {event("991201"), " KIV  56.75 P", " BEY", " SSS",
                      event("991205"), " NAG",          " SSS"};
const Lines kBadSeconds = {event("991201"), " SSS",          with(event("991205"), 12, "2X.4"),
                           " SSS",          event("991207"), " SSS"};
const Lines kBackwards = {event("991205"), " SSS", event("991201"), " SSS"};
const Lines kNoTerminator = {event("991201"), " KIV",          event("991203"), " BEY",
                             " SSS",          event("991205"), " SSS"};
const Lines kThirtyTwo = join({{event("991201")}, stations(32), {" SSS", event("991205"), " SSS"}});
const Lines kEndsInEvent = {event("991201"), " SSS", event("991203"), " KIV"};
const Lines kEmptyLine = {event("991201"), " SSS", "", event("991205"), " SSS"};
const Lines kFatalDepth = {with(event("991201"), 32, "1.E19"), " SSS"};

Lines thousandEvents() {
  Lines lines;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back(event("991201"));
    lines.push_back(" SSS");
  }
  return lines;
}

const std::vector<std::string> kDecember = {"19991201", "19991231"};

std::vector<Case> cases() {
  return {
      {"clean", kClean, {}, "cat.txt: 2 events: 0 errors, 0 warnings\n", 0},
      {"clean window", kClean, kDecember,
       "cat.txt: window 19991201 to 19991231: 2 events read, 2 listed (2 dated inside the "
       "window), reads to the end: 0 errors, 0 warnings\n",
       0},
      {"window ends before the catalog",
       kClean,
       {"19991201", "19991203"},
       "cat.txt:5:1: note: the listing stops here: this event, dated 19991205, is after the "
       "window\n"
       "cat.txt: window 19991201 to 19991203: 2 events read, 1 listed (1 dated inside the "
       "window), stops at line 5: 0 errors, 0 warnings\n",
       0},
      {"empty catalog",
       {},
       {},
       "cat.txt:1:1: warning: the catalog is empty: zumar lists no "
       "event\ncat.txt: 0 events: 0 errors, 1 warning\n",
       0},
      {"failing field",
       kBadSeconds,
       {},
       "cat.txt:3:12: error: a selection that reaches this line ends here: F6103 invalid "
       "character in real field in the origin seconds (F4.1, columns 12-15: \"2X.4\")\n"
       "cat.txt: 2 events: 1 error, 0 warnings\n",
       1},
      {"failing field in the window", kBadSeconds, kDecember,
       "cat.txt:3:12: error: the listing stops here: F6103 invalid character in real field in "
       "the origin seconds (F4.1, columns 12-15: \"2X.4\"); 1 event dated inside the window "
       "comes after it, the first on line 5 (19991207)\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (2 dated inside the "
       "window), stops at line 3: 1 error, 0 warnings\n",
       1},
      {"comma moves the later fields",
       {event("991201"), " SSS", with(event("991205"), 12, "2,.4"), " SSS"},
       {},
       "cat.txt:3:14: error: a selection that reaches this line ends here: F6101 invalid "
       "character in integer field in the latitude degrees (I4, columns 14-17: \".4  \")\n"
       "cat.txt: 1 event: 1 error, 0 warnings\n",
       1},
      {"not a catalog",
       {"hello world", event("991201"), " SSS"},
       {},
       "cat.txt:1:1: error: not a source catalog: the first line does not read as an event "
       "line, so zumar lists nothing: F6101 invalid character in integer field in the short "
       "date (I6, columns 1-6: \"hello \")\n"
       "cat.txt: 0 events: 1 error, 0 warnings\n",
       1},
      {"not a catalog in the window",
       {"hello world", event("991201"), " SSS"},
       kDecember,
       "cat.txt:1:1: error: not a source catalog: the first line does not read as an event "
       "line, so zumar lists nothing: F6101 invalid character in integer field in the short "
       "date (I6, columns 1-6: \"hello \")\n"
       "cat.txt: window 19991201 to 19991231: 0 events read, 0 listed (0 dated inside the "
       "window), stops at line 1: 1 error, 0 warnings\n",
       1},
      {"date goes backwards",
       kBackwards,
       {},
       "cat.txt:3:1: error: date 19991201 is earlier than 19991205 on line 1: a window that "
       "holds it and ends before 19991205 stops at line 1 and never lists this event\n"
       "cat.txt: 2 events: 1 error, 0 warnings\n",
       1},
      {"date goes backwards in the window",
       kBackwards,
       {"19991201", "19991203"},
       "cat.txt:1:1: error: the listing stops here: this event, dated 19991205, is after the "
       "window; 1 event dated inside the window comes after it, the first on line 3 "
       "(19991201)\n"
       "cat.txt: window 19991201 to 19991203: 1 event read, 0 listed (1 dated inside the "
       "window), stops at line 1: 1 error, 0 warnings\n",
       1},
      {"terminator missing",
       kNoTerminator,
       {},
       "cat.txt:3:1: error: the event on line 1 has no terminator before this event line: "
       "zumar reads it as one of that event's station lines and loses the event dated "
       "19991203\n"
       "cat.txt: 3 events: 1 error, 0 warnings\n",
       1},
      {"terminator missing, event listed", kNoTerminator, kDecember,
       "cat.txt:3:1: error: the event on line 1 has no terminator before this line: zumar lists "
       "\"912\" as one of its station codes and loses the event dated 19991203\n"
       "cat.txt: window 19991201 to 19991231: 2 events read, 2 listed (3 dated inside the "
       "window), reads to the end: 1 error, 0 warnings\n",
       1},
      {"terminator missing, event skipped",
       kNoTerminator,
       {"19991202", "19991231"},
       "cat.txt:3:1: error: the event on line 1 has no terminator before this line: skipping "
       "it, zumar reads this event line as one of its station lines and loses the event dated "
       "19991203\n"
       "cat.txt: window 19991202 to 19991231: 2 events read, 1 listed (2 dated inside the "
       "window), reads to the end: 1 error, 0 warnings\n",
       1},
      {"32 station lines",
       kThirtyTwo,
       {},
       "cat.txt:34:1: error: the event on line 1 has 32 station lines: when it is listed, zumar "
       "reads this line as the next event line and the selection ends here: F6101 invalid "
       "character in integer field in the short date (I6, columns 1-6: \" SSS\")\n"
       "cat.txt: 2 events: 1 error, 0 warnings\n",
       1},
      {"32 station lines in the window", kThirtyTwo, kDecember,
       "cat.txt:34:1: error: after the 32 station lines of the event on line 1, zumar reads "
       "this line as the next event line and the listing stops here: F6101 invalid character "
       "in integer field in the short date (I6, columns 1-6: \" SSS\"); 1 event dated inside "
       "the window comes after it, the first on line 35 (19991205)\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (2 dated inside the "
       "window), stops at line 34: 1 error, 0 warnings\n",
       1},
      {"33 station lines",
       join({{event("991201")}, stations(33), {" SSS"}}),
       {},
       "cat.txt:34:1: error: the event on line 1 has more than 32 station lines: when it is "
       "listed, zumar reads this line as the next event line and the selection ends here: "
       "F6101 invalid character in integer field in the short date (I6, columns 1-6: "
       "\" A33\")\n"
       "cat.txt: 1 event: 1 error, 0 warnings\n",
       1},
      {"blank station code",
       {event("991201"), " KIV", "", " BEY", " SSS"},
       {},
       "cat.txt:3:2: warning: blank station code in slot 2: listed as an empty slot\n"
       "cat.txt: 1 event: 0 errors, 1 warning\n",
       0},
      {"station code \".\" where a continuation line starts",
       join({{event("991201")}, stations(8), {" .", " A10", " A11", " SSS"}}), kDecember,
       "cat.txt:10:2: warning: station code \".\" in slot 9 ends the listing's continuation "
       "lines: the 2 station codes after it are not listed\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (1 dated inside the "
       "window), reads to the end: 0 errors, 1 warning\n",
       0},
      {"asterisks",
       {with(with(event("991201"), 24, " 132"), 32, "1500."), " SSS"},
       {},
       "cat.txt:1:24: warning: LONG 132.20 does not fit F5.2: listed as *****\n"
       "cat.txt:1:32: warning: H 1500 does not fit I3: listed as ***\n"
       "cat.txt: 1 event: 0 errors, 2 warnings\n",
       0},
      {"sequence numbers past 999",
       thousandEvents(),
       {},
       "cat.txt:1999:1: warning: event 1000: a window from the first event on numbers it and "
       "every later event past 999, listed as *** in NN\n"
       "cat.txt: 1000 events: 0 errors, 1 warning\n",
       0},
      {"sequence numbers past 999 in the window", thousandEvents(), kDecember,
       "cat.txt:1999:1: warning: sequence number 1000 does not fit I3: this event and every "
       "later one are listed with *** in NN\n"
       "cat.txt: window 19991201 to 19991231: 1000 events read, 1000 listed (1000 dated inside "
       "the window), reads to the end: 0 errors, 1 warning\n",
       0},
      {"catalog ends inside an event",
       kEndsInEvent,
       {},
       "cat.txt:3:1: error: the catalog ends before the terminator of this event: a window "
       "that holds it does not list it\n"
       "cat.txt: 2 events: 1 error, 0 warnings\n",
       1},
      {"catalog ends inside an event of the window", kEndsInEvent, kDecember,
       "cat.txt:3:1: error: the catalog ends before the terminator of this event: zumar does "
       "not list it\n"
       "cat.txt: window 19991201 to 19991231: 2 events read, 1 listed (2 dated inside the "
       "window), reads to the end: 1 error, 0 warnings\n",
       1},
      {"empty line between events",
       kEmptyLine,
       {},
       "cat.txt:3:1: error: zumar reads this line as an event line dated 20000000, which is not "
       "a date: a window that ends before it stops here, and the lines up to the next "
       "terminator are read as its station lines\n"
       "cat.txt:4:1: error: the event on line 3 has no terminator before this event line: "
       "zumar reads it as one of that event's station lines and loses the event dated "
       "19991205\n"
       "cat.txt: 2 events: 2 errors, 0 warnings\n",
       1},
      {"empty line between events of the window", kEmptyLine, kDecember,
       "cat.txt:3:1: error: the listing stops here: this line reads as an event dated 20000000, "
       "which is not a date and is after the window; 1 event dated inside the window comes "
       "after it, the first on line 4 (19991205)\n"
       "cat.txt: window 19991201 to 19991231: 2 events read, 1 listed (2 dated inside the "
       "window), stops at line 3: 1 error, 0 warnings\n",
       1},
      {"depth beyond whole kilometres",
       kFatalDepth,
       {},
       "cat.txt:1:32: error: depth 1e+19 cannot be rounded to whole kilometres: a window that "
       "holds this event ends zumar with run-time error M6101 (exit status 129)\n"
       "cat.txt: 1 event: 1 error, 0 warnings\n",
       1},
      {"depth beyond whole kilometres in the window", kFatalDepth, kDecember,
       "cat.txt:1:32: error: zumar ends the run here with run-time error M6101 (exit status "
       "129): depth 1e+19 cannot be rounded to whole kilometres\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 0 listed before run-time error "
       "M6101 (1 dated inside the window), stops at line 1: 1 error, 0 warnings\n",
       1},
  };
}

TEST(Checker, ReportsEachFindingAtItsLineAndColumn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    support::writeFile(dir.file("cat.txt"), catalogText(c.lines));
    std::vector<std::string> arguments;
    if (!c.window.empty()) arguments = {"--window", c.window[0], c.window[1]};
    arguments.push_back("cat.txt");
    support::RunResult result = runCheck(dir.path, arguments);
    EXPECT_EQ(result.out, c.report);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(Checker, TheExampleCatalogIsClean) {
  std::string example = support::sourceDir() + "/examples/catalog.txt";
  std::string text = support::readFile(example);
  size_t terminators = 0;
  for (size_t at = 0; (at = text.find("\n SSS", at)) != std::string::npos; ++at) ++terminators;
  support::RunResult result = runCheck(".", {example});
  EXPECT_EQ(result.out,
            example + ": " + std::to_string(terminators) + " events: 0 errors, 0 warnings\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Checker, ExitStatuses) {
  TempDir dir;
  support::writeFile(dir.file("clean.txt"), catalogText(kClean));
  support::writeFile(dir.file("bad.txt"), catalogText(kBackwards));
  mkdir(dir.file("folder").c_str(), 0755);
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string usage =
      "Usage: zumar-check [--window START END] CATALOG...\n"
      "Try 'zumar-check --help' for more information.\n";
  const Row rows[] = {
      {{"clean.txt"}, 0, ""},
      {{"clean.txt", "bad.txt"}, 1, ""},
      {{}, 2, "zumar-check: no catalog given\n" + usage},
      {{"--frobnicate", "clean.txt"}, 2, "zumar-check: unknown option --frobnicate\n" + usage},
      {{"--window", "19991201"}, 2, "zumar-check: --window needs START and END\n" + usage},
      {{"--window", "1999-12-01", "19991231", "clean.txt"},
       2,
       "zumar-check: --window: not a whole number: 1999-12-01\n" + usage},
      {{"--window", "19991201", "99999999999", "clean.txt"},
       2,
       "zumar-check: --window: not a whole number: 99999999999\n" + usage},
      {{"missing.txt"}, 2, "zumar-check: missing.txt: No such file or directory\n"},
      {{"folder"}, 2, "zumar-check: folder: Is a directory\n"},
      {{"bad.txt", "missing.txt"}, 2, "zumar-check: missing.txt: No such file or directory\n"},
      {{"--", "clean.txt"}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    support::RunResult result = runCheck(dir.path, row.arguments);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_FALSE(support::fileExists(dir.file("missing.txt")));
}

TEST(Checker, AnUnreadableCatalogIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), catalogText(kClean));
  ASSERT_EQ(chmod(dir.file("cat.txt").c_str(), 0), 0);
  support::RunResult result = runCheck(dir.path, {"cat.txt"});
  EXPECT_EQ(result.err, "zumar-check: cat.txt: Permission denied\n");
  EXPECT_EQ(result.status, 2);
}

TEST(Checker, HelpAndVersion) {
  support::RunResult version = runCheck(".", {"--version"});
  EXPECT_EQ(version.out, "zumar-check 1.0.0\n");
  EXPECT_EQ(version.status, 0);
  support::RunResult help = runCheck(".", {"--help"});
  EXPECT_EQ(help.out.rfind("Usage: zumar-check [--window START END] CATALOG...\n", 0), 0u);
  EXPECT_EQ(help.status, 0);
}

TEST(Checker, WarnsOfAWindowThatIsNoDates) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), catalogText(kClean));
  support::RunResult result = runCheck(dir.path, {"--window", "991231", "991201", "cat.txt"});
  EXPECT_EQ(result.out,
            "zumar-check: warning: window start 991231 is not a date YYYYMMDD\n"
            "zumar-check: warning: window end 991201 is not a date YYYYMMDD\n"
            "zumar-check: warning: the window starts after it ends: zumar lists no event\n"
            "cat.txt:1:1: note: the listing stops here: this event, dated 19991201, is after "
            "the window\n"
            "cat.txt: window 991231 to 991201: 1 event read, 0 listed (0 dated inside the "
            "window), stops at line 1: 0 errors, 0 warnings\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Checker, LeavesTheCatalogAsItWas) {
  TempDir dir;
  std::string path = dir.file("cat.txt");
  std::string text = catalogText(kNoTerminator);
  support::writeFile(path, text);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  runCheck(dir.path, {"cat.txt"});
  runCheck(dir.path, {"--window", "19991201", "19991231", "cat.txt"});
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(support::readFile(path), text);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A catalog that may only be read is checked all the same.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(runCheck(dir.path, {"cat.txt"}).status, 1);
}

// The counts of zumar's end summary (" Считано событий ", I6 and " Записано событий ", I6;
// the console takes each record's leading blank for carriage control).
bool summaryCounts(const std::string& out, int& read, int& written) {
  static constexpr auto kRead = cp866::text("Считано событий ");
  static constexpr auto kWritten = cp866::text("Записано событий ");
  size_t r = out.find(kRead.view());
  size_t w = out.find(kWritten.view());
  if (r == std::string::npos || w == std::string::npos) return false;
  read = std::atoi(out.substr(r + kRead.length, 6).c_str());
  written = std::atoi(out.substr(w + kWritten.length, 6).c_str());
  return true;
}

TEST(Checker, CountsAgreeWithZumar) {
  struct Run {
    std::string name;
    std::string catalog;
    std::vector<std::string> window;
  };
  std::vector<Run> runs;
  // Every fixture, in its own window or in December.
  for (const Case& c : cases()) {
    runs.push_back({c.name, catalogText(c.lines), c.window.empty() ? kDecember : c.window});
  }
  std::string example = support::readFile(support::sourceDir() + "/examples/catalog.txt");
  for (std::vector<std::string> window :
       std::vector<std::vector<std::string>>{{"19991201", "20000131"},
                                             {"19991210", "19991220"},
                                             {"20000101", "20000131"},
                                             {"19990101", "19991130"},
                                             {"991201", "991231"},
                                             {"20000131", "19991201"}}) {
    runs.push_back({"example " + window[0] + " " + window[1], example, window});
  }
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    std::string path = dir.file("cat.txt");
    support::writeFile(path, run.catalog);
    zumar::check::Window window{std::atoi(run.window[0].c_str()), std::atoi(run.window[1].c_str())};
    std::FILE* sink = std::fopen("/dev/null", "w");
    zumar::check::CatalogResult checked =
        zumar::check::checkCatalog(path.c_str(), &window, sink, sink);
    std::fclose(sink);

    std::string answers =
        "cat.txt\nlist.txt\n" + run.window[0] + " " + run.window[1] + "\nTITLE\n01\n";
    support::RunResult zumar = support::runZumar({}, answers, dir.path);
    if (checked.walk.stop == zumar::check::Stop::fatal) {
      EXPECT_EQ(zumar.status, 128 + checked.walk.fatal.kind);
      continue;
    }
    int read = -1;
    int written = -1;
    ASSERT_TRUE(summaryCounts(zumar.out, read, written)) << zumar.err;
    EXPECT_EQ(zumar.status, 0);
    EXPECT_EQ(checked.walk.counters.read, read);
    EXPECT_EQ(checked.walk.counters.written, written);
  }
}

}  // namespace

namespace {

TEST(ManualPages, ListEveryErrorNumberWithItsText) {
  std::string page = support::readFile(support::sourceDir() + "/man/zumar.1");
  int count = 0;
  const rio::MessageEntry* table = rio::messageTable(count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    std::string entry =
        ".B " + std::to_string(table[i].number) + "\n" + std::string(table[i].text) + "\n";
    EXPECT_NE(page.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
