/*
 * Reads a catalog's events from any offset through a private descriptor and buffer. A caller opens
 * the reader, seeks to an event and reads its event line before its stations, as each read starts
 * where the last one ended. A nonzero status from any step is passed straight up. Throughout,
 * `position` equals `bufferOffset` plus `in.start`.
 */
#include "convert/event_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/reader.h"
#include "recordio/lines.h"

namespace zumar::convert {

int openReader(EventReader& reader, const char* path) {
  reader.fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return errno;
  reader.in = {reader.bytes, sizeof reader.bytes, 0, 0};
  reader.bufferOffset = 0;
  reader.position = 0;
  return 0;
}

void closeReader(EventReader& reader) {
  if (reader.fd >= 0) ::close(reader.fd);
  reader.fd = -1;
}

int nextRecord(EventReader& reader, rio::InputRecord& record) {
  off_t consumed = 0;
  int status = rio::readLine(reader.fd, reader.in, reader.store, false, record, consumed);
  reader.position += consumed;
  // Whether or not the buffer was refilled, its next byte is the one at `position`.
  reader.bufferOffset = reader.position - static_cast<off_t>(reader.in.start);
  return status;
}

void seekReader(EventReader& reader, uint64_t offset) {
  auto at = static_cast<off_t>(offset);
  if (at == reader.position) return;
  off_t end = reader.bufferOffset + static_cast<off_t>(reader.in.end);
  if (at >= reader.bufferOffset && at < end) {
    // With 16384 bytes buffered from offset 16384, a seek to 20000 just sets `start` to 3616.
    reader.in.start = static_cast<size_t>(at - reader.bufferOffset);
  } else {
    ::lseek(reader.fd, at, SEEK_SET);
    // An empty buffer makes the next read fetch from the new place instead of handing out stale
    // bytes.
    reader.in.start = reader.in.end = 0;
    reader.bufferOffset = at;
  }
  reader.position = at;
}

int readEventLine(EventReader& reader, EventLine& line) {
  rio::InputRecord record;
  if (int status = nextRecord(reader, record)) return status;
  return readEventFields(record, line);
}

int readStations(EventReader& reader, ListedEvent& listed) {
  rio::InputRecord record;
  // Cells past the last station stay blank, whatever an earlier event left there.
  std::memset(listed.stations, ' ', sizeof listed.stations);
  int16_t count = 0;
  // A full table ends the loop before any terminator is read; when one is met, `count` leaves it
  // out.
  for (; count < kStationCells; ++count) {
    StationCell& cell = listed.stations[count];
    if (int status = nextRecord(reader, record)) return status;
    if (int status = readStationFields(record, cell)) return status;
    if (cell == kTerminatorCell) {
      cell = kEndMarker;
      break;
    }
  }
  listed.stationCount = count;
  return 0;
}

int skipStations(EventReader& reader) {
  rio::InputRecord record;
  StationCell cell = kBlankCell;
  do {
    if (int status = nextRecord(reader, record)) return status;
    if (int status = readStationFields(record, cell)) return status;
  } while (cell != kTerminatorCell);
  return 0;
}

int readEvent(EventReader& reader, EventLine& line, ListedEvent& listed) {
  if (int status = readEventLine(reader, line)) return status;
  return readStations(reader, listed);
}

}  // namespace zumar::convert
