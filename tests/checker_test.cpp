// The catalog checker: one small catalog per finding with its exact report, the exit
// statuses, files left as they were, and agreement with the built zumar's end summary.
#include "checker/checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/window.h"
#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/text/cp866.h"
#include "recordio/units/units.h"
#include "test_support.h"
#include "test_support/faults.h"

namespace {

using support::TempDir;

using namespace support::catalogs;

// Runs zumar-check in a child inside `directory`, as the program would run.
support::RunResult runCheck(const std::string& directory, std::vector<std::string> arguments) {
  // The lambda runs in the child, so runChecker's output reaches the test as the text captured in
  // RunResult and its return value as the exit status. `arguments` is taken by value because argv
  // needs pointers to writable characters; the strings must stay in place until runChecker
  // returns.
  return support::runInChild(
      [&] {
        std::vector<char*> argv{const_cast<char*>("zumar-check")};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        // The null pointer ends argv as in a real main, but it is not counted in argc: for
        // {"cat.txt"} the vector holds three pointers and argc is 2.
        argv.push_back(nullptr);
        int status = zumar::check::runChecker(static_cast<int>(argv.size()) - 1, argv.data(),
                                              stdout, stderr);
        // _exit does not flush stdio, so without this flush a report still held in the buffer
        // would be lost and the captured output would come back short or empty.
        std::fflush(nullptr);
        // _exit rather than exit: the child is a copy of the test program and must not run that
        // program's exit handlers and static destructors a second time.
        _exit(status);
      },
      {}, directory);
}

// One catalog with the run expected from it. The table is used twice: for the exact report, and in
// CountsAgreeWithZumar, where the built zumar reads the same lines. A case added here must
// therefore hold for both programs.
struct Case {
  const char* name;
  Lines lines;
  // When it is not empty, elements 0 and 1 are read without a check, so a window needs both
  // values.
  std::vector<std::string> window;  // START END, or empty
  std::string report;               // the whole standard output
  // Follows the totals at the end of the report: 1 as soon as one error is counted, 0 when there
  // are just notes and warnings.
  int status;
};

const Lines kClean = {event("991201"), " KIV  56.75 P", " BEY", " SSS",
                      event("991205"), " NAG",          " SSS"};
const Lines kBadSeconds = {event("991201"), " SSS",          with(event("991205"), 12, "2X.4"),
                           " SSS",          event("991207"), " SSS"};
// The same bad field with no event after it: the report with a window then has no clause about
// events that come after. Its date, 19991205, can still be read, which lets a window that ends
// earlier treat the line as its own end and not as an error.
const Lines kBadLast = {event("991201"), " SSS", with(event("991205"), 12, "2X.4"), " SSS"};
const Lines kBackwards = {event("991205"), " SSS", event("991201"), " SSS"};
const Lines kNoTerminator = {event("991201"), " KIV",          event("991203"), " BEY",
                             " SSS",          event("991205"), " SSS"};
const Lines kThirtyTwo = join({{event("991201")}, stations(32), {" SSS", event("991205"), " SSS"}});
const Lines kEndsInEvent = {event("991201"), " SSS", event("991203"), " KIV"};
const Lines kEmptyLine = {event("991201"), " SSS", "", event("991205"), " SSS"};
// The text fills columns 32 to 36. 1e19 is larger than a signed 64-bit integer can hold (about
// 9.22e18); the field reads well as a real number, and the failure comes when it is rounded for
// the listing.
const Lines kFatalDepth = {with(event("991201"), 32, "1.E19"), " SSS"};

Lines thousandEvents() {
  Lines lines;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back(event("991201"));
    lines.push_back(" SSS");
  }
  return lines;
}

