/*
 * Turns the catalog file into an indexed snapshot that queries can use while the file itself goes
 * on changing. readCatalog drives the work: it stamps the file, waits, copies it and checks the
 * stamp again, then has the copy indexed, sorted into orders and matched against the previous
 * version for change times. Those last steps depend on their sequence, since the orders and change
 * times are built from finished entries. The caller's pointer is set only after all of them
 * succeed, so a failed or interrupted attempt leaves it as it was.
 */
#include "serve/catalog_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "catalog/findings.h"
#include "catalog/lines.h"
#include "catalog/reader.h"
#include "convert/event_names.h"
#include "convert/event_reader.h"
#include "convert/formats/writers.h"
#include "recordio/platform.h"
#include "recordio/units/units.h"

namespace zumar::serve {

using namespace catalog;

namespace {

constexpr rio::UnitNumber kCatalogUnit = 1;

// The unit layer is one table for the process: one reading at a time.
std::mutex unitsInUse;

int64_t toNs(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Device and inode reveal a file replaced by rename even when size and modification time agree;
// the status change time reveals a rewrite whose modification time was set back.
FileStamp stampOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<uint64_t>(status.st_size), toNs(status.st_mtim), toNs(status.st_ctim)};
}

std::string errnoText(int error) {
  return std::strerror(error);
}

// A file of its own for the copy, reached by no name: $TMPDIR, else /var/tmp, else /tmp.
int makeCopyFile(std::string& fault) {
  const char* dirs[] = {std::getenv("TMPDIR"), "/var/tmp", "/tmp"};
  int error = 0;
  for (const char* dir : dirs) {
    if (!dir || !*dir) continue;
    int fd = rio::platform().open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    error = errno;
    // Where the file system has no unnamed files: a named one, unlinked at once.
    std::string name = std::string(dir) + "/zumar-serve-XXXXXX";
    // mkostemp replaces the X's inside `name` itself, so the unlink that follows removes the file
    // really created. The open descriptor keeps the file alive without a name.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
    error = errno;
  }
  fault = "no room for the private copy: " + errnoText(error);
  return -1;
}

// Copies all of `from` into `to`; returns the bytes copied, or -1 with errno.
long long copyAll(int from, int to) {
  static thread_local char buffer[1 << 16];
  long long total = 0;
  for (;;) {
    ssize_t n = rio::platform().read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return total;
    // A write may take only part of the bytes: if 40000 of 65536 go out, the next one starts at
    // 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = rio::platform().write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      done += w;
    }
    total += n;
  }
}

void sortOrder(std::vector<uint32_t>& order, const std::vector<IndexEntry>& entries,
               float IndexEntry::*member) {
  order.resize(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // NaN first, as the lowest value; ties in catalog order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    float x = entries[a].*member;
    float y = entries[b].*member;
    // A plain `<` is false both ways for NaN, which would break the ordering stable_sort requires.
    // Here NaNs tie with each other and precede numbers: 4.5, NaN, 3.0, NaN gives the order 1, 3,
    // 2, 0.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && !std::isnan(y);
    return x < y;
  });
}

