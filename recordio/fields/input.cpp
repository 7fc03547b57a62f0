#include "recordio/fields/input.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>

#include "recordio/run/termination.h"

namespace rio {

using namespace detail;

namespace {

// The conversions read their text one character at a time (-1 at its end), so that a
// field of any width is converted in place, without a copy.

// A field text as it stands.
struct PlainText {
  const char* at;
  const char* end;
  int next() { return at < end ? static_cast<unsigned char>(*at++) : -1; }
};

// The columns of a numeric field, seen as its field text: blanks and TABs dropped, and
// zeros dropped while nothing has been kept yet.
struct FieldColumns {
  const char* at;
  const char* end;
  bool started = false;
  int next() {
    while (at < end) {
      unsigned char c = static_cast<unsigned char>(*at++);
      if (c == ' ' || c == '\t') continue;
      if (c == '0' && !started) continue;
      started = true;
      return c;
    }
    return -1;
  }
};

// 0-9, then letters of either case from 10 to 35; -1 for anything else.
int digitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

template <class Text>
IntegerResult integerFrom(Text text) {
  // Magnitudes saturate here; anything at the limit is too large.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  int c = text.next();
  bool negative = c == '-';
  if (c == '+' || c == '-') c = text.next();
  uint64_t radix = 10;
  bool based = false;
  bool anyDigit = false;
  uint64_t magnitude = 0;
  for (; c >= 0; c = text.next()) {
    if (c == '#') {
      if (based) return {0, kSecondHash};
      // The digits so far were the radix; none means 16.
      uint64_t given = anyDigit ? magnitude : 16;
      if (given < 2 || given > 36) return {0, kBadRadix};
      radix = given;
      based = true;
      magnitude = 0;
      continue;
    }
    int digit = digitValue(c);
    if (digit < 0 || static_cast<uint64_t>(digit) >= radix) return {0, kIntegerBadCharacter};
    anyDigit = true;
    magnitude = std::min(magnitude * radix + static_cast<uint64_t>(digit), kLimit);
  }
  if (magnitude >= kLimit) return {0, kIntegerTooLarge};
  int32_t value = static_cast<int32_t>(magnitude);
  return {negative ? -value : value, 0};
}

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// 10^k = 5^k * 2^k is exact when 5^k < 2^53; the table must hold exactly those values,
// and the largest mantissa of kExactDigits digits must stay below 2^53.
constexpr bool exactnessHolds() {
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  uint64_t five = 1;
  for (int k = 0; k <= kExactPowerLimit; ++k, five *= 5) {
    if (five >= kExactLimit) return false;
    if (kExactPowers[k] != static_cast<double>(five) * static_cast<double>(uint64_t{1} << k))
      return false;
  }
  uint64_t mantissaLimit = 1;
  for (int i = 0; i < kExactDigits; ++i) mantissaLimit *= 10;
  return mantissaLimit - 1 < kExactLimit;
}
static_assert(exactnessHolds());

// With `shortcut`, a value whose kept digits and power of ten are exact doubles goes
// through exactlyScaled instead of the decimal conversion.
template <bool shortcut, class Text>
RealResult realFrom(Text text, int decimals) {
  // Significant digits kept; later ones are ignored.
  constexpr int kKeptDigits = 18;
  // Exponent digits saturate here, far beyond any value that can matter.
  constexpr int64_t kExponentCap = 1000000;

  char digits[kKeptDigits + 24];
  int count = 0;
  uint64_t mantissa = 0;  // the kept digits as a whole number
  int64_t scale = 0;      // the value is mantissa * 10^scale
  bool point = false;
  bool anyDigit = false;

  int c = text.next();
  bool negative = c == '-';
  if (c == '+' || c == '-') c = text.next();
  for (;; c = text.next()) {
    if (isDigit(c)) {
      anyDigit = true;
      if (count == 0 && c == '0') {
        if (point) --scale;
      } else if (count < kKeptDigits) {
        digits[count++] = static_cast<char>(c);
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
    } else if (c == '.') {
      if (point) return {0.0f, anyDigit ? kRealBadCharacter : kSecondPointFirst};
      point = true;
    } else {
      break;
    }
  }
  int64_t exponent = 0;
  if (c >= 0) {
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      c = text.next();
    else if (c != '+' && c != '-')
      return {0.0f, kRealBadCharacter};
    bool exponentNegative = c == '-';
    if (c == '+' || c == '-') c = text.next();
    for (; isDigit(c); c = text.next())
      exponent = std::min(exponent * 10 + (c - '0'), kExponentCap);
    if (c >= 0) return {0.0f, kRealBadCharacter};
    if (exponentNegative) exponent = -exponent;
  }
  if (count == 0) return {0.0f, 0};
  if (!point) scale -= decimals;
  scale += exponent;

  // The value lies in [10^(order-1), 10^order).
  int64_t order = scale + count;
  if (order > 39) return {0.0f, kRealTooLarge};
  // Below 10^-60 even the nearest double rounds to zero in single precision.
  if (order < -60) return {negative ? -0.0f : 0.0f, 0};

  double nearest = 0.0;
  if (shortcut && count <= kExactDigits && scale >= -kExactPowerLimit &&
      scale <= kExactPowerLimit) {
    nearest = exactlyScaled(mantissa, static_cast<int>(scale));
  } else {
    digits[count++] = 'e';
    auto written = std::to_chars(digits + count, digits + sizeof digits, scale);
    std::from_chars(digits, written.ptr, nearest);
  }
  // Decided on the double, so that the rounding to single precision never overflows.
  if (nearest > FLT_MAX) return {0.0f, kRealTooLarge};
  float value = static_cast<float>(nearest);
  return {negative ? -value : value, 0};
}

// Takes the columns of a numeric field: up to `width` characters, a comma ending it
// early (the comma is taken, the rest of the width is left to the next field).
int takeNumeric(Cursor& cursor, size_t width, FieldColumns& columns) {
  const char* from = cursor.here();
  size_t span = std::min(width, cursor.available());
  const char* comma = span > 0 ? static_cast<const char*>(std::memchr(from, ',', span)) : nullptr;
  if (comma) {
    columns = FieldColumns{from, comma};
    cursor.position = static_cast<size_t>(comma - cursor.data) + 1;
    return 0;
  }
  if (span < width && cursor.cut) return kLineTooLong;
  columns = FieldColumns{from, from + span};
  cursor.position += width;
  return 0;
}

}  // namespace

// The fields of any other shape, through their field text.
template <class T>
int detail::readIntegerText(Cursor& cursor, const Field& field, T& target) {
  FieldColumns columns{nullptr, nullptr};
  if (int error = takeNumeric(cursor, field.width, columns)) return error;
  return storeInteger<T>(integerFrom(columns), target);
}
template int detail::readIntegerText(Cursor&, const Field&, int32_t&);
template int detail::readIntegerText(Cursor&, const Field&, int16_t&);
template int detail::readIntegerText(Cursor&, const Field&, int8_t&);

int detail::readRealText(Cursor& cursor, const Field& field, float& target) {
  FieldColumns columns{nullptr, nullptr};
  if (int error = takeNumeric(cursor, field.width, columns)) return error;
  RealResult result = realFrom<true>(columns, field.decimals);
  if (result.error != 0) return result.error;
  target = result.value;
  return 0;
}

namespace {

// The readings of the items of a list, each from its target.
template <class T>
int readIntegerItem(Cursor& cursor, const Field& field, const InputItem& item) {
  return readInteger(cursor, field, *static_cast<T*>(item.target));
}
int readRealItem(Cursor& cursor, const Field& field, const InputItem& item) {
  return readReal(cursor, field, *static_cast<float*>(item.target));
}
int readCharacterItem(Cursor& cursor, const Field& field, const InputItem& item) {
  return readCharacters(cursor, field, {static_cast<char*>(item.target), item.length});
}
int readSkippedItem(Cursor& cursor, const Field& field, const InputItem&) {
  return readSkipped(cursor, field);
}

// What each kind of item needs: its field kind, the error of a mismatch, and the reading.
struct ItemRow {
  FieldKind field;
  int mismatch;
  int (*read)(Cursor& cursor, const Field& field, const InputItem& item);
};

constexpr ItemRow kItemRows[] = {
    {FieldKind::integer, kIntegerForReal, readIntegerItem<int32_t>},  // int32
    {FieldKind::integer, kIntegerForReal, readIntegerItem<int16_t>},  // int16
    {FieldKind::integer, kIntegerForReal, readIntegerItem<int8_t>},   // int8
    {FieldKind::real, kRealForInteger, readRealItem},                 // real
    {FieldKind::character, kCharacterForNumber, readCharacterItem},   // character
    {FieldKind::character, kCharacterForNumber, readSkippedItem},     // skipped
};
static_assert(static_cast<int>(InputItem::Kind::skipped) == 5);

// One item from its field, the kinds checked first.
int readItem(Cursor& cursor, const Field& field, const InputItem& item) {
  const ItemRow& row = kItemRows[static_cast<int>(item.kind)];
  if (field.kind != row.field) return row.mismatch;
  return row.read(cursor, field, item);
}

// Moves on to the next data field, carrying out the positioning fields on the way;
// nullptr at the end of the list.
const Field* nextDataField(FieldWalker& walker, Cursor& cursor, int& error) {
  for (const Field* field; (field = walker.next());) {
    switch (field->kind) {
      case FieldKind::skip:
        error = skipColumns(cursor, field->width);
        if (error != 0) return nullptr;
        break;
      case FieldKind::tab:
        cursor.position = static_cast<size_t>(field->width - 1);
        break;
      case FieldKind::slash:
        // Only one record is at hand: whatever follows reads as beyond its end.
        cursor.length = std::min(cursor.position, cursor.length);
        cursor.cut = false;
        break;
      case FieldKind::integer:
      case FieldKind::real:
      case FieldKind::character:
        return field;
      default:
        break;  // literals have nothing to read
    }
  }
  return nullptr;
}

}  // namespace

IntegerResult convertInteger(std::string_view fieldText) {
  return integerFrom(PlainText{fieldText.data(), fieldText.data() + fieldText.size()});
}

RealResult convertReal(std::string_view fieldText, int decimals) {
  return realFrom<true>(PlainText{fieldText.data(), fieldText.data() + fieldText.size()}, decimals);
}

RealResult detail::convertRealReference(std::string_view fieldText, int decimals) {
  return realFrom<false>(PlainText{fieldText.data(), fieldText.data() + fieldText.size()},
                         decimals);
}

int readFields(const InputRecord& record, const FieldList& list, std::span<const InputItem> items) {
  Cursor cursor{record.data, record.length, record.cut};
  FieldWalker walker(list);
  for (const InputItem& item : items) {
    int error = 0;
    const Field* field = nextDataField(walker, cursor, error);
    if (error != 0) return error;
    // A list with fewer data fields than items leaves the rest unchanged.
    if (!field) return 0;
    if (int failure = readItem(cursor, *field, item)) return failure;
  }
  return 0;
}

namespace {

// Where the fields stood, for a read that tells them.
struct SpanRecord {
  FieldSpan* spans = nullptr;
  size_t* read = nullptr;
};

// The fields of a record through a layout; inline, so that a read of a unit makes one
// call less.
template <bool telling = false>
inline int readThroughLayout(const InputRecord& record, const InputLayout& layout,
                             std::span<const InputItem> items, SpanRecord told = {}) {
  Cursor cursor{record.data, record.length, record.cut};
  size_t count = std::min(items.size(), size_t{layout.count});
  for (size_t i = 0; i < count; ++i) {
    const InputField& step = layout.fields[i];
    size_t first = cursor.position + step.skipBefore;
    int failure = step.skipBefore != 0 ? skipColumns(cursor, step.skipBefore) : 0;
    if (failure == 0) failure = readItem(cursor, step.field, items[i]);
    if constexpr (telling) {
      // A field that failed before it took its columns has those of its width.
      size_t end = cursor.position > first ? cursor.position : first + step.field.width;
      told.spans[i] = FieldSpan{first, end};
      *told.read = i + 1;
    }
    if (failure != 0) return failure;
  }
  // More items than fields: the walk goes through the skips after the last field.
  return items.size() > count ? skipColumns(cursor, layout.skipAfter) : 0;
}

// Fetches the next record of the unit and hands it to `readRecordFields`.
template <class ReadRecordFields>
int readRecord(UnitNumber unit, StatusRequest request, ReadRecordFields readRecordFields) {
  InputRecord record;
  // A failed fetch has been raised already.
  if (int status = fetchRecord(unit, record, request)) return status;
  int error = readRecordFields(record);
  return error == 0 ? 0 : raiseReadFailure(unit, error, request);
}

}  // namespace

// Out of line, so that a read that succeeds needs no room for the report.
int raiseReadFailure(UnitNumber unit, int error, StatusRequest request) {
  return raiseIoError(makeIoError(error, IoOp::read, unitName(unit)), request);
}

int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items) {
  return readThroughLayout(record, layout, items);
}

int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items, std::span<FieldSpan> spans, size_t& read) {
  read = 0;
  items = items.first(std::min(items.size(), spans.size()));
  return readThroughLayout<true>(record, layout, items, {spans.data(), &read});
}

int readFormatted(UnitNumber unit, const FieldList& list, std::span<const InputItem> items,
                  StatusRequest request) {
  return readRecord(unit, request,
                    [&](const InputRecord& record) { return readFields(record, list, items); });
}

int readFormatted(UnitNumber unit, const InputLayout& layout, std::span<const InputItem> items,
                  StatusRequest request) {
  return readRecord(unit, request, [&](const InputRecord& record) {
    return readThroughLayout(record, layout, items);
  });
}

int readFormatted(UnitNumber unit, const FieldList& list, std::initializer_list<InputItem> items,
                  StatusRequest request) {
  return readFormatted(unit, list, std::span<const InputItem>(items.begin(), items.size()),
                       request);
}

}  // namespace rio
