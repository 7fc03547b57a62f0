/*
 * Holds the one console encoding in use, cp866 until a setting changes it, and converts text
 * between cp866 and UTF-8 into buffers the caller supplies. A setting's value is parsed first and
 * stored only if recognized; otherwise a message goes to standard error and the old encoding
 * stays.
 */
#include "recordio/units/console_encoding.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "recordio/platform.h"
#include "recordio/text/cp866.h"
#include "recordio/text/utf8.h"
#include "recordio/units/console.h"

namespace rio {

namespace {

ConsoleEncoding encodingInUse = ConsoleEncoding::cp866;

char upperLatin(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool namesUtf8(std::string_view value) {
  std::string_view expected = "UTF-8";
  // The length picks the spelling: "utf8" is compared with UTF8, any other length with UTF-8.
  if (value.size() == 4) expected = "UTF8";
  if (value.size() != expected.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (upperLatin(value[i]) != expected[i]) return false;
  }
  return true;
}

void writeToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = platform().write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero bytes written also ends the loop, which could otherwise spin; the rest of the message
    // is dropped.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

bool parseConsoleEncoding(const char* value, ConsoleEncoding& encoding) {
  std::string_view text = value ? value : "";
  if (text.empty()) {
    encoding = ConsoleEncoding::cp866;
    return true;
  }
  if (namesUtf8(text)) {
    encoding = ConsoleEncoding::utf8;
    return true;
  }
  return false;
}

bool useConsoleEncoding(std::string_view name, const char* value) {
  ConsoleEncoding encoding = ConsoleEncoding::cp866;
  if (parseConsoleEncoding(value, encoding)) {
    setConsoleEncoding(encoding);
    return true;
  }
  constexpr size_t kShown = 64;
  // A null value was accepted above as cp866, so it never reaches this constructor.
  std::string_view given(value);
  char message[kShown + 160];
  size_t length = 0;
  auto add = [&](std::string_view text) {
    size_t n = std::min(text.size(), sizeof message - length);
    std::copy_n(text.data(), n, message + length);
    length += n;
  };
  add("\r\n");
  add(name);
  add("=");
  add(given.substr(0, kShown));
  add(": unknown console encoding\r\n- set it to UTF-8, or unset it for code page 866\r\n");
  writeToStandardError({message, length});
  return false;
}

void setConsoleEncoding(ConsoleEncoding encoding) {
  encodingInUse = encoding;
}

ConsoleEncoding consoleEncoding() {
  return encodingInUse;
}

size_t cp866ToUtf8(std::string_view bytes, char* out) {
  char* end = out;
  for (char c : bytes) end = putUtf8(end, cp866::toUnicode(static_cast<unsigned char>(c)));
  return static_cast<size_t>(end - out);
}

Cp866Text utf8ToCp866(std::string_view text, char* out) {
  Cp866Text converted;
  for (size_t i = 0; i < text.size();) {
    char32_t code = cp866::nextCharacter(text, i);
    int byte = code == cp866::kNotUtf8 ? -1 : cp866::fromUnicode(code);
    // The first fault is kept, but conversion goes on with '?' so that length still counts every
    // character; the terminal reader checks the length before the error.
    if (byte < 0 && converted.error == 0)
      converted.error = code == cp866::kNotUtf8 ? kNotUtf8 : kNotInCp866;
    out[converted.length++] = byte < 0 ? '?' : static_cast<char>(byte);
  }
  return converted;
}

std::string_view wholeCharacters(std::string_view text) {
  size_t start = text.size();
  // The last character begins at most three bytes before the end.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
    --start;
  // The text is empty or holds nothing but continuation bytes, so there is no lead byte to judge
  // by.
  if (start == 0) return text;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  // The lead byte tells how long the character should be: a text ending in E2 82 needs three bytes
  // but has two, so both go; D0 90 is complete and stays.
  size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < needed ? text.substr(0, start - 1) : text;
}

}  // namespace rio
