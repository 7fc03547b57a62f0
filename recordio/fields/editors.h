// The field editors that both ways of output share: the steps that output.cpp carries
// out at run time, and the typed statements of output.h, which inline them with
// constant widths. Each writes into blanks and so puts only the text's own characters.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rio::detail {

// Records up to this length are assembled in place, without the heap.
inline constexpr size_t kInlineRecord = 256;

inline void fill(char* out, int width, char c) {
  std::memset(out, c, static_cast<size_t>(width));
}

inline constexpr auto kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

inline constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The decimal digits of `value` (at least one), ending just before `end`; returns the first.
inline char* putDigits(uint32_t value, char* end) {
  while (value >= 100) {
    uint32_t rest = value / 100;
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value - 100 * rest)], 2);
    value = rest;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * value], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Exactly `count` decimal digits of `value` (< 10^count), zeros in front, ending just
// before `end`: groups of four apart, so that the divisions do not wait on each other.
template <int count>
[[gnu::always_inline]] inline void putAllDigits(uint32_t value, char* end) {
  if constexpr (count > 4) {
    uint32_t rest = value / 10000;
    putAllDigits<4>(value - 10000 * rest, end);
    putAllDigits<count - 4>(rest, end - 4);
  } else if constexpr (count >= 2) {
    uint32_t rest = value / 100;
    std::memcpy(end - 2, &kDigitPairs[2 * (value - 100 * rest)], 2);
    putAllDigits<count - 2>(rest, end - 2);
  } else if constexpr (count == 1) {
    end[-1] = static_cast<char>('0' + value);
  }
}

[[gnu::always_inline]] inline void putInteger(int32_t value, int width, char* out) {
  bool negative = value < 0;
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int room = width - (negative ? 1 : 0);  // columns for the digits
  if (room < 1 || (room < 10 && magnitude >= kPowersOfTen[static_cast<size_t>(room)]))
    return fill(out, width, '*');
  char* first = putDigits(magnitude, out + width);
  if (negative) first[-1] = '-';
}

// |x| * 10^d in units of the last decimal, already rounded: digits, the point in front of
// the last d of them, no zero in front of the point unless d = 0.
[[gnu::always_inline]] inline void putUnits(uint32_t units, bool negative, int width, int decimals,
                                            char* out) {
  int room = width - (negative ? 1 : 0);  // columns for the digits and the point
  int least = decimals + (decimals == 0 ? 2 : 1);
  if (room < least || (room <= 20 && units >= kPowersOfTen[static_cast<size_t>(room - 1)]))
    return fill(out, width, '*');
  char* at = out + width;
  for (int left = decimals; left >= 2; left -= 2) {
    uint32_t rest = units / 100;
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (units - 100 * rest)], 2);
    units = rest;
  }
  if (decimals % 2 != 0) {
    uint32_t rest = units / 10;
    *--at = static_cast<char>('0' + (units - 10 * rest));
    units = rest;
  }
  *--at = '.';
  if (units != 0 || decimals == 0) at = putDigits(units, at);
  if (negative) at[-1] = '-';
}

// Fw.d for any finite or non-finite value from its exact decimal digits; the slow way,
// kept out of line.
void editRealExactly(float value, int width, int decimals, char* out);

// The fast way for Fw.d works on y = |x| * 10^d exactly: with x = M * 2^-k (M < 2^24),
// y = M * 10^d / 2^k, and M * 10^d < 2^61 for d up to 11. When y < 10^7, at most 7
// significant digits reach the d-th decimal (m <= 7), so the rule rounds there: the
// result is y16, the 16-digit rounding of y, rounded half up to a whole number. The
// step of the 16-digit grid is 10^(m - 16) in these units (10^(m - 1) <= y < 10^m), at
// most 10^-9: floor(y) + 1/2 and floor(y) + 1 lie on it, so y16 stays within
// [floor(y), floor(y) + 1] and reaches the half whenever y does. It could reach it from
// below only if y lay less than half a step under it. But y = M * 5^d / 2^(k - d), so
// its distance from the half is 0 or at least 2^-(k - d) > 10^(m - 1) / (2^24 * 5^d),
// more than half a step, 10^(m - 16) / 2, because 5^d <= 5^11 < 2 * 10^15 / 2^24. So
// y16 rounds as y does: up exactly when the bit below the units is set. A carry of y16
// into a new digit (9999999.99...) moves the rounding one digit left but lands on a
// whole number all the same.
inline constexpr int kFastDecimals = 11;
inline constexpr uint64_t kFastScaled = 10'000'000;
inline constexpr int kNarrowField = 8;

