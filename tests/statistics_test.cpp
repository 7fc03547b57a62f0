// The recurrence law's statistics: values worked by hand on small tables of classes, the
// samples of a catalog's window, the two files, and synthetic catalogs drawn from the
// law itself with a known slope.
#include "bulletin/statistics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/lines.h"
#include "test_support.h"

namespace zumar::stats {
namespace {

using support::TempDir;

// Samples with K only, `count` of each value.
std::vector<Sample> withK(std::initializer_list<std::pair<float, int>> table) {
  std::vector<Sample> samples;
  for (auto [k, count] : table) {
    for (int i = 0; i < count; ++i) samples.push_back({true, k, false, 0.0f});
  }
  return samples;
}

// Samples with MPSP only.
std::vector<Sample> withMpsp(std::initializer_list<std::pair<float, int>> table) {
  std::vector<Sample> samples;
  for (auto [mpsp, count] : table) {
    for (int i = 0; i < count; ++i) samples.push_back({false, 0.0f, true, mpsp});
  }
  return samples;
}

TEST(StatisticsRounding, ClassesAndStepsRoundTheCatalogsDecimalHalfUp) {
  struct Case {
    float value;
    int32_t energyClass;
    int32_t step;
  };
  const Case cases[] = {
      {12.5f, 13, 125},
      {12.4f, 12, 124},
      {12.45f, 12, 125},
      {7.0f, 7, 70},
      {-0.5f, 0, -5},
      {-0.6f, -1, -6},
      {-1.5f, -1, -15},
      {0.0f, 0, 0},
      {999.9f, 1000, 9999},
      // Read as single precision these lie just below the half (0.349999994, 2.04999995),
      // and the catalog's decimal is on it.
      {0.35f, 0, 4},
      {2.05f, 2, 21},
      {4.25f, 4, 43},
      {-0.05f, 0, 0},
      {-0.15f, 0, -1},
      {1.0e-7f, 0, 0},
      {9.95f, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(energyClassOf(c.value), c.energyClass);
    EXPECT_EQ(magnitudeStepOf(c.value), c.step);
  }
}

// Classes 8 to 12 with 5, 12, 7, 4 and 2 events, some written on the halves (9.5 is 10,
// 11.5 is 12). Kmin = 9 (12 events); from it n = 25, ΣK = 246, K̄ = 9.84, m = 0.84:
//   γ = lg(1 + 1/0.84) = lg(46/21) = 0.3405385369
//   q = 21/46, σ = (25/46) / (ln 10 · √(25 · 21/46)) = 0.0698659796
//   the line of expected counts: lg N = lg(25 · 25/46) + 9γ − γK, lgA = 4.1979690182
//   least squares over (9, lg 12), (10, lg 7), (11, lg 4), (12, lg 2): slope −0.2577491800,
//   intercept 3.4132087081.
std::vector<Sample> handTable() {
  return withK({{8.0f, 5}, {9.4f, 12}, {9.5f, 1}, {10.0f, 6}, {10.6f, 4}, {11.5f, 1}, {12.4f, 1}});
}

TEST(StatisticsByHand, ClassTableCountsAndCumulativeCounts) {
  std::vector<Sample> samples = handTable();
  samples.push_back({false, 0.0f, false, 0.0f});  // K and MPSP blank
  samples.push_back({false, 0.0f, true, 2.5f});
  Statistics statistics = computeStatistics(samples);
  EXPECT_EQ(statistics.events, 32);
  const Recurrence& k = statistics.energy;
  EXPECT_EQ(k.counted, 30);
  EXPECT_EQ(k.without, 2);
  ASSERT_EQ(k.bins.size(), 5u);
  const long counts[] = {5, 12, 7, 4, 2};
  const long cumulative[] = {30, 25, 13, 6, 2};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(k.bins[i].value, static_cast<int32_t>(8 + i));
    EXPECT_EQ(k.bins[i].count, counts[i]);
    EXPECT_EQ(k.bins[i].cumulative, cumulative[i]);
  }
  EXPECT_EQ(statistics.magnitude.counted, 1);
  EXPECT_EQ(statistics.magnitude.without, 31);
}

TEST(StatisticsByHand, EmptyClassesBetweenStayInTheTable) {
  Recurrence k = computeStatistics(withK({{3.0f, 1}, {6.0f, 2}})).energy;
  ASSERT_EQ(k.bins.size(), 4u);
  EXPECT_EQ(k.bins[1].value, 4);
  EXPECT_EQ(k.bins[1].count, 0);
  EXPECT_EQ(k.bins[1].cumulative, 2);
}

TEST(StatisticsByHand, MaximumLikelihoodAndLeastSquaresOverK) {
  Recurrence k = computeStatistics(handTable()).energy;
  ASSERT_TRUE(k.estimated());
  EXPECT_EQ(k.mode, 9);
  EXPECT_EQ(k.completeness, 9);
  EXPECT_EQ(k.n, 25);
  EXPECT_NEAR(k.mean, 9.84, 1e-12);
  EXPECT_NEAR(k.slope, 0.3405385369, 1e-9);
  EXPECT_NEAR(k.sigma, 0.0698659796, 1e-9);
  EXPECT_NEAR(k.lgA, 4.1979690182, 1e-9);
  ASSERT_TRUE(k.leastSquares);
  EXPECT_EQ(k.lsClasses, 4);
  EXPECT_NEAR(k.lsSlope, 0.2577491800, 1e-9);
  EXPECT_NEAR(k.lsLgA, 3.4132087081, 1e-9);
}

// The same table on MPSP: steps 2.1 to 2.5, with values on the halves, 2.05 among them,
// which single precision holds just below it. Δ = 0.1 divides the slopes: b = 10γ, σ = 10σ(γ).
TEST(StatisticsByHand, MagnitudeInStepsOfOneTenth) {
  std::vector<Sample> samples =
      withMpsp({{2.05f, 5}, {2.15f, 6}, {2.2f, 6}, {2.25f, 7}, {2.4f, 4}, {2.5f, 2}});
  samples.push_back({true, 9.0f, false, 0.0f});
  Recurrence m = computeStatistics(samples).magnitude;
  EXPECT_EQ(m.counted, 30);
  EXPECT_EQ(m.without, 1);
  ASSERT_EQ(m.bins.size(), 5u);
  EXPECT_EQ(m.bins[0].value, 21);
  EXPECT_EQ(m.bins[1].count, 12);
  EXPECT_EQ(m.bins[2].count, 7);
  ASSERT_TRUE(m.estimated());
  EXPECT_EQ(m.completeness, 22);
  EXPECT_NEAR(m.mean, 2.284, 1e-12);
  EXPECT_NEAR(m.slope, 3.405385369, 1e-8);
  EXPECT_NEAR(m.sigma, 0.698659796, 1e-8);
  EXPECT_NEAR(m.lsSlope, 2.577491800, 1e-8);
  // lg N = lg(25 · 25/46) + b · 2.2 − b·M
  EXPECT_NEAR(m.lgA, std::log10(625.0 / 46.0) + 3.405385369 * 2.2, 1e-8);
}

TEST(StatisticsByHand, MostEventsTiesGoToTheLowerClass) {
  struct Case {
    std::vector<Sample> samples;
    int32_t mode;
  };
  const Case cases[] = {
      {withK({{8.0f, 10}, {9.0f, 10}, {10.0f, 9}}), 8},
      {withK({{7.0f, 10}, {8.0f, 3}, {9.0f, 10}}), 7},
      {withK({{7.0f, 3}, {8.0f, 10}, {9.0f, 11}}), 9},
      {withK({{-2.0f, 4}, {-1.0f, 4}}), -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computeStatistics(c.samples).energy.mode, c.mode);
  }
  Recurrence m = computeStatistics(withMpsp({{3.1f, 6}, {3.3f, 6}, {3.0f, 2}})).magnitude;
  EXPECT_EQ(m.completeness, 31);
}

// Classes 8 to 12 with 5, 40, 20, 10, 5 events; the most are in 9.
TEST(StatisticsByHand, CompletenessCorrectionMovesKminOnly) {
  std::vector<Sample> samples =
      withK({{8.0f, 5}, {9.0f, 40}, {10.0f, 20}, {11.0f, 10}, {12.0f, 5}});
  for (Sample& sample : samples) {
    sample.hasMpsp = true;
    sample.mpsp = sample.k / 4;  // steps 2.0 to 3.0, the most at 2.3 (9/4 = 2.25)
  }
  // +1: Kmin = 10, n = 35, ΣK = 370, m = 4/7, γ = lg 2.75.
  Statistics up = computeStatistics(samples, 1);
  EXPECT_EQ(up.energy.mode, 9);
  EXPECT_EQ(up.energy.correction, 1);
  EXPECT_EQ(up.energy.completeness, 10);
  EXPECT_EQ(up.energy.n, 35);
  EXPECT_NEAR(up.energy.slope, 0.4393326938, 1e-9);
  EXPECT_NEAR(up.energy.sigma, 0.0774679370, 1e-9);
  EXPECT_EQ(up.magnitude.completeness, 23);
  EXPECT_EQ(up.magnitude.n, 75);
  // −1: Kmin = 8, n = 80, ΣK = 770, m = 1.625.
  Statistics down = computeStatistics(samples, -1);
  EXPECT_EQ(down.energy.completeness, 8);
  EXPECT_EQ(down.energy.n, 80);
  EXPECT_NEAR(down.energy.slope, 0.2082759424, 1e-9);
  EXPECT_EQ(down.magnitude.completeness, up.magnitude.completeness);
  EXPECT_DOUBLE_EQ(down.magnitude.slope, up.magnitude.slope);
}

TEST(StatisticsByHand, NoEstimateBelow25EventsOrInOneClass) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    int32_t correction;
    Refusal refusal;
  };
  std::vector<Sample> exactly25 = withK({{8.0f, 3}, {9.0f, 12}, {10.0f, 12}, {11.0f, 1}});
  std::vector<Sample> only24 = withK({{8.0f, 3}, {9.0f, 12}, {10.0f, 11}, {11.0f, 1}});
  const Case cases[] = {
      {"25 from Kmin up", exactly25, 0, Refusal::none},
      {"24 from Kmin up", only24, 0, Refusal::tooFew},
      {"24 from Kmin up, 27 in all from Kmin - 1", only24, -1, Refusal::none},
      {"all in Kmin", withK({{8.0f, 5}, {9.0f, 30}}), 0, Refusal::oneClass},
      {"all in one class above Kmin - 1", withK({{8.0f, 5}, {9.0f, 30}}), -1, Refusal::none},
      {"all in one class", withK({{9.0f, 40}}), 0, Refusal::oneClass},
      {"Kmin above every class", exactly25, 5, Refusal::tooFew},
      {"the largest correction", exactly25, INT32_MAX, Refusal::tooFew},
      {"the lowest correction", exactly25, INT32_MIN, Refusal::none},
      {"no events", {}, 0, Refusal::tooFew},
      {"no K at all", withMpsp({{2.0f, 40}}), 0, Refusal::tooFew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recurrence k = computeStatistics(c.samples, c.correction).energy;
    EXPECT_EQ(k.refusal, c.refusal);
    EXPECT_EQ(k.estimated(), c.refusal == Refusal::none);
    EXPECT_EQ(k.leastSquares, c.refusal == Refusal::none);
    if (c.refusal != Refusal::none) {
      EXPECT_EQ(k.slope, 0.0);
    }
  }
}

TEST(StatisticsByHand, AbsurdValuesAreNotCountedAndDoNotStretchTheTable) {
  std::vector<Sample> samples = withK({{9.0f, 3}, {1.0e9f, 1}, {-2.0e4f, 1}, {INFINITY, 1}});
  Recurrence k = computeStatistics(samples).energy;
  EXPECT_EQ(k.counted, 3);
  EXPECT_EQ(k.outside, 3);
  EXPECT_EQ(k.bins.size(), 1u);
}

// The synthetic catalogs: a generator of our own, so that the draws are the same
// wherever the tests run.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() {  // in (0, 1]
    return static_cast<double>((next() >> 11) + 1) * 0x1p-53;
  }
};

