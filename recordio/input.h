// Input statements: one record and a field list become the values of the items.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "recordio/fieldlist.h"
#include "recordio/units.h"

namespace rio {

// A character field whose characters are read and dropped: it takes its columns and
// fails as a character item of `length` characters would, and stores nothing.
struct Skipped {
  uint16_t length;
};

// One item of a read: where its value goes and of what kind it is.
struct InputItem {
  enum class Kind : uint8_t { int32, int16, int8, real, character, skipped };
  Kind kind;
  void* target;
  uint16_t length = 0;  // characters of a character item

  InputItem(int32_t& value) : kind(Kind::int32), target(&value) {}
  InputItem(int16_t& value) : kind(Kind::int16), target(&value) {}
  InputItem(int8_t& value) : kind(Kind::int8), target(&value) {}
  InputItem(float& value) : kind(Kind::real), target(&value) {}
  template <size_t N>
  InputItem(char (&value)[N]) : kind(Kind::character), target(value), length(N) {}
  InputItem(std::span<char> value)
      : kind(Kind::character), target(value.data()), length(static_cast<uint16_t>(value.size())) {}
  InputItem(Skipped skipped) : kind(Kind::skipped), target(nullptr), length(skipped.length) {}
};

// A field list laid out for reading, once, at compile time: its data fields in order,
// with groups and repeat counts gone through, each with the nX columns skipped before
// it. Reading through it does what walking the list does, without the walking.
struct InputField {
  Field field;
  uint16_t skipBefore = 0;
};

inline constexpr size_t kMaxInputFields = 32;

struct InputLayout {
  InputField fields[kMaxInputFields] = {};
  uint16_t count = 0;
  // nX after the last data field, met only when a read has more items than fields.
  uint16_t skipAfter = 0;
};

namespace detail {

// Never defined: a list that inputLayout cannot lay out stops the compile here.
void listNotLaidOut();

}  // namespace detail

// For the program's own input lists: no Tn or /, at most kMaxInputFields data fields.
consteval InputLayout inputLayout(const FieldList& list) {
  InputLayout layout;
  // Walked on a copy: under -fsanitize=undefined, g++ 12 cannot compare addresses in a
  // namespace-scope list during constant evaluation.
  FieldList copy = list;
  FieldWalker walker(copy);
  uint32_t skip = 0;
  for (const Field* field; (field = walker.next());) {
    if (field->kind == FieldKind::skip) {
      skip += field->width;
    } else if (field->kind == FieldKind::tab || field->kind == FieldKind::slash) {
      detail::listNotLaidOut();
    } else if (isDataField(field->kind)) {
      if (layout.count == kMaxInputFields || skip > UINT16_MAX) detail::listNotLaidOut();
      layout.fields[layout.count++] = InputField{*field, static_cast<uint16_t>(skip)};
      skip = 0;
    }
  }
  if (skip > UINT16_MAX) detail::listNotLaidOut();
  layout.skipAfter = static_cast<uint16_t>(skip);
  return layout;
}

// Reads one record of the unit into the items. Returns the read status: 0, -1 at end
// of file or the error number when a status was asked for; otherwise returns 0 or
// ends the run with the report.
int readFormatted(UnitNumber unit, const FieldList& list, std::span<const InputItem> items,
                  StatusRequest request = StatusRequest::none);
int readFormatted(UnitNumber unit, const FieldList& list, std::initializer_list<InputItem> items,
                  StatusRequest request = StatusRequest::none);
int readFormatted(UnitNumber unit, const InputLayout& layout, std::span<const InputItem> items,
                  StatusRequest request = StatusRequest::none);

// Input editing of one record already fetched: 0, or the error number of the first
// failing field (items stored before it keep their new values).
int readFields(const InputRecord& record, const FieldList& list, std::span<const InputItem> items);
int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items);

// The integer conversion of a field text (also used by free-form input).
struct IntegerResult {
  int32_t value = 0;
  int error = 0;
};
IntegerResult convertInteger(std::string_view fieldText);

