#include "recordio/fields/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recordio/units/units.h"
#include "test_support.h"

namespace {

using rio::InputItem;

rio::InputRecord recordOf(const std::string& text, bool cut = false) {
  return rio::InputRecord{text.data(), text.size(), cut};
}

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Floats compared bit for bit, so that -0.0 and +0.0 differ.
#define EXPECT_SAME_FLOAT(actual, expected) \
  EXPECT_EQ(bitsOf(actual), bitsOf(expected)) << (actual) << " vs " << (expected)

constexpr int32_t kUntouched = 7777;

// Up to three items of one type read with the list; `values` are the first items'
// values after the read (compared bit for bit), every other item must be untouched.
template <class T>
struct FieldsCase {
  std::string record;
  std::string list;
  int error;
  std::vector<T> values;
};
using IntegerCase = FieldsCase<int32_t>;
using RealCase = FieldsCase<float>;

template <class T>
void checkFields(const std::vector<FieldsCase<T>>& cases, T untouched, bool cut = false) {
  for (const FieldsCase<T>& c : cases) {
    SCOPED_TRACE("record \"" + c.record + "\" with " + c.list);
    rio::FieldList list = rio::parseFieldList(c.list);
    ASSERT_TRUE(list.valid);
    T values[3] = {untouched, untouched, untouched};
    const InputItem items[] = {values[0], values[1], values[2]};
    EXPECT_EQ(rio::readFields(recordOf(c.record, cut), list, items), c.error);
    for (size_t i = 0; i < 3; ++i) {
      T expected = i < c.values.size() ? c.values[i] : untouched;
      EXPECT_EQ(std::memcmp(&values[i], &expected, sizeof(T)), 0)
          << "item " << i << ": " << values[i] << " vs " << expected;
    }
  }
}

void checkIntegers(const std::vector<IntegerCase>& cases) {
  checkFields(cases, kUntouched);
}

TEST(IntegerFields, GatheringDropsBlanksAndLeadingZeros) {
  checkIntegers({
      {"  1 2 ", "I6", 0, {12}},
      {"000123", "I6", 0, {123}},
      {"-00012", "I6", 0, {-12}},
      {"0-5   ", "I6", 0, {-5}},  // the zero in front of the sign is dropped
      {"12-   ", "I6", 6101, {}},
      {"      ", "I6", 0, {0}},
      {"+     ", "I6", 0, {0}},
      {"-", "I1", 0, {0}},
      {"A", "I1", 6101, {}},
      {"1\t2", "I3", 0, {12}},       // a TAB is one column, dropped like a blank
      {"\t5", "I1, I1", 0, {0, 5}},  // ... and still takes its column
      {"1.5", "I3", 6101, {}},
      {"1E2", "I3", 6101, {}},
      {"\x82", "I1", 6101, {}},  // a cp866 letter
      {"\x01", "I1", 6101, {}},
      {"--5", "I3", 6101, {}},
  });
}

TEST(IntegerFields, CommaEndsTheFieldEarly) {
  checkIntegers({
      {"12,3", "I4, I1", 0, {12, 3}},  // the next field starts at the 3
      {"1,234", "I4, I3", 0, {1, 234}},
      {",5", "I3, I1", 0, {0, 5}},
      {"12,", "I3, I2", 0, {12, 0}},
      {"1,2,3", "I4, I4, I4", 0, {1, 2, 3}},
      {"123,4", "I3, I2", 0, {123, 0}},  // the comma falls into the second field
  });
}

TEST(IntegerFields, EndOfRecordAndSkips) {
  checkIntegers({
      {"1234", "I6, I2", 0, {1234, 0}},  // later fields of a short record are empty
      {"12 34", "I2, 1X, I2", 0, {12, 34}},
      {"12345", "I2, 9X, I2", 0, {12, 0}},
      {"", "I3, I3", 0, {0, 0}},
      {"1234567", "2(I1, 1X), I3", 0, {1, 3, 567}},
  });
}

TEST(IntegerFields, RangeAndBasedForm) {
  checkIntegers({
      {"2147483647", "I10", 0, {2147483647}},
      {"-2147483647", "I11", 0, {-2147483647}},
      {"2147483648", "I10", 6100, {}},
      {"-2147483648", "I11", 6100, {}},
      {"99999999999", "I11", 6100, {}},
      {"99999999999X", "I12", 6101, {}},  // not an integer at all
      {"16#7FFFFFFF", "I11", 0, {2147483647}},
      {"16#80000000", "I11", 6100, {}},
      {"-16#80000000", "I12", 6100, {}},
      {"2#1011", "I6", 0, {11}},
      {"#ff", "I3", 0, {255}},  // an empty radix is 16
      {"-#Ff", "I4", 0, {-255}},
      {"36#Zz", "I5", 0, {1295}},
      {"8#17", "I4", 0, {15}},
      {"8#19", "I4", 6101, {}},
      {"16#G", "I4", 6101, {}},
      {"16#-1", "I5", 6101, {}},
      {"1#1", "I3", 6303, {}},
      {"37#1", "I4", 6303, {}},
      {"99999999999#1", "I13", 6303, {}},
      {"00#7", "I4", 0, {7}},  // the zeros are dropped before the radix is seen
      {"2#1#1", "I5", 6302, {}},
      {"16#", "I3", 0, {0}},
      {"#", "I1", 0, {0}},
  });
}

// Fields far wider than any of the program's: the text is converted in place, so
// neither length nor leading zeros after a sign change the result.
TEST(IntegerFields, WideFields) {
  checkIntegers({
      {std::string(35, ' ') + "12345", "I40", 0, {12345}},
      {"-" + std::string(60, '0') + "5", "I62", 0, {-5}},
      {"1" + std::string(20, '0'), "I21", 6100, {}},
      {std::string(300, '0') + "7", "I301", 0, {7}},
      {"+" + std::string(300, '0') + "X", "I302", 6101, {}},
      {"16#" + std::string(100, '0') + "1F", "I105", 0, {31}},
  });
}

TEST(IntegerFields, ItemsBeforeAFailureKeepTheirValues) {
  checkIntegers({
      {"12AB34", "I2, I2, I2", 6101, {12}},
      {"1 2 9999999999", "I2, I2, I10", 6100, {1, 2}},
      {"1 2 3", "I2, F2.0, I1", 6207, {1}},
  });
}

TEST(IntegerFields, NarrowItemsTakeTheirRange) {
  struct Case {
    const char* record;
    int bits;
    int error;
    int32_t value;
  };
  const Case cases[] = {
      {"32767", 16, 0, 32767}, {"-32768", 16, 0, -32768}, {"32768", 16, 6100, 0},
      {"-32769", 16, 6100, 0}, {"16#7FFF", 16, 0, 32767}, {"127", 8, 0, 127},
      {"-128", 8, 0, -128},    {"128", 8, 6100, 0},       {"-129", 8, 6100, 0},
      {"9", 8, 0, 9},          {"-9", 16, 0, -9},
  };
  rio::FieldList list = rio::parseFieldList("I7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    int16_t wide = 11;
    int8_t narrow = 11;
    const InputItem item = c.bits == 16 ? InputItem(wide) : InputItem(narrow);
    EXPECT_EQ(rio::readFields(recordOf(c.record), list, {&item, 1}), c.error);
    int32_t stored = c.bits == 16 ? wide : narrow;
    EXPECT_EQ(stored, c.error == 0 ? c.value : 11);
  }
}

void checkReals(const std::vector<RealCase>& cases) {
  checkFields(cases, -77.0f);
}

TEST(RealFields, ImpliedDecimalsAndExponents) {
  checkReals({
      {"  12", "F4.1", 0, {1.2f}},
      {"12.5", "F4.1", 0, {12.5f}},
      {"-123", "F4.1", 0, {-12.3f}},
      {"1 5 ", "F4.1", 0, {1.5f}},
      {"1E2 ", "F4.1", 0, {10.0f}},  // the implied point applies with an exponent too
      {"1+2 ", "F4.1", 0, {10.0f}},  // a sign alone starts the exponent
      {"1-2 ", "F4.1", 0, {0.001f}},
      {"1D1 ", "F4.1", 0, {1.0f}},
      {"1e-1", "F4.0", 0, {0.1f}},
      {"1d+1", "F4.0", 0, {10.0f}},
      {"1E  ", "F4.1", 0, {0.1f}},    // no exponent digits: exponent 0
      {"1.E2", "F4.1", 0, {100.0f}},  // an explicit point overrides d
      {"1 E 2", "F5.1", 0, {10.0f}},
      {".5  ", "F4.1", 0, {0.5f}},
      {"  10.55", "F7.2", 0, {10.55f}},
      {"   1055", "F7.2", 0, {10.55f}},
      {"0.000001", "F8.0", 0, {1e-6f}},
      {"7", "F1.5", 0, {7e-5f}},
  });
}

TEST(RealFields, ZeroIsPositive) {
  checkReals({
      {"    ", "F4.1", 0, {0.0f}},
      {"-   ", "F4.1", 0, {0.0f}},
      {"E   ", "F4.1", 0, {0.0f}},
      {"-0.0", "F4.1", 0, {0.0f}},
      {"-0E9", "F4.1", 0, {0.0f}},
      {"-.", "F2.0", 0, {0.0f}},
      {"+-1", "F3.0", 0, {0.0f}},  // sign, empty mantissa, exponent -1
      {"++", "F2.0", 0, {0.0f}},
      {"0", "F1.0", 0, {0.0f}},
  });
}

TEST(RealFields, UnusableTexts) {
  checkReals({
      {"..  ", "F4.1", 6102, {}},
      {"-.. ", "F4.1", 6102, {}},
      {"0.. ", "F4.1", 6102, {}},  // the leading zero never reaches the field text
      {"1.2.", "F4.1", 6103, {}},
      {".1. ", "F4.1", 6103, {}},
      {"1.5X", "F4.1", 6103, {}},
      {"1E2.", "F4.1", 6103, {}},
      {"1E+-", "F4.1", 6103, {}},
      {"+++", "F3.0", 6103, {}},
      {"1E2E", "F4.1", 6103, {}},
      {"1\x9e", "F2.0", 6103, {}},
      {"9E99", "F4.1", 6104, {}},
      {"-9E99", "F5.1", 6104, {}},
      {"1E39", "F4.0", 6104, {}},
      {"1 2.5 3X", "F3.0, F2.1, F3.0", 6103, {12.0f, 0.5f}},  // earlier items keep theirs
  });
}

TEST(RealFields, CommaEndsTheFieldEarly) {
  checkReals({
      {"1,2 ", "F4.1, F3.0", 0, {0.1f, 2.0f}},  // the next field starts at the 2
      {",,", "F4.1, F4.1", 0, {0.0f, 0.0f}},
      {"1.5,-2.25", "F9.1, F5.2", 0, {1.5f, -2.25f}},
  });
}

TEST(RealFields, MixedWithOtherItems) {
  rio::FieldList list = rio::parseFieldList("I2, F4.1, A3");
  int32_t whole = 0;
  float real = 0.0f;
  char text[3] = {};
  const InputItem items[] = {whole, real, text};
  ASSERT_EQ(rio::readFields(recordOf("12 345ABC"), list, items), 0);
  EXPECT_EQ(whole, 12);
  EXPECT_SAME_FLOAT(real, 34.5f);
  EXPECT_EQ(std::string(text, 3), "ABC");
}

// The catalog's event line, read with the program's own list and item kinds.
struct EventFields {
  int32_t date = -1;
  int16_t hourTens = -1, hourUnits = -1;
  int8_t minuteTens = -1, minuteUnits = -1;
  float seconds = -1, latitudeMinutes = -1, longitudeMinutes = -1;
  int32_t latitudeDegrees = -1, longitudeDegrees = -1;
  float depth = -1, magnitude = -1, energyClass = -1;
  int32_t ignored1 = -1, ignored2 = -1;
  float minDistance = -1, rms = -1, erh = -1, erz = -1;

