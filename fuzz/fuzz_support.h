// What the fuzz targets share: the floating-point traps the run works under, checks
// that crash, and records as the unit layer hands them over.
#pragma once

#include <fenv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "recordio/platform.h"
#include "recordio/units/units.h"

namespace fuzz {

// Overflow, invalid operation and division by zero trap (SIGFPE) while this lives, so
// that a conversion raising a false floating-point error crashes the target.
struct FloatingPointTraps {
  fenv_t saved;
  FloatingPointTraps() {
    fegetenv(&saved);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO);
  }
  ~FloatingPointTraps() { fesetenv(&saved); }
  FloatingPointTraps(const FloatingPointTraps&) = delete;
  FloatingPointTraps& operator=(const FloatingPointTraps&) = delete;
};

// Finiteness from the bits: comparing a signalling NaN would itself raise the invalid
// operation trap.
inline bool isFinite(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

// A failed check is a crash, for libFuzzer to keep the input.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// Targets that call the library below the driver never end a run; if one does, abort.
[[noreturn]] inline void abortInsteadOfExit(int) {
  std::abort();
}
inline void exitAborts() {
  rio::platform().exit = abortInsteadOfExit;
}

// A line's characters up to its first CR or LF, as fetchRecord yields them: at most
// kRecordCapacity of them, the record marked cut when the line had more.
inline rio::InputRecord recordOf(const char* line, size_t size) {
  size_t length = 0;
  while (length < size && line[length] != '\r' && line[length] != '\n') ++length;
  if (length > rio::kRecordCapacity) return {line, rio::kRecordCapacity, true};
  return {line, length, false};
}

}  // namespace fuzz
