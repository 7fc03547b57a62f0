/*
 * Prints a one-line report, with the program and path in front, for a file that cannot be used.
 */
#include "convert/findings.h"

#include <cstring>
#include <string_view>

#include "convert/convert.h"
#include "recordio/run/termination.h"

namespace zumar::convert {

void reportUnreadable(std::FILE* err, const char* path, int error) {
  std::string_view text = rio::messageText(error);
  // The view need not end in a null, so %.*s is given its length.
  std::fprintf(err, "%s: %s: cannot be read: F%04d %.*s\n", kProgram, path, error,
               static_cast<int>(text.size()), text.data());
}

void reportUnwritable(std::FILE* err, const char* path, int error) {
  std::fprintf(err, "%s: %s: cannot be written: %s\n", kProgram, path, std::strerror(error));
}

}  // namespace zumar::convert
