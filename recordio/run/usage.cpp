/*
 * Formats a usage error onto the caller's stream and returns 2, leaving the exit to the caller.
 */
#include "recordio/run/usage.h"

namespace rio {

int usageError(std::FILE* err, const char* program, const char* usage, const char* what,
               const char* argument) {
  std::fprintf(err, "%s: %s%s\n%sTry '%s --help' for more information.\n", program, what, argument,
               usage, program);
  return 2;
}

}  // namespace rio
