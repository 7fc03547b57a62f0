#include "recordio/units/lines.h"

#include <algorithm>
#include <cstring>

#include "recordio/run/io_error.h"

namespace rio {

using detail::findLineEnd;
using detail::InBuffer;
using detail::takeBufferedLine;

namespace {

// The end of a piece of a line without the Ctrl-Z and NUL bytes at its end (`begin`
// when it holds nothing else).
const char* endOfData(const char* begin, const char* end) {
  while (end != begin && isPadding(end[-1])) --end;
  return end;
}

// The rest of readLine for a line that runs past the end of the buffer or of the input:
// its pieces are gathered in `store`. Bytes 26 and 0 running up to the end of the input
// are no data there, and a line of nothing else is the end of the input.
[[gnu::noinline]] int readSplitLine(int fd, InBuffer& in, char* store, bool ctrlZEnds,
                                    InputRecord& record, off_t& consumed) {
  size_t total = 0;    // characters before the first CR
  size_t dataEnd = 0;  // characters through the last one that is no padding
  bool sawCr = false;
  bool sawLf = false;
  char last = 0;
  for (;;) {
    if (in.start == in.end) {
      int status = refill(fd, in);
      if (status == kEndOfFileCondition) break;
      if (status != 0) return status;
    }
    const char* begin = in.bytes + in.start;
    const char* stop = in.bytes + in.end;
    const char* lf = nullptr;
    if (!sawCr) {
      // The characters end at the first CR or LF, or go on past this piece.
      const char* charsEnd = findLineEnd(in.bytes, begin, stop);
      size_t count = static_cast<size_t>(charsEnd - begin);
      if (count > 0) {
        if (total < kRecordCapacity)
          std::memcpy(store + total, begin, std::min(count, kRecordCapacity - total));
        const char* dataStop = endOfData(begin, charsEnd);
        if (dataStop != begin) dataEnd = total + static_cast<size_t>(dataStop - begin);
        last = charsEnd[-1];
        total += count;
      }
      sawCr = charsEnd != stop && *charsEnd == '\r';
      if (charsEnd != stop && !sawCr) {
        lf = charsEnd;
      } else if (sawCr) {
        // Mostly CR LF.
        lf = charsEnd + 1 != stop && charsEnd[1] == '\n'
                 ? charsEnd + 1
                 : static_cast<const char*>(std::memchr(charsEnd + 1, '\n', stop - charsEnd - 1));
      }
    } else {
      lf = static_cast<const char*>(std::memchr(begin, '\n', stop - begin));
    }
    size_t taken = static_cast<size_t>((lf ? lf + 1 : stop) - begin);
    in.start += taken;
    consumed += static_cast<off_t>(taken);
    if (lf) {
      sawLf = true;
      break;
    }
  }
  if (!sawLf) {
    // A CR is data too.
    if (dataEnd == 0 && !sawCr) return kEndOfFileCondition;
    if (!sawCr) {
      total = dataEnd;
      last = 0;
    }
  }
  if (ctrlZEnds && total > 0 && last == kCtrlZ) return kEndOfFileCondition;
  record = {store, std::min(total, kRecordCapacity), total > kRecordCapacity};
  return 0;
}

}  // namespace

// readLine when the buffer is empty or the line runs past it.
[[gnu::noinline]] int readLineSlowly(int fd, InBuffer& in, char* store, bool ctrlZEnds,
                                     InputRecord& record, off_t& consumed) {
  if (in.start == in.end) {
    if (int status = refill(fd, in)) return status;
    if (takeBufferedLine(in, record, consumed))
      return endsInput(record, ctrlZEnds) ? kEndOfFileCondition : 0;
  }
  return readSplitLine(fd, in, store, ctrlZEnds, record, consumed);
}

}  // namespace rio
