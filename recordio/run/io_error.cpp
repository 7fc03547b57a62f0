/*
 * Turns failures into the values that record I/O passes around. A failed write or open comes in as
 * an errno and is mapped to an error number; makeIoError packs such a number with the operation
 * and a copy of the unit's name; a report later looks up the text by number. The message table is
 * constant, so no call here depends on an earlier one.
 */
#include "recordio/run/io_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace rio {

namespace {

// The numbers repeat the constants of the header as literals, so a new constant needs its row
// here; without one its report has no text line.
constexpr MessageEntry kMessages[] = {
    {6100, "integer too large for its item"},
    {6101, "invalid character in integer field"},
    {6102, "second decimal point before any digit"},
    {6103, "invalid character in real field"},
    {6104, "real value beyond single precision"},
    {6205, "character value in numeric field"},
    {6206, "real value in integer field"},
    {6207, "integer value in real field"},
    {6302, "second # in integer"},
    {6303, "radix outside 2 to 36"},
    {6405, "read after end of file"},
    {6407, "line too long"},
    {6408, "character not in code page 866"},
    {6409, "input is not UTF-8"},
    {6412, "invalid open request"},
    {6413, "file already connected to another unit"},
    {6414, "access denied"},
    {6415, "file appeared while being created"},
    {6416, "file or path not found"},
    {6417, "too many open files"},
    {6418, "too many units connected"},
    {6419, "open failed for another reason"},
    {6421, "write refused: access denied"},
    {6422, "disk full"},
    {6423, "write failed for another reason"},
    {6424, "write failed: nobody reads the pipe"},
    {6425, "file locked by another run"},
    {6500, "read failed"},
    {6501, "end of file encountered"},
    {6502, "invalid repeat count"},
    {6503, "second repeat count"},
    {6504, "value is not an integer"},
    {6505, "free-form constant longer than 260 characters"},
    {6700, "not enough memory"},
};

}  // namespace

IoError makeIoError(int number, IoOp op, std::string_view unitName) {
  IoError error;
  error.number = number;
  error.op = op;
  // At most 255 bytes are kept, which nameLength can just hold: a length of 256 would wrap to 0. A
  // 300-byte name loses its last 45.
  size_t n = std::min(unitName.size(), static_cast<size_t>(IoError::kNameCapacity - 1));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(error.name, unitName.data(), n);
  error.nameLength = static_cast<uint8_t>(n);
  return error;
}

std::string_view messageText(int number) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.number == number) return entry.text;
  }
  return {};
}

const MessageEntry* messageTable(int& count) {
  count = static_cast<int>(std::size(kMessages));
  return kMessages;
}

// EBADF also means a descriptor not open for writing, such as the read-only /dev/null that
// prepareProcess puts on a closed 1 or 2. EFBIG and EPIPE arrive here as errors because it ignores
// SIGXFSZ and SIGPIPE.
int writeErrorNumber(int error) {
  switch (error) {
    case EBADF:
    case EACCES:
    case EPERM:
    case EROFS:
      return kWriteRefused;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case EPIPE:
      return kNoReader;
    default:
      return kWriteFailed;
  }
}

int openErrorNumber(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kNotFound;
    case EMFILE:
    case ENFILE:
      return kNoFileHandle;
    case ENOMEM:
      return kNoMemory;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
      return kInvalidOpen;
    default:
      return kOpenFailed;
  }
}

}  // namespace rio
