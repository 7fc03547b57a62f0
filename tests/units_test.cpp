// The unit layer on real files: opening by name, device names, blank names, the disk
// line rules, the cut at the first write, and failures injected through the platform
// table.
#include "recordio/units/units.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/units/console_encoding.h"
#include "test_support.h"
#include "test_support/faults.h"

namespace {

using rio::InputRecord;
using rio::kConsoleUnit;
using support::readFile;
using support::runInChild;
using support::TempDir;
using support::writeFile;

constexpr auto kAsk = rio::StatusRequest::endAndErrors;

using support::faults::Call;
using support::faults::kNoBytes;

const rio::PlatformCalls& real() {
  return rio::systemCalls();
}

using support::faults::kShortWrite;

// From the nth call of one kind on, each call fails in turn with the next errno of the
// list; later calls pass. Descriptor calls on the standard streams are neither counted
// nor failed.
void failCalls(Call call, int nth, std::vector<int> errors) {
  support::faults::Rule rule;
  rule.active = true;
  rule.call = call;
  rule.nth = nth;
  rule.errors = std::move(errors);
  rule.spareStreams = true;
  support::faults::install(rule);
}

std::string text(const InputRecord& record) {
  return {record.data, record.length};
}

// Every record of the unit up to the first nonzero status, which is returned in `status`.
std::vector<std::string> readAll(rio::UnitNumber unit, int& status) {
  std::vector<std::string> records;
  InputRecord record;
  while ((status = rio::fetchRecord(unit, record, kAsk)) == 0) records.push_back(text(record));
  return records;
}

// The layer in process, on disk files only (nothing here may end the run).
struct UnitsTest : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    rio::platform() = rio::systemCalls();
    rio::resetUnits();
  }
  void TearDown() override {
    rio::resetUnits();
    rio::platform() = rio::systemCalls();
    rio::detail::setLargeFileCalls(true);
  }
  // For the cases that count system calls of the 1024-byte pattern.
  void forceBlockCalls() { rio::detail::setLargeFileCalls(false); }
  std::string path(const char* name) const { return dir.file(name); }
};

TEST_F(UnitsTest, MissingFileIsCreatedEmptyAndReadsAsEndOfFile) {
  ASSERT_EQ(rio::openUnit(1, path("new.txt"), kAsk), 0);
  ASSERT_TRUE(support::fileExists(path("new.txt")));
  InputRecord record;
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), rio::kStatusEndOfFile);
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), 6405);
  EXPECT_EQ(rio::closeUnit(1, kAsk), 0);
  EXPECT_EQ(readFile(path("new.txt")), "");
  EXPECT_FALSE(rio::isConnected(1));
  EXPECT_EQ(rio::closeUnit(1, kAsk), 0) << "closing a free unit is no error";
}

TEST_F(UnitsTest, ExistingFileIsKeptUntilTheFirstWriteAndThenEndsWithTheNewContent) {
  const std::string old = "an old listing, much longer than the new one\r\nsecond line\r\n";
  writeFile(path("out.txt"), old);
  ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
  ASSERT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("out.txt")), old) << "an open alone changes nothing";

  ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
  EXPECT_EQ(readFile(path("out.txt")), old);
  ASSERT_EQ(rio::writeRecord(2, "new", kAsk), 0);
  EXPECT_EQ(readFile(path("out.txt")), "") << "cut at the first write, the record still buffered";
  ASSERT_EQ(rio::writeRecord(2, "", kAsk), 0);
  ASSERT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("out.txt")), "new\r\n\r\n");
}

TEST_F(UnitsTest, RecordsLongerThanTheBufferAreWrittenWhole) {
  forceBlockCalls();
  ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
  const std::string big(3000, 'x');
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(rio::writeRecord(2, big + std::to_string(i), kAsk), 0);
    expected += big + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(readFile(path("out.txt")).size(), expected.size() / 1024 * 1024)
      << "only whole buffers are written before the close";
  ASSERT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("out.txt")), expected);
}

TEST_F(UnitsTest, WriteAfterReadCutsAtTheNextRecordAndReadAfterWriteWritesOutFirst) {
  writeFile(path("f.txt"), "first\nsecond\nthird\n");
  ASSERT_EQ(rio::openUnit(1, path("f.txt"), kAsk), 0);
  InputRecord record;
  ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
  EXPECT_EQ(text(record), "first");
  ASSERT_EQ(rio::writeRecord(1, "NEW", kAsk), 0);
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), rio::kStatusEndOfFile);
  EXPECT_EQ(readFile(path("f.txt")), "first\nNEW\r\n");
  ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
  EXPECT_EQ(readFile(path("f.txt")), "first\nNEW\r\n");
}

