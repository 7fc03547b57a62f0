// Faults from outside: a full disk, refused access, unreadable catalogs, standard input
// that ends or closes, absurd line lengths and bytes, every platform call failing in
// turn, and the conversions under floating-point traps. Each case checks the report on
// standard error, the exit status and what is left on disk.
#include "test_support/faults.h"

#include <fcntl.h>
#include <fenv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "catalog/reader.h"
#include "recordio/fields/input.h"
#include "recordio/fields/output.h"
#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/text/cp866.h"
#include "recordio/units/units.h"
#include "test_support.h"
#include "zumar/driver.h"
#include "zumar/listing.h"

namespace {

using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;

const std::string kClosing(cp866::text("Конец работы программы ZUMAR ").view());
const std::string kRead(cp866::text("Считано событий ").view());
const std::string kWritten(cp866::text("Записано событий ").view());
constexpr size_t kBlock = 1024;
// A child that runs longer than this hangs.
constexpr unsigned kChildSeconds = 30;

std::string answers(const std::string& source = "catalog.txt",
                    const std::string& listing = "listing.txt",
                    const std::string& window = "19000101 29991231",
                    const std::string& title = "FAULTS", const std::string& number = "07") {
  return source + "\n" + listing + "\n" + window + "\n" + title + "\n" + number + "\n";
}

// A valid event line of the given short date (80 columns), and a catalog of `events`
// events with station counts cycling through 0 to 11, all on one date.
std::string eventLine(int shortDate) {
  char line[96];
  snprintf(line, sizeof line,
           "%06d0512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40",
           shortDate);
  return line;
}

std::string catalogOf(int events) {
  static const char* const kCodes[] = {"KIV", "BEY", "NAG", "KNG", "GUM", "MIC",
                                       "KYB", "VLD", "BAK", "UCH", "GEL", "ANN"};
  std::string catalog;
  for (int i = 0; i < events; ++i) {
    catalog += eventLine(920315) + "\r\n";
    for (int s = 0; s < i % 12; ++s) catalog += std::string(" ") + kCodes[s] + "  56.75 P\r\n";
    catalog += " SSS\r\n";
  }
  return catalog;
}

std::string summaryOf(int read, int written) {
  char text[96];
  snprintf(text, sizeof text, "%6d", read);
  std::string bytes = kRead + text;
  snprintf(text, sizeof text, "%6d", written);
  return bytes + "\r\n" + kWritten + text;
}

// The end of standard output after a normal run.
std::string normalEnd() {
  return "\r\n\r\n" + kClosing + "\r\n\r\n";
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The reports on standard error, in order; false when it holds anything else.
struct Report {
  int number;
  std::string op;
  std::string name;
};
bool parseReports(const std::string& err, std::vector<Report>& reports) {
  static const std::regex kReport(
      "\r\nrun-time error F([0-9]{4}): (OPEN|CLOSE|READ|WRITE)\\(([^)]*)\\)\r\n- ([^\r]*)\r\n");
  reports.clear();
  auto at = err.cbegin();
  std::smatch match;
  while (at != err.cend()) {
    if (!std::regex_search(at, err.cend(), match, kReport, std::regex_constants::match_continuous))
      return false;
    int number = std::stoi(match[1]);
    if (match[4] != std::string(rio::messageText(number))) return false;
    reports.push_back({number, match[2], match[3]});
    at = match[0].second;
  }
  return true;
}

using support::faults::Call;
using support::faults::kCallNames;

using Rule = support::faults::Rule;

// Whether runDriver's runs read and write disk files in large calls. The cases that
// count calls, blocks and offsets of failures count them in 1024-byte calls; the
// differential cases show that large calls leave the same.
bool gLargeCalls = false;

// Runs the whole tool in a child under the rule, logging its calls to `log` if given.
// `before` runs in the child first (limits, signals).
RunResult runDriver(const TempDir& dir, const std::string& input, const Rule& rule = {},
                    const std::string& log = "", void (*before)() = nullptr) {
  return support::runInChild(
      [&] {
        alarm(kChildSeconds);
        rio::detail::setLargeFileCalls(gLargeCalls);
        if (before) before();
        support::faults::install(rule, log);
        static char program[] = "zumar";
        static char* argv[] = {program, nullptr};
        zumar::runDriver(1, argv);
      },
      input, dir.path);
}

// One logged call of a run.
struct LoggedCall {
  std::string call;
  int fd;
  std::string path;
};
std::vector<LoggedCall> readLog(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::string text = readFile(path);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    calls.push_back(
        {line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return calls;
}

struct Faults : ::testing::Test {
  TempDir dir;
  std::string catalogPath() const { return dir.file("catalog.txt"); }
  std::string listingPath() const { return dir.file("listing.txt"); }
  RunResult zumar(const std::string& input) { return support::runZumar({}, input, dir.path); }
};

// The listing of a run that nothing disturbed, for comparing prefixes with.
struct Undisturbed {
  RunResult result;
  std::string listing;
};
Undisturbed undisturbedRun(Faults& test, const std::string& input = answers()) {
  Undisturbed run{runDriver(test.dir, input), {}};
  run.listing = readFile(test.listingPath());
  unlink(test.listingPath().c_str());
  return run;
}

rlim_t gFileSizeLimit = 0;
void limitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{gFileSizeLimit, gFileSizeLimit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
}

TEST_F(Faults, DiskFillsInTheMiddleOfALongListing) {
  writeFile(catalogPath(), catalogOf(600));
  Undisturbed full = undisturbedRun(*this);
  ASSERT_EQ(full.result.status, 0);
  ASSERT_GT(full.listing.size(), 40 * kBlock);
  // A limit on a block boundary stops the write of the next block whole; one inside a
  // block lets that write store part of it, which is a full disk as well.
  for (rlim_t limit : {rlim_t(32 * kBlock), rlim_t(32 * kBlock + 300)}) {
    gFileSizeLimit = limit;
    RunResult result = runDriver(dir, answers(), {}, "", limitFileSize);
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_EQ(result.err, support::ioReport(6422, "WRITE", "listing.txt")) << limit;
    EXPECT_EQ(readFile(listingPath()), full.listing.substr(0, limit)) << limit;
    EXPECT_EQ(result.out.find(kRead), std::string::npos) << limit;
  }
}

TEST_F(Faults, DiskFullReportedByTheSystem) {
  writeFile(catalogPath(), catalogOf(200));
  Undisturbed full = undisturbedRun(*this);
  ASSERT_EQ(full.result.status, 0);
  size_t blocks = full.listing.size() / kBlock;
  ASSERT_NE(full.listing.size() % kBlock, 0u);
  // The 10th block fails while records are added; the last, partly filled one at the
  // close, which the driver does after the closing block.
  struct Case {
    int nth;
    std::string op;
  } cases[] = {{10, "WRITE"}, {int(blocks) + 1, "CLOSE"}};
  for (const Case& c : cases) {
    Rule rule;
    rule.active = true;
    rule.call = Call::write;
    rule.nth = c.nth;
    rule.errors = {ENOSPC};
    rule.path = "listing.txt";
    RunResult result = runDriver(dir, answers(), rule);
    EXPECT_EQ(result.status, 1) << c.nth;
    EXPECT_EQ(result.err, support::ioReport(6422, c.op, "listing.txt")) << c.nth;
    EXPECT_EQ(readFile(listingPath()), full.listing.substr(0, size_t(c.nth - 1) * kBlock)) << c.nth;
    // At the close the end summary has been shown; the failure still ends with status 1.
    EXPECT_EQ(result.out.find(kRead) != std::string::npos, c.op == "CLOSE") << c.nth;
  }
}

TEST_F(Faults, WriteProtectedListingOpensAndRefusesTheFirstRecord) {
  writeFile(catalogPath(), catalogOf(5));
  writeFile(listingPath(), "old listing\r\n");
  // Read-write access is denied, as for a write-protected file (the tests run as root,
  // who is never denied): the open gets read-only access.
  Rule rule;
  rule.active = true;
  rule.call = Call::open;
  rule.nth = 1;
  rule.errors = {EACCES};
  rule.path = "listing.txt";
  rule.openAccess = O_RDWR;
  RunResult result = runDriver(dir, answers(), rule);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, support::ioReport(6421, "WRITE", "listing.txt"));
  EXPECT_EQ(readFile(listingPath()), "old listing\r\n");
}

TEST_F(Faults, DirectoryOrMissingDirectoryAsEitherName) {
  const std::string catalog = catalogOf(3);
  writeFile(catalogPath(), catalog);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  struct Case {
    std::string source, listing;
    int number;
    std::string name;
  } cases[] = {
      {"folder", "listing.txt", 6414, "folder"},
      {"catalog.txt", "folder", 6414, "folder"},
      {"nowhere/c.txt", "listing.txt", 6416, "nowhere/c.txt"},
      {"catalog.txt", "nowhere/l.txt", 6416, "nowhere/l.txt"},
  };
  for (const Case& c : cases) {
    RunResult result = zumar(answers(c.source, c.listing));
    EXPECT_EQ(result.status, 1) << c.source << " " << c.listing;
    EXPECT_EQ(result.err, support::ioReport(c.number, "OPEN", c.name))
        << c.source << " " << c.listing;
    EXPECT_EQ(readFile(catalogPath()), catalog);
    EXPECT_FALSE(support::fileExists(listingPath()));
    EXPECT_FALSE(support::fileExists(dir.file("nowhere")));
  }
}

// Found by fuzzing: the input ends while the file-name prompt waits for a name. The
// report names OPEN with no name (none was given); building it once copied from a
// null pointer.
TEST_F(Faults, InputEndsAtTheFileNamePrompt) {
  writeFile(catalogPath(), catalogOf(2));
  for (const std::string input : {"\n", "catalog.txt\n   \n"}) {
    RunResult result = zumar(input);
    EXPECT_EQ(result.status, 1) << input;
    EXPECT_EQ(result.err, support::ioReport(6501, "OPEN", "")) << input;
    EXPECT_FALSE(support::fileExists(listingPath()));
  }
}

// The listing without its closing block, the last 20 records.
std::string withoutClosingBlock(const std::string& listing) {
  size_t end = listing.size();
  for (int records = 0; records < 20 && end >= 2; ++records)
    end = listing.rfind("\r\n", end - 3) + 2;
  return listing.substr(0, end);
}

// A failing read call is no end of the catalog: the events listed before it stay, the
// closing block is not written, and the run ends with the report.
TEST_F(Faults, FailingCatalogReadIsReportedAfterTheEventsListed) {
  const std::string catalog = catalogOf(60);
  writeFile(catalogPath(), catalog);
  // The last read is the one that would have met the end of the file.
  const int reads = int(catalog.size() / kBlock) + 2;
  for (int nth : {1, 3, 5, reads}) {
    Rule rule;
    rule.active = true;
    rule.call = Call::read;
    rule.nth = nth;
    rule.errors = {EIO};
    rule.path = "catalog.txt";
    RunResult failed = runDriver(dir, answers(), rule);
    std::string failedListing = readFile(listingPath());

    // The same run over the lines that the reads before the failure delivered whole.
    size_t delivered = size_t(nth - 1) * kBlock;
    std::string head;
    if (delivered > 0) head = catalog.substr(0, catalog.rfind('\n', delivered - 1) + 1);
    writeFile(dir.file("head.txt"), head);
    RunResult expected = runDriver(dir, answers("head.txt"));

    ASSERT_EQ(expected.status, 0) << nth;
    EXPECT_EQ(failed.status, 1) << nth;
    EXPECT_EQ(failed.err, support::ioReport(6500, "READ", "catalog.txt")) << nth;
    // The dialogue, and the CR LF of the end of the run; no end summary.
    EXPECT_EQ(failed.out, expected.out.substr(0, expected.out.find(kRead) - 2)) << nth;
    EXPECT_EQ(failedListing, withoutClosingBlock(readFile(listingPath()))) << nth;
  }
}

TEST_F(Faults, StandardInputEndsOrClosesAtEachPrompt) {
  writeFile(catalogPath(), catalogOf(5));
  const std::string lines[] = {"catalog.txt", "listing.txt", "19000101 29991231", "FAULTS", "07"};
  for (bool closed : {false, true}) {
    for (int served = 0; served <= 4; ++served) {
      std::string input;
      for (int i = 0; i < served; ++i) input += lines[i] + "\n";
      writeFile(listingPath(), "old\r\n");
      if (served < 2) unlink(listingPath().c_str());
      // Closed: the read after the served lines fails as a read of a closed stream.
      // Redirected input arrives in one read, so that is the first or the second.
      Rule rule;
      rule.active = closed;
      rule.call = Call::read;
      rule.fd = STDIN_FILENO;
      rule.nth = served == 0 ? 1 : 2;
      rule.errors = {EBADF};
      RunResult result = runDriver(dir, input, rule);
      std::string what = (closed ? "closed after " : "ended after ") + std::to_string(served);
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(result.err, support::ioReport(closed ? 6500 : 6501, "READ", "CON")) << what;
      // The prompt before the failed read stays on its line; the end of the run ends it.
      EXPECT_TRUE(endsWith(result.out, "\r\n")) << what;
      // Nothing reaches the listing before the last answer: an existing one is kept.
      if (served < 2) {
        EXPECT_FALSE(support::fileExists(listingPath())) << what;
      } else {
        EXPECT_EQ(readFile(listingPath()), "old\r\n") << what;
      }
    }
  }
}

TEST_F(Faults, RedirectedConsoleLinesHaveNoLengthLimit) {
  writeFile(catalogPath(), catalogOf(12));
  const std::string title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Undisturbed plain = undisturbedRun(
      *this, answers("catalog.txt", "listing.txt", "19000101 29991231", title.substr(0, 30)));
  ASSERT_EQ(plain.result.status, 0);
  for (size_t length : {size_t(130), size_t(131), size_t(5000)}) {
    auto longLine = [&](const std::string& start, char fill) {
      return start + std::string(length - start.size(), fill);
    };
    std::string input = longLine("catalog.txt   ", 'x') + "\n" + longLine("listing.txt   ", 'y') +
                        "\n" + longLine("19000101 29991231 ", 'z') + "\n" + longLine(title, '!') +
                        "\n" + longLine("07", '9') + "\n";
    RunResult result = zumar(input);
    EXPECT_EQ(result.status, 0) << length << result.err;
    EXPECT_EQ(result.err, "") << length;
    // A14, A30 and A2 take the first 14, 30 and 2 characters; the rest is ignored.
    EXPECT_EQ(readFile(listingPath()), plain.listing) << length;
    EXPECT_EQ(result.out, plain.result.out) << length;
  }
}

TEST_F(Faults, TenMegabyteLinesInTheCatalog) {
  const std::string tail(10 * 1000 * 1000, '7');
  std::string normal = catalogOf(3);
  // Event 2's first station line and event 3's event line go on for 10 MB.
  std::string catalog = normal;
  size_t second = catalog.find(" SSS\r\n") + 6;
  size_t station = catalog.find("\r\n", second) + 2;
  size_t stationEnd = catalog.find("\r\n", station);
  catalog.insert(stationEnd, tail);
  size_t third = catalog.find(" SSS\r\n", stationEnd) + 6;
  catalog.insert(catalog.find("\r\n", third), tail);
  writeFile(catalogPath(), normal);
  Undisturbed plain = undisturbedRun(*this);
  writeFile(catalogPath(), catalog);
  RunResult result = zumar(answers());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, plain.result.out);
  EXPECT_NE(result.out.find(summaryOf(3, 3)), std::string::npos);
  EXPECT_EQ(readFile(listingPath()), plain.listing);
}

TEST_F(Faults, NulBytesAndBinaryGarbageInTheCatalog) {
  std::string events = catalogOf(4);
  writeFile(catalogPath(), events);
  Undisturbed plain = undisturbedRun(*this);

  // NUL and Ctrl-Z bytes that run to the end of the file are no data.
  writeFile(catalogPath(), events + std::string("\0\0\x1a\0", 4));
  RunResult padded = zumar(answers());
  EXPECT_EQ(padded.status, 0);
  EXPECT_EQ(padded.out, plain.result.out);
  EXPECT_EQ(readFile(listingPath()), plain.listing);

  // A NUL in a numeric field is an invalid character: the selection ends there.
  std::string broken = events;
  size_t third = broken.find(eventLine(920315), broken.find(eventLine(920315), 1) + 1);
  broken[third + 20] = '\0';
  writeFile(catalogPath(), broken);
  RunResult stopped = zumar(answers());
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.err, "");
  EXPECT_NE(stopped.out.find(summaryOf(2, 2)), std::string::npos);

  // A NUL in a station code is listed as it stands.
  std::string code = events;
  size_t kiv = code.find(" KIV");
  code[kiv + 2] = '\0';
  writeFile(catalogPath(), code);
  RunResult listed = zumar(answers());
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(readFile(listingPath()).find(std::string("K\0V ", 4)), std::string::npos);

  // Garbage: any bytes at all end the selection somewhere, quietly.
  std::string garbage(256 * 1024, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : garbage) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = char(state);
  }
  for (const std::string& source : {garbage, events + garbage}) {
    writeFile(catalogPath(), source);
    RunResult result = zumar(answers());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(endsWith(result.out, normalEnd()));
    std::string listing = readFile(listingPath());
    EXPECT_EQ(listing.substr(0, 100), plain.listing.substr(0, 100));
    EXPECT_TRUE(endsWith(listing, plain.listing.substr(plain.listing.size() - 200)));
  }
}

