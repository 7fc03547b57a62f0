#include "print/records.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "recordio/platform.h"
#include "recordio/text/cp866.h"
#include "recordio/text/utf8.h"

namespace zumar::print {

namespace {

// The heading block's four rules stand within its first lines (it has 17).
constexpr long kHeadingSearch = 40;
constexpr size_t kRuleMinimum = 100;  // the listing's rules are 110 dashes
constexpr size_t kStationColumn = 80;

constexpr auto kCatalogNumber = cp866::text("КАТАЛОГ N ");
constexpr auto kAddress = cp866::text("  Адрес:");

int fill(RecordReader& reader) {
  for (;;) {
    ssize_t got = rio::platform().read(reader.fd, reader.buffer, sizeof reader.buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    reader.used = 0;
    reader.size = static_cast<size_t>(got);
    return got > 0 ? 1 : 0;
  }
}

bool isRule(const std::string& text) {
  return text.size() >= kRuleMinimum && text.find_first_not_of('-') == std::string::npos;
}

bool isBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// An event line: NN (or its asterisks) in columns 1-3 and the date in columns 5-12.
bool isEventLine(const std::string& text) {
  if (text.size() < kStationColumn - 1 || text[3] != ' ') return false;
  for (size_t i = 4; i < 12; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "КАТАЛОГ N 12: Декабрь 1999 - январь 2000" from the heading's number line and title.
std::string documentTitle(const std::vector<std::string>& heading, long firstRule) {
  std::string number;
  for (long i = 0; i < firstRule; ++i) {
    size_t at = heading[i].find(kCatalogNumber.view());
    if (at != std::string::npos) {
      number =
          std::string(kCatalogNumber.view()) +
          std::string(trimmed(std::string_view(heading[i]).substr(at + kCatalogNumber.length)));
      break;
    }
  }
  std::string title(trimmed(heading[firstRule - 1]));
  std::string both = number;
  if (!number.empty() && !title.empty()) both += ": ";
  both += title;
  return toUtf8(both);
}

// Follows the records one by one and tells where the listing's parts are.
struct StructureWalk {
  enum class State { heading, events, closing, broken };
  State state = State::heading;
  std::vector<std::string> heading;  // the first records, until the heading block ends
  long rules[4] = {};
  int ruleCount = 0;
  bool lastWasEvent = false;
  bool lastNonBlankIsAddress = false;
  long brokenAt = -1;  // the record that is not what the events' part holds
  Structure* out = nullptr;

  void fail(std::string reason) {
    state = State::broken;
    out->reason = std::move(reason);
  }

  void take(const Record& record, long index) {
    const std::string& text = record.text;
    switch (state) {
      case State::heading:
        if (index >= kHeadingSearch)
          return fail("no heading block: its four rules are not in the first lines");
        heading.push_back(text);
        if (isRule(text)) {
          if (ruleCount == 0 && index == 0)
            return fail("no heading block: no title before its rules");
          rules[ruleCount++] = index;
          if (ruleCount == 4) {
            out->headingEnd = index;
            out->columnHeadings.assign(heading.begin() + rules[0], heading.end());
            out->title = documentTitle(heading, rules[0]);
            heading.clear();
            state = State::events;
          }
        }
        return;
      case State::events:
        if (isRule(text)) {
          out->closingBegin = index;
          state = State::closing;
        } else if (isEventLine(text)) {
          lastWasEvent = true;
        } else if (!lastWasEvent || !isContinuation(text)) {
          fail("line " + std::to_string(record.line) +
               " is neither an event line nor a continuation line");
          brokenAt = index;
        }
        return;
      case State::closing:
        if (!isBlank(text)) lastNonBlankIsAddress = text.starts_with(kAddress.view());
        return;
      case State::broken:
        return;
    }
  }

  void finish(long records) {
    if (state == State::broken && brokenAt == records - 1) {
      out->reason = "the listing is cut in its last line";
    }
    if (state == State::heading) fail("no heading block: its four rules are missing");
    if (state == State::events) fail("no closing block after the events: the listing is cut");
    if (state == State::closing && !lastNonBlankIsAddress) {
      fail("the closing block does not end with the address: the listing is cut");
    }
    out->found = state == State::closing;
    if (!out->found) out->columnHeadings.clear();
  }
};

}  // namespace

bool isControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool isContinuation(const std::string& text) {
  return text.size() >= kStationColumn &&
         isBlank(std::string_view(text).substr(0, kStationColumn - 1)) &&
         !isBlank(std::string_view(text).substr(kStationColumn - 1));
}

int rewindRecords(RecordReader& reader) {
  if (rio::platform().lseek(reader.fd, reader.start, SEEK_SET) < 0) return errno;
  reader.used = reader.size = 0;
  reader.line = 0;
  reader.midLine = false;
  reader.breakPending = false;
  reader.ended = false;
  return 0;
}

namespace {

// Appends the bytes up to the next line end or form feed to `record`, within its cut.
// Returns '\n', '\f', 0 at the end of the listing, or -errno; `last` gets the piece's
// last byte (0 when it is empty), cut or not.
int readPiece(RecordReader& reader, Record& record, char& last) {
  last = 0;
  for (;;) {
    if (reader.used == reader.size) {
      int got = fill(reader);
      if (got <= 0) return got;
    }
    const char* begin = reader.buffer + reader.used;
    const char* end = reader.buffer + reader.size;
    const char* stop = begin;
    while (stop < end && *stop != '\n' && *stop != '\f') ++stop;
    size_t length = static_cast<size_t>(stop - begin);
    if (length > 0) {
      size_t room = kMostColumns - std::min(record.text.size(), kMostColumns);
      record.text.append(begin, std::min(length, room));
      record.columns += length;
      last = stop[-1];
    }
    if (stop == end) {
      reader.used = reader.size;
      continue;
    }
    reader.used = static_cast<size_t>(stop + 1 - reader.buffer);
    return *stop;
  }
}

}  // namespace

int nextRecord(RecordReader& reader, Record& record) {
  for (;;) {
    if (reader.ended) return 0;
    bool lineStart = !reader.midLine;
    if (lineStart) ++reader.line;
    record.text.clear();
    record.columns = 0;
    record.line = reader.line;
    char last = 0;
    int end = readPiece(reader, record, last);
    if (end < 0) return end;
    if (end == 0) reader.ended = true;
    reader.midLine = end == '\f';
    // A line end is LF or CR LF; a last line without one still counts, a trailing CR
    // being its line end.
    bool lineEnd = end == '\n';
    if (end != '\f' && last == '\r') {
      lineEnd = true;
      --record.columns;
      if (record.text.size() > record.columns) record.text.pop_back();
    }
    bool breakBefore = reader.breakPending;
    if (end == '\f') reader.breakPending = true;
    // Only a line of its own is a record when empty: nothing before a form feed, nor
    // after one up to the line end, nor after the last line end.
    if (record.columns == 0 && !(lineStart && lineEnd)) continue;
    record.breakBefore = breakBefore;
    reader.breakPending = end == '\f';
    return 1;
  }
}

int scanListing(RecordReader& reader, const char* name, std::FILE* err, Scan& scan) {
  scan = Scan{};
  if (int error = rewindRecords(reader)) return error;
  StructureWalk walk;
  walk.out = &scan.structure;
  Record record;
  long controlWarned = 0;
  long wideWarned = 0;
  int got = 0;
  while ((got = nextRecord(reader, record)) > 0) {
    walk.take(record, scan.records++);
    if (record.text.size() > scan.widest) scan.widest = record.text.size();
    if (record.columns > kListingColumns && wideWarned != record.line) {
      wideWarned = record.line;
      ++scan.warnings;
      if (record.columns > kMostColumns) {
        std::fprintf(err,
                     "%s:%ld: warning: %zu columns, wider than the %zu a page shows: cut "
                     "there\n",
                     name, record.line, record.columns, kMostColumns);
      } else {
        std::fprintf(err,
                     "%s:%ld: warning: %zu columns, wider than the listing's %zu: the type is "
                     "set smaller to hold it\n",
                     name, record.line, record.columns, kListingColumns);
      }
    }
    if (controlWarned == record.line) continue;
    for (unsigned char byte : record.text) {
      if (isControl(byte)) {
        controlWarned = record.line;
        ++scan.warnings;
        std::fprintf(err, "%s:%ld: warning: control character 0x%02X shown as U+FFFD\n", name,
                     record.line, byte);
        break;
      }
    }
  }
  if (got < 0) return -got;
  walk.finish(scan.records);
  return 0;
}

char32_t shownAs(unsigned char byte) {
  return isControl(byte) ? U'\uFFFD' : cp866::toUnicode(byte);
}

void appendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, rio::putUtf8(bytes, code));
}

std::string toUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) appendUtf8(out, shownAs(byte));
  return out;
}

}  // namespace zumar::print