// Lines come straight from the buffer of the file read last; reading another unit,
// writing, closing and opening the unit again each end that.
TEST_F(UnitsTest, BufferedLinesFollowTheUnitTheyCameFrom) {
  writeFile(path("a.txt"), "a1\r\na2\r\na3\r\na4\r\na5\r\n");
  writeFile(path("b.txt"), "b1\r\nb2\r\nb3\r\n");
  ASSERT_EQ(rio::openUnit(1, path("a.txt"), kAsk), 0);
  ASSERT_EQ(rio::openUnit(2, path("b.txt"), kAsk), 0);
  InputRecord record;
  std::string seen;
  for (rio::UnitNumber unit : {1, 1, 2, 1, 2}) {
    ASSERT_EQ(rio::fetchRecord(unit, record, kAsk), 0);
    seen += text(record) + " ";
  }
  EXPECT_EQ(seen, "a1 a2 b1 a3 b2 ");

  // Unit 2 again, on the first file: its first line, not the old file's next.
  ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
  ASSERT_EQ(rio::openUnit(2, path("a.txt"), kAsk), 0);
  ASSERT_EQ(rio::fetchRecord(2, record, kAsk), 0);
  EXPECT_EQ(text(record), "a1");
  ASSERT_EQ(rio::fetchRecord(2, record, kAsk), 0);
  EXPECT_EQ(text(record), "a2");
  // The position has followed the lines taken from the buffer: the cut comes after a2.
  ASSERT_EQ(rio::writeRecord(2, "NEW", kAsk), 0);
  EXPECT_EQ(rio::fetchRecord(2, record, kAsk), rio::kStatusEndOfFile);
  ASSERT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("a.txt")), "a1\r\na2\r\nNEW\r\n");
}

// The fast path's lanes after each state change of a unit: a unit's lines are taken
// inline only while it is a disk file read, not written and not at its end; its records
// placed inline only while it is in the written state; closing and resetting end both.
TEST_F(UnitsTest, FastPathLanesFollowEachUnitsState) {
  writeFile(path("a.txt"), "a1\r\na2\r\n");
  writeFile(path("one.txt"), "only\r\n");
  constexpr int32_t kNone = rio::detail::kNoUnit;
  InputRecord record;
  auto fetch = [&](rio::UnitNumber unit) { return rio::fetchRecord(unit, record, kAsk); };
  auto write = [](rio::UnitNumber unit) { return rio::writeRecord(unit, "w", kAsk); };
  struct Step {
    const char* what;
    std::function<int()> step;
    int status;
    int32_t lines;
    int32_t records;
  };
  const Step steps[] = {
      {"open",
       [&] {
         return rio::openUnit(1, path("a.txt"), kAsk) + rio::openUnit(2, path("b.txt"), kAsk);
       },
       0, kNone, kNone},
      {"read 1", [&] { return fetch(1); }, 0, 1, kNone},
      {"write 2", [&] { return write(2); }, 0, 1, 2},
      {"write 1: it enters the written state", [&] { return write(1); }, 0, kNone, 1},
      {"read 2 at its end", [&] { return fetch(2); }, rio::kStatusEndOfFile, kNone, 1},
      {"read 1: it leaves the written state, at its end", [&] { return fetch(1); },
       rio::kStatusEndOfFile, kNone, kNone},
      {"open 3", [&] { return rio::openUnit(3, path("one.txt"), kAsk); }, 0, kNone, kNone},
      {"read 3", [&] { return fetch(3); }, 0, 3, kNone},
      {"read 3 to its end", [&] { return fetch(3); }, rio::kStatusEndOfFile, kNone, kNone},
      {"write 3, then close it", [&] { return write(3) + rio::closeUnit(3, kAsk); }, 0, kNone,
       kNone},
      {"reopen 1 and read it", [&] { return rio::openUnit(1, path("a.txt"), kAsk) + fetch(1); }, 0,
       1, kNone},
      {"close 1", [&] { return rio::closeUnit(1, kAsk); }, 0, kNone, kNone},
      {"write 2 again", [&] { return write(2); }, 0, kNone, 2},
      {"reset",
       [&] {
         rio::resetUnits();
         return 0;
       },
       0, kNone, kNone},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.step(), step.status) << step.what;
    EXPECT_EQ(rio::detail::fastPath.lines.unit, step.lines) << step.what;
    EXPECT_EQ(rio::detail::fastPath.records.unit, step.records) << step.what;
  }
}

// Records go straight into the buffer of the file written last; writing another unit,
// reading, closing and opening the unit again each end that.
TEST_F(UnitsTest, BufferedRecordsFollowTheUnitTheyGoTo) {
  ASSERT_EQ(rio::openUnit(1, path("x.txt"), kAsk), 0);
  ASSERT_EQ(rio::openUnit(2, path("y.txt"), kAsk), 0);
  for (rio::UnitNumber unit : {1, 2, 1, 2, 1}) {
    ASSERT_EQ(rio::writeRecord(unit, unit == 1 ? "x" : "y", kAsk), 0);
  }
  // A read writes unit 1 out and leaves it at its end; the next write goes on from there.
  InputRecord record;
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), rio::kStatusEndOfFile);
  EXPECT_EQ(readFile(path("x.txt")), "x\r\nx\r\nx\r\n");
  ASSERT_EQ(rio::writeRecord(1, "after", kAsk), 0);
  ASSERT_EQ(rio::writeRecord(1, "again", kAsk), 0);
  // Unit 1 again, on another file: the record goes there, not into the old buffer.
  ASSERT_EQ(rio::openUnit(1, path("z.txt"), kAsk), 0);
  ASSERT_EQ(rio::writeRecord(1, "z", kAsk), 0);
  ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
  ASSERT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("x.txt")), "x\r\nx\r\nx\r\nafter\r\nagain\r\n");
  EXPECT_EQ(readFile(path("y.txt")), "y\r\ny\r\n");
  EXPECT_EQ(readFile(path("z.txt")), "z\r\n");
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> records;
};

