// The kernels a 64-bit word at a time, on any processor: line ends, the classification
// of a line's columns and the gathering of digits, with the interface kernels_sse.h keeps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rio::kernels {

// What every family of kernels shares.

// One bit a column, column c at bit c, for the first 128 columns of a line.
__extension__ typedef unsigned __int128 ColumnMask;

// The lane byte of a classified column: a digit's value, kMinusLane for a minus,
// kPointLane for a point, 0 for anything else and after the line.
inline constexpr char kMinusLane = static_cast<char>(0x80);
inline constexpr char kPointLane = 0x40;
inline constexpr uint64_t kLanes = 0x0101010101010101u;

// Gathered digits: lanes of four digit columns, four lanes to a vector of sixteen bytes.
inline constexpr size_t kMaxGatherVectors = 8;
inline constexpr size_t kMaxGatherLanes = 4 * kMaxGatherVectors;
// A shuffle byte that takes no column.
inline constexpr uint8_t kNoColumn = 0x80;

// Each lane's number, and for each vector the bytes that held a minus (bit per byte).
struct GatheredDigits {
  alignas(16) uint32_t lanes[kMaxGatherLanes];
  uint32_t minus[kMaxGatherVectors];
};

// lineEndBits tells where the CRs and LFs of a block of kGuessedBlock bytes stand, so
// that a line of up to kGuessedLineLimit characters and its CR LF is checked in one
// compare (LineEndPattern).
inline constexpr size_t kGuessedLineLimit = 14;
inline constexpr size_t kGuessedBlock = 16;

// The bits of lineEndBits that a line of `length` characters ended by CR LF shows, and
// the bits it looks at: its own bytes and its line end, CRs in the low half, LFs in the
// high half. A length beyond kGuessedLineLimit looks at nothing and never matches.
struct LineEndPattern {
  unsigned seen = 0;
  unsigned expected = 1;
};

constexpr LineEndPattern lineEndPattern(size_t length) {
  if (length > kGuessedLineLimit) return {};
  const unsigned seen = (4u << length) - 1;
  return {seen | seen << 16, 1u << length | 2u << (length + 16)};
}

// wideLineEndBits tells where the CRs and LFs of kWideBlock bytes stand (CRs at bits
// 0-31, LFs at bits 32-63), so that as many lines of one short length as the block holds
// are checked at once (linesOfLength).
inline constexpr size_t kWideBlock = 32;

// How many lines of kLength characters, each ended by CR LF, the kWideBlock bytes whose
// wideLineEndBits are `bits` start with: every line whose bytes lie in the block, up to
// the first byte that is not as such a line has it.
template <size_t kLength>
constexpr size_t linesOfLength(uint64_t bits) {
  constexpr size_t kStep = kLength + 2;
  constexpr size_t kMost = kWideBlock / kStep;
  static_assert(kMost >= 2, "a wide block holds at least two such lines");
  constexpr uint64_t kSeen = ((uint64_t{1} << (kMost * kStep)) - 1) * (1 + (uint64_t{1} << 32));
  constexpr uint64_t kExpected = [] {
    uint64_t expected = 0;
    for (size_t line = 0; line < kMost; ++line)
      expected |= uint64_t{1} << (line * kStep + kLength) |
                  uint64_t{1} << (32 + line * kStep + kLength + 1);
    return expected;
  }();
  const uint64_t wrong = (bits ^ kExpected) & kSeen;
  const auto columns = static_cast<uint32_t>(wrong | wrong >> 32);
  return columns == 0 ? kMost : static_cast<size_t>(std::countr_zero(columns)) / kStep;
}

// Lines of four characters and CR LF, as many as a wide block holds (linesOfLength<4>):
// the short lines whose last three characters codeLineCells moves into cells at once.
inline constexpr size_t kCodeLineBytes = 6;
inline constexpr size_t kCodeLinesAtOnce = kWideBlock / kCodeLineBytes;
inline constexpr size_t kCodeCellBytes = 4;

// The first CR or LF in [at, end), or end, a byte at a time: the tail of every family's
// findLineEnd.
[[gnu::always_inline]] inline const char* lineEndByBytes(const char* at, const char* end) {
  for (; at != end; ++at) {
    if (*at == '\n' || *at == '\r') return at;
  }
  return end;
}

