/*
 * Checks events against the way the listing would print them, and folds their listed values into a
 * running digest. A station block is filled one line at a time by addStation and read afterwards
 * by reportStations. The asterisk check walks the listing's own field list and pairs its numeric
 * fields by position with a table built at compile time. fatalValue looks at the event line as
 * read, not at the listed values. The caller owns the block, the event and the digest.
 */
#include "catalog/findings.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "catalog/event_line.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/output.h"

namespace zumar::catalog {

namespace {

// The numeric fields of the listing's event line, in the order of its field list.
struct ListedField {
  const char* name;
  int inputField;  // the event line's item it comes from, or -1
  // One of the two accessors is set and the other is null; reportAsterisks tests this one to
  // choose between integer and real editing.
  int32_t (*integer)(const ListedEvent&);
  float (*real)(const ListedEvent&);
};

template <auto member>
int32_t integerOf(const ListedEvent& event) {
  // The braces refuse a narrowing conversion, so a member that int32_t cannot hold fails to
  // compile instead of being cut.
  return int32_t{event.*member};
}
template <auto member>
float realOf(const ListedEvent& event) {
  return event.*member;
}

template <size_t index>
constexpr ListedField listedField() {
  constexpr auto item = std::get<index>(kListedItems);
  constexpr int kInput = eventItemShownIn(item.column);
  // The member's declared type picks the accessor at compile time, so changing a member between
  // integer and float in ListedEvent switches its editing here too.
  if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(ListedEvent{}.*item.member)>>)
    return {item.name, kInput, nullptr, realOf<item.member>};
  else
    return {item.name, kInput, integerOf<item.member>, nullptr};
}

template <size_t... index>
constexpr auto listedFields(std::index_sequence<index...>) {
  return std::array<ListedField, sizeof...(index)>{listedField<index>()...};
}

// The rows must follow the numeric fields of kListingEventLine one for one, since nothing but
// position ties them together.
constexpr auto kListedFields = listedFields(std::make_index_sequence<kListedItemCount>{});

// The slots, from 1, of the cells that start a continuation line: 9, 17 and 25.
bool startsContinuationLine(int slot) {
  // Slot 9 gives 8 % 8 == 0 and starts a line. Slot 1 would pass the remainder test too, but its
  // cell stands on the event line, so the first test rules it out.
  return slot > kCellsPerLine && (slot - 1) % kCellsPerLine == 0;
}

// Takes the value's bytes in memory order, so the result depends on the machine's byte order, and
// 0.0f and -0.0f give different digests. T must be trivially copyable and free of padding, whose
// bytes have no settled value.
template <typename T>
void mix(uint64_t& digest, const T& value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  for (unsigned char byte : bytes) {
    digest ^= byte;
    digest *= 0x100000001b3ull;
  }
}

}  // namespace

void addStation(StationBlock& block, long line, StationCell cell, int32_t swallowedDate) {
  // The count goes on past the array: a 33rd line is counted but not stored, so readers of the
  // block must clamp the count first.
  if (block.count < kStationCells) block.lines[block.count] = {line, cell, swallowedDate};
  ++block.count;
}

void reportStations(Reporter& reporter, const StationBlock& block, bool codes) {
  int kept = block.count < kStationCells ? block.count : kStationCells;
  bool hidden = false;  // a blank or "." cell has ended the continuation lines
  for (int i = 0; i < kept; ++i) {
    const StationLine& station = block.lines[i];
    // This comes before the skip below, so a lost event is reported even when `codes` is false or
    // the cell is already hidden.
    if (station.swallowedDate != 0) {
      report(reporter, station.line, 1, Severity::error,
             "the event on line %ld has no terminator before this line: zumar lists \"%.3s\" "
             "as one of its station codes and loses the event dated %d",
             block.eventLine, station.cell.bytes, station.swallowedDate);
    }
    bool blank = station.cell == kBlankCell;
    if (!codes || hidden || (!blank && station.cell != kEndMarker)) continue;
    const char* code = blank ? "blank station code" : "station code \".\"";
    int slot = i + 1;
    if (!startsContinuationLine(slot)) {
      report(reporter, station.line, 2, Severity::warning, "%s in slot %d: listed as %s", code,
             slot, blank ? "an empty slot" : "if the codes ended there");
    } else if (slot < kept) {
      // With 12 lines kept and a blank in slot 9, the message counts 12 - 9 = 3 codes after it.
      // Later cells then get no message of their own about blank or "." codes.
      hidden = true;
      int after = kept - slot;
      report(reporter, station.line, 2, Severity::warning,
             "%s in slot %d ends the listing's continuation lines: the %d station code%s after "
             "it %s not listed",
             code, slot, after, after == 1 ? "" : "s", after == 1 ? "is" : "are");
    } else {
      report(reporter, station.line, 2, Severity::warning,
             "%s in slot %d: not listed, no continuation line starts with it", code, slot);
    }
  }
}

