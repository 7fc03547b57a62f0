// A query's answer: the events of one catalog version that it selects, in its order,
// written by the exports' own writers a piece at a time into the server's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/event_reader.h"
#include "convert/formats/writers.h"
#include "serve/catalog_version.h"
#include "serve/query.h"

namespace zumar::serve {

// What the service says of its catalog, and its one bound.
struct ServiceConfig {
  std::string catalogName;
  std::string contributor;
  long maxEvents = 20000;
};

// Whether the event at `index` passes the query's selection (eventid aside).
bool selects(const CatalogVersion& version, uint32_t index, const Query& query,
             const ServiceConfig& config);

// The events of an order, from a range of it, forwards or backwards with ties in
// catalog order.
struct Cursor {
  const CatalogVersion* version = nullptr;
  const std::vector<uint32_t>* sequence = nullptr;  // null: the time order
  bool byValue = false;                             // ties by the magnitude, else by time
  bool energyClass = false;
  bool descending = false;
  size_t low = 0, high = 0;  // the range left
  size_t runAt = 0, runEnd = 0;
  // A short time window's events in magnitude order, rather than a walk through the
  // whole catalog's magnitude order (at most kPickedMost of them).
  std::shared_ptr<std::vector<uint32_t>> picked;
};

inline constexpr size_t kPickedMost = 65536;

// The cursor of the query's candidates: its time window in its order (or, for a box or
// circle over a wide window, the events that the cells it reaches hold), or the event of
// its eventid.
Cursor queryCursor(const CatalogVersion& version, const Query& query, const ServiceConfig& config);
// The next event's index, or false at the end.
bool nextCandidate(Cursor& cursor, uint32_t& index);

// How many events the answer holds, counted up to `bound` + 1 at most, from a copy of the
// query's cursor.
long countAnswer(Cursor cursor, const Query& query, const ServiceConfig& config, long bound);

struct Answer {
  std::shared_ptr<const CatalogVersion> version;
  Query query;
  const ServiceConfig* config = nullptr;
  Cursor cursor;
  long skip = 0;  // matches still to pass over (offset)
  long left = 0;  // events still to write
  bool begun = false;
  bool ended = false;
  size_t readAt = 0;  // of the sink's bytes handed on
  convert::EventReader reader;
  convert::ExportRun run;
  convert::OutputSink sink;
  int failure = 0;
  // The reader's buffer: a window of the copy, wider than the reader's own, so that the
  // events of a time window come from few reads whichever way its order walks.
  char window[1 << 16];

  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { convert::closeReader(reader); }
};

// A new answer to a checked query, or null with `error` (errno) when the copy cannot be
// reopened. `cursor` is the query's over `version`, `events` countAnswer's count.
std::unique_ptr<Answer> startAnswer(std::shared_ptr<const CatalogVersion> version,
                                    const Query& query, const ServiceConfig& config,
                                    const Cursor& cursor, long events, int& error);

// Up to `size` more bytes of the answer into `out`: their count, 0 at its end, -1 where
// it cannot go on (the catalog copy failed to read again).
long readAnswer(Answer& answer, char* out, size_t size);

// The content type of a format.
const char* contentType(Format format);

}  // namespace zumar::serve
