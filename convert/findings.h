// Findings in the one form of both companions, "FILE:LINE:COLUMN: severity: message", and
// the reports both halves share about the files they read and write.
#pragma once

#include <cstdio>

#include "catalog/reporter.h"

namespace zumar::convert {

using catalog::report;
using catalog::Reporter;
using catalog::Severity;
using catalog::Where;
// The findings of an import, over several inputs.
using Findings = catalog::Reporter;

// "zumar-convert: PATH: cannot be read: F6xxx text" for a record I/O error number.
void reportUnreadable(std::FILE* err, const char* path, int error);

// "zumar-convert: PATH: cannot be written: reason" for an errno.
void reportUnwritable(std::FILE* err, const char* path, int error);

}  // namespace zumar::convert
