// Output editing speed: the listing's event line from a filled set of values, and Fw.d
// alone. Records go to a sink that keeps nothing, so only editing and assembly count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "recordio/fields/output.h"
#include "zumar/listing.h"

namespace {

int discard(void*, std::string_view record) {
  benchmark::DoNotOptimize(record.data());
  return 0;
}

// The values of one event, in the order of the event line's fields; the generic
// values point into its cells.
const zumar::catalog::ListedEvent& benchEvent() {
  static const zumar::catalog::ListedEvent event = [] {
    zumar::catalog::ListedEvent filled{17, 19920315, 0, 5,    1,  2,     23.4f, 43.518333f, 45.2f,
                                       10, 9.8f,     9, 2.5f, 26, 1.25f, 1.5f,  2.4f};
    const char cells[] = "KIV BEY NAG KNG GUM MIC KYB ABC ";
    for (int cell = 0; cell < 8; ++cell)
      std::memcpy(filled.stations[cell].bytes, cells + 4 * cell, zumar::catalog::kCellWidth);
    return filled;
  }();
  return event;
}

// Hands the event's values, as the listing passes them, to `use`.
template <class Use>
auto withEventValues(const zumar::catalog::ListedEvent& e, Use use) {
  const zumar::catalog::StationCell* c = e.stations;
  return use(e.sequence, e.date, e.hourTens, e.hourUnits, e.minuteTens, e.minuteUnits, e.seconds,
             e.latitude, e.longitude, e.depth, e.energyClass, e.stationCount, e.magnitude,
             e.minDistance, e.rms, e.erh, e.erz, c[0].view(), c[1].view(), c[2].view(), c[3].view(),
             c[4].view(), c[5].view(), c[6].view(), c[7].view());
}

std::vector<rio::OutputValue> eventValues() {
  return withEventValues(benchEvent(), [](const auto&... values) {
    return std::vector<rio::OutputValue>{rio::OutputValue(values)...};
  });
}

// The event line from its field list, its steps made as the statement goes.
void eventLine(benchmark::State& state) {
  std::vector<rio::OutputValue> values = eventValues();
  const rio::FieldList& list = zumar::eventLineFields();
  rio::RecordSink sink{discard, nullptr};
  for (auto _ : state) {
    int status = rio::formatRecords(list, values, sink);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eventLine);

// The event line from a layout made beforehand, as the listing writes it.
void eventLineLayout(benchmark::State& state) {
  std::vector<rio::OutputValue> values = eventValues();
  static const rio::OutputLayout layout = rio::makeOutputLayout(zumar::eventLineFields());
  rio::RecordSink sink{discard, nullptr};
  for (auto _ : state) {
    int status = rio::formatRecords(layout, values, sink);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eventLineLayout);

// The listing's event list again: a typed statement needs its layout at namespace scope.
constexpr auto kEventLine = rio::fieldList(
    "I3, 1X, I8, 2(1X, 2I1), 1X, F4.1, 2(1X, F5.2), I3, 1X, F4.1, I3, 1X, F3.1, 2X, I3, 1X, "
    "3F7.2, 2X, 8A4");
constexpr auto kEventLayout = rio::outputLayout(kEventLine);

size_t typedEventLine(const zumar::catalog::ListedEvent& event, char* out) {
  return withEventValues(event, [out](const auto&... values) {
    return rio::assembleLaidOut<kEventLayout>(out, values...);
  });
}

// The event line by the typed statement, its fields fixed at compile time.
void eventLineTyped(benchmark::State& state) {
  zumar::catalog::ListedEvent event = benchEvent();
  char record[rio::laidOutLength<kEventLayout>];
  // The copy of the list must make the listing's line.
  std::string generic;
  rio::RecordSink keep{[](void* context, std::string_view line) {
                         *static_cast<std::string*>(context) = line;
                         return 0;
                       },
                       &generic};
  rio::formatRecords(zumar::eventLineFields(), eventValues(), keep);
  if (generic != std::string_view(record, typedEventLine(event, record))) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(event);
    int status = discard(nullptr, {record, typedEventLine(event, record)});
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eventLineTyped);

// Events like a catalog's, in the ranges of bench/generate_catalog, so that the digits,
// lengths and blanks of each field change from line to line as they do in a listing.
std::vector<zumar::catalog::ListedEvent> catalogEvents() {
  std::mt19937 random(5);
  auto between = [&random](double low, double high, int steps) {
    return static_cast<float>(
        low + (high - low) * std::uniform_int_distribution<int>(0, steps - 1)(random) / steps);
  };
  auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<zumar::catalog::ListedEvent> events(4096);
  int32_t sequence = 0;
  for (zumar::catalog::ListedEvent& e : events) {
    int hour = below(24);
    int minute = below(60);
    e.sequence = ++sequence;
    e.date = 19800101 + 10000 * below(100) + 100 * below(12) + below(28);
    e.hourTens = static_cast<int16_t>(hour / 10);
    e.hourUnits = static_cast<int16_t>(hour % 10);
    e.minuteTens = static_cast<int8_t>(minute / 10);
    e.minuteUnits = static_cast<int8_t>(minute % 10);
    e.seconds = between(0, 60, 600);
    e.latitude = static_cast<float>(40 + below(7)) + between(0, 1, 100);
    e.longitude = static_cast<float>(38 + below(12)) + between(0, 1, 100);
    e.depth = below(60);
    e.energyClass = between(5.0, 16.0, 110);
    e.stationCount = static_cast<int16_t>(1 + below(31));
    e.magnitude = between(0.5, 6.0, 55);
    e.minDistance = below(300);
    e.rms = between(0, 3, 300);
    e.erh = between(0, 30, 3000);
    e.erz = between(0, 30, 3000);
    const char* codes = "KIV BEY NAG KNG GUM MIC KYB .   ";
    for (int cell = 0; cell < 8; ++cell)
      std::memcpy(e.stations[cell].bytes, codes + 4 * cell, zumar::catalog::kCellWidth);
  }
  return events;
}

// The typed event line over a catalog's worth of different events.
void eventLineTypedCatalog(benchmark::State& state) {
  const std::vector<zumar::catalog::ListedEvent> events = catalogEvents();
  char record[rio::laidOutLength<kEventLayout>];
  size_t next = 0;
  for (auto _ : state) {
    int status = discard(nullptr, {record, typedEventLine(events[next], record)});
    benchmark::DoNotOptimize(status);
    next = (next + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eventLineTypedCatalog);

// The same events by the listing's own way (the real columns side by side where the
// processor has the vector lanes), beside the typed statement's figure above.
void eventLineListingCatalog(benchmark::State& state) {
  const std::vector<zumar::catalog::ListedEvent> events = catalogEvents();
  char record[rio::laidOutLength<kEventLayout>];
  char typed[rio::laidOutLength<kEventLayout>];
  for (const zumar::catalog::ListedEvent& event : events) {
    if (zumar::assembleEventLine(record, event) != typedEventLine(event, typed) ||
        std::memcmp(record, typed, sizeof record) != 0)
      std::abort();
  }
  size_t next = 0;
  for (auto _ : state) {
    int status = discard(nullptr, {record, zumar::assembleEventLine(record, events[next])});
    benchmark::DoNotOptimize(status);
    next = (next + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(eventLineListingCatalog);

void realField(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
  std::vector<float> values(1024);
  for (float& value : values) value = spread(random);
  char out[7];
  size_t next = 0;
  for (auto _ : state) {
    rio::editReal(values[next], 7, 2, out);
    benchmark::DoNotOptimize(out);
    next = (next + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(realField);

}  // namespace

BENCHMARK_MAIN();
