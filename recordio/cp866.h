// Compile-time conversion of the program's UTF-8 texts into code page 866 bytes.
// The one place where the program's Russian texts become the bytes it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp866 {

// Never defined: calling it in a constant expression makes the compile fail.
void notRepresentableInCp866();

// Decodes one UTF-8 character at text[i], advances i, and returns its cp866 byte,
// or -1 for a character that code page 866 lacks here (or broken UTF-8).
constexpr int nextByte(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) != 0xC0 || i + 1 >= text.size() || (byte(i + 1) & 0xC0) != 0x80) {
    ++i;
    return -1;
  }
  uint32_t code = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
  i += 2;
  if (code >= 0x410 && code <= 0x43F) return static_cast<unsigned char>(0x80 + (code - 0x410));
  if (code >= 0x440 && code <= 0x44F) return static_cast<unsigned char>(0xE0 + (code - 0x440));
  if (code == 0x401) return 0xF0;  // Ё
  if (code == 0x451) return 0xF1;  // ё
  return -1;
}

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
