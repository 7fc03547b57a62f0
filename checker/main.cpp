#include <cstdio>

#include "checker/checker.h"
#include "recordio/platform.h"

int main(int argc, char** argv) {
  // Closed standard descriptors held with /dev/null, so that no catalog lands there; a
  // reader that leaves is a failed write, reported.
  rio::prepareProcess();
  return zumar::check::runChecker(argc, argv, stdout, stderr);
}