constexpr int kSweepBound = 400;

struct SweepCase {
  Call call;
  int error;
};

TEST_F(Faults, EachPlatformCallFailingInTurn) {
  writeFile(catalogPath(), catalogOf(14));
  const std::string oldListing = "an older listing that the run replaces\r\n";
  writeFile(listingPath(), oldListing);
  const std::string log = dir.file("calls.log");
  RunResult reference = runDriver(dir, answers(), {}, log);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string fullListing = readFile(listingPath());
  ASSERT_NE(fullListing.size() % kBlock, 0u);
  const std::vector<LoggedCall> calls = readLog(log);

  const SweepCase cases[] = {{Call::open, EACCES},
                             {Call::read, EIO},
                             {Call::write, ENOSPC},
                             {Call::ftruncate, EIO},
                             {Call::close, EIO}};
  for (const SweepCase& c : cases) {
    const std::string kind = kCallNames[int(c.call)];
    std::vector<LoggedCall> ofKind;
    for (const LoggedCall& call : calls) {
      if (call.call == kind) ofKind.push_back(call);
    }
    int listingWrites = 0;
    for (const LoggedCall& call : ofKind) listingWrites += call.path == "listing.txt";
    int listingWritesSoFar = 0;
    int lastConsoleWrite = 0;
    for (size_t i = 0; i < ofKind.size(); ++i) {
      if (ofKind[i].fd == STDOUT_FILENO) lastConsoleWrite = int(i) + 1;
    }
    ASSERT_LT(ofKind.size(), size_t(kSweepBound));
    for (int nth = 1; nth <= int(ofKind.size()) + 1; ++nth) {
      writeFile(listingPath(), oldListing);
      Rule rule;
      rule.active = true;
      rule.call = c.call;
      rule.nth = nth;
      rule.errors = {c.error};
      RunResult result = runDriver(dir, answers(), rule);
      const std::string listing = readFile(listingPath());
      const std::string what = kind + " #" + std::to_string(nth);
      ASSERT_TRUE(result.status == 0 || result.status == 1) << what << " status " << result.status;
      std::vector<Report> reports;
      ASSERT_TRUE(parseReports(result.err, reports)) << what << ": " << result.err;
      if (nth > int(ofKind.size())) {
        // Nothing failed: the run is the reference run.
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.out, reference.out) << what;
        EXPECT_EQ(listing, fullListing) << what;
        continue;
      }
      const LoggedCall& failed = ofKind[size_t(nth) - 1];
      const bool onListing = failed.path == "listing.txt";
      const bool onCatalog = failed.path == "catalog.txt";
      if (result.status == 0) {
        EXPECT_TRUE(reports.empty()) << what;
        EXPECT_TRUE(endsWith(result.out, normalEnd()) || failed.fd == STDOUT_FILENO) << what;
      } else {
        EXPECT_EQ(reports.size(), 1u) << what << ": " << result.err;
      }
      switch (c.call) {
        case Call::open:
          if (onCatalog) {
            // Read-only access is enough for the catalog.
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_EQ(listing, fullListing) << what;
          } else {
            ASSERT_TRUE(onListing) << what;
            // The listing opens read-only and refuses the first record.
            EXPECT_EQ(result.err, support::ioReport(6421, "WRITE", "listing.txt")) << what;
            EXPECT_EQ(listing, oldListing) << what;
          }
          break;
        case Call::read:
          if (failed.fd == STDIN_FILENO) {
            EXPECT_EQ(result.err, support::ioReport(6500, "READ", "CON")) << what;
          } else {
            ASSERT_TRUE(onCatalog) << what;
            EXPECT_EQ(result.err, support::ioReport(6500, "READ", "catalog.txt")) << what;
            // The events before the failure, without the closing block.
            EXPECT_EQ(fullListing.compare(0, listing.size(), listing), 0) << what;
            EXPECT_LE(listing.size(), withoutClosingBlock(fullListing).size()) << what;
          }
          break;
        case Call::write:
          if (onListing) {
            ++listingWritesSoFar;
            std::string op = listingWritesSoFar == listingWrites ? "CLOSE" : "WRITE";
            EXPECT_EQ(result.err, support::ioReport(6422, op, "listing.txt")) << what;
            EXPECT_EQ(listing, fullListing.substr(0, size_t(listingWritesSoFar - 1) * kBlock))
                << what;
          } else {
            ASSERT_EQ(failed.fd, STDOUT_FILENO) << what;
            // The last console write ends the line after the closing message; nothing is
            // left to report it with.
            if (nth != lastConsoleWrite || result.status != 0) {
              EXPECT_EQ(result.err, support::ioReport(6422, "WRITE", "CON")) << what;
            }
            // The listing holds what its open left or a part of the full listing.
            EXPECT_TRUE(listing == oldListing ||
                        fullListing.compare(0, listing.size(), listing) == 0)
                << what;
          }
          break;
        case Call::ftruncate:
          ASSERT_TRUE(onListing) << what;
          ASSERT_EQ(reports.size(), 1u) << what;
          EXPECT_EQ(reports[0].op, "WRITE") << what;
          EXPECT_EQ(reports[0].name, "listing.txt") << what;
          EXPECT_EQ(listing, oldListing) << what;
          break;
        case Call::close:
          // Every byte was written before the close.
          EXPECT_EQ(listing, fullListing) << what;
          if (result.status == 1) {
            ASSERT_EQ(reports.size(), 1u) << what;
            EXPECT_EQ(reports[0].op, "CLOSE") << what;
            EXPECT_EQ(reports[0].name, failed.path) << what;
          }
          break;
        default:
          FAIL() << "no sweep of " << kind;
      }
    }
  }
}

