// The field-list notation: literal "...", nX, Tn, /, r( ), Iw, Fw.d, Aw with repeat
// counts. A list is parsed once, at compile time for the program's own lists, into
// a flat array of fields that output and input statements walk without parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recordio/text/cp866.h"

namespace rio {

enum class FieldKind : uint8_t {
  literal,     // text at `offset`, `length` bytes of the list's pool (cp866)
  skip,        // nX: `width` = n
  tab,         // Tn: `width` = n
  slash,       // ends the record
  groupOpen,   // r( : `repeat` = r, `offset` = index of its groupClose
  groupClose,  // )  : `offset` = index of its groupOpen
  integer,     // Iw
  real,        // Fw.d
  character,   // Aw
};

constexpr bool isDataField(FieldKind kind) {
  return kind == FieldKind::integer || kind == FieldKind::real || kind == FieldKind::character;
}

struct Field {
  FieldKind kind = FieldKind::literal;
  uint16_t repeat = 1;
  uint16_t width = 0;
  uint16_t decimals = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
};

inline constexpr size_t kMaxFields = 48;
inline constexpr size_t kMaxFieldText = 1024;
inline constexpr size_t kMaxGroupDepth = 8;

struct FieldList {
  Field fields[kMaxFields] = {};
  uint16_t count = 0;
  char text[kMaxFieldText] = {};
  uint16_t textLength = 0;
  // Where processing goes on when the list ends with values left: the groupOpen of
  // the last group at the outer level, or 0.
  uint16_t restartAt = 0;
  // False when the notation is malformed; errorAt is then the offset of the fault.
  bool valid = true;
  uint16_t errorAt = 0;

  constexpr std::string_view literal(const Field& field) const {
    return {text + field.offset, field.length};
  }
};

namespace detail {

struct Parser {
  std::string_view in;
  size_t pos = 0;
  FieldList out;

