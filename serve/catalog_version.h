// One whole version of the catalog as the service answers from it: a private copy that
// no writer reaches, and a small index of its events.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zumar::serve {

// What a query selects by, for one event: 64 bytes.
struct IndexEntry {
  uint64_t offset = 0;    // of its event line in the copy
  int64_t timeMs = 0;     // origin time, ms since the epoch, as the exports write it
  float latitude = 0.0f;  // degrees, as the exports write them
  float longitude = 0.0f;
  float depth = 0.0f;        // km
  float magnitude = 0.0f;    // MPSP
  float energyClass = 0.0f;  // K
  uint32_t occurrence = 0;   // of its origin-time name in the catalog: 1 for the first
  uint64_t idHash = 0;       // of its whole name (nameHash)
  uint64_t contentHash = 0;  // of its lines' characters, to tell a changed event
  int64_t changedMs = 0;     // when its lines last changed, as this server saw the catalog
};
static_assert(sizeof(IndexEntry) == 64);

// The orders the index keeps beside the entries, 4 bytes an event each (time only when
// the catalog is not in time order).
enum class OrderKey : uint8_t { time, magnitude, energyClass, id };

// The cells of the spatial index: 1° of latitude by 1° of longitude.
inline constexpr int kCellRows = 180, kCellColumns = 360;
inline constexpr int kCells = kCellRows * kCellColumns;

inline int cellRow(double latitude) {
  double row = std::floor(latitude + 90);
  return !(row >= 0) ? 0 : row >= kCellRows ? kCellRows - 1 : static_cast<int>(row);
}
inline int cellColumn(double longitude) {
  double column = std::floor(longitude + 180);
  return !(column >= 0) ? 0 : column >= kCellColumns ? kCellColumns - 1 : static_cast<int>(column);
}

struct CatalogVersion {
  int fd = -1;           // the private copy
  std::string copyPath;  // reopens the copy with an offset of its own
  std::vector<IndexEntry> entries;
  std::vector<uint32_t> byTime;  // empty: the catalog is in time order
  std::vector<uint32_t> byMagnitude;
  std::vector<uint32_t> byEnergyClass;
  std::vector<uint32_t> byId;
  // The events by cell (row by row), each cell's in catalog order; a cell's run in
  // byCell begins at cellStart[cell] (kCells + 1 of them).
  std::vector<uint32_t> byCell;
  std::vector<uint32_t> cellStart;
  int64_t modifiedMs = 0;  // the file's modification time
  int64_t readMs = 0;      // when this server read it
  uint64_t serial = 0;     // 1 for the first version read, then one more per version
  uint64_t size = 0;

  CatalogVersion() = default;
  CatalogVersion(const CatalogVersion&) = delete;
  CatalogVersion& operator=(const CatalogVersion&) = delete;
  ~CatalogVersion();

  // The event at position `rank` of the time order (ties in catalog order).
  uint32_t timeRank(size_t rank) const {
    return byTime.empty() ? static_cast<uint32_t>(rank) : byTime[rank];
  }
  const std::vector<uint32_t>& order(OrderKey key) const {
    return key == OrderKey::magnitude     ? byMagnitude
           : key == OrderKey::energyClass ? byEnergyClass
                                          : byId;
  }
};

// Index bytes per event, for the manual and the figures: the entry, and its place in the
// magnitude, energy-class, ID and cell orders.
inline constexpr size_t kIndexBytesPerEvent = sizeof(IndexEntry) + 4 * sizeof(uint32_t);

// The result of one attempt to read the catalog.
enum class ReadResult { read, unchanged, changing, failed };

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// Reads the catalog at `path` into a new version when it differs from `previous` (by
// its stamp): copies it once its stamp held for `steadyMs`, then reads the copy to its
// end as zumar would. `fault` tells why a read failed or a version is not whole;
// `stamp` is the file's as first seen (all zero where it could not be seen).
ReadResult readCatalog(const std::string& path, const CatalogVersion* previous,
                       const FileStamp* previousStamp, int steadyMs,
                       std::shared_ptr<const CatalogVersion>& version, FileStamp& stamp,
                       std::string& fault);

// The milliseconds since the epoch of the wall clock.
int64_t nowMs();

}  // namespace zumar::serve