// Large calls against 1024-byte calls: the same disturbance in a run of each kind, and
// everything seen compared: standard output and error, the exit status, the listing.
struct Seen {
  RunResult result;
  std::string listing;
  int listingWrites = 0;  // write calls on the listing
};

struct Differential {
  Faults& test;
  std::string oldListing;  // longer than the new one: the cut at the first write shows
  int runs = 0;
  std::vector<std::string> reports;  // the distinct reports met, to show the cases bite

  Seen run(bool large, const Rule& rule, void (*before)() = nullptr) {
    writeFile(test.listingPath(), oldListing);
    gLargeCalls = large;
    const std::string log = test.dir.file("calls.log");
    Seen seen{runDriver(test.dir, answers(), rule, log, before), {}, 0};
    gLargeCalls = false;
    seen.listing = readFile(test.listingPath());
    for (const LoggedCall& call : readLog(log))
      seen.listingWrites += call.call == "write" && call.path == "listing.txt";
    return seen;
  }

  // Both runs under the rule; the run with large calls, for further checks.
  Seen compare(const Rule& rule, const std::string& what, void (*before)() = nullptr) {
    Seen large = run(true, rule, before);
    Seen blocks = run(false, rule, before);
    ++runs;
    EXPECT_EQ(large.result.status, blocks.result.status) << what;
    EXPECT_EQ(large.result.err, blocks.result.err) << what;
    // Without the bytes in the message: a listing runs to many blocks.
    EXPECT_TRUE(large.result.out == blocks.result.out) << what;
    EXPECT_TRUE(large.listing == blocks.listing)
        << what << ": " << large.listing.size() << " bytes against " << blocks.listing.size();
    if (std::find(reports.begin(), reports.end(), blocks.result.err) == reports.end())
      reports.push_back(blocks.result.err);
    return large;
  }
};

