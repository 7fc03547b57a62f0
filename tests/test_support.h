// Helpers shared by the tests: temporary directories, files, and running code or
// the built tool in a child process with its standard streams redirected.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A fresh directory under the system's temporary directory, removed at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

// What a child left: its standard output and error, and its exit status (128 + the
// signal number when a signal ended it).
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs body() in a forked child inside `directory`, with `input` as its standard input
// (from a file, so that it is not a terminal) and its output streams captured. A body
// that returns ends the child with status 0. The record I/O layer starts fresh.
RunResult runInChild(const std::function<void()>& body, std::string_view input = {},
                     const std::string& directory = ".");

// Runs a program (by path, or found on PATH) with the arguments inside `directory`, its
// standard input empty; status 127 where it cannot be started.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory);

// Runs the built zumar with the arguments, the input on its standard input, in `directory`.
RunResult runZumar(const std::vector<std::string>& arguments, std::string_view input,
                   const std::string& directory);

// Whether a program of that name is found on PATH.
bool isInstalled(const std::string& program);

// A zumar started with the standard streams the test chooses, for runs that need pipes,
// FIFOs, closed streams or limits. Each of `streams` is a descriptor of the test's that
// becomes 0, 1 or 2 in the child, or kClosed; `extra` becomes descriptor 3 when set.
// SIGPIPE and SIGXFSZ are at their defaults in the child, and an alarm ends a child that
// hangs (status 128 + SIGALRM).
inline constexpr int kClosed = -1;
struct Launch {
  std::vector<std::string> arguments;
  std::string directory = ".";
  int streams[3] = {kClosed, kClosed, kClosed};
  int extra = kClosed;
  void (*before)() = nullptr;  // runs in the child just before the program
};
int launchZumar(const Launch& launch);  // the child's process id
int waitForExit(int pid);               // its exit status, or 128 + the signal number

// A file of the test with `content`, its name already removed: a descriptor for a
// child's stream, read back with readDescriptor.
int scratchFile(std::string_view content);
std::string readDescriptor(int fd);

// The path of the built tool and of the source tree.
std::string zumarBinary();
std::string sourceDir();

// The bytes of the error report for an I/O failure (operation as it shows: OPEN, READ...).
std::string ioReport(int number, std::string_view op, std::string_view name);

// Text helpers for expected bytes: "\n" in a test's text becomes CR LF.
std::string crlf(std::string_view text);

// Small source catalogs for the tests of the programs that read them.
namespace catalogs {

// The event line of the catalog's worked example; its date is set per event.
inline constexpr std::string_view kEventLine =
    "9203150512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40";

using Lines = std::vector<std::string>;

// The line with `text` from `column` on.
std::string with(std::string line, size_t column, std::string_view text);

// The worked example's event line dated `shortDate`.
std::string event(std::string_view shortDate);

// Station lines with the codes A01, A02, ... from `first` on.
Lines stations(int count, int first = 1);

Lines join(std::initializer_list<Lines> parts);

// The lines, each ended with CR LF.
std::string catalogText(const Lines& lines);

}  // namespace catalogs

}  // namespace support