// Windows carry the full year, while the event lines hold six digits: "991201" there is compared
// as 19991201. CountsAgreeWithZumar also uses this window for the cases that have none.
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
       "cat.txt:3:12: error: zumar cannot read this event line: a listing that reaches it "
       "stops here and loses this event: F6103 invalid character in real field in the origin "
       "seconds (F4.1, columns 12-15: \"2X.4\")\n"
       "cat.txt: 2 events: 1 error, 0 warnings\n",
       1},
      {"failing field in the window", kBadSeconds, kDecember,
       "cat.txt:3:12: error: zumar cannot read this event line: a listing that reaches it "
       "stops here and loses this event: F6103 invalid character in real field in the origin "
       "seconds (F4.1, columns 12-15: \"2X.4\"); 1 event dated inside the window "
       "comes after it, the first on line 5 (19991207)\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (2 dated inside the "
       "window), stops at line 3: 1 error, 0 warnings\n",
       1},
      // The last event of the window unreadable: zumar loses it, an error in the same
      // words with a window as without one (and from zumar-convert).
      {"unreadable last event of the window", kBadLast, kDecember,
       "cat.txt:3:12: error: zumar cannot read this event line: a listing that reaches it "
       "stops here and loses this event: F6103 invalid character in real field in the origin "
       "seconds (F4.1, columns 12-15: \"2X.4\")\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (1 dated inside the "
       "window), stops at line 3: 1 error, 0 warnings\n",
       1},
      {"unreadable date in the window",
       {event("991201"), " SSS", with(event("991205"), 1, "99X2"), " SSS"},
       kDecember,
       "cat.txt:3:1: error: zumar cannot read this event line: a listing that reaches it "
       "stops here and loses this event: F6101 invalid character in integer field in the "
       "short date (I6, columns 1-6: \"99X205\")\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (1 dated inside the "
       "window), stops at line 3: 1 error, 0 warnings\n",
       1},
      // Dated after the window, it is the window's own end: zumar stops there anyway.
      {"unreadable line after the window",
       kBadLast,
       {"19991201", "19991203"},
       "cat.txt:3:12: note: the listing stops here: this event line, dated 19991205, is after "
       "the window and cannot be read: F6103 invalid character in real field in the origin "
       "seconds (F4.1, columns 12-15: \"2X.4\")\n"
       "cat.txt: window 19991201 to 19991203: 1 event read, 1 listed (1 dated inside the "
       "window), stops at line 3: 0 errors, 0 warnings\n",
       0},
      {"comma moves the later fields",
       {event("991201"), " SSS", with(event("991205"), 12, "2,.4"), " SSS"},
       {},
       "cat.txt:3:14: error: zumar cannot read this event line: a listing that reaches it "
       "stops here and loses this event: F6101 invalid character in integer field in the latitude "
       "degrees (I4, columns 14-17: \".4  \")\n"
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
      {"lines end in CR alone",
       {event("991201") + "\r KIV\r SSS\r" + event("991205") + "\r SSS"},
       {},
       "cat.txt:1:81: warning: lines end in CR without LF: zumar reads this line and the 4 "
       "after it, up to the next LF, as one line and sees only the 80 characters before the "
       "first CR\n"
       "cat.txt:1:1: error: the catalog ends before the terminator of this event: a window "
       "that holds it does not list it\n"
       "cat.txt: 1 event: 1 error, 1 warning\n",
       1},
      {"a CR inside a station line",
       {event("991201"), " KIV\r BEY", " SSS"},
       kDecember,
       "cat.txt:2:5: warning: a CR in column 5 ends this line for zumar: it sees the 4 "
       "characters before the CR and not the 4 after it (\" BEY\")\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 1 listed (1 dated inside the "
       "window), reads to the end: 0 errors, 1 warning\n",
       0},
      {"depth beyond whole kilometres in the window", kFatalDepth, kDecember,
       "cat.txt:1:32: error: zumar ends the run here with run-time error M6101 (exit status "
       "129): depth 1e+19 cannot be rounded to whole kilometres\n"
       "cat.txt: window 19991201 to 19991231: 1 event read, 0 listed before run-time error "
       "M6101 (1 dated inside the window), stops at line 1: 1 error, 0 warnings\n",
       1},
  };
}

// The name cat.txt and the relative path are part of the expected text: the report repeats the
// name as it was given, so the run takes place inside the temporary directory.
TEST(Checker, ReportsEachFindingAtItsLineAndColumn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    support::writeFile(dir.file("cat.txt"), catalogText(c.lines));
    std::vector<std::string> arguments;
    // The option takes the two arguments after it, so the catalog name has to be added behind
    // them.
    if (!c.window.empty()) arguments = {"--window", c.window[0], c.window[1]};
    arguments.push_back("cat.txt");
    support::RunResult result = runCheck(dir.path, arguments);
    // The whole output is compared, which also fixes the order of the findings and shows that no
    // further one appears.
    EXPECT_EQ(result.out, c.report);
    // Findings belong to standard output, errors included; standard error is left for failures of
    // the check itself.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
  }
}

// The number of events is taken from the example's own text, so the example can grow without a
// change here. Exactly zero errors and warnings are required, not just status 0, which a warning
// would also give.
TEST(Checker, TheExampleCatalogIsClean) {
  std::string example = support::sourceDir() + "/examples/catalog.txt";
  std::string text = support::readFile(example);
  size_t terminators = 0;
  // Counts the lines that begin with " SSS". Stepping on by one after each match keeps find from
  // returning the same place again. A terminator on the very first line would not be counted, as
  // no newline stands before it.
  for (size_t at = 0; (at = text.find("\n SSS", at)) != std::string::npos; ++at) ++terminators;
  support::RunResult result = runCheck(".", {example});
  EXPECT_EQ(result.out,
            example + ": " + std::to_string(terminators) + " events: 0 errors, 0 warnings\n");
  EXPECT_EQ(result.status, 0);
}