bool hasReport(const std::vector<std::string>& reports, const std::string& report) {
  return std::find(reports.begin(), reports.end(), report) != reports.end();
}

// The file size limit at block boundaries of the listing and one byte either side: in
// the heading, the events, the closing block, and the last partial block that the close
// writes out; the listing spans several large calls.
TEST_F(Faults, LargeCallsLeaveWhatBlockCallsLeaveAtEveryFileSizeLimit) {
  writeFile(catalogPath(), catalogOf(2000));
  Differential differential{*this, {}, 0, {}};
  Seen plain = differential.run(false, {});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  const size_t size = plain.listing.size();
  ASSERT_GT(size, 2 * rio::kLargeCallSize);
  ASSERT_NE(size % kBlock, 0u);
  differential.oldListing = std::string(size + 3000, 'o') + "\r\n";
  Seen large = differential.compare({}, "no limit");
  EXPECT_EQ(large.listing, plain.listing);
  // The seam does what it says: the same bytes in far fewer calls.
  EXPECT_LT(large.listingWrites * 16, plain.listingWrites);

  // Every boundary of the heading, the first events, the edges of each large call, the
  // closing block and the close; every eighth in between, so that the suite stays fast.
  const size_t blocks = size / kBlock + 1;
  const size_t callBlocks = rio::kLargeCallSize / kBlock;
  for (size_t block = 0; block <= blocks; ++block) {
    const size_t edge = block % callBlocks;
    if (block >= 8 && block + 8 < blocks && block % 8 != 0 && edge > 1 && edge + 1 < callBlocks)
      continue;
    const size_t boundary = block * kBlock;
    for (size_t limit : {boundary - 1, boundary, boundary + 1}) {
      if (boundary == 0 && limit != 1) continue;
      gFileSizeLimit = limit;
      differential.compare({}, "limit " + std::to_string(limit), limitFileSize);
    }
  }
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6422, "WRITE", "listing.txt")));
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6422, "CLOSE", "listing.txt")));
  EXPECT_TRUE(hasReport(differential.reports, ""));
}

