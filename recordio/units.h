// The unit layer: the unit table, opening by name, records to and from disk
// files, devices and the console, and the end-of-run step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recordio/termination.h"

namespace rio {

using UnitNumber = int16_t;

// The console unit: standard input and standard output. Its number lies outside the
// range of unit numbers that openUnit accepts (-32767 to 32767).
inline constexpr UnitNumber kConsoleUnit = INT16_MIN;

inline constexpr int kUnitSlots = 20;
inline constexpr size_t kDiskBufferSize = 1024;
inline constexpr size_t kConsoleBufferSize = 132;
// Characters of one input line that reach input editing; a longer line is read
// through to its end, and a read that needs a character past these fails with 6407.
inline constexpr size_t kRecordCapacity = 4096;

// One input record: the characters of a line up to its first CR or LF. The view
// stays valid until the next operation on the unit.
struct InputRecord {
  const char* data = nullptr;
  size_t length = 0;
  // The line had more than kRecordCapacity characters; only the first ones are here.
  bool cut = false;
};

// The command-line arguments that stand in for blank file names, in order.
void setCommandLine(int argc, char** argv);

// Every operation below returns 0 on success. On failure it raises the IoError
// (raiseIoError): with StatusRequest::none it reports and ends the run, otherwise it
// returns the error number (or -1 at end of file).

// Connects the unit to a name of up to 81 characters (blank names, device names and
// the open rules as the unit layer defines them).
int openUnit(UnitNumber unit, std::string_view name, StatusRequest request = StatusRequest::none);

// Disconnects the unit, writing out what it holds; a unit not connected is no error.
int closeUnit(UnitNumber unit, StatusRequest request = StatusRequest::none);

// Writes one output record: a line with CR LF to a disk file, carriage control on
// the console and on devices.
int writeRecord(UnitNumber unit, std::string_view record,
                StatusRequest request = StatusRequest::none);

// Reads the next input record of the unit.
int fetchRecord(UnitNumber unit, InputRecord& record, StatusRequest request = StatusRequest::none);

// The name of a connected unit as it shows in reports ("CON" for the console unit);
// empty when the unit is not connected.
std::string_view unitName(UnitNumber unit);

// Whether the unit is connected (the console unit always is).
bool isConnected(UnitNumber unit);

// The end-of-run step: closes every connected unit in slot order, then ends an open
// console line. Returns false when writing out a unit failed (the failure has then
// been reported under CLOSE).
bool closeAllUnits();

// Brings the layer back to its state at the start of a run: every unit forgotten
// (without closing), the console states and the argument index reset. For tests and
// in-process harnesses.
void resetUnits();

}  // namespace rio
