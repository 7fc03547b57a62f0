// Output editing speed: the listing's event line from a filled set of values, and Fw.d
// alone. Records go to a sink that keeps nothing, so only editing and assembly count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "catalog/listing.h"
#include "recordio/output.h"

namespace {

int discard(void*, std::string_view record) {
  benchmark::DoNotOptimize(record.data());
  return 0;
}

std::vector<rio::OutputValue> eventValues() {
  static const char kCells[] = "KIV BEY NAG KNG GUM MIC KYB ABC ";
  std::vector<rio::OutputValue> values{
      int32_t{17}, int32_t{19920315}, int16_t{0}, int16_t{5},  int8_t{1}, int8_t{2},
      23.4f,       43.518333f,        45.2f,      int32_t{10}, 9.8f,      int16_t{9},
      2.5f,        int32_t{26},       1.25f,      1.5f,        2.4f};
  for (int cell = 0; cell < 8; ++cell) values.emplace_back(std::string_view(kCells + 4 * cell, 4));
  return values;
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