// A depth too large to round ends the run with its report after the events before it;
// the close then writes out the last block, under every limit across the listing.
TEST_F(Faults, LargeCallsLeaveWhatBlockCallsLeaveAfterAFloatingPointReport) {
  writeFile(
      catalogPath(),
      catalogOf(300) +
          "9203150512 23.4  4330.5  45 1.01.E19  2.5  9.8   5 120 25.70  1.25   1.50   2.40\r\n"
          " SSS\r\n");
  Differential differential{*this, std::string(40 * kBlock, 'o'), 0, {}};
  Seen large = differential.compare({}, "no limit");
  ASSERT_EQ(large.result.status, 129) << large.result.err;
  for (size_t boundary = kBlock; boundary <= large.listing.size() + kBlock; boundary += kBlock) {
    for (size_t limit : {boundary - 1, boundary, boundary + 1}) {
      gFileSizeLimit = limit;
      differential.compare({}, "limit " + std::to_string(limit), limitFileSize);
    }
  }
  const std::string report =
      "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n";
  EXPECT_TRUE(
      hasReport(differential.reports, report + support::ioReport(6422, "CLOSE", "listing.txt")));
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6422, "WRITE", "listing.txt")));
}

// An event line inside the window that does not read ends the selection before it is
// counted, also when the catalog ends among its station lines: two events read, two
// listed, the same in large calls and in 1024-byte calls.
TEST_F(Faults, AnUnreadableLastEventLineIsNotCounted) {
  std::string bad = eventLine(920315);
  bad.replace(43, 3, "2X5");  // a letter in the magnitude
  writeFile(catalogPath(), catalogOf(3) + bad + "\r\n KIV  56.75 P\r\n");
  Differential differential{*this, {}, 0, {}};
  Seen large = differential.compare({}, "an unreadable last event line");
  EXPECT_EQ(large.result.status, 0) << large.result.err;
  EXPECT_NE(large.result.out.find(summaryOf(3, 3)), std::string::npos) << large.result.out;
  writeFile(catalogPath(), catalogOf(2) + bad + "\r\n KIV  56.75 P\r\n");
  large = differential.compare({}, "after two events");
  EXPECT_NE(large.result.out.find(summaryOf(2, 2)), std::string::npos) << large.result.out;
  EXPECT_TRUE(endsWith(large.result.out, normalEnd()));
}

