// Findings as compilers write them, "FILE:LINE:COLUMN: severity: message": the one
// reporter of findings, for a catalog checked or the inputs of an import.
#pragma once

#include <cstdio>

namespace zumar::catalog {

enum class Severity { note, warning, error };

// Where a finding points: the file's name and the line and column in it (from 1).
struct Where {
  const char* input = "";
  long line = 0;
  long column = 0;
};

// The findings of one catalog (at `path`) or of several inputs (each at its Where), and
// their counts.
struct Reporter {
  std::FILE* out = nullptr;  // nullptr: count only, write nothing
  const char* path = "";
  int errors = 0;
  int warnings = 0;
  int notes = 0;
};

void report(Reporter& reporter, long line, int column, Severity severity, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void report(Reporter& reporter, const Where& where, Severity severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace zumar::catalog