uint64_t hashBytes(uint64_t hash, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Without the cast, a char above 127 could sign-extend and flip the upper bits of the hash
    // too. Passing a result back in as `hash` continues it over further bytes.
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Reads the copy as zumar's selection over the whole catalog does, through the catalog
// library, with a walker of its lines beside it for the offsets. False with `fault`
// where zumar would not read it to its end.
bool indexCopy(CatalogVersion& version, std::string& fault) {
  std::lock_guard<std::mutex> hold(unitsInUse);
  catalog::CatalogLines lines;
  if (int error = catalog::openLines(lines, kCatalogUnit, version.fd)) {
    fault = "cannot be read (F" + std::to_string(error) + ")";
    return false;
  }
  auto* walker = new convert::EventReader;
  // From here on, failures clear `whole` and fall through to the shared cleanup instead of
  // returning, so that the walker and the lines are closed on every path.
  bool whole = true;
  if (int error = convert::openReader(*walker, version.copyPath.c_str())) {
    fault = "cannot reopen the private copy: " + errnoText(error);
    whole = false;
  }
  convert::EventNames names;
  names.keepAll = true;  // the index holds every event anyway
  EventCounters counters;
  EventLine line;
  ListedEvent listed;
  bool clean = false;
  long lineNumber = 0;
  while (whole &&
         nextSelectedEvent(lines.unit, INT32_MIN, INT32_MAX, counters, line, listed, clean)) {
    if (catalog::fatalValue(line).any()) {
      fault = "line " + std::to_string(lineNumber + 1) +
              ": a value there ends zumar's run (zumar-check tells which)";
      whole = false;
      break;
    }
    IndexEntry entry;
    // Taken before the walker reads this event's records, while it still stands at the event line.
    // The two readers must advance by the same lines, or later offsets would point into the wrong
    // event.
    entry.offset = static_cast<uint64_t>(walker->position);
    // The event line, its stations, and one more record when the station list is not full: 3
    // stations, if below kStationCells, make 5 records, while a full list makes 1 + kStationCells.
    int records = 1 + listed.stationCount + (listed.stationCount < kStationCells ? 1 : 0);
    uint64_t content = 14695981039346656037ull;
    for (int i = 0; i < records; ++i) {
      rio::InputRecord record;
      if (convert::nextRecord(*walker, record) != 0) {
        fault = "internal error: the lines of event " + std::to_string(counters.written) +
                " do not read again";
        whole = false;
        break;
      }
      content = hashBytes(content, record.data, record.length);
      // The newline marks where a record ends, so that "ab", "c" and "a", "bc" feed different
      // bytes to the hash.
      content = hashBytes(content, "\n", 1);
    }
    lineNumber += records;
    convert::ExportedEvent event;
    convert::prepareEventValues(line, listed, event);
    // Counted on the name as it stands before nameEvent applies the occurrence; idHash is taken
    // afterwards, so it covers the finished name.
    entry.occurrence = convert::countName(names, event.name());
    convert::nameEvent(event, entry.occurrence);
    entry.idHash = convert::nameHash(event.name());
    entry.contentHash = content;
    entry.timeMs = event.epochMilliseconds;
    entry.latitude = event.latitude;
    entry.longitude = event.longitude;
    entry.depth = line.depth;
    entry.magnitude = line.magnitude;
    entry.energyClass = line.energyClass;
    version.entries.push_back(entry);
  }
  if (whole && !clean) {
    fault = "line " + std::to_string(lineNumber + 1) +
            ": zumar's reading ends here before the catalog does (zumar-check tells why)";
    whole = false;
  }
  convert::closeReader(*walker);
  delete walker;
  catalog::closeLines(lines);
  return whole;
}

void buildOrders(CatalogVersion& version) {
  const std::vector<IndexEntry>& entries = version.entries;
  // When times never decrease, byTime stays empty and timeRank returns the rank itself, which
  // saves 4 bytes an event.
  bool inOrder =
      std::is_sorted(entries.begin(), entries.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.timeMs < b.timeMs; });
  if (!inOrder) {
    version.byTime.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) version.byTime[i] = static_cast<uint32_t>(i);
    std::stable_sort(version.byTime.begin(), version.byTime.end(),
                     [&](uint32_t a, uint32_t b) { return entries[a].timeMs < entries[b].timeMs; });
  }
  sortOrder(version.byMagnitude, entries, &IndexEntry::magnitude);
  sortOrder(version.byEnergyClass, entries, &IndexEntry::energyClass);
  // The cells by counting: each cell's events stay in catalog order.
  version.cellStart.assign(kCells + 1, 0);
  // Latitude 52.3 and longitude 104.9 fall in row 142 and column 284, so cell 142 * 360 + 284 =
  // 51404.
  auto cellOf = [](const IndexEntry& e) {
    return cellRow(e.latitude) * kCellColumns + cellColumn(e.longitude);
  };
  // Counting one slot ahead lets the running sum turn counts into starts: cells holding 2, 0 and 3
  // events give 0, 2, 0, 3 and then 0, 2, 2, 5. The last element is the total.
  for (const IndexEntry& entry : entries) ++version.cellStart[cellOf(entry) + 1];
  for (int cell = 0; cell < kCells; ++cell) version.cellStart[cell + 1] += version.cellStart[cell];
  version.byCell.resize(entries.size());
  {
    // A copy of the starts that advances as cells fill, leaving cellStart itself intact.
    std::vector<uint32_t> next(version.cellStart.begin(), version.cellStart.end() - 1);
    for (size_t i = 0; i < entries.size(); ++i)
      version.byCell[next[cellOf(entries[i])]++] = static_cast<uint32_t>(i);
  }
  version.byId.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) version.byId[i] = static_cast<uint32_t>(i);
  // Breaking ties by index makes the result fixed even though std::sort is not stable, and keeps
  // equal hashes adjacent in catalog order.
  std::sort(version.byId.begin(), version.byId.end(), [&](uint32_t a, uint32_t b) {
    return entries[a].idHash < entries[b].idHash ||
           (entries[a].idHash == entries[b].idHash && a < b);
  });
}