// Covers the three statuses: 0 for no error found, 1 for an error in a catalog, 2 when the
// arguments or a file could not be used.
TEST(Checker, ExitStatuses) {
  TempDir dir;
  support::writeFile(dir.file("clean.txt"), catalogText(kClean));
  support::writeFile(dir.file("bad.txt"), catalogText(kBackwards));
  // A directory has to be tried separately from a missing file: on Linux opening one for reading
  // succeeds, so the failure cannot come from that open.
  mkdir(dir.file("folder").c_str(), 0755);
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // Expected after mistakes in the arguments. A file that cannot be read gets its one message
  // without it.
  const std::string usage =
      "Usage: zumar-check [--window START END] CATALOG...\n"
      "Try 'zumar-check --help' for more information.\n";
  // With several catalogs the worst status wins: a bad catalog beside a clean one gives 1, and a
  // missing file after a bad one raises the 1 to 2. The empty braces stand for a run with no
  // arguments at all, and "--" ends the options, so the name behind it is a catalog.
  const Row rows[] = {
      {{"clean.txt"}, 0, ""},
      {{"clean.txt", "bad.txt"}, 1, ""},
      {{}, 2, "zumar-check: no catalog given\n" + usage},
      {{"--frobnicate", "clean.txt"}, 2, "zumar-check: unknown option --frobnicate\n" + usage},
      {{"--window", "19991201"}, 2, "zumar-check: --window needs START and END\n" + usage},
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
  // Trying to read a missing catalog must not create it, as an open with a create flag would.
  EXPECT_FALSE(support::fileExists(dir.file("missing.txt")));
}

TEST(Checker, AnUnreadableCatalogIsAnError) {
  // Permission bits do not stop root, so the open would succeed and the expected message could not
  // appear.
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
  // rfind with position 0 can match at the start alone, so this tests a prefix. The rest of the
  // help may change without breaking the test.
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

// Uses a catalog with a finding, so that the reporting path is exercised as well as the reading.
TEST(Checker, LeavesTheCatalogAsItWas) {
  TempDir dir;
  std::string path = dir.file("cat.txt");
  std::string text = catalogText(kNoTerminator);
  support::writeFile(path, text);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // Both kinds of run are made before the file is looked at again, since a report with a window
  // and one without are produced differently.
  runCheck(dir.path, {"cat.txt"});
  runCheck(dir.path, {"--window", "19991201", "19991231", "cat.txt"});
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(support::readFile(path), text);
  // Equal text is not enough: a rewrite with the same bytes would pass that comparison but move
  // the modification time. The nanoseconds matter because the whole test can finish within one
  // second.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A catalog that may only be read is checked all the same.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Status 1 is the missing terminator being found. A failure to open the file would give 2.
  EXPECT_EQ(runCheck(dir.path, {"cat.txt"}).status, 1);
}

// The counts of zumar's end summary (" Считано событий ", I6 and " Записано событий ", I6;
// the console takes each record's leading blank for carriage control).
bool summaryCounts(const std::string& out, int& read, int& written) {
  // The labels must be searched for in the bytes zumar writes, which are CP866, one byte a letter.
  // The first label is 16 bytes there, but would be 30 in UTF-8, so both the search and the offset
  // behind it depend on the conversion.
  static constexpr auto kRead = cp866::text("Считано событий ");
  static constexpr auto kWritten = cp866::text("Записано событий ");
  size_t r = out.find(kRead.view());
  size_t w = out.find(kWritten.view());
  // Without both labels there is no summary, as when zumar ended early. The caller's variables are
  // then left as they were.
  if (r == std::string::npos || w == std::string::npos) return false;
  // The number is right-aligned in six columns; atoi skips the blanks before it and stops at the
  // end of the six characters, so text that follows is not taken in.
  read = std::atoi(out.substr(r + kRead.length, 6).c_str());
  written = std::atoi(out.substr(w + kWritten.length, 6).c_str());
  return true;
}

// Holds the checker's prediction against the real program: checkCatalog walks a catalog, zumar
// then reads the same file with the same window, and the two pairs of counts must match.
// checkCatalog is called in this process because the counters are needed as numbers, not as report
// text.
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
  // The example is also cut at several places: the full span, a part inside it, the second month
  // alone, a span ending before December 1999, six-digit dates, and a window that starts after it
  // ends. The last two have ends that are legal numbers but no useful dates or order.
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
    // Plain atoi suffices since the windows here are bare digits. How unusual answers are read is
    // tested in CheckerWindow.
    zumar::catalog::Window window{std::atoi(run.window[0].c_str()),
                                  std::atoi(run.window[1].c_str())};
    // The findings are tested elsewhere; here they are thrown away and the returned walk is what
    // counts.
    std::FILE* sink = std::fopen("/dev/null", "w");
    zumar::check::CatalogResult checked =
        zumar::check::checkCatalog(path.c_str(), &window, sink, sink);
    std::fclose(sink);

    // Answers in the order zumar asks for them, one to a line: the catalog, the listing file, both
    // ends of the window together, and two more it needs to finish the run.
    std::string answers =
        "cat.txt\nlist.txt\n" + run.window[0] + " " + run.window[1] + "\nTITLE\n01\n";
    support::RunResult zumar = support::runZumar({}, answers, dir.path);
    // A run-time error ends zumar with 128 plus its number, so M6101 gives 129. The counts are not
    // compared for such a run, as the end summary belongs to a run that finishes.
    if (checked.walk.stop == zumar::catalog::Stop::fatal) {
      EXPECT_EQ(zumar.status, 128 + checked.walk.fatal.number());
      continue;
    }
    // Starting from -1 keeps a count that was not found apart from a true count of 0.
    int read = -1;
    int written = -1;
    ASSERT_TRUE(summaryCounts(zumar.out, read, written)) << zumar.err;
    // zumar itself ends with 0 even for catalogs in which the checker finds errors: losing an
    // event is no failure to it, which is why the counts have to be compared.
    EXPECT_EQ(zumar.status, 0);
    EXPECT_EQ(checked.walk.counters.read, read);
    EXPECT_EQ(checked.walk.counters.written, written);
  }
}

}  // namespace

