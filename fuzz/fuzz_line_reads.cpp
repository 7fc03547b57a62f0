// The source catalog's line reads over arbitrary bytes: the lines taken from a buffer in
// runs, the event line and the station line field lists, and the integer and real
// conversions of a field text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "catalog/reader.h"
#include "fuzz_support.h"
#include "recordio/fields/input.h"
#include "recordio/units/buffers.h"
#include "recordio/units/units.h"

namespace {

// The statuses a read of a catalog line may end with.
bool isReadStatus(int status) {
  switch (status) {
    case 0:
    case 6100:
    case 6101:
    case 6102:
    case 6103:
    case 6104:
    case 6302:
    case 6303:
    case 6407:
      return true;
    default:
      return false;
  }
}

// The same line through the walked field list, item by item: what the reader's own
// read (with every field fixed at compile time) must agree with.
int readEventWalked(const rio::InputRecord& record, zumar::catalog::EventLine& line) {
  return zumar::catalog::withEventItems(line, [&record](auto&... item) {
    const rio::InputItem items[] = {item...};
    return rio::readFields(record, zumar::catalog::eventLineInputFields(), items);
  });
}

void readEventLine(const rio::InputRecord& record) {
  // Zeroed whole, padding too, so that the two reads compare byte for byte.
  zumar::catalog::EventLine line, walked;
  std::memset(&line, 0, sizeof line);
  std::memset(&walked, 0, sizeof walked);
  int status = zumar::catalog::readEventFields(record, line);
  fuzz::check(isReadStatus(status));
  fuzz::check(readEventWalked(record, walked) == status);
  fuzz::check(std::memcmp(&walked, &line, sizeof line) == 0);
  if (status != 0) return;
  // One-column integer fields hold a sign and at most one digit.
  for (int digit :
       {int(line.hourTens), int(line.hourUnits), int(line.minuteTens), int(line.minuteUnits)}) {
    fuzz::check(digit >= -9 && digit <= 9);
  }
  for (float value :
       {line.seconds, line.latitudeMinutes, line.longitudeMinutes, line.depth, line.magnitude,
        line.energyClass, line.minDistance, line.rms, line.erh, line.erz}) {
    fuzz::check(fuzz::isFinite(value));
  }
  // The derived values of a listed event, as the reader computes them; absurd values
  // end the run with a floating-point report, which is not a fault of the conversion.
  if (!zumar::catalog::hundredthsOverflow(line.latitudeMinutes) &&
      !zumar::catalog::hundredthsOverflow(line.longitudeMinutes) &&
      !zumar::catalog::cutIsInvalid(line.depth) &&
      !zumar::catalog::cutIsInvalid(line.minDistance)) {
    zumar::catalog::ListedEvent event;
    zumar::catalog::fillListedValues(line, 1, event);
    fuzz::check(fuzz::isFinite(event.latitude) && fuzz::isFinite(event.longitude));
  }
}

void readStationLine(const rio::InputRecord& record) {
  zumar::catalog::StationCell cell;
  int status = zumar::catalog::readStationFields(record, cell);
  // Character fields take any byte; only a cut line can make them fail.
  fuzz::check(status == 0 || (record.cut && status == 6407));
  if (status == 0) fuzz::check(cell.bytes[3] == ' ');
}

// The bytes as a buffer of lines taken in a run, each first looked for where the last
// one's length would end: the same lines as the search a line takes, to the same stop.
void takeLinesInRun(const char* data, size_t size) {
  rio::detail::LineRun run{data, data, data + size};
  const char* at = data;
  for (;;) {
    rio::InputRecord fast, searched;
    // Code lines counted at once are the lines the search takes, of their length.
    size_t codes = rio::detail::sameLengthLines<4>(run);
    const char* codeAt = at;
    for (size_t line = 0; line < codes; ++line) {
      fuzz::check(rio::detail::takeLine<false>(data, codeAt, data + size, searched) &&
                  searched.length == 4 && !searched.cut && searched.data == run.at + 6 * line &&
                  codeAt == run.at + 6 * (line + 1));
    }
    bool took = rio::detail::takeRunLine(run, fast);
    fuzz::check(took == rio::detail::takeLine<false>(data, at, data + size, searched));
    if (!took) break;
    fuzz::check(fast.data == searched.data && fast.length == searched.length &&
                fast.cut == searched.cut && run.at == at);
  }
}

// The conversions on the first bytes as a field text of up to 7 characters, as the
// catalog's fields are, and on all of them (free-form constants are longer).
void convert(const char* data, size_t size) {
  std::string_view text(data, size);
  for (std::string_view field : {text.substr(0, 7), text.substr(0, 300)}) {
    rio::IntegerResult integer = rio::convertInteger(field);
    fuzz::check(integer.error == 0 || integer.error == 6100 || integer.error == 6101 ||
                integer.error == 6302 || integer.error == 6303);
    for (int decimals = 0; decimals <= 3; ++decimals) {
      rio::RealResult real = rio::convertReal(field, decimals);
      fuzz::check(real.error == 0 || real.error == 6102 || real.error == 6103 ||
                  real.error == 6104);
      if (real.error == 0) fuzz::check(fuzz::isFinite(real.value));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::exitAborts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  fuzz::FloatingPointTraps traps;
  rio::InputRecord record = fuzz::recordOf(data, size);
  takeLinesInRun(data, size);
  readEventLine(record);
  readStationLine(record);
  convert(data, size);
  return 0;
}
