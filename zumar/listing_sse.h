// The real columns of a typed statement eight at a time with SSSE3: the eight Fw.d
// fields of the listing's event line edited side by side in vector lanes and shuffled
// into their columns, the same bytes as the typed editor putRealField gives. Only a
// value that shows as plain digits goes this way (not negative, no sign bit, fitting
// its field); putReals tells the caller which lanes it left for the editor.
#pragma once

#include "recordio/kernels/simd.h"

#if ZUMAR_HAS_SSSE3

#include <emmintrin.h>
#include <tmmintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "recordio/fields/output.h"

namespace zumar::sse {

inline constexpr size_t kRealLanes = 8;
// The columns that the lanes' text may take: four blocks of sixteen from column 16.
inline constexpr size_t kRealsFrom = 16;
inline constexpr size_t kRealBlocks = 4;
// The most digits of units (|x| * 10^d) that a lane's field holds.
inline constexpr int kMaxLaneUnitsDigits = 6;

// One Fw.d field of the layout's first pass: the number of its value, its shape and
// where it starts.
struct RealLane {
  uint16_t value = 0;
  int width = 0;
  int decimals = 0;
  size_t column = 0;
};

template <const rio::OutputLayout& layout>
constexpr size_t realFieldCount() {
  size_t count = 0;
  for (const rio::detail::LaidOutText& text : rio::detail::kLaidOutTexts<layout>)
    count += text.kind == rio::FieldKind::real;
  return count;
}

template <const rio::OutputLayout& layout>
constexpr std::array<RealLane, kRealLanes> makeRealLanes() {
  std::array<RealLane, kRealLanes> lanes{};
  size_t next = 0;
  for (const rio::detail::LaidOutText& text : rio::detail::kLaidOutTexts<layout>)
    if (text.kind == rio::FieldKind::real && next < kRealLanes)
      lanes[next++] = {text.value, text.width, text.decimals, text.column};
  return lanes;
}

// The shapes the lanes handle: one or two decimals, one to four columns in front of the
// point (the editor's short way), all within the blocks.
constexpr bool lanesFit(const std::array<RealLane, kRealLanes>& lanes) {
  for (const RealLane& lane : lanes) {
    int whole = lane.width - 1 - lane.decimals;
    if (lane.decimals < 1 || lane.decimals > 2 || whole < 1 || whole > 4) return false;
    if (lane.width - 1 > kMaxLaneUnitsDigits) return false;
    if (lane.column < kRealsFrom || lane.column + lane.width > kRealsFrom + 16 * kRealBlocks)
      return false;
  }
  return true;
}

// The whole part of u units of 10^-d is u times this, cut, for every u < 10^6 that a
// lane holds: the least single-precision value above 10^-d, so that the product of
// u = q * 10^d cannot fall under q; and 10^-d * (1 + e) keeps q + (10^d - 1) / 10^d,
// plus the product's rounding, below q + 1 while q * e stays under 10^-d / 2 (e is
// below 1e-7). The tests check every such u.
constexpr float wholeFactor(int decimals) {
  double exact = 1.0 / static_cast<double>(rio::detail::kPowersOfTen[decimals]);
  auto factor = static_cast<float>(exact);
  if (static_cast<double>(factor) <= exact)
    factor = std::bit_cast<float>(std::bit_cast<uint32_t>(factor) + 1u);
  return factor;
}

// Per lane: 10^d as a double, the factor of its whole part, 10^d for 16-bit lanes, and
// the units (|x| * 10^d rounded) from which the field overflows, 10^(w - 1).
struct LaneConstants {
  alignas(16) double scale[kRealLanes];
  alignas(16) float inverse[kRealLanes];
  alignas(16) int16_t power[kRealLanes];
  alignas(16) int32_t overflow[kRealLanes];
};

// Where each column of the blocks takes its byte from: the three sources of text bytes
// (the whole digits 0 and 1, the whole digits 2 and 3, the fraction's two digits; lane
// i at byte i and 8 + i), -128 for none; and what each column holds before its text
// byte is or-ed in: a blank, which turns a whole digit's 0x10 + d into '0' + d; the
// point; '0' in front of a fraction's digit d.
struct BlockShuffles {
  alignas(16) int8_t from[kRealBlocks][3][16];
  alignas(16) char fill[kRealBlocks][16];
  bool uses[kRealBlocks][3];
};

template <const rio::OutputLayout& layout>
struct RealColumns {
  static_assert(realFieldCount<layout>() == kRealLanes, "eight Fw.d fields, one a lane");
  static constexpr std::array<RealLane, kRealLanes> lanes = makeRealLanes<layout>();
  static_assert(lanesFit(lanes), "shapes of the lanes' short way, within the blocks");

