// The whole-line planner: which way a line of a layout is read (placed fields, classified
// columns, gathered digits), worked out at compile time over the kernels of kernels.h;
// part of input.h, which includes it after input_fields.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "recordio/kernels/kernels.h"

namespace rio::detail {

using kernels::ColumnMask;
using kernels::GatheredDigits;
using kernels::kLanes;
using kernels::kMaxGatherLanes;
using kernels::kMaxGatherVectors;
using kernels::kNoColumn;
using kernels::kPointLane;
template <size_t kColumns>
using ClassifiedLine = kernels::active::ClassifiedLine<kColumns>;

// The columns that the first `count` fields of a layout take, with the skips before them.
constexpr size_t laidOutColumns(const InputLayout& layout, size_t count) {
  size_t columns = 0;
  for (size_t i = 0; i < count; ++i)
    columns += layout.fields[i].skipBefore + layout.fields[i].field.width;
  return columns;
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
  uint64_t lanes = kernels::active::columnLanes<column>(line);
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
  uint64_t lanes = kernels::active::columnLanes<column>(line);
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
    // A field of one column holds a minus or a digit, not both: it needs no sign.
    int32_t value = kWidth > 1 && number.negative ? -magnitude : magnitude;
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
// worked out at compile time (the plan below), then each lane's four bytes make one number
// (the kernel's gatherDigits).
struct GatherPlan {
  uint8_t firstLane[kMaxInputFields] = {};
  uint8_t laneCount[kMaxInputFields] = {};  // 0 for a character field
  size_t vectors = 0;
  bool fit = true;
  // For each vector of four lanes and each block of sixteen columns: where each of the
  // vector's bytes comes from in the block, kNoColumn for none.
  alignas(16) uint8_t shuffles[kMaxGatherVectors][8][16] = {};
  bool uses[kMaxGatherVectors][8] = {};
};

constexpr GatherPlan gatherPlan(const InputLayout& layout, size_t count) {
  GatherPlan plan;
  for (auto& vector : plan.shuffles)
    for (auto& block : vector)
      for (uint8_t& byte : block) byte = kNoColumn;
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
  if constexpr (kNumeric.fit && kNumeric.numeric != 0 && kColumns >= 16) {
    ClassifiedLine<kColumns> line;
    kernels::active::classifyLine(record.data, line);
    if (rightAligned(line, kNumeric)) {
      // Mostly every point stands where the field's decimals put it.
      if constexpr (kNumeric.pointsKnown) {
        if ((line.point & kNumeric.numeric) == kNumeric.points) {
          if constexpr (kernels::active::kGathers && kGatherPlan<layout, sizeof...(index)>.fit) {
            GatheredDigits digits;
            kernels::active::gatherDigits<kGatherPlan<layout, sizeof...(index)>>(line, digits);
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

}  // namespace rio::detail
