// Devices by name: the console under another name, devices that swallow what is
// written to them, and serial lines that are read line by line.
#include <unistd.h>

#include "recordio/units/carriage.h"
#include "recordio/units/console.h"
#include "recordio/units/lines.h"
#include "recordio/units/unit_state.h"

namespace rio {

namespace {

int writeDevice(UnitState& unit, std::string_view record) {
  return writeCarriageControlled(unit.fd, unit.out, unit.lineOpen, record);
}

int fetchNothing(UnitState& unit, InputRecord&, IoOp&) {
  if (unit.endOfFile) return kReadAfterEnd;
  unit.endOfFile = true;
  return kEndOfFileCondition;
}

int fetchDeviceLine(UnitState& unit, InputRecord& record, IoOp&) {
  settleOthers(&unit);
  if (unit.endOfFile) return kReadAfterEnd;
  off_t ignored = 0;
  int status = readLine(unit.fd, unit.in, unit.record, true, record, ignored);
  if (status == kEndOfFileCondition) unit.endOfFile = true;
  return status;
}

int closeDevice(UnitState& unit) {
  int error = unit.lineOpen ? writeBytes(unit.fd, "\r\n", 2) : 0;
  int closeError = closeDescriptor(unit);
  return error != 0 ? error : closeError;
}

int writeConsoleDevice(UnitState&, std::string_view record) {
  return writeToConsole(record);
}

int fetchConsoleDevice(UnitState&, InputRecord& record, IoOp& op) {
  return fetchFromConsole(record, op);
}

// Ends an open console line; the flag stays set for the end of the run.
int closeConsoleDevice(UnitState&) {
  return consoleLineOpen() ? writeConsoleBytes("\r\n") : 0;
}

// A device's buffer is never staged: it holds nothing to settle.
int settleNothing(UnitState&) {
  return 0;
}

constexpr UnitOps kConsoleDeviceOps{writeConsoleDevice, fetchConsoleDevice, closeConsoleDevice,
                                    settleNothing};
constexpr UnitOps kSilentDeviceOps{writeDevice, fetchNothing, closeDevice, settleNothing};
constexpr UnitOps kLineDeviceOps{writeDevice, fetchDeviceLine, closeDevice, settleNothing};

constexpr DeviceRow kDevices[] = {
    {"CON", &kConsoleDeviceOps, nullptr, STDOUT_FILENO, true},
    {"USER", &kConsoleDeviceOps, nullptr, STDOUT_FILENO, false},
    {"ERR", &kSilentDeviceOps, nullptr, STDERR_FILENO, false},
    {"NUL", &kSilentDeviceOps, "/dev/null", -1, true},
    {"PRN", &kSilentDeviceOps, "/dev/lp0", -1, false},
    {"LPT1", &kSilentDeviceOps, "/dev/lp0", -1, false},
    {"AUX", &kLineDeviceOps, "/dev/ttyS0", -1, false},
    {"COM1", &kLineDeviceOps, "/dev/ttyS0", -1, false},
    {"LINE", &kLineDeviceOps, "/dev/ttyS0", -1, false},
};

}  // namespace

// The base is the part before the last "."; a name with a directory is never a device.
const DeviceRow* findDevice(std::string_view name, size_t& baseLength) {
  if (name.find('/') != std::string_view::npos) return nullptr;
  size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  for (const DeviceRow& row : kDevices) {
    if (equalIgnoringCase(base, row.base)) {
      baseLength = base.size();
      return &row;
    }
  }
  return nullptr;
}

std::string_view deviceName(std::string_view name) {
  char prepared[kNameLimit + 1];
  size_t length = prepareName(name.substr(0, kNameLimit), prepared);
  size_t baseLength = length;
  const DeviceRow* device = findDevice({prepared, length}, baseLength);
  return device ? device->base : std::string_view{};
}

}  // namespace rio