// The real conversion of a field text with d implied decimals.
struct RealResult {
  float value = 0.0f;
  int error = 0;
};
RealResult convertReal(std::string_view fieldText, int decimals);

namespace detail {

// The same conversion always through the exact decimal-to-double step, without the
// shortcut for short mantissas: convertReal must agree with it on every text.
RealResult convertRealReference(std::string_view fieldText, int decimals);

}  // namespace detail

namespace detail {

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

// The columns that the first `count` fields of a layout take, with the skips before them.
constexpr size_t laidOutColumns(const InputLayout& layout, size_t count) {
  size_t columns = 0;
  for (size_t i = 0; i < count; ++i)
    columns += layout.fields[i].skipBefore + layout.fields[i].field.width;
  return columns;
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

// Where field `index` of a layout starts, when every field before it took its width.
constexpr size_t laidOutColumn(const InputLayout& layout, size_t index) {
  return laidOutColumns(layout, index) + layout.fields[index].skipBefore;
}

// Field `index` at its place in a line that holds at least kColumns columns and is not
// cut, every field before it having taken its width. A short character item is taken
// in one load of the word that ends with its columns (or starts with them, near the
// line's start) and stored at once; anything else as readPlainField reads it.
template <const InputLayout& layout, size_t kColumns, size_t index, class Target>
[[gnu::always_inline]] inline bool readPlacedField(const char* data, Target& target) {
  constexpr InputField step = layout.fields[index];
  constexpr size_t kColumn = laidOutColumn(layout, index);
  using Item = std::remove_cv_t<Target>;
  if constexpr (std::is_same_v<Item, Skipped>) {
    // Its columns are there, or after the last stored field, where it cannot fail.
    return true;
  } else if constexpr (std::is_array_v<Item> && std::endian::native == std::endian::little) {
    constexpr size_t kLength = std::extent_v<Item>;
    constexpr size_t kWidth = step.field.width;
    constexpr size_t kTaken = std::min(kWidth, kLength);  // the last kTaken columns
    constexpr size_t kFirst = kColumn + kWidth - kTaken, kEnd = kColumn + kWidth;
    using Word = std::conditional_t<(kLength <= 4), uint32_t, uint64_t>;
    constexpr size_t kWord = sizeof(Word);
    if constexpr (kLength <= 8 && kTaken >= 1 && kEnd <= kColumns && kWord <= kColumns) {
      Word word;
      if constexpr (kEnd >= kWord) {
        std::memcpy(&word, data + kEnd - kWord, kWord);
        word >>= 8 * (kWord - kTaken) % (8 * kWord);
      } else {
        std::memcpy(&word, data + kFirst, kWord);
        if constexpr (kTaken < kWord) word &= (Word{1} << (8 * kTaken)) - 1;
      }
      if constexpr (kTaken < kWord) word |= static_cast<Word>(0x2020202020202020u) << (8 * kTaken);
      std::memcpy(target, &word, kLength);
      return true;
    }
  }
  if constexpr (!std::is_same_v<Item, Skipped>) {
    Cursor cursor{data, kColumns, false, kColumn - step.skipBefore};
    return readPlainField<layout, index>(cursor, target);
  }
}

#if defined(__SSE2__) && defined(__x86_64__)
inline constexpr bool kClassifiedLines = true;
#else
inline constexpr bool kClassifiedLines = false;
#endif

__extension__ typedef unsigned __int128 ColumnMask;

// Where the numeric fields of a layout's first `count` fields lie: bit c for column c.
struct NumericColumns {
  ColumnMask numeric = 0;  // every column of a numeric field
  ColumnMask starts = 0;   // the first column of each
  ColumnMask integer = 0;  // every column of an integer field
  // The column of each real field's point where it stands before the field's last d
  // digits; `pointsKnown` when every real field has one (1 <= d < w).
  ColumnMask points = 0;
  bool pointsKnown = true;
  bool fit = true;  // the fields end within 128 columns, none wider than 8
};

// Whether a numeric field from column `first` is one the whole-line ways take: at most
// eight columns, all within the first 128.
constexpr bool classifiable(const Field& field, size_t first) {
  return field.width <= 8 && first + field.width <= 128;
}

constexpr NumericColumns numericColumns(const InputLayout& layout, size_t count) {
  NumericColumns columns;
  for (size_t i = 0; i < count; ++i) {
    const Field& field = layout.fields[i].field;
    if (field.kind == FieldKind::character) continue;
    size_t first = laidOutColumn(layout, i);
    if (!classifiable(field, first)) {
      columns.fit = false;
      return columns;
    }
    ColumnMask own = ((ColumnMask{1} << field.width) - 1) << first;
    columns.numeric |= own;
    columns.starts |= ColumnMask{1} << first;
    if (field.kind == FieldKind::integer) columns.integer |= own;
    if (field.kind == FieldKind::real) {
      if (field.decimals >= 1 && field.decimals < field.width)
        columns.points |= ColumnMask{1} << (first + field.width - 1 - field.decimals);
      else
        columns.pointsKnown = false;
    }
  }
  if (columns.points == 0) columns.pointsKnown = false;
  return columns;
}

// The columns of a line sorted into what numbers are made of, sixteen at a time: a
// mask of each kind, and a byte for each column: a digit's value, kMinusLane for a
// minus, kPointLane for a point, 0 for anything else and after the line.
inline constexpr char kMinusLane = static_cast<char>(0x80);
inline constexpr char kPointLane = 0x40;
inline constexpr uint64_t kLanes = 0x0101010101010101u;

template <size_t kColumns>
struct ClassifiedLine {
  static constexpr size_t kBlocks = (kColumns + 15) / 16;
  ColumnMask blank = 0, minus = 0, point = 0, digit = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // The column bytes sixteen at a time, one block more of zeros. Kept as blocks, so
  // that a field's bytes come from them by shifts, not through memory.
  __m128i values[kBlocks + 1];
#endif
};

#if defined(__SSE2__) && defined(__x86_64__)

template <size_t kColumns>
[[gnu::always_inline]] inline void classifyLine(const char* data, ClassifiedLine<kColumns>& line) {
  constexpr size_t kBlocks = ClassifiedLine<kColumns>::kBlocks;
  static_assert(kColumns >= 16 && kBlocks <= 8);
  const __m128i blank = _mm_set1_epi8(' '), minus = _mm_set1_epi8('-'), point = _mm_set1_epi8('.'),
                zero = _mm_set1_epi8('0'), belowZero = _mm_set1_epi8('0' - 1),
                aboveNine = _mm_set1_epi8('9' + 1), minusLane = _mm_set1_epi8(kMinusLane),
                pointLane = _mm_set1_epi8(kPointLane);
  uint64_t masks[4][2] = {};
#pragma GCC unroll 8
  for (size_t block = 0; block < kBlocks; ++block) {
    __m128i bytes;
    if (16 * block + 16 <= kColumns) {
      bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * block));
    } else {
      // The last block, partly past the line: the sixteen bytes that end with the line,
      // moved down, zeros after them.
      bytes =
          _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + kColumns - 16)),
                         16 - kColumns % 16);
    }
    // Bytes from 0x80 count as negative and so as no digit.
    __m128i digits =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, belowZero), _mm_cmplt_epi8(bytes, aboveNine));
    __m128i minuses = _mm_cmpeq_epi8(bytes, minus), points = _mm_cmpeq_epi8(bytes, point);
    size_t word = block / 4, shift = 16 * (block % 4);
    auto bits = [](__m128i lanes) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes)));
    };
    masks[0][word] |= bits(_mm_cmpeq_epi8(bytes, blank)) << shift;
    masks[1][word] |= bits(minuses) << shift;
    masks[2][word] |= bits(points) << shift;
    masks[3][word] |= bits(digits) << shift;
    line.values[block] = _mm_or_si128(
        _mm_and_si128(_mm_sub_epi8(bytes, zero), digits),
        _mm_or_si128(_mm_and_si128(minuses, minusLane), _mm_and_si128(points, pointLane)));
  }
  line.values[kBlocks] = _mm_setzero_si128();
  auto join = [](const uint64_t(&halves)[2]) {
    return static_cast<ColumnMask>(halves[0]) | (static_cast<ColumnMask>(halves[1]) << 64);
  };
  line.blank = join(masks[0]);
  line.minus = join(masks[1]);
  line.point = join(masks[2]);
  line.digit = join(masks[3]);
}

