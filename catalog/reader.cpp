#include "catalog/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "recordio/fields/input.h"
#include "recordio/run/termination.h"

namespace zumar::catalog {

namespace {

constexpr auto kStationLine = rio::fieldList("A1, A3, A76");
// Laid out once, so that a read does not walk it (the event line's: kEventLineLayout).
constexpr auto kStationInput = rio::inputLayout(kStationLine);

constexpr auto kAsk = rio::StatusRequest::endAndErrors;

// Column 1 and columns 5-80 of a station line are read and dropped.
constexpr rio::Skipped kBeforeCode{1};
constexpr rio::Skipped kAfterCode{76};

}  // namespace

const rio::FieldList& eventLineInputFields() {
  return kEventLineInput;
}
const rio::FieldList& stationLineInputFields() {
  return kStationLine;
}

int readEventLine(rio::UnitNumber unit, EventLine& line) {
  // Inlined, so that the items are stored through `line` and not through 19 pointers.
  return withEventItems(
      line, [unit](auto&&... items) __attribute__((always_inline)) {
        return rio::readLaidOut<kEventLineLayout>(unit, kAsk, items...);
      });
}

namespace {

// The station line's fields of a fetched record, inlined where most of the catalog's
// lines are read.
[[gnu::always_inline]] inline int stationFields(const rio::InputRecord& record, StationCell& cell) {
  return rio::readLaidOut<kStationInput>(record, kBeforeCode, cell.bytes, kAfterCode);
}

// A station line of its code alone (" ABC"), the catalog's usual one: its cell is
// columns 2-4 and a blank, as stationFields reads it.
constexpr size_t kCodeLine = 4;
static_assert(kCodeLine + 2 == rio::kernels::kCodeLineBytes &&
              sizeof(StationCell) == rio::kernels::kCodeCellBytes);

// The cells of a wide block of code lines, blank.
constexpr auto kBlankCells = [] {
  std::array<StationCell, rio::kernels::kCodeLinesAtOnce> cells{};
  for (StationCell& cell : cells) cell = kBlankCell;
  return cells;
}();

[[gnu::always_inline]] inline StationCell codeCell(const char* line) {
  StationCell cell;
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, line, sizeof word);
    word = word >> 8 | uint32_t{' '} << 24;
    std::memcpy(cell.bytes, &word, sizeof word);
  } else {
    cell = {{line[1], line[2], line[3], ' '}};
  }
  return cell;
}

// Code lines, each read into *cell, while `next(cell)` gives the cell for the next one
// (null to stop): what they took, as a read a line takes them.
template <class Next>
[[gnu::always_inline]] inline rio::LinesTaken takeCodeLines(const char* lines, size_t count,
                                                            StationCell*& cell, Next& next) {
  for (size_t line = 0; line < count; ++line) {
    *cell = codeCell(lines + line * (kCodeLine + 2));
    if ((cell = next(cell)) == nullptr) return rio::LinesTaken{line + 1, false};
  }
  return rio::LinesTaken{count, true};
}

// Station lines one after another, each read into *cell, while `next(cell)` gives the
// cell for the next one (null to stop): 0, or the read status of the line that ended
// them, as a read a line would give it. Code lines are taken several at once, by
// `codeLines` (const char* lines, size_t count) -> rio::LinesTaken, which moves `cell`
// on as it takes them.
template <class Next, class CodeLines>
[[gnu::always_inline]] inline int readStationRun(rio::UnitNumber unit, StationCell*& cell,
                                                 Next& next, CodeLines&& codeLines) {
  int error = 0;
  int status = rio::fetchRecords<kCodeLine>(
      unit, kAsk,
      [&](const rio::InputRecord& record) __attribute__((always_inline)) {
        if ((error = stationFields(record, *cell)) != 0) return false;
        return (cell = next(cell)) != nullptr;
      },
      codeLines);
  if (status == 0 && error != 0) return rio::raiseReadFailure(unit, error, kAsk);
  return status;
}

// The same with the code lines taken one by one.
template <class Next>
[[gnu::always_inline]] inline int readStationRun(rio::UnitNumber unit, StationCell*& cell,
                                                 Next& next) {
  return readStationRun(unit, cell, next, [&](const char* lines, size_t count) {
    return takeCodeLines(lines, count, cell, next);
  });
}

}  // namespace

int readStationLine(rio::UnitNumber unit, StationCell& cell) {
  return rio::readLaidOut<kStationInput>(unit, kAsk, kBeforeCode, cell.bytes, kAfterCode);
}

int readEventFields(const rio::InputRecord& record, EventLine& line) {
  return withEventItems(line, [&record](auto&&... items) {
    return rio::readLaidOut<kEventLineLayout>(record, items...);
  });
}

int readEventFields(const rio::InputRecord& record, EventLine& line, EventFieldSpans& spans) {
  // Through the layout read at run time, which tells the columns.
  return withEventItems(line, [&](auto&&... items) {
    const rio::InputItem all[] = {items...};
    return rio::readFields(record, kEventLineLayout, all, spans.spans, spans.read);
  });
}

