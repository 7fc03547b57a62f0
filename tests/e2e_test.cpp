// End-to-end tests: the built zumar in a temporary directory with its answers on
// standard input; standard output, standard error, the exit status and the files are
// compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordio/cp866.h"
#include "recordio/termination.h"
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
    ASSERT_TRUE(readUntil(master, seen, prompt)) << seen;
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

}  // namespace
