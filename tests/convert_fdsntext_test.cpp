// zumar-convert --from fdsntext: several inputs merged in time order, duplicates noted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace convert_support;
using support::readFile;
using support::RunResult;
using support::writeFile;

TEST(ImportFdsnText, MergesSeveralInputsInTimeOrderAndNotesDuplicates) {
  const std::string header =
      "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
      "MagType|Magnitude|MagAuthor|EventLocationName\n";
  TempDir dir;
  writeFile(dir.file("a.txt"), header +
                                   "1|2012-04-11T08:38:37.04|2.2376|93.0144|26.3|||||MW|8.6||\n"
                                   "2|2010-01-01T00:00:00|1|2|3|||||K|11.4||\n");
  // 36.96 s here and 37.04 s in a.txt both round to 37.0, and the two positions both come to 14.3'
  // and 0.9', so in the catalog's tenths the events coincide.
  writeFile(dir.file("b.txt"),
            header + "3|2012-04-11T08:38:36.96|2.23761|93.01441|20|||||ML|5.1||\n");
  RunResult run = convert(dir.path, {"--from", "fdsntext", "a.txt", "b.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The event of 2010 leads although it stands second in a.txt. The two that tie at 37.0 s keep
  // the order of the inputs, so 36.96 from b.txt comes after 37.04.
  EXPECT_EQ(run.out,
            "1001010000  0.0   1 0.0   2 0.0 3.00      11.4\r\n"  // K, and no MPSP from it
            " SSS\r\n"
            "1204110838 37.0   214.3  93 0.926.30  8.6\r\n"
            " SSS\r\n"
            "1204110838 37.0   214.3  93 0.920.00  5.1\r\n"
            " SSS\r\n");
  // Only the first line of standard error is held to the text, so whatever follows the note is
  // left open.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "b.txt:2:1: note: the same origin time and epicentre as the event at a.txt:2:1; both "
            "are kept");
}

}  // namespace
