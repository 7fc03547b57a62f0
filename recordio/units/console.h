// The console unit: standard input and standard output, with a writing and a reading
// line state (one state where both are the same terminal), in the console's encoding.
#pragma once

#include <cstddef>
#include <string_view>

#include "recordio/run/io_error.h"
#include "recordio/units/buffers.h"

namespace rio {

// The console's name in reports.
inline constexpr std::string_view kConsoleName = "CON";
// Characters of a file-name answer that are kept.
inline constexpr size_t kAnswerLimit = 79;

// Whether the console line of the writing state is open.
bool consoleLineOpen();

// Writes the bytes to standard output at once, leaving the line flag alone.
// Returns 0 or the error number of the failed write.
int writeConsoleBytes(std::string_view bytes);

// One record to the console under carriage control: 0 or the error number.
int writeToConsole(std::string_view record);

// The next console record; a read first ends the open line, and a failure of that write
// comes back with `op` set to write. 0, the end of the input or the error number.
int fetchFromConsole(InputRecord& record, IoOp& op);

// The answer to the file-name prompt: the next line of standard input without its line
// terminator, at most kAnswerLimit characters of it, a CR inside it kept.
int readAnswerLine(InputRecord& record);

// The end of the run's console step: an open line of the writing state is ended.
void endConsoleLine();

// The console as at the start of a run (resetUnits).
void resetConsole();

}  // namespace rio
