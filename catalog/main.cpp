#include "catalog/driver.h"

int main(int argc, char** argv) {
  zumar::runDriver(argc, argv);
}