TEST_F(UnitsTest, DiskLinesEndAtLfAndTrailingCtrlZAndNulAreNoData) {
  const std::string z = "\x1a";
  const std::string nul(1, '\0');
  const LineCase cases[] = {
      {"LF", "a\nbb\n", {"a", "bb"}},
      {"CR LF", "a\r\nbb\r\n", {"a", "bb"}},
      {"CR alone gives the first line only", "a\rbb\rccc\r", {"a"}},
      {"CR then other bytes then LF", "a\rjunk\nb\n", {"a", "b"}},
      {"last line without LF", "a\nlast", {"a", "last"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"empty file", "", {}},
      {"trailing Ctrl-Z", "a\n" + z + z + z, {"a"}},
      {"trailing Ctrl-Z and NUL", "a\r\n" + z + nul + z, {"a"}},
      {"Ctrl-Z ending an unterminated line", "a\nbc" + z + z, {"a", "bc"}},
      {"Ctrl-Z after a CR", "a\r" + z, {"a"}},
      {"inner Ctrl-Z is a character", "a" + z + "b\n" + z + "\n", {"a" + z + "b", z}},
      {"Ctrl-Z before LF is data", "a\n" + z + z + "\n", {"a", z + z}},
      {"a CR alone after Ctrl-Z makes a record", z + "\r", {z}},
      {"a lone CR makes an empty record", "\r", {""}},
      {"NUL inside a line", "a" + nul + "b\n", {"a" + nul + "b"}},
      {"across the 1024-byte buffer",
       std::string(1500, 'x') + "\n" + std::string(1023, 'y') + "\r\nz\n",
       {std::string(1500, 'x'), std::string(1023, 'y'), "z"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("in.txt"), c.bytes);
    ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
    int status = 0;
    EXPECT_EQ(readAll(1, status), c.records);
    EXPECT_EQ(status, rio::kStatusEndOfFile);
    InputRecord record;
    EXPECT_EQ(rio::fetchRecord(1, record, kAsk), 6405);
    ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
  }
}

TEST_F(UnitsTest, OverlongLinesKeepTheirFirstCharactersAndAreMarkedCut) {
  struct CutCase {
    const char* name;
    std::string bytes;
    size_t length;
    bool cut;
  };
  const std::string z = "\x1a";
  const CutCase cases[] = {
      {"exactly the capacity", std::string(rio::kRecordCapacity, 'x') + "\n", 4096, false},
      {"one more", std::string(rio::kRecordCapacity + 1, 'x') + "\n", 4096, true},
      {"10 MB", std::string(10 << 20, 'x') + "\r\n", 4096, true},
      {"long only after the CR", std::string(100, 'x') + "\r" + std::string(9000, 'y') + "\n", 100,
       false},
      {"Ctrl-Z past the capacity followed by data",
       std::string(rio::kRecordCapacity, 'x') + z + "\n", 4096, true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("long.txt"), c.bytes + "next\n");
    ASSERT_EQ(rio::openUnit(1, path("long.txt"), kAsk), 0);
    InputRecord record;
    ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
    EXPECT_EQ(record.length, c.length);
    EXPECT_EQ(record.cut, c.cut);
    EXPECT_EQ(text(record), c.bytes.substr(0, c.length));
    ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
    EXPECT_EQ(text(record), "next");
    ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
  }
  // Ctrl-Z bytes running to the end of the file past the kept part are no data either.
  writeFile(path("tail.txt"), std::string(rio::kRecordCapacity, 'x') + std::string(6000, '\x1a'));
  ASSERT_EQ(rio::openUnit(1, path("tail.txt"), kAsk), 0);
  InputRecord record;
  ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
  EXPECT_EQ(record.length, rio::kRecordCapacity);
  EXPECT_FALSE(record.cut);
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), rio::kStatusEndOfFile);
}

// The disk line rules written out plainly: the file ends before the Ctrl-Z and NUL
// bytes at its end, a line ends at LF (or at the end of the file), its characters end
// at its first CR. `end` is the offset just past the line.
struct ModelLine {
  std::string characters;
  bool cut;
  size_t end;
};

std::vector<ModelLine> modelLines(const std::string& bytes) {
  size_t size = bytes.size();
  while (size > 0 && (bytes[size - 1] == '\x1a' || bytes[size - 1] == '\0')) --size;
  std::vector<ModelLine> lines;
  for (size_t at = 0; at < size;) {
    size_t lf = bytes.find('\n', at);
    std::string line = bytes.substr(at, (lf == std::string::npos ? size : lf) - at);
    line.resize(std::min(line.find('\r'), line.size()));
    bool cut = line.size() > rio::kRecordCapacity;
    if (cut) line.resize(rio::kRecordCapacity);
    at = lf == std::string::npos ? bytes.size() : lf + 1;
    lines.push_back({line, cut, at});
  }
  return lines;
}

