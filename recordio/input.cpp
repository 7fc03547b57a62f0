#include "recordio/input.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <limits>

#include "recordio/termination.h"

namespace rio {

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

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowerLimit = 22;
// Mantissas of up to this many digits are below 2^53, so a double holds them exactly.
constexpr int kExactDigits = 15;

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

// mantissa * 10^scale rounded to the nearest double, for a mantissa below 10^15 and a
// scale within the exact powers: both factors are exact, and IEEE multiplication and
// division round correctly, so this is the double the decimal conversion gives.
double exactlyScaled(uint64_t mantissa, int scale) {
  double whole = static_cast<double>(mantissa);
  return scale >= 0 ? whole * kExactPowers[scale] : whole / kExactPowers[-scale];
}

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

// Where the reading stands in the record.
struct Cursor {
  const char* data;
  size_t length;
  bool cut;
  size_t position = 0;

  size_t available() const { return position < length ? length - position : 0; }
};

// Takes the columns of a numeric field: up to `width` characters, a comma ending it
// early (the comma is taken, the rest of the width is left to the next field).
int takeNumeric(Cursor& cursor, size_t width, FieldColumns& columns) {
  const char* from = cursor.data + std::min(cursor.position, cursor.length);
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

// nX, and the part of an Aw field wider than its item.
int skipColumns(Cursor& cursor, size_t count) {
  if (count > cursor.available() && cursor.cut) return kLineTooLong;
  cursor.position += count;
  return 0;
}

// The common shape of a numeric field, taken in one pass over its columns: blanks and
// TABs, a sign, digits and, in a real field, at most one point, then blanks and TABs;
// all of the field's width inside the record, or the record not cut. Anything else
// (a comma, an exponent, a based integer, a zero before the sign, every failure) is
// left to the field text conversions, which give the same value for this shape.
struct PlainNumber {
  uint64_t digits = 0;  // as a whole number
  int fraction = 0;     // digits after the point
  bool point = false;
  bool negative = false;
};

// Widths whose digits stay below 2^31, and below 10^15 for reals.
constexpr size_t kPlainIntegerWidth = 9;
constexpr size_t kPlainRealWidth = kExactDigits;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// False, with the cursor where it was, when the field has another shape. Inlined in
// each reading, so that the number stays in registers.
template <bool real>
[[gnu::always_inline]] inline bool takePlain(Cursor& cursor, size_t width, PlainNumber& number) {
  size_t span = std::min(width, cursor.available());
  if (span < width && cursor.cut) return false;
  const char* at = cursor.data + std::min(cursor.position, cursor.length);
  const char* end = at + span;
  while (at != end && isBlank(*at)) ++at;
  if (at != end && (*at == '-' || *at == '+')) number.negative = *at++ == '-';
  uint64_t digits = 0;
  const char* point = nullptr;
  for (; at != end; ++at) {
    unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
    if (digit < 10) {
      digits = digits * 10 + digit;
    } else if (real && *at == '.' && !point) {
      point = at;
    } else {
      break;
    }
  }
  const char* digitsEnd = at;
  while (at != end && isBlank(*at)) ++at;
  if (at != end) return false;
  number.digits = digits;
  if (real && point) {
    number.point = true;
    number.fraction = static_cast<int>(digitsEnd - point - 1);
  }
  cursor.position += width;
  return true;
}

template <class T>
int storeInteger(const IntegerResult& result, const InputItem& item) {
  if (result.error != 0) return result.error;
  int32_t low = std::numeric_limits<T>::min();
  int32_t high = std::numeric_limits<T>::max();
  if (result.value < low || result.value > high) return kIntegerTooLarge;
  *static_cast<T*>(item.target) = static_cast<T>(result.value);
  return 0;
}

// The fields of any other shape, through their field text; out of line, so that the
// plain shape is read without the room these need.
template <class T>
[[gnu::noinline]] int readIntegerText(Cursor& cursor, const Field& field, const InputItem& item) {
  FieldColumns columns{nullptr, nullptr};
  if (int error = takeNumeric(cursor, field.width, columns)) return error;
  return storeInteger<T>(integerFrom(columns), item);
}

[[gnu::noinline]] int readRealText(Cursor& cursor, const Field& field, const InputItem& item) {
  FieldColumns columns{nullptr, nullptr};
  if (int error = takeNumeric(cursor, field.width, columns)) return error;
  RealResult result = realFrom<true>(columns, field.decimals);
  if (result.error != 0) return result.error;
  *static_cast<float*>(item.target) = result.value;
  return 0;
}

template <class T>
int readInteger(Cursor& cursor, const Field& field, const InputItem& item) {
  PlainNumber plain;
  if (field.width > kPlainIntegerWidth || !takePlain<false>(cursor, field.width, plain))
    return readIntegerText<T>(cursor, field, item);
  int32_t magnitude = static_cast<int32_t>(plain.digits);
  return storeInteger<T>({plain.negative ? -magnitude : magnitude, 0}, item);
}

int readReal(Cursor& cursor, const Field& field, const InputItem& item) {
  PlainNumber plain;
  if (field.width > kPlainRealWidth || field.decimals > kExactPowerLimit ||
      !takePlain<true>(cursor, field.width, plain))
    return readRealText(cursor, field, item);
  // No nonzero digit is 0.0, positive, as in realFrom.
  float value = 0.0f;
  if (plain.digits != 0) {
    int places = plain.point ? plain.fraction : field.decimals;
    value = static_cast<float>(exactlyScaled(plain.digits, -places));
    if (plain.negative) value = -value;
  }
  *static_cast<float*>(item.target) = value;
  return 0;
}

// A character field whose item keeps nothing: the same columns, the same failure.
int readSkipped(Cursor& cursor, const Field& field, const InputItem&) {
  return skipColumns(cursor, field.width);
}

int readCharacters(Cursor& cursor, const Field& field, const InputItem& item) {
  size_t width = field.width;
  size_t length = item.length;
  if (width > cursor.available() && cursor.cut) return kLineTooLong;
  if (width > length) {
    skipColumns(cursor, width - length);
    width = length;
  }
  size_t taken = std::min(width, cursor.available());
  const char* from = cursor.data + std::min(cursor.position, cursor.length);
  char* target = static_cast<char*>(item.target);
  // One pass, which stays a loop: items are a few characters long, shorter than the
  // calls of a copy and a fill would be.
  for (size_t i = 0; i < length; ++i) target[i] = i < taken ? from[i] : ' ';
  cursor.position += width;
  return 0;
}

// What each kind of item needs: its field kind, the error of a mismatch, and the reading.
struct ItemRow {
  FieldKind field;
  int mismatch;
  int (*read)(Cursor& cursor, const Field& field, const InputItem& item);
};

constexpr ItemRow kItemRows[] = {
    {FieldKind::integer, kIntegerForReal, readInteger<int32_t>},  // int32
    {FieldKind::integer, kIntegerForReal, readInteger<int16_t>},  // int16
    {FieldKind::integer, kIntegerForReal, readInteger<int8_t>},   // int8
    {FieldKind::real, kRealForInteger, readReal},                 // real
    {FieldKind::character, kCharacterForNumber, readCharacters},  // character
    {FieldKind::character, kCharacterForNumber, readSkipped},     // skipped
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

// The fields of a record through a layout; inline, so that a read of a unit makes one
// call less.
inline int readThroughLayout(const InputRecord& record, const InputLayout& layout,
                             std::span<const InputItem> items) {
  Cursor cursor{record.data, record.length, record.cut};
  size_t count = std::min(items.size(), size_t{layout.count});
  for (size_t i = 0; i < count; ++i) {
    const InputField& step = layout.fields[i];
    if (step.skipBefore != 0) {
      if (int error = skipColumns(cursor, step.skipBefore)) return error;
    }
    if (int failure = readItem(cursor, step.field, items[i])) return failure;
  }
  // More items than fields: the walk goes through the skips after the last field.
  return items.size() > count ? skipColumns(cursor, layout.skipAfter) : 0;
}

// Out of line, so that a read that succeeds needs no room for the report.
[[gnu::noinline, gnu::cold]] int raiseReadFailure(UnitNumber unit, int error,
                                                  StatusRequest request) {
  return raiseIoError(makeIoError(error, IoOp::read, unitName(unit)), request);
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

int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items) {
  return readThroughLayout(record, layout, items);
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
