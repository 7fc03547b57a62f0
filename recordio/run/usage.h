// The companions' usage errors, in one form for every program.
#pragma once

#include <cstdio>

namespace rio {

// "PROGRAM: WHAT ARGUMENT", the usage lines and where the help is, on `err`; returns the
// exit status of a usage error, 2.
int usageError(std::FILE* err, const char* program, const char* usage, const char* what,
               const char* argument = "");

}  // namespace rio