int readStationFields(const rio::InputRecord& record, StationCell& cell) {
  return stationFields(record, cell);
}
namespace {

// The end of the selection on a nonzero read status: quiet for the end of the file and
// an unreadable line, but a read call that failed is no end of the catalog, so that
// ends zumar's run with its report rather than with a listing that looks complete. A
// caller that reports it in its own way asks for the quiet end.
[[gnu::noinline, gnu::cold]] bool selectionEnds(rio::UnitNumber unit, int status,
                                                bool failedReadEndsRun) {
  if (failedReadEndsRun && status == rio::kReadFailed)
    rio::reportIoError(rio::makeIoError(status, rio::IoOp::read, rio::unitName(unit)));
  return false;
}

// Skips station lines through the next terminator line; false when the catalog ends first.
// Inlined into both selections, as into the one it was written for.
[[gnu::always_inline]] inline bool skipStations(rio::UnitNumber unit, bool failedReadEndsRun) {
  StationCell cell = kBlankCell;
  StationCell* at = &cell;
  auto next = [](StationCell* read) { return *read == kTerminatorCell ? nullptr : read; };
  int status = readStationRun(unit, at, next);
  return status == 0 || selectionEnds(unit, status, failedReadEndsRun);
}

// Fills the station table; false when the catalog ends before the event does.
[[gnu::always_inline]] inline bool readStations(rio::UnitNumber unit, ListedEvent& event,
                                                bool failedReadEndsRun) {
  // Blank first, in one fill of a known size: the cells after the end marker stay so.
  std::memset(event.stations, ' ', sizeof event.stations);
  StationCell* const end = event.stations + kStationCells;
  // The terminator's cell: the count of the cells before it, or all of them.
  StationCell* terminator = end;
  auto next = [&](StationCell* read) -> StationCell* {
    if (*read == kTerminatorCell) {
      *read = kEndMarker;
      terminator = read;
      return nullptr;
    }
    return ++read == end ? nullptr : read;
  };
  constexpr size_t kAtOnce = rio::kernels::kCodeLinesAtOnce;
  StationCell* cell = event.stations;
  // Code lines go into their cells a wide block at a time, where the cells of that block
  // and as many after them are in the table: blanks go back into those after the last
  // line taken, which may be before the block's last.
  auto codeLines = [&](const char* lines, size_t count) __attribute__((always_inline)) {
    if (end - cell < static_cast<std::ptrdiff_t>(2 * kAtOnce))
      return takeCodeLines(lines, count, cell, next);
    unsigned ends = rio::kernels::active::codeLineCells(lines, cell->bytes, kTerminatorCell.bytes) &
                    ((1u << count) - 1);
    size_t taken = ends != 0 ? static_cast<size_t>(std::countr_zero(ends)) + 1 : count;
    std::memcpy(cell + taken, kBlankCells.data(), sizeof kBlankCells);
    cell += taken;
    if (ends != 0) return rio::LinesTaken{taken, next(cell - 1) != nullptr};
    return rio::LinesTaken{taken, true};
  };
  int status = readStationRun(unit, cell, next, codeLines);
  if (status != 0) return selectionEnds(unit, status, failedReadEndsRun);
  event.stationCount = static_cast<int16_t>(terminator - event.stations);
  return true;
}

}  // namespace

// Flattened, so that the derived values are worked out side by side, not call by call.
[[gnu::flatten]] void fillListedValues(const EventLine& line, int32_t sequence,
                                       ListedEvent& event) {
  event.sequence = sequence;
  event.date = fullDate(line.shortDate);
  event.hourTens = line.hourTens;
  event.hourUnits = line.hourUnits;
  event.minuteTens = line.minuteTens;
  event.minuteUnits = line.minuteUnits;
  event.seconds = line.seconds;
  event.latitude = decimalDegrees(line.latitudeDegrees, line.latitudeMinutes);
  event.longitude = decimalDegrees(line.longitudeDegrees, line.longitudeMinutes);
  event.depth = wholeKilometres(line.depth);
  event.energyClass = line.energyClass;
  event.magnitude = line.magnitude;
  event.minDistance = wholeKilometres(line.minDistance);
  event.rms = line.rms;
  event.erh = line.erh;
  event.erz = line.erz;
}

namespace {

// Nearest rounding to single precision overflows from halfway between FLT_MAX and 2^128.
constexpr double kOverflowFrom = 0x1p128 - 0x1p103;

constexpr bool hundredthsOverflowByDivision(float minutes) {
  double hundredths = static_cast<double>(minutes) * 10.0 / 6.0;
  return (hundredths < 0 ? -hundredths : hundredths) >= kOverflowFrom;
}

// The least positive float whose hundredths overflow: the hundredths grow with the
// minutes, so that one compare with it replaces the division, which the selection
// would otherwise wait for before it reads the station lines.
constexpr float kLeastOverflowingMinutes = [] {
  uint32_t low = 0, high = std::bit_cast<uint32_t>(std::numeric_limits<float>::max());
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (hundredthsOverflowByDivision(std::bit_cast<float>(middle)))
      high = middle;
    else
      low = middle + 1;
  }
  return std::bit_cast<float>(low);
}();
static_assert(hundredthsOverflowByDivision(kLeastOverflowingMinutes) &&
              !hundredthsOverflowByDivision(
                  std::bit_cast<float>(std::bit_cast<uint32_t>(kLeastOverflowingMinutes) - 1)));

}  // namespace