namespace {

// The page must hold the number in bold and, on the next line, the text exactly as the table has
// it, so a changed message has to be changed in both places. The test looks in one direction: an
// entry on the page for a number no longer in the table goes unnoticed.
TEST(ManualPages, ListEveryErrorNumberWithItsText) {
  std::string page = support::readFile(support::sourceDir() + "/man/zumar.1");
  int count = 0;
  const rio::MessageEntry* table = rio::messageTable(count);
  // With an empty table the loop below would check nothing and the test would pass.
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    std::string entry =
        ".B " + std::to_string(table[i].number) + "\n" + std::string(table[i].text) + "\n";
    // EXPECT rather than ASSERT, so one run names all the entries that are absent.
    EXPECT_NE(page.find(entry), std::string::npos) << entry;
  }
}

}  // namespace

namespace {

using support::TempDir;

// Runs the built zumar-check in `directory`; `prepare` runs in the child first (to
// redirect or close a stream, or to change its view of the system).
support::RunResult runBuilt(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::function<void()>& prepare = {}) {
  // Unlike runCheck, this replaces the child with the real program, so its start, its handling of
  // the standard streams and its exit are tested too.
  return support::runInChild(
      [&] {
        // Has to come before execv: descriptors and the mount namespace carry over into the new
        // program, and after a successful execv no code of this function runs.
        if (prepare) prepare();
        std::vector<char*> argv{const_cast<char*>(ZUMAR_CHECK_BINARY)};
        for (const std::string& argument : arguments)
          argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(ZUMAR_CHECK_BINARY, argv.data());
        // Reached just when execv failed. 126 lies outside the checker's own 0, 1 and 2, so a
        // program that could not be started is not mistaken for a result.
        _exit(126);
      },
      {}, directory);
}

std::string cleanCatalog() {
  return catalogText(kClean);
}

// Each window is given to the checker as two arguments. If it is accepted, the same text goes to
// zumar as one answer with a blank between, and the summary of the check must carry zumar's
// counts.
TEST(CheckerWindow, ReadsTheWindowAsZumarReadsItsAnswer) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), cleanCatalog());
  // Begins with a newline because the rows hold their message without one.
  const std::string usage =
      "\nUsage: zumar-check [--window START END] CATALOG...\n"
      "Try 'zumar-check --help' for more information.\n";
  // A row either has `taken`, for an answer that is accepted, or `err`, for one that is refused.
  // `warning` has a default so that the ordinary rows can leave it out.
  struct Row {
    std::string start;
    std::string end;
    std::string taken;  // "A to B" as the summary shows it, or empty
    std::string err;
    std::string warning = {};
  };
  // Both arguments are read as one list. 16#1310ABF is hexadecimal for 19991231. The range is
  // symmetrical: 2147483647 and -2147483647 pass, while -2147483648 is refused although 32 bits
  // could hold it. "2*19991201" supplies both values, so the second argument is not used; a slash
  // ends the list and leaves the end of the window at 0; two dates in the first argument push the
  // second one out.
  const Row rows[] = {
      {"19991201", "19991231", "19991201 to 19991231", ""},
      {"+19991201", " 019991231 ", "19991201 to 19991231", ""},
      {"19991201,", "16#1310ABF", "19991201 to 19991231", ""},
      {"19991201", "2147483647", "19991201 to 2147483647", ""},
      {"-2147483647", "19991231", "-2147483647 to 19991231", ""},
      {"19991201", "2147483648", "",
       "zumar-check: --window: zumar ends the run at the window answer \"19991201 2147483648\": "
       "run-time error F6100, integer too large for its item"},
      {"-2147483648", "19991231", "",
       "zumar-check: --window: zumar ends the run at the window answer \"-2147483648 19991231\": "
       "run-time error F6100, integer too large for its item"},
      {"1999-12-01", "19991231", "",
       "zumar-check: --window: zumar ends the run at the window answer \"1999-12-01 19991231\": "
       "run-time error F6101, invalid character in integer field"},
      {"0*5", "19991231", "",
       "zumar-check: --window: zumar ends the run at the window answer \"0*5 19991231\": "
       "run-time error F6502, invalid repeat count"},
      {"'19991201'", "19991231", "",
       "zumar-check: --window: zumar ends the run at the window answer \"'19991201' 19991231\": "
       "run-time error F6504, value is not an integer"},
      // Taken as zumar takes them, with a warning.
      {"2*19991201", "19991231", "19991201 to 19991201", "",
       "\"2*19991201\" holds a repeat count: zumar takes the window answer "
       "\"2*19991201 19991231\" as 19991201 to 19991201"},
      {"19991201/", "19991231", "19991201 to 0", "",
       "\"19991201/\" holds a slash: zumar takes the window answer \"19991201/ 19991231\" as "
       "19991201 to 0"},
      {"19991201 19991202", "19991231", "19991201 to 19991202", "",
       "\"19991201 19991202\" and \"19991231\" are not one date each: zumar takes the window "
       "answer \"19991201 19991202 19991231\" as 19991201 to 19991202"},
      {"19991201", "", "",
       "zumar-check: --window: the window answer \"19991201 \" holds fewer than two values: "
       "zumar would read on at the next line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start + "|" + row.end);
    support::RunResult checked = runCheck(dir.path, {"--window", row.start, row.end, "cat.txt"});
    // A refused window stops the program before it looks at the catalog: status 2 and no report,
    // although cat.txt is in order. zumar is not run for these rows.
    if (!row.err.empty()) {
      EXPECT_EQ(checked.err, row.err + usage);
      EXPECT_EQ(checked.status, 2);
      EXPECT_EQ(checked.out, "");
      continue;
    }
    EXPECT_EQ(checked.err, "");
    EXPECT_NE(checked.out.find("cat.txt: window " + row.taken + ": "), std::string::npos)
        << checked.out;
    // Tests both directions: a warning where the row has one and none where it does not. The
    // "--window: " in the searched text matters, because the warning that an end such as
    // 2147483647 is no date begins without it and may appear here.
    EXPECT_EQ(checked.out.find("zumar-check: warning: --window: ") != std::string::npos,
              !row.warning.empty())
        << checked.out;
    if (!row.warning.empty()) {
      EXPECT_NE(checked.out.find("zumar-check: warning: --window: " + row.warning + "\n"),
                std::string::npos)
          << checked.out;
    }
    // zumar, given the same answer, reads and lists what the check says.
    support::RunResult zumar = support::runZumar(
        {}, "cat.txt\nlist.txt\n" + row.start + " " + row.end + "\nTITLE\n01\n", dir.path);
    int read = -1;
    int written = -1;
    ASSERT_TRUE(summaryCounts(zumar.out, read, written)) << zumar.err;
    // The check ran in a child, so its counts exist here as text and zumar's are put into the same
    // words, with the singular for 1: "1 event read, 0 listed".
    EXPECT_NE(checked.out.find(": " + std::to_string(read) + " event" + (read == 1 ? "" : "s") +
                               " read, " + std::to_string(written) + " listed"),
              std::string::npos)
        << checked.out;
  }
}

