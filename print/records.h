// The listing read as records: its lines, split where a form feed stands, and what the
// first reading finds of the listing's structure (heading block, events, closing block).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zumar::print {

// The most columns a record keeps: the rest of a wider line is cut (with a warning), so
// that what a line costs, held and drawn, stays bounded whatever the input.
inline constexpr size_t kMostColumns = 1000;

// One line of the listing, or the part of it on one side of a form feed. A form feed is
// no line: the empty text before it, or after it up to the line end, is no record.
struct Record {
  std::string text;          // its bytes, without the line end and the form feed, cut
  size_t columns = 0;        // its width before the cut
  long line = 0;             // the listing's line it stands on, from 1
  bool breakBefore = false;  // a form feed stood before it: it begins a new page
};

// Reads records from a descriptor, from the offset where it started; rewound for each pass.
struct RecordReader {
  int fd = -1;
  off_t start = 0;
  size_t used = 0;
  size_t size = 0;
  long line = 0;
  bool midLine = false;       // the last piece ended at a form feed, not at a line end
  bool breakPending = false;  // a form feed since the last record
  bool ended = false;
  char buffer[1 << 16];
};

// Starts the reader over at its start; returns 0 or an errno.
int rewindRecords(RecordReader& reader);

// The next record into `record`: 1, 0 at the end of the listing, or -errno.
int nextRecord(RecordReader& reader, Record& record);

// What a byte of the listing stands for: a control character (other than CR, LF and the
// form feed, which the reader takes away) is shown as U+FFFD.
bool isControl(unsigned char byte);

// The listing's widths: 111 columns, every event line and most of the blocks.
inline constexpr size_t kListingColumns = 111;

// Where the listing's parts are, as indices of records from 0.
struct Structure {
  bool found = false;
  std::string reason;     // why not, when not found
  long headingEnd = 0;    // the rule under the column numbers: the heading block ends
  long closingBegin = 0;  // the rule after the last event
  // From the rule under the title to headingEnd: repeated on every later page.
  std::vector<std::string> columnHeadings;
  std::string title;  // UTF-8: the catalog's title and number, as the heading gives them
};

// What the first reading finds: the structure, the records and the widest of them.
struct Scan {
  Structure structure;
  long records = 0;
  size_t widest = 0;  // as cut: at most kMostColumns
  int warnings = 0;
};

// Reads the whole listing once: the structure, the widths, and a warning on `err` for
// each line with a control character or wider than the listing. `name` names the listing
// in the warnings. Returns 0 or an errno.
int scanListing(RecordReader& reader, const char* name, std::FILE* err, Scan& scan);

// Whether a record is a continuation line: blank up to the station codes in column 80,
// some code from there on (the first code may itself begin with a blank).
bool isContinuation(const std::string& text);

// The character a byte of the listing is shown as (every byte takes one column).
char32_t shownAs(unsigned char byte);

// The character's UTF-8 (of the basic plane, where every character shown lies) after `out`.
void appendUtf8(std::string& out, char32_t code);

// The UTF-8 of a listing's bytes as they are shown.
std::string toUtf8(const std::string& bytes);

}  // namespace zumar::print
