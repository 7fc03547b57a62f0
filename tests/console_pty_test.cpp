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
#include "recordio/run/termination.h"
#include "recordio/text/cp866.h"
#include "recordio/units/console_encoding.h"
#include "recordio/units/units.h"
#include "test_support.h"

namespace {

using rio::InputRecord;
using rio::kConsoleUnit;
using support::readFile;
using support::runInChild;
using support::TempDir;

// With this request, fetchRecord hands end of input and read errors back as a status number.
// Without it, the same overlong line ends the process with status 1 and a report, as
// OverlongLineWithoutStatusIsReported shows.
constexpr auto kAsk = rio::StatusRequest::endAndErrors;

// Pointer and length together, so a NUL or Ctrl-Z inside the record survives and no terminator is
// needed.
std::string text(const InputRecord& record) {
  return {record.data, record.length};
}

// Reads the console `times` times (with a status) and tells on standard error what
// each read gave: "status:record;" or "status;".
void tellReads(int times) {
  // The answers are gathered first and written with one plain write, past the console unit, so
  // standard output keeps just what the console itself wrote. Records therefore appear here in
  // cp866 even when the console is in UTF-8.
  std::string told;
  for (int i = 0; i < times; ++i) {
    InputRecord record;
    // A nonzero status does not stop the loop, so a case can ask again after the end: "a\r\n" read
    // three times gives "0:a;-1;-1;".
    int status = rio::fetchRecord(kConsoleUnit, record, kAsk);
    told += std::to_string(status) + (status == 0 ? ":" + text(record) : "") + ";";
  }
  if (write(STDERR_FILENO, told.data(), told.size()) < 0) _exit(98);
}

std::string prompt(int unit) {
  // The text ends after "? " with no line end, so the prompt leaves the line open and whatever
  // follows supplies the CR LF.
  return "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) +
         "? ";
}

TEST(ConsoleOutput, CarriageControl) {
  // The expected bytes depend on whether an earlier record left the line open, so a case holds
  // both outcomes for one record.
  struct Case {
    std::string record;
    std::string lineOpen;
    std::string lineNotOpen;
  };
  // The first character is carriage control and is not shown. A blank ends an open line, "0" adds
  // one more CR LF, "1" sends the form feed sequence, "+" returns to the line's start; "X" and an
  // empty record act like a blank. "0ABC" on an open line thus gives CR LF, CR LF, ABC, and on a
  // line not open just CR LF, ABC.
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
      // The final "X" record has no text, so it adds exactly one CR LF, and only because the
      // record before it left the line open. An empty record on a line not open writes nothing,
      // yet still gives "\r\n" here.
      EXPECT_EQ(run.out, (open ? c.lineOpen : c.lineNotOpen) + "\r\n");
    }
  }
}

// Counts the console records' writes, and how much each read of standard input asked for.
int stdoutWrites = 0;
// Stays 0 while reads of standard input ask for kConsoleBufferSize bytes; otherwise it keeps the
// last differing size.
size_t oddReadSize = 0;
// Passes on to systemCalls(), not platform(): platform().write points to this function once
// installed, and calling it would recurse without end.
ssize_t countingWrite(int fd, const void* bytes, size_t count) {
  if (fd == STDOUT_FILENO) ++stdoutWrites;
  return rio::systemCalls().write(fd, bytes, count);
}
// Other descriptors are passed through unrecorded, because the size rule concerns standard input
// alone.
ssize_t checkingRead(int fd, void* bytes, size_t count) {
  if (fd == STDIN_FILENO && count != rio::kConsoleBufferSize) oddReadSize = count;
  return rio::systemCalls().read(fd, bytes, count);
}

TEST(ConsoleOutput, EachRecordIsWrittenOutAtOnce) {
  // The counter changes in the child's memory, so the checks are made there too; exit status 10 or
  // 11 tells the parent which one failed.
  support::RunResult run = runInChild([] {
    rio::platform().write = countingWrite;
    rio::writeRecord(kConsoleUnit, " short");
    if (stdoutWrites != 1) _exit(10);
    rio::writeRecord(kConsoleUnit, " " + std::string(300, 'x'));  // 302 bytes: three pieces
    if (stdoutWrites != 4) _exit(11);
  });
  EXPECT_EQ(run.status, 0);
  // The CR LF after "short" is written by the second record, whose blank control ends the line the
  // first one left open.
  EXPECT_EQ(run.out, "short\r\n" + std::string(300, 'x'));
}

