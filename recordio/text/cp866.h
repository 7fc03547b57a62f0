// Code page 866: the one table of its upper half, and what is derived from it at compile
// time, the conversion of the program's UTF-8 texts into cp866 bytes among it.
// The one place where the program's Russian texts become the bytes it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp866 {

// The characters of bytes 128-255; bytes 0-127 are ASCII.
inline constexpr char16_t kUpperHalf[128] = {
    // А-Я
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О', u'П',
    u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц', u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э', u'Ю', u'Я',
    // а-п
    u'а', u'б', u'в', u'г', u'д', u'е', u'ж', u'з', u'и', u'й', u'к', u'л', u'м', u'н', u'о', u'п',
    // shades and box drawing
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    // р-я
    u'р', u'с', u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш', u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я',
    // Ё ё Є є Ї ї Ў ў, then degree, bullet operator, middle dot, square root, numero sign,
    // currency sign, black square, no-break space
    u'Ё', u'ё', u'Є', u'є', u'Ї', u'ї', u'Ў', u'ў', u'°', u'∙', u'·', u'√', u'№', u'¤', u'■',
    u'\u00A0'};

// The character of a cp866 byte.
constexpr char32_t toUnicode(unsigned char byte) {
  return byte < 0x80 ? byte : kUpperHalf[byte - 0x80];
}

// The upper half again, sorted by character, for the way back.
struct ByteOf {
  char16_t code;
  unsigned char byte;
};

consteval std::array<ByteOf, 128> sortedUpperHalf() {
  std::array<ByteOf, 128> rows{};
  for (size_t i = 0; i < 128; ++i) rows[i] = {kUpperHalf[i], static_cast<unsigned char>(0x80 + i)};
  for (size_t i = 1; i < rows.size(); ++i) {
    for (size_t j = i; j > 0 && rows[j].code < rows[j - 1].code; --j) {
      ByteOf moved = rows[j];
      rows[j] = rows[j - 1];
      rows[j - 1] = moved;
    }
  }
  return rows;
}

inline constexpr std::array<ByteOf, 128> kByCode = sortedUpperHalf();

consteval bool eachCharacterOnce() {
  for (size_t i = 1; i < kByCode.size(); ++i) {
    if (kByCode[i].code == kByCode[i - 1].code || kByCode[i].code < 0x80) return false;
  }
  return true;
}
static_assert(eachCharacterOnce(), "a character of the upper half twice, or one of ASCII");

// The cp866 byte of a character, or -1 when code page 866 has none.
constexpr int fromUnicode(char32_t code) {
  if (code < 0x80) return static_cast<int>(code);
  size_t low = 0;
  size_t high = kByCode.size();
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (kByCode[middle].code < code) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < kByCode.size() && kByCode[low].code == code ? kByCode[low].byte : -1;
}

inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// Decodes the UTF-8 character at text[i] and advances i past it. Bytes that do not
// begin a well-formed character (overlong forms and surrogates included) give kNotUtf8,
// and i moves on by one byte.
constexpr char32_t nextCharacter(std::string_view text, size_t& i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t extra = 0;
  char32_t code = 0;
  unsigned char low = 0x80;  // the range of the byte after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kNotUtf8;
  }
  if (i + extra >= text.size()) {
    ++i;
    return kNotUtf8;
  }
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char next = at(i + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
      ++i;
      return kNotUtf8;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  i += extra + 1;
  return code;
}

// Decodes one UTF-8 character at text[i], advances i, and returns its cp866 byte,
// or -1 for a character that code page 866 lacks (or broken UTF-8).
constexpr int nextByte(std::string_view text, size_t& i) {
  char32_t code = nextCharacter(text, i);
  return code == kNotUtf8 ? -1 : fromUnicode(code);
}

// Never defined: calling it in a constant expression makes the compile fail.
void notRepresentableInCp866();

// A converted text with room for N bytes (N is the UTF-8 length, never less).
template <size_t N>
struct Text {
  char bytes[N] = {};
  size_t length = 0;
  constexpr std::string_view view() const { return {bytes, length}; }
  constexpr operator std::string_view() const { return view(); }
};

// cp866::text("Конец работы") holds the cp866 bytes of the text.
template <size_t N>
consteval Text<N> text(const char (&utf8)[N]) {
  Text<N> out;
  std::string_view source(utf8, N - 1);
  for (size_t i = 0; i < source.size();) {
    int byte = nextByte(source, i);
    if (byte < 0) notRepresentableInCp866();
    out.bytes[out.length++] = static_cast<char>(byte);
  }
  return out;
}

}  // namespace cp866