  int read(const std::string& line) {
    constexpr auto kEventLine = rio::fieldList(
        "I6, 4I1, 1X, F4.1, 2(I4, F4.1), F5.2, 2X, F3.1, 1X, F4.1, 2I4, 2F6.2, 2F7.2");
    const InputItem items[] = {date,
                               hourTens,
                               hourUnits,
                               minuteTens,
                               minuteUnits,
                               seconds,
                               latitudeDegrees,
                               latitudeMinutes,
                               longitudeDegrees,
                               longitudeMinutes,
                               depth,
                               magnitude,
                               energyClass,
                               ignored1,
                               ignored2,
                               minDistance,
                               rms,
                               erh,
                               erz};
    return rio::readFields(recordOf(line), kEventLine, items);
  }
};

TEST(EventLine, ReadsEveryColumn) {
  // Date, time digits, seconds, latitude, longitude, depth, magnitude, class, two ignored
  // fields, minimum distance and the three errors.
  const std::string line =
      "9912312359 12.5  4325.3  7657.1 15.0  4.5 12.3   1   2  45.0  0.35   1.5    2.25";
  ASSERT_EQ(line.size(), 80u);
  EventFields event;
  ASSERT_EQ(event.read(line), 0);
  EXPECT_EQ(event.date, 991231);
  EXPECT_EQ(
      event.hourTens * 1000 + event.hourUnits * 100 + event.minuteTens * 10 + event.minuteUnits,
      2359);
  EXPECT_SAME_FLOAT(event.seconds, 12.5f);
  EXPECT_EQ(event.latitudeDegrees, 43);
  EXPECT_SAME_FLOAT(event.latitudeMinutes, 25.3f);
  EXPECT_EQ(event.longitudeDegrees, 76);
  EXPECT_SAME_FLOAT(event.longitudeMinutes, 57.1f);
  EXPECT_SAME_FLOAT(event.depth, 15.0f);
  EXPECT_SAME_FLOAT(event.magnitude, 4.5f);
  EXPECT_SAME_FLOAT(event.energyClass, 12.3f);
  EXPECT_EQ(event.ignored1 * 10 + event.ignored2, 12);
  EXPECT_SAME_FLOAT(event.minDistance, 45.0f);
  EXPECT_SAME_FLOAT(event.rms, 0.35f);
  EXPECT_SAME_FLOAT(event.erh, 1.5f);
  EXPECT_SAME_FLOAT(event.erz, 2.25f);

  // A line that ends after column 46 reads every later field as 0.
  EventFields shortLine;
  ASSERT_EQ(shortLine.read(line.substr(0, 46)), 0);
  EXPECT_SAME_FLOAT(shortLine.energyClass, 12.3f);
  EXPECT_EQ(shortLine.ignored1, 0);
  EXPECT_SAME_FLOAT(shortLine.minDistance, 0.0f);
  EXPECT_SAME_FLOAT(shortLine.erz, 0.0f);
}

TEST(EventLine, StationLineFailsAtTheFirstField) {
  EventFields event;
  EXPECT_EQ(event.read(" BEY  12.5  more text"), 6101);
  EXPECT_EQ(event.date, -1);
  EXPECT_EQ(event.read("SSS"), 6101);
}

// The conversion on its own, for values at the edges of single precision.
struct RealValueCase {
  std::string text;
  int decimals;
  int error;
  float value;
};

const std::vector<RealValueCase>& edgeValues() {
  static const std::vector<RealValueCase> cases = {
      {"340282346638528859811704183484516925440", 0, 0, FLT_MAX},
      {"3.40282346E38", 0, 0, FLT_MAX},
      {"-3.40282346E38", 0, 0, -FLT_MAX},
      {"3.40282347E38", 0, 6104, 0.0f},  // the nearest double already exceeds FLT_MAX
      {"3.4028235E38", 0, 6104, 0.0f},
      {"-3.4028235E38", 0, 6104, 0.0f},
      {"340282357E30", 0, 6104, 0.0f},  // would round to 2^128 in single precision
      {"9E99", 1, 6104, 0.0f},
      {"1E99999999999", 0, 6104, 0.0f},  // the exponent saturates
      {"1.17549435E-38", 0, 0, FLT_MIN},
      {"1.4E-45", 0, 0, 0x1p-149f},
      {"-1.4E-45", 0, 0, -0x1p-149f},
      {"1E-46", 0, 0, 0.0f},
      {"-1E-46", 0, 0, -0.0f},  // underflow keeps the sign of the value
      {"1E-99", 0, 0, 0.0f},
      {"1E-99999999999", 0, 0, 0.0f},
      {"1", 99999, 0, 0.0f},
      {std::string(500, '9'), 0, 6104, 0.0f},
      {"0." + std::string(500, '0') + "1E500", 0, 0, 0.1f},
      {"1" + std::string(40, '0') + "E-40", 0, 0, 1.0f},
  };
  return cases;
}

TEST(RealConversion, EdgesOfSinglePrecision) {
  for (const RealValueCase& c : edgeValues()) {
    SCOPED_TRACE(c.text);
    rio::RealResult result = rio::convertReal(c.text, c.decimals);
    EXPECT_EQ(result.error, c.error);
    if (c.error == 0) {
      EXPECT_SAME_FLOAT(result.value, c.value);
    }
  }
}

TEST(RealConversion, RaisesNoOverflowOrInvalid) {
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const RealValueCase& c : edgeValues()) rio::convertReal(c.text, c.decimals);
  for (const char* text : {"3.4028234663852886E38", "3.4028235677973366E38", "1E38", "1E-45"}) {
    rio::convertReal(text, 0);
  }
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW | FE_INVALID), 0);
}