// The eight column bytes from `column` on.
template <size_t column, size_t kColumns>
[[gnu::always_inline]] inline uint64_t columnLanes(const ClassifiedLine<kColumns>& line) {
  constexpr size_t kBlock = column / 16, kAt = column % 16;
  __m128i lanes = _mm_srli_si128(line.values[kBlock], kAt);
  if constexpr (kAt > 8)
    lanes = _mm_or_si128(lanes, _mm_slli_si128(line.values[kBlock + 1], 16 - kAt));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(lanes));
}

#else

template <size_t kColumns>
void classifyLine(const char*, ClassifiedLine<kColumns>&) {}

template <size_t column, size_t kColumns>
uint64_t columnLanes(const ClassifiedLine<kColumns>&) {
  return 0;
}

#endif

// Eight digit values, the first in the lowest byte, as one number.
[[gnu::always_inline]] inline uint32_t eightDigits(uint64_t lanes) {
  lanes = lanes * 10 + (lanes >> 8);  // pairs in bytes 0, 2, 4 and 6
  constexpr uint64_t kPairs = 0x000000ff000000ffu;
  return static_cast<uint32_t>(((lanes & kPairs) * (100 + (uint64_t{1000000} << 32)) +
                                ((lanes >> 16) & kPairs) * (1 + (uint64_t{10000} << 32))) >>
                               32);
}

