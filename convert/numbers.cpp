/*
 * Writes numbers with std::to_chars, which ignores the locale and gives the shortest digits that
 * read back exactly. The functions write from out onward, add no terminating NUL and return the
 * end, so the length is the difference. Infinities and NaN go to nonFinite before any digits are
 * made.
 */
#include "convert/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zumar::convert {

namespace {

char* nonFinite(char* out, double value) {
  const char* text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  size_t size = std::strlen(text);
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

char* formatFloat(char* out, float value) {
  if (!std::isfinite(value)) return nonFinite(out, value);
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

char* formatDouble(char* out, double value) {
  if (!std::isfinite(value)) return nonFinite(out, value);
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

char* formatScaled(char* out, float value, int places) {
  if (!std::isfinite(value)) return nonFinite(out, value);
  // The shortest digits d1 d2 ... dn and their exponent, as d1.d2...dn e exponent.
  char scientific[kNumberRoom];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific)
                  .ptr;
  const char* p = scientific;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[16];
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  // from_chars takes no leading plus, so e+01 is read from after it, while e-05 keeps its minus.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  // The point stands after the first (exponent + places + 1) digits.
  int point = exponent + places + 1;
  // Zero cannot be shifted: with 3 places point would be 4 and the text 0000.
  if (count == 1 && digits[0] == '0') point = 1;
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    // 1.25 with places -3 has point -2, so two zeros precede 125: 0.00125.
    for (int i = point; i < 0; ++i) *out++ = '0';
    std::memcpy(out, digits, count);
    return out + count;
  }
  // 10.77 with 3 places has digits 1077 and point 5, so one zero is added: 10770.
  for (int i = 0; i < point; ++i) *out++ = i < count ? digits[i] : '0';
  if (point < count) {
    *out++ = '.';
    std::memcpy(out, digits + point, count - point);
    out += count - point;
  }
  return out;
}

char* formatInteger(char* out, long long value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

}  // namespace zumar::convert