// An event whose lines the previous version held as they are keeps its time of change.
void carryChangeTimes(CatalogVersion& version, const CatalogVersion* previous) {
  if (!previous) {
    for (IndexEntry& entry : version.entries) entry.changedMs = version.modifiedMs;
    return;
  }
  std::unordered_multimap<uint64_t, int64_t> before;
  before.reserve(previous->entries.size());
  for (const IndexEntry& entry : previous->entries)
    before.emplace(entry.contentHash, entry.changedMs);
  for (IndexEntry& entry : version.entries) {
    auto found = before.find(entry.contentHash);
    if (found == before.end()) {
      entry.changedMs = version.modifiedMs;
    } else {
      entry.changedMs = found->second;
      // Each old event vouches for one new event only: if two identical events become three, two
      // keep their times and the third gets the file's modification time.
      before.erase(found);
    }
  }
}

}  // namespace

// The copy has no name, so its storage is released once the last descriptor on it closes. copyPath
// goes through this descriptor and stops working here.
CatalogVersion::~CatalogVersion() {
  if (fd >= 0) ::close(fd);
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `stamp` is filled as soon as the file is seen to be regular, even if the attempt then fails.
// `changing` means the file moved during the attempt, and `fault` is not set for it.
ReadResult readCatalog(const std::string& path, const CatalogVersion* previous,
                       const FileStamp* previousStamp, int steadyMs,
                       std::shared_ptr<const CatalogVersion>& result, FileStamp& stamp,
                       std::string& fault) {
  struct stat status;
  stamp = FileStamp{};
  const rio::PlatformCalls& calls = rio::platform();
  if (calls.stat(path.c_str(), &status) != 0) {
    fault = errnoText(errno);
    return ReadResult::failed;
  }
  if (S_ISDIR(status.st_mode)) {
    fault = errnoText(EISDIR);
    return ReadResult::failed;
  }
  if (!S_ISREG(status.st_mode)) {
    fault = "not a regular file";
    return ReadResult::failed;
  }
  FileStamp first = stampOf(status);
  stamp = first;
  if (previousStamp && first == *previousStamp) return ReadResult::unchanged;
  // A writer's truncate-then-write shows as a stamp that moves: wait for it to hold.
  if (steadyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(steadyMs));
  // The path may have become a FIFO since the stat; O_NONBLOCK keeps the open from waiting for a
  // writer, and the check on the descriptor then rejects it.
  int source = calls.open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (source < 0) {
    fault = errnoText(errno);
    return ReadResult::failed;
  }
  if (calls.fstat(source, &status) != 0 || stampOf(status) != first) {
    calls.close(source);
    return ReadResult::changing;
  }
  auto version = std::make_shared<CatalogVersion>();
  version->fd = makeCopyFile(fault);
  if (version->fd < 0) {
    calls.close(source);
    return ReadResult::failed;
  }
  long long copied = copyAll(source, version->fd);
  // Saved at once, because the fstat and close below may overwrite errno.
  int copyError = errno;
  bool moved = calls.fstat(source, &status) != 0 || stampOf(status) != first;
  calls.close(source);
  if (copied < 0) {
    fault = errnoText(copyError);
    return ReadResult::failed;
  }
  // An unmoved stamp is not enough: the byte count must also match the stamped size, or the copy
  // is not the whole file.
  if (moved || static_cast<uint64_t>(copied) != first.size) return ReadResult::changing;
  version->copyPath = "/proc/self/fd/" + std::to_string(version->fd);
  version->size = first.size;
  version->modifiedMs = first.modifiedNs / 1000000;
  version->readMs = nowMs();
  version->serial = previous ? previous->serial + 1 : 1;
  if (!indexCopy(*version, fault)) return ReadResult::failed;
  version->entries.shrink_to_fit();
  buildOrders(*version);
  // Needs modifiedMs, set above, as the change time of events that `previous` did not hold.
  carryChangeTimes(*version, previous);
  result = std::move(version);
  return ReadResult::read;
}

}  // namespace zumar::serve
