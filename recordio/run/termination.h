// How a run ends: error reports, the normal stop and the floating-point reports. It
// stands above the units, which it closes; the error values it reports stand below them.
#pragma once

#include <cstdint>
#include <string_view>

#include "recordio/run/io_error.h"

namespace rio {

// The one place where a failure becomes a read status or a report: returns -1 or
// the error number when a status was asked for; otherwise reports and ends the run.
int raiseIoError(const IoError& error, StatusRequest request);

// Writes the error report for the failure to standard error, closes every unit
// and ends the run with exit status 1.
[[noreturn]] void reportIoError(const IoError& error);

// Writes only the report's bytes (no closing, no exit); closeAllUnits uses it for
// a failure met while it writes out what a unit holds.
void writeIoErrorReport(const IoError& error);

// Ends the run normally: the closing message on standard output, every unit closed,
// exit status 0 (1 if closing a unit failed and was reported).
[[noreturn]] void stopWithMessage(std::string_view text);

// What the end of a run asks of the units: everything staged settled before a report
// (beforeVisible), and every unit closed (closeAllUnits, false when writing one out
// failed). The unit layer registers it when it is linked in; without units there is
// nothing to settle or close.
struct UnitsAtEnd {
  void (*settle)() = nullptr;
  bool (*closeAll)() = nullptr;
};
void registerUnitsAtEnd(UnitsAtEnd units);

// Ends the process through the platform table; falls back to _Exit should a
// replaced exit return.
[[noreturn]] void exitRun(int status);

// The kinds of floating-point error, numbered as in their reports (M6101 ...).
enum class FloatingPointKind : uint8_t {
  invalid = 1,
  denormal = 2,
  divideByZero = 3,
  overflow = 4,
  underflow = 5,
  inexact = 6,
  unemulated = 7,
  squareRoot = 8,
  kind09 = 9,
  stackOverflow = 10,
  stackUnderflow = 11,
  explicitlyGenerated = 12,
};

// Reports a floating-point error on standard error, closes every unit and ends the
// run with exit status 128 + the kind number, or 1 when writing out a unit failed
// (reported under CLOSE after it).
[[noreturn]] void reportFloatingPointError(FloatingPointKind kind);

}  // namespace rio
