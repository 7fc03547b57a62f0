// The export half: the events zumar would list, out to an interchange format.
#pragma once

namespace zumar::convert {

// The command line of an export (it holds --to); returns the exit status.
int runExport(int argc, char** argv);

}  // namespace zumar::convert
