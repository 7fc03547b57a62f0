/*
 * Opens a catalog, hands its lines out one at a time through a unit, and tells what a line reads
 * as or why it fails. openCatalog yields a descriptor, openLines connects it to a unit for one
 * pass, nextLine fetches until its status is not 0, and closeLines ends the pass. The functions
 * that explain a record read it again to learn which columns each field took. findDroppedText
 * works apart from the unit, scanning the raw bytes of the same descriptor for text between a CR
 * and the next LF.
 */
#include "catalog/lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "catalog/calendar.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/input.h"
#include "recordio/platform.h"
#include "recordio/run/termination.h"

namespace zumar::catalog {

namespace {

// With this request the end of the catalog and errors come back as a status, which nextLine passes
// on to its caller.
constexpr auto kAsk = rio::StatusRequest::endAndErrors;

}  // namespace

// Returns the length without the terminating null. Text that does not fit is cut, closing quote
// included, and a size of 0 writes nothing. The bytes A, tab and 0xE9 become "A\t\xE9", quotes
// included.
size_t quoteBytes(const char* bytes, size_t count, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](const char* text) {
    for (; *text && n + 1 < size; ++text) out[n++] = *text;
  };
  put("\"");
  for (size_t i = 0; i < count; ++i) {
    // Where char is signed, 0xE9 would otherwise be negative and print as FFFFFFE9.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char piece[8];
    if (c == '"' || c == '\\') {
      std::snprintf(piece, sizeof piece, "\\%c", c);
    } else if (c == '\t') {
      std::snprintf(piece, sizeof piece, "\\t");
    } else if (c < 32 || c > 126) {
      std::snprintf(piece, sizeof piece, "\\x%02X", c);
    } else {
      std::snprintf(piece, sizeof piece, "%c", c);
    }
    put(piece);
  }
  put("\"");
  if (size > 0) out[n] = '\0';
  return n;
}

namespace {

// The characters of columns first..last as a quoted text for a UTF-8 message.
size_t quoteColumns(const rio::InputRecord& record, int first, int last, char* out, size_t size) {
  size_t from = static_cast<size_t>(first - 1);
  // Columns count from 1 and the record may end before them: columns 5-10 of a 7-character record
  // give the bytes at 4 to 6, and columns wholly past the end give an empty quoted text.
  size_t to = std::min(static_cast<size_t>(last), record.length);
  if (to <= from) return quoteBytes("", 0, out, size);
  return quoteBytes(record.data + from, to - from, out, size);
}

}  // namespace

int openCatalog(const char* path, std::FILE* err, const char* program) {
  const rio::PlatformCalls& calls = rio::platform();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
  // check below then refuses. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = calls.open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(err, "%s: %s: %s\n", program, path, std::strerror(errno));
    return -1;
  }
  struct stat status;
  const char* problem = nullptr;
  // The type is asked of the descriptor, not of the path, so the answer holds for the file that
  // was really opened.
  if (calls.fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  }
  if (problem) {
    std::fprintf(err, "%s: %s: %s\n", program, path, problem);
    calls.close(fd);
    return -1;
  }
  return fd;
}

void closeCatalog(int fd) {
  rio::platform().close(fd);
}

int openLines(CatalogLines& lines, rio::UnitNumber unit, int fd) {
  lines = CatalogLines{};
  lines.unit = unit;
  // Each pass reads the catalog from its first byte; every read asks for its status,
  // so the unit's name shows in no report.
  if (rio::platform().lseek(fd, 0, SEEK_SET) != 0) return rio::kReadFailed;
  return rio::connectReadOnly(unit, fd, "catalog", kAsk);
}

void closeLines(CatalogLines& lines) {
  rio::closeUnit(lines.unit, kAsk);
}

int nextLine(CatalogLines& lines) {
  int status = rio::fetchRecord(lines.unit, lines.record, kAsk);
  // Counts successful fetches only, so after the end or an error the number still names the last
  // line that was read.
  if (status == 0) ++lines.number;
  return status;
}

StationCell readStationCell(const rio::InputRecord& record) {
  StationCell cell = kBlankCell;
  readStationFields(record, cell);
  return cell;
}

bool looksLikeEventLine(const rio::InputRecord& record, EventLine& line) {
  constexpr size_t kOriginTimeEnd = 10;
  // The length test comes first, so a shorter record leaves `line` untouched. Past it `line` may
  // be changed even when the answer is false. The date is looked at only after the fields have
  // read without error.
  return record.length >= kOriginTimeEnd && readEventFields(record, line) == 0 &&
         line.shortDate > 0 && isCalendarDate(fullDate(line.shortDate));
}

void eventFieldColumns(const rio::InputRecord& record, FieldColumns& columns) {
  EventLine scratch;
  EventFieldSpans read;
  // The status is not needed: `read.read` tells how many spans the read filled.
  readEventFields(record, scratch, read);
  // Past a failing field, each field where it would stand after the one before it.
  size_t next = 0;
  for (size_t i = 0; i < kEventLineItems; ++i) {
    const rio::InputField& step = kEventLineLayout.fields[i];
    // If the field before ended at 6, a field of width 2 with one skipped column gets the span 7
    // to 9, and so column 8.
    rio::FieldSpan span = i < read.read ? read.spans[i]
                                        : rio::FieldSpan{next + step.skipBefore,
                                                         next + step.skipBefore + step.field.width};
    columns[i] = static_cast<int>(span.first + 1);
    next = span.end;
  }
}

