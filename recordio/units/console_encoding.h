// The console's encoding: code page 866 as the program holds its texts, or UTF-8 for a
// terminal that shows UTF-8, converted on the console's way out and in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rio {

enum class ConsoleEncoding : uint8_t { cp866, utf8 };

// The encoding a setting names: none or empty is cp866; "UTF-8" (Latin letters in
// either case, the hyphen optional) is utf8. False for any other value.
bool parseConsoleEncoding(const char* value, ConsoleEncoding& encoding);

// Takes the console encoding from the value of the setting `name`. For a value it does
// not know it says so on standard error and returns false.
bool useConsoleEncoding(std::string_view name, const char* value);

void setConsoleEncoding(ConsoleEncoding encoding);
ConsoleEncoding consoleEncoding();

inline bool consoleIsUtf8() {
  return consoleEncoding() == ConsoleEncoding::utf8;
}

// The most UTF-8 bytes one cp866 byte becomes.
inline constexpr size_t kUtf8PerCp866 = 3;

// Writes the UTF-8 form of the cp866 bytes to `out`, which has room for kUtf8PerCp866
// bytes for each of them; returns its length.
size_t cp866ToUtf8(std::string_view bytes, char* out);

// A UTF-8 text in cp866: its length in characters, a byte that is no UTF-8 counted as
// one, and 0 or the error number of its first fault (kNotInCp866, kNotUtf8).
struct Cp866Text {
  size_t length = 0;
  int error = 0;
};

// Converts the UTF-8 text into `out`, which has room for as many bytes as the text.
Cp866Text utf8ToCp866(std::string_view text, char* out);

// The text without a character that its end cuts short.
std::string_view wholeCharacters(std::string_view text);

}  // namespace rio