  constexpr bool fail() {
    if (out.valid) {
      out.valid = false;
      out.errorAt = static_cast<uint16_t>(pos);
    }
    return false;
  }
  constexpr void blanks() {
    while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t')) ++pos;
  }
  constexpr bool peekIs(char c) {
    blanks();
    return pos < in.size() && in[pos] == c;
  }
  static constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
  static constexpr bool digit(char c) { return c >= '0' && c <= '9'; }
  // A whole number; 0 when absent (callers check), capped far above any real use.
  constexpr int number() {
    int value = 0;
    while (pos < in.size() && digit(in[pos])) {
      value = value * 10 + (in[pos++] - '0');
      if (value > 30000) return -1;
    }
    return value;
  }
  constexpr bool add(const Field& field) {
    if (out.count >= kMaxFields) return fail();
    out.fields[out.count++] = field;
    return true;
  }
  constexpr bool literal() {
    ++pos;  // opening quote
    Field field{FieldKind::literal, 1, 0, 0, out.textLength, 0};
    for (;;) {
      if (pos >= in.size()) return fail();
      if (in[pos] == '"') {
        if (pos + 1 < in.size() && in[pos + 1] == '"') {
          pos += 2;
          if (!putText('"')) return false;
          continue;
        }
        ++pos;
        break;
      }
      int byte = cp866::nextByte(in, pos);
      if (byte < 0 || !putText(static_cast<char>(byte))) return fail();
    }
    field.length = static_cast<uint16_t>(out.textLength - field.offset);
    return add(field);
  }
  constexpr bool putText(char c) {
    if (out.textLength >= kMaxFieldText) return fail();
    out.text[out.textLength++] = c;
    return true;
  }
  // One item of a list; depth counts the enclosing groups.
  constexpr bool item(int depth) {
    blanks();
    if (pos >= in.size()) return fail();
    char c = in[pos];
    if (c == '"') return literal();
    if (c == '/') {
      ++pos;
      return add(Field{FieldKind::slash});
    }
    int count = -2;  // no number written
    if (digit(c)) {
      count = number();
      if (count <= 0) return fail();
      blanks();
      if (pos >= in.size()) return fail();
      c = in[pos];
    }
    if (c == '(') {
      if (depth + 1 >= static_cast<int>(kMaxGroupDepth)) return fail();
      ++pos;
      uint16_t open = out.count;
      if (depth == 0) out.restartAt = open;
      if (!add(Field{FieldKind::groupOpen, static_cast<uint16_t>(count > 0 ? count : 1)}))
        return false;
      if (!items(depth + 1)) return false;
      if (!peekIs(')')) return fail();
      ++pos;
      out.fields[open].offset = out.count;
      return add(Field{FieldKind::groupClose, 1, 0, 0, open, 0});
    }
    char letter = upper(c);
    ++pos;
    if (letter == 'X') {
      if (count <= 0) return fail();
      return add(Field{FieldKind::skip, 1, static_cast<uint16_t>(count)});
    }
    if (letter == 'T') {
      if (count != -2) return fail();
      int column = number();
      if (column <= 0) return fail();
      return add(Field{FieldKind::tab, 1, static_cast<uint16_t>(column)});
    }
    FieldKind kind = letter == 'I'   ? FieldKind::integer
                     : letter == 'F' ? FieldKind::real
                     : letter == 'A' ? FieldKind::character
                                     : FieldKind::literal;
    if (kind == FieldKind::literal) return fail();
    int width = number();
    if (width <= 0) return fail();
    int decimals = 0;
    if (kind == FieldKind::real) {
      if (pos >= in.size() || in[pos] != '.') return fail();
      ++pos;
      if (pos >= in.size() || !digit(in[pos])) return fail();
      decimals = number();
      if (decimals < 0) return fail();
    }
    return add(Field{kind, static_cast<uint16_t>(count > 0 ? count : 1),
                     static_cast<uint16_t>(width), static_cast<uint16_t>(decimals)});
  }
  // Items separated by commas; a slash needs no comma on either side.
  constexpr bool items(int depth) {
    blanks();
    if (pos >= in.size() || in[pos] == ')') return depth == 0 ? true : fail();
    bool needSeparator = false;
    for (;;) {
      blanks();
      if (pos >= in.size() || in[pos] == ')') return true;
      if (needSeparator) {
        if (in[pos] == ',') {
          ++pos;
          blanks();
          if (pos >= in.size() || in[pos] == ')') return fail();
        } else if (in[pos] != '/' && out.count > 0 &&
                   out.fields[out.count - 1].kind != FieldKind::slash) {
          return fail();
        }
      }
      if (!item(depth)) return false;
      needSeparator = true;
    }
  }
  constexpr FieldList run() {
    blanks();
    bool parenthesised = pos < in.size() && in[pos] == '(' && wholeListInParens();
    if (parenthesised) ++pos;
    if (!items(0)) return out;
    blanks();
    if (parenthesised) {
      if (pos >= in.size() || in[pos] != ')') {
        fail();
        return out;
      }
      ++pos;
      blanks();
    }
    if (pos != in.size()) fail();
    return out;
  }
  // True when the opening parenthesis at pos closes at the very end of the text.
  constexpr bool wholeListInParens() const {
    int level = 0;
    bool quoted = false;
    for (size_t i = pos; i < in.size(); ++i) {
      char c = in[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(') ++level;
      if (c == ')' && --level == 0) {
        for (size_t k = i + 1; k < in.size(); ++k)
          if (in[k] != ' ' && in[k] != '\t') return false;
        return true;
      }
    }
    return false;
  }
};

// Never defined: a malformed list in fieldList() stops the compile here.
void malformedFieldList();

}  // namespace detail

// Parses the notation (UTF-8 literals become cp866); check `valid`.
constexpr FieldList parseFieldList(std::string_view notation) {
  detail::Parser parser{notation, 0, FieldList{}};
  return parser.run();
}

// The program's own lists: constexpr auto kList = fieldList(R"(I3, 1X, "text")");
// a malformed list does not compile.
consteval FieldList fieldList(std::string_view notation) {
  FieldList list = parseFieldList(notation);
  if (!list.valid) detail::malformedFieldList();
  return list;
}

// Walks a list one elementary field at a time: groups gone through r times, data
// fields with a repeat count given r times. Costs nothing but a few counters.
struct FieldWalker {
  const FieldList* list;
  uint16_t index = 0;
  uint16_t current = 0;
  uint16_t repeatLeft = 0;
  struct Frame {
    uint16_t open;
    uint16_t left;
  };
  Frame frames[kMaxGroupDepth] = {};
  uint8_t depth = 0;

  constexpr explicit FieldWalker(const FieldList& fieldList) : list(&fieldList) {}

  // The next elementary field (never a group mark), or nullptr at the end of the list.
  constexpr const Field* next() {
    for (;;) {
      if (repeatLeft > 0) {
        --repeatLeft;
        return &list->fields[current];
      }
      if (index >= list->count) return nullptr;
      const Field& field = list->fields[index];
      switch (field.kind) {
        case FieldKind::groupOpen:
          frames[depth++] = Frame{index, field.repeat};
          ++index;
          continue;
        case FieldKind::groupClose: {
          Frame& top = frames[depth - 1];
          if (--top.left > 0) {
            index = static_cast<uint16_t>(top.open + 1);
          } else {
            --depth;
            ++index;
          }
          continue;
        }
        default:
          current = index++;
          if (isDataField(field.kind)) repeatLeft = static_cast<uint16_t>(field.repeat - 1);
          return &field;
      }
    }
  }

  // Goes on from the last group at the outer level (with its repeat count), or from
  // the first field when the list has no group at the outer level.
  constexpr void restart() {
    index = list->restartAt;
    repeatLeft = 0;
    depth = 0;
  }
};

}  // namespace rio
