// The recurrence law of the events zumar lists in a window: the events per class of the
// energy class K and per step of MPSP, the completeness class, and the slopes by maximum
// likelihood for binned values and by least squares. docs/statistics.md defines each value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalog/window.h"

namespace zumar::stats {

// One listed event's values, as the catalog gives them.
struct Sample {
  bool hasK = false;  // K's columns are not blank
  float k = 0.0f;     // as read (F4.1)
  bool hasMpsp = false;
  float mpsp = 0.0f;  // as read (F3.1)
};

// An event's class: K rounded half up to a whole number, from the decimal the catalog
// holds (12.5 gives 13, -0.5 gives 0).
int32_t energyClassOf(float k);
// An MPSP's step of 0.1: MPSP rounded half up to tenths, in tenths (4.25 gives 43).
int32_t magnitudeStepOf(float mpsp);

// Why a slope is not estimated.
enum class Refusal {
  none,
  tooFew,    // fewer than kMinimumEvents from the completeness class up (none at all too)
  oneClass,  // every one of them in the completeness class itself
};
inline constexpr long kMinimumEvents = 25;

// One class (or step) of the table: its events and the events from it upward.
struct Bin {
  int32_t value = 0;  // the class K, or the MPSP step in tenths
  long count = 0;
  long cumulative = 0;
};

// The recurrence law over one scale: K in classes of 1 (slope γ), or MPSP in steps of 0.1
// (slope b). Values on the scale are its units times `width`; the bins' `value`s and the
// classes below are whole units (classes, or tenths).
struct Recurrence {
  double width = 1.0;  // ΔK = 1 or ΔM = 0.1
  long counted = 0;    // events with a value
  long without = 0;    // events whose value is blank: not counted
  long outside = 0;    // values beyond any the columns hold without an exponent (K or
                       // MPSP of a million or more, classes beyond -1000..10000): not counted
  // From the lowest class to the highest, every class between them, empty ones too.
  std::vector<Bin> bins;
  int32_t mode = 0;  // the class with the most events, ties to the lower (0 when none)
  int32_t correction = 0;
  int32_t completeness = 0;  // mode + correction: Kmin, or Mc

  Refusal refusal = Refusal::tooFew;
  long n = 0;          // events of the completeness class or above
  double mean = 0.0;   // their mean class, on the scale (K̄, M̄)
  double slope = 0.0;  // maximum likelihood: lg(1 + Δ/(mean − completeness·Δ)) / Δ
  double sigma = 0.0;  // (1 − q) / (Δ · ln 10 · √(n q)), q = 10^(−slope·Δ)
  double lgA = 0.0;    // lg Nₖ = lgA − slope·x: the line of the expected counts per class

  // Least squares over the classes from the completeness class up that hold events: the
  // negated slope of lg Nₖ over x (on the scale), and its line lg Nₖ = lsLgA − lsSlope·x.
  bool leastSquares = false;  // refusal none and at least two such classes
  int lsClasses = 0;
  double lsSlope = 0.0;
  double lsLgA = 0.0;

  bool estimated() const { return refusal == Refusal::none; }
  double valueOf(int32_t klass) const { return klass * width; }
};

struct Statistics {
  catalog::Window window;  // as the samples were collected (0 0 when not told)
  long events = 0;         // the listed events
  Recurrence energy;       // K, slope γ
  Recurrence magnitude;    // MPSP, slope b
};

// The statistics of the samples; `completenessCorrection` moves Kmin only (whole classes).
Statistics computeStatistics(std::span<const Sample> samples, int32_t completenessCorrection = 0);

// Error values of collectSamples beyond the record I/O error numbers.
inline constexpr int kSelectionDisagrees = -2;  // the two reads of the catalog differ

// The samples of the events zumar lists in `window`, from a catalog open on `fd` (as
// catalog::openCatalog opens it); the descriptor's offset is left alone. Returns 0, a record
// I/O error number (a failed open), or kSelectionDisagrees. `clean` tells whether the
// selection read the catalog to its end; an event whose values end zumar's run ends the
// samples before it, as it ends the listing.
int collectSamples(int fd, const catalog::Window& window, std::vector<Sample>& samples,
                   bool& clean);

enum class Language { russian, english };

// The statistics as JSON (every value with its name and unit) and as a text for a person
// (UTF-8, ending in LF).
std::string statisticsJson(const Statistics& statistics);
std::string statisticsText(const Statistics& statistics, Language language);

// Writes statistics.json and statistics.txt into `directory` (created or replaced); 0 or
// the errno of the first failure.
int writeStatistics(const Statistics& statistics, Language language, const char* directory);

}  // namespace zumar::stats