// --- An exact oracle for the rounding cases: decimal and binary values compared as
// big integers, with no floating point at all.

struct Big {
  std::vector<uint32_t> limbs;  // least significant first

  void multiplyAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : limbs) {
      uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  void shiftLeft(int bits) {
    for (; bits >= 16; bits -= 16) multiplyAdd(1u << 16, 0);
    if (bits > 0) multiplyAdd(1u << bits, 0);
  }
  void timesPowerOfTen(int count) {
    for (int i = 0; i < count; ++i) multiplyAdd(10, 0);
  }
  void trim() {
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  }
  static int compare(Big a, Big b) {
    a.trim();
    b.trim();
    if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
    for (size_t i = a.limbs.size(); i-- > 0;) {
      if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    }
    return 0;
  }
};

// A positive decimal text (digits, point, E exponent) as digits * 10^exponent, cut to
// its first 18 significant digits.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal parseDecimal(const std::string& text) {
  Decimal result;
  bool point = false;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    if (result.digits.empty() && text[i] == '0') {
      if (point) --result.exponent;
      continue;
    }
    if (result.digits.size() < 18) {
      result.digits += text[i];
      if (point) --result.exponent;
    } else if (!point) {
      ++result.exponent;
    }
  }
  if (i < text.size()) result.exponent += std::stoi(text.substr(i + 1));
  return result;
}

// The sign of decimal - mantissa * 2^power.
int compareExact(const Decimal& decimal, uint64_t mantissa, int power) {
  Big left;
  for (char c : decimal.digits) left.multiplyAdd(10, static_cast<uint32_t>(c - '0'));
  Big right{{static_cast<uint32_t>(mantissa), static_cast<uint32_t>(mantissa >> 32)}};
  if (decimal.exponent > 0) left.timesPowerOfTen(decimal.exponent);
  if (decimal.exponent < 0) right.timesPowerOfTen(-decimal.exponent);
  if (power > 0) right.shiftLeft(power);
  if (power < 0) left.shiftLeft(-power);
  return Big::compare(left, right);
}

// A positive float (or zero) as mantissa * 2^power.
void splitFloat(float value, uint64_t& mantissa, int& power) {
  uint32_t bits = bitsOf(value);
  uint32_t exponent = bits >> 23;
  mantissa = bits & 0x7FFFFFu;
  power = -149;
  if (exponent > 0) {
    mantissa |= 0x800000u;
    power = static_cast<int>(exponent) - 150;
  }
}

int bitLength(uint64_t value) {
  int length = 0;
  for (; value; value >>= 1) ++length;
  return length;
}

// Where the decimal lies against the midpoint of two adjacent floats, as the nearest
// double sees it.
enum class Side { below, at, doubleMid, above };

Side sideOfMidpoint(const Decimal& decimal, float low) {
  uint64_t mantissa;
  int power;
  splitFloat(low, mantissa, power);
  uint64_t odd = 2 * mantissa + 1;  // midpoint = odd * 2^(power - 1)
  int sign = compareExact(decimal, odd, power - 1);
  if (sign == 0) return Side::at;
  // Half the spacing of the doubles around the midpoint: the midpoint in units of it.
  int shift = 54 - bitLength(odd);
  int unit = power - 1 - shift;
  uint64_t scaled = odd << shift;
  bool powerOfTwo = odd == 1;
  if (sign < 0) {
    // Below a power of two the doubles stand twice as close.
    uint64_t edge = powerOfTwo ? 2 * scaled - 1 : scaled - 1;
    // At the edge itself the tie goes to the midpoint, whose double mantissa is even.
    return compareExact(decimal, edge, powerOfTwo ? unit - 1 : unit) >= 0 ? Side::doubleMid
                                                                          : Side::below;
  }
  return compareExact(decimal, scaled + 1, unit) <= 0 ? Side::doubleMid : Side::above;
}

bool evenMantissa(float value) {
  return (bitsOf(value) & 1u) == 0;
}

struct RoundingCase {
  std::string text;
  float low;  // the two adjacent floats around the value
  float high;
  Side side;
  float expected;
};

// Texts at, just below and just above the midpoint of two adjacent floats, and within
// half a double's spacing of it, where the double lands on the midpoint and ties to even.
TEST(RealConversion, RoundsToNearestDoubleThenNearestSingle) {
  const float one23 = 0x1.000002p+0f;  // 1 + 2^-23
  const float one22 = 0x1.000004p+0f;
  const float maxDenormal = 0x1.fffffcp-127f;
  const RoundingCase cases[] = {
      {"16777217", 16777216.0f, 16777218.0f, Side::at, 16777216.0f},
      {"16777219", 16777218.0f, 16777220.0f, Side::at, 16777220.0f},
      {"16777216.9999", 16777216.0f, 16777218.0f, Side::below, 16777216.0f},
      {"16777217.0001", 16777216.0f, 16777218.0f, Side::above, 16777218.0f},
      {"16777218.9999", 16777218.0f, 16777220.0f, Side::below, 16777218.0f},
      {"16777219.0001", 16777218.0f, 16777220.0f, Side::above, 16777220.0f},
      // Above the midpoint, but the double is the midpoint: ties to even, down.
      {"16777217.0000000001", 16777216.0f, 16777218.0f, Side::doubleMid, 16777216.0f},
      // Below the midpoint, but ties to even, up.
      {"16777218.9999999982", 16777218.0f, 16777220.0f, Side::doubleMid, 16777220.0f},
      {"16777218.9999999981", 16777218.0f, 16777220.0f, Side::below, 16777218.0f},
      // Its 19th digit would bring the value onto the midpoint's double.
      {"16777218.99999999814", 16777218.0f, 16777220.0f, Side::below, 16777218.0f},
      {"1.000000178813934326171875", one23, one22, Side::doubleMid, one22},
      {"1.0000001788139343", one23, one22, Side::doubleMid, one22},
      {"1.00000017881393", one23, one22, Side::below, one23},
      {"1.000000178813935", one23, one22, Side::above, one22},
      {"1.000000059604644775390625", 1.0f, one23, Side::doubleMid, 1.0f},
      {"1.00000005960464478", 1.0f, one23, Side::doubleMid, 1.0f},
      {"1.000000059604645", 1.0f, one23, Side::above, one23},
      // Denormals: half the smallest one ties to zero, one and a half to 2^-148.
      {"7.00649232162408535E-46", 0.0f, 0x1p-149f, Side::doubleMid, 0.0f},
      {"7.0064923216240854E-46", 0.0f, 0x1p-149f, Side::doubleMid, 0.0f},
      {"7.0064923216241E-46", 0.0f, 0x1p-149f, Side::above, 0x1p-149f},
      {"7.006492321624E-46", 0.0f, 0x1p-149f, Side::below, 0.0f},
      {"2.10194769648722561E-45", 0x1p-149f, 0x1p-148f, Side::doubleMid, 0x1p-148f},
      {"2.1019476964872E-45", 0x1p-149f, 0x1p-148f, Side::below, 0x1p-149f},
      {"2.1019476964873E-45", 0x1p-149f, 0x1p-148f, Side::above, 0x1p-148f},
      // Between the largest denormal and the smallest normal.
      {"1.17549428075736429E-38", maxDenormal, FLT_MIN, Side::doubleMid, FLT_MIN},
      {"1.175494280757E-38", maxDenormal, FLT_MIN, Side::below, maxDenormal},
      {"1.175494280758E-38", maxDenormal, FLT_MIN, Side::above, FLT_MIN},
  };
  for (const RoundingCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(std::nextafter(c.low, INFINITY), c.high);
    Decimal decimal = parseDecimal(c.text);
    uint64_t mantissa;
    int power;
    // The oracle: the value lies between the two floats, on the side stated.
    splitFloat(c.low, mantissa, power);
    ASSERT_GT(compareExact(decimal, mantissa, power), 0);
    splitFloat(c.high, mantissa, power);
    ASSERT_LT(compareExact(decimal, mantissa, power), 0);
    ASSERT_EQ(sideOfMidpoint(decimal, c.low), c.side);
    float byRule = c.side == Side::below   ? c.low
                   : c.side == Side::above ? c.high
                   : evenMantissa(c.low)   ? c.low
                                           : c.high;
    EXPECT_SAME_FLOAT(byRule, c.expected);
    rio::RealResult result = rio::convertReal(c.text, 0);
    EXPECT_EQ(result.error, 0);
    EXPECT_SAME_FLOAT(result.value, c.expected);
    rio::RealResult negative = rio::convertReal("-" + c.text, 0);
    EXPECT_SAME_FLOAT(negative.value, -c.expected);
  }
}