TEST(ConsoleOutput, ConsoleWriteFailureIsWriteCon) {
  support::RunResult run = runInChild([] {
    // Fails for standard output alone, so the error report can still reach standard error. The
    // comma expression sets errno first and then returns -1.
    rio::platform().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
      if (fd == STDOUT_FILENO) return errno = EIO, -1;
      return rio::systemCalls().write(fd, bytes, count);
    };
    rio::writeRecord(kConsoleUnit, " prompt");
    // Reached only if writeRecord returns. The expected status 1 therefore also proves that the
    // failed write ended the process.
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
  // The one CR LF comes from the blank control of the second record. Neither read writes a line
  // end, though both happen while the line is open; the terminal test
  // OneStateEndsThePromptLineBeforeTheRead shows the opposite.
  EXPECT_EQ(run.out, "Prompt:\r\nanswer");
}

TEST(RedirectedConsole, LinesOfAnyLengthAreSplitAtLfIn132ByteBlocks) {
  TempDir dir;
  // Lengths just below, at and above 132 put the line end before, on and after a block boundary.
  // The last line fills a record exactly.
  const std::vector<std::string> lines = {"",
                                          std::string(131, 'a'),
                                          std::string(132, 'b'),
                                          std::string(133, 'c'),
                                          std::string(300, 'd'),
                                          std::string(rio::kRecordCapacity, 'e')};
  std::string input;
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i) {
    // LF and CR LF alternate, and both must vanish from the record: the 131 letters 'a' end in CR
    // LF, the 132 letters 'b' in LF alone.
    input += lines[i] + (i % 2 ? "\r\n" : "\n");
    expected += lines[i] + "\r\n";
  }
  // Two more edges: a line longer than a record is cut at kRecordCapacity and its rest is dropped,
  // so the next record is "last"; and a final line without LF still counts as a record.
  input += std::string(5000, 'f') + "\n" + "last";
  expected += std::string(rio::kRecordCapacity, 'f') + "\r\n" + "last\r\n";
  support::RunResult run = runInChild(
      [] {
        rio::platform().read = checkingRead;
        rio::openUnit(2, "copy.txt");
        InputRecord record;
        // Ends at the first nonzero status. Had a read failed early, the copy would be short and
        // the comparison with `expected` would show it.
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
  // An answer is 20 characters plus CR LF, so ten take 220 bytes and the Ctrl-Z line after them
  // lies beyond the first 132-byte block.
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
  // Kept as a separate string because a hex escape swallows following hex digits: written in one
  // literal, Ctrl-Z and "b" would become the single escape \x1ab.
  const std::string z = "\x1a";
  // A Ctrl-Z just before the line end ends the input and drops its whole line, so "xy" is never
  // delivered. With no line end after it, a trailing Ctrl-Z or NUL is merely stripped and "b"
  // still counts. In the boundary case 130 letters, Ctrl-Z and CR fill the 132 bytes, so the LF
  // that settles the matter comes in the next block.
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
  // -1 means the terminal could not be opened, -2 that the typed text could not be written. A
  // child ended by a signal gives 128 plus its number, so the kill after a timeout shows as 137.
  int status = -1;
};

// The name is removed at once; the file lives on until its last descriptor is closed, so nothing
// is left behind even if a test fails. The name must be a writable array, as mkstemp fills in the
// X's.
int scratchFile() {
  char name[] = "/tmp/zumar-pty-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

// Takes over the descriptor and closes it. The rewind is needed because the child shares the file
// offset, which stands at the end of what it wrote.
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
  // Failure returns a default TerminalRun, whose status -1 makes the callers' status checks fail.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  termios modes;
  // The modes are set before the fork and before anything is typed, so the typed bytes meet these
  // rules from the first one on.
  tcgetattr(slave, &modes);
  // Plain assignment clears ECHO and ISIG along with the rest. With ISIG set, a typed Ctrl-Z would
  // suspend the child instead of arriving as a character, and with ECHO the typed text would mix
  // into the screen.
  modes.c_lflag = ICANON;
  // Turns a typed CR into LF, which the "Enter as CR" case relies on to complete its line.
  modes.c_iflag |= ICRNL;
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &modes);
  int out = scratchFile();
  int err = scratchFile();
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // A new session has no controlling terminal, which TIOCSCTTY requires before it can make the
    // slave one.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(outputToFile ? out : slave, STDOUT_FILENO);
    // Standard error goes to a file even when output goes to the terminal, so reports never mix
    // with the screen.
    dup2(err, STDERR_FILENO);
    close(slave);
    if (chdir(directory.c_str()) != 0) _exit(125);
    // The fork copied the parent's call table and units; both are reset so that body() starts from
    // a known state.
    rio::platform() = rio::systemCalls();
    rio::resetUnits();
    body();
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // exit would run and flush a second time.
    _exit(0);
  }
  // The parent must give up its copy: the read of the master reports the end only when no process
  // holds the slave open.
  close(slave);
  TerminalRun run;
  // Everything is typed before the child need be reading. The terminal queues it and, in line
  // mode, hands out at most one line per read.
  if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) run.status = -2;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    // The ten seconds limit the silence between outputs, not the whole run. A child stuck waiting
    // for input is killed, so the waitpid below cannot hang.
    if (poll(&ready, 1, 10000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    // Once the last slave descriptor is closed, the read gives 0 or an error; both mean that the
    // screen is complete.
    if (n <= 0) break;
    run.screen.append(buffer, size_t(n));
  }
  int status = 0;
  // Waiting comes after the screen is drained. In the other order, a child with more output than
  // the terminal buffers would block and never exit.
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
  // The reads write the CR LF after "Prompt:" and "Next:". The one after "got answer" comes from
  // the blank control of " Next:", because that line was open again.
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
  // Output went to the file and echo is off, so anything here would have been written to the
  // terminal behind standard output's back.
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
  // The limit is 130 characters, the line end not counted. Ctrl-D makes the terminal pass on what
  // it holds: nothing on an empty line, which reads as end of input, or "abc" in mid-line, which
  // is taken as a record of its own. The literal is split after \x04 because "def" would otherwise
  // be read as further hex digits.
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
    // Nothing was written before the reads, so the line was not open and they had no line to end.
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
  // The first CR LF is the read's own, ending the prompt line before it waits; the second follows
  // the failure.
  EXPECT_EQ(run.screen, "Title:\r\n\r\n") << "the failed read left the line open";
}

