/*
 * Joins the two arguments with a blank and reads them as one free-form answer, so the quirks of
 * that reading apply to the command line too. A positive status refuses the answer with its error
 * number and text, and any other non-zero status refuses it for too few values. Once both values
 * are read the window is taken, and what follows can only add a warning. The caller tells a
 * warning from silence by whether problem.text is empty, which is why the problem is cleared
 * first.
 */
#include "catalog/window.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "recordio/fields/freeform.h"
#include "recordio/run/termination.h"

namespace zumar::catalog {

namespace {

// The one value of an argument read alone, or false.
bool readAlone(const char* text, int32_t& value) {
  int32_t item[1] = {0};
  if (rio::readFreeText(text, item) != 0) return false;
  value = item[0];
  return true;
}

}  // namespace

bool readWindow(const char* start, const char* end, Window& window, WindowProblem& problem) {
  problem = WindowProblem{};
  std::string answer = std::string(start) + " " + end;
  int32_t items[2] = {0, 0};
  int status = rio::readFreeText(answer, items);
  if (status > 0) {
    std::string_view message = rio::messageText(status);
    problem.number = status;
    std::snprintf(problem.text, sizeof problem.text,
                  "zumar ends the run at the window answer \"%s\": run-time error F%04d, %.*s",
                  answer.c_str(), status, static_cast<int>(message.size()), message.data());
    return false;
  }
  if (status != 0) {
    std::snprintf(problem.text, sizeof problem.text,
                  "the window answer \"%s\" holds fewer than two values: zumar would read on "
                  "at the next line",
                  answer.c_str());
    return false;
  }
  // What zumar takes is taken alike; a form that does not give each date once is
  // taken as zumar takes it, with a warning, since the operator may not mean it.
  window = {items[0], items[1]};
  for (const char* argument : {start, end}) {
    const char* what = std::strchr(argument, '*')   ? "a repeat count"
                       : std::strchr(argument, '/') ? "a slash"
                                                    : nullptr;
    if (what) {
      std::snprintf(problem.text, sizeof problem.text,
                    "\"%s\" holds %s: zumar takes the window answer \"%s\" as %d to %d", argument,
                    what, answer.c_str(), items[0], items[1]);
      return true;
    }
  }
  // Catches an argument that holds more than its own date. With "20240101 20240131" and "20240201"
  // the joined answer gives 20240101 to 20240131, but the end read alone is 20240201, so the two
  // readings differ and the warning is written.
  int32_t first = 0;
  int32_t second = 0;
  if (!readAlone(start, first) || !readAlone(end, second) || first != items[0] ||
      second != items[1]) {
    std::snprintf(problem.text, sizeof problem.text,
                  "\"%s\" and \"%s\" are not one date each: zumar takes the window answer "
                  "\"%s\" as %d to %d",
                  start, end, answer.c_str(), items[0], items[1]);
  }
  return true;
}

}  // namespace zumar::catalog
