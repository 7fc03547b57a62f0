// The window of dates given on a command line, read as zumar reads its window answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zumar::catalog {

struct Window {
  int32_t start = 0;
  int32_t end = 0;
  bool holds(int32_t date) const { return start <= date && date <= end; }
};

// Why two arguments give no window, or what to warn of in a window taken.
struct WindowProblem {
  int number = 0;  // the error number with which zumar refuses the answer, or 0
  char text[240] = {};
};

// Reads START and END as zumar reads the answer "START END" to its window prompt
// (free-form integers) and takes what zumar takes. False, with the problem, where zumar
// refuses the answer or would read on at the next line; true with a warning in `problem`
// where an argument does not give one date of its own (a repeat count, a slash, a
// second value).
bool readWindow(const char* start, const char* end, Window& window, WindowProblem& problem);

}  // namespace zumar::catalog