[[gnu::always_inline]] inline void putReal(float value, int width, int decimals, char* out) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t biased = (bits >> 23) & 0xffu;
  if (decimals <= kFastDecimals && biased != 0xffu) {
    uint64_t mantissa = biased == 0 ? bits & 0x7fffffu : (bits & 0x7fffffu) | 0x800000u;
    int shift = biased == 0 ? 149 : 150 - static_cast<int>(biased);  // y = scaled / 2^shift
    uint64_t scaled = mantissa * kPowersOfTen[static_cast<size_t>(decimals)];
    if (shift > 0) {
      // Beyond 61 bits of shift, y < 2^61 / 2^62 shows no unit.
      uint64_t whole = shift < 62 ? scaled >> shift : 0;
      if (whole < kFastScaled) {
        auto units = static_cast<uint32_t>(whole);
        if (shift < 62) units += static_cast<uint32_t>((scaled >> (shift - 1)) & 1u);
        return putUnits(units, (bits >> 31) != 0 && units != 0, width, decimals, out);
      }
      // 10^7 lies on both grids, so the shown value is at least 10^7 units, which with
      // the point take more than kNarrowField columns.
      if (width <= kNarrowField) return fill(out, width, '*');
    }
  }
  editRealExactly(value, width, decimals, out);
}

// Aw; the value's bytes are read no further than its length.
[[gnu::always_inline]] inline void putCharacters(std::string_view value, int width, char* out) {
  size_t w = static_cast<size_t>(width);
  size_t n = std::min(w, value.size());
  char* to = out + (w - n);
  const char* from = value.data();
  if (n >= 4 && n <= 8) {  // two words of four, overlapping when n < 8
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    std::memcpy(to, from, n);
  }
}

// Editors for one shape of field, for the typed statements, whose shapes are constants:
// each writes every column of its field, blanks too, with a few loads and stores and no
// branch on the digits, and leaves to the editors above what it does not cover.

// The integers that fit three columns, -99 to 999, right-aligned in three columns and a
// blank, at 4 * (value + 99); then three asterisks.
inline constexpr int kShortIntegerLow = -99;
inline constexpr int kShortIntegerHigh = 999;
inline constexpr size_t kShortIntegerStars = kShortIntegerHigh - kShortIntegerLow + 1;

