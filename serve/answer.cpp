#include "serve/answer.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "catalog/calendar.h"

namespace zumar::serve {

using namespace catalog;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The great-circle distance in degrees.
double distanceDegrees(double lat1, double lon1, double lat2, double lon2) {
  double p1 = lat1 * kPi / 180, p2 = lat2 * kPi / 180;
  double dp = p2 - p1, dl = (lon2 - lon1) * kPi / 180;
  double a = std::sin(dp / 2) * std::sin(dp / 2) +
             std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a))) * 180 / kPi;
}

// Glob of * and ? over ASCII, case folded, as the FDSN's eventtype patterns.
bool globMatches(std::string_view pattern, std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Every event is typed "earthquake", as the QuakeML export types it.
bool typeMatches(std::string_view list) {
  while (true) {
    size_t comma = list.find(',');
    if (globMatches(list.substr(0, comma), "earthquake")) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A bound compared as the exports write the value: the float the decimal text reads as.
bool atLeast(float value, double bound) {
  return value >= static_cast<float>(bound);
}
bool atMost(float value, double bound) {
  return value <= static_cast<float>(bound);
}

int64_t firstMs(const Query& query) {
  return query.hasStart ? -floorDivide(-query.start, 1000) : INT64_MIN;
}
int64_t lastMs(const Query& query) {
  return query.hasEnd ? floorDivide(query.end, 1000) : INT64_MAX;
}

const IndexEntry& entryAtRank(const Cursor& cursor, size_t rank) {
  uint32_t index = cursor.sequence ? (*cursor.sequence)[rank] : cursor.version->timeRank(rank);
  return cursor.version->entries[index];
}

bool sameKey(const Cursor& cursor, size_t a, size_t b) {
  const IndexEntry& x = entryAtRank(cursor, a);
  const IndexEntry& y = entryAtRank(cursor, b);
  if (!cursor.byValue) return x.timeMs == y.timeMs;
  float u = cursor.energyClass ? x.energyClass : x.magnitude;
  float v = cursor.energyClass ? y.energyClass : y.magnitude;
  return u == v || (std::isnan(u) && std::isnan(v));
}

}  // namespace

bool selects(const CatalogVersion& version, uint32_t index, const Query& query,
             const ServiceConfig& config) {
  const IndexEntry& e = version.entries[index];
  if (e.timeMs < firstMs(query) || e.timeMs > lastMs(query)) return false;
  if (query.hasMinLatitude && !atLeast(e.latitude, query.minLatitude)) return false;
  if (query.hasMaxLatitude && !atMost(e.latitude, query.maxLatitude)) return false;
  if (query.hasMinLongitude || query.hasMaxLongitude) {
    bool west = atLeast(e.longitude, query.minLongitude);
    bool east = atMost(e.longitude, query.maxLongitude);
    // minlongitude above maxlongitude: the box crosses the date line.
    bool inside = query.minLongitude <= query.maxLongitude ? west && east : west || east;
    if (!inside) return false;
  }
  if (query.radius()) {
    // Outside the band of latitudes that the ring reaches: no trigonometry needed.
    if (std::fabs(static_cast<double>(e.latitude) - query.latitude) > query.maxRadius + 1e-6)
      return false;
    double d = distanceDegrees(query.latitude, query.longitude, e.latitude, e.longitude);
    // Inclusive, beside the rounding of the trigonometry.
    constexpr double kSlack = 1e-9;
    if (!(d >= query.minRadius - kSlack && d <= query.maxRadius + kSlack)) return false;
  }
  if (query.hasMinDepth && !atLeast(e.depth, query.minDepth)) return false;
  if (query.hasMaxDepth && !atMost(e.depth, query.maxDepth)) return false;
  float magnitude = query.energyClass ? e.energyClass : e.magnitude;
  if (query.hasMinMagnitude && !atLeast(magnitude, query.minMagnitude)) return false;
  if (query.hasMaxMagnitude && !atMost(magnitude, query.maxMagnitude)) return false;
  if (query.hasUpdatedAfter && e.changedMs < -floorDivide(-query.updatedAfter, 1000)) return false;
  if (query.hasEventType && !typeMatches(query.eventType)) return false;
  if (query.hasCatalog && query.catalog != config.catalogName) return false;
  if (query.hasContributor && query.contributor != config.contributor) return false;
  return true;
}

namespace {

// Events picked out of an order, put in the query's: by time or by the magnitude of its
// type (NaN lowest), ties in catalog order.
void sortPicked(const CatalogVersion& version, const Query& query, std::vector<uint32_t>& picked) {
  if (query.order == Order::time || query.order == Order::timeAsc) {
    std::sort(picked.begin(), picked.end(), [&](uint32_t a, uint32_t b) {
      int64_t x = version.entries[a].timeMs, y = version.entries[b].timeMs;
      return x < y || (x == y && a < b);
    });
    return;
  }
  float IndexEntry::*member = query.energyClass ? &IndexEntry::energyClass : &IndexEntry::magnitude;
  std::sort(picked.begin(), picked.end(), [&](uint32_t a, uint32_t b) {
    float x = version.entries[a].*member, y = version.entries[b].*member;
    bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) return nx != ny ? nx : a < b;
    return x < y || (x == y && a < b);
  });
}

using Columns = std::bitset<kCellColumns>;

// The columns of the cells from longitude `west` to `east` (either may run past ±180).
Columns columnsBetween(double west, double east) {
  Columns columns;
  if (east - west >= 360) return columns.set();
  int last = static_cast<int>(std::floor(east + 180));
  for (int column = static_cast<int>(std::floor(west + 180)); column <= last; ++column)
    columns.set(static_cast<size_t>(((column % kCellColumns) + kCellColumns) % kCellColumns));
  return columns;
}

// The cells that a query's box and circle can reach: a band of rows, a set of columns.
// False where the query bounds no position.
struct CellReach {
  int firstRow = 0, lastRow = kCellRows - 1;
  Columns columns = Columns().set();
};

bool reachOf(const Query& query, CellReach& reach) {
  // Wider than the rounding of the values that selects() compares.
  constexpr double kSlack = 0.001;
  bool bounded = false;
  if (query.hasMinLatitude || query.hasMaxLatitude) {
    reach.firstRow = std::max(reach.firstRow, cellRow(query.minLatitude - kSlack));
    reach.lastRow = std::min(reach.lastRow, cellRow(query.maxLatitude + kSlack));
    bounded = true;
  }
  if (query.hasMinLongitude || query.hasMaxLongitude) {
    if (query.minLongitude <= query.maxLongitude)
      reach.columns &= columnsBetween(query.minLongitude - kSlack, query.maxLongitude + kSlack);
    else
      reach.columns &= columnsBetween(query.minLongitude - kSlack, 180) |
                       columnsBetween(-180, query.maxLongitude + kSlack);
    bounded = true;
  }
  if (query.radius() && query.maxRadius < 180) {
    double r = query.maxRadius + kSlack;
    reach.firstRow = std::max(reach.firstRow, cellRow(query.latitude - r));
    reach.lastRow = std::min(reach.lastRow, cellRow(query.latitude + r));
    // A circle that holds no pole spans asin(sin r / cos latitude) of longitude either way.
    if (query.latitude - r > -90 && query.latitude + r < 90) {
      double ratio = std::sin(r * kPi / 180) / std::cos(query.latitude * kPi / 180);
      if (ratio < 1) {
        double half = std::asin(ratio) * 180 / kPi + kSlack;
        reach.columns &= columnsBetween(query.longitude - half, query.longitude + half);
      }
    }
    bounded = true;
  }
  return bounded;
}

// A time window this wide or more is worth looking at the cells for.
constexpr size_t kCellsFrom = 4096;

// The events of the query in its order, from the cells its box or circle reaches rather
// than from the whole time window, where they are fewer by far; null where not.
std::shared_ptr<std::vector<uint32_t>> pickByCells(const CatalogVersion& version,
                                                   const Query& query, const ServiceConfig& config,
                                                   size_t window) {
  CellReach reach;
  if (window < kCellsFrom || version.cellStart.empty() || !reachOf(query, reach)) return nullptr;
  const std::vector<uint32_t>& start = version.cellStart;
  size_t candidates = 0;
  for (int row = reach.firstRow; row <= reach.lastRow; ++row)
    for (int column = 0; column < kCellColumns; ++column)
      if (reach.columns.test(static_cast<size_t>(column)))
        candidates += start[row * kCellColumns + column + 1] - start[row * kCellColumns + column];
  if (candidates > window / 2) return nullptr;
  auto picked = std::make_shared<std::vector<uint32_t>>();
  for (int row = reach.firstRow; row <= reach.lastRow; ++row) {
    for (int column = 0; column < kCellColumns; ++column) {
      if (!reach.columns.test(static_cast<size_t>(column))) continue;
      int cell = row * kCellColumns + column;
      for (uint32_t at = start[cell]; at < start[cell + 1]; ++at) {
        uint32_t index = version.byCell[at];
        if (!selects(version, index, query, config)) continue;
        // Memory per answer stays bounded: past it, the window is walked instead.
        if (picked->size() == kPickedMost) return nullptr;
        picked->push_back(index);
      }
    }
  }
  sortPicked(version, query, *picked);
  return picked;
}

}  // namespace

Cursor queryCursor(const CatalogVersion& version, const Query& query, const ServiceConfig& config) {
  Cursor cursor;
  cursor.version = &version;
  size_t count = version.entries.size();
  if (query.hasEventId) {
    // The event of that name, whatever else the query says.
    uint64_t hash = convert::nameHash(query.eventId);
    const std::vector<uint32_t>& byId = version.byId;
    auto below = [&](uint32_t index, uint64_t key) { return version.entries[index].idHash < key; };
    auto above = [&](uint64_t key, uint32_t index) { return key < version.entries[index].idHash; };
    auto first = std::lower_bound(byId.begin(), byId.end(), hash, below);
    auto last = std::upper_bound(first, byId.end(), hash, above);
    cursor.sequence = &byId;
    cursor.low = static_cast<size_t>(first - byId.begin());
    cursor.high = static_cast<size_t>(last - byId.begin());
    return cursor;
  }
  // The window's ends found by halving: nothing before its start is read.
  int64_t first = firstMs(query), last = lastMs(query);
  auto lowerRank = [&](int64_t ms, bool after) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      int64_t t = version.entries[version.timeRank(mid)].timeMs;
      if (after ? t <= ms : t < ms) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  cursor.low = lowerRank(first, false);
  cursor.high = last == INT64_MAX ? count : lowerRank(last, true);
  if (cursor.high < cursor.low) cursor.high = cursor.low;
  cursor.descending = query.order == Order::time || query.order == Order::magnitude;
  bool byMagnitude = query.order == Order::magnitude || query.order == Order::magnitudeAsc;
  cursor.byValue = byMagnitude;
  cursor.energyClass = query.energyClass;
  if (auto picked = pickByCells(version, query, config, cursor.high - cursor.low)) {
    cursor.low = 0;
    cursor.high = picked->size();
    cursor.picked = std::move(picked);
    cursor.sequence = cursor.picked.get();
  } else if (byMagnitude) {
    if (cursor.high - cursor.low <= kPickedMost && cursor.high - cursor.low < count) {
      // A short time window's events in magnitude order, rather than a walk through the
      // whole catalog's.
      auto picked = std::make_shared<std::vector<uint32_t>>();
      picked->reserve(cursor.high - cursor.low);
      for (size_t rank = cursor.low; rank < cursor.high; ++rank)
        picked->push_back(version.timeRank(rank));
      sortPicked(version, query, *picked);
      cursor.low = 0;
      cursor.high = picked->size();
      cursor.picked = std::move(picked);
      cursor.sequence = cursor.picked.get();
    } else {
      cursor.sequence = query.energyClass ? &version.byEnergyClass : &version.byMagnitude;
      cursor.low = 0;
      cursor.high = count;
    }
  }
  cursor.runAt = cursor.runEnd = 0;
  return cursor;
}

bool nextCandidate(Cursor& cursor, uint32_t& index) {
  auto at = [&](size_t rank) {
    return cursor.sequence ? (*cursor.sequence)[rank] : cursor.version->timeRank(rank);
  };
  if (!cursor.descending) {
    if (cursor.low >= cursor.high) return false;
    index = at(cursor.low++);
    return true;
  }
  // Backwards by runs of one key, each run forwards: ties stay in catalog order.
  if (cursor.runAt == cursor.runEnd) {
    if (cursor.high <= cursor.low) return false;
    cursor.runEnd = cursor.high;
    size_t start = cursor.high - 1;
    while (start > cursor.low && sameKey(cursor, start - 1, cursor.runEnd - 1)) --start;
    cursor.runAt = start;
    cursor.high = start;
  }
  index = at(cursor.runAt++);
  return true;
}

long countAnswer(Cursor cursor, const Query& query, const ServiceConfig& config, long bound) {
  const CatalogVersion& version = *cursor.version;
  long skip = query.hasEventId ? 0 : static_cast<long>(query.offset - 1);
  long limit = query.limit > 0 && !query.hasEventId ? static_cast<long>(query.limit) : -1;
  long count = 0;
  uint32_t index = 0;
  while (nextCandidate(cursor, index)) {
    if (!query.hasEventId && !selects(version, index, query, config)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    ++count;
    if (count == limit || count > bound) break;
  }
  return count;
}

namespace {

const convert::ExportFormat* exportFormat(Format format) {
  switch (format) {
    case Format::xml:
      return &convert::kQuakeMl;
    case Format::text:
      return &convert::kFdsnText;
    case Format::geojson:
      return &convert::kGeoJson;
    case Format::csv:
      return &convert::kCsv;
    case Format::kml:
      return &convert::kKml;
    case Format::isf:
      return &convert::kIsf;
  }
  return &convert::kQuakeMl;
}

// Leaves room for the largest event any format writes, so that the sink never drains.
constexpr size_t kFillTo = sizeof(convert::OutputSink::buffer) / 2;

}  // namespace

const char* contentType(Format format) {
  switch (format) {
    case Format::xml:
      return "application/xml; charset=utf-8";
    case Format::text:
      return "text/plain; charset=utf-8";
    case Format::geojson:
      return "application/geo+json; charset=utf-8";
    case Format::csv:
      return "text/csv; charset=utf-8";
    case Format::kml:
      return "application/vnd.google-earth.kml+xml; charset=utf-8";
    case Format::isf:
      return "text/plain; charset=utf-8";
  }
  return "text/plain; charset=utf-8";
}

std::unique_ptr<Answer> startAnswer(std::shared_ptr<const CatalogVersion> version,
                                    const Query& query, const ServiceConfig& config,
                                    const Cursor& cursor, long events, int& error) {
  // Its buffers are written before they are read: not zeroed first.
  auto answer = std::make_unique_for_overwrite<Answer>();
  if ((error = convert::openReader(answer->reader, version->copyPath.c_str())) != 0) return nullptr;
  answer->reader.in = {answer->window, sizeof answer->window, 0, 0};
  answer->version = std::move(version);
  answer->query = query;
  answer->config = &config;
  answer->cursor = cursor;
  answer->skip = query.hasEventId ? 0 : static_cast<long>(query.offset - 1);
  answer->left = events;
  // No descriptor: a drain would fail, and the answer with it, rather than write anywhere.
  answer->sink.fd = -1;
  answer->run.sink = &answer->sink;
  answer->run.catalogName = config.catalogName;
  answer->run.authority = config.contributor;
  return answer;
}

namespace {

// Moves the reader to `offset`. Past its buffer, the buffer is read again around the
// offset, most of it on the side the order walks on (the newest-first order walks the
// copy backwards), so that the next events come from it too; an offset far from the
// last (events scattered over the copy, as a circle's are) takes a small read instead.
void placeReader(convert::EventReader& reader, uint64_t offset) {
  auto at = static_cast<off_t>(offset);
  off_t end = reader.bufferOffset + static_cast<off_t>(reader.in.end);
  if (at >= reader.bufferOffset && at < end) {
    convert::seekReader(reader, offset);
    return;
  }
  constexpr off_t kScattered = 8192;  // an event's lines, mostly
  auto capacity = static_cast<off_t>(reader.in.capacity);
  bool near = at + capacity / 4 > reader.bufferOffset && at < end + capacity / 4;
  off_t size = near ? capacity : std::min(kScattered, capacity);
  off_t start =
      !near ? at : std::max<off_t>(0, at < reader.bufferOffset ? at - size * 3 / 4 : at - size / 4);
  ssize_t n = -1;
  if (::lseek(reader.fd, start, SEEK_SET) == start) {
    do {
      n = ::read(reader.fd, reader.in.bytes, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
  }
  if (n <= at - start) {
    // Not there: the line reader meets the failure, or the end, and tells it.
    convert::seekReader(reader, offset);
    return;
  }
  reader.in.start = static_cast<size_t>(at - start);
  reader.in.end = static_cast<size_t>(n);
  reader.bufferOffset = start;
  reader.position = at;
}

// Writes events into the sink until it holds half its room, or the answer ends.
bool fill(Answer& answer) {
  const convert::ExportFormat* format = exportFormat(answer.query.format);
  if (!answer.begun) {
    format->begin(answer.run);
    answer.begun = true;
  }
  EventLine line;
  ListedEvent listed;
  convert::ExportedEvent event;
  uint32_t index = 0;
  while (answer.left > 0 && answer.sink.used < kFillTo) {
    if (!nextCandidate(answer.cursor, index)) {
      answer.left = 0;
      break;
    }
    if (!answer.query.hasEventId && !selects(*answer.version, index, answer.query, *answer.config))
      continue;
    if (answer.skip > 0) {
      --answer.skip;
      continue;
    }
    const IndexEntry& entry = answer.version->entries[index];
    placeReader(answer.reader, entry.offset);
    if (int status = convert::readEvent(answer.reader, line, listed)) {
      answer.failure = status;
      return false;
    }
    listed.sequence = static_cast<int32_t>(index + 1);
    convert::prepareEventValues(line, listed, event);
    convert::nameEvent(event, entry.occurrence);
    format->event(answer.run, event);
    ++answer.run.events;
    --answer.left;
  }
  if (answer.left == 0 && !answer.ended) {
    format->end(answer.run);
    answer.ended = true;
  }
  return answer.sink.error == 0;
}

}  // namespace

long readAnswer(Answer& answer, char* out, size_t size) {
  // As much as `out` takes: each chunk the library sends is as large as it can be.
  size_t given = 0;
  while (given < size) {
    if (answer.readAt == answer.sink.used) {
      if (answer.ended) break;
      answer.sink.used = 0;
      answer.readAt = 0;
      if (!fill(answer)) return -1;
      if (answer.sink.used == 0) break;
    }
    size_t count = std::min(size - given, answer.sink.used - answer.readAt);
    std::memcpy(out + given, answer.sink.buffer + answer.readAt, count);
    answer.readAt += count;
    given += count;
  }
  return static_cast<long>(given);
}

}  // namespace zumar::serve