// Without the cut to 18 digits the case above would reach the midpoint's double.
TEST(RealConversion, DigitsAfterTheEighteenthAreIgnored) {
  EXPECT_EQ(sideOfMidpoint(Decimal{"1677721899999999814", -11}, 16777218.0f), Side::doubleMid);
  EXPECT_SAME_FLOAT(rio::convertReal("16777218.99999999814999999", 0).value, 16777218.0f);
  EXPECT_SAME_FLOAT(rio::convertReal("123456789012345678999999", 0).value,
                    rio::convertReal("123456789012345678000000", 0).value);
}

TEST(CharacterFields, FillCutAndSkip) {
  struct Case {
    std::string record;
    std::string list;
    size_t length;  // of the one character item
    std::string expected;
  };
  const Case cases[] = {
      {"ABCD", "A4", 4, "ABCD"},
      {" BEYxyz", "1X, A3", 4, "BEY "},  // a station cell takes A3 and a blank
      {"ABCDEF", "A6", 4, "CDEF"},       // a wider field skips its first columns
      {"ABC", "A5", 4, "BC  "},
      {"ABCDEFGHIJKLMNOPQRST", "A14", 14, "ABCDEFGHIJKLMN"},
      {"", "A14", 14, std::string(14, ' ')},
      {"AB", "4X, A2", 2, "  "},
      {"a,\tb", "A4", 4, "a,\tb"},  // taken as typed
      {"\x8f\xe0\xa8 ", "A4", 4, "\x8f\xe0\xa8 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("record \"" + c.record + "\" with " + c.list);
    rio::FieldList list = rio::parseFieldList(c.list);
    std::string item(c.length, '?');
    const InputItem items[] = {std::span<char>(item.data(), item.size())};
    EXPECT_EQ(rio::readFields(recordOf(c.record), list, items), 0);
    EXPECT_EQ(item, c.expected);
  }
}

TEST(CharacterFields, StationLine) {
  constexpr auto kStationLine = rio::fieldList("A1, A3, A76");
  char first[1];
  char cell[4];
  char rest[76];
  const InputItem items[] = {first, cell, rest};
  ASSERT_EQ(rio::readFields(recordOf(" BEY 12345"), kStationLine, items), 0);
  EXPECT_EQ(std::string(cell, 4), "BEY ");
  EXPECT_EQ(std::string(rest, 76), " 12345" + std::string(70, ' '));
}

