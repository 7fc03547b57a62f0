#include "recordio/units.h"

namespace rio {
void resetUnits() {}
}
