#include "recordio/output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace rio {

namespace {

constexpr int kIntegerText = 11;  // "-2147483648"
constexpr int kFreeRoom = 79;
constexpr int kFreeField = 11;
// Significant digits a single-precision value shows; later ones print as zeros.
constexpr int kShownDigits = 7;
constexpr int kKeptDigits = kShownDigits + 1;

void fill(char* out, int width, char c) {
  std::memset(out, c, static_cast<size_t>(width));
}

// Room for a record: grown when a record needs more, never shrunk.
struct Storage {
  std::string bytes;

  char* reserve(size_t needed) {
    if (needed > bytes.size()) bytes.resize(std::max({needed, 2 * bytes.size(), size_t{256}}));
    return bytes.data();
  }
};

// The record under assembly is kept between statements, so that it stops allocating
// once it has grown. A statement begun from inside a sink gets storage of its own.
Storage gKeptStorage;
bool gKeptStorageInUse = false;

struct RecordStorage {
  Storage own;
  Storage* storage;
  bool claimed;

  RecordStorage() : storage(&own), claimed(!gKeptStorageInUse) {
    if (claimed) {
      gKeptStorageInUse = true;
      storage = &gKeptStorage;
    }
  }
  ~RecordStorage() {
    if (claimed) gKeptStorageInUse = false;
  }
  RecordStorage(const RecordStorage&) = delete;
  RecordStorage& operator=(const RecordStorage&) = delete;
};

// A record and the column (from 0) where the next character goes. Pending blanks are
// the columns by which the position stands beyond the record's end; they become
// blanks only when text follows, so ending the record drops them.
struct Assembly {
  Storage& storage;
  RecordSink sink;
  size_t length = 0;
  size_t position = 0;

