#include "recordio/fields/output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "recordio/fields/editors.h"
#include "recordio/run/termination.h"

namespace rio {

namespace {

using namespace detail;

constexpr int kFreeRoom = 79;
constexpr int kFreeField = 11;
// Significant digits a single-precision value shows; later ones print as zeros.
constexpr int kShownDigits = 7;
constexpr int kKeptDigits = kShownDigits + 1;

// The room for a record, kept between statements so that no statement has to blank it.
struct KeptRoom {
  std::array<char, kInlineRecord> bytes;
  bool inUse;
};
constinit KeptRoom gKeptRoom{[] {
                               std::array<char, kInlineRecord> blanks{};
                               blanks.fill(' ');
                               return blanks;
                             }(),
                             false};

// The record under assembly. Every byte beyond its end is kept a blank, so that the
// columns that a movement passes over cost nothing when text follows, ending the
// record drops them, and a field writes only what is not blank in it. The kept room
// serves one statement at a time: one begun from inside a sink has room of its own.
struct Assembly {
  RecordSink sink;
  char* bytes;
  size_t capacity = kInlineRecord;
  size_t length = 0;
  bool kept;
  std::string spill;
  char ownBytes[kInlineRecord];

  explicit Assembly(RecordSink target) : sink(target), kept(!gKeptRoom.inUse) {
    if (kept) {
      gKeptRoom.inUse = true;
      bytes = gKeptRoom.bytes.data();
    } else {
      std::memset(ownBytes, ' ', kInlineRecord);
      bytes = ownBytes;
    }
  }
  ~Assembly() {
    if (!kept) return;
    // A statement that failed halfway leaves text behind.
    if (bytes == gKeptRoom.bytes.data()) std::memset(bytes, ' ', length);
    gKeptRoom.inUse = false;
  }
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // Blank columns from `column` for a text after which the record is `end` long; the
  // first `clear` of them held text before.
  char* text(size_t column, size_t end, size_t clear) {
    if (end > capacity) [[unlikely]]
      grow(end);
    char* at = bytes + column;
    if (clear != 0) [[unlikely]]
      std::memset(at, ' ', clear);
    length = end;
    return at;
  }
  void grow(size_t needed) {
    std::string larger(std::max(needed, 2 * capacity), ' ');
    std::memcpy(larger.data(), bytes, length);
    std::memset(bytes, ' ', length);
    spill = std::move(larger);
    bytes = spill.data();
    capacity = spill.size();
  }
  int end() {
    int status = sink.put(sink.context, {bytes, length});
    std::memset(bytes, ' ', length);
    length = 0;
    return status;
  }
};

// The digits that the exact value is first rounded to.
constexpr int kSignificantDigits = 16;

__extension__ typedef unsigned __int128 Wide;

// The magnitude times 10^(16 - exponent), rounded to a whole number of 16 digits, from
// its exact mantissa and exponent. For magnitudes from about 10^-4 up to 2^24, where
// the product fits in 128 bits; false outside them.
bool scaleExactly(float magnitude, uint64_t& scaled, int& exponent) {
  uint32_t bits = std::bit_cast<uint32_t>(magnitude);
  int biased = static_cast<int>(bits >> 23);
  int shift = 150 - biased;  // magnitude = mantissa / 2^shift
  if (biased == 0 || shift < 0) return false;
  Wide mantissa = (bits & 0x7fffffu) | 0x800000u;
  // The decimal exponent of 2^(23 - shift), which is one low at most.
  int guess = (((23 - shift) * 78913) >> 18) + 1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int power = kSignificantDigits - guess;
    if (power < 0 || power >= static_cast<int>(std::size(kPowersOfTen))) return false;
    Wide product = mantissa * kPowersOfTen[power];
    Wide whole = product >> shift;
    if (whole >= kPowersOfTen[kSignificantDigits]) {
      ++guess;
      continue;
    }
    if (whole < kPowersOfTen[kSignificantDigits - 1]) {
      --guess;
      continue;
    }
    if (shift > 0 && ((product >> (shift - 1)) & 1) != 0) ++whole;  // half up
    exponent = guess;
    if (whole == kPowersOfTen[kSignificantDigits]) {
      whole = kPowersOfTen[kSignificantDigits - 1];
      ++exponent;
    }
    scaled = static_cast<uint64_t>(whole);
    return true;
  }
  return false;
}

// The first eight digits of `magnitude` (positive, finite) correctly rounded to 16
// significant digits, and `exponent` as in 0.D x 10^e, by std::to_chars: the double
// holds the float exactly, and to_chars rounds its exact value.
void charsDigits(float magnitude, char* digits, int& exponent) {
  char scientific[32];  // d.ddddddddddddddde-XX
  auto written =
      std::to_chars(scientific, scientific + sizeof scientific, static_cast<double>(magnitude),
                    std::chars_format::scientific, kSignificantDigits - 1);
  const char* at = scientific;
  digits[0] = *at;
  at += 2;
  for (int i = 1; i < kKeptDigits; ++i) digits[i] = *at++;
  at = std::find(at, static_cast<const char*>(written.ptr), 'e') + 1;
  if (*at == '+') ++at;
  std::from_chars(at, written.ptr, exponent);
  exponent += 1;
}

// The same digits by exact integer arithmetic where it reaches, by to_chars elsewhere.
void exactDigits(float magnitude, char* digits, int& exponent) {
  uint64_t scaled = 0;
  if (!scaleExactly(magnitude, scaled, exponent)) return charsDigits(magnitude, digits, exponent);
  auto leading = static_cast<uint32_t>(scaled / kPowersOfTen[kSignificantDigits - kKeptDigits]);
  for (int i = kKeptDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + leading % 10);
    leading /= 10;
  }
}