// A heading that cannot be written (the listing locked by another run, a full disk)
// ends the run before the catalog is read at all, in large calls as in 1024-byte calls,
// however far into the catalog the window starts. (A file size limit is the full disk's
// report; it would also cut the log of calls.)
TEST_F(Faults, AListingThatCannotBeWrittenEndsTheRunBeforeTheCatalogIsRead) {
  writeFile(catalogPath(), catalogOf(3000));
  const std::string lateWindow = answers("catalog.txt", "listing.txt", "19930101 19931231");
  Rule fullDisk;
  fullDisk.active = true;
  fullDisk.call = Call::write;
  fullDisk.errors = {ENOSPC};
  fullDisk.path = "listing.txt";
  fullDisk.fromByte = 0;
  Rule failedLock;
  failedLock.active = true;
  failedLock.call = Call::flock;
  failedLock.errors = {EIO};
  struct Case {
    const char* what;
    Rule rule;
    bool lock;
    std::string report;
  } cases[] = {
      {"locked", {}, true, support::ioReport(6425, "WRITE", "listing.txt")},
      {"full disk", fullDisk, false, support::ioReport(6422, "WRITE", "listing.txt")},
      {"a lock that fails", failedLock, false, support::ioReport(6423, "WRITE", "listing.txt")},
  };
  for (const Case& c : cases) {
    for (bool large : {true, false}) {
      const std::string what =
          std::string(c.what) + (large ? ", large calls" : ", 1024-byte calls");
      writeFile(listingPath(), "old listing\r\n");
      int held = -1;
      if (c.lock) {
        held = open(listingPath().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      }
      gLargeCalls = large;
      const std::string log = dir.file("calls.log");
      RunResult result = runDriver(dir, lateWindow, c.rule, log);
      gLargeCalls = false;
      if (held >= 0) close(held);
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(result.err, c.report) << what;
      int catalogReads = 0;
      for (const LoggedCall& call : readLog(log))
        catalogReads += call.call == "read" && call.path == "catalog.txt";
      EXPECT_EQ(catalogReads, 0) << what;
      if (c.lock) {
        EXPECT_EQ(readFile(listingPath()), "old listing\r\n") << what;
      }
    }
  }
}

// Every call of the table failing in turn where both kinds of run make the same calls
// (opens, cuts, closes, the console's reads and writes), and a disk that fails from a
// byte on, however the bytes are split into calls, for the catalog and the listing.
TEST_F(Faults, LargeCallsLeaveWhatBlockCallsLeaveUnderFailingCalls) {
  const std::string catalog = catalogOf(700);
  writeFile(catalogPath(), catalog);
  Differential differential{*this, {}, 0, {}};
  Seen plain = differential.run(false, {});
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_GT(catalog.size(), rio::kLargeCallSize);
  differential.oldListing = std::string(plain.listing.size() + 3000, 'o') + "\r\n";
  const std::string log = dir.file("reference.log");
  runDriver(dir, answers(), {}, log);
  const std::vector<LoggedCall> calls = readLog(log);

  struct Sweep {
    Call call;
    int error;
    int fd;  // -1: any
  } sweeps[] = {{Call::open, EACCES, -1},
                {Call::ftruncate, EIO, -1},
                {Call::close, EIO, -1},
                {Call::read, EIO, STDIN_FILENO},
                {Call::write, ENOSPC, STDOUT_FILENO}};
  for (const Sweep& sweep : sweeps) {
    int count = 0;
    for (const LoggedCall& call : calls)
      count += call.call == kCallNames[int(sweep.call)] && (sweep.fd < 0 || call.fd == sweep.fd);
    ASSERT_LT(count, kSweepBound);
    for (int nth = 1; nth <= count + 1; ++nth) {
      Rule rule;
      rule.active = true;
      rule.call = sweep.call;
      rule.nth = nth;
      rule.errors = {sweep.error};
      rule.fd = sweep.fd;
      differential.compare(rule,
                           std::string(kCallNames[int(sweep.call)]) + " #" + std::to_string(nth));
    }
  }
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6422, "WRITE", "CON")));

  // A failing disk under the catalog and under the listing: at block boundaries and one
  // byte either side, at the start, near the end of the first large call, and at the end.
  struct Disk {
    std::string path;
    Call call;
    size_t size;
  } disks[] = {{"catalog.txt", Call::read, catalog.size()},
               {"listing.txt", Call::write, plain.listing.size()}};
  for (const Disk& disk : disks) {
    std::vector<size_t> bytes;
    const size_t last = disk.size / kBlock * kBlock;
    for (size_t boundary : {kBlock, 2 * kBlock, rio::kLargeCallSize - kBlock, rio::kLargeCallSize,
                            rio::kLargeCallSize + kBlock, last - kBlock, last, last + kBlock}) {
      if (boundary > disk.size + kBlock) continue;
      bytes.insert(bytes.end(), {boundary - 1, boundary, boundary + 1});
    }
    bytes.push_back(0);
    for (size_t byte : bytes) {
      Rule rule;
      rule.active = true;
      rule.call = disk.call;
      rule.errors = {EIO};
      rule.path = disk.path;
      rule.fromByte = long(byte);
      differential.compare(rule, disk.path + " from byte " + std::to_string(byte));
    }
  }
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6500, "READ", "catalog.txt")));
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6423, "WRITE", "listing.txt")));
  EXPECT_TRUE(hasReport(differential.reports, support::ioReport(6423, "CLOSE", "listing.txt")));
}

