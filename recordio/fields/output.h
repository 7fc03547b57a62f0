// Output statements: a field list and values become records (writeFormatted), or
// integers become free-form records (writeFree); each record goes to writeRecord.
//
// The ways of writing, each held to its reference twin by tests of output_test (gtest
// filters):
//   way                            reference twin        tests
//   walked list: writeFormatted    the rules, by example Records.*
//   layout: writeFormatted(layout) walked list           Records.Layouts:TypedStatements.*
//   typed values: writeLaidOut     walked list           TypedStatements.*
//   typed editors (editors.h)      the generic editors   *EveryShortShapeAgrees*
//   editReal's short ways          editRealReference     FieldEditing.Reals*
//   the listing's lines (zumar)    typed values          EventLineWays.* (listing_test)
// Each record goes to writeRecord, or into the unit's buffer where it fits (units.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "recordio/fields/editors.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/units/units.h"

namespace rio {

// One value of an output statement. 8- and 16-bit integers are widened with their sign.
struct OutputValue {
  enum class Kind : uint8_t { integer, real, character };
  Kind kind;
  int32_t integer = 0;
  float real = 0.0f;
  const char* chars = nullptr;
  uint16_t length = 0;

  constexpr OutputValue(int8_t value) : kind(Kind::integer), integer(value) {}
  constexpr OutputValue(int16_t value) : kind(Kind::integer), integer(value) {}
  constexpr OutputValue(int32_t value) : kind(Kind::integer), integer(value) {}
  constexpr OutputValue(float value) : kind(Kind::real), real(value) {}
  // A character value of fixed length (at least 1); the bytes must outlive the statement.
  constexpr OutputValue(std::string_view value)
      : kind(Kind::character), chars(value.data()), length(static_cast<uint16_t>(value.size())) {}
};

// A field list as an output statement carries it out: one step for each text (a literal
// or a run of like data fields side by side) and each slash, the text at the column
// that the list alone fixes, so that a statement only edits its values into place.
// Movements leave no steps.
struct OutputStep {
  FieldKind kind = FieldKind::slash;  // a data field, literal or slash
  uint16_t width = 0;                 // of each data field, or the literal's length
  uint16_t decimals = 0;
  uint16_t count = 1;  // data fields in the run
  uint16_t text = 0;   // where the literal starts in its list's text
  size_t column = 0;   // where the text starts, from 0
  size_t clear = 0;    // its first columns that hold text already (after Tn back)
  size_t end = 0;      // the record's length after it
};

// Makes the steps of a list, a few at a time: a pass from the list's first field to its
// end, and after restart() one from where the list goes on when values are left.
struct StepMaker {
  FieldWalker walker;
  size_t length = 0;    // of the record so far
  size_t position = 0;  // the column where the next character goes, from 0

  constexpr explicit StepMaker(const FieldList& list) : walker(list) {}