bool hundredthsOverflow(float minutes) {
  return std::fabs(minutes) >= kLeastOverflowingMinutes;
}

namespace detail {

bool hundredthsOverflowByDivision(float minutes) {
  return zumar::catalog::hundredthsOverflowByDivision(minutes);
}

}  // namespace detail

bool cutIsInvalid(float value) {
  constexpr double kInvalidFrom = 0x1p63;
  return std::isnan(value) || std::fabs(static_cast<double>(value)) >= kInvalidFrom;
}

int32_t fullDate(int32_t shortDate) {
  // Unsigned sum: the same bits as the signed sum, without overflow for absurd dates.
  uint32_t century = shortDate < 800000 ? 20000000u : 19000000u;
  return static_cast<int32_t>(static_cast<uint32_t>(shortDate) + century);
}

float decimalDegrees(int32_t degrees, float minutes) {
  if (hundredthsOverflow(minutes)) rio::reportFloatingPointError(rio::FloatingPointKind::overflow);
  double hundredths = static_cast<double>(minutes) * 10.0 / 6.0;
  float rounded = static_cast<float>(hundredths);
  // The fraction comes from the double, the whole part from the single value. Both
  // results are worked out and one is taken, so that neither division waits for the
  // step, which falls either way from event to event.
  double whole = degrees;
  float kept = static_cast<float>(static_cast<double>(rounded) / 100.0 + whole);
  float stepped = static_cast<float>(static_cast<double>(rounded + 1.0f) / 100.0 + whole);
  // Chosen by a mask, not a branch, which the compiler would otherwise make of it.
  const uint32_t step = 0u - (hundredths - std::trunc(static_cast<double>(rounded)) >= 0.5);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(stepped) & step) |
                              (std::bit_cast<uint32_t>(kept) & ~step));
}

int32_t wholeKilometres(float value) {
  if (cutIsInvalid(value)) rio::reportFloatingPointError(rio::FloatingPointKind::invalid);
  // Beyond 32 bits the whole number saturates, so an absurd value lists as asterisks.
  double cut = std::trunc(static_cast<double>(value));
  if (cut >= 2147483647.0) return INT32_MAX;
  if (cut <= -2147483648.0) return INT32_MIN;
  int32_t result = static_cast<int32_t>(cut);
  return result + (value - static_cast<float>(result) >= 0.5f ? 1 : 0);
}

namespace {

// Steps 1-7 of a selection, shared by both selections and inlined into each;
// `beforeStations` runs for an event inside the window before its station lines are read.
template <class BeforeStations>
[[gnu::always_inline]] inline bool selectEvent(rio::UnitNumber unit, int32_t windowStart,
                                               int32_t windowEnd, EventCounters& counters,
                                               EventLine& line, ListedEvent& event, bool& cleanEnd,
                                               bool failedReadEndsRun,
                                               BeforeStations&& beforeStations) {
  int32_t date = 0;
  for (;;) {
    if (int status = readEventLine(unit, line); status != 0) {
      cleanEnd = status == rio::kStatusEndOfFile;
      return selectionEnds(unit, status, failedReadEndsRun);
    }
    ++counters.read;
    date = fullDate(line.shortDate);
    if (date >= windowStart) break;
    if (!skipStations(unit, failedReadEndsRun)) return false;
  }
  if (date > windowEnd) return false;
  beforeStations();
  if (!readStations(unit, event, failedReadEndsRun)) return false;
  ++counters.written;
  return true;
}

// Whether none of the derived values of the line can end the run.
bool derivedQuietly(const EventLine& line) {
  return !hundredthsOverflow(line.latitudeMinutes) && !hundredthsOverflow(line.longitudeMinutes) &&
         !cutIsInvalid(line.depth) && !cutIsInvalid(line.minDistance);
}

}  // namespace

bool nextListedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                     EventCounters& counters, ListedEvent& event) {
  EventLine line;
  bool cleanEnd = false;
  // The derived values are worked out before the station lines are read, so that their
  // divisions run beside that reading; but one that ends the run waits until the event
  // is listed, as the steps have it.
  bool derived = false;
  auto deriveEarly = [&] {
    if ((derived = derivedQuietly(line))) fillListedValues(line, 0, event);
  };
  if (!selectEvent(unit, windowStart, windowEnd, counters, line, event, cleanEnd, true,
                   deriveEarly))
    return false;
  if (derived)
    event.sequence = counters.written;
  else
    fillListedValues(line, counters.written, event);
  return true;
}

bool nextSelectedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                       EventCounters& counters, EventLine& line, ListedEvent& event,
                       bool& cleanEnd) {
  cleanEnd = false;
  if (!selectEvent(unit, windowStart, windowEnd, counters, line, event, cleanEnd, false, [] {}))
    return false;
  event.sequence = counters.written;
  return true;
}

}  // namespace zumar::catalog