TEST(TerminalConsole, FileNamePrompt) {
  TempDir dir;
  TerminalRun named = runOnTerminal(
      [] {
        rio::writeRecord(kConsoleUnit, " Name:");
        // An empty name makes openUnit ask on the console and read the answer there. It takes the
        // first typed line, which leaves "more" for the fetch below.
        rio::openUnit(1, "");
        if (rio::unitName(1) != "typed.txt") _exit(10);
        InputRecord record;
        rio::fetchRecord(kConsoleUnit, record);  // the line is still open: CR LF first
      },
      "typed.txt\nmore\n", false, dir.path);
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.screen, "Name:\r\n" + prompt(1) + "\r\n");
  EXPECT_TRUE(support::fileExists(dir.file("typed.txt")));

  // A name of blanks counts as missing too. The answer falls under the terminal's limit, and the
  // report names OPEN, the statement under way, rather than READ.
  TerminalRun overlong =
      runOnTerminal([] { rio::openUnit(2, "  "); }, std::string(140, 'n') + "\n", false, dir.path);
  EXPECT_EQ(overlong.status, 1);
  EXPECT_EQ(overlong.err, "\r\nrun-time error F6407: OPEN()\r\n- line too long\r\n");
  EXPECT_EQ(overlong.screen, prompt(2));

  // Ctrl-D on the empty line is end of input. With no status requested, the open ends the process.
  TerminalRun ended = runOnTerminal([] { rio::openUnit(2, ""); }, "\x04", false, dir.path);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "\r\nrun-time error F6501: OPEN()\r\n- end of file encountered\r\n");
}

