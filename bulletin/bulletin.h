// zumar-bulletin: a month's deliverables from a catalog in one run, into one folder made
// whole or not at all.
#pragma once

namespace zumar::bulletin {

int runBulletin(int argc, char** argv);

}  // namespace zumar::bulletin