// The first `count` digit values of `lanes` (the first in the lowest byte, nothing
// above them) as one number, with fewer steps for fewer digits.
template <size_t count>
[[gnu::always_inline]] inline uint32_t leadingDigits(uint64_t lanes) {
  static_assert(count >= 1 && count <= 8);
  if constexpr (count == 1) {
    return static_cast<uint32_t>(lanes);
  } else if constexpr (count == 2) {
    return static_cast<uint32_t>(lanes & 0xff) * 10 + static_cast<uint32_t>(lanes >> 8);
  } else if constexpr (count <= 4) {
    auto word = static_cast<uint32_t>(lanes) << (8 * (4 - count));
    word = word * 10 + (word >> 8);  // pairs in bytes 0 and 2
    return (word & 0xff) * 100 + ((word >> 16) & 0xff);
  } else {
    return eightDigits(lanes << (8 * (8 - count)));
  }
}

// Whether every numeric field of a classified line is right-aligned in the plain shape
// (without TABs or a plus sign, which go the longer way): blanks, then a minus, digits
// and points up to its last column, the minus only first, no point in an integer field.
template <size_t kColumns>
[[gnu::always_inline]] inline bool rightAligned(const ClassifiedLine<kColumns>& line,
                                                const NumericColumns& columns) {
  ColumnMask known = line.blank | line.minus | line.point | line.digit;
  ColumnMask nonBlank = columns.numeric & ~line.blank;
  // Columns of a field that follow one of its non-blank columns.
  ColumnMask following = (nonBlank << 1) & columns.numeric & ~columns.starts;
  return (known & columns.numeric) == columns.numeric &&
         (following & (line.blank | line.minus)) == 0 && (line.point & columns.integer) == 0;
}

// A right-aligned numeric field of the classified line: false only for two points.
struct ClassifiedNumber {
  uint32_t digits = 0;
  int fraction = -1;  // digits after the point, -1 without one
  bool negative = false;
};

