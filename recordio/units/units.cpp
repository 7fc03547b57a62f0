// The unit layer's operations: opening and closing by unit number, records to and from
// the connected units, and the end-of-run step, through the table (unit_table.cpp).
#include "recordio/units/units.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "recordio/platform.h"
#include "recordio/run/termination.h"
#include "recordio/units/console.h"
#include "recordio/units/unit_state.h"

namespace rio {

namespace {

// The end of a run reaches the units through this one hook.
[[maybe_unused]] const bool kRegisteredAtEnd =
    (registerUnitsAtEnd({beforeVisible, closeAllUnits}), true);

int connect(UnitState& unit, const DeviceRow* device, UnitUse use) {
  if (!device) {
    unit.ops = &kDiskOps;
    unit.out = {unit.buffer, kDiskBufferSize, 0};
    unit.in = {unit.buffer, kDiskBufferSize, 0, 0};
    if (int error = openFile(unit.name, true, use, unit)) return error;
    useLargeCalls(unit);
  } else {
    unit.ops = device->ops;
    unit.out = {unit.buffer, kConsoleBufferSize, 0};
    unit.in = {unit.buffer + kConsoleBufferSize, kConsoleBufferSize, 0, 0};
    unit.fd = device->standardFd;
    if (device->path) {
      if (int error = openFile(device->path, false, use, unit)) return error;
    }
    if (device->sameFileAllowed) unit.hasIdentity = false;
  }
  // A regular file that is also the standard input, output or error (`zumar <
  // answers.txt` answering answers.txt) would be read or written in two roles at once.
  if (unit.hasIdentity &&
      (sameFileElsewhere(unit) || isStandardStreamFile(unit.device, unit.inode))) {
    closeDescriptor(unit);
    return kAlreadyConnected;
  }
  return 0;
}

// Out of line, so that the operations that succeed need no room for the report.
[[gnu::noinline, gnu::cold]] int raiseFailure(int status, IoOp op, std::string_view name,
                                              StatusRequest request) {
  return raiseIoError(makeIoError(status, op, name), request);
}

int raiseFor(int status, IoOp op, std::string_view name, StatusRequest request) {
  return status == 0 ? 0 : raiseFailure(status, op, name, request);
}

// Closing a unit can be seen: what the others staged goes first.
int closeAndRelease(size_t slot) {
  beforeVisible();
  UnitState* unit = unitInSlot(slot);
  disarmLines(*unit);
  disarmRecords(*unit);
  int error = unit->ops->close(*unit);
  setSlot(slot, nullptr);
  delete unit;
  return error;
}

// What an open and a connection to an open descriptor both ask first: no other unit under
// the same name (unless the device allows it), the unit's old connection closed, a free
// slot. 0 with `slot` set, or the status to return.
int claimSlot(UnitNumber unit, std::string_view name, bool shareable, StatusRequest request,
              size_t& slot) {
  // An open can be seen (it may create or cut a file): what was staged goes first.
  beforeVisible();
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, name, request); };
  for (size_t at = 0; at < kUnitSlots; ++at) {
    const UnitState* other = unitInSlot(at);
    if (other && other->number != unit && !shareable && equalIgnoringCase(other->nameView(), name))
      return fail(kAlreadyConnected);
  }
  if (findUnit(unit)) {
    if (int status = closeUnit(unit, request)) return status;
  }
  slot = 0;
  while (slot < kUnitSlots && unitInSlot(slot)) ++slot;
  return slot == kUnitSlots ? fail(kNoUnitSlot) : 0;
}

}  // namespace

int openUnit(UnitNumber unit, std::string_view given, StatusRequest request, UnitUse use) {
  char name[kSystemNameLimit + 1];
  char utf8[kSystemNameLimit];
  size_t length = prepareName(systemName(given.substr(0, kNameLimit), utf8), name);
  if (length == 0) {
    IoError failure;
    if (!nameForBlank(unit, name, length, failure)) return raiseIoError(failure, request);
  }
  size_t baseLength = length;
  const DeviceRow* device = findDevice({name, length}, baseLength);
  length = baseLength;
  name[length] = '\0';
  std::string_view prepared(name, length);
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, prepared, request); };

  if (unit == kConsoleUnit) return fail(kInvalidOpen);
  size_t slot = 0;
  if (int status = claimSlot(unit, prepared, device && device->sameFileAllowed, request, slot))
    return status;

  UnitState* state = new (std::nothrow) UnitState;
  if (!state) return fail(kNoMemory);
  state->number = unit;
  std::memcpy(state->name, name, length + 1);
  state->nameLength = static_cast<uint8_t>(length);
  if (int error = connect(*state, device, use)) {
    delete state;
    return fail(error);
  }
  setSlot(slot, state);
  return 0;
}

int closeUnit(UnitNumber unit, StatusRequest request) {
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (const UnitState* state = unitInSlot(slot); state && state->number == unit) {
      IoError failure = makeIoError(0, IoOp::close, state->nameView());
      failure.number = closeAndRelease(slot);
      return failure.number == 0 ? 0 : raiseIoError(failure, request);
    }
  }
  return 0;
}

