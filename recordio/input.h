// Input statements: one record and a field list become the values of the items.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "recordio/fieldlist.h"
#include "recordio/units.h"

namespace rio {

// One item of a read: where its value goes and of what kind it is.
struct InputItem {
  enum class Kind : uint8_t { int32, int16, int8, real, character };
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
};

// Reads one record of the unit into the items. Returns the read status: 0, -1 at end
// of file or the error number when a status was asked for; otherwise returns 0 or
// ends the run with the report.
int readFormatted(UnitNumber unit, const FieldList& list, std::span<const InputItem> items,
                  StatusRequest request = StatusRequest::none);
int readFormatted(UnitNumber unit, const FieldList& list, std::initializer_list<InputItem> items,
                  StatusRequest request = StatusRequest::none);

// Input editing of one record already fetched: 0, or the error number of the first
// failing field (items stored before it keep their new values).
int readFields(const InputRecord& record, const FieldList& list,
               std::span<const InputItem> items);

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

}  // namespace rio
