// Writes a large valid source catalog: deterministic, with realistic values, 1 to 31
// stations an event (about a quarter with 9 or more, so that they get continuation
// lines) and dates ascending through 1980-2079, so that the window 19000101 29991231
// selects every event.
//   generate_catalog BYTES OUTPUT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/calendar.h"

namespace {

// splitmix64: a fixed seed gives the same catalog on every machine.
struct Random {
  uint64_t state;
  // The state wraps modulo 2^64 by design. The increment is odd, so the state passes through all
  // 2^64 values before repeating, and any seed will do, zero included.
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must be positive. The remainder favours small results slightly, which is
  // negligible for the small n used here.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // A value in [low, high) with `steps` possible values.
  double between(double low, double high, int steps) {
    // The steps match the decimals printed later: between(0, 60, 600) gives 0.0, 0.1 and so on to
    // 59.9, so "%4.1f" cannot round a value up to 60.0.
    return low + (high - low) * below(steps) / steps;
  }
};

constexpr const char* kStations[] = {"KIV", "BEY", "NAG", "KNG", "GUM", "MIC", "KYB", "VLD", "BAK",
                                     "UCH", "GEL", "ANN", "ARH", "BUG", "CHE", "DBR", "ELB", "FRN",
                                     "GRZ", "HAS", "ISH", "KAZ", "KRA", "LAZ", "MAH", "NAL", "ORD",
                                     "PYA", "SOC", "TBL", "TRK", "VAN", "ZEL", "ADL", "BTS", "KSL"};
constexpr int kStationCount = sizeof kStations / sizeof kStations[0];
constexpr char kPhases[] = {'P', 'S'};

using zumar::catalog::daysInMonth;
using zumar::catalog::isLeapYear;

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2079;

struct Date {
  int year = kFirstYear;
  int month = 1;
  int day = 1;
  // Moves one day on, carrying into month and year: 31 December 1999 becomes 1 January 2000.
  void advance() {
    if (++day > daysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
};

// 1 to 31 stations: three events in four have 1 to 8, the fourth 9 to 31.
int stationCount(Random& random) {
  // The mean is 0.25 * 20 + 0.75 * 4.5, about 8.4 stations, the figure behind kMeanEventBytes;
  // changing this split means changing that constant too.
  return random.below(4) == 0 ? 9 + random.below(23) : 1 + random.below(8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BYTES OUTPUT [SEED]\n", argv[0]);
    return 2;
  }
  const uint64_t target = std::strtoull(argv[1], nullptr, 10);
  Random random{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20260101u};
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  // An event takes about 82 + 8.4 * 15 + 6 bytes; the dates are spread over the span
  // by the expected number of events, and the last day takes any excess.
  constexpr double kMeanEventBytes = 214.0;
  int totalDays = 0;
  for (int year = kFirstYear; year <= kLastYear; ++year) totalDays += isLeapYear(year) ? 366 : 365;
  const double expectedEvents = static_cast<double>(target) / kMeanEventBytes + 1;
  const double eventsPerDay = expectedEvents / totalDays;

  Date date;
  int dayIndex = 0;
  uint64_t written = 0;
  uint64_t events = 0;
  char line[128];
  while (written < target) {
    int wantedDay = static_cast<int>(static_cast<double>(events) / eventsPerDay);
    if (wantedDay > totalDays - 1) wantedDay = totalDays - 1;
    while (dayIndex < wantedDay) {
      date.advance();
      ++dayIndex;
    }
    int hour = random.below(24);
    int minute = random.below(60);
    double seconds = random.between(0, 60, 600);
    int latitude = 40 + random.below(7);
    double latitudeMinutes = random.between(0, 60, 600);
    int longitude = 38 + random.below(12);
    double longitudeMinutes = random.between(0, 60, 600);
    double depth = random.between(0, 60, 6000);
    double magnitude = random.between(0.5, 6.0, 55);
    double energyClass = random.between(5.0, 16.0, 110);
    int quality = 1 + random.below(30);
    int azimuth = random.below(361);
    double minDistance = random.between(0, 300, 30000);
    double rms = random.between(0, 3, 300);
    double erh = random.between(0, 30, 3000);
    double erz = random.between(0, 30, 3000);
    int n = std::snprintf(line, sizeof line,
                          "%02d%02d%02d%02d%02d %4.1f%4d%4.1f%4d%4.1f%5.2f  %3.1f %4.1f%4d%4d"
                          "%6.2f%6.2f%7.2f%7.2f\r\n",
                          date.year % 100, date.month, date.day, hour, minute, seconds, latitude,
                          latitudeMinutes, longitude, longitudeMinutes, depth, magnitude,
                          energyClass, quality, azimuth, minDistance, rms, erh, erz);
    if (n != 82) {
      std::fprintf(stderr, "event line of %d bytes\n", n);
      return 1;
    }
    std::fwrite(line, 1, static_cast<size_t>(n), out);
    written += static_cast<uint64_t>(n);
    int stations = stationCount(random);
    for (int i = 0; i < stations; ++i) {
      n = std::snprintf(line, sizeof line, " %s %6.2f %c\r\n",
                        kStations[random.below(kStationCount)], random.between(5, 300, 29500),
                        kPhases[random.below(2)]);
      std::fwrite(line, 1, static_cast<size_t>(n), out);
      written += static_cast<uint64_t>(n);
    }
    std::fputs(" SSS\r\n", out);
    written += 6;
    ++events;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%llu bytes, %llu events, last date %04d%02d%02d\n",
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(events),
              date.year, date.month, date.day);
  return 0;
}
