// zumar-check: tells the operator, before a catalog is listed, where zumar would end a
// selection early, lose events or list asterisks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalog/scan.h"

namespace zumar::check {

// What the check of one catalog found; the findings and its summary line are written
// to `out`, a catalog that cannot be read is told on `err`.
struct CatalogResult {
  int status = 0;  // 0 as expected, 1 a selection ends early or loses events, 2 unreadable
  catalog::Structure structure;
  catalog::Walk walk;  // with a window: zumar's counts (the end summary's) and where it stops
};

CatalogResult checkCatalog(const char* path, const catalog::Window* window, std::FILE* out,
                           std::FILE* err);

// The whole command line; returns the exit status.
int runChecker(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace zumar::check
