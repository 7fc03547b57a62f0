// The import half: records of an interchange format back into a source catalog.
#pragma once

namespace zumar::convert {

// The command line of an import (it holds --from); returns the exit status.
int runImport(int argc, char** argv);

}  // namespace zumar::convert