enum class Scale { energy, magnitude };

// n events of class c or above, drawn from the law itself: the classes above c are
// geometric, P(c + j) = (1 − q) q^j with q = 10^(−slope·Δ), drawn by inversion. Below c
// an incomplete part with fewer events per class than c can expect.
std::vector<Sample> drawCatalog(Scale scale, double slope, int32_t c, long n, uint64_t seed) {
  double width = scale == Scale::energy ? 1.0 : 0.1;
  double q = std::pow(10.0, -slope * width);
  SplitMix64 random{seed};
  std::vector<Sample> samples;
  auto add = [&](int32_t klass) {
    if (scale == Scale::energy) {
      samples.push_back({true, static_cast<float>(klass), false, 0.0f});
    } else {
      samples.push_back({false, 0.0f, true, static_cast<float>(klass / 10.0)});
    }
  };
  for (long i = 0; i < n; ++i) {
    add(c + static_cast<int32_t>(std::floor(std::log(random.uniform()) / std::log(q))));
  }
  long atC = std::lround(static_cast<double>(n) * (1.0 - q));
  for (long i = 0; i < atC * 3 / 10; ++i) add(c - 1);
  for (long i = 0; i < atC / 10; ++i) add(c - 2);
  return samples;
}

const Recurrence& lawOf(const Statistics& statistics, Scale scale) {
  return scale == Scale::energy ? statistics.energy : statistics.magnitude;
}