TEST(InputItems, KindMismatch) {
  int32_t whole = 5;
  int16_t wide = 5;
  int8_t narrow = 5;
  float real = 5.0f;
  char text[2] = {'x', 'x'};
  struct Case {
    InputItem item;
    const char* list;
    int error;
  };
  const Case cases[] = {
      {whole, "F2.0", 6207}, {wide, "A2", 6207}, {narrow, "F2.1", 6207}, {real, "I2", 6206},
      {real, "A2", 6206},    {text, "I2", 6205}, {text, "F2.0", 6205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(rio::readFields(recordOf("12"), rio::parseFieldList(c.list), {&c.item, 1}), c.error);
  }
  EXPECT_EQ(whole + wide + narrow, 15);
  EXPECT_EQ(real, 5.0f);
  EXPECT_EQ(std::string(text, 2), "xx");
}

TEST(InputItems, ItemsBeyondTheListKeepTheirValues) {
  int32_t values[2] = {kUntouched, kUntouched};
  const InputItem items[] = {values[0], values[1]};
  EXPECT_EQ(rio::readFields(recordOf("12 34"), rio::parseFieldList("I2, 1X"), items), 0);
  EXPECT_EQ(values[0], 12);
  EXPECT_EQ(values[1], kUntouched);
}

// A line longer than the characters kept: whatever needs a character past them fails.
TEST(InputRecords, CutRecord) {
  checkFields<int32_t>(
      {
          {"123456", "I3, I3", 0, {123, 456}},
          {"123456", "I3, I4", 6407, {123}},
          {"12,456", "I4, I1", 0, {12, 4}},  // a comma ends the field inside the kept part
          {"123456", "5X, I1", 0, {6}},
          {"123456", "7X, I1", 6407, {}},
          {"12 45 ", "2(I2, 1X), I2", 6407, {12, 45}},
      },
      kUntouched, true);
  char text[6] = {'?', '?', '?', '?', '?', '?'};
  const InputItem item = text;
  std::string record = "12345";
  EXPECT_EQ(rio::readFields(recordOf(record, true), rio::parseFieldList("A5"), {&item, 1}), 0);
  EXPECT_EQ(std::string(text, 6), "12345 ");
  text[0] = '?';
  EXPECT_EQ(rio::readFields(recordOf(record, true), rio::parseFieldList("A6"), {&item, 1}), 6407);
  EXPECT_EQ(text[0], '?');
}

// --- Items that store nothing, lists laid out at compile time, and the short cuts of
// the numeric fields, each held against the plain way of reading.

// Storage for every item of a read, filled with the same bytes before each read.
struct Storage {
  int32_t whole[8];
  int16_t wide[4];
  int8_t narrow[4];
  float real[12];
  char text[4][80];
  size_t used[6] = {};
  char scratch[4][80];  // not compared

  Storage() { std::memset(this, 0x5a, offsetof(Storage, used)); }
  bool operator==(const Storage& other) const {
    return std::memcmp(this, &other, offsetof(Storage, used)) == 0;
  }
};

// Items over the storage, one letter each: l, h, b 32-, 16-, 8-bit integer; f real;
// c and C character items of 4 and 76; s, k and S skipped items of 1, 4 and 76, and
// x, y and X character items of those lengths into scratch that is not compared.
std::vector<InputItem> itemsOf(const std::string& kinds, Storage& s) {
  std::vector<InputItem> items;
  for (char kind : kinds) {
    uint16_t length = kind == 'c' || kind == 'k' || kind == 'y'   ? 4
                      : kind == 'C' || kind == 'S' || kind == 'X' ? 76
                                                                  : 1;
    if (kind == 'l') items.emplace_back(s.whole[s.used[0]++]);
    if (kind == 'h') items.emplace_back(s.wide[s.used[1]++]);
    if (kind == 'b') items.emplace_back(s.narrow[s.used[2]++]);
    if (kind == 'f') items.emplace_back(s.real[s.used[3]++]);
    if (kind == 'c' || kind == 'C') items.emplace_back(std::span(s.text[s.used[4]++], length));
    if (kind == 's' || kind == 'k' || kind == 'S') items.emplace_back(rio::Skipped{length});
    if (kind == 'x' || kind == 'y' || kind == 'X')
      items.emplace_back(std::span(s.scratch[s.used[5]++], length));
  }
  return items;
}

TEST(SkippedItems, TakeTheColumnsAndFailuresOfACharacterItem) {
  // Each list is read once with a skipped item and once with a character item of the
  // same length in its place; the items after it see the same reading position.
  struct Case {
    std::string list;
    std::string skipped;
    std::string stored;
  };
  const Case lists[] = {
      {"A1, A3, A76", "scS", "xcX"},                    // the station line
      {"A4, I2", "kl", "yl"},                           // w equal to the item's length
      {"A6, A4", "kc", "yc"},                           // wider: the first columns are skipped
      {"A2, A4", "kc", "yc"},                           // narrower
      {"A1, 2X, A4", "sc", "xc"},    {"I2", "s", "x"},  // kind mismatch, 6205 for both
  };
  const std::string records[] = {"", " ", " BEY", " BEY 118.48 S", "AB,12 CD", "12345678901"};
  for (const Case& c : lists) {
    rio::FieldList list = rio::parseFieldList(c.list);
    ASSERT_TRUE(list.valid) << c.list;
    for (const std::string& record : records) {
      for (bool cut : {false, true}) {
        SCOPED_TRACE(c.list + " over \"" + record + "\"" + (cut ? ", cut" : ""));
        Storage skipping, storing;
        std::vector<InputItem> skippedItems = itemsOf(c.skipped, skipping);
        std::vector<InputItem> storedItems = itemsOf(c.stored, storing);
        int status = rio::readFields(recordOf(record, cut), list, storedItems);
        EXPECT_EQ(rio::readFields(recordOf(record, cut), list, skippedItems), status);
        EXPECT_TRUE(skipping == storing);
      }
    }
  }
  // A skipped field past the kept part of a cut record fails as a character field does.
  EXPECT_EQ(
      rio::readFields(recordOf(" BEY", true), rio::parseFieldList("A1, A3, A76"),
                      std::vector<InputItem>{rio::Skipped{1}, rio::Skipped{3}, rio::Skipped{76}}),
      6407);
}

// Random records over characters that matter to numeric and character fields.
std::string randomRecord(std::mt19937& random, size_t maxLength) {
  static const char kAlphabet[] = "0123456789012345678901234567890123456789      .,-+E\tX";
  std::string record(random() % (maxLength + 1), ' ');
  for (char& c : record) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
  return record;
}

TEST(InputLayout, ReadsAsTheWalkedList) {
  struct Case {
    const rio::FieldList& list;
    const rio::InputLayout& layout;
    std::string kinds;
  };
  static constexpr auto kEvent =
      rio::fieldList("I6, 4I1, 1X, F4.1, 2(I4, F4.1), F5.2, 2X, F3.1, 1X, F4.1, 2I4, 2F6.2, 2F7.2");
  static constexpr auto kStation = rio::fieldList("A1, A3, A76");
  static constexpr auto kTrailing = rio::fieldList("I2, 3X");
  static constexpr auto kGroups = rio::fieldList("2(I1, 2(1X, F3.1)), 2X, A4, \"x\", 1X");
  static constexpr auto kEventLayout = rio::inputLayout(kEvent);
  static constexpr auto kStationLayout = rio::inputLayout(kStation);
  static constexpr auto kTrailingLayout = rio::inputLayout(kTrailing);
  static constexpr auto kGroupsLayout = rio::inputLayout(kGroups);
  static_assert(kEventLayout.count == 19 && kEventLayout.fields[5].skipBefore == 1);
  static_assert(kTrailingLayout.count == 1 && kTrailingLayout.skipAfter == 3);
  const Case cases[] = {
      {kEvent, kEventLayout, "lhhbbflflffffllffff"},
      {kEvent, kEventLayout, "lhhbbflflffffllfffff"},  // more items than fields
      {kEvent, kEventLayout, "lhhfb"},                 // a mismatch on the way
      {kStation, kStationLayout, "scS"},
      {kStation, kStationLayout, "ccC"},
      {kTrailing, kTrailingLayout, "ll"},
      {kGroups, kGroupsLayout, "lfflffcl"},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    for (int round = 0; round < 20000; ++round) {
      std::string record = randomRecord(random, 90);
      bool cut = random() % 4 == 0;
      size_t count = random() % 3 == 0 ? random() % (c.kinds.size() + 1) : c.kinds.size();
      Storage walked, laidOut;
      std::vector<InputItem> walkedItems = itemsOf(c.kinds.substr(0, count), walked);
      std::vector<InputItem> laidOutItems = itemsOf(c.kinds.substr(0, count), laidOut);
      int status = rio::readFields(recordOf(record, cut), c.list, walkedItems);
      ASSERT_EQ(rio::readFields(recordOf(record, cut), c.layout, laidOutItems), status)
          << c.kinds << " over \"" << record << "\"" << (cut ? ", cut" : "");
      ASSERT_TRUE(walked == laidOut) << c.kinds << " over \"" << record << "\"";
    }
  }
}

// The columns each field took, as the gathering rules move them: a comma ends a numeric
// field early, and a field that fails shows the columns of its reading.
TEST(InputLayout, TellsTheColumnsEachFieldTook) {
  static constexpr auto kList = rio::fieldList("I3, 2X, F4.1, A2, I2");
  static constexpr auto kLayout = rio::inputLayout(kList);
  using Spans = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    std::string record;
    bool cut;
    Spans spans;
  };
  const Case cases[] = {
      {"  1  12.5ab 7", false, {{0, 3}, {5, 9}, {9, 11}, {11, 13}}},
      {"1,  2.5", false, {{0, 2}, {4, 8}, {8, 10}, {10, 12}}},
      {"  1  ,ab12", false, {{0, 3}, {5, 6}, {6, 8}, {8, 10}}},
      {"  x  12.5ab 7", false, {{0, 3}}},  // a bad character: the field's columns
      {"  1  1", true, {{0, 3}, {5, 9}}},  // cut inside the field
      {"123", true, {{0, 3}, {5, 9}}},     // cut inside the skip before it
      {"  1  1,ab7,", false, {{0, 3}, {5, 7}, {7, 9}, {9, 11}}},
  };
  for (const Case& c : cases) {
    int32_t first = 0, last = 0;
    float real = 0.0f;
    char text[2];
    const InputItem items[] = {first, real, text, last};
    rio::FieldSpan spans[4];
    size_t read = 99;
    int status = rio::readFields(recordOf(c.record, c.cut), kLayout, items, spans, read);
    EXPECT_EQ(status, rio::readFields(recordOf(c.record, c.cut), kLayout, items)) << c.record;
    EXPECT_EQ(status != 0, c.spans.size() < 4) << c.record;
    Spans told;
    for (size_t i = 0; i < read; ++i) told.emplace_back(spans[i].first, spans[i].end);
    EXPECT_EQ(told, c.spans) << c.record;
  }
}

// The field text of a numeric field written out from the gathering rules: blanks and
// TABs dropped, zeros dropped while nothing is kept, a comma ending the field early.
// `taken` is where the next field starts; `ended` tells that the record ended first.
std::string fieldTextOf(const std::string& columns, size_t width, size_t& taken, bool& ended) {
  std::string text;
  taken = width;
  ended = false;
  for (size_t i = 0; i < width; ++i) {
    if (i == columns.size()) {
      ended = true;
      break;
    }
    char c = columns[i];
    if (c == ',') {
      taken = i + 1;
      break;
    }
    if (c == ' ' || c == '\t' || (c == '0' && text.empty())) continue;
    text += c;
  }
  return text;
}

// The field shapes of the probes below followed by an A1, laid out at compile time, and
// a read of each through readLaidOut.
constexpr auto kI1 = rio::fieldList("I1, A1"), kI4 = rio::fieldList("I4, A1"),
               kI6 = rio::fieldList("I6, A1"), kI9 = rio::fieldList("I9, A1"),
               kI10 = rio::fieldList("I10, A1"), kF31 = rio::fieldList("F3.1, A1"),
               kF41 = rio::fieldList("F4.1, A1"), kF52 = rio::fieldList("F5.2, A1"),
               kF62 = rio::fieldList("F6.2, A1"), kF72 = rio::fieldList("F7.2, A1");
constexpr auto kI1Layout = rio::inputLayout(kI1), kI4Layout = rio::inputLayout(kI4),
               kI6Layout = rio::inputLayout(kI6), kI9Layout = rio::inputLayout(kI9),
               kI10Layout = rio::inputLayout(kI10), kF31Layout = rio::inputLayout(kF31),
               kF41Layout = rio::inputLayout(kF41), kF52Layout = rio::inputLayout(kF52),
               kF62Layout = rio::inputLayout(kF62), kF72Layout = rio::inputLayout(kF72);

template <const rio::InputLayout& layout, class T>
int readShape(const rio::InputRecord& record, T& value, char (&probe)[1]) {
  return rio::readLaidOut<layout>(record, value, probe);
}

// The same with fifteen columns more, so that a long enough line is read as a whole,
// its columns sorted at once where the processor can.
constexpr auto kI1Line = rio::fieldList("I1, A1, A15"), kI4Line = rio::fieldList("I4, A1, A15"),
               kI6Line = rio::fieldList("I6, A1, A15"), kF31Line = rio::fieldList("F3.1, A1, A15"),
               kF41Line = rio::fieldList("F4.1, A1, A15"),
               kF52Line = rio::fieldList("F5.2, A1, A15"),
               kF62Line = rio::fieldList("F6.2, A1, A15"),
               kF72Line = rio::fieldList("F7.2, A1, A15");
