// What the ends of a run need from the console unit's writing state.
#pragma once

#include <string_view>

namespace rio {

// Whether the console line of the writing state is open.
bool consoleLineOpen();

// Writes the bytes to standard output at once, leaving the line flag alone.
// Returns 0 or the error number of the failed write.
int writeConsoleBytes(std::string_view bytes);

// Ends the process through the platform table; falls back to _Exit should a
// replaced exit return.
[[noreturn]] void exitRun(int status);

}  // namespace rio
