#include "recordio/fields/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recordio/platform.h"
#include "recordio/text/cp866.h"
#include "test_support.h"
#include "zumar/listing.h"

namespace {

using rio::OutputValue;

// Collects the records of a statement; the put of record number `failAt` fails.
struct Collector {
  std::vector<std::string> records;
  int failAt = -1;
  int failWith = 0;

  static int put(void* context, std::string_view record) {
    auto* self = static_cast<Collector*>(context);
    if (static_cast<int>(self->records.size()) == self->failAt) return self->failWith;
    self->records.emplace_back(record);
    return 0;
  }
  rio::RecordSink sink() { return {put, this}; }
};

rio::FieldList parsed(std::string_view notation) {
  rio::FieldList list = rio::parseFieldList(notation);
  EXPECT_TRUE(list.valid) << notation;
  return list;
}

// Each statement goes both ways, from the field list and from a layout made of it, and
// both must give the same records.
std::vector<std::string> format(std::string_view notation, std::vector<OutputValue> values,
                                int expectedStatus = 0) {
  rio::FieldList list = parsed(notation);
  Collector out;
  EXPECT_EQ(rio::formatRecords(list, values, out.sink()), expectedStatus) << notation;
  rio::OutputLayout layout = rio::makeOutputLayout(list);
  if (layout.valid) {
    Collector laidOut;
    EXPECT_EQ(rio::formatRecords(layout, values, laidOut.sink()), expectedStatus) << notation;
    EXPECT_EQ(laidOut.records, out.records) << notation << " from its layout";
  }
  return out.records;
}

std::vector<std::string> formatFree(std::vector<int32_t> values) {
  Collector out;
  EXPECT_EQ(rio::formatFree(values, out.sink()), 0);
  return out.records;
}

std::string blanks(size_t n) {
  return std::string(n, ' ');
}
std::string cp(std::string_view text) {
  return std::string(text);
}

using Records = std::vector<std::string>;

TEST(FieldEditing, EdgeCases) {
  static const std::string kKavkaz = cp(cp866::text("Кавказ")) + blanks(24);
  struct Row {
    OutputValue value;
    const char* field;
    std::string expected;
  };
  const Row rows[] = {
      {0, "I1", "0"},
      {7, "I1", "7"},
      {-1, "I1", "*"},
      {-12, "I3", "-12"},
      {999, "I3", "999"},
      {1000, "I3", "***"},
      {12345, "I3", "***"},
      {19990101, "I8", "19990101"},
      {INT32_MIN, "I8", "********"},
      {INT32_MIN, "I11", "-2147483648"},
      {123456, "I6", "123456"},
      {1000000, "I6", "******"},
      {-100000, "I6", "******"},
      {int8_t{-128}, "I4", "-128"},
      {int16_t{-32768}, "I6", "-32768"},
      {0.5f, "F4.1", "  .5"},
      {0.0f, "F4.1", "  .0"},
      {-0.0f, "F4.1", "  .0"},
      {0.0f, "F3.1", " .0"},
      {0.0f, "F7.2", "    .00"},
      {0.05f, "F3.1", " .1"},
      {0.049f, "F3.1", " .0"},
      {0.45f, "F3.1", " .4"},
      {-0.04f, "F4.1", "  .0"},
      {-0.004f, "F4.1", "  .0"},
      {-0.05f, "F4.1", " -.1"},
      {-0.5f, "F3.1", "-.5"},
      {-1.2f, "F3.1", "***"},
      {0.96f, "F3.1", "1.0"},
      {-0.96f, "F3.1", "***"},
      {5.25f, "F4.1", " 5.3"},
      {5.55f, "F4.1", " 5.6"},
      {12.45f, "F4.1", "12.4"},
      {9.96f, "F4.1", "10.0"},
      {99.95f, "F4.1", "99.9"},
      {99.96f, "F4.1", "****"},
      {100.0f, "F4.1", "****"},
      {12.0f, "F5.2", "12.00"},
      {-3.25f, "F5.2", "-3.25"},
      {-9.995f, "F5.2", "-9.99"},
      {43.675f, "F5.2", "43.67"},
      {44.008333f, "F5.2", "44.01"},
      {99.999f, "F5.2", "*****"},
      {0.005f, "F5.2", "  .00"},
      {-0.006f, "F7.2", "   -.01"},
      {-0.005f, "F7.2", "    .00"},
      {123.456f, "F7.2", " 123.46"},
      {9999.99f, "F7.2", "9999.99"},
      {9999.995f, "F7.2", "*******"},
      {-999.99f, "F7.2", "-999.99"},
      {12345.0f, "F7.2", "*******"},
      {3.4E38f, "F7.2", "*******"},
      {1234567.89f, "F10.2", "1234568.00"},
      // d = 0: the one case with a zero in front of the point.
      {0.4f, "F3.0", " 0."},
      {0.5f, "F3.0", " 1."},
      {-0.04f, "F3.0", " 0."},
      {0.4f, "F1.0", "*"},
      {-0.4f, "F2.0", "0."},
      {7.0f, "F2.0", "7."},
      {-7.0f, "F2.0", "**"},
      // From the 8th significant digit on, zeros.
      {1234.5678f, "F10.5", "1234.56800"},
      {std::string_view(kKavkaz), "A30", kKavkaz},
      {std::string_view("12"), "A2", "12"},
      {std::string_view("BEY "), "A4", "BEY "},
      {std::string_view("ab"), "A4", "  ab"},
      {std::string_view("abcd"), "A2", "ab"},
      {std::string_view("abc"), "A3", "abc"},
      {std::string_view("abcde"), "A5", "abcde"},
      {std::string_view("abcdefgh"), "A8", "abcdefgh"},
      {std::string_view("abcdefghi"), "A9", "abcdefghi"},
      {std::string_view("abcdefghi"), "A10", " abcdefghi"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format(row.field, {row.value}), Records{row.expected})
        << row.field << " with "
        << (row.value.kind == OutputValue::Kind::real ? row.value.real : row.value.integer);
  }
}

TEST(FieldEditing, RealsStoredNearAHalf) {
  struct Row {
    float value;
    int width, decimals;
    const char* expected;
  };
  const Row rows[] = {
      {0.25f, 3, 1, " .3"},  // exact half: up
      {std::nextafter(0.25f, 0.0f), 3, 1, " .2"},
      {std::nextafter(0.25f, 1.0f), 3, 1, " .3"},
      {-0.25f, 4, 1, " -.3"},
      {0.35f, 3, 1, " .3"},   // stored 0.3499999940...
      {1.35f, 4, 1, " 1.4"},  // stored 1.3500000238...
      {0.125f, 5, 2, "  .13"},
      {std::nextafter(0.125f, 0.0f), 5, 2, "  .12"},
      {2.5f, 2, 0, "3."},
      {std::nextafter(2.5f, 0.0f), 2, 0, "2."},
      // Half at the 7th significant digit, not at the d-th decimal.
      {1234567.5f, 10, 2, "1234568.00"},
      {8388607.5f, 9, 1, "8388608.0"},
      {99.995f, 6, 2, "100.00"},  // stored 99.9950027...: the nines carry into a new digit
      // 1.5 x 2^-38 = 5.457e-12: a unit of the 11th decimal from below it.
      {std::ldexp(1.5f, -38), 14, 11, "  .00000000001"},
  };
  for (const Row& row : rows) {
    char out[16];
    rio::editReal(row.value, row.width, row.decimals, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(row.width)), row.expected)
        << row.value << " in F" << row.width << "." << row.decimals;
  }
}

