// Disk files: the written state with its lock and cut, large calls that leave what
// 1024-byte calls leave (a full large buffer written by the writing thread where there
// is one, write_behind.cpp), and the disk kinds of unit.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "recordio/platform.h"
#include "recordio/units/lines.h"
#include "recordio/units/unit_state.h"

namespace rio {

using detail::OutBuffer;

namespace {

// Disk files know no Ctrl-Z rule: only the console's lines end input with it.
constexpr bool kDiskCtrlZEnds = false;

bool largeFileCalls = true;

// Before the first write after the open or after a read, a regular file is cut at the
// position of the next record.
int enterWrittenState(UnitState& unit) {
  disarmLines(unit);
  if (unit.regular) {
    if (platform().lseek(unit.fd, unit.position, SEEK_SET) < 0) return writeErrorNumber(errno);
    for (;;) {
      if (platform().ftruncate(unit.fd, unit.position) == 0) break;
      if (errno == EINTR) continue;
      return errno == EINVAL ? kWriteRefused : writeErrorNumber(errno);
    }
    unit.cutShorter = unit.openedSize > unit.position;
  }
  unit.in.start = unit.in.end = 0;
  unit.written = true;
  return 0;
}

// The first write of a regular file takes an exclusive lock, before the cut, so that
// two runs never write one listing. A file system without locks is left unlocked.
int lockForWriting(UnitState& unit) {
  while (unit.regular && platform().flock(unit.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return kLockedByAnotherRun;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) break;
    if (errno != EINTR) return writeErrorNumber(errno);
  }
  unit.lockSettled = true;
  return 0;
}

int writeDisk(UnitState& unit, std::string_view record) {
  if (!unit.lockSettled || !unit.written) [[unlikely]] {
    if (!unit.lockSettled) {
      if (int error = lockForWriting(unit)) return error;
    }
    if (!unit.written) {
      if (int error = enterWrittenState(unit)) return error;
    }
  }
  // A full buffer goes to the writing thread where there is one.
  auto full = [&unit] { return handOver(unit); };
  int error = appendThrough(unit.out, record, full);
  if (error == 0) error = appendThrough(unit.out, "\r\n", full);
  unit.position += static_cast<off_t>(record.size() + 2);
  return error;
}

int fetchDisk(UnitState& unit, InputRecord& record, IoOp&) {
  // A pipe's writer sees what is read; a regular file's reads are seen by no one, but a
  // listing whose blocks wait while it reads on must learn within a buffer's reading
  // that they cannot be written (settleWaitingOthers).
  if (unit.regular) {
    settleWaitingOthers(unit);
  } else {
    settleOthers(&unit);
  }
  if (unit.endOfFile) return kReadAfterEnd;
  int status = readLine(unit.fd, unit.in, unit.record, kDiskCtrlZEnds, record, unit.position);
  if (status == kEndOfFileCondition) unit.endOfFile = true;
  // At the end, or after a failure, the next fetch goes the way that reports it.
  if (status != 0) disarmLines(unit);
  return status;
}

int closeDisk(UnitState& unit) {
  int error = 0;
  if (unit.written) {
    error = awaitWriter(unit);
    if (error == 0) error = flushOut(unit.fd, unit.out);
  }
  int closeError = closeDescriptor(unit);
  return error != 0 ? error : closeError;
}

int refuseWrite(UnitState&, std::string_view) {
  return kWriteRefused;
}

}  // namespace

const UnitOps kDiskOps{writeDisk, fetchDisk, closeDisk, settleUnit};
const UnitOps kReadOnlyDiskOps{refuseWrite, fetchDisk, closeDisk, settleUnit};

// When a unit's next lines may be taken inline, straight from its buffer (fetchRecord):
// a disk file, not in the written state, not at its end, with no Ctrl-Z rule.
bool linesInline(const UnitState& unit) {
  return unit.ops == &kDiskOps && !unit.written && !unit.endOfFile && !kDiskCtrlZEnds;
}

// When a unit's records may be placed inline in its buffer (writeRecord): a disk file
// in the written state.
bool recordsInline(const UnitState& unit) {
  return unit.ops == &kDiskOps && unit.written;
}

void useLargeCalls(UnitState& unit) {
  if (!unit.regular || !largeFileCalls) return;
  unit.large.reset(new (std::nothrow) char[kLargeCallSize]);
  if (!unit.large) return;
  unit.out = {unit.large.get(), kLargeCallSize, 0, true};
  unit.in = {unit.large.get(), kLargeCallSize, 0, 0};
}

namespace detail {

void setLargeFileCalls(bool large) {
  largeFileCalls = large;
}

}  // namespace detail

int closeDescriptor(UnitState& unit) {
  if (!unit.ownsFd) return 0;
  unit.ownsFd = false;
  if (platform().close(unit.fd) == 0 || errno == EINTR) return 0;
  return writeErrorNumber(errno);
}

int settleUnit(UnitState& unit) {
  if (int error = awaitWriter(unit)) return error;
  OutBuffer& out = unit.out;
  size_t whole = out.used - out.used % kDiskBufferSize;
  if (whole == 0) return 0;
  size_t rest = out.used - whole;
  out.used = 0;
  if (int error = writeStaged(unit.fd, out.bytes, whole)) return error;
  std::memmove(out.bytes, out.bytes + whole, rest);
  out.used = rest;
  return 0;
}

int leaveWrittenState(UnitState& unit) {
  if (!unit.written) return 0;
  unit.written = false;
  disarmRecords(unit);
  if (int error = awaitWriter(unit)) return error;
  return flushOut(unit.fd, unit.out);
}

}  // namespace rio
