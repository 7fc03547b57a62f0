// The readings of single fields (nX, Iw, Fw.d, Aw) at a cursor, and their plain-shape
// shortcuts; part of input.h, which includes it after the items and layouts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

namespace rio::detail {

// The readings of single fields, shared by reads through a list or layout and by reads
// whose items are known at compile time (readLaidOut): the same code both ways.

// Where the reading stands in the record.
struct Cursor {
  const char* data;
  size_t length;
  bool cut;
  size_t position = 0;

  size_t available() const { return position < length ? length - position : 0; }
  const char* here() const { return data + (position < length ? position : length); }
};

// nX, and the part of an Aw field wider than its item.
inline int skipColumns(Cursor& cursor, size_t count) {
  if (count > cursor.available() && cursor.cut) return kLineTooLong;
  cursor.position += count;
  return 0;
}

// Powers of ten that a double holds exactly.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kExactPowerLimit = 22;
// Mantissas of up to this many digits are below 2^53, so a double holds them exactly.
inline constexpr int kExactDigits = 15;

// mantissa * 10^scale rounded to the nearest double, for a mantissa below 10^15 and a
// scale within the exact powers: both factors are exact, and IEEE multiplication and
// division round correctly, so this is the double the decimal conversion gives.
[[gnu::always_inline]] inline double exactlyScaled(uint64_t mantissa, int scale) {
  double whole = static_cast<double>(mantissa);
  return scale >= 0 ? whole * kExactPowers[scale] : whole / kExactPowers[-scale];
}

// 10^-k rounded to the nearest double, for k up to kShortPowerLimit.
inline constexpr double kInverseShortPowers[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
inline constexpr int kShortPowerLimit = 7;
inline constexpr uint32_t kShortDigitsLimit = 100'000'000;

// The float nearest to the double nearest to digits / 10^places: for digits below 10^8
// and places up to 7 the product with 10^-places rounds to the same float as the
// quotient does (held for every such pair by a test run outside CI, on a sample in
// CI), and costs a multiplication instead of a division.
[[gnu::always_inline]] inline float nearestQuotient(uint32_t digits, int places) {
  if (digits < kShortDigitsLimit && places >= 0 && places <= kShortPowerLimit)
    return static_cast<float>(static_cast<double>(digits) * kInverseShortPowers[places]);
  return static_cast<float>(exactlyScaled(digits, -places));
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
inline constexpr size_t kPlainIntegerWidth = 9;
inline constexpr size_t kPlainRealWidth = kExactDigits;

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// False, with the cursor where it was, when the field has another shape. Inlined in
// each reading, so that the number stays in registers.
template <bool real>
[[gnu::always_inline]] inline bool takePlain(Cursor& cursor, size_t width, PlainNumber& number) {
  size_t span = std::min(width, cursor.available());
  if (span < width && cursor.cut) return false;
  const char* at = cursor.here();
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
[[gnu::always_inline]] inline int storeInteger(const IntegerResult& result, T& target) {
  if (result.error != 0) return result.error;
  int32_t low = std::numeric_limits<T>::min();
  int32_t high = std::numeric_limits<T>::max();
  if (result.value < low || result.value > high) return kIntegerTooLarge;
  target = static_cast<T>(result.value);
  return 0;
}

// The fields of any other shape, through their field text; out of line, so that the
// plain shape is read without the room these need.
template <class T>
int readIntegerText(Cursor& cursor, const Field& field, T& target);
extern template int readIntegerText(Cursor&, const Field&, int32_t&);
extern template int readIntegerText(Cursor&, const Field&, int16_t&);
extern template int readIntegerText(Cursor&, const Field&, int8_t&);
int readRealText(Cursor& cursor, const Field& field, float& target);

// The plain shape of a numeric field into its item: false, with nothing stored and the
// cursor where it was, for any other shape or a value out of the item's range.
template <class T>
[[gnu::always_inline]] inline bool readPlainInteger(Cursor& cursor, const Field& field, T& target) {
  PlainNumber plain;
  if (field.width > kPlainIntegerWidth) return false;
  Cursor start = cursor;
  if (!takePlain<false>(cursor, field.width, plain)) return false;
  int32_t magnitude = static_cast<int32_t>(plain.digits);
  if (storeInteger<T>({plain.negative ? -magnitude : magnitude, 0}, target) == 0) return true;
  cursor = start;
  return false;
}

[[gnu::always_inline]] inline bool readPlainReal(Cursor& cursor, const Field& field,
                                                 float& target) {
  PlainNumber plain;
  if (field.width > kPlainRealWidth || field.decimals > kExactPowerLimit ||
      !takePlain<true>(cursor, field.width, plain))
    return false;
  // No nonzero digit is 0.0, positive, as the field text conversion has it.
  float value = 0.0f;
  if (plain.digits != 0) {
    int places = plain.point ? plain.fraction : field.decimals;
    value = static_cast<float>(exactlyScaled(plain.digits, -places));
    if (plain.negative) value = -value;
  }
  target = value;
  return true;
}

template <class T>
[[gnu::always_inline]] inline int readInteger(Cursor& cursor, const Field& field, T& target) {
  return readPlainInteger(cursor, field, target) ? 0 : readIntegerText(cursor, field, target);
}

[[gnu::always_inline]] inline int readReal(Cursor& cursor, const Field& field, float& target) {
  return readPlainReal(cursor, field, target) ? 0 : readRealText(cursor, field, target);
}

// A character field whose item keeps nothing: the same columns, the same failure.
[[gnu::always_inline]] inline int readSkipped(Cursor& cursor, const Field& field) {
  return skipColumns(cursor, field.width);
}

[[gnu::always_inline]] inline int readCharacters(Cursor& cursor, const Field& field,
                                                 std::span<char> target) {
  size_t width = field.width;
  size_t length = target.size();
  if (width > cursor.available() && cursor.cut) return kLineTooLong;
  if (width > length) {
    skipColumns(cursor, width - length);
    width = length;
  }
  size_t taken = std::min(width, cursor.available());
  const char* from = cursor.here();
  if (std::endian::native == std::endian::little && taken == width && length <= 8) {
    // The usual case: put together in a register and stored at once, so that a read of
    // the item right after it is served from that one store.
    uint64_t word = 0x2020202020202020u;
    for (size_t i = 0; i < width; ++i) {
      word &= ~(uint64_t{0xff} << (8 * i));
      word |= uint64_t{static_cast<unsigned char>(from[i])} << (8 * i);
    }
    std::memcpy(target.data(), &word, length);
  } else if (taken == width) {
    std::memcpy(target.data(), from, width);
    std::memset(target.data() + width, ' ', length - width);
  } else {
    for (size_t i = 0; i < length; ++i) target[i] = i < taken ? from[i] : ' ';
  }
  cursor.position += width;
  return 0;
}

// What an item of type T is read from, at compile time: the field kind it needs and
// its reading.
template <class T>
struct ItemReading;
template <class T>
requires std::is_same_v<T, int32_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int8_t> ||
    std::is_same_v<T, float>
struct ItemReading<T> {
  static constexpr FieldKind kField =
      std::is_same_v<T, float> ? FieldKind::real : FieldKind::integer;
  [[gnu::always_inline]] static int read(Cursor& cursor, const Field& field, T& target) {
    if constexpr (kField == FieldKind::real)
      return readReal(cursor, field, target);
    else
      return readInteger(cursor, field, target);
  }
  [[gnu::always_inline]] static bool readPlain(Cursor& cursor, const Field& field, T& target) {
    if constexpr (kField == FieldKind::real)
      return readPlainReal(cursor, field, target);
    else
      return readPlainInteger(cursor, field, target);
  }
};
template <>
struct ItemReading<std::span<char>> {
  static constexpr FieldKind kField = FieldKind::character;
  [[gnu::always_inline]] static int read(Cursor& cursor, const Field& field,
                                         std::span<char> target) {
    return readCharacters(cursor, field, target);
  }
};
template <>
struct ItemReading<Skipped> {
  static constexpr FieldKind kField = FieldKind::character;
  [[gnu::always_inline]] static int read(Cursor& cursor, const Field& field, Skipped) {
    return readSkipped(cursor, field);
  }
};

// A character item of N characters, of a length known at compile time.
template <size_t N>
struct ItemReading<char[N]> {
  static constexpr FieldKind kField = FieldKind::character;
  [[gnu::always_inline]] static int read(Cursor& cursor, const Field& field, char (&target)[N]) {
    return readCharacters(cursor, field, std::span<char>(target, N));
  }
};

// Field `index` of the layout into its item, the skip before it first.
template <const InputLayout& layout, size_t index, class Target>
[[gnu::always_inline]] inline int readLaidField(Cursor& cursor, Target& target) {
  constexpr InputField step = layout.fields[index];
  using Item = std::remove_cv_t<Target>;
  static_assert(ItemReading<Item>::kField == step.field.kind,
                "an item of another kind than its field");
  if constexpr (step.skipBefore != 0) {
    if (int error = skipColumns(cursor, step.skipBefore)) return error;
  }
  return ItemReading<Item>::read(cursor, step.field, target);
}

// The fields in order, up to the first that fails, as readFields reads them.
template <const InputLayout& layout, size_t... index, class... Targets>
[[gnu::always_inline]] inline int readLaidFields(Cursor& cursor, std::index_sequence<index...>,
                                                 Targets&... targets) {
  int error = 0;
  (void)(((error = readLaidField<layout, index>(cursor, targets)) == 0) && ...);
  return error;
}

// Field `index` when it has the plain shape; false, leaving its item alone, otherwise.
template <const InputLayout& layout, size_t index, class Target>
[[gnu::always_inline]] inline bool readPlainField(Cursor& cursor, Target& target) {
  constexpr InputField step = layout.fields[index];
  using Item = std::remove_cv_t<Target>;
  cursor.position += step.skipBefore;
  if constexpr (requires { ItemReading<Item>::readPlain(cursor, step.field, target); }) {
    return ItemReading<Item>::readPlain(cursor, step.field, target);
  } else {
    return ItemReading<Item>::read(cursor, step.field, target) == 0;
  }
}

}  // namespace rio::detail
