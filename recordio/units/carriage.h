// Carriage control: the first character of a record written to the console or a
// device chooses the line motion before it.
#pragma once

#include <string_view>

#include "recordio/units/buffers.h"

namespace rio {

using Append = int (*)(int fd, detail::OutBuffer& out, std::string_view bytes);

// A record under carriage control, written out at once: its first character (a blank
// for an empty record) becomes the line motion and is not shown. 0 or the error number.
int writeCarriageControlled(int fd, detail::OutBuffer& out, bool& lineOpen, std::string_view record,
                            Append append = appendOut);

}  // namespace rio