template <size_t kColumns, size_t column, size_t width>
[[gnu::always_inline]] inline bool takeClassified(const ClassifiedLine<kColumns>& line,
                                                  ClassifiedNumber& number) {
  static_assert(width >= 1 && width <= 8 && column + width <= kColumns);
  uint64_t lanes = columnLanes<column>(line);
  if constexpr (width < 8) lanes &= (uint64_t{1} << (8 * width)) - 1;
  uint64_t point = lanes & (kLanes * kPointLane);
  if ((point & (point - 1)) != 0) return false;
  number.negative = (lanes & (kLanes * 0x80)) != 0;
  lanes &= kLanes * 0x0f;
  if (point != 0) {
    // The point's byte goes; the digits before it move up into its place.
    int at = __builtin_ctzll(point) / 8;
    uint64_t below = (uint64_t{1} << (8 * at)) - 1;
    uint64_t above = at == 7 ? 0 : ~((uint64_t{1} << (8 * (at + 1))) - 1);
    lanes = ((lanes & below) << 8) | (lanes & above);
    number.fraction = static_cast<int>(width) - 1 - at;
  }
  // The digits end in the field's last column.
  number.digits = leadingDigits<width>(lanes);
  return true;
}

// The same for a real field whose one point is known to stand before its last
// `decimals` digits: the point's place and the scale are constants.
template <size_t kColumns, size_t column, size_t width, size_t decimals>
[[gnu::always_inline]] inline void takePointInPlace(const ClassifiedLine<kColumns>& line,
                                                    ClassifiedNumber& number) {
  static_assert(width >= 2 && width <= 8 && decimals >= 1 && decimals < width);
  constexpr size_t kAt = width - 1 - decimals;
  constexpr uint64_t kBelow = (uint64_t{1} << (8 * kAt)) - 1;
  uint64_t lanes = columnLanes<column>(line);
  if constexpr (width < 8) lanes &= (uint64_t{1} << (8 * width)) - 1;
  number.negative = (lanes & (kLanes * 0x80)) != 0;
  // The point's byte goes; the digits after it move down into its place.
  lanes &= kLanes * 0x0f;
  lanes = (lanes & kBelow) | ((lanes >> 8) & ~kBelow);
  number.fraction = static_cast<int>(decimals);
  number.digits = leadingDigits<width - 1>(lanes);
}

inline constexpr uint32_t kPowersOfTenBelow9[] = {1,      10,      100,      1000,     10000,
                                                  100000, 1000000, 10000000, 100000000};

// A right-aligned numeric field's number into its item of field `index`: false only for
// an integer outside the item's range.
template <const InputLayout& layout, size_t index, class Target>
[[gnu::always_inline]] inline bool storeClassified(const ClassifiedNumber& number, Target& target) {
  constexpr InputField step = layout.fields[index];
  constexpr uint32_t kWidth = step.field.width;
  static_assert(kWidth <= 8, "a classified field has at most 8 digits");
  using Item = std::remove_cv_t<Target>;
  if constexpr (step.field.kind == FieldKind::real) {
    static_assert(step.field.decimals <= kExactPowerLimit);
    // At most 8 digits are below 10^8, and a point leaves at most 7 after it: the product
    // with 10^-places is the quotient (nearestQuotient), here without its checks.
    constexpr int kDecimals = step.field.decimals;
    // No nonzero digit is 0.0, positive, as the field text conversion has it.
    float value = 0.0f;
    if (number.digits != 0) {
      value = number.fraction >= 0 ? static_cast<float>(static_cast<double>(number.digits) *
                                                        kInverseShortPowers[number.fraction])
                                   : nearestQuotient(number.digits, kDecimals);
      if (number.negative) value = -value;
    }
    target = value;
    return true;
  } else {
    int32_t magnitude = static_cast<int32_t>(number.digits);
    int32_t value = number.negative ? -magnitude : magnitude;
    // A field too narrow for a value outside the item's range needs no check.
    constexpr int32_t kMost = static_cast<int32_t>(kPowersOfTenBelow9[kWidth]) - 1;
    if constexpr (kMost <= std::numeric_limits<Item>::max() &&
                  -kMost >= std::numeric_limits<Item>::min()) {
      target = static_cast<Item>(value);
      return true;
    } else {
      return storeInteger<Item>({value, 0}, target) == 0;
    }
  }
}