// Calls the reader directly, since its result has more than two states: false with an error
// number, or true with text in `problem` that amounts to a warning.
TEST(CheckerWindow, IsAFunctionOfItsOwn) {
  zumar::catalog::Window window;
  zumar::catalog::WindowProblem problem;
  ASSERT_TRUE(zumar::catalog::readWindow("19991201", "19991231", window, problem));
  EXPECT_EQ(window.start, 19991201);
  EXPECT_EQ(window.end, 19991231);
  // One WindowProblem serves all the calls. The number 0 expected further down therefore also
  // shows that a later success does not keep the number left by this failure.
  EXPECT_FALSE(zumar::catalog::readWindow("99999999999", "1", window, problem));
  EXPECT_EQ(problem.number, rio::kIntegerTooLarge);
  EXPECT_TRUE(zumar::catalog::readWindow("2*1", "1", window, problem));
  EXPECT_EQ(window.end, 1);
  EXPECT_EQ(problem.number, 0);
  // An accepted answer with number 0 and a text: this is how a repeat count is reported without
  // being an error.
  EXPECT_NE(problem.text[0], '\0');
}

// A device is recognised by the part before the dot, in capitals or not, so "nul.txt" and
// "LPT1.cat" are devices. The files really exist and hold a clean catalog; the error is that zumar
// would not read them.
TEST(Checker, ANameThatZumarTakesForADeviceIsAnError) {
  TempDir dir;
  for (const char* name : {"nul.txt", "con.dat", "err.x", "aux", "line.txt", "LPT1.cat"}) {
    SCOPED_TRACE(name);
    support::writeFile(dir.file(name), cleanCatalog());
    support::RunResult result = runCheck(dir.path, {"--window", "19991201", "19991231", name});
    // The expected device comes from the same library call that decides it, so the test checks the
    // report and not the spelling of the device. An empty name would mean an ordinary file.
    std::string device(rio::deviceName(name));
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(result.out, std::string(name) + ":1:1: error: zumar takes the name \"" + name +
                              "\" for its device " + device +
                              " and does not read this file (a name with a directory, such as ./" +
                              name + ", names the file)\n" + name +
                              ": read by zumar as its device " + device +
                              ": 1 error, 0 warnings\n");
    EXPECT_EQ(result.status, 1);
  }
  // With a directory before it, or a longer base, the name is a file's.
  support::writeFile(dir.file("nul1.txt"), cleanCatalog());
  // "./nul.txt" is the file written by the loop above, so this part has to follow it. The same
  // content that was an error as "nul.txt" is now read and found clean.
  for (const char* name : {"./nul.txt", "nul1.txt"}) {
    SCOPED_TRACE(name);
    support::RunResult result = runCheck(dir.path, {name});
    EXPECT_EQ(result.out, std::string(name) + ": 2 events: 0 errors, 0 warnings\n");
    EXPECT_EQ(result.status, 0);
  }
  // zumar itself lists nothing from nul.txt: it reads the null device.
  support::RunResult zumar =
      support::runZumar({}, "nul.txt\nlist.txt\n19991201 19991231\nTITLE\n01\n", dir.path);
  int read = -1;
  int written = -1;
  ASSERT_TRUE(summaryCounts(zumar.out, read, written)) << zumar.err;
  // The file nul.txt in this directory holds two events dated inside the window. Zero events read
  // shows that zumar did not open it, which bears out the checker's error.
  EXPECT_EQ(read, 0);
}

