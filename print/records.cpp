/*
 * Cuts the listing into records and finds where its parts are. nextRecord takes bytes from the
 * reader's buffer, refilled by fill, and ends a record at a line feed or a form feed. scanListing
 * rewinds the reader and hands each record to a StructureWalk, which steps through the heading
 * block, the events and the closing block; in the same loop it measures widths and warns. The
 * structure is recognised on the listing's own cp866 bytes, and text becomes Unicode only through
 * shownAs and toUtf8.
 */
#include "print/records.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "recordio/platform.h"
#include "recordio/text/cp866.h"

namespace zumar::print {

namespace {

// The heading block's four rules stand within its first lines (it has 17).
constexpr long kHeadingSearch = 40;
constexpr size_t kRuleMinimum = 100;  // the listing's rules are 110 dashes
// Counted from 1, so the column's index in a record is kStationColumn - 1.
constexpr size_t kStationColumn = 80;

constexpr auto kCatalogNumber = cp866::text("КАТАЛОГ N ");
constexpr auto kAddress = cp866::text("  Адрес:");

int fill(RecordReader& reader) {
  for (;;) {
    ssize_t got = rio::platform().read(reader.fd, reader.buffer, sizeof reader.buffer);
    if (got < 0 && errno == EINTR) continue;
    // Negated, so that data, the end and an error fit in one result; scanListing turns it back
    // into an errno.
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
  // The length test comes first: it also keeps the fixed indices below inside the text.
  if (text.size() < kStationColumn - 1 || text[3] != ' ') return false;
  for (size_t i = 4; i < 12; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The result points into the caller's bytes, which must outlive it.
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
  // There is a line before the first rule, because take refuses a listing that begins with a rule.
  std::string title(trimmed(heading[firstRule - 1]));
  std::string both = number;
  if (!number.empty() && !title.empty()) both += ": ";
  both += title;
  return toUtf8(both);
}

// Follows the records one by one and tells where the listing's parts are.
struct StructureWalk {
  // heading goes to events at the fourth rule, and events to closing at the next one. broken is
  // final: take ignores the rest, while scanListing reads on for widths and warnings.
  enum class State { heading, events, closing, broken };
  State state = State::heading;
  std::vector<std::string> heading;  // the first records, until the heading block ends
  long rules[4] = {};
  int ruleCount = 0;
  // Set by the first event line and not cleared, so it means that some event came before and a
  // continuation line has something to continue.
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
        // Records 0 to 39 may belong to the heading block; the limit also bounds what `heading`
        // holds.
        if (index >= kHeadingSearch)
          return fail("no heading block: its four rules are not in the first lines");
        heading.push_back(text);
        if (isRule(text)) {
          if (ruleCount == 0 && index == 0)
            return fail("no heading block: no title before its rules");
          rules[ruleCount++] = index;
          if (ruleCount == 4) {
            out->headingEnd = index;
            // `heading` has held every record since 0, so a record's index is also its place
            // there. With rules at 5, 9, 12 and 16, records 5 to 16 are kept for the later pages.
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
    // A listing cut inside an event line leaves a last record that fits nothing, and then the cut
    // explains more than the shape of that line.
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
         text[kStationColumn - 1] != ' ';
}

int rewindRecords(RecordReader& reader) {
  if (rio::platform().lseek(reader.fd, reader.start, SEEK_SET) < 0) return errno;
  // Drops the buffered bytes, so that the next record is read from the new position.
  reader.used = reader.size = 0;
  reader.line = 0;
  reader.midLine = false;
  reader.ended = false;
  return 0;
}

int nextRecord(RecordReader& reader, Record& record) {
  if (reader.ended) return 0;
  record.text.clear();
  record.breakBefore = reader.midLine;
  if (!reader.midLine) ++reader.line;
  record.line = reader.line;
  reader.midLine = false;
  for (;;) {
    if (reader.used == reader.size) {
      int got = fill(reader);
      if (got < 0) return got;
      if (got == 0) {
        reader.ended = true;
        // A last line without its line end still counts (a trailing CR is its line end);
        // a form feed at the very end leaves no empty page.
        if (record.text.empty()) return 0;
        if (record.text.back() == '\r') record.text.pop_back();
        return 1;
      }
    }
    const char* begin = reader.buffer + reader.used;
    const char* end = reader.buffer + reader.size;
    const char* stop = begin;
    while (stop < end && *stop != '\n' && *stop != '\f') ++stop;
    // Appended, not assigned: a record may run over the end of the buffer and go on after the next
    // fill.
    record.text.append(begin, stop);
    if (stop == end) {
      reader.used = reader.size;
      continue;
    }
    reader.used = static_cast<size_t>(stop + 1 - reader.buffer);
    if (*stop == '\f') {
      reader.midLine = true;
    } else if (!record.text.empty() && record.text.back() == '\r') {
      // The CR may have come in with the previous buffer, so it is looked for in the gathered
      // text.
      record.text.pop_back();
    }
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
    // Two records can share a line, so the last line warned of is remembered to keep it to one
    // warning; lines count from 1, and 0 means none yet. 111 columns pass, 112 warn.
    if (record.text.size() > kListingColumns && wideWarned != record.line) {
      wideWarned = record.line;
      ++scan.warnings;
      std::fprintf(err,
                   "%s:%ld: warning: %zu columns, wider than the listing's %zu: the type is "
                   "set smaller to hold it\n",
                   name, record.line, record.text.size(), kListingColumns);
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
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+041A as an example: 0xC0 | 0x10 gives D0, and 0x80 | 0x1A gives 9A.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string toUtf8(const std::string& bytes) {
  std::string out;
  // Two bytes suit Cyrillic letters; line-drawing characters take three, and then the string grows
  // by itself.
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) appendUtf8(out, shownAs(byte));
  return out;
}

}  // namespace zumar::print