// The four masks of a classified line from their halves, columns 0-63 and 64-127, as
// every family's classifyLine gathers them.
template <class Line>
[[gnu::always_inline]] inline void storeMasks(const uint64_t (&masks)[4][2], Line& line) {
  auto join = [](const uint64_t(&halves)[2]) {
    return static_cast<ColumnMask>(halves[0]) | (static_cast<ColumnMask>(halves[1]) << 64);
  };
  line.blank = join(masks[0]);
  line.minus = join(masks[1]);
  line.point = join(masks[2]);
  line.digit = join(masks[3]);
}

namespace portable {

inline constexpr uint64_t kHighBits = kLanes * 0x80;
inline constexpr uint64_t kLowBits = kLanes * 0x7f;

// Eight bytes as a number, the first in the lowest byte, whatever the byte order.
inline uint64_t loadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// 0x80 in each byte of `word` that equals `byte`, 0 in the others. Exact for each byte:
// no sum carries out of its byte.
inline uint64_t bytesEqual(uint64_t word, uint8_t byte) {
  uint64_t differ = word ^ (kLanes * byte);
  return ~(((differ & kLowBits) + kLowBits) | differ) & kHighBits;
}

// 0x80 in each byte of `word` that is a digit '0' to '9'.
inline uint64_t digitBytes(uint64_t word) {
  uint64_t low = word & kLowBits;
  uint64_t fromZero = low + kLanes * (0x80 - '0');
  uint64_t pastNine = low + kLanes * (0x80 - '9' - 1);
  return fromZero & ~pastNine & ~word & kHighBits;
}

// The high bits of the eight bytes as eight bits, byte i's at bit i: each lands alone
// at bit 56 + i of the product.
inline uint64_t highBits(uint64_t word) {
  return ((word >> 7) * 0x0102040810204080u) >> 56;
}

// The CRs of the kGuessedBlock bytes from `at` (byte i at bit i) and their LFs (at bit
// 16 + i); all of the bytes are readable.
inline unsigned lineEndBits(const char* at) {
  auto bits = [](const char* block, uint8_t byte) {
    return static_cast<unsigned>(highBits(bytesEqual(loadWord(block), byte)) |
                                 highBits(bytesEqual(loadWord(block + 8), byte)) << 8);
  };
  return bits(at, '\r') | bits(at, '\n') << 16;
}

// The CRs and LFs of the kWideBlock bytes from `at`, as linesOfLength takes them; all of
// the bytes are readable.
inline uint64_t wideLineEndBits(const char* at) {
  auto bits = [](const char* block, uint8_t byte) {
    uint64_t found = 0;
    for (size_t word = 0; word < kWideBlock / 8; ++word)
      found |= highBits(bytesEqual(loadWord(block + 8 * word), byte)) << (8 * word);
    return found;
  };
  return bits(at, '\r') | bits(at, '\n') << 32;
}

// The kCodeLinesAtOnce lines of kCodeLineBytes from `at` (all readable) as cells of
// kCodeCellBytes: each line's characters 2-4 and a blank, into `cells`; returns a bit for
// each cell that holds the bytes of `word` (the first cell's at bit 0).
inline unsigned codeLineCells(const char* at, char* cells, const char (&word)[kCodeCellBytes]) {
  unsigned equal = 0;
  for (size_t line = 0; line < kCodeLinesAtOnce; ++line) {
    const char cell[kCodeCellBytes] = {at[kCodeLineBytes * line + 1], at[kCodeLineBytes * line + 2],
                                       at[kCodeLineBytes * line + 3], ' '};
    std::memcpy(cells + kCodeCellBytes * line, cell, kCodeCellBytes);
    equal |= unsigned{std::memcmp(cell, word, kCodeCellBytes) == 0} << line;
  }
  return equal;
}

// The first CR or LF in [at, end), or end; `first` is where readable bytes begin (the
// sixteen-byte kernel reads from before `at`; this one does not).
inline const char* findLineEnd(const char* first, const char* at, const char* end) {
  (void)first;
  for (; end - at >= 8; at += 8) {
    uint64_t word = loadWord(at);
    if (uint64_t hits = bytesEqual(word, '\n') | bytesEqual(word, '\r'))
      return at + std::countr_zero(hits) / 8;
  }
  return lineEndByBytes(at, end);
}

// The first kColumns columns of a line sorted into what numbers are made of: a mask of
// each kind, and the lane bytes in words of eight, one block of zeros after them.
template <size_t kColumns>
struct ClassifiedLine {
  static constexpr size_t kBlocks = (kColumns + 15) / 16;
  ColumnMask blank = 0, minus = 0, point = 0, digit = 0;
  uint64_t values[2 * (kBlocks + 1)];
};

template <size_t kColumns>
inline void classifyLine(const char* data, ClassifiedLine<kColumns>& line) {
  constexpr size_t kBlocks = ClassifiedLine<kColumns>::kBlocks;
  static_assert(kColumns >= 16 && kBlocks <= 8);
  uint64_t masks[4][2] = {};
  for (size_t k = 0; k < 2 * (kBlocks + 1); ++k) {
    uint64_t word = 0;
    if (8 * k + 8 <= kColumns) {
      word = loadWord(data + 8 * k);
    } else if (8 * k < kColumns) {
      // The last word, partly past the line: the eight bytes that end with the line,
      // moved down, zeros after them.
      word = loadWord(data + kColumns - 8) >> (8 * (8 * k + 8 - kColumns));
    }
    uint64_t blanks = bytesEqual(word, ' '), minuses = bytesEqual(word, '-'),
             points = bytesEqual(word, '.'), digits = digitBytes(word);
    size_t half = k / 8, shift = 8 * (k % 8);
    if (half < 2) {
      masks[0][half] |= highBits(blanks) << shift;
      masks[1][half] |= highBits(minuses) << shift;
      masks[2][half] |= highBits(points) << shift;
      masks[3][half] |= highBits(digits) << shift;
    }
    line.values[k] = (word & kLanes * 0x0f & (digits >> 7) * 0xff) | minuses | points >> 1;
  }
  storeMasks(masks, line);
}

// The eight lane bytes from `column` on, the first in the lowest byte.
template <size_t column, size_t kColumns>
inline uint64_t columnLanes(const ClassifiedLine<kColumns>& line) {
  constexpr size_t kWord = column / 8, kAt = column % 8;
  uint64_t lanes = line.values[kWord] >> (8 * kAt);
  if constexpr (kAt != 0) lanes |= line.values[kWord + 1] << (64 - 8 * kAt);
  return lanes;
}

// Whether this family gathers digits (gatherDigits below).
inline constexpr bool kGathers = true;

// Where each byte of a plan's vectors comes from: a column, or -1 for none.
template <const auto& plan>
inline constexpr auto kGatherSources = [] {
  struct {
    int16_t column[kMaxGatherVectors * 16];
  } sources{};
  for (size_t vector = 0; vector < kMaxGatherVectors; ++vector) {
    for (size_t byte = 0; byte < 16; ++byte) {
      int16_t column = -1;
      for (size_t block = 0; block < 8; ++block) {
        uint8_t from = plan.shuffles[vector][block][byte];
        if (plan.uses[vector][block] && from != kNoColumn)
          column = static_cast<int16_t>(16 * block + from);
      }
      sources.column[16 * vector + byte] = column;
    }
  }
  return sources;
}();

// The digits of a gather plan (its `vectors`, `uses` and `shuffles`): for each vector
// and each block of sixteen columns, where each of the vector's bytes comes from in the
// block, kNoColumn for none. Each lane's four bytes make one number, the first byte its
// highest digit; a minus or point byte counts as 0.
template <const auto& plan, size_t kColumns>
inline void gatherDigits(const ClassifiedLine<kColumns>& line, GatheredDigits& digits) {
  static_assert(ClassifiedLine<kColumns>::kBlocks <= 8 && plan.vectors <= kMaxGatherVectors);
  constexpr auto& kSources = kGatherSources<plan>;
  for (size_t vector = 0; vector < plan.vectors; ++vector) {
    uint32_t minus = 0;
    for (size_t lane = 0; lane < 4; ++lane) {
      uint32_t number = 0;
      for (size_t byte = 0; byte < 4; ++byte) {
        int column = kSources.column[16 * vector + 4 * lane + byte];
        uint32_t value = 0;
        if (column >= 0) value = (line.values[column / 8] >> (8 * (column % 8))) & 0xff;
        minus |= (value >> 7) << (4 * lane + byte);
        number = number * 10 + (value & 0x0f);
      }
      digits.lanes[4 * vector + lane] = number;
    }
    digits.minus[vector] = minus;
  }
}

// releaseLines of the processor's family: without it, nothing to do.
inline void releaseLines(const char*, size_t) {}

}  // namespace portable

}  // namespace rio::kernels
