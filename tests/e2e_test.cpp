// End-to-end tests: the built zumar in a temporary directory with its answers on
// standard input; standard output, standard error, the exit status and the files are
// compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordio/run/termination.h"
#include "recordio/text/cp866.h"
#include "test_support.h"

namespace {

using support::crlf;
using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;

const std::string kCrLf = "\r\n";
const std::string kAskSource(cp866::text("Введите имя исходного файла: ").view());
const std::string kAskListing(cp866::text("Введите имя выходного файла: ").view());
const std::string kAskWindow(cp866::text("Введите даты начала и конца выборки (ГГГГММЧЧ)").view());
const std::string kAskTitle(cp866::text("Введите заголовок каталога  :").view());
const std::string kAskNumber(cp866::text("Введите номер каталога  :").view());
const std::string kRead(cp866::text("Считано событий ").view());
const std::string kWritten(cp866::text("Записано событий ").view());
const std::string kClosing(cp866::text("Конец работы программы ZUMAR ").view());
const std::string kTitle(cp866::text("Декабрь 1999 - январь 2000").view());

std::string exampleCatalog() {
  return readFile(support::sourceDir() + "/examples/catalog.txt");
}
std::string goldenPath(const std::string& name) {
  return support::sourceDir() + "/tests/golden/" + name;
}

std::string i6(int value) {
  char text[16];
  snprintf(text, sizeof text, "%6d", value);
  return text;
}

std::string padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string answers(const std::string& source, const std::string& listing,
                    const std::string& window, const std::string& title = kTitle,
                    const std::string& number = "12") {
  return source + "\n" + listing + "\n" + window + "\n" + title + "\n" + number + "\n";
}

// Standard output of a whole run with redirected streams: every record after the first
// begins with CR LF; the end summary, an empty line and the closing message end it.
std::string dialogueOut(const std::string& echo, const std::string& title, int read, int written) {
  return kAskSource + kCrLf + kAskListing + kCrLf + kAskWindow + kCrLf + echo + kCrLf + kAskTitle +
         kCrLf + padded(title, 30) + kCrLf + kAskNumber + kCrLf + kCrLf + kRead + i6(read) + kCrLf +
         kWritten + i6(written) + kCrLf + kCrLf + kClosing + kCrLf + kCrLf;
}

std::vector<std::string> records(const std::string& listing) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = listing.find(kCrLf, start)) != std::string::npos; start = end + 2)
    lines.push_back(listing.substr(start, end - start));
  EXPECT_EQ(start, listing.size()) << "the listing ends without CR LF";
  return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string bytes;
  for (size_t i = from; i < to; ++i) bytes += lines[i] + kCrLf;
  return bytes;
}

// The listing of the example over the window 19991201-20000131, checked in by hand.
std::string exampleListing() {
  return readFile(goldenPath("example_listing.txt"));
}

struct Example : ::testing::Test {
  TempDir dir;
  void SetUp() override { writeFile(dir.file("catalog.txt"), exampleCatalog()); }
  RunResult run(const std::string& input, const std::vector<std::string>& arguments = {}) {
    return support::runZumar(arguments, input, dir.path);
  }
};

TEST_F(Example, OrdinaryRun) {
  RunResult result = run(answers("catalog.txt", "listing.txt", "19991201 20000131"));
  std::string listing = readFile(dir.file("listing.txt"));
  if (getenv("ZUMAR_UPDATE_GOLDEN")) writeFile(goldenPath("example_listing.txt"), listing);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dialogueOut("   19991201    20000131", kTitle, 26, 23));
  EXPECT_EQ(listing, exampleListing());
  EXPECT_EQ(readFile(dir.file("catalog.txt")), exampleCatalog());
  // 17 heading records, 23 event lines with their continuation lines, 20 closing records.
  std::vector<std::string> lines = records(listing);
  ASSERT_GT(lines.size(), 17u + 23u + 20u);
  for (size_t i = 17; i + 20 < lines.size(); ++i) EXPECT_LE(lines[i].size(), 111u) << i;
}

