// zumar-print: a listing as zumar writes it typeset into a PDF, page by page, with
// figures as pages after it.
#pragma once

namespace zumar::print {

// The whole program: 0, 1 when there were warnings, 2 when no PDF was written.
int runPrint(int argc, char** argv);

}  // namespace zumar::print