  static constexpr LaneConstants constants = [] {
    LaneConstants made{};
    for (size_t i = 0; i < kRealLanes; ++i) {
      auto power = static_cast<int32_t>(rio::detail::kPowersOfTen[lanes[i].decimals]);
      made.scale[i] = static_cast<double>(power);
      made.inverse[i] = wholeFactor(lanes[i].decimals);
      made.power[i] = static_cast<int16_t>(power);
      made.overflow[i] = static_cast<int32_t>(rio::detail::kPowersOfTen[lanes[i].width - 1]);
    }
    return made;
  }();

  static constexpr BlockShuffles shuffles = [] {
    BlockShuffles made{};
    for (auto& block : made.from)
      for (auto& source : block)
        for (int8_t& byte : source) byte = -128;
    for (auto& block : made.fill)
      for (char& byte : block) byte = ' ';
    auto put = [&made](size_t column, size_t source, size_t byte) {
      size_t block = (column - kRealsFrom) / 16;
      made.from[block][source][(column - kRealsFrom) % 16] = static_cast<int8_t>(byte);
      made.uses[block][source] = true;
    };
    for (size_t i = 0; i < kRealLanes; ++i) {
      const RealLane& lane = lanes[i];
      size_t whole = static_cast<size_t>(lane.width - 1 - lane.decimals);
      size_t point = lane.column + whole;
      for (size_t k = 0; k < whole; ++k) put(point - 1 - k, k / 2, (k % 2) * 8 + i);
      made.fill[(point - kRealsFrom) / 16][(point - kRealsFrom) % 16] = '.';
      for (size_t k = 1; k <= static_cast<size_t>(lane.decimals); ++k)
        made.fill[(point + k - kRealsFrom) / 16][(point + k - kRealsFrom) % 16] = '0';
      if (lane.decimals == 2) put(point + 1, 2, i);
      put(point + static_cast<size_t>(lane.decimals), 2, 8 + i);
    }
    return made;
  }();
};

// Puts the text of the lanes' values (lanes 0-3, then 4-7) into the blocks of `record` (columns
// kRealsFrom to kRealsFrom + 64, the columns between the fields blank, the point in place); returns
// the lanes (bit i for lane i) whose columns the caller must edit: negative values, -0,
// values too large for their field, infinities and NaN. The same arithmetic as
// putRealField: y = |x| * 10^d exactly in a double, its units y + 1/2 cut to a whole
// number u, the field holding u when u < 10^(w - 1). Then the whole part u / 10^d
// (wholeFactor), and its digits and the fraction's by sixteen-bit arithmetic.
template <const rio::OutputLayout& layout>
[[gnu::always_inline]] inline unsigned putReals(__m128 firstFour, __m128 lastFour, char* record) {
  using Columns = RealColumns<layout>;
  const LaneConstants& c = Columns::constants;
  auto load = [](const auto* at) { return _mm_load_si128(reinterpret_cast<const __m128i*>(at)); };
  // Four lanes from `first`: their units, whole parts, and the lanes kept (bit i for lane
  // first + i).
  struct Four {
    __m128i units, whole;
    unsigned kept;
  };
  auto four = [&](__m128 x, size_t first) __attribute__((always_inline)) {
    // Magnitudes of 2^23 and more, infinities and NaN are not this way's: they become 0
    // before any arithmetic, which so raises no floating-point exception.
    __m128i bits = _mm_castps_si128(x);
    __m128i small = _mm_cmpgt_epi32(_mm_set1_epi32(0x4b000000),
                                    _mm_and_si128(bits, _mm_set1_epi32(0x7fffffff)));
    __m128 y = _mm_castsi128_ps(_mm_and_si128(bits, small));
    const __m128d half = _mm_set1_pd(0.5);
    __m128d low = _mm_mul_pd(_mm_cvtps_pd(y), _mm_load_pd(c.scale + first));
    __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(y, y)), _mm_load_pd(c.scale + first + 2));
    __m128i u = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(low, half)),
                                   _mm_cvttpd_epi32(_mm_add_pd(high, half)));
    __m128i fits = _mm_and_si128(small, _mm_cmpgt_epi32(load(c.overflow + first), u));
    auto kept =
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(fits)) & ~_mm_movemask_ps(x) & 0xf);
    __m128i whole =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(u), _mm_load_ps(c.inverse + first)));
    return Four{u, whole, kept};
  };
  const Four a = four(firstFour, 0), b = four(lastFour, 4);
  // Sixteen bits a lane from here: the whole part is below 10^4 and the fraction below
  // 10^2 where the lane is kept, and the fraction is exact modulo 2^16.
  __m128i w = _mm_packs_epi32(a.whole, b.whole);
  // The units' low sixteen bits, lane by lane: the fraction needs no more.
  const __m128i lowHalves =
      _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -128, -128, -128, -128, -128, -128, -128, -128);
  __m128i units = _mm_unpacklo_epi64(_mm_shuffle_epi8(a.units, lowHalves),
                                     _mm_shuffle_epi8(b.units, lowHalves));
  __m128i fraction = _mm_sub_epi16(units, _mm_mullo_epi16(w, load(c.power)));
  // Ten as an opaque value, so that each product by it stays one multiplication rather
  // than three shifts and additions: the vector units, not the integer ones, bound this.
  __m128i ten = _mm_set1_epi16(10);
  __asm__("" : "+x"(ten));
  const __m128i zone = _mm_set1_epi8(0x10);
  // n / 10^k as (n * m) >> (16 + s), for n < 21999 (every whole part a lane keeps): the
  // three quotients side by side rather than one after another.
  auto quotient = [](__m128i n, uint16_t m, int s) {
    return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<int16_t>(m))), s);
  };
  auto tenth = [&](__m128i n) { return quotient(n, 0xcccd, 3); };
  __m128i q1 = tenth(w), q2 = quotient(w, 5243, 3), q3 = quotient(w, 8389, 7);
  // Whole digit k shows when the whole part reaches 10^k (no zero in front of the point);
  // it is 0 where it does not, so that only a shown one takes the 0x10 of its zone.
  auto shown = [&](int16_t below) { return _mm_cmpgt_epi16(w, _mm_set1_epi16(below)); };
  auto digits = [&](__m128i first, __m128i second, __m128i firstShown, __m128i secondShown) {
    return _mm_or_si128(_mm_packus_epi16(first, second),
                        _mm_and_si128(_mm_packs_epi16(firstShown, secondShown), zone));
  };
  __m128i d0 = _mm_sub_epi16(w, _mm_mullo_epi16(q1, ten));
  __m128i d1 = _mm_sub_epi16(q1, _mm_mullo_epi16(q2, ten));
  __m128i d2 = _mm_sub_epi16(q2, _mm_mullo_epi16(q3, ten));
  __m128i tens = tenth(fraction);
  __m128i ones = _mm_sub_epi16(fraction, _mm_mullo_epi16(tens, ten));
  const __m128i sources[3] = {digits(d0, d1, shown(0), shown(9)),
                              digits(d2, q3, shown(99), shown(999)), _mm_packus_epi16(tens, ones)};
  const BlockShuffles& s = Columns::shuffles;
  auto block = [&](auto number) __attribute__((always_inline)) {
    constexpr size_t k = decltype(number)::value;
    __m128i text = load(s.fill[k]);
    auto add = [&](auto source) __attribute__((always_inline)) {
      constexpr size_t j = decltype(source)::value;
      if constexpr (Columns::shuffles.uses[k][j])
        text = _mm_or_si128(text, _mm_shuffle_epi8(sources[j], load(s.from[k][j])));
    };
    add(std::integral_constant<size_t, 0>{});
    add(std::integral_constant<size_t, 1>{});
    add(std::integral_constant<size_t, 2>{});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(record + kRealsFrom + 16 * k), text);
  };
  static_assert(kRealBlocks == 4);
  block(std::integral_constant<size_t, 0>{});
  block(std::integral_constant<size_t, 1>{});
  block(std::integral_constant<size_t, 2>{});
  block(std::integral_constant<size_t, 3>{});
  return (a.kept | b.kept << 4) ^ 0xffu;
}

}  // namespace zumar::sse

#endif