// A CR just before the LF, or at the end of the file, costs no text. The warning is due when
// something else stands between the first CR and the end of the line.
TEST(Checker, WarnsOfTextThatACrHides) {
  TempDir dir;
  const std::string line(kEventLine);
  struct Row {
    std::string text;
    std::string findings;
  };
  const Row rows[] = {
      // What zumar drops is only CRs, or bytes 26 and 0 at the very end: nothing is hidden.
      {line + "\r\r\n SSS\r\n", ""},
      {line + "\n SSS\n", ""},
      {line + "\r\n SSS\r", ""},
      {line + "\r\n SSS\r\x1a\x1a", ""},
      {line + "\r\n SSS\r\x1a\r\n",
       "cat.txt:2:5: warning: a CR in column 5 ends this line for zumar: it sees the 4 "
       "characters before the CR and not the 1 after it (\"\\x1A\")\n"},
      {line + "\r\n SSS\r" + line + "\r SSS\r" + line + "\r SSS",
       "cat.txt:2:5: warning: lines end in CR without LF: zumar reads this line and the 4 after "
       "it, up to the end of the catalog, as one line and sees only the 4 characters before the "
       "first CR\n"},
      {"\r" + line + "\r\n SSS\r\n",
       "cat.txt:1:1: warning: a CR in column 1 ends this line for zumar: it sees the 0 "
       "characters before the CR and not the 80 after it (\"9203150512 23.4  4330.5 \"...)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    support::writeFile(dir.file("cat.txt"), row.text);
    support::RunResult result = runCheck(dir.path, {"cat.txt"});
    std::string warnings;  // the findings about CRs
    // Takes the output apart at its newlines. Other findings and the summary are left out, since
    // hiding text can cause further errors, such as a first line that is no event line, and those
    // are not the subject here.
    for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string finding = result.out.substr(at, end + 1 - at);
      if (finding.find(" CR") != std::string::npos) warnings += finding;
    }
    EXPECT_EQ(warnings, row.findings) << result.out;
  }
}

// Every open after the catalog's own fails and is counted: the check must need none.
int openCalls = 0;
// Stands in for the platform's open. The first call goes to systemCalls(), the real function;
// going through platform() would lead straight back here. From the second call on it fails as open
// does, with -1 and errno set.
int refuseOpen(const char* path, int flags, mode_t mode) {
  if (openCalls++ == 0) return rio::systemCalls().open(path, flags, mode);
  errno = EACCES;
  return -1;
}

TEST(CheckerCatalog, IsReadThroughTheDescriptorTheCheckOpened) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), catalogText(kNoTerminator));
  support::RunResult result = support::runInChild(
      [&] {
        // Replaced inside the child, so the table and the counter of the test program itself are
        // untouched for the tests that follow.
        rio::platform().open = refuseOpen;
        zumar::catalog::Window window{19991201, 19991231};
        zumar::check::CatalogResult checked =
            zumar::check::checkCatalog("cat.txt", &window, stdout, stderr);
        std::fflush(nullptr);
        // The exit status carries two results: with exactly one open it is the check's own status,
        // otherwise 100 plus the count, so 102 would mean a second open was tried.
        _exit(openCalls == 1 ? checked.status : 100 + openCalls);
      },
      {}, dir.path);
  // 1 is the missing terminator, so the catalog was read to the point of a finding through the
  // first descriptor.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("2 events read, 2 listed"), std::string::npos) << result.out;
}