// Fw.d from the leading digits of the exact value once it is correctly rounded to 16
// significant digits: rounded half up once more at the d-th decimal or the 7th
// significant digit. Rounding at 7 digits looks at the 8th and no further, so only the
// first eight are needed: the other eight matter only through that 16-digit rounding.
void editRealByDigits(float value, int width, int decimals, char* out,
                      void (*digitsOf)(float, char*, int&)) {
  // Input and arithmetic never yield these; asterisks keep a bad value visible.
  if (!std::isfinite(value)) return fill(out, width, '*');
  char digits[kKeptDigits];
  int count = 1;
  int exponent = 0;  // |value| = 0.D x 10^exponent
  bool negative = false;
  digits[0] = '0';
  if (value != 0.0f) {
    negative = value < 0.0f;
    digitsOf(std::fabs(value), digits, exponent);
    count = kKeptDigits;
    while (count > 1 && digits[count - 1] == '0') --count;
  }

  int before = exponent;                  // digits in front of the point
  int significant = exponent + decimals;  // significant digits to show
  if (significant < 0) {
    before = -decimals;
    significant = 0;
    negative = false;
    count = 0;
  } else {
    int n = std::min(significant, kShownDigits);
    if (count > n) {
      if (digits[n] >= '5') {
        int last = n - 1;
        while (last >= 0 && digits[last] == '9') --last;
        if (last < 0) {  // n = 0, or n nines: one more digit in front
          digits[0] = '1';
          count = 1;
          ++before;
          ++significant;
        } else {
          ++digits[last];
          count = last + 1;
        }
      } else {
        count = n;
        if (n == 0) negative = false;
      }
    }
  }

  int leading = before > 0 ? before : (before == 0 && significant == 0 ? 1 : 0);
  long length = (negative ? 1L : 0L) + leading + 1 + decimals;
  if (length > width) return fill(out, width, '*');
  char* at = out;
  fill(at, static_cast<int>(width - length), ' ');
  at += width - length;
  if (negative) *at++ = '-';
  int taken = 0;
  auto nextDigit = [&]() { return taken < count ? digits[taken++] : '0'; };
  if (before > 0) {
    for (int i = 0; i < before; ++i) *at++ = nextDigit();
  } else if (leading == 1) {
    *at++ = '0';
  }
  *at++ = '.';
  int zeros = before < 0 ? std::min(-before, decimals) : 0;
  fill(at, zeros, '0');
  at += zeros;
  for (int i = zeros; i < decimals; ++i) *at++ = nextDigit();
}

// Each edits up to `count` values into as many fields side by side and returns how many
// it edited: all of them, or those before the first of the wrong kind.
size_t editIntegerFields(const OutputValue* values, size_t count, const OutputStep& step,
                         char* out) {
  for (size_t i = 0; i < count; ++i, out += step.width) {
    if (values[i].kind != OutputValue::Kind::integer) return i;
    putInteger(values[i].integer, step.width, out);
  }
  return count;
}
size_t editRealFields(const OutputValue* values, size_t count, const OutputStep& step, char* out) {
  for (size_t i = 0; i < count; ++i, out += step.width) {
    if (values[i].kind != OutputValue::Kind::real) return i;
    putReal(values[i].real, step.width, step.decimals, out);
  }
  return count;
}
size_t editCharacterFields(const OutputValue* values, size_t count, const OutputStep& step,
                           char* out) {
  for (size_t i = 0; i < count; ++i, out += step.width) {
    if (values[i].kind != OutputValue::Kind::character) return i;
    putCharacters({values[i].chars, values[i].length}, step.width, out);
  }
  return count;
}

