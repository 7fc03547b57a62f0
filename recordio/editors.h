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

}  // namespace rio::detail