// The console in UTF-8: the one cp866 table both ways, the console's rules counted in
// cp866 characters, and the tool's whole dialogue.

std::string utf8Of(std::string_view cp866Bytes) {
  // Room for the longest case, kUtf8PerCp866 bytes per character, cut afterwards to the count the
  // conversion returns.
  std::string out(cp866Bytes.size() * rio::kUtf8PerCp866, '\0');
  out.resize(rio::cp866ToUtf8(cp866Bytes, out.data()));
  return out;
}

TEST(Cp866Table, EveryByteHasOneCharacterAndComesBack) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    std::string utf8 = utf8Of(std::string(1, static_cast<char>(byte)));
    char back[4] = {};
    rio::Cp866Text text = rio::utf8ToCp866(utf8, back);
    EXPECT_EQ(text.error, 0);
    ASSERT_EQ(text.length, 1u);
    // Compared as unsigned, since char may be signed: 0x80 would be -128 and never equal 128.
    EXPECT_EQ(static_cast<unsigned char>(back[0]), byte);
  }
  // Rows of the table at its seams, where an entry out of place would show.
  const std::pair<unsigned char, const char*> known[] = {
      {0x41, "A"}, {0x80, "А"}, {0x9F, "Я"}, {0xA0, "а"}, {0xAF, "п"},     {0xB0, "░"},
      {0xB3, "│"}, {0xC4, "─"}, {0xCE, "╬"}, {0xDB, "█"}, {0xDF, "▀"},     {0xE0, "р"},
      {0xEF, "я"}, {0xF0, "Ё"}, {0xF1, "ё"}, {0xF7, "ў"}, {0xF8, "°"},     {0xF9, "∙"},
      {0xFA, "·"}, {0xFB, "√"}, {0xFC, "№"}, {0xFE, "■"}, {0xFF, "\u00A0"}};
  // The round trip above would also pass with two entries swapped, so these rows pin the actual
  // characters. The small letters break off at 0xAF and go on at 0xE0, with the box characters
  // between.
  for (const auto& [byte, character] : known) {
    EXPECT_EQ(utf8Of(std::string(1, static_cast<char>(byte))), character) << int(byte);
  }
  // Ties the compile-time conversion of literals to the same codes as the run-time table.
  static_assert(cp866::text("Ёё№").view() == "\xF0\xF1\xFC");
}