struct Truth {
  Scale scale;
  double slope;
  int32_t completeness;
  long n;
};

std::string nameOf(const Truth& truth) {
  return std::string(truth.scale == Scale::energy ? "γ " : "b ") + std::to_string(truth.slope) +
         " from " + std::to_string(truth.completeness) + ", n " + std::to_string(truth.n);
}

uint64_t seedOf(const Truth& truth, int draw) {
  return static_cast<uint64_t>(truth.scale == Scale::energy) * 1000003u +
         static_cast<uint64_t>(truth.slope * 1000) * 7919u +
         static_cast<uint64_t>(truth.completeness + 100) * 104729u +
         static_cast<uint64_t>(truth.n) * 31u + static_cast<uint64_t>(draw) * 0x100000001ull;
}

TEST(StatisticsSynthetic, EstimateWithinThreeSigmaOfTheTrueSlope) {
  for (Scale scale : {Scale::energy, Scale::magnitude}) {
    const int32_t levels[] = {scale == Scale::energy ? 7 : 15, scale == Scale::energy ? 10 : 25,
                              scale == Scale::energy ? 12 : 32};
    for (double slope : {0.5, 1.0, 1.5}) {
      for (int32_t c : levels) {
        for (long n : {300L, 1000L, 5000L}) {
          Truth truth{scale, slope, c, n};
          SCOPED_TRACE(nameOf(truth));
          Statistics statistics =
              computeStatistics(drawCatalog(scale, slope, c, n, seedOf(truth, 0)));
          const Recurrence& law = lawOf(statistics, scale);
          ASSERT_TRUE(law.estimated());
          EXPECT_LT(std::fabs(law.slope - slope), 3 * law.sigma) << law.slope << " ± " << law.sigma;
        }
      }
    }
  }
}