TEST_F(Example, NoEventInTheWindow) {
  RunResult result = run(answers("catalog.txt", "listing.txt", "19991126 19991128"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, dialogueOut("   19991126    19991128", kTitle, 2, 0));
  std::vector<std::string> full = records(exampleListing());
  EXPECT_EQ(readFile(dir.file("listing.txt")),
            joined(full, 0, 17) + joined(full, full.size() - 20, full.size()));
}

TEST_F(Example, WindowForms) {
  struct Case {
    std::string window, echo;
    int read;
  } cases[] = {
      // Six-digit dates: every full date is later, so the first event ends the selection.
      {"991201 000131", "     991201         131", 1},
      // No value for the window end leaves it 0: the first event not before the start ends it.
      {"19991201/", "   19991201           0", 3},
      {"19991201,,20000131", "   19991201           0", 3},
  };
  for (const Case& c : cases) {
    RunResult result = run(answers("catalog.txt", "listing.txt", c.window));
    EXPECT_EQ(result.status, 0) << c.window;
    EXPECT_EQ(result.out, dialogueOut(c.echo, kTitle, c.read, 0)) << c.window;
  }
}

TEST_F(Example, SameNameForBothFiles) {
  writeFile(dir.file("listing.txt"), "old listing\r\n");
  for (const char* second : {"catalog.txt", "CATALOG.TXT", "./catalog.txt"}) {
    RunResult result = run(answers("catalog.txt", second, "19991201 20000131"));
    EXPECT_EQ(result.status, 1) << second;
    EXPECT_EQ(result.err, support::ioReport(6413, "OPEN", second)) << second;
    EXPECT_EQ(result.out, kAskSource + kCrLf + kAskListing + kCrLf) << second;
    EXPECT_EQ(readFile(dir.file("catalog.txt")), exampleCatalog()) << second;
  }
}

TEST_F(Example, QuietEndOnAMalformedLine) {
  // The 4th event line of the window gets a letter in its date: three events are listed.
  std::string catalog = exampleCatalog();
  size_t at = catalog.find("\r\n991208");
  at = catalog.find("\r\n991208", at + 1);
  ASSERT_NE(at, std::string::npos);
  catalog[at + 3] = 'X';
  writeFile(dir.file("catalog.txt"), catalog);
  RunResult result = run(answers("catalog.txt", "listing.txt", "19991201 20000131"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, dialogueOut("   19991201    20000131", kTitle, 5, 3));
}

TEST_F(Example, MissingSourceIsCreatedEmpty) {
  RunResult result = run(answers("nothing.txt", "listing.txt", "19991201 20000131"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dialogueOut("   19991201    20000131", kTitle, 0, 0));
  EXPECT_TRUE(support::fileExists(dir.file("nothing.txt")));
  EXPECT_EQ(readFile(dir.file("nothing.txt")), "");
}

TEST_F(Example, LongerOldListingIsCut) {
  writeFile(dir.file("listing.txt"), std::string(200000, 'x'));
  RunResult result = run(answers("catalog.txt", "listing.txt", "19991201 20000131"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(dir.file("listing.txt")), exampleListing());
}

TEST_F(Example, EndOfInputDuringTheDialogue) {
  writeFile(dir.file("old.txt"), "old\r\n");
  struct Case {
    int lines;
    std::string out;
  } cases[] = {
      {0, kAskSource + kCrLf},
      {1, kAskSource + kCrLf + kAskListing + kCrLf},
      {2, kAskSource + kCrLf + kAskListing + kCrLf + kAskWindow + kCrLf},
      {3, kAskSource + kCrLf + kAskListing + kCrLf + kAskWindow + kCrLf +
              "   19991201    20000131" + kCrLf + kAskTitle + kCrLf},
  };
  for (const Case& c : cases) {
    for (const char* listing : {"new.txt", "old.txt"}) {
      std::string input;
      std::string lines[] = {"catalog.txt", listing, "19991201 20000131"};
      for (int i = 0; i < c.lines; ++i) input += lines[i] + "\n";
      unlink(dir.file("new.txt").c_str());
      RunResult result = run(input);
      EXPECT_EQ(result.status, 1) << c.lines;
      EXPECT_EQ(result.err, support::ioReport(6501, "READ", "CON")) << c.lines;
      EXPECT_EQ(result.out, c.out) << c.lines;
      // The listing stays as its open left it.
      if (c.lines >= 2) {
        EXPECT_EQ(readFile(dir.file(listing)), listing == std::string("old.txt") ? "old\r\n" : "");
      }
    }
  }
}

TEST_F(Example, BlankNamesTakeTheArguments) {
  RunResult result = run(answers("", "  ", "19991201 20000131"), {"catalog.txt", "listing.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, dialogueOut("   19991201    20000131", kTitle, 26, 23));
  EXPECT_EQ(readFile(dir.file("listing.txt")), exampleListing());
}

TEST_F(Example, BlankNameWithoutArgumentsAsksAgain) {
  RunResult result = run("catalog.txt\n\n\nlisting.txt\n19991201 20000131\n" + kTitle + "\n12\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string ask = "\r\nFile name missing or blank - please enter file name\r\nUNIT 2? ";
  const std::string askAgain = "File name missing or blank - please enter file name\r\nUNIT 2? ";
  std::string expected = dialogueOut("   19991201    20000131", kTitle, 26, 23);
  expected.insert(kAskSource.size() + 2 + kAskListing.size(), ask + askAgain);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(readFile(dir.file("listing.txt")), exampleListing());
}

TEST_F(Example, ListingToTheNullDevice) {
  for (const char* name : {"NUL", "nul.txt"}) {
    RunResult result = run(answers("catalog.txt", name, "19991201 20000131"));
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, dialogueOut("   19991201    20000131", kTitle, 26, 23)) << name;
    EXPECT_FALSE(support::fileExists(dir.file(name))) << name;
  }
}

// The console bytes of records written with the console line open.
std::string underCarriageControl(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    char control = line.empty() ? ' ' : line[0];
    bytes += control == '0'   ? "\r\n\r\n"
             : control == '1' ? "\r\n\f\b \r"
             : control == '+' ? "\r"
                              : "\r\n";
    if (!line.empty()) bytes += line.substr(1);
  }
  return bytes;
}

TEST_F(Example, ListingToTheConsole) {
  RunResult result = run(answers("catalog.txt", "con", "19991201 20000131"));
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> listing = records(exampleListing());
  std::vector<std::string> heading(listing.begin(), listing.end() - 20);
  std::vector<std::string> closing(listing.end() - 20, listing.end());
  std::string expected = kAskSource + kCrLf + kAskListing + kCrLf + kAskWindow + kCrLf +
                         "   19991201    20000131" + kCrLf + kAskTitle + kCrLf +
                         padded(kTitle, 30) + kCrLf + kAskNumber + underCarriageControl(heading) +
                         kCrLf + kCrLf + kRead + i6(26) + kCrLf + kWritten + i6(23) + kCrLf +
                         underCarriageControl(closing) +
                         // closing the console unit, then the stop
                         kCrLf + kCrLf + kClosing + kCrLf + kCrLf;
  EXPECT_EQ(result.out, expected);
  EXPECT_FALSE(support::fileExists(dir.file("con")));
}

TEST_F(Example, ListingIntoAMissingDirectory) {
  RunResult result = run(answers("catalog.txt", "no/such.txt", "19991201 20000131"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, support::ioReport(6416, "OPEN", "no/such.txt"));
  EXPECT_EQ(readFile(dir.file("catalog.txt")), exampleCatalog());
}

// Reads from the pseudo-terminal's master side until `wanted` has arrived.
bool readUntil(int master, std::string& seen, const std::string& wanted) {
  for (int rounds = 0; rounds < 200; ++rounds) {
    if (seen.find(wanted) != std::string::npos) return true;
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return seen.find(wanted) != std::string::npos;
    seen.append(buffer, size_t(n));
  }
  return false;
}

// The screen's lines: the terminal turns each LF into CR LF, so CRs carry no news here.
std::vector<std::string> screenLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  for (char c : bytes) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  return lines;
}

TEST_F(Example, DialogueOnATerminal) {
  int master = -1;
  std::string binary = support::zumarBinary();
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(125);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  const std::pair<std::string, std::string> steps[] = {
      {kAskSource, "catalog.txt"}, {kAskListing, "listing.txt"}, {kAskWindow, "19991201 20000131"},
      {kAskTitle, kTitle},         {kAskNumber, "12"},
  };
  std::string seen;
  for (const auto& [prompt, answer] : steps) {
    // Typed only once the read has ended the prompt's line (CR LF, CR CR LF through the
    // terminal): typed earlier, the echo could land on the prompt's line.
    ASSERT_TRUE(readUntil(master, seen, prompt + "\r\r\n")) << seen;
    std::string typed = answer + "\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  }
  readUntil(master, seen, kClosing + "\r\r\n\r\r\n");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Each answer stands on the line below its prompt, alone.
  std::vector<std::string> lines = screenLines(seen);
  for (const auto& [prompt, answer] : steps) {
    size_t at = 0;
    while (at < lines.size() && lines[at] != prompt) ++at;
    ASSERT_LT(at + 1, lines.size()) << prompt;
    EXPECT_EQ(lines[at + 1], answer) << prompt;
  }
  // The end: the title's echo, the last prompt and answer, the summary and the message.
  const std::vector<std::string> expectedEnd = {
      padded(kTitle, 30), kAskNumber, "12",     "", kRead + i6(26),
      kWritten + i6(23),  "",         kClosing, "", ""};
  ASSERT_GE(lines.size(), expectedEnd.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - 10, lines.end()), expectedEnd) << seen;
  EXPECT_EQ(readFile(dir.file("listing.txt")), exampleListing());
}

// The run frame in a hostile environment: closed and broken streams, file size limits,
// pipes and FIFOs, one file in two roles, two runs at once.

using support::kClosed;
using support::Launch;

const std::string kWholeWindow = "19000101 29991231";

// A child's standard streams as scratch files, the input given, the output read back.
struct Streams {
  int fds[3];
  explicit Streams(const std::string& input)
      : fds{support::scratchFile(input), support::scratchFile({}), support::scratchFile({})} {}
  ~Streams() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  std::string out() const { return support::readDescriptor(fds[1]); }
  std::string err() const { return support::readDescriptor(fds[2]); }
};

int launchIn(const TempDir& dir, const int (&streams)[3], int extra = kClosed,
             std::vector<std::string> arguments = {}, void (*before)() = nullptr) {
  Launch launch;
  launch.arguments = std::move(arguments);
  launch.directory = dir.path;
  for (int i = 0; i < 3; ++i) launch.streams[i] = streams[i];
  launch.extra = extra;
  launch.before = before;
  return support::launchZumar(launch);
}

bool writeAll(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// The listing without its closing block, the last 20 records.
std::string withoutClosingBlock(const std::string& listing) {
  std::vector<std::string> lines = records(listing);
  return joined(lines, 0, lines.size() - 20);
}

// The console output of a run that ended after the last answer was read.
std::string dialogueOnly(const std::string& echo) {
  return kAskSource + kCrLf + kAskListing + kCrLf + kAskWindow + kCrLf + echo + kCrLf + kAskTitle +
         kCrLf + padded(kTitle, 30) + kCrLf + kAskNumber + kCrLf;
}

// A run whose answers the test gives and whose console output it reads as it goes.
struct Conversation {
  Streams streams{""};
  int answers = kClosed;  // the writing end of the run's standard input
  int console = kClosed;  // the reading end of its standard output
  int pid = -1;
  explicit Conversation(const TempDir& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid = launchIn(dir, {in[0], out[1], streams.fds[2]});
    close(in[0]);
    close(out[1]);
    answers = in[1];
    console = out[0];
  }
  ~Conversation() {
    end(answers);
    end(console);
  }
  static void end(int& fd) {
    if (fd != kClosed) close(fd);
    fd = kClosed;
  }
};

TEST_F(Example, ClosedStandardStreamsStillFailAsClosed) {
  struct Case {
    const char* name;
    bool closed[3];
    std::string listing;
    std::string err, out;
  } cases[] = {
      // The report once went into the catalog, opened on descriptor 2.
      {"error closed",
       {false, false, true},
       "no/such.txt",
       "",
       kAskSource + kCrLf + kAskListing + kCrLf},
      {"input closed",
       {true, false, false},
       "listing.txt",
       support::ioReport(6500, "READ", "CON"),
       kAskSource + kCrLf},
      {"output closed",
       {false, true, false},
       "listing.txt",
       support::ioReport(6421, "WRITE", "CON"),
       ""},
      {"input and error closed", {true, false, true}, "listing.txt", "", kAskSource + kCrLf},
      {"all closed", {true, true, true}, "listing.txt", "", ""},
  };
  for (const Case& c : cases) {
    Streams streams(answers("catalog.txt", c.listing, "19991201 20000131"));
    int given[3];
    for (int i = 0; i < 3; ++i) given[i] = c.closed[i] ? kClosed : streams.fds[i];
    EXPECT_EQ(support::waitForExit(launchIn(dir, given)), 1) << c.name;
    EXPECT_EQ(streams.err(), c.err) << c.name;
    EXPECT_EQ(streams.out(), c.out) << c.name;
    EXPECT_EQ(readFile(dir.file("catalog.txt")), exampleCatalog()) << c.name;
    EXPECT_FALSE(support::fileExists(dir.file("listing.txt"))) << c.name;
  }
}

TEST_F(Example, ConsolePipeWithoutAReaderIsAReportedWriteFailure) {
  // The reading end is closed before the run: the first prompt fails.
  {
    Streams streams(answers("catalog.txt", "listing.txt", "19991201 20000131"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    int pid = launchIn(dir, {streams.fds[0], ends[1], streams.fds[2]});
    close(ends[1]);
    EXPECT_EQ(support::waitForExit(pid), 1);
    EXPECT_EQ(streams.err(), support::ioReport(6424, "WRITE", "CON"));
  }
  // The reader leaves after the dialogue: the end summary fails, and the listing keeps
  // what was written before it, without the closing block.
  {
    Conversation run(dir);
    std::string input = answers("catalog.txt", "listing.txt", "19991201 20000131");
    std::string lastAnswer = "12\n";
    ASSERT_TRUE(writeAll(run.answers, input.substr(0, input.size() - lastAnswer.size())));
    std::string seen;
    EXPECT_TRUE(readUntil(run.console, seen, kAskNumber)) << seen;
    Conversation::end(run.console);
    ASSERT_TRUE(writeAll(run.answers, lastAnswer));
    Conversation::end(run.answers);
    EXPECT_EQ(support::waitForExit(run.pid), 1);
    EXPECT_EQ(run.streams.err(), support::ioReport(6424, "WRITE", "CON"));
    EXPECT_EQ(readFile(dir.file("listing.txt")), withoutClosingBlock(exampleListing()));
  }
}

rlim_t gFileSizeLimit = 0;
void limitFileSize() {
  rlimit limit{gFileSizeLimit, gFileSizeLimit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
}

// A run under the file size limit, its output and reports through pipes, which the
// limit does not reach.
RunResult runLimited(const TempDir& dir, rlim_t limit, const std::string& input) {
  gFileSizeLimit = limit;
  int in = support::scratchFile(input);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  int pid = launchIn(dir, {in, out[1], err[1]}, kClosed, {}, limitFileSize);
  close(in);
  close(out[1]);
  close(err[1]);
  RunResult result;
  result.status = support::waitForExit(pid);
  // The output is far below a pipe's capacity, so the run never waited for it.
  result.out = support::readDescriptor(out[0]);
  result.err = support::readDescriptor(err[0]);
  close(out[0]);
  close(err[0]);
  return result;
}

TEST_F(Example, FileSizeLimitIsADiskFullReport) {
  const std::string full = exampleListing();
  ASSERT_EQ(full.size() / 1024, 5u);
  // On block boundaries the next write stores nothing; inside a block it stores part.
  // The last, partly filled block goes out at the close, after the end summary.
  for (rlim_t limit : {rlim_t(0), rlim_t(1024), rlim_t(4096), rlim_t(1500), rlim_t(5400)}) {
    RunResult result =
        runLimited(dir, limit, answers("catalog.txt", "listing.txt", "19991201 20000131"));
    EXPECT_EQ(result.status, 1) << limit;
    const char* op = limit >= 5120 ? "CLOSE" : "WRITE";
    EXPECT_EQ(result.err, support::ioReport(6422, op, "listing.txt")) << limit;
    EXPECT_EQ(readFile(dir.file("listing.txt")), full.substr(0, limit)) << limit;
    unlink(dir.file("listing.txt").c_str());
  }
}

// A depth too large to round (M6101), then the listing's last block past the file size
// limit. (Minutes that overflow, M6104, do not fit the catalog's F4.1 fields.)
TEST_F(Example, WriteOutFailureAfterAFloatingPointReportEndsWithStatus1) {
  writeFile(dir.file("absurd.txt"),
            "9203150512 23.4  4330.5  45 1.01.E19  2.5  9.8   5 120 25.70  1.25   1.50   2.40\r\n"
            " SSS\r\n");
  RunResult result = runLimited(dir, 1024, answers("absurd.txt", "listing.txt", kWholeWindow));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n" +
                            support::ioReport(6422, "CLOSE", "listing.txt"));
  EXPECT_EQ(readFile(dir.file("listing.txt")), exampleListing().substr(0, 1024));
}

// Waits until the descriptor is ready for `events`; false when nothing came.
bool waitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  return poll(&ready, 1, 20000) == 1;
}

TEST_F(Example, CatalogFromAPipeOrAFifoIsReadToItsEnd) {
  RunResult reference = run(answers("catalog.txt", "listing.txt", kWholeWindow));
  ASSERT_EQ(reference.status, 0);
  const std::string referenceListing = readFile(dir.file("listing.txt"));
  unlink(dir.file("listing.txt").c_str());

  // A pipe handed over as a descriptor, as `zumar <(zcat catalog.gz) listing.txt` does.
  {
    Streams streams(answers("", "listing.txt", kWholeWindow));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int pid = launchIn(dir, streams.fds, ends[0], {"/dev/fd/3"});
    close(ends[0]);
    EXPECT_TRUE(writeAll(ends[1], exampleCatalog()));
    close(ends[1]);
    EXPECT_EQ(support::waitForExit(pid), 0) << "142 is the alarm: the run waited for ever";
    EXPECT_EQ(streams.err(), "");
    EXPECT_EQ(readFile(dir.file("listing.txt")), referenceListing);
  }
  // A FIFO by name. The test holds both ends until the run has opened it, then leaves
  // only a writer, whose close is the end of the catalog.
  {
    unlink(dir.file("listing.txt").c_str());
    ASSERT_EQ(mkfifo(dir.file("catalog.fifo").c_str(), 0644), 0);
    int holder = open(dir.file("catalog.fifo").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    Streams streams(answers("catalog.fifo", "listing.txt", kWholeWindow));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int pid = launchIn(dir, {streams.fds[0], out[1], streams.fds[2]});
    close(out[1]);
    std::string seen;
    EXPECT_TRUE(readUntil(out[0], seen, kAskListing)) << seen;
    int writer = open(dir.file("catalog.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0);
    close(holder);
    EXPECT_TRUE(writeAll(writer, exampleCatalog()));
    close(writer);
    EXPECT_EQ(support::waitForExit(pid), 0) << "142 is the alarm: the run waited for ever";
    readUntil(out[0], seen, kClosing + kCrLf + kCrLf);
    close(out[0]);
    EXPECT_EQ(seen, reference.out);
    EXPECT_EQ(readFile(dir.file("listing.txt")), referenceListing);
  }
}

TEST_F(Example, FifoListingWaitsForItsReaderAndReportsOneThatLeaves) {
  ASSERT_EQ(mkfifo(dir.file("listing.fifo").c_str(), 0644), 0);
  // A reader that stays gets every byte.
  {
    Streams streams(answers("catalog.txt", "listing.fifo", "19991201 20000131"));
    int pid = launchIn(dir, streams.fds);
    int reader = open(dir.file("listing.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // No writer has come yet: the poll waits for the first bytes.
    EXPECT_TRUE(waitFor(reader, POLLIN));
    fcntl(reader, F_SETFL, 0);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
      listing.append(buffer, size_t(n));
    close(reader);
    EXPECT_EQ(support::waitForExit(pid), 0);
    EXPECT_EQ(streams.out(), dialogueOut("   19991201    20000131", kTitle, 26, 23));
    EXPECT_EQ(listing, exampleListing());
  }
  // A reader that leaves once the listing is open: the heading's first block fails.
  {
    Conversation run(dir);
    int reader = open(dir.file("listing.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(writeAll(run.answers, "catalog.txt\nlisting.fifo\n"));
    std::string seen;
    EXPECT_TRUE(readUntil(run.console, seen, kAskWindow)) << seen;
    close(reader);
    ASSERT_TRUE(writeAll(run.answers, "19991201 20000131\n" + kTitle + "\n12\n"));
    Conversation::end(run.answers);
    EXPECT_EQ(support::waitForExit(run.pid), 1);
    EXPECT_EQ(run.streams.err(), support::ioReport(6424, "WRITE", "listing.fifo"));
  }
}

TEST_F(Example, StandardStreamFileIsRefusedAsACatalogOrListing) {
  struct Case {
    int stream;
    std::string source, listing;
  } cases[] = {
      // zumar < answers.txt, answering answers.txt for the listing
      {0, "catalog.txt", "answers.txt"},
      // zumar > out.txt, answering out.txt for the listing
      {1, "catalog.txt", "out.txt"},
      // zumar 2> errors.log, answering errors.log for the catalog
      {2, "errors.log", "listing.txt"},
  };
  for (const Case& c : cases) {
    const std::string names[] = {"answers.txt", "out.txt", "errors.log"};
    const std::string content =
        c.stream == 0 ? answers(c.source, c.listing, "19991201 20000131") : "";
    writeFile(dir.file(names[c.stream]), content);
    Streams streams(answers(c.source, c.listing, "19991201 20000131"));
    int given[3] = {streams.fds[0], streams.fds[1], streams.fds[2]};
    int file = open(dir.file(names[c.stream]).c_str(), c.stream == 0 ? O_RDONLY : O_WRONLY);
    ASSERT_GE(file, 0);
    given[c.stream] = file;
    int status = support::waitForExit(launchIn(dir, given));
    close(file);
    const std::string name = c.stream == 2 ? c.source : c.listing;
    const std::string report = support::ioReport(6413, "OPEN", name);
    EXPECT_EQ(status, 1) << name;
    const std::string out =
        c.stream == 2 ? kAskSource + kCrLf : kAskSource + kCrLf + kAskListing + kCrLf;
    // The file keeps what its stream had: the answers, the console output or the report.
    EXPECT_EQ(readFile(dir.file(names[c.stream])), c.stream == 0   ? content
                                                   : c.stream == 1 ? out
                                                                   : report)
        << name;
    if (c.stream != 1) {
      EXPECT_EQ(streams.out(), out) << name;
    }
    if (c.stream != 2) {
      EXPECT_EQ(streams.err(), report) << name;
    }
    EXPECT_EQ(readFile(dir.file("catalog.txt")), exampleCatalog()) << name;
  }
}

TEST_F(Example, SecondRunOnALockedListingLeavesItAlone) {
  RunResult reference = run(answers("catalog.txt", "listing.txt", kWholeWindow));
  ASSERT_EQ(reference.status, 0);
  const std::string referenceListing = readFile(dir.file("listing.txt"));
  unlink(dir.file("listing.txt").c_str());
  const std::string catalog = exampleCatalog();
  ASSERT_GT(catalog.size(), 4096u);

  // The first run reads its catalog from a FIFO of one page. Once it has taken that page
  // it is past its first listing record, and so holds the lock; it then waits for more.
  ASSERT_EQ(mkfifo(dir.file("catalog.fifo").c_str(), 0644), 0);
  int feed = open(dir.file("catalog.fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(fcntl(feed, F_SETPIPE_SZ, 4096), 4096);
  ASSERT_TRUE(writeAll(feed, catalog.substr(0, 4096)));
  Streams first(answers("catalog.fifo", "listing.txt", kWholeWindow));
  int pid = launchIn(dir, first.fds);
  ASSERT_TRUE(waitFor(feed, POLLOUT)) << "the first run never read its catalog";

  RunResult second = run(answers("catalog.txt", "listing.txt", kWholeWindow));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, support::ioReport(6425, "WRITE", "listing.txt"));
  EXPECT_EQ(second.out, dialogueOnly("   19000101    29991231"));

  EXPECT_TRUE(writeAll(feed, catalog.substr(4096)));
  close(feed);
  EXPECT_EQ(support::waitForExit(pid), 0);
  EXPECT_EQ(first.err(), "");
  EXPECT_EQ(readFile(dir.file("listing.txt")), referenceListing);

  // The lock went with the first run.
  RunResult third = run(answers("catalog.txt", "listing.txt", kWholeWindow));
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(readFile(dir.file("listing.txt")), referenceListing);
}

}  // namespace
