// The table of connected units: which slot holds which unit, the fast path's lanes and
// the barrier before anything visible. It reaches a kind of unit only through the
// unit's operations, so that the kinds may use it without a circle.
#include "recordio/run/termination.h"
#include "recordio/units/unit_state.h"

namespace rio {

namespace {

// The whole state of the unit layer.
struct UnitTable {
  UnitState* slots[kUnitSlots] = {};
  // The slots found last for a read and for a write: a run reads one unit and writes
  // another over and over.
  size_t lastFound[2] = {};
  detail::FastPath lanes;
  ConsoleUnit console;
};

UnitTable table;

[[gnu::noinline]] UnitState* searchUnit(UnitNumber number, FoundLast use) {
  for (size_t slot = 0; slot < kUnitSlots; ++slot) {
    if (UnitState* unit = table.slots[slot]; unit && unit->number == number) {
      table.lastFound[use] = slot;
      return unit;
    }
  }
  return nullptr;
}

}  // namespace

namespace detail {

const FastPath& fastPath = table.lanes;

}  // namespace detail

UnitState* findUnit(UnitNumber number, FoundLast use) {
  UnitState* unit = table.slots[table.lastFound[use]];
  return unit && unit->number == number ? unit : searchUnit(number, use);
}

ConsoleUnit& consoleUnit() {
  return table.console;
}

UnitState* unitInSlot(size_t slot) {
  return table.slots[slot];
}

void setSlot(size_t slot, UnitState* unit) {
  table.slots[slot] = unit;
}

bool sameFileElsewhere(const UnitState& unit) {
  for (const UnitState* other : table.slots) {
    if (other && other->number != unit.number && other->hasIdentity &&
        other->device == unit.device && other->inode == unit.inode)
      return true;
  }
  return false;
}

void armLines(UnitState& unit) {
  table.lanes.lines = {unit.number, &unit.in, &unit.position};
}
void armRecords(UnitState& unit) {
  table.lanes.records = {unit.number, &unit.out, &unit.position};
}

void disarmLines(const UnitState& unit) {
  if (table.lanes.lines.unit == unit.number) table.lanes.lines.unit = detail::kNoUnit;
}
void disarmRecords(const UnitState& unit) {
  if (table.lanes.records.unit == unit.number) table.lanes.records.unit = detail::kNoUnit;
}

void disarmAll() {
  table.lanes = {};
}

// Settles every staged unit but `except`. Only the unit written last can hold whole
// blocks (writeUnplacedRecord settles the others first), so failures come in the order
// the 1024-byte calls would have met them.
void settleOthers(const UnitState* except) {
  for (UnitState* unit : table.slots) {
    if (!unit || unit == except || !unit->out.staged || !unit->written) continue;
    if (int error = unit->ops->settle(*unit))
      raiseIoError(makeIoError(error, IoOp::write, unit->nameView()), StatusRequest::none);
  }
}

void settleWaitingOthers(UnitState& reader) {
  off_t written = 0;
  for (const UnitState* unit : table.slots) {
    if (unit && unit != &reader && unit->out.staged && unit->written) written += unit->position;
  }
  const bool moved = reader.othersWritten >= 0 && written != reader.othersWritten;
  reader.othersWritten = written;
  if (!moved) settleOthers(&reader);
}

void beforeVisible() {
  settleOthers(nullptr);
}

}  // namespace rio