// After a write that leaves the unit in the written state, its next records are placed
// inline.
int writeUnplacedRecord(UnitNumber unit, std::string_view record, StatusRequest request) {
  if (unit == kConsoleUnit)
    return raiseFor(writeToConsole(record), IoOp::write, kConsoleName, request);
  UnitState* state = findUnit(unit, kFoundForWrite);
  if (!state) {
    if (int status = openUnit(unit, {}, request)) return status;
    state = findUnit(unit, kFoundForWrite);
  }
  // A write that asks for its status learns of its own blocks' failure at once, as a
  // 1024-byte buffer would tell it; the blocks before it are settled as they came.
  const bool settleNow = request != StatusRequest::none && state->out.staged;
  settleOthers(settleNow ? nullptr : state);
  int error = state->ops->write(*state, record);
  if (error == 0 && settleNow) error = settleUnit(*state);
  if (error != 0) return raiseFailure(error, IoOp::write, state->nameView(), request);
  if (recordsInline(*state)) armRecords(*state);
  return 0;
}

namespace {

// What fetchRecord does first for the console, a unit not connected yet, or one whose
// written bytes must go out before it is read; then the fetch, as fetchRecord does.
[[gnu::noinline]] int fetchAfterPreparing(UnitNumber unit, InputRecord& record,
                                          StatusRequest request) {
  IoOp op = IoOp::read;
  if (unit == kConsoleUnit)
    return raiseFor(fetchFromConsole(record, op), op, kConsoleName, request);
  UnitState* state = findUnit(unit);
  if (!state) {
    if (int status = openUnit(unit, {}, request)) return status;
    state = findUnit(unit);
  }
  if (int error = leaveWrittenState(*state)) {
    return raiseFor(error, IoOp::write, state->nameView(), request);
  }
  int status = state->ops->fetch(*state, record, op);
  return status == 0 ? 0 : raiseFailure(status, op, state->nameView(), request);
}

}  // namespace

namespace detail {

int fetchRecordSlowly(UnitNumber unit, InputRecord& record, StatusRequest request) {
  if (unit == kConsoleUnit) return fetchAfterPreparing(unit, record, request);
  UnitState* state = findUnit(unit);
  if (!state || state->written) {
    if (int status = fetchAfterPreparing(unit, record, request)) return status;
    state = findUnit(unit);
  } else {
    IoOp op = IoOp::read;
    if (int status = state->ops->fetch(*state, record, op))
      return raiseFailure(status, op, state->nameView(), request);
  }
  if (state && linesInline(*state)) armLines(*state);
  return 0;
}

}  // namespace detail

std::string_view unitName(UnitNumber unit) {
  if (unit == kConsoleUnit) return kConsoleName;
  const UnitState* state = findUnit(unit);
  return state ? state->nameView() : std::string_view{};
}

bool isConnected(UnitNumber unit) {
  return unit == kConsoleUnit || findUnit(unit) != nullptr;
}

bool closeAllUnits() {
  bool clean = true;
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (!unitInSlot(slot)) continue;
    IoError failure = makeIoError(0, IoOp::close, unitInSlot(slot)->nameView());
    failure.number = closeAndRelease(slot);
    if (failure.number != 0) {
      writeIoErrorReport(failure);
      clean = false;
    }
  }
  endConsoleLine();
  stopWriter();
  return clean;
}

void resetUnits() {
  // Nothing may still be in hand from a unit about to go.
  stopWriter();
  disarmAll();
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    UnitState* unit = unitInSlot(slot);
    if (!unit) continue;
    if (unit->ownsFd) platform().close(unit->fd);
    delete unit;
    setSlot(slot, nullptr);
  }
  resetConsole();
  rewindArguments();
}

int connectReadOnly(UnitNumber unit, int fd, std::string_view name, StatusRequest request) {
  std::string_view shown = name.substr(0, IoError::kNameCapacity - 1);
  auto fail = [&](int number) { return raiseFor(number, IoOp::open, shown, request); };
  if (unit == kConsoleUnit || fd < 0) return fail(kInvalidOpen);
  size_t slot = 0;
  if (int status = claimSlot(unit, shown, false, request, slot)) return status;
  struct stat status;
  if (platform().fstat(fd, &status) != 0) return fail(openErrorNumber(errno));
  if (S_ISDIR(status.st_mode)) return fail(kAccessDenied);

  UnitState* state = new (std::nothrow) UnitState;
  if (!state) return fail(kNoMemory);
  state->number = unit;
  std::memcpy(state->name, shown.data(), shown.size());
  state->nameLength = static_cast<uint8_t>(shown.size());
  state->ops = &kReadOnlyDiskOps;
  state->out = {state->buffer, kDiskBufferSize, 0};
  state->in = {state->buffer, kDiskBufferSize, 0, 0};
  state->fd = fd;
  state->access = Access::readOnly;
  state->regular = S_ISREG(status.st_mode);
  state->device = status.st_dev;
  state->inode = status.st_ino;
  state->hasIdentity = true;
  useLargeCalls(*state);
  off_t offset = platform().lseek(fd, 0, SEEK_CUR);
  state->position = offset > 0 ? offset : 0;
  if (sameFileElsewhere(*state)) {
    delete state;
    return fail(kAlreadyConnected);
  }
  setSlot(slot, state);
  return 0;
}

}  // namespace rio