ListedEvent listedValues(const EventLine& line, int32_t sequence) {
  ListedEvent event;
  fillListedValues(line, sequence, event);
  return event;
}

void reportAsterisks(Reporter& reporter, long line, const FieldColumns& columns,
                     const ListedEvent& event) {
  rio::FieldWalker walker(kListingEventLine);
  size_t row = 0;
  while (const rio::Field* field = walker.next()) {
    // Fields that are not numeric have no row in the table, so they are passed over without
    // advancing `row`.
    if (field->kind != rio::FieldKind::integer && field->kind != rio::FieldKind::real) continue;
    if (row >= std::size(kListedFields)) break;
    // The row advances before the input field is tested; advancing after it would shift every
    // later pairing by one.
    const ListedField& listed = kListedFields[row++];
    if (listed.inputField < 0) continue;
    char edited[32];
    // Limits the width to what `edited` can hold. The edited text is handled by this width below,
    // so it needs no terminating null.
    int width = field->width < 31 ? field->width : 31;
    if (listed.integer) {
      rio::editInteger(listed.integer(event), width, edited);
    } else {
      rio::editReal(listed.real(event), width, field->decimals, edited);
    }
    if (!std::memchr(edited, '*', static_cast<size_t>(width))) continue;
    // The value in words only for the fields that overflow: most events have none.
    char shown[48];
    if (listed.integer) {
      // Below 1e7 the value is shown with the field's own decimals; from there on three
      // significant digits keep it short, as 2.5e+08. A NaN fails the comparison and takes the
      // short form too.
      std::snprintf(shown, sizeof shown, "%d", listed.integer(event));
    } else if (float value = listed.real(event); std::fabs(value) < 1e7f) {
      std::snprintf(shown, sizeof shown, "%.*f", field->decimals, static_cast<double>(value));
    } else {
      std::snprintf(shown, sizeof shown, "%.3g", static_cast<double>(value));
    }
    char notation[16];
    if (listed.integer) {
      std::snprintf(notation, sizeof notation, "I%d", field->width);
    } else {
      std::snprintf(notation, sizeof notation, "F%d.%d", field->width, field->decimals);
    }
    report(reporter, line, columns[listed.inputField], Severity::warning,
           "%s %s does not fit %s: listed as %.*s", listed.name, shown, notation, width, edited);
  }
}

bool sequenceOverflows(int32_t sequence) {
  rio::FieldWalker walker(kListingEventLine);
  const rio::Field* field = walker.next();
  char edited[16];
  // The sequence number is the first field of the listing's event line. At a width of 2, for
  // example, 99 fits and 100 does not. The width of 3 serves when there is no field or it is too
  // wide for the buffer.
  int width = field && field->width < 16 ? field->width : 3;
  rio::editInteger(sequence, width, edited);
  return std::memchr(edited, '*', static_cast<size_t>(width)) != nullptr;
}

FatalValue fatalValue(const EventLine& line) {
  // In the order the catalog reader applies its conversions.
  constexpr auto kOverflow = rio::FloatingPointKind::overflow;
  constexpr auto kInvalid = rio::FloatingPointKind::invalid;
  // One member pointer yields both the field number and the value, so the two cannot name
  // different items.
  auto fatal = [](rio::FloatingPointKind kind, auto member, const EventLine& from,
                  const char* what) {
    return FatalValue{kind, static_cast<int>(eventItemOf(member)), from.*member, what};
  };
  // The first value that fails is returned, so the order of these tests decides which error is
  // named when several would fail.
  if (hundredthsOverflow(line.latitudeMinutes))
    return fatal(kOverflow, &EventLine::latitudeMinutes, line, "latitude minutes");
  if (hundredthsOverflow(line.longitudeMinutes))
    return fatal(kOverflow, &EventLine::longitudeMinutes, line, "longitude minutes");
  if (cutIsInvalid(line.depth)) return fatal(kInvalid, &EventLine::depth, line, "depth");
  if (cutIsInvalid(line.minDistance))
    return fatal(kInvalid, &EventLine::minDistance, line, "minimum distance");
  // The empty result has kind zero, for which any() is false.
  return {};
}

void digestEvent(uint64_t& digest, const ListedEvent& event) {
  // The values are mixed one by one, left to right, because ListedEvent has padding between
  // members that must not reach the digest.
  withListedValues(event, [&digest](const auto&... values) { (mix(digest, values), ...); });
  // All 32 cells go in, used or not, so the caller must have set the unused ones the same way in
  // both runs being compared.
  mix(digest, event.stations);
}

}  // namespace zumar::catalog