inline constexpr auto kShortIntegers = [] {
  std::array<char, 4 * (kShortIntegerStars + 1)> table{};
  table.fill(' ');
  for (int value = kShortIntegerLow; value <= kShortIntegerHigh; ++value) {
    char* at = &table[4 * static_cast<size_t>(value - kShortIntegerLow) + 3];
    int magnitude = value < 0 ? -value : value;
    do {
      *--at = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
  }
  for (size_t i = 0; i < 3; ++i) table[4 * kShortIntegerStars + i] = '*';
  return table;
}();

// For n < 100, the two columns that end a right-aligned number, at 2 * (100 * form + n):
// form 0 leads the number, with a blank for a leading zero and two for 0; form 1 leads a
// negative one, with a minus in front of one digit and " -" for 0 (whose digits start in
// the next pair); form 2 follows other digits. For n >= 10 all three are its digits.
inline constexpr auto kPairForms = [] {
  std::array<char, 600> pairs{};
  for (size_t form = 0; form < 3; ++form) {
    for (size_t n = 0; n < 100; ++n) {
      char* pair = &pairs[2 * (100 * form + n)];
      pair[0] = static_cast<char>('0' + n / 10);
      pair[1] = static_cast<char>('0' + n % 10);
      if (form == 2 || n >= 10) continue;
      pair[0] = form == 1 ? '-' : ' ';
      if (n == 0) {
        pair[0] = ' ';
        pair[1] = form == 1 ? '-' : ' ';
      }
    }
  }
  return pairs;
}();

// Where kShortIntegers holds the text of `value` in `width` (2 or 3) columns, asterisks
// too: that many characters from there, then a blank.
template <int width>
[[gnu::always_inline]] inline const char* shortIntegerText(int32_t value) {
  static_assert(width == 2 || width == 3);
  constexpr auto negatives = static_cast<uint32_t>(kPowersOfTen[width - 1] - 1);  // that fit
  constexpr auto fitting = negatives + static_cast<uint32_t>(kPowersOfTen[width]);
  constexpr size_t toEntry = static_cast<size_t>(-kShortIntegerLow) - negatives;
  uint32_t index = static_cast<uint32_t>(value) + negatives;
  size_t entry = index < fitting ? index + toEntry : kShortIntegerStars;
  return &kShortIntegers[4 * entry + 3 - width];
}

// Iw: I1 by one comparison; I2 and I3 by one table entry for every value, asterisks
// too; for w from 4 to 9 a value of w digits without a loop.
template <int width>
[[gnu::always_inline]] inline void putIntegerField(int32_t value, char* out) {
  if constexpr (width == 1) {
    *out = static_cast<uint32_t>(value) < 10 ? static_cast<char>('0' + value) : '*';
  } else if constexpr (width <= 3) {
    std::memcpy(out, shortIntegerText<width>(value), width);
  } else {
    if constexpr (width >= 4 && width <= 9) {
      constexpr auto low = static_cast<uint32_t>(kPowersOfTen[width - 1]);
      constexpr auto high = static_cast<uint32_t>(kPowersOfTen[width]);
      if (static_cast<uint32_t>(value) - low < high - low) [[likely]]
        return putAllDigits<width>(static_cast<uint32_t>(value), out + width);
    }
    putInteger(value, width, out);
  }
}

// The `columns` (1 to 4) in front of the point of a value whose whole part is `whole`,
// right-aligned with its minus; `whole` < 10^columns, or 10^(columns - 1) when negative.
template <int columns>
[[gnu::always_inline]] inline void putWholePart(uint32_t whole, bool negative, char* out) {
  static_assert(columns >= 1 && columns <= 4);
  if constexpr (columns <= 2) {
    std::memcpy(out, &kPairForms[2 * (100 * negative + whole) + 2 - columns], columns);
  } else {
    uint32_t high = whole / 100;
    uint32_t low = whole - 100 * high;
    // The minus leads the high pair unless a single digit in the low one takes it.
    bool lowLeads = high == 0;
    bool lowTakesMinus = negative && lowLeads && low < 10;
    size_t highForm = negative && !lowTakesMinus;
    size_t lowForm = lowLeads ? lowTakesMinus : 2;
    const char* highPair = &kPairForms[2 * (100 * highForm + high)];
    if constexpr (columns == 4)
      std::memcpy(out, highPair, 2);
    else
      out[0] = highPair[1];
    std::memcpy(out + columns - 2, &kPairForms[2 * (100 * lowForm + low)], 2);
  }
}

// Fw.d for d of 1 or 2 and 1 to 4 columns in front of the point, which shows less
// than 10^5: values of 2^23 or more, infinities and NaN are asterisks. Below, |x| * 10^d
// has at most 24 + 5 significant bits and so is exact in a double, y; y + 1/2 is exact
// too from 2^-22 on, and below that stays under 1. Its whole part is y rounded half up,
// which for y < 10^7 is the rule's rounding (see putReal). So the field holds the value
// when y < 10^(w - 1) - 1/2, or 10^(w - 2) - 1/2 for a minus; a negative value that
// shows as zero (y < 1/2) fits either way.
template <int width>
inline constexpr double kRealFieldLimits[2] = {static_cast<double>(kPowersOfTen[width - 1]) - 0.5,
                                               static_cast<double>(kPowersOfTen[width - 2]) - 0.5};

template <int width, int decimals>
[[gnu::always_inline]] inline void putRealField(float value, char* out) {
  constexpr int whole = width - 1 - decimals;
  if constexpr (decimals >= 1 && decimals <= 2 && whole >= 1 && whole <= 4) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint32_t magnitude = bits & 0x7fffffffu;
    uint32_t sign = bits >> 31;
    // No NaN reaches the arithmetic, nor anything that could overflow.
    if (magnitude < 0x4b000000u) [[likely]] {  // 2^23
      double scaled = static_cast<double>(std::bit_cast<float>(magnitude)) *
                      static_cast<double>(kPowersOfTen[decimals]);
      if (scaled < kRealFieldLimits<width>[sign]) [[likely]] {
        auto units = static_cast<uint32_t>(static_cast<int32_t>(scaled + 0.5));
        bool negative = units != 0 && sign != 0;
        constexpr auto scale = static_cast<uint32_t>(kPowersOfTen[decimals]);
        uint32_t wholeUnits = units / scale;
        uint32_t fraction = units - scale * wholeUnits;
        putWholePart<whole>(wholeUnits, negative, out);
        out[whole] = '.';
        if constexpr (decimals == 1)
          out[whole + 1] = static_cast<char>('0' + fraction);
        else
          std::memcpy(out + whole + 1, &kDigitPairs[2 * fraction], 2);
        return;
      }
    }
    fill(out, width, '*');
  } else {
    putReal(value, width, decimals, out);
  }
}

// Aw: a value of exactly w characters by one copy of constant length.
template <int width>
[[gnu::always_inline]] inline void putCharacterField(std::string_view value, char* out) {
  if (value.size() == static_cast<size_t>(width)) [[likely]]
    std::memcpy(out, value.data(), static_cast<size_t>(width));
  else
    putCharacters(value, width, out);
}

}  // namespace rio::detail