// The check opens, reads and closes its catalog through the table of platform calls: a
// failed call there is reported as the program meets it, with status 2.
TEST(CheckerCatalog, FailedPlatformCallsAreReported) {
  // `call` has a meaning only while `pread` is false; the pread row leaves it at its default
  // value.
  struct Row {
    const char* name;
    support::faults::Call call;  // or pread, when `pread`
    bool pread;
    int error;
    std::string err;
  };
  // A failed open or fstat is reported with the system's own text for the error. A failed pread or
  // lseek is met while records are being read and appears as F6500, without the system's text.
  const Row rows[] = {
      {"open", support::faults::Call::open, false, EACCES,
       "zumar-check: cat.txt: Permission denied\n"},
      {"fstat", support::faults::Call::fstat, false, EIO,
       "zumar-check: cat.txt: Input/output error\n"},
      {"pread", {}, true, EIO, "zumar-check: cat.txt: cannot be read: F6500 read failed\n"},
      {"lseek", support::faults::Call::lseek, false, EIO,
       "zumar-check: cat.txt: cannot be read: F6500 read failed\n"},
  };
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), catalogText(kClean));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::RunResult result = support::runInChild(
        [&] {
          if (row.pread) {
            // The table holds plain function pointers, so the lambda may capture nothing. That is
            // why EIO is written out here and not taken from the row.
            rio::platform().pread = [](int, void*, size_t, off_t) -> ssize_t {
              errno = EIO;
              return -1;
            };
          } else {
            // The rule is installed in the child before the check starts, so the catalog's first
            // use of the chosen call already fails, and it goes away with the child.
            support::faults::Rule rule;
            rule.active = true;
            rule.call = row.call;
            rule.errors = {row.error};
            rule.spareStreams = true;
            support::faults::install(rule);
          }
          zumar::catalog::Window window{19991201, 19991231};
          int status = zumar::check::checkCatalog("cat.txt", &window, stdout, stderr).status;
          std::fflush(nullptr);
          _exit(status);
        },
        {}, dir.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, row.err);
    // A catalog that could not be read gets no summary line, which could be taken for a count of
    // its events.
    EXPECT_EQ(result.out, "");
  }
}

// The kernel reports what is done to the file, whichever function the program uses for it. The
// built program is run, so no open by the test's own code is mixed in.
TEST(CheckerCatalog, IsOpenedOnceForReadingAndNeverWritten) {
  TempDir dir;
  std::string path = dir.file("cat.txt");
  support::writeFile(path, cleanCatalog());
  // Non-blocking, so that the reading loop below ends once the queue is empty instead of waiting
  // for more events. Close-on-exec keeps the descriptor out of the program under test.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) GTEST_SKIP() << "no inotify here";
  // The watch is set after the file was written; otherwise the test's own open and write would be
  // counted.
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY), 0);
  support::RunResult result = runBuilt(dir.path, {"--window", "19991201", "19991231", "cat.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  int opens = 0;
  int writes = 0;
  // The buffer is read as inotify_event structures through a cast, so it needs their alignment and
  // not just that of char.
  alignas(inotify_event) char events[4096];
  // One read can return several events. An empty queue gives -1 and ends the loop.
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opens;
      // IN_CLOSE_WRITE also catches a file opened for writing and closed again without a byte
      // being written.
      if (event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) ++writes;
      // The structure is followed by `len` bytes of name, so the step to the next event has to
      // include them.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(writes, 0);
}

// Shows that the check reads through the descriptor it holds and not by opening it again under
// /proc/PID/fd, which is made empty here.
TEST(CheckerCatalog, NeedsNoPathToItsDescriptor) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), cleanCatalog());
  support::RunResult result =
      runBuilt(dir.path, {"--window", "19991201", "19991231", "cat.txt"}, [] {
        // This process's descriptors hidden under an empty directory of its own.
        std::string fds = "/proc/" + std::to_string(getpid()) + "/fd";
        // The order matters: a mount namespace of its own first, then no propagation back to the
        // one it was copied from, and then the mount that covers the directory. In another order
        // the mount could reach the rest of the system. The process number stays the same across
        // execv, so it is the checker's own directory that is covered.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", fds.c_str(), "tmpfs", 0, nullptr) != 0)
          _exit(77);
      });
  // These calls need rights a test run may not have. 77 is not a status of the checker, so it can
  // mean a skipped test without hiding a result.
  if (result.status == 77) GTEST_SKIP() << "no mount namespace here to hide /proc/PID/fd";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "cat.txt: window 19991201 to 19991231: 2 events read, 2 listed (2 dated inside the "
            "window), reads to the end: 0 errors, 0 warnings\n");
  EXPECT_EQ(result.status, 0);
}