// Random files whose line ends, CRs, Ctrl-Z and NUL bytes fall on every side of the
// 1024-byte reads, read against the plain rules; then a write after the kth record
// shows where the layer thinks that record ended.
TEST_F(UnitsTest, DiskLinesAcrossBufferBoundariesFollowThePlainRules) {
  std::mt19937 random(20240607);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const size_t lengths[] = {0, 1, 14, 80, 1022, 1023, 1024, 1025, 2047, 4095, 4096, 4097, 5000};
  const char special[] = {'\r', '\x1a', '\0', '\n'};
  for (int file = 0; file < 400; ++file) {
    std::string bytes;
    for (size_t lines = below(6); lines-- > 0;) {
      size_t length = below(3) == 0 ? lengths[below(std::size(lengths))] : below(100);
      // Half the lines are letters only, so that long ones reach the kept part's end.
      size_t odds = below(2) == 0 ? 12 : 0;
      for (size_t i = 0; i < length; ++i)
        bytes += odds && below(odds) == 0 ? special[below(3)] : static_cast<char>('a' + below(26));
      const char* const ends[] = {"\n", "\r\n", "\x1a\n", "\r\x1a\x1a\n", ""};
      bytes += ends[below(std::size(ends))];
    }
    // Sometimes padding to the end, sometimes a line end or a CR right at a read boundary.
    size_t tail = below(4);
    if (tail == 0) bytes += std::string(below(1500), below(2) == 0 ? '\x1a' : '\0');
    if (tail == 1 && bytes.size() < 2048) {
      bytes.resize(1023 + 1024 * below(2), 'p');
      bytes += special[below(std::size(special))];
      bytes += "tail";
    }
    SCOPED_TRACE("file " + std::to_string(file) + " of " + std::to_string(bytes.size()) + " bytes");
    // Half the files in 1024-byte reads, where the boundaries fall inside them.
    rio::detail::setLargeFileCalls(file % 2 == 0);
    const std::vector<ModelLine> expected = modelLines(bytes);
    writeFile(path("in.txt"), bytes);
    ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
    InputRecord record;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0) << "record " << i;
      EXPECT_EQ(text(record), expected[i].characters) << "record " << i;
      EXPECT_EQ(record.cut, expected[i].cut) << "record " << i;
    }
    EXPECT_EQ(rio::fetchRecord(1, record, kAsk), rio::kStatusEndOfFile);
    ASSERT_EQ(rio::closeUnit(1, kAsk), 0);

    size_t kept = below(expected.size() + 1);
    ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
    ASSERT_EQ(rio::writeRecord(1, "NEW", kAsk), 0);
    ASSERT_EQ(rio::closeUnit(1, kAsk), 0);
    EXPECT_EQ(readFile(path("in.txt")),
              bytes.substr(0, kept == 0 ? 0 : expected[kept - 1].end) + "NEW\r\n")
        << "after " << kept << " records";
  }
}

