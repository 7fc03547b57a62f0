/*
 * Stops the process with a trap as soon as runDriver is called.
 */
#include "catalog/driver.h"

namespace zumar {
void runDriver(int, char**) { __builtin_trap(); }
}  // namespace zumar