// Each step that fails leaves the child with a number of its own, from 99 down to 93, so the exit
// status tells which one it was.
TEST(ReadOnlyUnit, ReadsFromTheDescriptorAndNeverWritesIt) {
  TempDir dir;
  std::string path = dir.file("cat.txt");
  support::writeFile(path, "first\r\nsecond\r\n");
  support::RunResult result = support::runInChild([&] {
    // A descriptor open for writing too, past the first line: the unit still only reads.
    int fd = open(path.c_str(), O_RDWR);
    // "first" and its CR and LF take 7 bytes, so offset 7 is the start of "second". The unit must
    // begin at the descriptor's position and not at the start of the file.
    if (fd < 0 || lseek(fd, 7, SEEK_SET) != 7) _exit(99);
    auto ask = rio::StatusRequest::endAndErrors;
    if (rio::connectReadOnly(3, fd, "cat.txt", ask) != 0) _exit(98);
    rio::InputRecord record;
    // The record comes without its line end. Getting "first" here would mean that the unit had
    // gone back to the beginning.
    if (rio::fetchRecord(3, record, ask) != 0 ||
        std::string(record.data, record.length) != "second")
      _exit(97);
    // The descriptor itself would allow the write, as it was opened O_RDWR; the refusal has to
    // come from the unit.
    if (rio::writeRecord(3, "x", ask) != rio::kWriteRefused) _exit(96);
    // Must come before unit 3 is closed: the name given with the descriptor counts as connected
    // for that time, so a second unit cannot open it.
    if (rio::openUnit(4, "cat.txt", ask) != rio::kAlreadyConnected) _exit(95);
    if (rio::closeUnit(3, ask) != 0) _exit(94);
    // The descriptor stays open with its owner.
    _exit(fcntl(fd, F_GETFD) >= 0 ? 0 : 93);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(support::readFile(path), "first\r\nsecond\r\n");
}

// Output that cannot be written must not pass for a good result, so a failed write gives status 2
// and a message on standard error. The built program is used because what happens to its buffer at
// the end of the run belongs to the test.
TEST(CheckerOutput, AFailedWriteOfItsOwnOutputIsStatusTwo) {
  TempDir dir;
  support::writeFile(dir.file("cat.txt"), cleanCatalog());
  // Events without terminators: a finding each, stdio's buffer filled many times over.
  Lines many;
  // The long report makes writes fail while the check is still running. With the short one the
  // text fits in the buffer, and the failure comes when that is flushed at the end.
  for (int i = 0; i < 200; ++i) many.insert(many.end(), {event("991201"), " KIV"});
  support::writeFile(dir.file("long.txt"), catalogText(many));
  auto toFull = [] {
    // /dev/full can be opened, but a write to it fails with ENOSPC. After dup2 it takes the place
    // of the captured standard output.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) != 1) _exit(77);
    close(full);
  };
  // With descriptor 1 free, the next open would be given that number, so a catalog could end up
  // where the report is written. The run must still report a bad descriptor, and the file is
  // compared at the end of the test.
  auto closed = [] { close(1); };
  // A pipe whose reader has gone: a failed write, not a death by SIGPIPE.
  auto readerGone = [] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 1) != 1) _exit(77);
    // The child's own reading end must be closed too, or the pipe would still have a reader and
    // the writes would not fail. Descriptor 1 stays as the writing end.
    close(ends[0]);
    close(ends[1]);
  };
  struct Row {
    std::vector<std::string> arguments;
    std::function<void()> prepare;
    std::string err;
  };
  const std::string full = "zumar-check: write error: No space left on device\n";
  const std::string badFd = "zumar-check: write error: Bad file descriptor\n";
  const std::string brokenPipe = "zumar-check: write error: Broken pipe\n";
  // --help and --version are held to the same rule as a report. The long catalog is used for the
  // broken pipe, where the error arises in the middle of the output.
  const Row rows[] = {
      {{"--help"}, toFull, full},
      {{"--version"}, closed, badFd},
      {{"cat.txt"}, toFull, full},
      {{"--window", "19991201", "19991231", "cat.txt"}, closed, badFd},
      {{"long.txt"}, toFull, full},
      {{"long.txt"}, readerGone, brokenPipe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    support::RunResult result = runBuilt(dir.path, row.arguments, row.prepare);
    // 77 comes from `prepare` when it could not set up the stream; the comparisons after it would
    // then say nothing about the checker.
    ASSERT_NE(result.status, 77) << "no /dev/full";
    EXPECT_EQ(result.err, row.err);
    // For long.txt this also shows that a failed write outranks the 1 its findings would give.
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_EQ(support::readFile(dir.file("cat.txt")), cleanCatalog());
}

}  // namespace