// σ is the large-sample spread: it holds where the completeness class is found steadily
// and many events lie above it. Both fail first for the steep slopes over classes of 1
// (γ 1.5: 3 % of the events above Kmin) and the gentle ones over steps of 0.1 (b 0.5: the
// step above Mc expects 11 % fewer events, so noise moves the most events up a step and
// selects the draws that are steep there). The sizes give the steady case.
long sizeOf(Scale scale, double slope) {
  if (scale == Scale::energy) return slope < 0.75 ? 500 : slope < 1.25 ? 1000 : 3000;
  return slope < 0.75 ? 5000 : slope < 1.25 ? 2000 : 1000;
}

TEST(StatisticsSynthetic, SigmaIsTheSpreadOverRepeatedDraws) {
  constexpr int kDraws = 1000;
  for (Scale scale : {Scale::energy, Scale::magnitude}) {
    int32_t c = scale == Scale::energy ? 9 : 20;
    for (double slope : {0.5, 1.0, 1.5}) {
      long first = sizeOf(scale, slope);
      for (long n : {first, 4 * first}) {
        Truth truth{scale, slope, c, n};
        SCOPED_TRACE(nameOf(truth));
        double sum = 0, squares = 0, sigmas = 0;
        for (int draw = 1; draw <= kDraws; ++draw) {
          Statistics statistics =
              computeStatistics(drawCatalog(scale, slope, c, n, seedOf(truth, draw)));
          const Recurrence& law = lawOf(statistics, scale);
          ASSERT_TRUE(law.estimated());
          sum += law.slope;
          squares += law.slope * law.slope;
          sigmas += law.sigma;
        }
        double mean = sum / kDraws;
        double spread = std::sqrt((squares - kDraws * mean * mean) / (kDraws - 1));
        double sigma = sigmas / kDraws;
        EXPECT_NEAR(sigma / spread, 1.0, 0.10) << "σ " << sigma << ", spread " << spread;
      }
    }
  }
}

