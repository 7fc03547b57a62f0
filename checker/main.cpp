#include <cstdio>

#include "checker/checker.h"

int main(int argc, char** argv) {
  return zumar::check::runChecker(argc, argv, stdout, stderr);
}
