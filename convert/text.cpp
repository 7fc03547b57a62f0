/*
 * Turns cp866 or UTF-8 bytes into Unicode characters and writes them as escaped XML or JSON text
 * in UTF-8. Both writers run the same loop: bytes that need no escape in either format are copied
 * straight to the sink, and the rest go through nextCharacter, which moves the index on, before
 * they are escaped, replaced or encoded again. One table serves both directions of the cp866
 * conversion.
 */
#include "convert/text.h"

#include <cstdio>

namespace zumar::convert {

namespace {

// Bytes 0x80-0xFF of code page 866.
constexpr char16_t kUpper[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

}  // namespace

char32_t cp866Character(unsigned char byte) {
  return byte < 0x80 ? byte : kUpper[byte - 0x80];
}

int cp866Byte(char32_t character) {
  if (character < 0x80) return static_cast<int>(character);
  // A linear search inverts the table, so the index found plus 0x80 is the byte.
  for (int i = 0; i < 128; ++i) {
    if (kUpper[i] == character) return 0x80 + i;
  }
  return -1;
}

// Needs i below text.size(), as the lead byte is read unchecked. It is consumed before any
// failure, so the writers' loops advance on malformed input too.
char32_t nextCharacter(std::string_view text, size_t& i, TextBytes bytes) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i++);
  if (bytes == TextBytes::cp866) return cp866Character(lead);
  if (lead < 0x80) return lead;
  // Leads from 0xF5 up come out as 2 here, so the next line has to turn them away by value.
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (extra < 0 || lead >= 0xF5) return 0xFFFD;
  // Keeps the lead's 5, 4 or 3 payload bits. D0 90 gives 0x10, then 0x10 << 6 | 0x10 = 0x410.
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed but decoded next as a lead: D0 41 gives
    // U+FFFD, then "A".
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i++) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF do not decode either.
  constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0xFFFD;
  return c;
}

namespace {

// The bytes that stand for themselves in both XML and JSON text.
bool isPlain(char c) {
  // Excludes the special characters of both formats, so a backslash in XML or an ampersand in JSON
  // takes the slower path and still comes out unchanged.
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'' &&
         c != '\\';
}

}  // namespace

void putXmlText(OutputSink& sink, std::string_view text, TextBytes bytes) {
  for (size_t i = 0; i < text.size();) {
    if (isPlain(text[i])) {
      put(sink, text[i++]);
      continue;
    }
    char32_t c = nextCharacter(text, i, bytes);
    switch (c) {
      case '&':
        put(sink, "&amp;");
        continue;
      case '<':
        put(sink, "&lt;");
        continue;
      case '>':
        put(sink, "&gt;");
        continue;
      case '"':
        put(sink, "&quot;");
        continue;
      case '\'':
        put(sink, "&apos;");
        continue;
      case '\t':
      case '\n':
      case '\r': {
        // As references, so that a parser's line-end and attribute rules keep them.
        char reference[8];
        int size = std::snprintf(reference, sizeof reference, "&#%d;", static_cast<int>(c));
        put(sink, reference, static_cast<size_t>(size));
        continue;
      }
      default:
        break;
    }
    // U+FFFE and U+FFFF pass the decoder, but XML 1.0 does not allow them.
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    char utf8[4];
    put(sink, utf8, static_cast<size_t>(putUtf8(utf8, c) - utf8));
  }
}

void putJsonText(OutputSink& sink, std::string_view text, TextBytes bytes) {
  for (size_t i = 0; i < text.size();) {
    if (isPlain(text[i])) {
      put(sink, text[i++]);
      continue;
    }
    char32_t c = nextCharacter(text, i, bytes);
    if (c == '"' || c == '\\') {
      put(sink, '\\');
      put(sink, static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      int size = std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      put(sink, escaped, static_cast<size_t>(size));
    } else {
      char utf8[4];
      put(sink, utf8, static_cast<size_t>(putUtf8(utf8, c) - utf8));
    }
  }
}

}  // namespace zumar::convert