// Over classes of 1 the continuous-magnitude estimate with a half-class correction,
// lg e / (K̄ − (Kmin − ½)), takes a true γ of 1.0 for 0.71.
TEST(StatisticsSynthetic, NotTheContinuousFormula) {
  Truth truth{Scale::energy, 1.0, 9, 20000};
  Recurrence law =
      computeStatistics(drawCatalog(Scale::energy, 1.0, 9, 20000, seedOf(truth, 0))).energy;
  double continuous = std::log10(std::exp(1.0)) / (law.mean - (law.completeness - 0.5));
  EXPECT_NEAR(continuous, 0.71, 0.02);
  EXPECT_NEAR(law.slope, 1.0, 3 * law.sigma);
  EXPECT_GT(std::fabs(law.slope - continuous), 0.2);
}

namespace catalogs = support::catalogs;

std::vector<Sample> samplesOf(const std::string& text, check::Window window, int& status,
                              bool& clean) {
  TempDir dir;
  support::writeFile(dir.file("catalog.txt"), text);
  int fd = check::openCatalog(dir.file("catalog.txt").c_str(), stderr, "statistics_test");
  EXPECT_GE(fd, 0);
  std::vector<Sample> samples;
  status = collectSamples(fd, window, samples, clean);
  check::closeCatalog(fd);
  return samples;
}

catalogs::Lines eventOf(const std::string& line, int stations = 2) {
  return catalogs::join({{line}, catalogs::stations(stations), {" SSS"}});
}

// Columns 39-41 hold MPSP, 43-46 K.
TEST(StatisticsFromCatalog, BlankColumnsAreToldFromZerosInZumarsWindow) {
  std::string text = catalogs::catalogText(catalogs::join({
      eventOf(catalogs::event("920301")),
      eventOf(catalogs::with(catalogs::event("920312"), 43, "    ")),
      eventOf(catalogs::with(catalogs::event("920313"), 39, "   ")),
      eventOf(catalogs::with(catalogs::with(catalogs::event("920314"), 43, "12.5"), 39, ".35")),
      eventOf(catalogs::with(catalogs::with(catalogs::event("920315"), 43, " 0.0"), 39, "0.0")),
      eventOf(catalogs::event("920325")),
  }));
  int status = -1;
  bool clean = true;
  std::vector<Sample> samples = samplesOf(text, {19920310, 19920320}, status, clean);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(clean);  // the selection ends at the event after the window
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_FALSE(samples[0].hasK);
  EXPECT_TRUE(samples[0].hasMpsp);
  EXPECT_FLOAT_EQ(samples[0].mpsp, 2.5f);
  EXPECT_TRUE(samples[1].hasK);
  EXPECT_FLOAT_EQ(samples[1].k, 9.8f);
  EXPECT_FALSE(samples[1].hasMpsp);
  EXPECT_EQ(energyClassOf(samples[2].k), 13);
  EXPECT_EQ(magnitudeStepOf(samples[2].mpsp), 4);
  EXPECT_TRUE(samples[3].hasK);
  EXPECT_TRUE(samples[3].hasMpsp);
  EXPECT_EQ(samples[3].k, 0.0f);

  Statistics statistics = computeStatistics(samples);
  EXPECT_EQ(statistics.energy.without, 1);
  EXPECT_EQ(statistics.magnitude.without, 1);

  samples = samplesOf(text, {19900101, 19991231}, status, clean);
  EXPECT_EQ(samples.size(), 6u);
  EXPECT_TRUE(clean);
}

