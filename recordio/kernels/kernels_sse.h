// The kernels sixteen bytes at a time with SSE2, digits gathered with SSSE3: the
// interface of kernels_portable.h, whose shared types they use.
#pragma once

#include "recordio/kernels/kernels_portable.h"
#include "recordio/kernels/simd.h"

#if ZUMAR_HAS_SSE2

#include <emmintrin.h>
#if ZUMAR_HAS_SSSE3
#include <tmmintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace rio::kernels::sse {

// Takes the cache lines of bytes this thread is done with out of every processor's
// caches: the writing thread's, once a listing buffer is written, so that the program's
// thread fills that buffer again from memory rather than asking for each line back from
// the writer's processor, which cost more (the bytes are unchanged).
inline void releaseLines(const char* bytes, size_t count) {
  for (size_t at = 0; at < count; at += 64) _mm_clflush(bytes + at);
}

// The first CR or LF in [at, end), or end; `first` is where readable bytes begin, so
// that the last block may be read from before `at`. Catalog lines are short, and two
// library scans a line cost more than the line.
[[gnu::always_inline]] inline const char* findLineEnd(const char* first, const char* at,
                                                      const char* end) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  auto hitsAt = [&](const char* block) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; end - at >= 16; at += 16) {
    if (unsigned hits = hitsAt(at)) return at + std::countr_zero(hits);
  }
  if (at != end && end - first >= 16) {
    // The last block ends at `end`; its bytes before `at` are passed over.
    unsigned hits = hitsAt(end - 16) >> (16 - (end - at));
    return hits != 0 ? at + std::countr_zero(hits) : end;
  }
  return lineEndByBytes(at, end);
}

// The CRs of the kGuessedBlock bytes from `at` (byte i at bit i) and their LFs (at bit
// 16 + i); all of the bytes are readable.
[[gnu::always_inline]] inline unsigned lineEndBits(const char* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  auto bits = [&](char byte) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))));
  };
  return bits('\r') | bits('\n') << 16;
}

// The CRs and LFs of the kWideBlock bytes from `at`, as linesOfLength takes them; all of
// the bytes are readable.
[[gnu::always_inline]] inline uint64_t wideLineEndBits(const char* at) {
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
  auto bits = [&](char byte) {
    const __m128i pattern = _mm_set1_epi8(byte);
    return static_cast<uint64_t>(
               static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, pattern)))) |
           static_cast<uint64_t>(
               static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, pattern))))
               << 16;
  };
  return bits('\r') | bits('\n') << 32;
}

#if ZUMAR_HAS_SSSE3

// The cells of five code lines by two byte shuffles, as kernels_portable.h has them.
[[gnu::always_inline]] inline unsigned codeLineCells(const char* at, char* cells,
                                                     const char (&word)[kCodeCellBytes]) {
  static_assert(kCodeLinesAtOnce == 5 && kCodeLineBytes == 6 && kCodeCellBytes == 4);
  constexpr char kNone = static_cast<char>(kNoColumn);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
  // Cells 0-2 from the first sixteen bytes, cell 3 (bytes 19-21) and cell 4 (25-27)
  // from the next; a blank after each.
  const __m128i blanks = _mm_set1_epi32(0x20000000);
  __m128i first = _mm_or_si128(
      _mm_or_si128(
          _mm_shuffle_epi8(low, _mm_setr_epi8(1, 2, 3, kNone, 7, 8, 9, kNone, 13, 14, 15, kNone,
                                              kNone, kNone, kNone, kNone)),
          _mm_shuffle_epi8(high, _mm_setr_epi8(kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                               kNone, kNone, kNone, kNone, kNone, 3, 4, 5, kNone))),
      blanks);
  int lastCell = (_mm_cvtsi128_si32(_mm_srli_si128(high, 9)) & 0x00ffffff) | 0x20000000;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), first);
  std::memcpy(cells + 16, &lastCell, sizeof lastCell);
  int wordBits;
  std::memcpy(&wordBits, word, sizeof wordBits);
  unsigned equal = static_cast<unsigned>(
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first, _mm_set1_epi32(wordBits)))));
  return equal | unsigned{lastCell == wordBits} << 4;
}

#else

using portable::codeLineCells;

#endif

template <size_t kColumns>
struct ClassifiedLine {
  static constexpr size_t kBlocks = (kColumns + 15) / 16;
  ColumnMask blank = 0, minus = 0, point = 0, digit = 0;
  // The lane bytes sixteen at a time, one block more of zeros. Kept as blocks, so that
  // a field's bytes come from them by shifts, not through memory.
  __m128i values[kBlocks + 1];
};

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
  storeMasks(masks, line);
}

// The eight lane bytes from `column` on, the first in the lowest byte.
template <size_t column, size_t kColumns>
[[gnu::always_inline]] inline uint64_t columnLanes(const ClassifiedLine<kColumns>& line) {
  constexpr size_t kBlock = column / 16, kAt = column % 16;
  __m128i lanes = _mm_srli_si128(line.values[kBlock], kAt);
  if constexpr (kAt > 8)
    lanes = _mm_or_si128(lanes, _mm_slli_si128(line.values[kBlock + 1], 16 - kAt));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(lanes));
}

// Gathering needs byte shuffles; without them the whole-line planner takes each field's
// digits as one word (columnLanes).
inline constexpr bool kGathers = ZUMAR_HAS_SSSE3;

#if ZUMAR_HAS_SSSE3

template <const auto& plan, size_t kColumns, size_t vector, size_t... block>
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

template <const auto& plan, size_t kColumns, size_t... vector>
[[gnu::always_inline]] inline void gatherVectors(const ClassifiedLine<kColumns>& line,
                                                 GatheredDigits& digits,
                                                 std::index_sequence<vector...>) {
  constexpr size_t kBlocks = ClassifiedLine<kColumns>::kBlocks;
  static_assert(kBlocks <= 8);
  (gatherVector<plan, kColumns, vector>(line, digits, std::make_index_sequence<kBlocks>{}), ...);
}

// The digits of a gather plan, as kernels_portable.h's gatherDigits has them.
template <const auto& plan, size_t kColumns>
[[gnu::always_inline]] inline void gatherDigits(const ClassifiedLine<kColumns>& line,
                                                GatheredDigits& digits) {
  gatherVectors<plan>(line, digits, std::make_index_sequence<plan.vectors>{});
}

#else

// Declared only, so that the planner names it in the branch it never takes.
template <const auto& plan, size_t kColumns>
void gatherDigits(const ClassifiedLine<kColumns>& line, GatheredDigits& digits);

#endif

}  // namespace rio::kernels::sse

#endif
