// The console unit: carriage control, redirected input split at LF, and a
// pseudo-terminal for the one-state console and the terminal's line rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "recordio/platform.h"
#include "recordio/termination.h"
#include "recordio/units.h"
#include "test_support.h"

namespace {

using rio::InputRecord;
using rio::kConsoleUnit;
using support::readFile;
using support::runInChild;
using support::TempDir;

constexpr auto kAsk = rio::StatusRequest::endAndErrors;

std::string text(const InputRecord& record) {
  return {record.data, record.length};
}

// Reads the console `times` times (with a status) and tells on standard error what
// each read gave: "status:record;" or "status;".
void tellReads(int times) {
  std::string told;
  for (int i = 0; i < times; ++i) {
    InputRecord record;
    int status = rio::fetchRecord(kConsoleUnit, record, kAsk);
    told += std::to_string(status) + (status == 0 ? ":" + text(record) : "") + ";";
  }
  if (write(STDERR_FILENO, told.data(), told.size()) < 0) _exit(98);
}

std::string prompt(int unit) {
  return "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) +
         "? ";
}

TEST(ConsoleOutput, CarriageControl) {
  struct Case {
    std::string record;
    std::string lineOpen;
    std::string lineNotOpen;
  };
  const Case cases[] = {
      {" ABC", "\r\nABC", "ABC"},
      {"0ABC", "\r\n\r\nABC", "\r\nABC"},
      {"1ABC", "\r\n\f\b \rABC", "\r\n\f\b \rABC"},
      {"+ABC", "\rABC", "\rABC"},
      {"XABC", "\r\nABC", "ABC"},
      {"", "\r\n", ""},
      {" ", "\r\n", ""},
      {"1", "\r\n\f\b \r", "\r\n\f\b \r"},
      {" " + std::string(400, 'w'), "\r\n" + std::string(400, 'w'), std::string(400, 'w')},
  };
  for (const Case& c : cases) {
    for (bool open : {true, false}) {
      SCOPED_TRACE(c.record.substr(0, 8) + (open ? " line open" : " line not open"));
      support::RunResult run = runInChild([&] {
        if (open) rio::writeRecord(kConsoleUnit, " ");  // opens the line, writes nothing
        rio::writeRecord(kConsoleUnit, c.record);
        rio::writeRecord(kConsoleUnit, "X");  // shows that the line is open now
      });
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, (open ? c.lineOpen : c.lineNotOpen) + "\r\n");
    }
  }
}

// Counts the console records' writes, and how much each read of standard input asked for.
int stdoutWrites = 0;
size_t oddReadSize = 0;
ssize_t countingWrite(int fd, const void* bytes, size_t count) {
  if (fd == STDOUT_FILENO) ++stdoutWrites;
  return rio::systemCalls().write(fd, bytes, count);
}
ssize_t checkingRead(int fd, void* bytes, size_t count) {
  if (fd == STDIN_FILENO && count != rio::kConsoleBufferSize) oddReadSize = count;
  return rio::systemCalls().read(fd, bytes, count);
}

TEST(ConsoleOutput, EachRecordIsWrittenOutAtOnce) {
  support::RunResult run = runInChild([] {
    rio::platform().write = countingWrite;
    rio::writeRecord(kConsoleUnit, " short");
    if (stdoutWrites != 1) _exit(10);
    rio::writeRecord(kConsoleUnit, " " + std::string(300, 'x'));  // 302 bytes: three pieces
    if (stdoutWrites != 4) _exit(11);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "short\r\n" + std::string(300, 'x'));
}

TEST(ConsoleOutput, ConsoleWriteFailureIsWriteCon) {
  support::RunResult run = runInChild([] {
    rio::platform().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
      if (fd == STDOUT_FILENO) return errno = EIO, -1;
      return rio::systemCalls().write(fd, bytes, count);
    };
    rio::writeRecord(kConsoleUnit, " prompt");
    _exit(99);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "\r\nrun-time error F6423: WRITE(CON)\r\n- write failed for another reason\r\n");
}

TEST(RedirectedConsole, TwoStatesWriteNoLineEndBeforeARead) {
  support::RunResult run = runInChild(
      [] {
        rio::writeRecord(kConsoleUnit, " Prompt:");
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);
        rio::writeRecord(kConsoleUnit, " " + text(record));
        rio::fetchRecord(kConsoleUnit, record);
      },
      "answer\nnext\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Prompt:\r\nanswer");
}