TEST_F(UnitsTest, OneFileUnderTwoNamesIsRefused) {
  writeFile(path("cat.txt"), "x\n");
  ASSERT_EQ(link(path("cat.txt").c_str(), path("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink(path("cat.txt").c_str(), path("soft.txt").c_str()), 0);
  struct Case {
    std::string second;
    rio::UnitNumber unit;
    int expected;
  };
  const Case cases[] = {
      {path("cat.txt"), 2, 6413},
      {dir.path + "/CAT.TXT", 2, 6413},  // the names alike but for case
      {dir.path + "/./cat.txt", 2, 6413},
      {path("hard.txt"), 2, 6413},
      {path("soft.txt"), 2, 6413},
      {path("other.txt"), 2, 0},
      {path("cat.txt"), 1, 0},  // the same unit opened again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    ASSERT_EQ(rio::openUnit(1, path("cat.txt"), kAsk), 0);
    EXPECT_EQ(rio::openUnit(c.unit, c.second, kAsk), c.expected);
    EXPECT_EQ(rio::isConnected(2), c.expected == 0 && c.unit == 2);
    rio::closeAllUnits();
  }
  EXPECT_EQ(readFile(path("cat.txt")), "x\n");
  EXPECT_FALSE(support::fileExists(dir.path + "/CAT.TXT"));
}

// A file that a standard stream was when the process was readied is refused. A stream
// closed at start holds /dev/null by then; a file the program opened onto a closed
// stream's number later (as a harness that never readied the process may) is its own.
TEST(StandardStreams, AFileThatIsAStandardStreamIsRefused) {
  TempDir dir;
  writeFile(dir.file("cat.txt"), "x\n");
  struct Case {
    bool closed, readied;
    int expected;
  } cases[] = {{false, true, 6413}, {true, true, 0}, {true, false, 0}};
  for (int stream : {0, 1, 2}) {
    for (const Case& c : cases) {
      support::RunResult run = runInChild(
          [stream, c] {
            int fd = open("cat.txt", O_RDONLY);
            if (fd < 0 || dup2(fd, stream) != stream) _exit(20);
            close(fd);
            if (c.closed) close(stream);
            if (c.readied) rio::prepareProcess();
            _exit(rio::openUnit(1, "cat.txt", kAsk) == c.expected ? 0 : 21);
          },
          "", dir.path);
      EXPECT_EQ(run.status, 0) << stream << " closed " << c.closed << " readied " << c.readied;
    }
  }
  EXPECT_EQ(readFile(dir.file("cat.txt")), "x\n");
}

TEST_F(UnitsTest, NulAndConMayBeConnectedTwice) {
  for (const char* name : {"NUL", "nul.lst", "CON", "con.x"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rio::openUnit(1, name, kAsk), 0);
    EXPECT_EQ(rio::openUnit(2, name, kAsk), 0);
    rio::resetUnits();
  }
  ASSERT_EQ(rio::openUnit(1, "ERR", kAsk), 0);
  EXPECT_EQ(rio::openUnit(2, "err", kAsk), 6413);
}

TEST_F(UnitsTest, OpenRefusals) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
  EXPECT_EQ(rio::openUnit(1, path("sub"), kAsk), 6414);
  EXPECT_EQ(rio::openUnit(1, path("missing/out.txt"), kAsk), 6416);
  writeFile(path("plain"), "");
  EXPECT_EQ(rio::openUnit(1, path("plain/out.txt"), kAsk), 6416);
  EXPECT_EQ(rio::openUnit(kConsoleUnit, path("x"), kAsk), 6412);
  EXPECT_FALSE(rio::isConnected(1));
  EXPECT_FALSE(support::fileExists(path("x")));
}

TEST_F(UnitsTest, TwentyUnitsFitAndTheTwentyFirstIsRefused) {
  for (int unit = 1; unit <= rio::kUnitSlots; ++unit) {
    std::string name = path("u") + std::to_string(unit);
    ASSERT_EQ(rio::openUnit(static_cast<rio::UnitNumber>(unit), name, kAsk), 0);
  }
  EXPECT_EQ(rio::openUnit(21, path("u21"), kAsk), 6418);
  EXPECT_FALSE(support::fileExists(path("u21"))) << "nothing is created for a refused open";
  ASSERT_EQ(rio::closeUnit(7, kAsk), 0);
  EXPECT_EQ(rio::openUnit(21, path("u21"), kAsk), 0) << "a closed slot is free again";
  EXPECT_EQ(rio::unitName(21), path("u21"));
}

// Makes the file appear just before the exclusive create.
std::string appearingPath;
int openWithFileAppearing(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    int fd = real().open(appearingPath.c_str(), O_CREAT | O_WRONLY, 0666);
    real().close(fd);
  }
  return real().open(path, flags, mode);
}

TEST_F(UnitsTest, FileAppearingBeforeTheCreateIs6415) {
  appearingPath = path("race.txt");
  rio::platform().open = openWithFileAppearing;
  EXPECT_EQ(rio::openUnit(1, appearingPath, kAsk), 6415);
  EXPECT_FALSE(rio::isConnected(1));
}

TEST_F(UnitsTest, OpenErrorsMapToNumbers) {
  struct Case {
    std::vector<int> errors;  // for the read-write, read-only and write-only attempts
    int expected;
  };
  const Case cases[] = {
      {{EACCES, EACCES, EACCES}, 6414},
      {{EPERM, EPERM, EPERM}, 6414},
      {{EROFS, EROFS, EROFS}, 6414},
      {{ETXTBSY, ETXTBSY, ETXTBSY}, 6414},
      {{EISDIR, EISDIR, EISDIR}, 6414},
      {{ENOTDIR, ENOTDIR, ENOTDIR}, 6416},
      {{EMFILE, EMFILE, EMFILE}, 6417},
      {{ENFILE, ENFILE, ENFILE}, 6417},
      {{ENOMEM, ENOMEM, ENOMEM}, 6700},
      {{EINVAL, EINVAL, EINVAL}, 6412},
      {{ENAMETOOLONG, ENAMETOOLONG, ENAMETOOLONG}, 6412},
      {{ELOOP, ELOOP, ELOOP}, 6412},
      {{EIO, EIO, EIO}, 6419},
      {{EACCES, EACCES, EMFILE}, 6417},         // the last attempt decides
      {{EINTR, EACCES, EACCES, EACCES}, 6414},  // an interrupted open is repeated
      {{EACCES, EACCES}, 0},                    // write-only access is enough to connect
  };
  writeFile(path("f.txt"), "keep\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    failCalls(Call::open, 1, c.errors);
    EXPECT_EQ(rio::openUnit(1, path("f.txt"), kAsk), c.expected);
    rio::resetUnits();
  }
  // The exclusive create of a missing file.
  for (auto [error, expected] : {std::pair{EACCES, 6414}, {ENOENT, 6416}, {EEXIST, 6415}}) {
    failCalls(Call::open, 2, {error});
    EXPECT_EQ(rio::openUnit(1, path("absent.txt"), kAsk), expected);
  }
  failCalls(Call::fstat, 1, {EIO});
  EXPECT_EQ(rio::openUnit(1, path("f.txt"), kAsk), 6419);
  EXPECT_EQ(readFile(path("f.txt")), "keep\n");
}

TEST_F(UnitsTest, WriteErrorsMapToNumbersUnderWriteOrClose) {
  struct Case {
    int error;
    int expected;
  };
  const Case cases[] = {
      {EBADF, 6421},    {EACCES, 6421}, {EPERM, 6421},  {EROFS, 6421},
      {ENOSPC, 6422},   {EFBIG, 6422},  {EDQUOT, 6422}, {kShortWrite, 6422},
      {kNoBytes, 6422}, {EIO, 6423},    {EINTR, 0},
  };
  forceBlockCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A short record: the failure is met when the close writes the buffer out.
    failCalls(Call::write, 1, {c.error});
    ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
    ASSERT_EQ(rio::writeRecord(2, "short", kAsk), 0);
    EXPECT_EQ(rio::closeUnit(2, kAsk), c.expected);
    EXPECT_FALSE(rio::isConnected(2));
    if (c.expected == 0) {
      EXPECT_EQ(readFile(path("out.txt")), "short\r\n");
    }
    // A full buffer: the failure is met by the write.
    failCalls(Call::write, 1, {c.error});
    ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
    EXPECT_EQ(rio::writeRecord(2, std::string(1100, 'x'), kAsk), c.expected);
    EXPECT_EQ(rio::closeUnit(2, kAsk), 0) << "the failed bytes are not written again";
  }
}

