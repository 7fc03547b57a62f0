// One selected event as the listing shows it, with its station cells: what the reader
// fills, the listing writes, and the findings and the exports read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zumar::catalog {

inline constexpr int kStationCells = 32;
inline constexpr int kCellWidth = 4;
// Station cells on the event line and on each continuation line: a continuation line
// starts at cell 9, 17 or 25 (from 1).
inline constexpr int kCellsPerLine = 8;

// A station code and a blank, the end marker "." and three blanks, or four blanks.
struct StationCell {
  char bytes[kCellWidth];

  constexpr std::string_view view() const { return {bytes, kCellWidth}; }
  // One comparison of four bytes, not four of one that each may branch.
  friend bool operator==(const StationCell& a, const StationCell& b) {
    return std::memcmp(a.bytes, b.bytes, kCellWidth) == 0;
  }
};

inline constexpr StationCell kEndMarker{{'.', ' ', ' ', ' '}};
inline constexpr StationCell kBlankCell{{' ', ' ', ' ', ' '}};
inline constexpr StationCell kTerminatorCell{{'S', 'S', 'S', ' '}};

// One selected event, in the order of the listing's columns.
struct ListedEvent {
  int32_t sequence = 0;
  int32_t date = 0;
  int16_t hourTens = 0;
  int16_t hourUnits = 0;
  int8_t minuteTens = 0;
  int8_t minuteUnits = 0;
  float seconds = 0.0f;
  float latitude = 0.0f;
  float longitude = 0.0f;
  int32_t depth = 0;
  float energyClass = 0.0f;
  int16_t stationCount = 0;
  float magnitude = 0.0f;
  int32_t minDistance = 0;
  float rms = 0.0f;
  float erh = 0.0f;
  float erz = 0.0f;
  StationCell stations[kStationCells] = {};
};

}  // namespace zumar::catalog