// Field `index` of a right-aligned classified line into its item; with `pointsInPlace`,
// each real field's point is where its decimals put it.
template <const InputLayout& layout, size_t kColumns, bool pointsInPlace, size_t index,
          class Target>
[[gnu::always_inline]] inline bool readClassifiedField(const ClassifiedLine<kColumns>& line,
                                                       const char* data, Target& target) {
  constexpr InputField step = layout.fields[index];
  constexpr size_t kColumn = laidOutColumn(layout, index);
  if constexpr (step.field.kind == FieldKind::character) {
    return readPlacedField<layout, kColumns, index>(data, target);
  } else {
    ClassifiedNumber number;
    if constexpr (pointsInPlace && step.field.kind == FieldKind::real) {
      takePointInPlace<kColumns, kColumn, step.field.width, step.field.decimals>(line, number);
    } else if (!takeClassified<kColumns, kColumn, step.field.width>(line, number)) {
      return false;
    }
    return storeClassified<layout, index>(number, target);
  }
}

// Where every point stands in place, the digits of all numeric fields are gathered at
// once: each field's digit columns (all but its point's) go right-aligned into one lane
// of four bytes, or two for more than four digits, by byte shuffles whose patterns are
// worked out at compile time, and two multiply-adds make each lane's number.
inline constexpr size_t kMaxGatherVectors = 8;
inline constexpr size_t kMaxGatherLanes = 4 * kMaxGatherVectors;

struct GatherPlan {
  uint8_t firstLane[kMaxInputFields] = {};
  uint8_t laneCount[kMaxInputFields] = {};  // 0 for a character field
  size_t vectors = 0;
  bool fit = true;
  // For each vector of four lanes and each block of sixteen columns: where each of the
  // vector's bytes comes from in the block, 0x80 for none.
  alignas(16) uint8_t shuffles[kMaxGatherVectors][8][16] = {};
  bool uses[kMaxGatherVectors][8] = {};
};

