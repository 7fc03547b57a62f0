#include "bulletin/statistics.h"

namespace zumar::stats {

int32_t energyClassOf(float) {
  return 0;
}
int32_t magnitudeStepOf(float) {
  return 0;
}

Statistics computeStatistics(std::span<const Sample>, int32_t) {
  return {};
}

int collectSamples(int, const check::Window&, std::vector<Sample>& samples, bool& clean) {
  samples.clear();
  clean = true;
  return 0;
}

std::string statisticsJson(const Statistics&) {
  return "{}\n";
}
std::string statisticsText(const Statistics&, Language) {
  return "\n";
}
int writeStatistics(const Statistics&, Language, const char*) {
  return 0;
}

}  // namespace zumar::stats
