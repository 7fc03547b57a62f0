/*
 * Passes the arguments to runConvert, whose result becomes the exit status.
 */
#include "convert/convert.h"

int main(int argc, char** argv) {
  return zumar::convert::runConvert(argc, argv);
}
