// The catalog listing: heading block, event and continuation lines, closing block.
#pragma once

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

// The 20 records of the closing block.
void writeClosingBlock(rio::UnitNumber unit);

}  // namespace zumar