  // Up to `room` steps; fewer only at the end of the list, and none once it is reached.
  constexpr size_t make(OutputStep* out, size_t room) {
    size_t made = 0;
    while (made < room) {
      const Field* field = walker.next();
      if (field == nullptr) break;
      if (field->kind == FieldKind::skip) {
        position += field->width;
      } else if (field->kind == FieldKind::tab) {
        position = field->width - size_t{1};
      } else if (field->kind == FieldKind::slash) {
        out[made++] = OutputStep{};
        length = 0;
        position = 0;
      } else if (made > 0 && extendsRun(out[made - 1], *field)) {
        OutputStep& run = out[made - 1];
        ++run.count;
        position += field->width;
        length = position;
        run.end = length;
      } else {
        OutputStep step{field->kind, field->width, field->decimals, 1, 0, position, 0, 0};
        if (field->kind == FieldKind::literal) {
          step.width = field->length;
          step.text = field->offset;
        }
        if (position < length)
          step.clear = length - position < step.width ? length - position : step.width;
        position += step.width;
        if (position > length) length = position;
        step.end = length;
        out[made++] = step;
      }
    }
    return made;
  }
  // A data field like those of the run, right after them at the end of the record.
  constexpr bool extendsRun(const OutputStep& run, const Field& field) const {
    return isDataField(field.kind) && run.kind == field.kind && run.width == field.width &&
           run.decimals == field.decimals && run.clear == 0 && run.count < UINT16_MAX &&
           position == run.end && position == length;
  }
  constexpr void restart() {
    walker.restart();
    length = 0;
    position = 0;
  }
};

// The steps of a list made once, for a list that is written often. Both passes must fit.
inline constexpr size_t kMaxLayoutSteps = 64;

struct OutputLayout {
  OutputStep steps[kMaxLayoutSteps] = {};
  uint16_t firstPass = 0;  // steps[0, firstPass); the restarted pass follows up to count
  uint16_t count = 0;
  const char* text = nullptr;  // the list's literals
  bool valid = false;          // false when the passes do not fit
};

constexpr OutputLayout makeOutputLayout(const FieldList& list) {
  OutputLayout layout;
  layout.text = list.text;
  StepMaker maker(list);
  OutputStep beyond;
  size_t first = maker.make(layout.steps, kMaxLayoutSteps);
  if (maker.make(&beyond, 1) != 0) return layout;
  maker.restart();
  size_t second = maker.make(layout.steps + first, kMaxLayoutSteps - first);
  if (maker.make(&beyond, 1) != 0) return layout;
  layout.firstPass = static_cast<uint16_t>(first);
  layout.count = static_cast<uint16_t>(first + second);
  layout.valid = true;
  return layout;
}

namespace detail {
// Never defined: a list too long for outputLayout() stops the compile here.
void layoutTooLong();
}  // namespace detail

// For the program's own lists: constexpr auto kLayout = outputLayout(kList), both at
// namespace scope (the layout points at the list's literals).
consteval OutputLayout outputLayout(const FieldList& list) {
  OutputLayout layout = makeOutputLayout(list);
  if (!layout.valid) detail::layoutTooLong();
  return layout;
}

namespace detail {

// A text of a layout's first pass as a typed statement puts it: a literal, or one data
// field with the number of the value it takes.
struct LaidOutText {
  FieldKind kind = FieldKind::literal;
  uint16_t width = 0;
  uint16_t decimals = 0;
  uint16_t text = 0;
  uint16_t value = 0;
  size_t column = 0;
  size_t clear = 0;
};

constexpr size_t laidOutValues(const OutputLayout& layout) {
  size_t values = 0;
  for (size_t i = 0; i < layout.firstPass; ++i)
    if (isDataField(layout.steps[i].kind)) values += layout.steps[i].count;
  return values;
}

constexpr bool hasSlash(const OutputLayout& layout) {
  for (size_t i = 0; i < layout.firstPass; ++i)
    if (layout.steps[i].kind == FieldKind::slash) return true;
  return false;
}

// One text for each literal and each data field of the first pass.
constexpr size_t laidOutTextCount(const OutputLayout& layout) {
  size_t literals = 0;
  for (size_t i = 0; i < layout.firstPass; ++i)
    if (layout.steps[i].kind == FieldKind::literal) ++literals;
  return laidOutValues(layout) + literals;
}

template <const OutputLayout& layout>
constexpr auto makeLaidOutTexts() {
  std::array<LaidOutText, laidOutTextCount(layout)> texts{};
  size_t next = 0;
  uint16_t value = 0;
  for (size_t i = 0; i < layout.firstPass; ++i) {
    const OutputStep& step = layout.steps[i];
    if (step.kind == FieldKind::literal) {
      texts[next++] = {step.kind, step.width, 0, step.text, 0, step.column, step.clear};
    } else if (isDataField(step.kind)) {
      // Only the first field of a run can follow a Tn back.
      for (size_t k = 0; k < step.count; ++k)
        texts[next++] = {step.kind,
                         step.width,
                         step.decimals,
                         0,
                         value++,
                         step.column + k * step.width,
                         k == 0 ? step.clear : 0};
    }
  }
  return texts;
}

template <const OutputLayout& layout>
inline constexpr auto kLaidOutTexts = makeLaidOutTexts<layout>();

template <FieldKind kind, class Value>
constexpr bool fitsField() {
  if constexpr (kind == FieldKind::integer)
    return std::is_same_v<Value, int8_t> || std::is_same_v<Value, int16_t> ||
           std::is_same_v<Value, int32_t>;
  else if constexpr (kind == FieldKind::real)
    return std::is_same_v<Value, float>;
  else
    return std::is_same_v<Value, std::string_view>;
}

template <const OutputLayout& layout, size_t index, class... Values>
[[gnu::always_inline]] inline void putLaidOut(char* record,
                                              const std::tuple<const Values&...>& values) {
  constexpr LaidOutText text = kLaidOutTexts<layout>[index];
  char* at = record + text.column;
  if constexpr (text.clear != 0) std::memset(at, ' ', text.clear);
  if constexpr (text.kind == FieldKind::literal) {
    if constexpr (text.width != 0) std::memcpy(at, layout.text + text.text, text.width);
  } else {
    using Value = std::tuple_element_t<text.value, std::tuple<Values...>>;
    static_assert(fitsField<text.kind, Value>(),
                  "a value for Iw is int8_t, int16_t or int32_t, for Fw.d float, for Aw "
                  "std::string_view");
    const Value& value = std::get<text.value>(values);
    if constexpr (text.kind == FieldKind::integer) {
      putIntegerField<text.width>(value, at);
    } else if constexpr (text.kind == FieldKind::real) {
      putRealField<text.width, text.decimals>(value, at);
    } else {
      // The length an OutputValue keeps, so that both ways cut a value alike.
      putCharacterField<text.width>({value.data(), static_cast<uint16_t>(value.size())}, at);
    }
  }
}

// The texts in order, so that one after a Tn back overwrites what it must.
template <const OutputLayout& layout, class... Values, size_t... index>
[[gnu::always_inline]] inline void putLaidOutTexts(char* record,
                                                   const std::tuple<const Values&...>& values,
                                                   std::index_sequence<index...>) {
  (putLaidOut<layout, index>(record, values), ...);
}

}  // namespace detail

// The length of the record that a layout's first pass makes.
template <const OutputLayout& layout>
inline constexpr size_t laidOutLength =
    layout.firstPass == 0 ? 0 : layout.steps[layout.firstPass - 1].end;

// A typed statement: the one record that a layout (at namespace scope) makes from as
// many values as its first pass has data fields, the same bytes as formatRecords gives
// for them, with every field's place and shape fixed at compile time. `out` has room
// for laidOutLength<layout> bytes; returns the record's length.
template <const OutputLayout& layout, class... Values>
size_t assembleLaidOut(char* out, const Values&... values) {
  static_assert(layout.valid, "the layout holds its list");
  static_assert(!detail::hasSlash(layout),
                "a typed statement makes one record: no slash before the list's end");
  static_assert(detail::laidOutValues(layout) == sizeof...(Values),
                "a typed statement takes one value for each data field of the list");
  static_assert(laidOutLength<layout> <= detail::kInlineRecord,
                "a typed statement's record fits the inline room");
  constexpr size_t length = laidOutLength<layout>;
  std::memset(out, ' ', length);
  detail::putLaidOutTexts<layout>(out, std::tuple<const Values&...>(values...),
                                  std::make_index_sequence<detail::kLaidOutTexts<layout>.size()>{});
  return length;
}

// The typed statement on a unit, with writeRecord's result: the record is assembled in
// the unit's buffer where it leaves room there before the buffer is full, else on the
// stack and handed to writeRecord.
template <const OutputLayout& layout, class... Values>
int writeLaidOut(UnitNumber unit, StatusRequest request, const Values&... values) {
  constexpr size_t kLength = laidOutLength<layout>;
  char record[kLength == 0 ? 1 : kLength];
  char* room = beginPlacedRecord(unit, kLength, request);
  // One place of assembly either way, inlined once.
  assembleLaidOut<layout>(room ? room : record, values...);
  if (room) {
    endPlacedRecord(kLength);
    return 0;
  }
  return writeUnplacedRecord(unit, std::string_view(record, kLength), request);
}

// One output statement with a field list. Returns 0, or the error number when a status
// was asked for (a value of the wrong kind for its field, or a failed writeRecord).
int writeFormatted(UnitNumber unit, const FieldList& list, std::span<const OutputValue> values,
                   StatusRequest request = StatusRequest::none);
int writeFormatted(UnitNumber unit, const FieldList& list,
                   std::initializer_list<OutputValue> values,
                   StatusRequest request = StatusRequest::none);

// The same statements over a layout made from a field list, with the same records.
int writeFormatted(UnitNumber unit, const OutputLayout& layout, std::span<const OutputValue> values,
                   StatusRequest request = StatusRequest::none);

// One free-form output statement of integers.
int writeFree(UnitNumber unit, std::span<const int32_t> values,
              StatusRequest request = StatusRequest::none);

// Where assembled records go: writeFormatted and writeFree use writeRecord on their
// unit; tests and fuzzers may collect them instead. Returns 0 or an error number.
struct RecordSink {
  int (*put)(void* context, std::string_view record);
  void* context;
};

// The core of writeFormatted and writeFree without a unit: each record goes to the sink
// the moment it ends. Returns 0, or the first error number (6205, 6206, 6207, or the
// sink's), after which nothing more is put.
int formatRecords(const FieldList& list, std::span<const OutputValue> values, RecordSink sink);
int formatFree(std::span<const int32_t> values, RecordSink sink);
int formatRecords(const OutputLayout& layout, std::span<const OutputValue> values, RecordSink sink);

// Field editing, for tests, benchmarks and fuzzers: each writes exactly `width`
// characters to `out`.
void editInteger(int32_t value, int width, char* out);
void editReal(float value, int width, int decimals, char* out);
void editCharacters(std::string_view value, int width, char* out);

namespace detail {
// Fw.d by the exact way alone (16 digits from std::to_chars, then the rounding at the
// d-th decimal), which editReal's faster ways must match; for tests.
void editRealReference(float value, int width, int decimals, char* out);
}  // namespace detail

}  // namespace rio
