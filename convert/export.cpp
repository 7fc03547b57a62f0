#include "convert/export.h"

#include "convert/convert.h"

namespace zumar::convert {

int runExport(int, char**) {
  return usageError("--to: the export is not built yet");
}

}  // namespace zumar::convert
