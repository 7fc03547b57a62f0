// The recurrence law's statistics: values worked by hand, and synthetic catalogs.
#include "bulletin/statistics.h"

#include <gtest/gtest.h>

namespace zumar::stats {
namespace {

TEST(Statistics, EmptyCatalogGivesNoEstimate) {
  Statistics statistics = computeStatistics({});
  EXPECT_FALSE(statistics.energy.estimated());
}

}  // namespace
}  // namespace zumar::stats