constexpr auto kI1LineLayout = rio::inputLayout(kI1Line), kI4LineLayout = rio::inputLayout(kI4Line),
               kI6LineLayout = rio::inputLayout(kI6Line),
               kF31LineLayout = rio::inputLayout(kF31Line),
               kF41LineLayout = rio::inputLayout(kF41Line),
               kF52LineLayout = rio::inputLayout(kF52Line),
               kF62LineLayout = rio::inputLayout(kF62Line),
               kF72LineLayout = rio::inputLayout(kF72Line);

template <const rio::InputLayout& layout, class T>
int readShapeInLine(const rio::InputRecord& record, T& value, char (&probe)[1]) {
  char rest[15];
  return rio::readLaidOut<layout>(record, value, probe, rest);
}

struct TypedShape {
  int width;
  int decimals;
  int (*readInteger)(const rio::InputRecord&, int32_t&, char (&)[1]);
  int (*readReal)(const rio::InputRecord&, float&, char (&)[1]);
  int (*readIntegerInLine)(const rio::InputRecord&, int32_t&, char (&)[1]) = nullptr;
  int (*readRealInLine)(const rio::InputRecord&, float&, char (&)[1]) = nullptr;
};
const TypedShape kTypedShapes[] = {
    {1, -1, readShape<kI1Layout, int32_t>, nullptr, readShapeInLine<kI1LineLayout, int32_t>},
    {4, -1, readShape<kI4Layout, int32_t>, nullptr, readShapeInLine<kI4LineLayout, int32_t>},
    {6, -1, readShape<kI6Layout, int32_t>, nullptr, readShapeInLine<kI6LineLayout, int32_t>},
    {9, -1, readShape<kI9Layout, int32_t>, nullptr},
    {10, -1, readShape<kI10Layout, int32_t>, nullptr},
    {3, 1, nullptr, readShape<kF31Layout, float>, nullptr, readShapeInLine<kF31LineLayout, float>},
    {4, 1, nullptr, readShape<kF41Layout, float>, nullptr, readShapeInLine<kF41LineLayout, float>},
    {5, 2, nullptr, readShape<kF52Layout, float>, nullptr, readShapeInLine<kF52LineLayout, float>},
    {6, 2, nullptr, readShape<kF62Layout, float>, nullptr, readShapeInLine<kF62LineLayout, float>},
    {7, 2, nullptr, readShape<kF72Layout, float>, nullptr, readShapeInLine<kF72LineLayout, float>},
};

const TypedShape& typedShape(int width, int decimals) {
  for (const TypedShape& shape : kTypedShapes) {
    if (shape.width == width && shape.decimals == decimals) return shape;
  }
  std::abort();
}

// A numeric field read with readFields, and with readLaidOut, and followed by an A1,
// which shows where the reading stands after it; and the same field worked out from
// its field text with the reference conversions.
struct NumericProbe {
  std::string notation;
  int width;
  int decimals;  // -1 for an integer field
  rio::FieldList list;

  NumericProbe(int w, int d)
      : notation(d < 0 ? "I" + std::to_string(w)
                       : "F" + std::to_string(w) + "." + std::to_string(d)),
        width(w),
        decimals(d),
        list(rio::parseFieldList(notation + ", A1")) {}

  // Empty when both agree, else what differs.
  std::string compare(const std::string& columns, bool cut) const {
    constexpr uint32_t kUntouchedBits = 0x5a5a5a5a;
    size_t taken = 0;
    bool ended = false;
    std::string text = fieldTextOf(columns, static_cast<size_t>(width), taken, ended);
    int status = 0;
    uint32_t bits = kUntouchedBits;
    char next = '?';
    if (ended && cut) {
      status = 6407;
    } else {
      int error = 0;
      if (decimals < 0) {
        rio::IntegerResult result = rio::convertInteger(text);
        error = result.error;
        if (error == 0) std::memcpy(&bits, &result.value, sizeof bits);
      } else {
        rio::RealResult result = rio::detail::convertRealReference(text, decimals);
        error = result.error;
        if (error == 0) bits = bitsOf(result.value);
      }
      if (error != 0) {
        status = error;
      } else if (taken >= columns.size() && cut) {
        status = 6407;
      } else {
        next = taken < columns.size() ? columns[taken] : ' ';
      }
    }

    int32_t whole;
    float real;
    std::memcpy(&whole, &kUntouchedBits, sizeof whole);
    std::memcpy(&real, &kUntouchedBits, sizeof real);
    char probe[1] = {'?'};
    const InputItem items[] = {decimals < 0 ? InputItem(whole) : InputItem(real), probe};
    int readStatus = rio::readFields(recordOf(columns, cut), list, items);
    uint32_t readBits;
    if (decimals < 0) {
      std::memcpy(&readBits, &whole, sizeof readBits);
    } else {
      readBits = bitsOf(real);
    }

    std::memcpy(&whole, &kUntouchedBits, sizeof whole);
    std::memcpy(&real, &kUntouchedBits, sizeof real);
    char typedProbe[1] = {'?'};
    const TypedShape& shape = typedShape(width, decimals);
    int typedStatus = decimals < 0 ? shape.readInteger(recordOf(columns, cut), whole, typedProbe)
                                   : shape.readReal(recordOf(columns, cut), real, typedProbe);
    uint32_t typedBits;
    if (decimals < 0) {
      std::memcpy(&typedBits, &whole, sizeof typedBits);
    } else {
      typedBits = bitsOf(real);
    }

    auto agrees = [&](int readStatus, uint32_t readBits, char readNext) {
      return readStatus == status && readBits == bits && readNext == next;
    };
    auto described = [&](const char* way, int readStatus, uint32_t readBits, char readNext) {
      return "\"" + columns + "\"" + (cut ? " (cut)" : "") + " as " + notation + " " + way +
             ": status " + std::to_string(readStatus) + " vs " + std::to_string(status) +
             ", bits " + std::to_string(readBits) + " vs " + std::to_string(bits) + ", next '" +
             readNext + "' vs '" + next + "'";
    };
    if (!agrees(readStatus, readBits, probe[0]))
      return described("through its list", readStatus, readBits, probe[0]);
    if (!agrees(typedStatus, typedBits, typedProbe[0]))
      return described("through readLaidOut", typedStatus, typedBits, typedProbe[0]);

    // A field followed by a column, at the start of a line of 16 columns or more.
    if (cut || columns.size() <= static_cast<size_t>(width) ||
        !(shape.readIntegerInLine || shape.readRealInLine))
      return {};
    std::memcpy(&whole, &kUntouchedBits, sizeof whole);
    std::memcpy(&real, &kUntouchedBits, sizeof real);
    char lineProbe[1] = {'?'};
    std::string line = columns + std::string(15, ' ');
    int lineStatus = decimals < 0 ? shape.readIntegerInLine(recordOf(line), whole, lineProbe)
                                  : shape.readRealInLine(recordOf(line), real, lineProbe);
    uint32_t lineBits;
    if (decimals < 0) {
      std::memcpy(&lineBits, &whole, sizeof lineBits);
    } else {
      lineBits = bitsOf(real);
    }
    if (!agrees(lineStatus, lineBits, lineProbe[0]))
      return described("in a whole line", lineStatus, lineBits, lineProbe[0]);
    return {};
  }
};

// The shapes of the listing's real fields, and with its integer fields (decimals -1).
const std::pair<int, int> kListingReals[] = {{3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}};
const std::pair<int, int> kListingShapes[] = {{1, -1}, {4, -1}, {6, -1}, {3, 1},
                                              {4, 1},  {5, 2},  {6, 2},  {7, 2}};

// Columns for a field of width w: half of them numbers as catalogs write them (blanks,
// a sign, digits with or without a point), the rest anything numeric fields meet.
std::string randomColumns(std::mt19937& random, int width) {
  static const char kDigits[] = "0123456789";
  static const char kAny[] = "01234567890123456789   ..--+,EeDd\tx";
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::string columns;
  if (below(2) == 0) {
    size_t digits = below(static_cast<size_t>(width) + 1);
    size_t point = below(digits + 2);  // past the digits: no point
    std::string number = below(4) == 0 ? (below(2) ? "-" : "+") : "";
    for (size_t i = 0; i < digits; ++i) {
      if (i == point) number += '.';
      number += kDigits[below(10)];
    }
    number = number.substr(0, static_cast<size_t>(width));
    columns = std::string(static_cast<size_t>(width) - number.size(), ' ') + number;
  } else {
    columns.resize(below(static_cast<size_t>(width) + 2));
    for (char& c : columns) c = kAny[below(sizeof kAny - 1)];
  }
  if (below(8) == 0) columns.resize(below(columns.size() + 1));  // the record ends early
  columns += below(2) ? "Z" : "";
  return columns;
}

