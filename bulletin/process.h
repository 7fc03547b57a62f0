// The programs a bulletin runs: found beside zumar-bulletin or on PATH, run with their
// standard streams on files, and stopped when a signal ends the run.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace zumar::bulletin {

// The program of that name in zumar-bulletin's own folder (/proc/self/exe's), else the
// first on PATH; empty when neither has it.
std::string findProgram(const std::string& name, bool ownFolder);

struct Run {
  std::vector<std::string> argv;  // argv[0] the program's path
  std::string directory;          // the working directory (empty: this one)
  std::string input;              // standard input's file (empty: /dev/null)
  std::string output;             // standard output's file, created (empty: /dev/null)
  std::string errors;             // standard error's file, created (empty: /dev/null)
};

// The program's exit status; 128 + N when signal N ended it; kNotStarted when it could not
// be started (a pipe, fork, file or exec failed: `errno` then says why).
inline constexpr int kNotStarted = -1;
int runProgram(const Run& run);

// SIGINT, SIGTERM and SIGHUP caught from now on: the program that runs is stopped and
// `caughtSignal` tells the signal once it has ended.
void catchSignals();
int caughtSignal();
// Ends the process by the signal caught, as its default action would.
[[noreturn]] void endBySignal(int signal);

}  // namespace zumar::bulletin