TEST_F(UnitsTest, CutFailuresAreWriteFailures) {
  writeFile(path("out.txt"), "old\n");
  for (auto [call, error, expected] : {std::tuple{Call::ftruncate, EINVAL, 6421},
                                       {Call::ftruncate, EPERM, 6421},
                                       {Call::ftruncate, EIO, 6423},
                                       {Call::ftruncate, EINTR, 0},
                                       {Call::lseek, EIO, 6423}}) {
    SCOPED_TRACE(error);
    failCalls(call, 1, {error});
    ASSERT_EQ(rio::openUnit(2, path("out.txt"), kAsk), 0);
    EXPECT_EQ(rio::writeRecord(2, "new", kAsk), expected);
    EXPECT_EQ(rio::closeUnit(2, kAsk), 0);
    EXPECT_EQ(readFile(path("out.txt")), expected == 0 ? "new\r\n" : "old\n");
    writeFile(path("out.txt"), "old\n");
  }
}

TEST_F(UnitsTest, ReadAndCloseFailures) {
  forceBlockCalls();
  writeFile(path("in.txt"), "a\nb\n");
  failCalls(Call::read, 1, {EIO});
  ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
  InputRecord record;
  EXPECT_EQ(rio::fetchRecord(1, record, kAsk), 6500);
  rio::resetUnits();

  failCalls(Call::read, 1, {EINTR});
  ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
  ASSERT_EQ(rio::fetchRecord(1, record, kAsk), 0);
  EXPECT_EQ(text(record), "a");
  rio::resetUnits();

  failCalls(Call::close, 1, {EIO});
  ASSERT_EQ(rio::openUnit(1, path("in.txt"), kAsk), 0);
  EXPECT_EQ(rio::closeUnit(1, kAsk), 6423);
  EXPECT_FALSE(rio::isConnected(1));
}

TEST_F(UnitsTest, OnlyRegularFilesThatExistedAreCut) {
  // Every cut would fail: /dev/null as a file name must not need one.
  failCalls(Call::ftruncate, 1, std::vector<int>(10, EIO));
  ASSERT_EQ(rio::openUnit(2, "/dev/null", kAsk), 0);
  EXPECT_EQ(rio::writeRecord(2, "lost", kAsk), 0);
  EXPECT_EQ(rio::closeUnit(2, kAsk), 0);
  // Nor is a file that the open created.
  ASSERT_EQ(rio::openUnit(2, path("created.txt"), kAsk), 0);
  EXPECT_EQ(rio::writeRecord(2, "kept", kAsk), 0);
  EXPECT_EQ(rio::closeUnit(2, kAsk), 0);
  EXPECT_EQ(readFile(path("created.txt")), "kept\r\n");
}

// The devices opened by name lead to files of the test; the paths asked for are kept.
std::string printerFile;
std::string serialFile;
std::vector<std::pair<std::string, int>> devicesOpened;
int openDevicesAsFiles(const char* path, int flags, mode_t mode) {
  std::string name(path);
  if (name == "/dev/lp0" || name == "/dev/ttyS0" || name == "/dev/null") {
    devicesOpened.emplace_back(name, flags);
    if (name == "/dev/lp0") return real().open(printerFile.c_str(), flags, mode);
    if (name == "/dev/ttyS0") return real().open(serialFile.c_str(), flags, mode);
  }
  return real().open(path, flags, mode);
}

