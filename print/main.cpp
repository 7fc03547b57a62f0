/*
 * Hands the command line to runPrint and returns its status.
 */
#include "print/print.h"

int main(int argc, char** argv) {
  return zumar::print::runPrint(argc, argv);
}
