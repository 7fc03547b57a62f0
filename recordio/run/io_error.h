// The error values of record I/O: error numbers and their texts, read statuses, the
// status request, and IoError, the failure as it travels up to the end of the run.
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

// The one-line message text of an error number; empty for an unknown number.
std::string_view messageText(int number);

// Every error number the program can report, in the order of the message table.
struct MessageEntry {
  int number;
  std::string_view text;
};
const MessageEntry* messageTable(int& count);

// The error number of a failed write or open, from the system's errno.
int writeErrorNumber(int error);
int openErrorNumber(int error);

}  // namespace rio