// zumar reads at most 32 station lines of a listed event and the next line as an event
// line: a terminator there ends its selection, and the samples with it.
TEST(StatisticsFromCatalog, ALongEventEndsTheSamplesAsItEndsTheListing) {
  std::string text = catalogs::catalogText(catalogs::join({
      eventOf(catalogs::event("920312")),
      eventOf(catalogs::event("920313"), 32),
      eventOf(catalogs::event("920314")),
  }));
  int status = -1;
  bool clean = true;
  std::vector<Sample> samples = samplesOf(text, {19920310, 19920320}, status, clean);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(clean);
  EXPECT_EQ(samples.size(), 2u);
  // Skipped before the window, the same event is read through its terminator.
  samples = samplesOf(text, {19920314, 19920320}, status, clean);
  EXPECT_EQ(samples.size(), 1u);
  EXPECT_TRUE(clean);
}

// The hand table on both scales (MPSP 2.05 to 2.5 beside K 8 to 12.4), an event with
// neither, and the window.
Statistics handStatistics() {
  std::vector<Sample> samples = handTable();
  const float mpsp[] = {2.05f, 2.2f, 2.25f, 2.3f, 2.4f, 2.5f, 2.5f};
  const int counts[] = {5, 12, 1, 6, 4, 1, 1};
  size_t next = 0;
  for (size_t i = 0; i < 7; ++i) {
    for (int j = 0; j < counts[i]; ++j) {
      samples[next].hasMpsp = true;
      samples[next++].mpsp = mpsp[i];
    }
  }
  samples.push_back({});
  Statistics statistics = computeStatistics(samples);
  statistics.window = {19991101, 19991130};
  return statistics;
}

TEST(StatisticsFiles, TextForAPersonInRussian) {
  EXPECT_EQ(statisticsText(handStatistics(), Language::russian),
            "Закон повторяемости землетрясений\n"
            "Окно: 01.11.1999 – 30.11.1999\n"
            "Событий в окне: 31\n"
            "\n"
            "Энергетический класс K\n"
            "Класс события — его K, округлённый до целого (12.5 → 13).\n"
            "Событий с K: 30; без K: 1 (не учтены)\n"
            "     K       Число Накопленное\n"
            "     8           5          30\n"
            "     9          12          25\n"
            "    10           7          13\n"
            "    11           4           6\n"
            "    12           2           2\n"
            "Класс с наибольшим числом событий: 9\n"
            "Представительный класс Kmin = 9; событий класса Kmin и выше: n = 25\n"
            "Средний класс K̄ = 9.84\n"
            "γ (максимальное правдоподобие) = 0.341 ± 0.070\n"
            "γ (наименьшие квадраты, lg N по K, классов: 4) = 0.258\n"
            "\n"
            "Магнитуда MPSP\n"
            "Шаг события — его MPSP, округлённая до десятых (4.25 → 4.3).\n"
            "Событий с MPSP: 30; без MPSP: 1 (не учтены)\n"
            "  MPSP       Число Накопленное\n"
            "   2.1           5          30\n"
            "   2.2          12          25\n"
            "   2.3           7          13\n"
            "   2.4           4           6\n"
            "   2.5           2           2\n"
            "Шаг с наибольшим числом событий: 2.2\n"
            "Представительная магнитуда Mc = 2.2; событий с MPSP ≥ Mc: n = 25\n"
            "Средняя магнитуда M̄ = 2.284\n"
            "b (максимальное правдоподобие) = 3.405 ± 0.699\n"
            "b (наименьшие квадраты, lg N по MPSP, шагов: 4) = 2.577\n");
}

