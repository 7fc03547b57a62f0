// Input statements: one record and a field list become the values of the items.
//
// The ways of reading, each held to its reference twin by tests of input_test (gtest
// filters):
//   way                          reference twin        tests
//   walked list: readFields      field texts converted IntegerFields.*:RealFields.*
//   layout: readFields(layout)   walked list           InputLayout.ReadsAsTheWalkedList
//   typed items: readLaidOut     walked list           *ItemsKnownAtCompileTime*:*CharacterArrays*
//   whole line (input_lines.h)   walked list, field    the same, and *ShortCutsAgree*
//                                texts converted
//   gathered digits              walked list           the same, over points in place
//   short mantissas: convertReal convertRealReference  RealConversion.ShortCut*
//   kernels (kernels_*.h)        a byte at a time      Kernels/* (kernels_test)
// The parts: input_fields.h reads single fields; input_lines.h plans whole lines over the
// kernels that kernels.h picks for the processor (simd.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "recordio/fields/fieldlist.h"
#include "recordio/units/units.h"

namespace rio {

// A character field whose characters are read and dropped: it takes its columns and
// fails as a character item of `length` characters would, and stores nothing.
struct Skipped {
  uint16_t length;
};

// One item of a read: where its value goes and of what kind it is.
struct InputItem {
  enum class Kind : uint8_t { int32, int16, int8, real, character, skipped };
  Kind kind;
  void* target;
  uint16_t length = 0;  // characters of a character item

  InputItem(int32_t& value) : kind(Kind::int32), target(&value) {}
  InputItem(int16_t& value) : kind(Kind::int16), target(&value) {}
  InputItem(int8_t& value) : kind(Kind::int8), target(&value) {}
  InputItem(float& value) : kind(Kind::real), target(&value) {}
  template <size_t N>
  InputItem(char (&value)[N]) : kind(Kind::character), target(value), length(N) {}
  InputItem(std::span<char> value)
      : kind(Kind::character), target(value.data()), length(static_cast<uint16_t>(value.size())) {}
  InputItem(Skipped skipped) : kind(Kind::skipped), target(nullptr), length(skipped.length) {}
};

// A field list laid out for reading, once, at compile time: its data fields in order,
// with groups and repeat counts gone through, each with the nX columns skipped before
// it. Reading through it does what walking the list does, without the walking.
struct InputField {
  Field field;
  uint16_t skipBefore = 0;
};

inline constexpr size_t kMaxInputFields = 32;

struct InputLayout {
  InputField fields[kMaxInputFields] = {};
  uint16_t count = 0;
  // nX after the last data field, met only when a read has more items than fields.
  uint16_t skipAfter = 0;
};

namespace detail {

// Never defined: a list that inputLayout cannot lay out stops the compile here.
void listNotLaidOut();

}  // namespace detail

// For the program's own input lists: no Tn or /, at most kMaxInputFields data fields.
consteval InputLayout inputLayout(const FieldList& list) {
  InputLayout layout;
  // Walked on a copy: under -fsanitize=undefined, g++ 12 cannot compare addresses in a
  // namespace-scope list during constant evaluation.
  FieldList copy = list;
  FieldWalker walker(copy);
  uint32_t skip = 0;
  for (const Field* field; (field = walker.next());) {
    if (field->kind == FieldKind::skip) {
      skip += field->width;
    } else if (field->kind == FieldKind::tab || field->kind == FieldKind::slash) {
      detail::listNotLaidOut();
    } else if (isDataField(field->kind)) {
      if (layout.count == kMaxInputFields || skip > UINT16_MAX) detail::listNotLaidOut();
      layout.fields[layout.count++] = InputField{*field, static_cast<uint16_t>(skip)};
      skip = 0;
    }
  }
  if (skip > UINT16_MAX) detail::listNotLaidOut();
  layout.skipAfter = static_cast<uint16_t>(skip);
  return layout;
}

// Reads one record of the unit into the items. Returns the read status: 0, -1 at end
// of file or the error number when a status was asked for; otherwise returns 0 or
// ends the run with the report.
int readFormatted(UnitNumber unit, const FieldList& list, std::span<const InputItem> items,
                  StatusRequest request = StatusRequest::none);
int readFormatted(UnitNumber unit, const FieldList& list, std::initializer_list<InputItem> items,
                  StatusRequest request = StatusRequest::none);
int readFormatted(UnitNumber unit, const InputLayout& layout, std::span<const InputItem> items,
                  StatusRequest request = StatusRequest::none);

// Input editing of one record already fetched: 0, or the error number of the first
// failing field (items stored before it keep their new values).
int readFields(const InputRecord& record, const FieldList& list, std::span<const InputItem> items);
int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items);

// The columns a field took in its record, from 0: [first, end). A comma ends a numeric
// field early; a field that fails has the columns its reading takes.
struct FieldSpan {
  size_t first = 0;
  size_t end = 0;
};

// readFields over a layout that also tells where each field stood: spans[0, read) for
// the fields read, the failing one last. `spans` holds at least as many as `items`.
int readFields(const InputRecord& record, const InputLayout& layout,
               std::span<const InputItem> items, std::span<FieldSpan> spans, size_t& read);

// The integer conversion of a field text (also used by free-form input).
struct IntegerResult {
  int32_t value = 0;
  int error = 0;
};
IntegerResult convertInteger(std::string_view fieldText);

// The real conversion of a field text with d implied decimals.
struct RealResult {
  float value = 0.0f;
  int error = 0;
};
RealResult convertReal(std::string_view fieldText, int decimals);

namespace detail {

// The same conversion always through the exact decimal-to-double step, without the
// shortcut for short mantissas: convertReal must agree with it on every text.
RealResult convertRealReference(std::string_view fieldText, int decimals);

}  // namespace detail

}  // namespace rio

// The typed reads below are templates over these parts.
#include "recordio/fields/input_fields.h"
#include "recordio/fields/input_lines.h"

namespace rio {

// A read of the unit whose record failed input editing with `error`, raised as
// readFormatted raises it: the status asked for, or the report that ends the run.
[[gnu::noinline, gnu::cold]] int raiseReadFailure(UnitNumber unit, int error,
                                                  StatusRequest request);

// readFields over a layout for items whose types are known at compile time: each
// field is read by code made for it, with the same results. The items are int32_t,
// int16_t, int8_t and float variables, character arrays or spans, and Skipped; one to
// each data field of the layout from its first, and of the field's kind.
template <const InputLayout& layout, class... Targets>
[[gnu::always_inline]] inline int readLaidOut(const InputRecord& record, Targets&&... targets) {
  static_assert(sizeof...(Targets) <= layout.count, "more items than the layout's fields");
  constexpr auto kFields = std::index_sequence_for<Targets...>{};
  if (detail::readPlainLine<layout>(record, kFields, targets...)) return 0;
  detail::Cursor cursor{record.data, record.length, record.cut};
  return detail::readLaidFields<layout>(cursor, kFields, targets...);
}

// readFormatted for such items: fetches the unit's next record and reads it.
template <const InputLayout& layout, class... Targets>
[[gnu::always_inline]] inline int readLaidOut(UnitNumber unit, StatusRequest request,
                                              Targets&&... targets) {
  InputRecord record;
  // A failed fetch has been raised already.
  if (int status = fetchRecord(unit, record, request)) return status;
  int error = readLaidOut<layout>(record, targets...);
  return error == 0 ? 0 : raiseReadFailure(unit, error, request);
}

}  // namespace rio