// Both the one-pass reading of plain fields and the short cut of the real conversion
// must give what the exact decimal conversion gives, bit for bit, with the same errors
// and the same reading position after the field.
TEST(NumericFields, ShortCutsAgreeWithTheReferenceOnRandomFields) {
  std::mt19937 random(20240607);
  std::vector<NumericProbe> probes;
  for (auto [width, decimals] : kListingReals) probes.emplace_back(width, decimals);
  for (int width : {1, 4, 6, 9, 10}) probes.emplace_back(width, -1);
  size_t mismatches = 0;
  for (int round = 0; round < 400000; ++round) {
    for (const NumericProbe& probe : probes) {
      std::string difference = probe.compare(randomColumns(random, probe.width), round % 5 == 0);
      if (!difference.empty() && ++mismatches <= 10) ADD_FAILURE() << difference;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// A right-aligned number of exactly `width` columns: blanks, maybe a minus, digits and
// in a real field maybe a point (now and then two, or a blank at the end).
std::string alignedColumns(std::mt19937& random, int width, bool real) {
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  size_t w = static_cast<size_t>(width);
  std::string number(below(w + 1), '0');
  for (char& c : number) c = static_cast<char>('0' + below(10));
  if (real && !number.empty() && below(3) != 0) number[below(number.size())] = '.';
  if (real && number.size() > 1 && below(50) == 0) number[below(number.size())] = '.';
  if (number.size() < w && below(5) == 0) number.insert(0, "-");
  if (!number.empty() && below(40) == 0) number.back() = ' ';
  return std::string(w - number.size(), ' ') + number;
}

// A real as catalogs write it: right-aligned, its point before the last `decimals` digits.
std::string pointedColumns(std::mt19937& random, int width, int decimals) {
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  size_t whole = below(static_cast<size_t>(width - decimals));  // digits before the point
  std::string number(whole + 1 + static_cast<size_t>(decimals), '.');
  for (size_t i = 0; i < number.size(); ++i)
    if (i != whole) number[i] = static_cast<char>('0' + below(10));
  if (number.size() < static_cast<size_t>(width) && below(6) == 0) number.insert(0, "-");
  return std::string(static_cast<size_t>(width) - number.size(), ' ') + number;
}

// Reads through readLaidOut against the walked list over whole lines: event lines of
// fields as catalogs write them and anything else, cut short, cut, or shifted;
// station lines. Statuses, every value bit for bit, and the items left alone agree.
TEST(InputLayout, ItemsKnownAtCompileTimeReadAsTheWalkedList) {
  static constexpr auto kEvent =
      rio::fieldList("I6, 4I1, 1X, F4.1, 2(I4, F4.1), F5.2, 2X, F3.1, 1X, F4.1, 2I4, 2F6.2, 2F7.2");
  static constexpr auto kStation = rio::fieldList("A1, A3, A76");
  static constexpr auto kEventLayout = rio::inputLayout(kEvent);
  static constexpr auto kStationLayout = rio::inputLayout(kStation);
  const std::pair<int, int> kEventFields[] = {
      {6, -1}, {1, -1}, {1, -1}, {1, -1}, {1, -1}, {4, 1}, {4, -1}, {4, 1}, {4, -1}, {4, 1},
      {5, 2},  {3, 1},  {4, 1},  {4, -1}, {4, -1}, {6, 2}, {6, 2},  {7, 2}, {7, 2}};
  std::mt19937 random(31);
  for (int round = 0; round < 200000; ++round) {
    std::string record;
    // Half the lines with every point where the decimals put it, as catalogs write them.
    bool pointed = random() % 2 == 0;
    for (size_t i = 0; i < std::size(kEventFields); ++i) {
      if (i == 5 || i == 12) record += ' ';
      if (i == 11) record += "  ";
      auto [width, decimals] = kEventFields[i];
      // Mostly right-aligned numbers, so that many whole lines read the fast way and
      // the rest go back to the field by field way.
      std::string columns = pointed && decimals >= 0 && random() % 64 != 0
                                ? pointedColumns(random, width, decimals)
                            : random() % 12 != 0 ? alignedColumns(random, width, decimals >= 0)
                                                 : randomColumns(random, width);
      if (random() % 8 == 0) columns.resize(static_cast<size_t>(width), ' ');
      record += columns;
    }
    if (random() % 16 == 0) record.resize(random() % (record.size() + 1));
    bool cut = random() % 16 == 0;
    Storage walked, laidOut;
    std::vector<InputItem> items = itemsOf("lhhbbflflffffllffff", walked);
    int status = rio::readFields(recordOf(record, cut), kEvent, items);
    Storage& s = laidOut;
    ASSERT_EQ(rio::readLaidOut<kEventLayout>(
                  recordOf(record, cut), s.whole[0], s.wide[0], s.wide[1], s.narrow[0], s.narrow[1],
                  s.real[0], s.whole[1], s.real[1], s.whole[2], s.real[2], s.real[3], s.real[4],
                  s.real[5], s.whole[3], s.whole[4], s.real[6], s.real[7], s.real[8], s.real[9]),
              status)
        << "\"" << record << "\"" << (cut ? ", cut" : "");
    ASSERT_TRUE(walked == laidOut) << "\"" << record << "\"" << (cut ? ", cut" : "");
  }
  for (int round = 0; round < 20000; ++round) {
    std::string record = randomRecord(random, 90);
    bool cut = random() % 4 == 0;
    Storage walked, laidOut;
    std::vector<InputItem> items = itemsOf("scS", walked);
    int status = rio::readFields(recordOf(record, cut), kStation, items);
    rio::Skipped first{1}, rest{76};
    ASSERT_EQ(rio::readLaidOut<kStationLayout>(recordOf(record, cut), first,
                                               std::span(laidOut.text[0], 4), rest),
              status)
        << "\"" << record << "\"" << (cut ? ", cut" : "");
    ASSERT_TRUE(walked == laidOut) << "\"" << record << "\"";
  }
}

// Character items whose lengths are known at compile time, shorter and longer than their
// fields, near the line's start and further on: the same characters as the walked list.
TEST(InputLayout, CharacterArraysReadAsTheWalkedList) {
  static constexpr auto kList = rio::fieldList("A2, A5, I3, A8, A1, 1X, A3");
  static constexpr auto kLayout = rio::inputLayout(kList);
  struct Items {
    char a[4], b[3];
    int32_t n;
    char c[8], d[2], e[3];
  };
  std::mt19937 random(17);
  for (int round = 0; round < 100000; ++round) {
    std::string record = randomRecord(random, 10);
    record.resize(7, 'q');
    record += alignedColumns(random, 3, false) + randomRecord(random, 16);
    if (random() % 4 == 0) record.resize(random() % (record.size() + 1));
    bool cut = random() % 8 == 0;
    Items walked, laidOut;
    std::memset(&walked, 0x5a, sizeof walked);
    std::memset(&laidOut, 0x5a, sizeof laidOut);
    const InputItem items[] = {walked.a, walked.b, walked.n, walked.c, walked.d, walked.e};
    int status = rio::readFields(recordOf(record, cut), kList, items);
    ASSERT_EQ(rio::readLaidOut<kLayout>(recordOf(record, cut), laidOut.a, laidOut.b, laidOut.n,
                                        laidOut.c, laidOut.d, laidOut.e),
              status)
        << "\"" << record << "\"";
    ASSERT_EQ(std::memcmp(&walked, &laidOut, sizeof walked), 0) << "\"" << record << "\"";
  }
}

// 8- and 16-bit items of fields wide enough for values outside their range, in lines
// read as a whole: the same values and failures as the walked list.
TEST(InputLayout, NarrowItemsInWholeLinesKeepTheirRange) {
  static constexpr auto kList = rio::fieldList("I3, I2, I5, I1, A11");
  static constexpr auto kLayout = rio::inputLayout(kList);
  const char* const kFields[] = {"127", "128", "-99", "-12", "999", " -1", "  0", "  -"};
  const char* const kWide[] = {"32767", "32768", "-9999", "-3276", "99999", "    7"};
  for (const char* narrow : kFields) {
    for (const char* wide : kWide) {
      std::string record = std::string(narrow) + "-9" + wide + "5" + "abcdefghijk";
      int8_t a = 11, b = 12;
      int16_t c = 13;
      int8_t d = 14;
      char rest[11];
      int8_t wa = 11, wb = 12;
      int16_t wc = 13;
      int8_t wd = 14;
      char wrest[11];
      const InputItem items[] = {wa, wb, wc, wd, wrest};
      int status = rio::readFields(recordOf(record), kList, items);
      EXPECT_EQ(rio::readLaidOut<kLayout>(recordOf(record), a, b, c, d, rest), status) << record;
      EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({wa, wb, wc, wd})) << record;
    }
  }
}

// The short cut of the conversion itself, on field texts with exponents and with more
// digits than it takes.
TEST(RealConversion, ShortCutAgreesWithTheReference) {
  std::mt19937 random(99);
  static const char kAny[] = "0123456789012345678901234567890123456789.E-+";
  size_t mismatches = 0;
  for (int round = 0; round < 1000000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = kAny[random() % (sizeof kAny - 1)];
    int decimals = static_cast<int>(random() % 4);
    rio::RealResult fast = rio::convertReal(text, decimals);
    rio::RealResult exact = rio::detail::convertRealReference(text, decimals);
    if ((fast.error != exact.error || bitsOf(fast.value) != bitsOf(exact.value)) &&
        ++mismatches <= 10)
      ADD_FAILURE() << "\"" << text << "\" with " << decimals << " decimals";
  }
  EXPECT_EQ(mismatches, 0u);
}

// Midpoints of adjacent floats written as decimals short enough for the short cut:
// a tie goes to the even one, one unit more or less in the last digit decides. Only
// a correctly rounded multiplication or division gets every one of them right.
TEST(RealConversion, ShortCutRoundsMidpointsToEven) {
  std::mt19937 random(5);
  int checked = 0;
  while (checked < 20000) {
    int exponent = static_cast<int>(random() % 31) - 20;  // of the float's spacing
    uint32_t mantissa = (1u << 23) | (random() & 0x7fffffu);
    float low = std::ldexp(static_cast<float>(mantissa), exponent);
    float high = std::nextafter(low, INFINITY);
    float even = mantissa % 2 == 0 ? low : high;
    double midpoint = (static_cast<double>(low) + static_cast<double>(high)) / 2;  // exact
    int places = exponent < 1 ? 1 - exponent : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, midpoint);
    std::string digits(text);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.size() > 15) continue;
    uint64_t whole = std::stoull(digits);
    if (std::to_string(whole + 1).size() > 15) continue;
    SCOPED_TRACE(text);
    EXPECT_SAME_FLOAT(rio::convertReal(text, 0).value, even);
    EXPECT_SAME_FLOAT(rio::convertReal(digits, places).value, even);
    EXPECT_SAME_FLOAT(rio::convertReal(std::to_string(whole + 1), places).value, high);
    EXPECT_SAME_FLOAT(rio::convertReal(std::to_string(whole - 1), places).value, low);
    ++checked;
  }
}