TEST(DeviceNames, EachNameReachesItsStream) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("nul.d").c_str(), 0777), 0);
  struct Case {
    const char* name;
    const char* unitName;
    const char* out;
    const char* err;
    const char* device;    // the device file opened, if any
    const char* diskFile;  // the disk file written, if any
  };
  const Case cases[] = {
      {"CON", "CON", "Hello\r\n", "", "", ""},
      {"con.lst", "con", "Hello\r\n", "", "", ""},
      {" User ", "User", "Hello\r\n", "", "", ""},
      {"ERR", "ERR", "", "Hello\r\n", "", ""},
      {"Err.log", "Err", "", "Hello\r\n", "", ""},
      {"NUL", "NUL", "", "", "/dev/null", ""},
      {"nul.txt", "nul", "", "", "/dev/null", ""},
      {"PRN", "PRN", "", "", "/dev/lp0", ""},
      {"lpt1.out", "lpt1", "", "", "/dev/lp0", ""},
      {"AUX", "AUX", "", "", "/dev/ttyS0", ""},
      {"com1", "com1", "", "", "/dev/ttyS0", ""},
      {"Line.a", "Line", "", "", "/dev/ttyS0", ""},
      {"nul.d/out", "nul.d/out", "", "", "", "nul.d/out"},
      {"./con", "./con", "", "", "", "con"},
      {"con.x.y", "con.x.y", "", "", "", "con.x.y"},
      {"NULL", "NULL", "", "", "", "NULL"},
      {"CO", "CO", "", "", "", "CO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printerFile = dir.file("printer");
    serialFile = dir.file("serial");
    writeFile(printerFile, "");
    writeFile(serialFile, "");
    support::RunResult run = runInChild(
        [&] {
          rio::platform().open = openDevicesAsFiles;
          devicesOpened.clear();
          rio::openUnit(3, c.name);
          if (rio::unitName(3) != c.unitName) _exit(10);
          rio::writeRecord(3, " Hello");
          rio::closeUnit(3);
          if (*c.device == 0 && !devicesOpened.empty()) _exit(11);
          if (*c.device != 0) {
            if (devicesOpened.size() != 1 || devicesOpened[0].first != c.device) _exit(12);
            if (devicesOpened[0].second & O_CREAT) _exit(13);
          }
        },
        {}, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    std::string device = c.device;
    EXPECT_EQ(readFile(printerFile), device == "/dev/lp0" ? "Hello\r\n" : "");
    EXPECT_EQ(readFile(serialFile), device == "/dev/ttyS0" ? "Hello\r\n" : "");
    if (*c.diskFile) {
      EXPECT_EQ(readFile(dir.file(c.diskFile)), " Hello\r\n");
      unlink(dir.file(c.diskFile).c_str());
    }
    for (const char* device : {"CON", "con", "User", "ERR", "NUL", "PRN", "AUX"}) {
      EXPECT_FALSE(support::fileExists(dir.file(device))) << device;
    }
  }
}

TEST(DeviceNames, DeviceReads) {
  TempDir dir;
  printerFile = dir.file("printer");
  serialFile = dir.file("serial");
  writeFile(printerFile, "");
  writeFile(serialFile, "line 1\r\nline 2\n\x1a\r\nafter\n");
  support::RunResult run = runInChild(
      [&] {
        rio::platform().open = openDevicesAsFiles;
        InputRecord record;
        int code = 0;
        for (const char* name : {"NUL", "ERR", "PRN.x", "LPT1"}) {
          rio::openUnit(3, name);
          code |= rio::fetchRecord(3, record, kAsk) == -1 ? 0 : 1;
          code |= rio::fetchRecord(3, record, kAsk) == 6405 ? 0 : 2;
          rio::closeUnit(3);
        }
        rio::openUnit(4, "com1");
        code |= rio::fetchRecord(4, record, kAsk) == 0 && text(record) == "line 1" ? 0 : 4;
        code |= rio::fetchRecord(4, record, kAsk) == 0 && text(record) == "line 2" ? 0 : 8;
        code |= rio::fetchRecord(4, record, kAsk) == -1 ? 0 : 16;
        code |= rio::fetchRecord(4, record, kAsk) == 6405 ? 0 : 32;
        rio::openUnit(5, "con");
        code |= rio::fetchRecord(5, record, kAsk) == 0 && text(record) == "typed" ? 0 : 64;
        _exit(code);
      },
      "typed\n", dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(DeviceNames, MissingDeviceIs6416AndNeverCreated) {
  support::RunResult run = runInChild(
      [] {
        rio::platform().open = [](const char* path, int flags, mode_t mode) {
          if (std::string(path) == "/dev/lp0") return errno = ENOENT, -1;
          return real().open(path, flags, mode);
        };
        rio::openUnit(3, "prn.lst");
      },
      {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\r\nrun-time error F6416: OPEN(prn)\r\n- file or path not found\r\n");
}

TEST(DeviceNames, ClosingAConsoleDeviceEndsTheConsoleLine) {
  support::RunResult run = runInChild([] {
    rio::openUnit(3, "con");
    rio::writeRecord(3, " listed");
    rio::closeUnit(3);
    rio::writeRecord(kConsoleUnit, "+again");
    rio::closeAllUnits();
  });
  EXPECT_EQ(run.out, "listed\r\n\ragain\r\n");
}

// Blank names: arguments in order, then the file-name prompt.
struct BlankCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::vector<std::string> files;  // the names units 1 and 2 got
};

std::string prompt(int unit) {
  return "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) +
         "? ";
}

TEST(BlankNames, ArgumentsThenThePrompt) {
  const std::string long80(80, 'a');
  const BlankCase cases[] = {
      {"two arguments", {"a.txt", "b.txt"}, "", "", {"a.txt", "b.txt"}},
      {"arguments are prepared", {"  a.txt  ", "b.txt"}, "", "", {"a.txt", "b.txt"}},
      {"one argument then the prompt", {"a.txt"}, "typed.txt\n", prompt(2), {"a.txt", "typed.txt"}},
      {"blank argument goes to the prompt",
       {"   ", "b.txt"},
       "t.txt\n",
       prompt(1),
       {"t.txt", "b.txt"}},
      {"blank answers repeat the prompt",
       {},
       "\n   \r\nx.txt\r\ny.txt\n",
       prompt(1) + prompt(1) + prompt(1) + prompt(2),
       {"x.txt", "y.txt"}},
      {"an argument holds at most 80 characters",
       {long80 + "bcd"},
       "y\n",
       prompt(2),
       {long80, "y"}},
      {"an answer keeps 79 characters",
       {},
       std::string(100, 'c') + "\nd\n",
       prompt(1) + prompt(2),
       {std::string(79, 'c'), "d"}},
      // The answer is the line without CR LF or LF; a CR anywhere else is part of it.
      {"a CR inside the answer stays",
       {},
       "a\rb.txt\r\nc\rd\n",
       prompt(1) + prompt(2),
       {"a\rb.txt", "c\rd"}},
      {"a CR before the CR LF stays", {}, "e\r\r\nf\r\n", prompt(1) + prompt(2), {"e\r", "f"}},
      {"a CR counts among the 79",
       {},
       std::string(78, 'g') + "\rhh\r\ni\n",
       prompt(1) + prompt(2),
       {std::string(78, 'g') + "\r", "i"}},
  };
  for (const BlankCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    support::RunResult run = runInChild(
        [&] {
          std::vector<char*> argv{const_cast<char*>("zumar")};
          for (const std::string& argument : c.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
          argv.push_back(nullptr);
          rio::setCommandLine(static_cast<int>(argv.size() - 1), argv.data());
          rio::openUnit(1, "              ");
          rio::openUnit(2, std::string_view("\0name", 5));
          if (rio::unitName(1) != c.files[0] || rio::unitName(2) != c.files[1]) _exit(10);
        },
        c.input, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    for (const std::string& file : c.files)
      EXPECT_TRUE(support::fileExists(dir.file(file))) << file;
  }
}

// With a UTF-8 console the answer is converted as any console line, and its 79
// characters are counted in cp866; a CR inside it stays all the same.
TEST(BlankNames, Utf8AnswersKeepTheirCrAndCountCharacters) {
  std::string cyrillic79;
  for (int i = 0; i < 79; ++i) cyrillic79 += "ж";
  TempDir dir;
  support::RunResult run = runInChild(
      [] {
        rio::setConsoleEncoding(rio::ConsoleEncoding::utf8);
        rio::openUnit(1, "");
        rio::openUnit(2, "");
      },
      "сп\rок.txt\r\n" + cyrillic79 + "жжж\n", dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(support::fileExists(dir.file("сп\rок.txt")));
  EXPECT_TRUE(support::fileExists(dir.file(cyrillic79)));
}

TEST(BlankNames, PromptAnswersShareTheConsoleInputInOrder) {
  TempDir dir;
  support::RunResult run = runInChild(
      [] {
        char* argv[] = {const_cast<char*>("zumar"), const_cast<char*>("arg.txt"), nullptr};
        rio::setCommandLine(2, argv);
        rio::writeRecord(kConsoleUnit, " Name?");
        rio::openUnit(1, "given.txt");  // a name given uses up no argument
        rio::openUnit(2, " ");
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);
        rio::writeRecord(kConsoleUnit, " Name?");
        rio::openUnit(-5, "");
        rio::fetchRecord(kConsoleUnit, record);
        rio::writeRecord(kConsoleUnit, " " + text(record));
        if (rio::unitName(2) != "arg.txt" || rio::unitName(-5) != "second.txt") _exit(10);
      },
      "first answer\nsecond.txt\nthird answer\n", dir.path);
  EXPECT_EQ(run.status, 0);
  // With the console line open and no argument left, CR LF comes before the prompt and
  // the line stays open.
  EXPECT_EQ(run.out, "Name?\r\nName?\r\n" + prompt(-5) + "\r\nthird answer");
}

TEST(BlankNames, EndOfInputAtThePromptIsAnOpenFailure) {
  TempDir dir;
  writeFile(dir.file("cat.txt"), "keep\n");
  for (auto [input, prompts] : {std::pair<std::string, int>{"", 1}, {"  \n", 2}, {"\x1a\r\n", 1}}) {
    support::RunResult run = runInChild(
        [] {
          rio::openUnit(1, "cat.txt");
          rio::openUnit(2, "");
        },
        input, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\r\nrun-time error F6501: OPEN()\r\n- end of file encountered\r\n");
    EXPECT_EQ(run.out, prompts == 1 ? prompt(2) : prompt(2) + prompt(2));
  }
  EXPECT_EQ(readFile(dir.file("cat.txt")), "keep\n");
}

TEST(FullDevice, DevFullFailsUnderWriteOrCloseWithExitStatus1) {
  struct Case {
    size_t records;
    std::string err;
  };
  const Case cases[] = {
      {1, "\r\nrun-time error F6422: CLOSE(/dev/full)\r\n- disk full\r\n"},
      {100, "\r\nrun-time error F6422: WRITE(/dev/full)\r\n- disk full\r\n"},
  };
  for (const Case& c : cases) {
    support::RunResult run = runInChild([&] {
      rio::openUnit(2, "/dev/full");
      for (size_t i = 0; i < c.records; ++i) rio::writeRecord(2, "a listing line");
      rio::closeUnit(2);
      rio::stopWithMessage("not reached");
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// A write refused: the unit got read-only access because read-write was denied.
TEST(RefusedWrite, ReadOnlyAccessFailsAtTheFirstWrite) {
  TempDir dir;
  writeFile(dir.file("ro.txt"), "protected\n");
  support::RunResult run = runInChild(
      [] {
        rio::platform().open = [](const char* path, int flags, mode_t mode) {
          if ((flags & O_ACCMODE) == O_RDWR) return errno = EACCES, -1;
          return real().open(path, flags, mode);
        };
        rio::openUnit(2, "ro.txt");
        rio::writeRecord(2, "x");
      },
      {}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "\r\nrun-time error F6421: WRITE(ro.txt)\r\n- write refused: access denied\r\n");
  EXPECT_EQ(readFile(dir.file("ro.txt")), "protected\n");
}

// The same through a read-only bind mount in a private mount namespace of the child.
TEST(RefusedWrite, ReadOnlyFileSystem) {
  TempDir dir;
  TempDir view;
  writeFile(dir.file("ro.txt"), "protected\n");
  support::RunResult run = runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(dir.path.c_str(), view.path.c_str(), nullptr, MS_BIND, nullptr) ||
        mount(nullptr, view.path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr))
      _exit(77);
    rio::openUnit(2, view.file("ro.txt"));
    rio::writeRecord(2, "x");
  });
  if (run.status == 77) GTEST_SKIP() << "no mount namespace here to make a read-only file system";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\r\nrun-time error F6421: WRITE(" + view.file("ro.txt") +
                         ")\r\n- write refused: access denied\r\n");
  EXPECT_EQ(readFile(dir.file("ro.txt")), "protected\n");
}

TEST(UnconnectedUnit, WriteOpensItThroughTheBlankName) {
  TempDir dir;
  support::RunResult run = runInChild(
      [] {
        char* argv[] = {const_cast<char*>("zumar"), const_cast<char*>("implicit.txt"), nullptr};
        rio::setCommandLine(2, argv);
        rio::writeRecord(9, "rec");
        rio::closeAllUnits();
      },
      {}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("implicit.txt")), "rec\r\n");
}

}  // namespace
