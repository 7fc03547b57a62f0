// zumar-convert: the command line, and the choice between export (--to) and import (--from).
#pragma once

#include <cstdio>
#include <string>

namespace zumar::convert {

inline constexpr const char* kProgram = "zumar-convert";

// The whole command line; returns the exit status.
int runConvert(int argc, char** argv);

// A usage error: the message, the usage lines and the hint on `err`; returns 2.
int usageError(const char* what, const char* argument = "");

// The FILE of -o: 0, or the status of the usage error for an empty name (which would
// name no file, only the hidden one beside it).
int checkOutputName(const char* name);

// The usage lines and the version line, for --help and --version of both halves.
const std::string& usageLines();
void printVersion(std::FILE* out);

}  // namespace zumar::convert
