// The listing's writing thread against one thread: the same reports, exit status and
// bytes on disk when the listing's writes, its cut or its close fail, the same order of
// the console against the listing's blocks, and one thread where the process may run on
// one processor only. Each case runs twice in a child, the platform table telling it of
// one processor and of four, and compares the two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "recordio/platform.h"
#include "recordio/units/units.h"
#include "test_support.h"
#include "test_support/faults.h"
#include "zumar/driver.h"

namespace {

using rio::InputRecord;
using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;
using support::faults::Call;
using Rule = support::faults::Rule;

constexpr auto kAsk = rio::StatusRequest::endAndErrors;
constexpr size_t kLarge = rio::kLargeCallSize;
// A child that runs longer than this hangs.
constexpr unsigned kChildSeconds = 30;

// What the child's platform table tells it, and what its hooks saw: the writes made off
// the program's thread, and the listing's size at each read of standard input and write
// to standard output.
int gProcessors = 1;
std::atomic<int> gOffMain{0};
std::vector<long> gSizesAtConsole;
ssize_t (*gWrite)(int, const void*, size_t) = nullptr;
ssize_t (*gRead)(int, void*, size_t) = nullptr;
void (*gExit)(int) = nullptr;

int reportProcessors(pid_t, size_t size, cpu_set_t* set) {
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < gProcessors; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}

void noteListingSize() {
  struct stat status;
  gSizesAtConsole.push_back(::stat("listing.txt", &status) == 0 ? long(status.st_size) : -1);
}

ssize_t watchedWrite(int fd, const void* bytes, size_t count) {
  if (gettid() != getpid()) gOffMain.fetch_add(1);
  if (fd == STDOUT_FILENO) noteListingSize();
  return gWrite(fd, bytes, count);
}

ssize_t watchedRead(int fd, void* bytes, size_t count) {
  if (fd == STDIN_FILENO) noteListingSize();
  return gRead(fd, bytes, count);
}

// What the hooks saw, into a file of the child's directory for the test to read.
void noteWhatWasSeen() {
  std::string text = std::to_string(gOffMain.load()) + "\n";
  for (long size : gSizesAtConsole) text += std::to_string(size) + " ";
  writeFile("seen.txt", text);
}

void exitNoting(int status) {
  noteWhatWasSeen();
  gExit(status);
}

// The injector under `rule`, then the processors (0: the real call) and the watch.
void installWatch(const std::vector<Rule>& rules, int processors) {
  support::faults::install(rules);
  gProcessors = processors;
  if (processors > 0) rio::setPlatformCall("sched_getaffinity", reportProcessors);
  gWrite = reinterpret_cast<decltype(gWrite)>(rio::getPlatformCall("write"));
  rio::setPlatformCall("write", watchedWrite);
  gRead = reinterpret_cast<decltype(gRead)>(rio::getPlatformCall("read"));
  rio::setPlatformCall("read", watchedRead);
  gExit = reinterpret_cast<decltype(gExit)>(rio::getPlatformCall("exit"));
  rio::setPlatformCall("exit", exitNoting);
}

Rule listingRule(Call call, int nth, std::vector<int> errors) {
  Rule rule;
  rule.active = true;
  rule.call = call;
  rule.nth = nth;
  rule.errors = std::move(errors);
  rule.path = "listing.txt";
  return rule;
}

// A disk under the listing that fails from a byte on.
Rule listingFullFrom(long byte, int error) {
  Rule rule = listingRule(Call::write, 1, {error});
  rule.fromByte = byte;
  return rule;
}

// Events with 0 to 11 station lines, all on one date.
std::string catalogOf(int events) {
  static const char* const kCodes[] = {"KIV", "BEY", "NAG", "KNG", "GUM", "MIC",
                                       "KYB", "VLD", "BAK", "UCH", "GEL", "ANN"};
  const std::string event =
      "9203150512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40\r\n";
  std::string catalog;
  for (int i = 0; i < events; ++i) {
    catalog += event;
    for (int s = 0; s < i % 12; ++s) catalog += std::string(" ") + kCodes[s] + "  56.75 P\r\n";
    catalog += " SSS\r\n";
  }
  return catalog;
}

struct Seen {
  RunResult result;
  std::string listing;
  int offMain = 0;
  std::string sizesAtConsole;
  std::string other;  // a second file's bytes, where one is written
  bool operator==(const Seen& other) const {
    return result.out == other.result.out && result.err == other.result.err &&
           result.status == other.result.status && listing == other.listing &&
           sizesAtConsole == other.sizesAtConsole && this->other == other.other;
  }
};

struct WriteBehind : ::testing::Test {
  TempDir dir;
  // Longer than any listing here, so that the cut shows.
  const std::string oldListing = std::string(3 * kLarge + 123, 'o') + "\r\n";
  std::string listingPath() const { return dir.file("listing.txt"); }

