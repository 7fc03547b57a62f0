// The SeisComP XML reader on any bytes: no crash, no leak, and only catalogs zumar can read.
#include "fuzz_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::runImportReader(zumar::convert::readSc3ml, data, size);
}