void describeEventFailure(const rio::InputRecord& record, int error, char* text, size_t size,
                          int& column) {
  // The failing field is the last one read, with the columns it took.
  EventLine scratch;
  EventFieldSpans read;
  // Must be given the same record that failed, since the failing field is found by repeating the
  // read.
  readEventFields(record, scratch, read);
  // Without the test for 0 the unsigned subtraction would wrap to a huge index.
  size_t index = read.read == 0 ? 0 : read.read - 1;
  const rio::Field& field = kEventLineLayout.fields[index].field;
  int first = static_cast<int>(read.spans[index].first + 1);
  // Spans count from 0 and end one past the field, so only the first column needs the added 1: the
  // span 0 to 6 is columns 1-6.
  int last = static_cast<int>(read.spans[index].end);
  column = first;
  char notation[16];
  if (field.kind == rio::FieldKind::real) {
    std::snprintf(notation, sizeof notation, "F%d.%d", field.width, field.decimals);
  } else {
    std::snprintf(notation, sizeof notation, "I%d", field.width);
  }
  char columns[24];
  if (first == last) {
    std::snprintf(columns, sizeof columns, "column %d", first);
  } else {
    std::snprintf(columns, sizeof columns, "columns %d-%d", first, last);
  }
  // Room for 23 bytes that each need a four-character escape, with both quotes and the null: 23 *
  // 4 + 3 = 95.
  char quoted[96];
  quoteColumns(record, first, last, quoted, sizeof quoted);
  std::string_view message = rio::messageText(error);
  std::snprintf(text, size, "F%04d %.*s in the %s (%s, %s: %s)", error,
                static_cast<int>(message.size()), message.data(), kEventItemNames[index], notation,
                columns, quoted);
}

}  // namespace zumar::catalog

namespace zumar::catalog {

namespace {

bool isPadding(char c) {
  return c == 26 || c == 0;
}

// The bytes after the first CR of a line, up to its LF. Bytes 26 and 0 that run up to
// the end of the catalog are no data, so they count only once a byte follows them.
struct AfterCr {
  long dropped = 0;
  // Padding bytes held back until a later byte shows that they are data.
  long pending = 0;
  bool pendingStartsPiece = false;
  // True while the bytes since the last CR form a piece, padding included, so that a piece is
  // counted once.
  bool inPiece = false;
  long pieces = 0;
  size_t sampled = 0;  // bytes of the sample that are data for certain

  void confirm(DroppedText& found) {
    if (pending == 0) return;
    dropped += pending;
    if (pendingStartsPiece) ++pieces;
    pending = 0;
    pendingStartsPiece = false;
    // Runs before the new byte joins the sample, so this takes in the padding but not the byte
    // that confirmed it.
    sampled = found.sampleLength;
  }

  // One byte after the CR, other than LF.
  void take(char c, DroppedText& found) {
    // A CR confirms waiting padding as well, being a byte that follows it.
    if (!isPadding(c)) confirm(found);
    // Keeps the first 24 bytes, CRs included, while the counts go on. For AB, CR, C, CR the sample
    // holds five bytes, of which `sampled` covers four; dropped is 3 and pieces is 2.
    if (found.sampleLength < sizeof found.sample) found.sample[found.sampleLength++] = c;
    if (c == '\r') {
      inPiece = false;
    } else if (isPadding(c)) {
      if (pending == 0) pendingStartsPiece = !inPiece;
      ++pending;
      inPiece = true;
    } else {
      if (!inPiece) ++pieces;
      inPiece = true;
      ++dropped;
      sampled = found.sampleLength;
    }
  }

  bool finish(DroppedText& found, bool toTheEnd) {
    // Nothing but CRs, or padding never confirmed, is no finding; an ordinary CR LF line end comes
    // out here.
    if (dropped == 0) return false;
    found.dropped = dropped;
    found.lines = pieces;
    found.toTheEnd = toTheEnd;
    // Cuts off trailing CRs and padding that was never confirmed.
    found.sampleLength = sampled;
    return true;
  }
};

}  // namespace

int findDroppedText(int fd, DroppedText& found) {
  found = DroppedText{};
  long line = 1;
  long column = 1;
  // This state lives outside the block loop, so a CR that ends one block still meets its LF in the
  // next.
  bool afterCr = false;
  AfterCr rest;
  char block[1 << 16];
  for (off_t offset = 0;;) {
    ssize_t n = rio::platform().pread(fd, block, sizeof block, offset);
    // An interrupted read is repeated at the same offset, which moves only after bytes have
    // arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return rio::kReadFailed;
    if (n == 0) break;
    offset += n;
    for (ssize_t i = 0; i < n; ++i) {
      char c = block[i];
      if (c == '\n') {
        if (afterCr) {
          // The LF is itself a byte after the padding, so what was waiting counts as data. This
          // must come before finish, which ignores pending bytes.
          rest.confirm(found);
          if (rest.finish(found, false)) return 0;
          afterCr = false;
          rest = AfterCr{};
          found = DroppedText{};
        }
        ++line;
        column = 1;
      } else if (afterCr) {
        rest.take(c, found);
      } else if (c == '\r') {
        afterCr = true;
        found.line = line;
        // For a CR after five characters the column is 6 and `seen` is 5.
        found.column = column;
        found.seen = column - 1;
      } else {
        ++column;
      }
    }
  }
  // No confirm here: padding that runs to the end of the catalog stays out of the counts.
  if (afterCr && rest.finish(found, true)) return 0;
  // A last CR with no data after it has already set line and column, so they are cleared to report
  // none.
  found = DroppedText{};
  return 0;
}

}  // namespace zumar::catalog
