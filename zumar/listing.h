// The catalog listing: heading block, event and continuation lines, closing block.
#pragma once

#include <cstddef>
#include <string_view>

#include "catalog/listed_event.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/units/units.h"

namespace zumar {

// The field list of the event line, for the benchmarks, fuzzers and tests.
const rio::FieldList& eventLineFields();

// The 17 records of the heading block; the number has 2 characters, the title 30.
void writeHeadingBlock(rio::UnitNumber unit, std::string_view catalogNumber,
                       std::string_view catalogTitle);

// The event line and 0 to 3 continuation lines of one event.
void writeEventLines(rio::UnitNumber unit, const catalog::ListedEvent& event);

// The event line (111 characters, without its CR LF) into `record`, as the listing
// writes it; returns its length. editEventLineByFields makes the same bytes field by
// field, the reference that tests hold the listing's way to.
size_t assembleEventLine(char* record, const catalog::ListedEvent& event);
size_t editEventLineByFields(char* record, const catalog::ListedEvent& event);

// A continuation line of the eight cells from `line` into `record`; returns its length.
size_t assembleContinuationLine(char* record, const catalog::StationCell* line);

// The 20 records of the closing block.
void writeClosingBlock(rio::UnitNumber unit);

}  // namespace zumar