constexpr GatherPlan gatherPlan(const InputLayout& layout, size_t count) {
  GatherPlan plan;
  for (auto& vector : plan.shuffles)
    for (auto& block : vector)
      for (uint8_t& byte : block) byte = 0x80;
  size_t lane = 0;
  auto put = [&plan](size_t into, const size_t* columns, size_t digits) {
    for (size_t j = 0; j < digits; ++j) {
      size_t column = columns[j];
      plan.shuffles[into / 4][column / 16][4 * (into % 4) + 4 - digits + j] =
          static_cast<uint8_t>(column % 16);
      plan.uses[into / 4][column / 16] = true;
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const Field& field = layout.fields[i].field;
    if (field.kind == FieldKind::character) continue;
    size_t first = laidOutColumn(layout, i);
    if (!classifiable(field, first)) {
      plan.fit = false;
      return plan;
    }
    size_t point = field.kind == FieldKind::real ? first + field.width - 1 - field.decimals : 0;
    size_t columns[8] = {};
    size_t digits = 0;
    for (size_t column = first; column < first + field.width; ++column) {
      if (field.kind != FieldKind::real || column != point) columns[digits++] = column;
    }
    size_t lanes = digits <= 4 ? 1 : 2;
    if (lane + lanes > kMaxGatherLanes) {
      plan.fit = false;
      return plan;
    }
    plan.firstLane[i] = static_cast<uint8_t>(lane);
    plan.laneCount[i] = static_cast<uint8_t>(lanes);
    if (lanes == 1) {
      put(lane, columns, digits);
    } else {
      put(lane, columns, digits - 4);
      put(lane + 1, columns + digits - 4, 4);
    }
    lane += lanes;
  }
  plan.vectors = (lane + 3) / 4;
  return plan;
}

template <const InputLayout& layout, size_t count>
inline constexpr GatherPlan kGatherPlan = gatherPlan(layout, count);

#if defined(__SSE2__) && defined(__SSSE3__) && defined(__x86_64__)
inline constexpr bool kGatheredLines = true;
#else
inline constexpr bool kGatheredLines = false;
#endif

// Each lane's number, and for each vector the bytes that held a minus (bit per byte).
struct GatheredDigits {
  alignas(16) uint32_t lanes[kMaxGatherLanes];
  uint32_t minus[kMaxGatherVectors];
};

#if defined(__SSE2__) && defined(__SSSE3__) && defined(__x86_64__)

template <const GatherPlan& plan, size_t kColumns, size_t vector, size_t... block>
[[gnu::always_inline]] inline void gatherVector(const ClassifiedLine<kColumns>& line,
                                                GatheredDigits& digits,
                                                std::index_sequence<block...>) {
  __m128i bytes = _mm_setzero_si128();
  auto take = [&]<size_t b>() {
    if constexpr (plan.uses[vector][b]) {
      const __m128i shuffle =
          _mm_load_si128(reinterpret_cast<const __m128i*>(plan.shuffles[vector][b]));
      bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(line.values[b], shuffle));
    }
  };
  (take.template operator()<block>(), ...);
  digits.minus[vector] = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
  // Digit values alone (a minus or point byte is 0 then), in pairs, then in fours.
  __m128i pairs =
      _mm_maddubs_epi16(_mm_and_si128(bytes, _mm_set1_epi8(0x0f)), _mm_set1_epi16(0x010a));
  _mm_store_si128(reinterpret_cast<__m128i*>(digits.lanes + 4 * vector),
                  _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064)));
}

template <const GatherPlan& plan, size_t kColumns, size_t... vector>
[[gnu::always_inline]] inline void gatherDigits(const ClassifiedLine<kColumns>& line,
                                                GatheredDigits& digits,
                                                std::index_sequence<vector...>) {
  constexpr size_t kBlocks = ClassifiedLine<kColumns>::kBlocks;
  static_assert(kBlocks <= 8);
  (gatherVector<plan, kColumns, vector>(line, digits, std::make_index_sequence<kBlocks>{}), ...);
}

#else

template <const GatherPlan& plan, size_t kColumns, size_t... vector>
void gatherDigits(const ClassifiedLine<kColumns>&, GatheredDigits&,
                  std::index_sequence<vector...>) {}

#endif

// Field `index` from the gathered digits into its item.
template <const InputLayout& layout, const GatherPlan& plan, size_t kColumns, size_t index,
          class Target>
[[gnu::always_inline]] inline bool readGatheredField(const GatheredDigits& digits, const char* data,
                                                     Target& target) {
  constexpr InputField step = layout.fields[index];
  if constexpr (step.field.kind == FieldKind::character) {
    return readPlacedField<layout, kColumns, index>(data, target);
  } else {
    constexpr size_t kLane = plan.firstLane[index];
    constexpr auto minusOf = [](const GatheredDigits& d, size_t lane) {
      return (d.minus[lane / 4] >> (4 * (lane % 4))) & 0xfu;
    };
    ClassifiedNumber number;
    uint32_t minus = minusOf(digits, kLane);
    if constexpr (plan.laneCount[index] == 1) {
      number.digits = digits.lanes[kLane];
    } else {
      number.digits = digits.lanes[kLane] * 10000 + digits.lanes[kLane + 1];
      minus |= minusOf(digits, kLane + 1);
    }
    number.negative = minus != 0;
    if constexpr (step.field.kind == FieldKind::real) number.fraction = step.field.decimals;
    return storeClassified<layout, index>(number, target);
  }
}