float lastMinutesInRange() {
  float minutes = 2.1e38f;
  while (zumar::catalog::hundredthsOverflow(minutes)) minutes = std::nextafter(minutes, 0.0f);
  return minutes;
}

TEST(FloatingPointTraps, ConversionsRaiseNoFalseError) {
  RunResult result = support::runInChild([] {
    feenableexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO);
    const float values[] = {0.0f,
                            -0.0f,
                            FLT_MIN,
                            -FLT_MIN,
                            FLT_TRUE_MIN,
                            -FLT_TRUE_MIN,
                            FLT_MAX,
                            -FLT_MAX,
                            1e38f,
                            -1e38f,
                            3.4e38f,
                            9999.995f,
                            0.5f,
                            -0.5f,
                            0.05f,
                            99.95f,
                            9.96f,
                            1e7f,
                            16777217.0f,
                            2147483648.0f,
                            -2147483648.0f,
                            0x1p63f,
                            -0x1p63f,
                            1e-45f,
                            std::nextafter(0x1p63f, 0.0f),
                            -std::nextafter(0x1p63f, 0.0f)};
    const int shapes[][2] = {{3, 1}, {4, 1},  {5, 2},   {6, 2},    {7, 2},
                             {1, 0}, {40, 0}, {60, 45}, {255, 200}};
    char out[256];
    zumar::catalog::ListedEvent event;
    for (float value : values) {
      for (const auto& shape : shapes) rio::editReal(value, shape[0], shape[1], out);
      // The listing's event line, its real columns side by side.
      event.seconds = event.latitude = event.longitude = event.energyClass = value;
      event.magnitude = event.rms = event.erh = event.erz = value;
      (void)zumar::assembleEventLine(out, event);
      for (float absurd : {INFINITY, -INFINITY, std::nanf("")}) {
        event.erh = absurd;
        (void)zumar::assembleEventLine(out, event);
      }
      if (std::fabs(value) < 2.0e38f) {
        (void)zumar::catalog::decimalDegrees(90, value);
        (void)zumar::catalog::decimalDegrees(-2147483647 - 1, value);
      }
      if (std::fabs(value) < 0x1p63f) (void)zumar::catalog::wholeKilometres(value);
    }
    // The largest minutes whose hundredths still round into single precision.
    float edge = lastMinutesInRange();
    for (float minutes : {edge, -edge}) (void)zumar::catalog::decimalDegrees(45, minutes);
    for (int32_t value : {0, 1, -1, INT32_MAX, INT32_MIN}) {
      for (int width : {1, 3, 11, 40}) rio::editInteger(value, width, out);
    }
    const char* texts[] = {"9E99",
                           "-9E99",
                           "3.4028235E38",
                           "3.4028236E38",
                           "3.5E38",
                           "1E-50",
                           "-1E-46",
                           "1E-45",
                           "1E2147483647",
                           "1E-2147483647",
                           "1D+999999",
                           ".",
                           "-",
                           "E",
                           "1-2",
                           "99999999999999999999E30",
                           "0.000000000000000000000000000000000000000000000001",
                           "340282356779733661637539395458142568448"};
    for (const char* text : texts) {
      for (int decimals = 0; decimals <= 2; ++decimals) {
        rio::RealResult real = rio::convertReal(text, decimals);
        if (real.error == 0 && !std::isfinite(real.value)) _exit(3);
      }
    }
    for (const char* text : {"2147483647", "2147483648", "-2147483648", "36#ZZZZZZZZZZZZ",
                             "99999999999999999999999"}) {
      (void)rio::convertInteger(text);
    }
    _exit(0);
  });
  EXPECT_EQ(result.status, 0) << "status 136 is SIGFPE: a conversion raised a trap";
  EXPECT_EQ(result.err, "");
}

