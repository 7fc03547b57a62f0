/*
 * Prepares the process before the driver gets the command line's arguments.
 */
#include "catalog/driver.h"
#include "recordio/platform.h"

int main(int argc, char** argv) {
  rio::prepareProcess();
  zumar::runDriver(argc, argv);
}
