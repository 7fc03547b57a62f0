// How a run ends: error numbers, read statuses, error reports, the normal stop
// and the floating-point reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace rio {

enum class IoOp : uint8_t { open, close, read, write };

// The end-of-file condition as raised by an operation; it becomes read status -1
// or error number 6501, depending on the status request.
inline constexpr int kEndOfFileCondition = -1;

// The error numbers, by name; messageText() holds their texts.
inline constexpr int kIntegerTooLarge = 6100;
inline constexpr int kIntegerBadCharacter = 6101;
inline constexpr int kSecondPointFirst = 6102;
inline constexpr int kRealBadCharacter = 6103;
inline constexpr int kRealTooLarge = 6104;
inline constexpr int kCharacterForNumber = 6205;
inline constexpr int kRealForInteger = 6206;
inline constexpr int kIntegerForReal = 6207;
inline constexpr int kSecondHash = 6302;
inline constexpr int kBadRadix = 6303;
inline constexpr int kReadAfterEnd = 6405;
inline constexpr int kLineTooLong = 6407;
// A console line in UTF-8 (the console encoding) with a character that code page 866
// lacks, or with bytes that are not UTF-8.
inline constexpr int kNotInCp866 = 6408;
inline constexpr int kNotUtf8 = 6409;
inline constexpr int kInvalidOpen = 6412;
inline constexpr int kAlreadyConnected = 6413;
inline constexpr int kAccessDenied = 6414;
inline constexpr int kFileAppeared = 6415;
inline constexpr int kNotFound = 6416;
inline constexpr int kNoFileHandle = 6417;
inline constexpr int kNoUnitSlot = 6418;
inline constexpr int kOpenFailed = 6419;
inline constexpr int kWriteRefused = 6421;
inline constexpr int kDiskFull = 6422;
inline constexpr int kWriteFailed = 6423;
inline constexpr int kNoReader = 6424;
inline constexpr int kLockedByAnotherRun = 6425;
inline constexpr int kReadFailed = 6500;
inline constexpr int kEndOfFile = 6501;
inline constexpr int kBadRepeatCount = 6502;
inline constexpr int kSecondRepeat = 6503;
inline constexpr int kNotAnInteger = 6504;
inline constexpr int kConstantTooLong = 6505;
inline constexpr int kNoMemory = 6700;

// Read statuses besides error numbers.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusEndOfFile = -1;

// Whether an operation asks for a status on end of file and errors.
enum class StatusRequest : uint8_t { none, endAndErrors };

// An I/O failure: a small value with the error number (or kEndOfFileCondition),
// the operation and the unit's name as it shows in a report.
struct IoError {
  static constexpr int kNameCapacity = 256;
  int number = 0;
  IoOp op = IoOp::read;
  uint8_t nameLength = 0;  // at most kNameCapacity - 1
  char name[kNameCapacity] = {};

  std::string_view unitName() const { return {name, nameLength}; }
};

// Builds an IoError; the name is cut to the capacity.
IoError makeIoError(int number, IoOp op, std::string_view unitName);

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

// The one-line message text of an error number; empty for an unknown number.
std::string_view messageText(int number);

// Every error number the program can report, in the order of the message table.
struct MessageEntry {
  int number;
  std::string_view text;
};
const MessageEntry* messageTable(int& count);

}  // namespace rio
