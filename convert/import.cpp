#include "convert/import.h"

#include "convert/convert.h"

namespace zumar::convert {

int runImport(int, char**) {
  return usageError("--from: the import is not built yet");
}

}  // namespace zumar::convert
