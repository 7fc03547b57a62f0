// The service's query parser on any bytes: no crash, no leak, and a query it takes holds
// its ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "serve/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zumar::serve::Query query;
  std::string error;
  if (zumar::serve::parseQueryString(text, query, error)) {
    bool sound = query.offset >= 1 && query.limit >= 0 && query.minLatitude >= -90 &&
                 query.maxLatitude <= 90 && query.minLatitude <= query.maxLatitude &&
                 query.minRadius <= query.maxRadius && query.maxRadius <= 180 &&
                 (!query.hasStart || !query.hasEnd || query.start <= query.end) && error.empty();
    if (!sound) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  int64_t microseconds = 0;
  zumar::serve::parseTime(text, microseconds);
  return 0;
}
