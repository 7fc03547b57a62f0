#include "recordio/fields/freeform.h"

#include <string_view>

#include "recordio/fields/input.h"
#include "recordio/run/termination.h"

namespace rio {

namespace {

// The pending repeat is counted in 16 bits.
constexpr int32_t kMostRepeats = 65535;

enum class Separator : uint8_t { blank, comma, slash };

// The state of one read.
struct Scan {
  RecordSource source;
  InputRecord record{};
  size_t position = 0;
  bool haveRecord = false;  // false: the next character needs the next record
  Separator last = Separator::comma;
  uint16_t pending = 0;  // further items that take the repeated value
  bool repeatedNull = false;
  int32_t repeatedValue = 0;
  char constant[kConstantCapacity] = {};
  size_t length = 0;

  std::string_view text() const { return {constant, length}; }
};

// Collects the constant text of one value and the separator that ended it. `repeat`
// tells whether the value came after a repeat count. Returns 0 or the failure.
int collectValue(Scan& scan, bool& repeat) {
  scan.length = 0;
  for (;;) {
    if (!scan.haveRecord) {
      if (int status = scan.source.fetch(scan.source.context, scan.record)) return status;
      scan.haveRecord = true;
      scan.position = 0;
    }
    bool skipping = scan.length == 0 && !repeat;
    if (scan.position >= scan.record.length) {
      if (scan.record.cut) return kLineTooLong;
      // The end of the record is a blank; once skipped, reading goes on on the next line.
      scan.haveRecord = false;
      if (skipping) continue;
      scan.last = Separator::blank;
      return 0;
    }
    char c = scan.record.data[scan.position++];
    switch (c) {
      case ' ':
      case '\t':
        if (skipping) continue;
        scan.last = Separator::blank;
        return 0;
      case ',':
        // A comma after a blank separator is part of that separator.
        if (skipping && scan.last == Separator::blank) {
          scan.last = Separator::comma;
          continue;
        }
        scan.last = Separator::comma;
        return 0;
      case '/':
        scan.last = Separator::slash;
        return 0;
      case '*': {
        if (repeat) return kSecondRepeat;
        IntegerResult count = convertInteger(scan.text());
        if (count.error != 0) return count.error;
        if (count.value < 1 || count.value > kMostRepeats) return kBadRepeatCount;
        scan.pending = static_cast<uint16_t>(count.value - 1);
        repeat = true;
        scan.length = 0;
        continue;
      }
      case '\'':
      case '(':
        if (scan.length == 0) return kNotAnInteger;
        break;
      default:
        break;
    }
    if (scan.length == kConstantCapacity) return kConstantTooLong;
    scan.constant[scan.length++] = c;
  }
}

// Reads through fetchRecord, keeping its status apart from the scan's own failures.
struct UnitSource {
  UnitNumber unit;
  StatusRequest request;
  int status = 0;
};

int fetchFromUnit(void* context, InputRecord& record) {
  UnitSource& source = *static_cast<UnitSource*>(context);
  source.status = fetchRecord(source.unit, record, source.request);
  return source.status;
}

// The lines of a text, one record at a time, then the end of the input.
struct TextSource {
  std::string_view rest;
  bool done = false;
};

int fetchFromText(void* context, InputRecord& record) {
  TextSource& source = *static_cast<TextSource*>(context);
  if (source.done) return kEndOfFileCondition;
  size_t lf = source.rest.find('\n');
  std::string_view line = source.rest.substr(0, lf);
  if (lf == std::string_view::npos) {
    source.done = true;
  } else {
    source.rest.remove_prefix(lf + 1);
    if (source.rest.empty()) source.done = true;
  }
  line = line.substr(0, line.find('\r'));
  record = {line.data(), line.size(), false};
  return 0;
}

}  // namespace

int scanFree(RecordSource source, std::span<int32_t> items) {
  Scan scan{source};
  for (int32_t& item : items) {
    if (scan.pending > 0) {
      --scan.pending;
      if (!scan.repeatedNull) item = scan.repeatedValue;
      continue;
    }
    // After a slash every remaining item keeps its value.
    if (scan.last == Separator::slash) return 0;
    bool repeat = false;
    if (int error = collectValue(scan, repeat)) return error;
    scan.repeatedNull = scan.length == 0;
    if (scan.repeatedNull) continue;  // a null value
    IntegerResult value = convertInteger(scan.text());
    if (value.error != 0) return value.error;
    item = value.value;
    scan.repeatedValue = value.value;
  }
  return 0;
}

int readFree(UnitNumber unit, std::span<int32_t> items, StatusRequest request) {
  UnitSource unitSource{unit, request};
  int result = scanFree(RecordSource{fetchFromUnit, &unitSource}, items);
  // A failed fetch has been raised already.
  if (result == 0 || result == unitSource.status) return result;
  return raiseIoError(makeIoError(result, IoOp::read, unitName(unit)), request);
}

int readFreeText(std::string_view text, std::span<int32_t> items) {
  TextSource source{text, text.empty()};
  return scanFree(RecordSource{fetchFromText, &source}, items);
}

}  // namespace rio
