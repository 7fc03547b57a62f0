// The units' own state, private to the unit layer: the table (unit_table.cpp), its
// operations (units.cpp), the kinds of unit and their operations (disk_files.cpp,
// devices.cpp, console_unit.cpp) and names and opening (names.cpp). Not for use outside
// the units.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "recordio/run/io_error.h"
#include "recordio/units/buffers.h"
#include "recordio/units/console_encoding.h"
#include "recordio/units/units.h"

namespace rio {

enum class Access : uint8_t { readWrite, readOnly, writeOnly };

struct UnitState;

// What a kind of unit does for each operation; chosen once, when the unit is opened.
struct UnitOps {
  int (*write)(UnitState& unit, std::string_view record);
  int (*fetch)(UnitState& unit, InputRecord& record, IoOp& op);
  int (*close)(UnitState& unit);
  // Writes out the whole blocks of a staged buffer (settleUnit); only disk files stage.
  int (*settle)(UnitState& unit);
};

struct UnitState {
  UnitNumber number = 0;
  const UnitOps* ops = nullptr;
  int fd = -1;
  bool ownsFd = false;
  bool regular = false;
  bool written = false;
  bool endOfFile = false;
  bool lineOpen = false;
  bool hasIdentity = false;
  bool lockSettled = false;  // the lock of the first write taken, or none to take
  // What the other staged units had written when this one last took its slow way
  // (settleWaitingOthers); -1 before its first.
  off_t othersWritten = -1;
  Access access = Access::readWrite;
  dev_t device = 0;
  ino_t inode = 0;
  off_t position = 0;
  // The file's size when it was opened, and whether the cut made it shorter: the close
  // of a file so cut starts writing it to disk (ext4), which the writing thread starts
  // as it goes instead.
  off_t openedSize = 0;
  bool cutShorter = false;
  detail::OutBuffer out;
  detail::InBuffer in;
  uint8_t nameLength = 0;
  char name[IoError::kNameCapacity] = {};
  // A disk file reads and writes through all of it; a device writes through the
  // first kConsoleBufferSize bytes and reads through the next ones.
  char buffer[kDiskBufferSize];
  char record[kRecordCapacity];
  // A regular disk file's buffer for large calls, in place of `buffer`. With the
  // writing thread, the one it fills when it is awaited (awaitWriter): its buffers
  // change hands with the thread's.
  std::unique_ptr<char[]> large;