TEST(FloatingPointTraps, AbsurdValuesGiveTheirReports) {
  struct Case {
    void (*body)();
    int status;
    const char* text;
  } cases[] = {
      {[] {
         (void)zumar::catalog::decimalDegrees(0, std::nextafter(lastMinutesInRange(), FLT_MAX));
       },
       132, "overflow"},
      {[] { (void)zumar::catalog::decimalDegrees(0, -FLT_MAX); }, 132, "overflow"},
      {[] { (void)zumar::catalog::wholeKilometres(0x1p63f); }, 129, "invalid"},
      {[] { (void)zumar::catalog::wholeKilometres(std::nanf("")); }, 129, "invalid"},
  };
  for (const Case& c : cases) {
    RunResult result = support::runInChild([&] {
      feenableexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO);
      c.body();
    });
    EXPECT_EQ(result.status, c.status) << c.text;
    EXPECT_EQ(result.err, std::string("\r\nrun-time error M61") + (c.status == 132 ? "04" : "01") +
                              ": MATH\r\n- floating-point error: " + c.text + "\r\n");
  }
}

// The table of platform calls by name: every call in it, in its order, is one the
// injector knows and replaces; a name it does not hold or a call of another type is
// refused; restoring puts every system call back.
TEST(PlatformTable, TheInjectorCoversEveryCallAndTheDefaultsComeBack) {
  std::vector<std::string> names;
  for (const char* name = rio::nextPlatformCall(nullptr); name; name = rio::nextPlatformCall(name))
    names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kCallNames), std::end(kCallNames)));
  RunResult result = support::runInChild([&] {
    rio::restorePlatformCalls();
    std::vector<rio::AnyPlatformCall> defaults;
    for (const std::string& name : names) defaults.push_back(rio::getPlatformCall(name.c_str()));
    support::faults::install(Rule{});
    for (size_t i = 0; i < names.size(); ++i) {
      if (rio::getPlatformCall(names[i].c_str()) == defaults[i]) {
        std::printf("not replaced: %s\n", names[i].c_str());
      }
    }
    rio::restorePlatformCalls();
    for (size_t i = 0; i < names.size(); ++i) {
      if (rio::getPlatformCall(names[i].c_str()) != defaults[i]) {
        std::printf("not restored: %s\n", names[i].c_str());
      }
    }
    auto noRename = [](const char*, const char*) { return -1; };
    std::printf("%d %d %d %d\n", rio::setPlatformCall("renam", noRename),
                rio::setPlatformCall("unlink", noRename), rio::setPlatformCall("rename", noRename),
                rio::getPlatformCall("renam") == nullptr);
    std::printf("%d\n", rio::platform().rename("a", "b"));
    std::fflush(stdout);
  });
  EXPECT_EQ(result.out, std::to_string(ENOENT) + " " + std::to_string(EINVAL) + " 0 1\n-1\n");
}

}  // namespace