// One row per kind of data field: its edit, and the error number for each kind of
// value (0 where the value fits the field). A number in an Aw field counts as 6205.
struct DataFieldRow {
  size_t (*edit)(const OutputValue*, size_t, const OutputStep&, char*);
  int mismatch[3];
};

constexpr DataFieldRow kDataFields[] = {
    {editIntegerFields, {0, kRealForInteger, kCharacterForNumber}},
    {editRealFields, {kIntegerForReal, 0, kCharacterForNumber}},
    {editCharacterFields, {kCharacterForNumber, kCharacterForNumber, 0}},
};
static_assert(static_cast<int>(FieldKind::real) - static_cast<int>(FieldKind::integer) == 1 &&
              static_cast<int>(FieldKind::character) - static_cast<int>(FieldKind::integer) == 2);
static_assert(static_cast<int>(OutputValue::Kind::integer) == 0 &&
              static_cast<int>(OutputValue::Kind::real) == 1 &&
              static_cast<int>(OutputValue::Kind::character) == 2);

const DataFieldRow& dataFieldRow(FieldKind kind) {
  return kDataFields[static_cast<int>(kind) - static_cast<int>(FieldKind::integer)];
}

// How a statement ended: 0, an error number of its own, or one that the sink returned
// (which the sink has already raised).
struct Outcome {
  int number = 0;
  bool fromSink = false;
};

struct Statement {
  Assembly record;
  std::span<const OutputValue> values;
  size_t next = 0;
  // A pass over the list that uses no value stops the statement, so that a list
  // without data fields in its restart part cannot loop.
  bool passUsedValue = false;

  // Not an aggregate: that would zero the record's room first.
  Statement(RecordSink sink, std::span<const OutputValue> statementValues)
      : record(sink), values(statementValues) {}
};

// Carries out steps; false when the statement ends among them, at a data field with no
// value left or at a failure (then in `outcome`).
bool runSteps(std::span<const OutputStep> steps, const char* text, Statement& statement,
              Outcome& outcome) {
  Assembly& record = statement.record;
  const OutputValue* value = statement.values.data() + statement.next;
  const OutputValue* last = statement.values.data() + statement.values.size();
  bool goesOn = true;
  for (const OutputStep& step : steps) {
    if (isDataField(step.kind)) {
      const DataFieldRow& row = dataFieldRow(step.kind);
      size_t count = std::min(static_cast<size_t>(step.count), static_cast<size_t>(last - value));
      if (count != 0) {
        size_t end = count == step.count ? step.end : step.column + count * step.width;
        size_t edited = row.edit(value, count, step, record.text(step.column, end, step.clear));
        value += edited;
        if (edited != count) {
          outcome = {row.mismatch[static_cast<int>(value->kind)], false};
          goesOn = false;
          break;
        }
      }
      if (count != step.count) {
        goesOn = false;
        break;
      }
    } else if (step.kind == FieldKind::literal) {
      char* at = record.text(step.column, step.end, step.clear);
      if (step.width != 0) std::memcpy(at, text + step.text, step.width);
    } else if (int status = record.end()) {  // a slash
      outcome = {status, true};
      goesOn = false;
      break;
    }
  }
  size_t next = static_cast<size_t>(value - statement.values.data());
  if (next != statement.next) statement.passUsedValue = true;
  statement.next = next;
  return goesOn;
}

// Goes through the passes of a list, as `Steps` hands them out, until the values or the
// list run out.
template <typename Steps>
Outcome assemble(Steps& steps, std::span<const OutputValue> values, RecordSink sink) {
  Statement statement(sink, values);
  for (;;) {
    std::span<const OutputStep> next = steps.next();
    if (next.empty()) {  // the end of the list
      if (statement.next == values.size() || !statement.passUsedValue) break;
      if (int status = statement.record.end()) return {status, true};
      steps.restart();
      statement.passUsedValue = false;
      continue;
    }
    Outcome outcome;
    if (!runSteps(next, steps.text, statement, outcome)) {
      if (outcome.number != 0) return outcome;
      break;
    }
  }
  if (int status = statement.record.end()) return {status, true};
  return {};
}

// The steps of any list, made as the statement goes.
struct MadeSteps {
  static constexpr size_t kChunk = 16;
  StepMaker maker;
  const char* text;
  OutputStep chunk[kChunk];