// A line that holds all the columns of the fields that store something, each field of
// the plain shape: every field at a place known beforehand. The fields before the first
// that is not plain are read as readFields reads them; false from there on, the rest
// left alone. Where the numeric fields are right-aligned, as catalogs write them, the
// line's columns are sorted at once and each field's digits taken as one word.
template <const InputLayout& layout, size_t... index, class... Targets>
[[gnu::always_inline]] inline bool readPlainLine(const InputRecord& record,
                                                 std::index_sequence<index...>,
                                                 Targets&... targets) {
  // Skipped fields at the end need no columns: the line is not cut, so they cannot fail.
  constexpr size_t kColumns =
      std::max({size_t{0}, (std::is_same_v<std::remove_cv_t<Targets>, Skipped>
                                ? size_t{0}
                                : laidOutColumns(layout, index + 1))...});
  constexpr NumericColumns kNumeric = numericColumns(layout, sizeof...(index));
  if (record.cut || record.length < kColumns) return false;
  if constexpr (kClassifiedLines && kNumeric.fit && kNumeric.numeric != 0 && kColumns >= 16) {
    ClassifiedLine<kColumns> line;
    classifyLine(record.data, line);
    if (rightAligned(line, kNumeric)) {
      // Mostly every point stands where the field's decimals put it.
      if constexpr (kNumeric.pointsKnown) {
        if ((line.point & kNumeric.numeric) == kNumeric.points) {
          if constexpr (kGatheredLines && kGatherPlan<layout, sizeof...(index)>.fit) {
            GatheredDigits digits;
            gatherDigits<kGatherPlan<layout, sizeof...(index)>>(
                line, digits,
                std::make_index_sequence<kGatherPlan<layout, sizeof...(index)>.vectors>{});
            return (
                readGatheredField<layout, kGatherPlan<layout, sizeof...(index)>, kColumns, index>(
                    digits, record.data, targets) &&
                ...);
          }
          return (readClassifiedField<layout, kColumns, true, index>(line, record.data, targets) &&
                  ...);
        }
      }
      return (readClassifiedField<layout, kColumns, false, index>(line, record.data, targets) &&
              ...);
    }
  }
  // Seen through its first kColumns columns, the line reads as it stands: no field that
  // stores something reaches past them.
  return (readPlacedField<layout, kColumns, index>(record.data, targets) && ...);
}

[[gnu::noinline, gnu::cold]] int raiseReadFailure(UnitNumber unit, int error,
                                                  StatusRequest request);

}  // namespace detail

// readFields over a layout for items whose types are known at compile time: each
// field is read by code made for it, with the same results. The items are int32_t,
// int16_t, int8_t and float variables, character arrays or spans, and Skipped; one to
// each data field of the layout from its first, and of the field's kind.
template <const InputLayout& layout, class... Targets>
[[gnu::always_inline]] inline int readLaidOut(const InputRecord& record, Targets&&... targets) {
  static_assert(sizeof...(Targets) <= layout.count, "more items than the layout's fields");
  constexpr auto kFields = std::index_sequence_for<Targets...>{};
  if (detail::readPlainLine<layout>(record, kFields, targets...)) return 0;
  detail::Cursor cursor{record.data, record.length, record.cut};
  return detail::readLaidFields<layout>(cursor, kFields, targets...);
}

// readFormatted for such items: fetches the unit's next record and reads it.
template <const InputLayout& layout, class... Targets>
[[gnu::always_inline]] inline int readLaidOut(UnitNumber unit, StatusRequest request,
                                              Targets&&... targets) {
  InputRecord record;
  // A failed fetch has been raised already.
  if (int status = fetchRecord(unit, record, request)) return status;
  int error = readLaidOut<layout>(record, targets...);
  return error == 0 ? 0 : detail::raiseReadFailure(unit, error, request);
}

}  // namespace rio