  // Room for `width` characters at the position, overwriting what stands there.
  char* place(size_t width) {
    size_t end = position + width;
    char* bytes = storage.reserve(end);
    if (position > length) std::memset(bytes + length, ' ', position - length);
    length = std::max(length, end);
    char* at = bytes + position;
    position = end;
    return at;
  }
  int end() {
    int status = sink.put(sink.context, {storage.bytes.data(), length});
    length = 0;
    position = 0;
    return status;
  }
};

void editIntegerField(const OutputValue& value, const Field& field, char* out) {
  editInteger(value.integer, field.width, out);
}
void editRealField(const OutputValue& value, const Field& field, char* out) {
  editReal(value.real, field.width, field.decimals, out);
}
void editCharacterField(const OutputValue& value, const Field& field, char* out) {
  editCharacters({value.chars, value.length}, field.width, out);
}

// One row per kind of data field: its edit, and the error number for each kind of
// value (0 where the value fits the field). A number in an Aw field counts as 6205.
struct DataFieldRow {
  void (*edit)(const OutputValue&, const Field&, char*);
  int mismatch[3];
};

constexpr DataFieldRow kDataFields[] = {
    {editIntegerField, {0, kRealForInteger, kCharacterForNumber}},
    {editRealField, {kIntegerForReal, 0, kCharacterForNumber}},
    {editCharacterField, {kCharacterForNumber, kCharacterForNumber, 0}},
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

Outcome assemble(const FieldList& list, std::span<const OutputValue> values, RecordSink sink) {
  RecordStorage storage;
  Assembly record{*storage.storage, sink};
  FieldWalker walker(list);
  size_t next = 0;
  // A pass over the list that uses no value stops the statement, so that a list
  // without data fields in its restart part cannot loop.
  bool passUsedValue = false;
  for (;;) {
    const Field* field = walker.next();
    if (field == nullptr) {
      if (next == values.size() || !passUsedValue) break;
      if (int status = record.end()) return {status, true};
      walker.restart();
      passUsedValue = false;
      continue;
    }
    if (isDataField(field->kind)) {
      if (next == values.size()) break;
      const OutputValue& value = values[next++];
      const DataFieldRow& row = dataFieldRow(field->kind);
      if (int mismatch = row.mismatch[static_cast<int>(value.kind)]) return {mismatch, false};
      row.edit(value, *field, record.place(field->width));
      passUsedValue = true;
      continue;
    }
    switch (field->kind) {
      case FieldKind::literal: {
        std::string_view text = list.literal(*field);
        char* at = record.place(text.size());
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        break;
      }
      case FieldKind::skip:
        record.position += field->width;
        break;
      case FieldKind::tab:
        record.position = static_cast<size_t>(field->width) - 1;
        break;
      case FieldKind::slash:
        if (int status = record.end()) return {status, true};
        break;
      default:  // group marks never come out of the walker
        break;
    }
  }
  if (int status = record.end()) return {status, true};
  return {};
}

struct UnitSink {
  UnitNumber unit;
  StatusRequest request;
};

int putOnUnit(void* context, std::string_view record) {
  const auto* target = static_cast<const UnitSink*>(context);
  return writeRecord(target->unit, record, target->request);
}

// The digits that the exact value is first rounded to.
constexpr int kSignificantDigits = 16;
constexpr auto kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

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

// The leading digits of the exact value of `magnitude` (positive, finite) once it is
// correctly rounded to 16 significant digits, without trailing zeros; `exponent` as in
// 0.D x 10^e. Rounding at 7 digits looks at the 8th and no further, so only the first
// eight are kept: the other eight matter only through that 16-digit rounding.
int leadingDigits(float magnitude, char* digits, int& exponent) {
  int count = kKeptDigits;
  uint64_t scaled = 0;
  if (scaleExactly(magnitude, scaled, exponent)) {
    auto leading = static_cast<uint32_t>(scaled / kPowersOfTen[kSignificantDigits - kKeptDigits]);
    for (int i = kKeptDigits - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + leading % 10);
      leading /= 10;
    }
  } else {
    // The double holds the float exactly, and to_chars rounds its exact value.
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
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

}  // namespace

void editInteger(int32_t value, int width, char* out) {
  if (width <= 0) return;
  char text[kIntegerText];
  char* end = text + kIntegerText;
  char* first = end;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  int length = static_cast<int>(end - first);
  if (length > width) return fill(out, width, '*');
  fill(out, width - length, ' ');
  std::memcpy(out + (width - length), first, static_cast<size_t>(length));
}

// The exact value of the float, correctly rounded to 16 significant digits, is rounded
// half up once more at the d-th decimal or the 7th significant digit.
void editReal(float value, int width, int decimals, char* out) {
  if (width <= 0) return;
  // Input and arithmetic never yield these; asterisks keep a bad value visible.
  if (!std::isfinite(value)) return fill(out, width, '*');
  char digits[kKeptDigits];
  int count = 1;
  int exponent = 0;  // |value| = 0.D x 10^exponent
  bool negative = false;
  digits[0] = '0';
  if (value != 0.0f) {
    negative = value < 0.0f;
    count = leadingDigits(std::fabs(value), digits, exponent);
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

void editCharacters(std::string_view value, int width, char* out) {
  if (width <= 0) return;
  size_t w = static_cast<size_t>(width);
  if (w <= value.size()) {
    std::memcpy(out, value.data(), w);
    return;
  }
  size_t blanks = w - value.size();
  std::memset(out, ' ', blanks);
  if (!value.empty()) std::memcpy(out + blanks, value.data(), value.size());
}

int formatRecords(const FieldList& list, std::span<const OutputValue> values, RecordSink sink) {
  return assemble(list, values, sink).number;
}

// The first record begins with a blank; each integer takes 11 columns, 12 with its
// separating blank after the first, in a room of 79 columns a record.
int formatFree(std::span<const int32_t> values, RecordSink sink) {
  RecordStorage storage;
  Assembly record{*storage.storage, sink};
  record.place(1)[0] = ' ';
  int room = kFreeRoom;
  bool first = true;
  for (int32_t value : values) {
    int columns = first ? kFreeField : kFreeField + 1;
    if (columns >= room) {
      if (int status = record.end()) return status;
      room = kFreeRoom;
    }
    if (!first) record.position += 1;
    editInteger(value, kFreeField, record.place(kFreeField));
    room -= columns;
    first = false;
  }
  return record.end();
}

int writeFormatted(UnitNumber unit, const FieldList& list, std::span<const OutputValue> values,
                   StatusRequest request) {
  UnitSink target{unit, request};
  Outcome outcome = assemble(list, values, RecordSink{putOnUnit, &target});
  if (outcome.number == 0 || outcome.fromSink) return outcome.number;
  return raiseIoError(makeIoError(outcome.number, IoOp::write, unitName(unit)), request);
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
