// Every family of kernels this build has, held to one byte-at-a-time reference: the same
// tests in every preset, over the portable kernels always and the SSE ones where built.
#include "recordio/kernels/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recordio/fields/input.h"

namespace {

namespace kernels = rio::kernels;

struct Portable {
  template <size_t kColumns>
  using Line = kernels::portable::ClassifiedLine<kColumns>;
  static const char* findLineEnd(const char* first, const char* at, const char* end) {
    return kernels::portable::findLineEnd(first, at, end);
  }
  static unsigned lineEndBits(const char* at) { return kernels::portable::lineEndBits(at); }
  static uint64_t wideLineEndBits(const char* at) { return kernels::portable::wideLineEndBits(at); }
  static unsigned codeLineCells(const char* at, char* cells, const char (&word)[4]) {
    return kernels::portable::codeLineCells(at, cells, word);
  }
  template <size_t kColumns>
  static void classify(const char* data, Line<kColumns>& line) {
    kernels::portable::classifyLine(data, line);
  }
  template <size_t column, size_t kColumns>
  static uint64_t lanes(const Line<kColumns>& line) {
    return kernels::portable::columnLanes<column>(line);
  }
  static constexpr bool kGathers = kernels::portable::kGathers;
  template <const auto& plan, size_t kColumns>
  static void gather(const Line<kColumns>& line, kernels::GatheredDigits& digits) {
    kernels::portable::gatherDigits<plan>(line, digits);
  }
};

#if ZUMAR_HAS_SSE2
struct Sse {
  template <size_t kColumns>
  using Line = kernels::sse::ClassifiedLine<kColumns>;
  static const char* findLineEnd(const char* first, const char* at, const char* end) {
    return kernels::sse::findLineEnd(first, at, end);
  }
  static unsigned lineEndBits(const char* at) { return kernels::sse::lineEndBits(at); }
  static uint64_t wideLineEndBits(const char* at) { return kernels::sse::wideLineEndBits(at); }
  static unsigned codeLineCells(const char* at, char* cells, const char (&word)[4]) {
    return kernels::sse::codeLineCells(at, cells, word);
  }
  template <size_t kColumns>
  static void classify(const char* data, Line<kColumns>& line) {
    kernels::sse::classifyLine(data, line);
  }
  template <size_t column, size_t kColumns>
  static uint64_t lanes(const Line<kColumns>& line) {
    return kernels::sse::columnLanes<column>(line);
  }
  static constexpr bool kGathers = kernels::sse::kGathers;
  template <const auto& plan, size_t kColumns>
  static void gather(const Line<kColumns>& line, kernels::GatheredDigits& digits) {
    if constexpr (kGathers) kernels::sse::gatherDigits<plan>(line, digits);
  }
};
using Families = ::testing::Types<Portable, Sse>;
#else
using Families = ::testing::Types<Portable>;
#endif

// Bytes that tell the kinds apart, and their neighbours: each kind's byte with the high
// bit set, the bytes just outside '0' to '9', CR and LF and their high twins.
const unsigned char kAlphabet[] = {' ',  '-',  '.',  '0',  '1',  '5',  '9',  '/',  ':',  '+',
                                   '\t', '\r', '\n', 0x00, 0xa0, 0xad, 0xae, 0xb0, 0xb9, 0x8a,
                                   0x8d, 0xff, 0x7f, 'E',  'x',  '3',  '7',  ' ',  '2',  '8'};

std::vector<char> randomBytes(std::mt19937& random, size_t count) {
  std::vector<char> bytes(count);
  for (char& byte : bytes) byte = static_cast<char>(kAlphabet[random() % sizeof kAlphabet]);
  return bytes;
}

// A column's lane byte as the kernels define it.
uint8_t referenceLane(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return static_cast<uint8_t>(byte - '0');
  if (byte == '-') return static_cast<uint8_t>(kernels::kMinusLane);
  if (byte == '.') return static_cast<uint8_t>(kernels::kPointLane);
  return 0;
}

template <class Family>
class Kernels : public ::testing::Test {};
TYPED_TEST_SUITE(Kernels, Families);

// The first CR or LF from `at`, whatever bytes surround it, with and without readable
// bytes before `at`; every offset and length of short lines, where the word and block
// loops meet their tails, and of lines as long as an event line's and longer.
TYPED_TEST(Kernels, FindLineEndFindsTheFirstCrOrLf) {
  std::mt19937 random(14);
  for (int round = 0; round < 20000; ++round) {
    size_t length = random() % (round % 2 == 0 ? 48 : 120);
    std::vector<char> bytes = randomBytes(random, length);
    // Mostly no line end until a late one, as in a buffer of catalog lines.
    for (char& byte : bytes)
      if ((byte == '\r' || byte == '\n') && random() % 4 != 0) byte = 'x';
    size_t at = length == 0 ? 0 : random() % (length + 1);
    size_t first = random() % 2 == 0 ? 0 : at;
    const char* data = bytes.data();
    size_t expected = at;
    while (expected < length && bytes[expected] != '\r' && bytes[expected] != '\n') ++expected;
    const char* found = TypeParam::findLineEnd(data + first, data + at, data + length);
    ASSERT_EQ(static_cast<size_t>(found - data), expected)
        << "length " << length << ", from " << at << ", readable from " << first;
  }
}

// Each CR and LF of a block at its bit; and through the pattern of a length, a line of
// that length and its CR LF, and nothing else: a CR or LF before, a CR without its LF,
// an LF alone, an early line end in a block that ends as guessed, a length past the
// limit.
TYPED_TEST(Kernels, LineEndBitsMatchALengthOnlyWhereCrLfEndsIt) {
  std::mt19937 random(15);
  for (int round = 0; round < 40000; ++round) {
    std::vector<char> bytes = randomBytes(random, kernels::kGuessedBlock);
    size_t length = random() % (kernels::kGuessedLineLimit + 2);
    for (size_t i = 0; i < length && i < bytes.size(); ++i)
      if ((bytes[i] == '\r' || bytes[i] == '\n') && random() % 8 != 0) bytes[i] = 'x';
    if (length <= kernels::kGuessedLineLimit && random() % 2 == 0) {
      bytes[length] = '\r';
      bytes[length + 1] = '\n';
    }
    unsigned bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      bits |= (bytes[i] == '\r' ? 1u << i : 0u) | (bytes[i] == '\n' ? 1u << (16 + i) : 0u);
    ASSERT_EQ(TypeParam::lineEndBits(bytes.data()), bits);
    bool expected = length <= kernels::kGuessedLineLimit && bytes[length] == '\r' &&
                    bytes[length + 1] == '\n' &&
                    std::find_if(bytes.begin(), bytes.begin() + static_cast<long>(length),
                                 [](char byte) { return byte == '\r' || byte == '\n'; }) ==
                        bytes.begin() + static_cast<long>(length);
    const kernels::LineEndPattern pattern = kernels::lineEndPattern(length);
    ASSERT_EQ((bits & pattern.seen) == pattern.expected, expected)
        << "length " << length << ": " << std::string(bytes.begin(), bytes.end());
  }
}

// Lines of one length counted as the line search takes them: each of kLength
// characters without a CR or LF, then CR LF, all within the wide block.
template <size_t kLength>
size_t referenceLinesOfLength(const std::vector<char>& bytes) {
  size_t count = 0;
  for (size_t at = 0; at + kLength + 2 <= bytes.size(); at += kLength + 2, ++count) {
    auto line = bytes.begin() + static_cast<long>(at);
    if (std::find_if(line, line + static_cast<long>(kLength),
                     [](char byte) { return byte == '\r' || byte == '\n'; }) !=
            line + static_cast<long>(kLength) ||
        line[kLength] != '\r' || line[kLength + 1] != '\n')
      break;
  }
  return count;
}

template <class Family, size_t kLength>
void countLinesOfLength(std::mt19937& random) {
  for (int round = 0; round < 20000; ++round) {
    // Mostly whole lines of the length, then a few bytes changed: a CR or LF early, a
    // CR alone, an LF alone, a longer or shorter line.
    std::vector<char> bytes(kernels::kWideBlock);
    for (size_t i = 0; i < bytes.size(); ++i) {
      size_t place = i % (kLength + 2);
      bytes[i] = place == kLength ? '\r' : place == kLength + 1 ? '\n' : "ABC SZ9"[random() % 7];
    }
    for (size_t changes = random() % 3; changes > 0; --changes)
      bytes[random() % bytes.size()] = static_cast<char>(kAlphabet[random() % sizeof kAlphabet]);
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      bits |= uint64_t{bytes[i] == '\r'} << i | uint64_t{bytes[i] == '\n'} << (32 + i);
    ASSERT_EQ(Family::wideLineEndBits(bytes.data()), bits);
    ASSERT_EQ(kernels::linesOfLength<kLength>(bits), referenceLinesOfLength<kLength>(bytes))
        << "length " << kLength << ": " << std::string(bytes.begin(), bytes.end());
  }
}

// The CRs and LFs of a wide block at their bits, and the lines of one length it starts
// with: the code lines of a catalog (five to a block), and longer ones (two).
TYPED_TEST(Kernels, WideLineEndBitsCountLinesOfOneLength) {
  std::mt19937 random(16);
  countLinesOfLength<TypeParam, 0>(random);
  countLinesOfLength<TypeParam, 4>(random);
  countLinesOfLength<TypeParam, 7>(random);
  countLinesOfLength<TypeParam, 14>(random);
}

// The cells of a wide block of code lines: characters 2-4 of each line and a blank, in
// order, whatever the bytes (the line ends are not looked at), and the cells that equal
// the word; no byte written past the cells.
TYPED_TEST(Kernels, CodeLineCellsMoveEachCode) {
  std::mt19937 random(17);
  const char word[4] = {'S', 'S', 'S', ' '};
  for (int round = 0; round < 20000; ++round) {
    std::vector<char> bytes = randomBytes(random, kernels::kWideBlock);
    for (size_t line = 0; line < kernels::kCodeLinesAtOnce; ++line)
      if (random() % 3 == 0) std::copy(word, word + 3, bytes.begin() + 6 * line + 1 + random() % 2);
    std::string cells(4 * kernels::kCodeLinesAtOnce + 8, '#'), expected = cells;
    unsigned equal = 0;
    for (size_t line = 0; line < kernels::kCodeLinesAtOnce; ++line) {
      expected.replace(4 * line, 4, std::string(bytes.data() + 6 * line + 1, 3) + " ");
      if (expected.compare(4 * line, 4, word, 4) == 0) equal |= 1u << line;
    }
    ASSERT_EQ(TypeParam::codeLineCells(bytes.data(), cells.data(), word), equal);
    ASSERT_EQ(cells, expected);
  }
}

template <class Family, size_t kColumns, size_t... column>
void expectClassified(const std::vector<char>& bytes, std::index_sequence<column...>) {
  typename Family::template Line<kColumns> line;
  Family::template classify<kColumns>(bytes.data(), line);
  kernels::ColumnMask blank = 0, minus = 0, point = 0, digit = 0;
  for (size_t c = 0; c < kColumns; ++c) {
    auto byte = static_cast<unsigned char>(bytes[c]);
    kernels::ColumnMask bit = kernels::ColumnMask{1} << c;
    if (byte == ' ') blank |= bit;
    if (byte == '-') minus |= bit;
    if (byte == '.') point |= bit;
    if (byte >= '0' && byte <= '9') digit |= bit;
  }
  std::string text(bytes.begin(), bytes.end());
  ASSERT_TRUE(line.blank == blank) << text;
  ASSERT_TRUE(line.minus == minus) << text;
  ASSERT_TRUE(line.point == point) << text;
  ASSERT_TRUE(line.digit == digit) << text;
  auto expectedLanes = [&](size_t from) {
    uint64_t lanes = 0;
    for (size_t i = 0; i < 8 && from + i < kColumns; ++i)
      lanes |= uint64_t{referenceLane(static_cast<unsigned char>(bytes[from + i]))} << (8 * i);
    return lanes;
  };
  const uint64_t lanes[] = {Family::template lanes<column, kColumns>(line)...};
  for (size_t c = 0; c < kColumns; ++c)
    ASSERT_EQ(lanes[c], expectedLanes(c)) << "column " << c << " of \"" << text << "\"";
}

template <class Family, size_t kColumns>
void classifyRandomLines(std::mt19937& random) {
  for (int round = 0; round < 300; ++round) {
    // Exactly the line's bytes, so that a read past them shows under AddressSanitizer.
    std::vector<char> bytes = randomBytes(random, kColumns);
    expectClassified<Family, kColumns>(bytes, std::make_index_sequence<kColumns>{});
  }
}

// The masks of each kind and the lane bytes at every column, for lines that end inside,
// at and past a block of sixteen, up to the 128 columns the masks hold.
TYPED_TEST(Kernels, ClassifyLineSortsEveryColumn) {
  std::mt19937 random(1414);
  classifyRandomLines<TypeParam, 16>(random);
  classifyRandomLines<TypeParam, 21>(random);
  classifyRandomLines<TypeParam, 64>(random);
  classifyRandomLines<TypeParam, 95>(random);
  classifyRandomLines<TypeParam, 128>(random);
}

// Gather plans of an event line and of wide fields that cross blocks and fill lanes in
// pairs; the line long enough for the plan, as the planner has it.
constexpr auto kEventList =
    rio::fieldList("I6, 4I1, 1X, F4.1, 2(I4, F4.1), F5.2, 2X, F3.1, 1X, F4.1, 2I4, 2F6.2, 2F7.2");
constexpr auto kEventLayout = rio::inputLayout(kEventList);
constexpr auto kWideList = rio::fieldList("A3, I8, F8.3, 3X, I7, F6.1, A20, I5, 40X, F8.1, I8");
constexpr auto kWideLayout = rio::inputLayout(kWideList);
constexpr auto kEventPlan = rio::detail::gatherPlan(kEventLayout, kEventLayout.count);
constexpr auto kWidePlan = rio::detail::gatherPlan(kWideLayout, kWideLayout.count);
static_assert(kEventPlan.fit && kWidePlan.fit);

template <class Family, const auto& plan, size_t kColumns>
void gatherRandomLines(std::mt19937& random) {
  for (int round = 0; round < 2000; ++round) {
    std::vector<char> bytes = randomBytes(random, kColumns);
    typename Family::template Line<kColumns> line;
    Family::template classify<kColumns>(bytes.data(), line);
    kernels::GatheredDigits digits{};
    Family::template gather<plan, kColumns>(line, digits);
    for (size_t vector = 0; vector < plan.vectors; ++vector) {
      uint32_t minus = 0;
      for (size_t lane = 0; lane < 4; ++lane) {
        uint32_t number = 0;
        for (size_t byte = 0; byte < 4; ++byte) {
          uint8_t value = 0;
          for (size_t block = 0; block < 8; ++block) {
            uint8_t from = plan.shuffles[vector][block][4 * lane + byte];
            if (plan.uses[vector][block] && from != kernels::kNoColumn)
              value = referenceLane(static_cast<unsigned char>(bytes[16 * block + from]));
          }
          if (value & 0x80) minus |= uint32_t{1} << (4 * lane + byte);
          number = number * 10 + (value & 0x0f);
        }
        ASSERT_EQ(digits.lanes[4 * vector + lane], number)
            << "lane " << 4 * vector + lane << " of \"" << std::string(bytes.begin(), bytes.end())
            << "\"";
      }
      ASSERT_EQ(digits.minus[vector], minus) << "vector " << vector;
    }
  }
}

// Each lane's four digit columns as one number, the first the highest digit, a minus
// or point as 0, and the minus bytes of each vector.
TYPED_TEST(Kernels, GatherDigitsMakesEachLanesNumber) {
  if constexpr (!TypeParam::kGathers) {
    GTEST_SKIP() << "this build's processor kernels leave the digits to the field-by-field way";
  } else {
    std::mt19937 random(141414);
    gatherRandomLines<TypeParam, kEventPlan,
                      rio::detail::laidOutColumns(kEventLayout, kEventLayout.count)>(random);
    gatherRandomLines<TypeParam, kWidePlan,
                      rio::detail::laidOutColumns(kWideLayout, kWideLayout.count)>(random);
  }
}

}  // namespace
