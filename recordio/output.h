// Output statements: a field list and values become records (writeFormatted), or
// integers become free-form records (writeFree); each record goes to writeRecord.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "recordio/fieldlist.h"
#include "recordio/units.h"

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

// One output statement with a field list. Returns 0, or the error number when a status
// was asked for (a value of the wrong kind for its field, or a failed writeRecord).
int writeFormatted(UnitNumber unit, const FieldList& list, std::span<const OutputValue> values,
                   StatusRequest request = StatusRequest::none);
int writeFormatted(UnitNumber unit, const FieldList& list,
                   std::initializer_list<OutputValue> values,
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

// Field editing, for tests, benchmarks and fuzzers: each writes exactly `width`
// characters to `out`.
void editInteger(int32_t value, int width, char* out);
void editReal(float value, int width, int decimals, char* out);
void editCharacters(std::string_view value, int width, char* out);

}  // namespace rio
