// The catalog's cp866 bytes as the UTF-8 text of the interchange formats, and the
// escaping that XML and JSON need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recordio/sink.h"
#include "recordio/text/utf8.h"

namespace zumar::convert {

// The formats write into the companions' one sink.
using rio::closeSink;
using rio::drainSink;
using rio::openSink;
using rio::OutputSink;
using rio::put;

// The Unicode character of a cp866 byte (bytes below 0x80 stand for themselves).
char32_t cp866Character(unsigned char byte);

// The cp866 byte of a Unicode character, or -1 where code page 866 lacks it.
int cp866Byte(char32_t character);

// A Unicode character as UTF-8 into `out` (4 bytes of room); returns the end.
using rio::putUtf8;

// How the bytes of a text are read: the catalog's own bytes are cp866; a file name is
// taken as UTF-8, a byte that does not decode standing for U+FFFD.
enum class TextBytes { cp866, fileName };

// Decodes the character at text[i] and advances i.
char32_t nextCharacter(std::string_view text, size_t& i, TextBytes bytes);

// Text as XML character data or attribute text: & < > " ' escaped, tab, LF and CR
// as character references, and the other C0 controls, which XML 1.0 cannot hold, as U+FFFD.
void putXmlText(OutputSink& sink, std::string_view text, TextBytes bytes);

// Text as the inside of a JSON string: " \ and the controls escaped.
void putJsonText(OutputSink& sink, std::string_view text, TextBytes bytes);

}  // namespace zumar::convert