  std::string_view nameView() const { return {name, nameLength}; }
};

// The console unit's state (console_unit.cpp), kept in the table beside the others.
struct ConsoleUnit {
  bool ready = false;
  bool oneState = false;
  bool terminalInput = false;
  // [0] the writing state, [1] the reading state; with one state both use [0].
  bool lineOpen[2] = {};
  detail::OutBuffer out;
  detail::InBuffer in;
  char output[kConsoleBufferSize];
  char input[kConsoleBufferSize];
  char record[kRecordCapacity];
  // With a UTF-8 console: a terminal's line before it is converted, and the converted line.
  char utf8Line[kConsoleBufferSize * kUtf8PerCp866];
  char converted[kRecordCapacity];
};

// The kinds of unit (disk_files.cpp, devices.cpp): a disk file, one connected read-only
// to a descriptor it does not own, the console, a device that swallows its records, one
// whose lines are read.
extern const UnitOps kDiskOps;
extern const UnitOps kReadOnlyDiskOps;

// A device name's row: how its unit works and where it is opened.
struct DeviceRow {
  std::string_view base;
  const UnitOps* ops;
  const char* path;  // opened by this name, never created; none for the standard streams
  int standardFd;
  bool sameFileAllowed;  // exempt from the connection check
};

// The device a prepared name stands for, with the length of its base; null for a disk file.
const DeviceRow* findDevice(std::string_view name, size_t& baseLength);

// The table of connected units (unit_table.cpp), below the kinds of unit.

enum FoundLast : size_t { kFoundForRead, kFoundForWrite };

// The connected unit of that number, or null; `use` keeps the slot found for the next.
UnitState* findUnit(UnitNumber number, FoundLast use = kFoundForRead);

// The unit in a slot, or null; a slot given a unit or emptied (the unit is not deleted).
UnitState* unitInSlot(size_t slot);
void setSlot(size_t slot, UnitState* unit);

// The console unit's state, the same for the whole run.
ConsoleUnit& consoleUnit();

// One file reached by two names must not be connected to two units.
bool sameFileElsewhere(const UnitState& unit);

// The fast path's lanes are disarmed in the state change that ends what each relies on
// (linesInline, recordsInline), and armed after a fetch or write that leaves it true.
void armLines(UnitState& unit);
void armRecords(UnitState& unit);
void disarmLines(const UnitState& unit);
void disarmRecords(const UnitState& unit);
void disarmAll();

// beforeVisible for an action on `except` that others can see (a read of a pipe, a write
// to another unit): every other staged unit is settled; a failure ends the run.
void settleOthers(const UnitState* except);

// For a regular file's read that takes the slow way (its first, and one a buffer after
// it): settles the other staged units when none has written a byte since the last such
// read. A listing that grows writes its full buffers out as it goes; one that waits (its
// heading while the catalog is read on to the window) is settled here, so that a
// failure is found at once or within a buffer's reading, as 1024-byte calls find it.
void settleWaitingOthers(UnitState& reader);

// Disk files (disk_files.cpp).

// When a unit's next lines may be taken inline, straight from its buffer (fetchRecord),
// and when its records may be placed inline in its buffer (writeRecord).
bool linesInline(const UnitState& unit);
bool recordsInline(const UnitState& unit);

// A regular disk file is read and written through a large buffer, where there is memory
// for one.
void useLargeCalls(UnitState& unit);

// Writes out the whole blocks at the start of a staged buffer and keeps the rest, as a
// kDiskBufferSize buffer would hold it, once the writing thread has written what it
// holds of the unit (awaitWriter): 0 or the error number, that thread's first.
int settleUnit(UnitState& unit);

// The bytes written so far go out before the first read after a write, the writing
// thread's first.
int leaveWrittenState(UnitState& unit);

// Closes a descriptor the unit opened: 0 or the error number.
int closeDescriptor(UnitState& unit);

// The writing thread (write_behind.cpp), where the process may run on two processors.

// Hands the unit's full large buffer to the writing thread and gives the unit a free one
// to fill; on one processor, or for a buffer that is not staged, writes it out here
// (flushOut). 0, or the failure of a write in hand, which drops this buffer (and the
// bytes after it) as a failed write of it would have.
int handOver(UnitState& unit);

// Waits until every write in hand from the unit is done: 0, or the first one's failure
// (the unit's buffer then dropped). Every step on the unit but the next hand-over, and
// everything that can be seen, awaits it first.
int awaitWriter(UnitState& unit);

// Ends the writing thread once what it holds is written (the end of the run, resetUnits);
// a failure not awaited by then is dropped. The next run asks for processors again.
void stopWriter();

// Names and opening (names.cpp).

inline constexpr size_t kNameLimit = 81;
// A name in the system's encoding: with a UTF-8 console, up to three bytes a character.
inline constexpr size_t kSystemNameLimit = kNameLimit * kUtf8PerCp866;
static_assert(kSystemNameLimit < IoError::kNameCapacity);

bool equalIgnoringCase(std::string_view a, std::string_view b);

// Up to the first NUL, without leading and trailing blanks, into `out`: its length.
size_t prepareName(std::string_view text, char* out);

// The name as the system around the program spells it (`utf8` has room for three bytes a
// character).
std::string_view systemName(std::string_view name, char* utf8);

// A blank name: the next command-line argument, else the file-name prompt until the
// answer is not blank. False with `failure` set when neither gives one.
bool nameForBlank(UnitNumber unit, char* name, size_t& length, IoError& failure);

// The command-line arguments taken from the first again (resetUnits).
void rewindArguments();

// Opens the file by path for the unit's use, filling in its descriptor, access and
// identity: 0 or the error number.
int openFile(const char* path, bool mayCreate, UnitUse use, UnitState& unit);

}  // namespace rio
