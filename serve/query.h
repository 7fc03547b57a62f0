// The parameters of an fdsnws-event 1.2 query, read and checked: every parameter with
// its short alias, each value in its type and range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zumar::serve {

enum class Order : uint8_t { time, timeAsc, magnitude, magnitudeAsc };
enum class Format : uint8_t { xml, text, geojson, csv, kml, isf };

struct Query {
  // Times in microseconds since the epoch.
  bool hasStart = false, hasEnd = false, hasUpdatedAfter = false;
  int64_t start = 0, end = 0, updatedAfter = 0;
  bool hasMinLatitude = false, hasMaxLatitude = false, hasMinLongitude = false,
       hasMaxLongitude = false;
  double minLatitude = -90, maxLatitude = 90, minLongitude = -180, maxLongitude = 180;
  bool hasLatitude = false, hasLongitude = false, hasMinRadius = false, hasMaxRadius = false;
  double latitude = 0, longitude = 0, minRadius = 0, maxRadius = 180;
  bool hasMinDepth = false, hasMaxDepth = false, hasMinMagnitude = false, hasMaxMagnitude = false;
  double minDepth = 0, maxDepth = 0, minMagnitude = 0, maxMagnitude = 0;
  bool energyClass = false;  // magnitudetype=K
  std::string eventType;     // empty: any
  bool hasEventType = false;
  std::string eventId;
  bool hasEventId = false;
  int64_t limit = 0;   // 0: none
  int64_t offset = 1;  // 1-based
  Order order = Order::time;
  std::string catalog, contributor;
  bool hasCatalog = false, hasContributor = false;
  Format format = Format::xml;
  int noData = 204;
  bool radius() const { return hasLatitude || hasLongitude || hasMinRadius || hasMaxRadius; }
};

// One parameter into `query`: false with the reason in `error` for an unknown name, a
// second value of one parameter, or a value out of its type or range.
bool takeParameter(Query& query, std::string_view name, std::string_view value, std::string& error,
                   uint64_t& seen);

// The checks between parameters, once all are taken: false with `error`.
bool checkQuery(const Query& query, std::string& error);

// A whole query string (after "?"), percent-decoded, "+" for a blank: both steps above.
bool parseQueryString(std::string_view text, Query& query, std::string& error);

// An xs:dateTime as the service takes it: YYYY-MM-DD, or with Thh:mm:ss and up to 6
// decimals, with or without a trailing Z (or an offset +hh:mm); microseconds since the epoch.
bool parseTime(std::string_view text, int64_t& microseconds);

}  // namespace zumar::serve
