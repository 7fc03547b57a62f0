/*
 * Runs code or programs in forked children and hands the test their output bytes and exit status.
 * The capturing runners share forkWith, which points the child's three streams at nameless scratch
 * files, waits, and reads the files back. launchZumar instead returns at once with a process id,
 * and the test must pass that id to waitForExit to collect the status. Helper statuses 125, 126
 * and 127 mark a child that failed before its program ran. The remaining functions handle
 * temporary files and build expected bytes and catalog lines.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/units/units.h"

namespace support {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string; afterwards it
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "zumar-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file; fileExists tells
// the two apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string readDescriptor(int fd) {
  std::string bytes;
  // The child's descriptor shares its file offset with this one, so after the child has written,
  // the offset stands at the end and must be moved back.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
  return bytes;
}

int scratchFile(std::string_view content) {
  char name[] = "/tmp/zumar-stream-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The open descriptor keeps the file alive without its name, so nothing is left behind once the
  // last copy is closed.
  unlink(name);
  if (!content.empty() && write(fd, content.data(), content.size()) != ssize_t(content.size()))
    throw std::runtime_error("write failed");
  // Without this the child would start reading behind the content and see end of file at once.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

namespace {

// Each test that wants a console encoding sets it itself: one left in the caller's
// environment would change every console byte the other tests compare.
const bool kEncodingCleared = unsetenv("ZUMAR_CONSOLE_ENCODING") == 0;

int exitStatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forks; the child gets the three streams and runs `child`, which does not return.
RunResult forkWith(std::string_view input, const std::function<void()>& child) {
  int in = scratchFile(input);
  int out = scratchFile({});
  int err = scratchFile({});
  // Output still buffered in stdio would be copied by the fork and could be flushed by the child
  // into the captured stream.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    child();
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  int status = 0;
  // The streams are files and not pipes, so a child with much output cannot block while the parent
  // waits here before reading.
  waitpid(pid, &status, 0);
  RunResult result;
  result.out = readDescriptor(out);
  result.err = readDescriptor(err);
  result.status = exitStatusOf(status);
  close(in);
  close(out);
  close(err);
  return result;
}

}  // namespace

RunResult runInChild(const std::function<void()>& body, std::string_view input,
                     const std::string& directory) {
  return forkWith(input, [&] {
    if (chdir(directory.c_str()) != 0) _exit(125);
    // The fork copies the parent's platform table and units, so both are put back to their
    // starting state before the body runs.
    rio::platform() = rio::systemCalls();
    rio::resetUnits();
    body();
    _exit(0);
  });
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory) {
  return forkWith({}, [&] {
    if (chdir(directory.c_str()) != 0) _exit(125);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // execvp needs the closing null pointer. The other entries point into `program` and
    // `arguments`, which outlive the call.
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  });
}

bool isInstalled(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

RunResult runZumar(const std::vector<std::string>& arguments, std::string_view input,
                   const std::string& directory) {
  std::string binary = zumarBinary();
  return forkWith(input, [&] {
    if (chdir(directory.c_str()) != 0) _exit(125);
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(126);
  });
}

int launchZumar(const Launch& launch) {
  std::string binary = zumarBinary();
  std::vector<char*> argv;
  argv.push_back(binary.data());
  for (const std::string& argument : launch.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // Out of the way of the numbers being set: every descriptor to hand on gets a copy
  // above them first.
  int copies[4];
  const int given[4] = {launch.streams[0], launch.streams[1], launch.streams[2], launch.extra};
  for (int i = 0; i < 4; ++i)
    copies[i] = given[i] == kClosed ? kClosed : fcntl(given[i], F_DUPFD, 10);
  // With streams {5, 0, ...}, putting 5 directly onto 0 would destroy the old 0 before it could
  // become 1. The copies, numbered 10 or higher, prevent that.
  for (int i = 0; i < 4; ++i) {
    if (copies[i] == kClosed) {
      close(i);
    } else if (dup2(copies[i], i) != i) {
      _exit(125);
    }
  }
  if (chdir(launch.directory.c_str()) != 0) _exit(125);
  // An ignored signal stays ignored across execv, so the defaults have to be restored explicitly.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  // A pending alarm survives execv and so limits the program itself to 30 seconds.
  alarm(30);
  if (launch.before) launch.before();
  // Nothing else of the test's reaches the program.
  for (int fd = 4; fd < 1024; ++fd) close(fd);
  execv(binary.c_str(), argv.data());
  _exit(126);
}

// Returns -1 when there is no such child to wait for, for instance because it was already
// collected.
int waitForExit(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return exitStatusOf(status);
}

std::string zumarBinary() {
  return ZUMAR_BINARY;
}
std::string sourceDir() {
  return ZUMAR_SOURCE_DIR;
}

// Takes the text from the message table, so the number needs an entry there.
std::string ioReport(int number, std::string_view op, std::string_view name) {
  return "\r\nrun-time error F" + std::to_string(number) + ": " + std::string(op) + "(" +
         std::string(name) + ")\r\n- " + std::string(rio::messageText(number)) + "\r\n";
}

std::string crlf(std::string_view text) {
  std::string bytes;
  for (char c : text) {
    // Put in before each "\n" whatever precedes it, so the text must not already contain CR LF.
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

namespace catalogs {

std::string with(std::string line, size_t column, std::string_view text) {
  // Columns count from 1 and the text overwrites as many characters as it has: with("abcdef", 3,
  // "XY") gives "abXYef". Text running past the end lengthens the line; a start beyond the end
  // throws.
  line.replace(column - 1, text.size(), text);
  return line;
}

std::string event(std::string_view shortDate) {
  return with(std::string(kEventLine), 1, shortDate);
}

Lines stations(int count, int first) {
  Lines lines;
  // The number has at least two digits: stations(3, 9) gives " A09", " A10" and " A11".
  for (int i = first; i < first + count; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, " A%02d", i);
    lines.push_back(code);
  }
  return lines;
}

Lines join(std::initializer_list<Lines> parts) {
  Lines lines;
  for (const Lines& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

std::string catalogText(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace catalogs

}  // namespace support
