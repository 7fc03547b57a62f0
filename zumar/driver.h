// The whole run: the operator dialogue, the listing and the end of the run.
#pragma once

namespace zumar {

// Runs the tool; ends the process through the run's stop or an error report.
[[noreturn]] void runDriver(int argc, char** argv);

}  // namespace zumar