  explicit MadeSteps(const FieldList& list) : maker(list), text(list.text) {}
  std::span<const OutputStep> next() { return {chunk, maker.make(chunk, kChunk)}; }
  void restart() { maker.restart(); }
};

// The steps of a layout, made beforehand.
struct LayoutSteps {
  const OutputLayout& layout;
  const char* text;
  std::span<const OutputStep> pending;

  explicit LayoutSteps(const OutputLayout& made)
      : layout(made), text(made.text), pending(made.steps, made.firstPass) {}
  std::span<const OutputStep> next() { return std::exchange(pending, {}); }
  void restart() {
    pending = {layout.steps + layout.firstPass,
               static_cast<size_t>(layout.count - layout.firstPass)};
  }
};

struct UnitSink {
  UnitNumber unit;
  StatusRequest request;
};

int putOnUnit(void* context, std::string_view record) {
  const auto* target = static_cast<const UnitSink*>(context);
  return writeRecord(target->unit, record, target->request);
}

}  // namespace

void editInteger(int32_t value, int width, char* out) {
  if (width <= 0) return;
  fill(out, width, ' ');
  putInteger(value, width, out);
}

void editReal(float value, int width, int decimals, char* out) {
  if (width <= 0) return;
  fill(out, width, ' ');
  putReal(value, width, decimals, out);
}

void editCharacters(std::string_view value, int width, char* out) {
  if (width <= 0) return;
  fill(out, width, ' ');
  putCharacters(value, width, out);
}

namespace detail {

// Out of line, so that the inlined fast way stays short.
[[gnu::noinline]] void editRealExactly(float value, int width, int decimals, char* out) {
  editRealByDigits(value, width, decimals, out, exactDigits);
}

void editRealReference(float value, int width, int decimals, char* out) {
  if (width <= 0) return;
  editRealByDigits(value, width, decimals, out, charsDigits);
}

}  // namespace detail

int formatRecords(const FieldList& list, std::span<const OutputValue> values, RecordSink sink) {
  MadeSteps steps(list);
  return assemble(steps, values, sink).number;
}

int formatRecords(const OutputLayout& layout, std::span<const OutputValue> values,
                  RecordSink sink) {
  LayoutSteps steps(layout);
  return assemble(steps, values, sink).number;
}

// The first record begins with a blank; each integer takes 11 columns, 12 with its
// separating blank after the first, in a room of 79 columns a record.
int formatFree(std::span<const int32_t> values, RecordSink sink) {
  Assembly record(sink);
  size_t column = 1;
  record.text(0, column, 0);
  int room = kFreeRoom;
  bool first = true;
  for (int32_t value : values) {
    int columns = first ? kFreeField : kFreeField + 1;
    if (columns >= room) {
      if (int status = record.end()) return status;
      room = kFreeRoom;
      column = 0;
    }
    column += static_cast<size_t>(columns - kFreeField);
    putInteger(value, kFreeField, record.text(column, column + kFreeField, 0));
    column += kFreeField;
    room -= columns;
    first = false;
  }
  return record.end();
}

namespace {

template <typename Steps>
int writeSteps(UnitNumber unit, Steps& steps, std::span<const OutputValue> values,
               StatusRequest request) {
  UnitSink target{unit, request};
  Outcome outcome = assemble(steps, values, RecordSink{putOnUnit, &target});
  if (outcome.number == 0 || outcome.fromSink) return outcome.number;
  return raiseIoError(makeIoError(outcome.number, IoOp::write, unitName(unit)), request);
}

}  // namespace

int writeFormatted(UnitNumber unit, const FieldList& list, std::span<const OutputValue> values,
                   StatusRequest request) {
  MadeSteps steps(list);
  return writeSteps(unit, steps, values, request);
}

int writeFormatted(UnitNumber unit, const OutputLayout& layout, std::span<const OutputValue> values,
                   StatusRequest request) {
  LayoutSteps steps(layout);
  return writeSteps(unit, steps, values, request);
}

int writeFormatted(UnitNumber unit, const FieldList& list,
                   std::initializer_list<OutputValue> values, StatusRequest request) {
  return writeFormatted(unit, list, std::span<const OutputValue>(values.begin(), values.size()),
                        request);
}

// Every failure here is writeRecord's, which has already raised it.
int writeFree(UnitNumber unit, std::span<const int32_t> values, StatusRequest request) {
  UnitSink target{unit, request};
  return formatFree(values, RecordSink{putOnUnit, &target});
}

}  // namespace rio
