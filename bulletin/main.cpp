/*
 * Hands the arguments to runBulletin and returns its result as exit status.
 */
#include "bulletin/bulletin.h"

int main(int argc, char** argv) {
  return zumar::bulletin::runBulletin(argc, argv);
}