// The product with 10^-k that stands in for the division by 10^k: the same float for
// every whole number below 10^8 and k up to 7. A sample here; every pair outside CI:
//   input_test --gtest_also_run_disabled_tests --gtest_filter='*EveryShortQuotient*'
uint64_t quotientMismatches(uint32_t first, uint32_t end, uint32_t step) {
  uint64_t mismatches = 0;
  for (int places = 0; places <= rio::detail::kShortPowerLimit; ++places) {
    for (uint32_t digits = first; digits < end; digits += step) {
      float exact = static_cast<float>(rio::detail::exactlyScaled(digits, -places));
      if (bitsOf(rio::detail::nearestQuotient(digits, places)) != bitsOf(exact)) ++mismatches;
    }
  }
  return mismatches;
}

TEST(RealConversion, ProductsRoundAsQuotients) {
  EXPECT_EQ(quotientMismatches(0, 1000000, 1), 0u);           // every short mantissa
  EXPECT_EQ(quotientMismatches(1000000, 100000000, 97), 0u);  // a spread of the rest
  EXPECT_EQ(quotientMismatches(99000000, 100000000, 1), 0u);  // the top of the range
}

TEST(RealConversion, DISABLED_ProductsRoundAsQuotientsForEveryShortQuotient) {
  EXPECT_EQ(quotientMismatches(0, rio::detail::kShortDigitsLimit, 1), 0u);
}

// Every field text of digits, points, signs and blanks for the listing's numeric fields,
// alone and followed by another column, one per thread and shape; outside CI:
//   input_test --gtest_also_run_disabled_tests --gtest_filter='*EveryListingField*'
TEST(NumericFields, DISABLED_ShortCutsAgreeWithTheReferenceOnEveryListingField) {
  static const char kAlphabet[] = "0123456789.+- ";
  constexpr uint64_t kLetters = sizeof kAlphabet - 1;
  auto start = std::chrono::steady_clock::now();
  std::atomic<uint64_t> checked{0};
  std::atomic<uint64_t> mismatches{0};
  std::vector<std::string> firstDifferences(std::thread::hardware_concurrency() + 1);
  std::vector<std::thread> threads;
  size_t threadCount = std::max(1u, std::thread::hardware_concurrency());
  for (size_t t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (auto [width, decimals] : kListingShapes) {
        NumericProbe probe(width, decimals);
        uint64_t total = 1;
        for (int i = 0; i < width; ++i) total *= kLetters;
        std::string columns(static_cast<size_t>(width), ' ');
        uint64_t count = 0;
        for (uint64_t index = t; index < total; index += threadCount) {
          uint64_t rest = index;
          for (char& c : columns) {
            c = kAlphabet[rest % kLetters];
            rest /= kLetters;
          }
          // Followed by a column of the next field, the whole line reads the fast way.
          for (const std::string& record : {columns, columns + "Z"}) {
            std::string difference = probe.compare(record, false);
            if (!difference.empty() && mismatches++ == 0) firstDifferences[t] = difference;
          }
          ++count;
        }
        checked += count;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu field texts checked in %.1f s on %zu threads\n",
              static_cast<unsigned long long>(checked.load()), seconds, threadCount);
  for (const std::string& difference : firstDifferences) {
    if (!difference.empty()) ADD_FAILURE() << difference;
  }
  EXPECT_EQ(mismatches.load(), 0u);
}

// --- Through the units layer.

constexpr auto kAsk = rio::StatusRequest::endAndErrors;

TEST(ReadFormatted, DiskFileGivesReadStatuses) {
  rio::resetUnits();
  support::TempDir dir;
  std::string path = dir.file("catalog.txt");
  support::writeFile(path, "  12  34\r\n1234XY\n   7\n");
  ASSERT_EQ(rio::openUnit(1, path), 0);
  constexpr auto kList = rio::fieldList("I4, I4");
  int32_t first = 0;
  int32_t second = 0;
  EXPECT_EQ(rio::readFormatted(1, kList, {first, second}, kAsk), 0);
  EXPECT_EQ(first, 12);
  EXPECT_EQ(second, 34);
  EXPECT_EQ(rio::readFormatted(1, kList, {first, second}, kAsk), 6101);
  EXPECT_EQ(first, 1234);  // stored before the failing field
  EXPECT_EQ(second, 34);
  EXPECT_EQ(rio::readFormatted(1, kList, {first, second}, kAsk), 0);  // the next line
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(rio::readFormatted(1, kList, {first, second}, kAsk), -1);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(rio::closeUnit(1), 0);
}

TEST(ReadFormatted, ConsoleAnswers) {
  support::RunResult run = support::runInChild(
      [] {
        char name[14];
        char number[2];
        rio::readFormatted(rio::kConsoleUnit, rio::fieldList("A14"), {name});
        rio::readFormatted(rio::kConsoleUnit, rio::fieldList("A2"), {number});
        bool right = std::string(name, 14) == "report.txt    " && std::string(number, 2) == "7 ";
        if (!right) _exit(3);
      },
      "report.txt\r\n7\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(ReadFormatted, ConsoleFailureEndsTheRun) {
  auto readNumber = [] {
    int32_t value = 0;
    rio::readFormatted(rio::kConsoleUnit, rio::fieldList("I4"), {value});
    _exit(3);  // never reached
  };
  support::RunResult bad = support::runInChild(readNumber, "12X\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, support::ioReport(6101, "READ", "CON"));
  support::RunResult ended = support::runInChild(readNumber, "");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, support::ioReport(6501, "READ", "CON"));
}

}  // namespace