TEST(StatisticsFiles, TextSaysWhyThereIsNoEstimate) {
  struct Case {
    Language language;
    std::vector<Sample> samples;
    int32_t correction;
    std::string_view line;
  };
  const Case cases[] = {
      {Language::russian, withK({{9.0f, 24}}), 0,
       "Оценки нет: от представительного класса и выше меньше 25 событий\n"},
      {Language::english, withK({{9.0f, 24}}), 0,
       "No estimate: fewer than 25 events from the completeness class up\n"},
      {Language::russian, withK({{8.0f, 2}, {9.0f, 30}}), 0,
       "Оценки нет: все события от представительного класса и выше — в нём самом\n"},
      {Language::english, withK({{8.0f, 30}, {9.0f, 2}}), 1,
       "The class with the most events: 8; correction +1\n"
       "The completeness class Kmin = 9; events of class Kmin or above: n = 2\n"
       "No estimate: fewer than 25 events from the completeness class up\n"},
      {Language::english,
       {},
       0,
       "Energy class K\n"
       "An event's class is its K rounded to a whole number (12.5 → 13).\n"
       "Events with K: 0; without K: 0 (not counted)\n"
       "No estimate: no events\n"},
  };
  for (const Case& c : cases) {
    std::string text = statisticsText(computeStatistics(c.samples, c.correction), c.language);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(text.find(" = 0.000"), std::string::npos) << text;
  }
}

// Every value of the JSON is an object of its value (a number, or null where there is
// none) and its unit, as Python's own reader finds it.
TEST(StatisticsFiles, JsonHoldsEveryValueWithItsUnit) {
  if (!support::isInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
  constexpr const char* kCheck = R"(
import json, sys
def walk(o, path):
    if isinstance(o, dict) and set(o) == {"value", "unit"}:
        assert isinstance(o["unit"], str) and o["unit"], path
        v = o["value"]
        assert v is None or (isinstance(v, (int, float)) and not isinstance(v, bool)), path
        return 1
    if isinstance(o, dict):
        return sum(walk(v, path + "/" + k) for k, v in o.items() if k not in ("estimated", "refusal"))
    if isinstance(o, list):
        return sum(walk(v, path + "[]") for v in o)
    raise AssertionError(path)
for name in sys.argv[1:]:
    d = json.load(open(name, encoding="utf-8"))
    k, m = d["energy_class"], d["magnitude_mpsp"]
    print(walk(d, ""), d["window"]["first"]["value"], k["estimated"], k["refusal"],
          k["gamma"]["value"], k["gamma_sigma"]["value"], k["classes"][0]["cumulative"]["value"],
          m["most_events_class"]["value"], m["b"]["value"], m["mean"]["value"])
)";
  TempDir dir;
  support::writeFile(dir.file("hand.json"), statisticsJson(handStatistics()));
  support::writeFile(dir.file("none.json"), statisticsJson(computeStatistics(withK({{9.0f, 3}}))));
  support::RunResult run =
      support::runProgram("python3", {"-c", kCheck, "hand.json", "none.json"}, dir.path);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "62 19991101 True None 0.34053853694765485 0.06986597955116819 30 2.2 "
            "3.4053853694765484 2.284\n"
            "35 0 False fewer than 25 events from the completeness class up None None 3 None None "
            "None\n");
  EXPECT_EQ(run.status, 0);
}

TEST(StatisticsFiles, BothFilesWrittenIntoTheFolder) {
  TempDir dir;
  Statistics statistics = handStatistics();
  EXPECT_EQ(writeStatistics(statistics, Language::english, dir.path.c_str()), 0);
  EXPECT_EQ(support::readFile(dir.file("statistics.json")), statisticsJson(statistics));
  EXPECT_EQ(support::readFile(dir.file("statistics.txt")),
            statisticsText(statistics, Language::english));
  EXPECT_EQ(writeStatistics(statistics, Language::russian, dir.file("missing").c_str()), ENOENT);
  EXPECT_FALSE(support::fileExists(dir.file("missing")));
}

}  // namespace
}  // namespace zumar::stats