TEST(Cp866Table, WhatCp866CannotHold) {
  struct Case {
    const char* name;
    std::string utf8;
    int error;
    size_t length;  // in characters, each byte that is no UTF-8 one
  };
  // Conversion goes on counting after a fault but keeps the first error. "\xE2\x94x" gives 3: two
  // bytes of an unfinished character, one each, and the x.
  const Case cases[] = {
      {"Latin letter with accent", "caf\u00E9", rio::kNotInCp866, 4},
      {"euro sign", "\u20AC5", rio::kNotInCp866, 2},
      {"four-byte character", "\U0001F600", rio::kNotInCp866, 1},
      {"lone continuation byte", "a\x80", rio::kNotUtf8, 2},
      {"overlong slash", "\xC0\xAF", rio::kNotUtf8, 2},
      {"overlong three-byte form", "\xE0\x80\xAF", rio::kNotUtf8, 3},
      {"surrogate", "\xED\xA0\x80", rio::kNotUtf8, 3},
      {"cut short", "\xD0", rio::kNotUtf8, 1},
      {"cut short before a letter", "\xE2\x94x", rio::kNotUtf8, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", rio::kNotUtf8, 4},
      {"a cp866 byte itself", "\x80\xA0", rio::kNotUtf8, 2},
      {"the first fault counts", "\xFF\u00E9", rio::kNotUtf8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As many bytes as the input is enough: a character takes at least one byte of UTF-8 and gives
    // one of cp866, and a malformed byte counts as one.
    std::string out(c.utf8.size(), '\0');
    rio::Cp866Text text = rio::utf8ToCp866(c.utf8, out.data());
    EXPECT_EQ(text.error, c.error);
    EXPECT_EQ(text.length, c.length);
  }
  // An unfinished character at the end is held back: \xE2\x94 opens a three-byte one and is
  // dropped here, while the next line completes it with \xAC and keeps it.
  EXPECT_EQ(rio::wholeCharacters("ab\xD0\xB6\xE2\x94"), "ab\xD0\xB6");
  EXPECT_EQ(rio::wholeCharacters("ab\xE2\x94\xAC"), "ab\xE2\x94\xAC");
}

TEST(ConsoleEncodingSetting, NamesItKnows) {
  using rio::ConsoleEncoding;
  struct Case {
    const char* value;
    bool known;
    ConsoleEncoding encoding;
  };
  // Unset and empty both mean cp866. The UTF-8 names match in either case, with or without the
  // hyphen, but a trailing blank is not forgiven, and cp866 cannot be asked for by name.
  const Case cases[] = {
      {nullptr, true, ConsoleEncoding::cp866},
      {"", true, ConsoleEncoding::cp866},
      {"UTF-8", true, ConsoleEncoding::utf8},
      {"utf-8", true, ConsoleEncoding::utf8},
      {"Utf8", true, ConsoleEncoding::utf8},
      {"UTF-16", false, {}},
      {"UTF-8 ", false, {}},
      {"CP866", false, {}},
      {"KOI8-R", false, {}},
      {"UTF_8", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // Starts from the encoding that is not expected, so a parser that returned true without
    // setting it would fail.
    ConsoleEncoding encoding =
        ConsoleEncoding::utf8 == c.encoding ? ConsoleEncoding::cp866 : ConsoleEncoding::utf8;
    EXPECT_EQ(rio::parseConsoleEncoding(c.value, encoding), c.known);
    if (c.known) {
      EXPECT_EQ(encoding, c.encoding);
    }
  }
}

TEST(Utf8Console, RedirectedRecordsAndLines) {
  const std::string z = "\x1a";
  support::RunResult run = runInChild(
      [] {
        rio::setConsoleEncoding(rio::ConsoleEncoding::utf8);
        // Records are cp866 inside the program whatever the console's encoding; conversion happens
        // on the way out and in.
        rio::writeRecord(kConsoleUnit, cp866::text(" Ввод:").view());
        tellReads(4);
        rio::stopWithMessage(cp866::text("Конец").view());
      },
      "Ёжик №5\r\n" + std::string(300, 'x') + "ж\n" + "ж" + z + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Ввод:\r\nКонец\r\n\r\n");
  // The third line is the letter and Ctrl-Z, so it is dropped and gives -1, as does the fourth
  // read. The 301 characters of the second line pass because the input is not a terminal.
  EXPECT_EQ(run.err, "0:" + std::string(cp866::text("Ёжик №5").view()) +
                         ";0:" + std::string(300, 'x') + "\xA6;-1;-1;")
      << "no line limit; Ctrl-Z after a Cyrillic letter ends the input";
}

TEST(Utf8Console, TerminalLimitsCountCharacters) {
  const std::string zh = "ж";     // 2 bytes of UTF-8, 0xA6 in cp866
  const std::string cross = "╬";  // 3 bytes, 0xCE
  auto times = [](const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::string typed;
    std::string told;
  };
  // The limit holds after decoding: 130 crosses are 390 bytes and pass, 131 fail. The last rows
  // fix the order of the checks: 131 bad bytes give 6407, not 6409, so length comes before
  // encoding, and a closing Ctrl-Z ends the input even after a bad byte.
  const Case cases[] = {
      {"130 two-byte letters", times(zh, 130) + "\n", "0:" + std::string(130, '\xA6') + ";"},
      {"131 two-byte letters", times(zh, 131) + "\n", "6407;"},
      {"130 three-byte characters", times(cross, 130) + "\n",
       "0:" + std::string(130, '\xCE') + ";"},
      {"131 three-byte characters", times(cross, 131) + "\n", "6407;"},
      {"more than a read holds", times(cross, 200) + "\n", "6407;"},
      {"Ctrl-Z after letters", zh + zh + "\x1a\n", "-1;"},
      {"Ctrl-Z after bytes that are no UTF-8", "\xFF\x1a\n", "-1;"},
      {"a letter cp866 lacks", "caf\u00E9\n", "6408;"},
      {"bytes that are no UTF-8", "\xD0\n", "6409;"},
      {"too long before not UTF-8", std::string(131, '\xFF') + "\n", "6407;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run = runOnTerminal(
        [] {
          rio::setConsoleEncoding(rio::ConsoleEncoding::utf8);
          tellReads(1);
        },
        c.typed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.told);
  }
}

// The tool itself, with the console encoding set to `encoding` (unset when null).
void execZumar(const char* encoding, const std::vector<std::string>& arguments = {}) {
  // Null and "" differ here: null removes the variable, "" leaves it set but empty. Either way the
  // change stays in the child that calls this.
  if (encoding) {
    setenv("ZUMAR_CONSOLE_ENCODING", encoding, 1);
  } else {
    unsetenv("ZUMAR_CONSOLE_ENCODING");
  }
  std::string binary = support::zumarBinary();
  // execv wants writable pointers and a closing null. They point into `binary` and `arguments`,
  // which stay alive until the process image is replaced.
  std::vector<char*> argv{binary.data()};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  // Reached only when execv fails, as it does not return on success.
  _exit(126);
}

struct Utf8Dialogue : ::testing::Test {
  TempDir dir;
  std::string listing =
      support::readFile(support::sourceDir() + "/tests/golden/example_listing.txt");
  // The same catalog under a Cyrillic and an ASCII name, so runs in either encoding read equal
  // data and can be held against one expected listing.
  void SetUp() override {
    std::string catalog = support::readFile(support::sourceDir() + "/examples/catalog.txt");
    support::writeFile(dir.file("каталог.txt"), catalog);
    support::writeFile(dir.file("catalog.txt"), catalog);
  }
  support::RunResult run(const char* encoding, const std::string& input) {
    return runInChild([&] { execZumar(encoding); }, input, dir.path);
  }
};

const std::string kUtf8Title = "Декабрь 1999 - январь 2000";

// One line per prompt, in the order asked: source file, output file, dates, title, catalog number.
std::string utf8Answers(const std::string& title = kUtf8Title) {
  return "каталог.txt\nсписок.txt\n19991201 20000131\n" + title + "\n12\n";
}

TEST_F(Utf8Dialogue, WholeDialogueOnATerminal) {
  TerminalRun run = runOnTerminal([] { execZumar("UTF-8"); }, utf8Answers(), false, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Echo is off, so the dates and the title on the screen are the tool's own output, not the
  // typing. The CR LF after a prompt comes from the read that follows it.
  EXPECT_EQ(run.screen,
            "Введите имя исходного файла: \r\n"
            "Введите имя выходного файла: \r\n"
            "Введите даты начала и конца выборки (ГГГГММЧЧ)\r\n"
            "   19991201    20000131\r\n"
            "Введите заголовок каталога  :\r\n"
            "Декабрь 1999 - январь 2000    \r\n"
            "Введите номер каталога  :\r\n"
            "\r\n"
            "Считано событий     26\r\n"
            "Записано событий     23\r\n"
            "\r\n"
            "Конец работы программы ZUMAR \r\n\r\n");
  EXPECT_TRUE(support::readFile(dir.file("список.txt")) == listing)
      << "the title typed in UTF-8 stands in the listing in cp866";
}

TEST_F(Utf8Dialogue, RedirectedStreamsWithAndWithoutTheSetting) {
  // The file names are ASCII, which has the same bytes in both encodings; only the title needs
  // cp866.
  const std::string cp866Answers = "catalog.txt\nlisting.txt\n19991201 20000131\n" +
                                   std::string(cp866::text("Декабрь 1999 - январь 2000").view()) +
                                   "\n12\n";
  support::RunResult plain = run(nullptr, cp866Answers);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(support::readFile(dir.file("listing.txt")) == listing);
  EXPECT_NE(plain.out.find(cp866::text("Считано событий").view()), std::string::npos)
      << "without the setting the console is cp866";

  support::RunResult empty = run("", cp866Answers);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, plain.out) << "an empty setting is no setting";

  support::RunResult utf8 = run("UTF-8", utf8Answers());
  EXPECT_EQ(utf8.status, 0) << utf8.err;
  EXPECT_EQ(utf8.err, "");
  // Converting the whole cp866 output must give the UTF-8 output byte for byte, so the setting may
  // change the encoding and nothing else.
  EXPECT_EQ(utf8.out, utf8Of(plain.out));
  EXPECT_TRUE(support::readFile(dir.file("список.txt")) == listing);
}

TEST_F(Utf8Dialogue, AnswersThatCp866CannotHoldAtEachPrompt) {
  const std::vector<std::string> good = {"каталог.txt", "список.txt", "19991201 20000131",
                                         kUtf8Title, "12"};
  // The first answer begins with a character cp866 does have and fails at the accented letter. The
  // second is a valid letter followed by a stray continuation byte.
  const std::pair<std::string, int> faults[] = {{"№1 \u00E9t\u00E9", rio::kNotInCp866},
                                                {"\xD0\xB6\xB6", rio::kNotUtf8}};
  for (size_t prompt = 0; prompt < good.size(); ++prompt) {
    for (const auto& [bad, number] : faults) {
      SCOPED_TRACE("prompt " + std::to_string(prompt + 1) + ", error " + std::to_string(number));
      std::string input;
      for (size_t i = 0; i < good.size(); ++i) input += (i == prompt ? bad : good[i]) + "\n";
      // Ten runs share one directory, so a listing left by an earlier one would upset the checks
      // below.
      std::remove(dir.file("список.txt").c_str());
      support::RunResult result = run("UTF-8", input);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, support::ioReport(number, "READ", "CON"));
      // Indexes 0 and 1 are the file names, and a fault there comes before the output file is
      // opened. From index 2 on, that file already exists and must still be empty.
      if (prompt >= 2) {
        EXPECT_EQ(support::readFile(dir.file("список.txt")), "") << "nothing reached the listing";
      } else {
        EXPECT_FALSE(support::fileExists(dir.file("список.txt")));
      }
    }
  }
}

TEST_F(Utf8Dialogue, FileNamesTypedInUtf8) {
  const std::string asked = "Введите имя исходного файла: \r\n" + prompt(1);
  // The empty first line is the answer to the tool's own prompt; opening unit 1 without a name
  // then asks again, and the second line answers that.
  support::RunResult named = run("UTF-8", "\nсписок.txt\n");
  EXPECT_EQ(named.status, 1);  // the input ends at the second prompt
  EXPECT_EQ(named.err, support::ioReport(rio::kEndOfFile, "READ", "CON"));
  EXPECT_EQ(named.out, asked + "\r\nВведите имя выходного файла: \r\n");
  EXPECT_TRUE(support::fileExists(dir.file("список.txt"))) << "the file of the name typed";

  // A report names the file as it was opened: in UTF-8, 14 characters cut in cp866.
  support::RunResult missing = run("UTF-8", "каталог.txt\nнет/список.txt.old\n");
  EXPECT_EQ(missing.status, 1);
  // The cut counts characters: 3 + 1 + 6 + 4 makes 14, though they take 23 bytes in UTF-8, so
  // ".old" is lost and no letter is split.
  EXPECT_EQ(missing.err, support::ioReport(rio::kNotFound, "OPEN", "нет/список.txt"));

  support::RunResult broken = run("UTF-8", "\n\xFF\n");
  EXPECT_EQ(broken.status, 1);
  // The bad bytes answer the open's own question, so the report names OPEN with an empty file
  // name, where a fault at the tool's prompts is a READ of CON.
  EXPECT_EQ(broken.err, support::ioReport(rio::kNotUtf8, "OPEN", ""));
  EXPECT_EQ(broken.out, asked + "\r\n");
}

TEST_F(Utf8Dialogue, UnknownSettingStopsBeforeTheDialogue) {
  support::RunResult result = run("KOI8-R", utf8Answers());
  // Status 2 sets a bad setting apart from the 1 of run-time errors. The empty output shows that
  // not even the first prompt was written.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "\r\nZUMAR_CONSOLE_ENCODING=KOI8-R: unknown console encoding\r\n"
            "- set it to UTF-8, or unset it for code page 866\r\n");
  EXPECT_FALSE(support::fileExists(dir.file("список.txt")));
}

}  // namespace