TEST(RedirectedConsole, LinesOfAnyLengthAreSplitAtLfIn132ByteBlocks) {
  TempDir dir;
  const std::vector<std::string> lines = {"",
                                          std::string(131, 'a'),
                                          std::string(132, 'b'),
                                          std::string(133, 'c'),
                                          std::string(300, 'd'),
                                          std::string(rio::kRecordCapacity, 'e')};
  std::string input;
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i) {
    input += lines[i] + (i % 2 ? "\r\n" : "\n");
    expected += lines[i] + "\r\n";
  }
  input += std::string(5000, 'f') + "\n" + "last";
  expected += std::string(rio::kRecordCapacity, 'f') + "\r\n" + "last\r\n";
  support::RunResult run = runInChild(
      [] {
        rio::platform().read = checkingRead;
        rio::openUnit(2, "copy.txt");
        InputRecord record;
        while (rio::fetchRecord(kConsoleUnit, record, kAsk) == 0) {
          rio::writeRecord(2, text(record));
        }
        rio::closeUnit(2);
        if (oddReadSize != 0) _exit(10);
      },
      input, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("copy.txt")), expected);
}

TEST(RedirectedConsole, CtrlZEndsTheInputAtItsLine) {
  std::string answers;
  std::string told;
  for (int i = 0; i < 10; ++i) {
    std::string answer = "answer " + std::to_string(i) + std::string(12, '.');
    answers += answer + "\r\n";
    told += "0:" + answer + ";";
  }
  struct Case {
    const char* name;
    std::string input;
    int reads;
    std::string told;
  };
  const std::string z = "\x1a";
  const Case cases[] = {
      {"answers before a final Ctrl-Z line", answers + z + "\r\n", 11, told + "-1;"},
      {"a Ctrl-Z line within the input", "a\nxy" + z + "\nb\n", 2, "0:a;-1;"},
      {"Ctrl-Z alone on a line", "a\n" + z + "\n", 2, "0:a;-1;"},
      {"a Ctrl-Z line across a block boundary", std::string(130, 'x') + z + "\r\n", 1, "-1;"},
      {"trailing Ctrl-Z and NUL are no data", "a\nb" + z + z + std::string(1, '\0'), 3,
       "0:a;0:b;-1;"},
      {"inner Ctrl-Z is a character", "a" + z + "b\n", 2, "0:a" + z + "b;-1;"},
      {"end of input", "a\r\n", 3, "0:a;-1;-1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RunResult run = runInChild([&] { tellReads(c.reads); }, c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.told);
    EXPECT_EQ(run.out, "");
  }
}

// What a child on a pseudo-terminal left: the bytes the terminal received, standard
// output when it was redirected, standard error and the exit status.
struct TerminalRun {
  std::string screen;
  std::string out;
  std::string err;
  int status = -1;
};

int scratchFile() {
  char name[] = "/tmp/zumar-pty-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::string contents(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
  close(fd);
  return bytes;
}

// Runs body() with a terminal as standard input (and as standard output unless
// `outputToFile`). The terminal reads lines without echo or signals and passes output
// bytes unchanged, so that the screen holds exactly what was written.
TerminalRun runOnTerminal(const std::function<void()>& body, const std::string& typed,
                          bool outputToFile = false, const std::string& directory = ".") {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  termios modes;
  tcgetattr(slave, &modes);
  modes.c_lflag = ICANON;
  modes.c_iflag |= ICRNL;
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &modes);
  int out = scratchFile();
  int err = scratchFile();
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(outputToFile ? out : slave, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(slave);
    if (chdir(directory.c_str()) != 0) _exit(125);
    rio::platform() = rio::systemCalls();
    rio::resetUnits();
    body();
    _exit(0);
  }
  close(slave);
  TerminalRun run;
  if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) run.status = -2;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.screen.append(buffer, size_t(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (run.status != -2)
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = contents(out);
  run.err = contents(err);
  return run;
}

TEST(TerminalConsole, OneStateEndsThePromptLineBeforeTheRead) {
  TerminalRun run = runOnTerminal(
      [] {
        rio::writeRecord(kConsoleUnit, " Prompt:");
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);
        rio::writeRecord(kConsoleUnit, " got " + text(record));  // the line is not open
        rio::writeRecord(kConsoleUnit, " Next:");
        rio::fetchRecord(kConsoleUnit, record);
      },
      "answer\nsecond\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.screen, "Prompt:\r\ngot answer\r\nNext:\r\n");
}

TEST(TerminalConsole, TwoStatesWhenOnlyTheInputIsATerminal) {
  TerminalRun run = runOnTerminal(
      [] {
        rio::writeRecord(kConsoleUnit, " Prompt:");
        tellReads(2);
      },
      "answer\n" + std::string(131, 'x') + "\n", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Prompt:");
  EXPECT_EQ(run.screen, "");
  EXPECT_EQ(run.err, "0:answer;6407;") << "the terminal's line limit still holds";
}

TEST(TerminalConsole, LineRules) {
  const std::string z = "\x1a";
  struct Case {
    const char* name;
    std::string typed;
    int reads;
    std::string told;
  };
  const Case cases[] = {
      {"130 characters", std::string(130, 'a') + "\n", 1, "0:" + std::string(130, 'a') + ";"},
      {"131 characters", std::string(131, 'a') + "\n", 1, "6407;"},
      {"200 characters", std::string(200, 'a') + "\n", 1, "6407;"},
      {"one read a line", "one\ntwo\n", 2, "0:one;0:two;"},
      {"Ctrl-D on an empty line", "\x04", 1, "-1;"},
      {"Ctrl-D in the middle of a line",
       "abc\x04"
       "def\n",
       2, "0:abc;0:def;"},
      {"a line ending in Ctrl-Z", "abc" + z + "\n", 1, "-1;"},
      {"Ctrl-Z alone", z + "\n", 1, "-1;"},
      {"inner Ctrl-Z", "a" + z + "b\n", 1, "0:a" + z + "b;"},
      {"Enter as CR", "cr\r", 1, "0:cr;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run = runOnTerminal([&] { tellReads(c.reads); }, c.typed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.told);
    EXPECT_EQ(run.screen, "");
  }
}

TEST(TerminalConsole, OverlongLineWithoutStatusIsReported) {
  TerminalRun run = runOnTerminal(
      [] {
        rio::writeRecord(kConsoleUnit, " Title:");
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);
        _exit(99);
      },
      std::string(131, 't') + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\r\nrun-time error F6407: READ(CON)\r\n- line too long\r\n");
  EXPECT_EQ(run.screen, "Title:\r\n\r\n") << "the failed read left the line open";
}

TEST(TerminalConsole, FileNamePrompt) {
  TempDir dir;
  TerminalRun named = runOnTerminal(
      [] {
        rio::writeRecord(kConsoleUnit, " Name:");
        rio::openUnit(1, "");
        if (rio::unitName(1) != "typed.txt") _exit(10);
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);  // the line is still open: CR LF first
      },
      "typed.txt\nmore\n", false, dir.path);
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.screen, "Name:\r\n" + prompt(1) + "\r\n");
  EXPECT_TRUE(support::fileExists(dir.file("typed.txt")));

  TerminalRun overlong =
      runOnTerminal([] { rio::openUnit(2, "  "); }, std::string(140, 'n') + "\n", false, dir.path);
  EXPECT_EQ(overlong.status, 1);
  EXPECT_EQ(overlong.err, "\r\nrun-time error F6407: OPEN()\r\n- line too long\r\n");
  EXPECT_EQ(overlong.screen, prompt(2));

  TerminalRun ended = runOnTerminal([] { rio::openUnit(2, ""); }, "\x04", false, dir.path);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "\r\nrun-time error F6501: OPEN()\r\n- end of file encountered\r\n");
}

}  // namespace