TEST(FieldEditing, NonFiniteRealsShowAsAsterisks) {
  char out[5];
  for (float value : {INFINITY, -INFINITY, NAN}) {
    rio::editReal(value, 5, 2, out);
    EXPECT_EQ(std::string(out, 5), "*****");
  }
}

// An independent reference for Fw.d: the exact decimal expansion of the float from its
// mantissa and exponent, cut to 16 significant digits, then rounded half up in units of
// the last decimal shown (at most 7 significant digits), and laid out.
struct Decimal {
  std::string digits;  // no leading zero; value = 0.digits x 10^exponent
  int exponent = 0;
};

Decimal exactDecimal(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  uint32_t mantissa = bits & 0x7fffffu;
  int biased = static_cast<int>((bits >> 23) & 0xffu);
  int binaryExponent = biased == 0 ? -149 : biased - 150;
  if (biased != 0) mantissa |= 0x800000u;
  std::vector<int> little;  // decimal digits, least significant first
  for (uint32_t m = mantissa; m != 0; m /= 10) little.push_back(static_cast<int>(m % 10));
  auto multiply = [&](int factor) {
    int carry = 0;
    for (int& digit : little) {
      int product = digit * factor + carry;
      digit = product % 10;
      carry = product / 10;
    }
    for (; carry != 0; carry /= 10) little.push_back(carry % 10);
  };
  for (int i = 0; i < binaryExponent; ++i) multiply(2);
  for (int i = 0; i < -binaryExponent; ++i) multiply(5);
  Decimal result;
  for (auto it = little.rbegin(); it != little.rend(); ++it) result.digits += char('0' + *it);
  int integerDigits = static_cast<int>(result.digits.size()) + std::min(binaryExponent, 0);
  result.exponent = integerDigits;
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

// Rounds a digit string half up to `keep` digits; true when it carried into a new digit.
bool roundDigits(std::string& digits, size_t keep) {
  if (digits.size() <= keep) return false;
  bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (!up) return false;
  for (size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

std::string referenceReal(float x, int width, int decimals) {
  std::string units = "0";  // |x| in units of 10^-decimals, rounded
  if (x != 0.0f) {
    Decimal exact = exactDecimal(x);
    if (roundDigits(exact.digits, 16)) ++exact.exponent;
    int shown = exact.exponent + decimals;  // digits at or above the last decimal
    if (shown >= 0) {
      std::string digits = exact.digits;
      int keep = std::min(shown, 7);
      digits.resize(std::max(digits.size(), static_cast<size_t>(keep) + 1), '0');
      bool carried = roundDigits(digits, static_cast<size_t>(keep));
      digits.resize(static_cast<size_t>(shown + (carried ? 1 : 0)), '0');
      units = digits.empty() ? "0" : digits;
      units.erase(0, std::min(units.find_first_not_of('0'), units.size() - 1));
    }
  }
  bool negative = x < 0.0f && units != "0";
  if (units.size() < static_cast<size_t>(decimals) + 1)
    units.insert(0, static_cast<size_t>(decimals) + 1 - units.size(), '0');
  std::string integer = units.substr(0, units.size() - static_cast<size_t>(decimals));
  std::string fraction = units.substr(units.size() - static_cast<size_t>(decimals));
  if (integer == "0" && decimals > 0) integer.clear();
  std::string text = (negative ? "-" : "") + integer + "." + fraction;
  if (text.size() > static_cast<size_t>(width)) return std::string(static_cast<size_t>(width), '*');
  return blanks(static_cast<size_t>(width) - text.size()) + text;
}

// Floats for an Fw.d field, weighted to what shows: anywhere in the field's range and a
// little beyond, a few steps either side of the halves of its last decimal, spread over
// the magnitudes from about 10^-7 to 10^6, and any finite bit pattern.
std::vector<float> realsFor(int width, int decimals, size_t count, std::mt19937_64& random) {
  double scale = std::pow(10.0, decimals);
  double span = 1.1 * std::pow(10.0, width - decimals);
  std::uniform_real_distribution<double> anywhere(-span, span);
  std::uniform_real_distribution<double> units(-span * scale, span * scale);
  std::uniform_int_distribution<int> steps(-3, 3);
  std::uniform_int_distribution<uint32_t> exponents(104, 146);  // biased
  std::uniform_int_distribution<uint32_t> bitPatterns;
  std::vector<float> reals(count);
  for (size_t i = 0; i < count; ++i) {
    float& x = reals[i];
    uint32_t bits = bitPatterns(random);
    switch (i % 4) {
      case 0:
        x = static_cast<float>(anywhere(random));
        break;
      case 1:
        x = static_cast<float>((std::floor(units(random)) + 0.5) / scale);
        for (int step = steps(random); step != 0; step += step > 0 ? -1 : 1)
          x = std::nextafter(x, step > 0 ? INFINITY : -INFINITY);
        break;
      case 2:
        bits = (exponents(random) << 23) | (bits & 0x807fffffu);
        [[fallthrough]];
      default:
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) x = -0.0f;
        break;
    }
  }
  return reals;
}

TEST(FieldEditing, RealsAgreeWithAnExactReference) {
  std::mt19937_64 random(20240229);
  for (auto [width, decimals] : {std::pair{3, 1}, {4, 1}, {5, 2}, {7, 2}}) {
    int mismatches = 0;
    for (float x : realsFor(width, decimals, 60000, random)) {
      std::string expected = referenceReal(x, width, decimals);
      // editReal, and the exact way alone that checks its short ways.
      for (auto edit : {rio::editReal, rio::detail::editRealReference}) {
        char out[8];
        edit(x, width, decimals, out);
        std::string actual(out, static_cast<size_t>(width));
        if (actual != expected && ++mismatches <= 10) {
          ADD_FAILURE() << std::hexfloat << x << " in F" << width << "." << decimals << ": \""
                        << actual << "\", reference \"" << expected << "\"";
        }
      }
    }
  }
}

// Digits next to a power of ten, where the decimal exponent changes, in a field wide
// enough to show all seven of them.
TEST(FieldEditing, RealsNearPowersOfTenAgreeWithTheReference) {
  for (int power = -6; power <= 8; ++power) {
    float center = static_cast<float>(std::pow(10.0, power));
    for (float sign : {1.0f, -1.0f}) {
      float x = sign * center;
      for (int i = 0; i < 40; ++i) x = std::nextafter(x, 0.0f);
      for (int i = 0; i < 80; ++i, x = std::nextafter(x, sign * INFINITY)) {
        char out[20];
        rio::editReal(x, 20, 10, out);
        ASSERT_EQ(std::string(out, 20), referenceReal(x, 20, 10)) << std::hexfloat << x;
      }
    }
  }
}

// editReal's short ways against the exact way alone.
void expectShortWaysMatch(int width, int decimals, size_t count, std::mt19937_64& random) {
  int mismatches = 0;
  for (float x : realsFor(width, decimals, count, random)) {
    char fast[32];
    char exact[32];
    rio::editReal(x, width, decimals, fast);
    rio::detail::editRealReference(x, width, decimals, exact);
    if (std::memcmp(fast, exact, static_cast<size_t>(width)) != 0 && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << x << " in F" << width << "." << decimals << ": \""
                    << std::string(fast, static_cast<size_t>(width)) << "\", exact way \""
                    << std::string(exact, static_cast<size_t>(width)) << "\"";
    }
  }
}

// The listing's field shapes, a million values each; bench/check_reals goes through
// every single-precision value.
TEST(FieldEditing, RealsMatchTheExactWayOnASample) {
  std::mt19937_64 random(7);
  for (auto [width, decimals] : {std::pair{3, 1}, {4, 1}, {5, 2}, {7, 2}})
    expectShortWaysMatch(width, decimals, 1 << 20, random);
}

// Every shape up to 10 columns: where a value fits, and the asterisks of narrow fields,
// depend on w and d.
TEST(FieldEditing, RealsInEveryShapeMatchTheExactWay) {
  std::mt19937_64 random(11);
  for (int width = 1; width <= 10; ++width) {
    for (int decimals = 0; decimals < width + 2; ++decimals)
      expectShortWaysMatch(width, decimals, 6000, random);
  }
  // Where the short way ends: d = 11 is its last.
  for (int decimals = 10; decimals <= 14; ++decimals)
    expectShortWaysMatch(decimals + 6, decimals, 6000, random);
}

TEST(FieldEditing, IntegersAgreeWithPrintf) {
  std::vector<int32_t> values{0, INT32_MIN, INT32_MAX, INT32_MIN + 1};
  for (int64_t power = 1; power <= 1000000000; power *= 10) {
    for (int64_t near : {power - 1, power, power + 1})
      for (int64_t sign : {1, -1}) values.push_back(static_cast<int32_t>(sign * near));
  }
  std::mt19937 random(3);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-100000, 100000);
  for (int i = 0; i < 20000; ++i) values.push_back(i % 2 ? any(random) : small(random));
  for (int width = 1; width <= 12; ++width) {
    int mismatches = 0;
    for (int32_t value : values) {
      char text[16];
      int length = std::snprintf(text, sizeof text, "%*d", width, value);
      std::string expected = length > width ? std::string(static_cast<size_t>(width), '*')
                                            : std::string(text, static_cast<size_t>(length));
      char out[16];
      rio::editInteger(value, width, out);
      if (std::string(out, static_cast<size_t>(width)) != expected && ++mismatches <= 5)
        ADD_FAILURE() << value << " in I" << width << ": \""
                      << std::string(out, static_cast<size_t>(width)) << "\"";
    }
  }
}

TEST(Records, Examples) {
  const std::string estimates = cp(cp866::text("оценки решения"));
  EXPECT_EQ(format(R"(T61, "оценки решения")", {}), Records{blanks(60) + estimates});
  EXPECT_EQ(format(R"(110("-"))", {}), Records{std::string(110, '-')});

  const std::string first = cp(cp866::text("Полевая Обсерватория ВРМ "));
  const std::string second = cp(cp866::text("Северная сейсмометрическая партия Ведрунья"));
  EXPECT_EQ(
      format(
          R"(T40, "Полевая Обсерватория ВРМ ", /, T31, "Северная сейсмометрическая партия Ведрунья", /)",
          {}),
      (Records{blanks(39) + first, blanks(30) + second, ""}));

  EXPECT_EQ(format(R"(/, " Считано событий ", I6, /, " Записано событий ", I6, /)", {15, 3}),
            (Records{"", cp(cp866::text(" Считано событий     15")),
                     cp(cp866::text(" Записано событий      3")), ""}));

  const char* cells[] = {"KIV ", "BEY ", ".   ", "    ", "    ", "    ", "    ", "ABC "};
  std::vector<OutputValue> cellValues;
  std::string cellText;
  for (const char* cell : cells) {
    cellValues.emplace_back(std::string_view(cell));
    cellText += cell;
  }
  EXPECT_EQ(format("T80, 8A4", cellValues), Records{blanks(79) + cellText});

  std::string prompt = format(R"(1X, "Введите номер каталога  :")", {}).at(0);
  EXPECT_EQ(prompt, " " + cp(cp866::text("Введите номер каталога  :")));
  EXPECT_EQ(prompt.size(), 26u);

  std::string title = "  short title" + blanks(17);
  EXPECT_EQ(format("T41, A30", {std::string_view(title)}), Records{blanks(40) + title});
  EXPECT_EQ(format("I3, 1X, I8", {5, 19990101}), Records{"  5 19990101"});
}

// Lists and layouts of static storage, as a layout needs them.
constexpr auto kEventLine = rio::fieldList(
    "I3, 1X, I8, 2(1X, 2I1), 1X, F4.1, 2(1X, F5.2), I3, 1X, F4.1, I3, 1X, F3.1, 2X, I3, 1X, "
    "3F7.2, 2X, 8A4");
constexpr auto kEventLayout = rio::outputLayout(kEventLine);
constexpr auto kRestartingList = rio::fieldList(R"(I1, 2(1X, I1), "|")");
constexpr auto kRestartingLayout = rio::outputLayout(kRestartingList);

TEST(Records, EventLinesOfTheListing) {
  auto line = [](int32_t sequence, int32_t date, int16_t h1, int16_t h2, int8_t m1, int8_t m2,
                 float seconds, float lat, float lon, int32_t depth, float k, int16_t count,
                 float mag, int32_t dmin, std::string_view cells) {
    std::vector<OutputValue> values{sequence, date, h1,    h2,  m1,   m2,    seconds, lat, lon,
                                    depth,    k,    count, mag, dmin, 1.25f, 1.5f,    2.4f};
    for (size_t i = 0; i < 8; ++i) values.emplace_back(cells.substr(4 * i, 4));
    Collector out;
    EXPECT_EQ(rio::formatRecords(kEventLine, values, out.sink()), 0);
    Collector laidOut;
    EXPECT_EQ(rio::formatRecords(kEventLayout, values, laidOut.sink()), 0);
    EXPECT_EQ(laidOut.records, out.records);
    return out.records;
  };
  std::string cells = "KIV BEY NAG .   " + blanks(16);
  EXPECT_EQ(line(1, 19920315, 0, 5, 1, 2, 23.4f, 43.518333f, 45.2f, 10, 9.8f, 3, 2.5f, 26, cells),
            Records{"  1 19920315 05 12 23.4 43.52 45.20 10  9.8  3 2.5   26    1.25   1.50   2.40"
                    "  KIV BEY NAG .   " +
                    blanks(16)});
  cells = "KIV BEY NAG KNG GUM MIC KYB ABC ";
  Records second =
      line(1000, 20051231, 1, 4, 0, 7, 5.0f, 43.25f, 132.2f, 34, 11.2f, 9, 3.1f, 5, cells);
  EXPECT_EQ(second, Records{"*** 20051231 14 07  5.0 43.25 ***** 34 11.2  9 3.1    5    1.25"
                            "   1.50   2.40  " +
                            cells});
  EXPECT_EQ(second.at(0).size(), 111u);
}

// One statement a row: the field list, its values, the records it yields.
struct RecordCase {
  const char* list;
  std::vector<OutputValue> values;
  Records expected;
};

void expectRecords(std::initializer_list<RecordCase> rows) {
  for (const RecordCase& row : rows)
    EXPECT_EQ(format(row.list, row.values), row.expected) << row.list;
}

TEST(Records, MovementsAndPendingBlanks) {
  expectRecords({
      // Pending blanks are dropped when the record ends.
      {"I3, 5X", {7}, {"  7"}},
      {"I3, T20", {7}, {"  7"}},
      {R"("a", 3X)", {}, {"a"}},
      // Tn replaces pending blanks rather than adding to them.
      {R"(1X, T5, "a")", {}, {"    a"}},
      {R"("ab", 4X, T4, "c")", {}, {"ab c"}},
      // An empty literal still puts the pending blanks in.
      {R"("a", 2X, "")", {}, {"a  "}},
      // Backward Tn overwrites; the record keeps the greatest length it reached.
      {R"("abcdef", T3, "X")", {}, {"abXdef"}},
      {R"("abc", T2, "WXYZ")", {}, {"aWXYZ"}},
      {R"("abcdef", T2, 2X, "Z")", {}, {"abcZef"}},
      {R"("ab", T1, 4X, "Z")", {}, {"ab  Z"}},
      {R"("abcdef", T2, I2)", {7}, {"a 7def"}},
      // Slashes at the start, at the end and doubled give empty records.
      {R"(/, "a")", {}, {"", "a"}},
      {R"("a", /)", {}, {"a", ""}},
      {R"("a", /, /, "b")", {}, {"a", "", "b"}},
      {"/", {}, {"", ""}},
      {"", {}, {""}},
  });
}

TEST(Records, StatementStopsAtTheFirstDataFieldWithoutAValue) {
  expectRecords({
      // What stands between the last used field and the next data field is carried out.
      {R"(I2, " x", 2X, I2, "never")", {5}, {" 5 x"}},
      {R"(I2, "a", /, "b", I2, "c")", {1}, {" 1a", "b"}},
      {R"("head", I2, "tail")", {}, {"head"}},
      {R"(I1, /)", {1}, {"1", ""}},
      // Inside a run of like fields side by side.
      {R"(3I2, "never")", {1, 2}, {" 1 2"}},
      {R"("x", 4A1, I1)", {std::string_view("a"), std::string_view("b")}, {"xab"}},
  });
}

TEST(Records, ListRestartsWhenValuesAreLeft) {
  expectRecords({
      // From the last group at the outer level, with its repeat count.
      {R"(I1, 2(1X, I1), "|")", {1, 2, 3, 4, 5, 6}, {"1 2 3|", " 4 5|", " 6"}},
      {R"(I1, 2(1X, I1), "|")", {1, 2, 3, 4, 5, 6, 7}, {"1 2 3|", " 4 5|", " 6 7|"}},
      // The outer group, not the inner one, and not the list's start.
      {R"("a", 2(I1, 3("-")), I1)", {1, 2, 3, 4}, {"a1---2---3", "4---"}},
      // From the first field when no group stands at the outer level.
      {R"("x", I1)", {1, 2, 3}, {"x1", "x2", "x3"}},
      // A pass that uses no value stops the statement.
      {R"("a")", {5}, {"a"}},
      {R"(I1, (2X, "b"))", {1, 2}, {"1  b", "  b"}},
  });
}

// A value of the wrong kind for its field, and the error number it gives.
struct Mismatch {
  OutputValue value;
  const char* field;
  int number;
};
constexpr Mismatch kMismatches[] = {
    {std::string_view("ab"), "I2", 6205},
    {std::string_view("ab"), "F4.1", 6205},
    {1.5f, "I2", 6206},
    {3, "F4.1", 6207},
    {3, "A2", 6205},
    {1.5f, "A2", 6205},
};

TEST(Records, KindMismatchStopsBeforeTheRecordIsPut) {
  for (const Mismatch& row : kMismatches) {
    std::string list = std::string(R"("done", /, "partial", )") + row.field;
    EXPECT_EQ(format(list, {row.value}, row.number), Records{"done"}) << row.field;
  }
}

TEST(Records, KindMismatchInsideARun) {
  EXPECT_EQ(format(R"("done", /, 3I2)", {1, 2.5f, 3}, 6206), Records{"done"});
  EXPECT_EQ(format("2F4.1, I2", {1.0f, std::string_view("ab")}, 6205), Records{});
}

// A layout holds both passes of its list; a list whose passes do not fit has none.
TEST(Records, Layouts) {
  static_assert(kRestartingLayout.valid && kRestartingLayout.firstPass == 4 &&
                kRestartingLayout.count == 7);
  Collector out;
  const OutputValue values[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(rio::formatRecords(kRestartingLayout, values, out.sink()), 0);
  EXPECT_EQ(out.records, (Records{"1 2 3|", " 4 5|"}));
  EXPECT_FALSE(rio::makeOutputLayout(parsed(R"(65("-"))")).valid);
  EXPECT_TRUE(rio::makeOutputLayout(parsed("T80, 8A4")).valid);
}

TEST(Records, SinkFailureEndsTheStatement) {
  rio::FieldList list = parsed(R"("a", /, "b", /, "c")");
  Collector out;
  out.failAt = 1;
  out.failWith = 6422;
  EXPECT_EQ(rio::formatRecords(list, {}, out.sink()), 6422);
  EXPECT_EQ(out.records, Records{"a"});

  Collector free;
  free.failAt = 0;
  free.failWith = 6421;
  std::vector<int32_t> values{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(rio::formatFree(values, free.sink()), 6421);
  EXPECT_TRUE(free.records.empty());
}

TEST(Records, NothingCarriesOverBetweenStatements) {
  EXPECT_EQ(format(R"(T200, "x", /, "long enough to grow the buffer", 3X)", {}),
            (Records{blanks(199) + "x", "long enough to grow the buffer"}));
  EXPECT_EQ(format(R"("b")", {}), Records{"b"});
  EXPECT_EQ(format("I3", {12}), Records{" 12"});
}

// Records far longer than the system writes keep what they hold as their room grows,
// and the next record of the statement starts clean.
TEST(Records, LongRecords) {
  EXPECT_EQ(format(R"("head", T300, "x", T2, "ab", /, "c", T600, "y", /, "z")", {}),
            (Records{"habd" + blanks(295) + "x", "c" + blanks(598) + "y", "z"}));
  std::string literal(1000, 'q');
  EXPECT_EQ(format("I2, \"" + literal + "\", I2", {1, 2}), Records{" 1" + literal + " 2"});
}

// A sink that starts a statement of its own must not disturb the one that called it.
TEST(Records, StatementInsideASink) {
  struct Nested {
    Records inner;
    Records outer;
  } nested;
  rio::RecordSink sink{[](void* context, std::string_view record) {
                         auto* self = static_cast<Nested*>(context);
                         self->outer.emplace_back(record);
                         self->inner.push_back(format(R"("inner", I2)", {1}).at(0));
                         return 0;
                       },
                       &nested};
  rio::FieldList list = parsed(R"("outer one", /, "two")");
  EXPECT_EQ(rio::formatRecords(list, {}, sink), 0);
  EXPECT_EQ(nested.outer, (Records{"outer one", "two"}));
  EXPECT_EQ(nested.inner, (Records{"inner 1", "inner 1"}));
}

// Typed statements against the generic way over the listing's own layout.
using Cells = std::array<std::string_view, 8>;

template <class Use>
auto withEventValues(const zumar::catalog::ListedEvent& e, const Cells& c, Use use) {
  return use(e.sequence, e.date, e.hourTens, e.hourUnits, e.minuteTens, e.minuteUnits, e.seconds,
             e.latitude, e.longitude, e.depth, e.energyClass, e.stationCount, e.magnitude,
             e.minDistance, e.rms, e.erh, e.erz, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// Empty when both ways make the same one record, else what each made.
std::string typedEventLineMismatch(const zumar::catalog::ListedEvent& event, const Cells& cells) {
  static const rio::OutputLayout listing = rio::makeOutputLayout(zumar::eventLineFields());
  static_assert(rio::laidOutLength<kEventLayout> == 111);
  char typed[rio::laidOutLength<kEventLayout>];
  size_t length = withEventValues(event, cells, [&typed](const auto&... values) {
    return rio::assembleLaidOut<kEventLayout>(typed, values...);
  });
  std::vector<OutputValue> values = withEventValues(
      event, cells, [](const auto&... each) { return std::vector<OutputValue>{each...}; });
  Collector generic;
  int status = rio::formatRecords(listing, values, generic.sink());
  std::string line(typed, length);
  if (status == 0 && generic.records == Records{line}) return "";
  return "typed \"" + line + "\", generic \"" +
         (generic.records.empty() ? "" : generic.records[0]) + "\"";
}

TEST(TypedStatements, EventLineEdgeValues) {
  const zumar::catalog::ListedEvent plain{
      1, 19920315, 0, 5, 1, 2, 23.4f, 43.518333f, 45.2f, 10, 9.8f, 3, 2.5f, 26, 1.25f, 1.5f, 2.4f};
  const Cells codes{"KIV ", "BEY ", "NAG ", ".   ", "    ", "    ", "    ", "    "};
  const Cells odd{"", "K", "AB", "ABC", "ABCDE", "ABCDEFGH", "\x8f\xa0", "    "};
  const float kHuge = 3.4e38f;
  const float kTiny = 1e-45f;
  auto with = [&plain](auto change) {
    zumar::catalog::ListedEvent event = plain;
    change(event);
    return event;
  };
  const zumar::catalog::ListedEvent rows[] = {
      plain,
      with([](auto& e) { e.sequence = 1000; }),
      with([](auto& e) { e.sequence = -100; }),
      with([](auto& e) { e.sequence = -99; }),
      with([](auto& e) { e.date = INT32_MIN, e.depth = INT32_MAX, e.minDistance = INT32_MIN; }),
      with([](auto& e) { e.date = INT32_MAX, e.depth = -99, e.minDistance = 999; }),
      with([](auto& e) { e.hourTens = INT16_MIN, e.hourUnits = 10, e.minuteTens = INT8_MIN; }),
      with([](auto& e) { e.minuteUnits = INT8_MAX, e.stationCount = INT16_MAX; }),
      with([](auto& e) { e.seconds = -0.04f, e.latitude = -0.0f, e.energyClass = -0.05f; }),
      with([&](auto& e) { e.seconds = kHuge, e.longitude = -kHuge, e.erz = 1e7f; }),
      with([&](auto& e) { e.latitude = kTiny, e.magnitude = -kTiny, e.rms = 9999.995f; }),
      with([](auto& e) { e.latitude = 99.995f, e.longitude = -9.995f, e.magnitude = 9.96f; }),
      with([](auto& e) { e.erh = -999.99f, e.erz = 16777216.0f, e.rms = 8388607.5f; }),
  };
  for (const Cells& cells : {codes, odd}) {
    for (const zumar::catalog::ListedEvent& event : rows)
      EXPECT_EQ(typedEventLineMismatch(event, cells), "");
  }
  char line[rio::laidOutLength<kEventLayout>];
  size_t length = withEventValues(plain, codes, [&line](const auto&... values) {
    return rio::assembleLaidOut<kEventLayout>(line, values...);
  });
  EXPECT_EQ(std::string(line, length),
            "  1 19920315 05 12 23.4 43.52 45.20 10  9.8  3 2.5   26    1.25   1.50   2.40"
            "  KIV BEY NAG .   " +
                blanks(16));
}

TEST(TypedStatements, RandomEventLines) {
  std::mt19937_64 random(20250611);
  std::uniform_int_distribution<int32_t> any32(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-1200, 1200);
  std::uniform_int_distribution<uint32_t> bits;
  std::uniform_real_distribution<float> spread(-1100.0f, 1100.0f);
  std::uniform_int_distribution<size_t> cellLength(0, 6);
  auto integer = [&](auto type) {
    using T = decltype(type);
    int32_t value = bits(random) % 4 == 0 ? any32(random) : small(random);
    return static_cast<T>(value);  // cut to the field's type, as a catalog may hold
  };
  auto real = [&] {
    if (bits(random) % 4 != 0) return spread(random);
    uint32_t pattern = bits(random);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return std::isfinite(value) ? value : -0.0f;
  };
  char bytes[8][6];
  int mismatches = 0;
  for (int i = 0; i < 300000; ++i) {
    zumar::catalog::ListedEvent e;
    e.sequence = integer(int32_t{}), e.date = integer(int32_t{});
    e.hourTens = integer(int16_t{}), e.hourUnits = integer(int16_t{});
    e.minuteTens = integer(int8_t{}), e.minuteUnits = integer(int8_t{});
    e.seconds = real(), e.latitude = real(), e.longitude = real();
    e.depth = integer(int32_t{}), e.energyClass = real(), e.stationCount = integer(int16_t{});
    e.magnitude = real(), e.minDistance = integer(int32_t{});
    e.rms = real(), e.erh = real(), e.erz = real();
    Cells cells;
    for (size_t k = 0; k < cells.size(); ++k) {
      for (char& c : bytes[k]) c = static_cast<char>(bits(random));
      cells[k] = std::string_view(bytes[k], cellLength(random));
    }
    std::string mismatch = typedEventLineMismatch(e, cells);
    if (!mismatch.empty() && ++mismatches <= 5) ADD_FAILURE() << mismatch;
  }
  EXPECT_EQ(mismatches, 0);
}

// Each shape that has an editor of its own, beside some that have none, with the same
// value in every field of its kind: edges where the asterisks start, where rounding
// carries into a new digit or leaves a negative value at zero, then random values.
constexpr auto kShapesList = rio::fieldList(
    "I1, I2, I3, I4, I8, I9, I10, F2.1, F3.1, F4.1, F5.1, F6.1, F3.2, F4.2, F5.2, F6.2, F7.2, "
    "F8.2, F6.3, F3.0, A1, A4");
constexpr auto kShapesLayout = rio::outputLayout(kShapesList);

std::string typedShapesMismatch(int32_t i, float r, std::string_view a) {
  char typed[rio::laidOutLength<kShapesLayout>];
  size_t length = rio::assembleLaidOut<kShapesLayout>(typed, i, i, i, i, i, i, i, r, r, r, r, r, r,
                                                      r, r, r, r, r, r, r, a, a);
  const OutputValue values[] = {i, i, i, i, i, i, i, r, r, r, r, r, r, r, r, r, r, r, r, r, a, a};
  Collector generic;
  EXPECT_EQ(rio::formatRecords(kShapesList, values, generic.sink()), 0);
  std::string line(typed, length);
  if (generic.records == Records{line}) return "";
  return "typed \"" + line + "\", generic \"" +
         (generic.records.empty() ? "" : generic.records[0]) + "\"";
}

TEST(TypedStatements, EveryShortShapeAgreesWithTheGenericWay) {
  const int32_t integers[] = {0,         1,         -1,        9,        10,        -9,
                              -10,       99,        100,       -99,      -100,      999,
                              1000,      9999,      10000,     -999,     1000000,   9999999,
                              10000000,  99999999,  100000000, -9999999, -10000000, 999999999,
                              INT32_MIN, INT32_MAX, 12345678,  -1234567};
  const float reals[] = {
      0.0f,           -0.0f,      0.04f,      -0.04f,      0.05f,    -0.05f,  -0.004f,  -0.005f,
      -0.006f,        0.96f,      -0.96f,     9.94f,       9.96f,    -9.96f,  99.94f,   99.96f,
      -99.94f,        999.94f,    999.96f,    9.995f,      99.995f,  -9.995f, 999.995f, 9999.99f,
      9999.995f,      -999.99f,   -999.995f,  0.0005f,     -0.0005f, 1e-45f,  -1e-45f,  1e-40f,
      1.1754942e-38f, 8388607.5f, 8388608.0f, 16777216.0f, 1e7f,     -1e7f,   3.4e38f,  -3.4e38f,
      INFINITY,       -INFINITY,  NAN};
  std::vector<int32_t> allIntegers(std::begin(integers), std::end(integers));
  std::vector<float> allReals(std::begin(reals), std::end(reals));
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int32_t> any32(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-1200, 1200);
  std::uniform_real_distribution<float> spread(-1100.0f, 1100.0f);
  for (int k = 0; k < 100000; ++k) {
    allIntegers.push_back(k % 2 ? any32(random) : small(random));
    allReals.push_back(k % 3 ? spread(random) : spread(random) / 1000.0f);
  }
  int mismatches = 0;
  for (size_t k = 0; k < std::max(allIntegers.size(), allReals.size()); ++k) {
    std::string mismatch =
        typedShapesMismatch(allIntegers[k % allIntegers.size()], allReals[k % allReals.size()],
                            k % 2 ? std::string_view("ABCD") : "xy");
    if (!mismatch.empty() && ++mismatches <= 5) ADD_FAILURE() << mismatch;
  }
  EXPECT_EQ(mismatches, 0);
}

// Literals, a Tn back over a literal, a field and a run, pending blanks before an empty
// literal, and a movement at the end that leaves nothing.
constexpr auto kBackList =
    rio::fieldList(R"("ab", I3, T2, "XYZ", F5.1, 2X, 2A3, T1, "Q", T12, I2, "end", 4X, "", 3X)");
constexpr auto kBackLayout = rio::outputLayout(kBackList);

TEST(TypedStatements, LiteralsAndTnBack) {
  struct Row {
    int32_t first;
    float real;
    std::string_view a, b;
    int16_t last;
  };
  const Row rows[] = {
      {7, 1.25f, "abc", "def", 42},
      {-100, -999.5f, "", "toolong", int16_t{-5}},
      {123, 0.04f, "x", "yz", INT16_MIN},
  };
  for (const Row& row : rows) {
    char typed[rio::laidOutLength<kBackLayout>];
    size_t length =
        rio::assembleLaidOut<kBackLayout>(typed, row.first, row.real, row.a, row.b, row.last);
    const OutputValue values[] = {row.first, row.real, row.a, row.b, row.last};
    Collector generic;
    EXPECT_EQ(rio::formatRecords(kBackList, values, generic.sink()), 0);
    EXPECT_EQ(generic.records, Records{std::string(typed, length)}) << row.first;
  }
  char typed[rio::laidOutLength<kBackLayout>];
  size_t length = rio::assembleLaidOut<kBackLayout>(typed, 7, 1.25f, std::string_view("abc"),
                                                    std::string_view("def"), int16_t{42});
  EXPECT_EQ(std::string(typed, length), "QXYZ  1.3  42endf   ");
}

TEST(FreeForm, Records) {
  EXPECT_EQ(formatFree({19990101, 19991231}), Records{"    19990101    19991231"});
  EXPECT_EQ(formatFree({-5}), Records{blanks(10) + "-5"});
  Records seven = formatFree({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(seven.size(), 2u);
  EXPECT_EQ(seven[0], " " + blanks(10) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) +
                          "4" + blanks(11) + "5" + blanks(11) + "6");
  EXPECT_EQ(seven[0].size(), 72u);
  EXPECT_EQ(seven[1], blanks(11) + "7");
  Records thirteen = formatFree({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, INT32_MIN});
  ASSERT_EQ(thirteen.size(), 3u);
  EXPECT_EQ(thirteen[1].size(), 72u);
  EXPECT_EQ(thirteen[2], " -2147483648");
  EXPECT_EQ(formatFree({}), Records{" "});
}

TEST(WriteFormatted, KindMismatchEndsTheRun) {
  for (const Mismatch& row : kMismatches) {
    ASSERT_FALSE(rio::messageText(row.number).empty());
    rio::FieldList list = parsed(std::string(R"(" before", /, )") + row.field);
    auto result =
        support::runInChild([&] { rio::writeFormatted(rio::kConsoleUnit, list, {row.value}); });
    EXPECT_EQ(result.status, 1) << row.field;
    EXPECT_EQ(result.err, support::ioReport(row.number, "WRITE", "CON")) << row.field;
    // The record ended before the fault went out; the end of the run ends its line.
    EXPECT_EQ(result.out, "before\r\n") << row.field;
  }
}

TEST(WriteFormatted, KindMismatchWithAStatusRequestReturnsTheNumber) {
  auto result = support::runInChild([] {
    constexpr auto kList = rio::fieldList("I3");
    int status =
        rio::writeFormatted(rio::kConsoleUnit, kList, {2.5f}, rio::StatusRequest::endAndErrors);
    _exit(status == 6206 ? 0 : 2);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST(WriteFormatted, RecordsReachADiskFile) {
  support::TempDir dir;
  std::string path = dir.file("out.txt");
  auto result = support::runInChild([&] {
    constexpr auto kList = rio::fieldList(R"(I3, 1X, I8, /, T5, "x", 3X, /)");
    rio::openUnit(2, path);
    rio::writeFormatted(2, kList, {5, 19990101});
    int32_t window[] = {19990101, 19991231};
    rio::writeFree(2, window);
    rio::closeUnit(2);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(support::readFile(path),
            support::crlf("  5 19990101\n    x\n\n    19990101    19991231\n"));
}

// A failed writeRecord has been raised by the unit layer: with a status request its
// number comes back unchanged, without one its report is the only one.
TEST(WriteFormatted, WriteFailureComesFromTheUnitLayer) {
  support::TempDir dir;
  std::string path = dir.file("full.txt");
  auto fullDisk = [&](bool freeForm, rio::StatusRequest request) {
    return support::runInChild([&] {
      // The child ends by _exit, past the end of the run where a large buffer's blocks
      // would be written out: the write is to fail inside the call, as 1024-byte calls do.
      rio::detail::setLargeFileCalls(false);
      rio::openUnit(2, path);
      // The disk is full; the standard streams still take the report.
      rio::platform().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
        if (fd <= STDERR_FILENO) return rio::systemCalls().write(fd, bytes, count);
        errno = ENOSPC;
        return -1;
      };
      int status;
      if (freeForm) {
        std::vector<int32_t> values(200, 1);  // more records than the unit buffer holds
        status = rio::writeFree(2, values, request);
      } else {
        constexpr auto kLong = rio::fieldList(R"(T2000, "x")");
        status = rio::writeFormatted(2, kLong, {}, request);
      }
      _exit(status == 6422 ? 0 : 2);
    });
  };
  for (bool freeForm : {false, true}) {
    auto withStatus = fullDisk(freeForm, rio::StatusRequest::endAndErrors);
    EXPECT_EQ(withStatus.status, 0) << withStatus.err;
    auto reported = fullDisk(freeForm, rio::StatusRequest::none);
    EXPECT_EQ(reported.status, 1);
    std::string report = support::ioReport(6422, "WRITE", path);
    EXPECT_EQ(reported.err.substr(0, report.size()), report);
  }
}

}  // namespace
