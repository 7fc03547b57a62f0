/*
 * Prepares the process, then hands the command line to the driver.
 */
#include "recordio/platform.h"
#include "zumar/driver.h"

int main(int argc, char** argv) {
  rio::prepareProcess();
  // If this returns, main yields exit status 0.
  zumar::runDriver(argc, argv);
}