  // Runs `body` in a child over the old listing, the table telling it of `processors`.
  template <class Body>
  Seen run(const std::vector<Rule>& rules, int processors, const std::string& input, Body body) {
    writeFile(listingPath(), oldListing);
    unlink(dir.file("seen.txt").c_str());
    Seen seen;
    seen.result = support::runInChild(
        [&] {
          alarm(kChildSeconds);
          installWatch(rules, processors);
          body();
          noteWhatWasSeen();
        },
        input, dir.path);
    seen.listing = readFile(listingPath());
    seen.other = support::fileExists(dir.file("other.txt")) ? readFile(dir.file("other.txt")) : "";
    unlink(dir.file("other.txt").c_str());
    const std::string text = readFile(dir.file("seen.txt"));
    seen.offMain = std::atoi(text.c_str());
    seen.sizesAtConsole = text.substr(text.find('\n') + 1);
    return seen;
  }

  // The whole tool over the catalog.
  Seen zumar(const std::vector<Rule>& rules, int processors) {
    return run(rules, processors, "catalog.txt\nlisting.txt\n19000101 29991231\nBEHIND\n07\n", [] {
      static char program[] = "zumar";
      static char* argv[] = {program, nullptr};
      zumar::runDriver(1, argv);
    });
  }

  // One run of each and the two compared; the run with four processors is returned.
  Seen compare(const std::vector<Rule>& rules, const std::string& what) {
    Seen one = zumar(rules, 1);
    Seen four = zumar(rules, 4);
    EXPECT_EQ(one.offMain, 0) << what;
    EXPECT_EQ(four.result.err, one.result.err) << what;
    EXPECT_EQ(four.result.status, one.result.status) << what;
    EXPECT_EQ(four.result.out, one.result.out) << what;
    EXPECT_TRUE(four.listing == one.listing) << what << ": listing of " << four.listing.size()
                                             << " bytes against " << one.listing.size();
    return four;
  }
};

// A listing of a dozen large buffers, more than the thread holds at once, written with
// its writes, its cut and its close failing in turn: the calls that fail on the
// writing thread leave the same as on one.
TEST_F(WriteBehind, FailuresOfTheListingLeaveWhatOneThreadLeaves) {
  writeFile(dir.file("catalog.txt"), catalogOf(8000));
  Seen plain = compare({}, "undisturbed");
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  const size_t size = plain.listing.size();
  ASSERT_GT(size, 12 * kLarge);
  EXPECT_GT(plain.offMain, 0) << "the writing thread wrote the full buffers";

  const int writes = int(size / kLarge) + 1;
  // A failed large call is tried again in blocks: the second error fails the first.
  for (int error : {ENOSPC, EIO, EFBIG, support::faults::kShortWrite, support::faults::kNoBytes}) {
    for (int nth = 1; nth <= writes + 1; ++nth) {
      Seen seen =
          compare({listingRule(Call::write, nth, {error, error})},
                  "write #" + std::to_string(nth) + " failing with " + std::to_string(error));
      if (nth < writes) {
        EXPECT_NE(seen.result.status, 0) << nth;
      }
    }
  }
  for (long byte : {1000L, long(kLarge) - 1, long(kLarge), long(kLarge) + 1, long(5 * kLarge + 700),
                    long(size) - 1})
    compare({listingFullFrom(byte, ENOSPC)}, "disk full from byte " + std::to_string(byte));
  // The writing thread's start of the disk's writing is a hint.
  compare({listingRule(Call::sync_file_range, 1, {EIO})}, "writeback failing");
  for (int error : {EIO, EINVAL, EFBIG})
    compare({listingRule(Call::ftruncate, 1, {error})},
            "cut failing with " + std::to_string(error));
  for (int error : {EIO, ENOSPC}) {
    Seen seen = compare({listingRule(Call::close, 1, {error})},
                        "close failing with " + std::to_string(error));
    EXPECT_NE(seen.result.status, 0);
  }
  // A write that fails on the thread, then a read of the catalog that fails while the
  // program's thread has not yet heard of it: the write's report, as on one thread.
  for (int nth = 2; nth <= 6; ++nth) {
    Rule read;
    read.active = true;
    read.call = Call::read;
    read.nth = nth;
    read.errors = {EIO, EIO};
    read.path = "catalog.txt";
    compare({listingFullFrom(long(kLarge) + 10, ENOSPC), read},
            "full disk, then read #" + std::to_string(nth) + " failing");
  }
}

// Records written to the listing by the unit layer, with console lines and a read of the
// console between them and some writes that ask for their status: each console line and
// the read come after the blocks before them are in the file, and the statuses are those
// of one thread. A second file takes bursts of records in turn with it, and at the end
// the listing is read (its end) and written on.
void listingWithConsoleLines() {
  ASSERT_EQ(rio::openUnit(1, "listing.txt", kAsk), 0);
  ASSERT_EQ(rio::openUnit(2, "other.txt", kAsk), 0);
  std::string record;
  std::string statuses;
  for (int i = 0; i < 6000; ++i) {
    record.assign(size_t(40 + i % 170), char('a' + i % 26));
    const bool ask = i % 1500 == 0;
    int status = rio::writeRecord(1, record, ask ? kAsk : rio::StatusRequest::none);
    if (ask) statuses += std::to_string(status) + " ";
    if (i % 1100 == 350) rio::writeRecord(rio::kConsoleUnit, "line " + std::to_string(i));
    if (i == 1900) {
      InputRecord answer;
      rio::fetchRecord(rio::kConsoleUnit, answer);
    }
    if (i % 1000 == 999) {
      for (int j = 0; j < 700; ++j) rio::writeRecord(2, record);
    }
    if (i == 5900) {
      InputRecord end;
      statuses += std::to_string(rio::fetchRecord(1, end, kAsk)) + " ";
    }
  }
  statuses += std::to_string(rio::closeUnit(1, kAsk));
  rio::writeRecord(rio::kConsoleUnit, statuses);
  rio::closeAllUnits();
}

TEST_F(WriteBehind, TheConsoleComesAfterTheListingsEarlierBlocks) {
  std::string expected;
  std::vector<long> sizes;
  long position = 0;
  for (int i = 0; i < 6000; ++i) {
    position += 40 + i % 170 + 2;
    if (i % 1100 == 350 || i == 1900) sizes.push_back(position / 1024 * 1024);
  }
  std::string expectedSizes;
  for (long size : sizes) expectedSizes += std::to_string(size) + " ";
  // The statuses come after the close, and so does the end of their line.
  expectedSizes += std::to_string(position) + " " + std::to_string(position) + " ";
  ASSERT_GT(position, long(8 * kLarge));

  struct Case {
    std::vector<Rule> rules;
    const char* what;
  } cases[] = {{{}, "undisturbed"},
               {{listingFullFrom(long(2 * kLarge) + 5, ENOSPC)}, "disk full in the third buffer"},
               {{listingFullFrom(position - 100, EIO)}, "failing at the last block"},
               {{listingRule(Call::close, 1, {EIO})}, "close failing"}};
  for (const Case& c : cases) {
    Seen one = run(c.rules, 1, "answer\n", listingWithConsoleLines);
    Seen four = run(c.rules, 4, "answer\n", listingWithConsoleLines);
    EXPECT_TRUE(four == one) << c.what << ": out " << four.result.out << " against "
                             << one.result.out << "; err " << four.result.err << " against "
                             << one.result.err << "; sizes " << four.sizesAtConsole << " against "
                             << one.sizesAtConsole;
    EXPECT_EQ(one.offMain, 0) << c.what;
    if (c.rules.empty()) {
      EXPECT_EQ(four.result.status, 0) << four.result.err;
      EXPECT_EQ(four.sizesAtConsole, expectedSizes);
      EXPECT_GT(four.offMain, 0);
    }
  }
}

// Held to one processor by its affinity, as `taskset -c N` holds it, the process writes
// on its own thread; allowed two, on the writing thread.
TEST_F(WriteBehind, OneProcessorWritesOnTheProgramsThread) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  Seen held = run({}, 0, "answer\n", [first] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(124);
    listingWithConsoleLines();
  });
  EXPECT_EQ(held.result.status, 0) << held.result.err;
  EXPECT_EQ(held.offMain, 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "the test itself may run on one processor only";
  Seen free = run({}, 0, "answer\n", listingWithConsoleLines);
  EXPECT_TRUE(free == held);
  EXPECT_GT(free.offMain, 0);
}

}  // namespace
