/*
 * Turns the text of an event request into a checked Query, refusing what it does not know. Each
 * name and value goes to takeParameter, which finds the name in kNames, claims its bit in the
 * caller's `seen` and stores the value through kNumbers or the switch. checkQuery has to follow
 * once the last pair is in, as the two ends of a range may come in either order. parseQueryString
 * does both for a raw string; a caller with the pairs already split can drive the two itself,
 * starting `seen` at 0. On false, `error` holds the reason and the Query may be half filled.
 */
#include "serve/query.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "catalog/calendar.h"

namespace zumar::serve {

using catalog::daysFromCivil;
using catalog::daysInMonth;

namespace {

// The whole text must be the number: "5km" stops early and fails on `end`. from_chars also reads
// "inf" and "nan", which isfinite refuses; a NaN would slip through later checks such as min >
// max, false for it.
bool parseDouble(std::string_view text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  // from_chars takes no "+": a sign is spelled "-" or nothing.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// 18 characters hold at most 999999999999999999, well inside int64_t, and a blank or a fraction
// such as "1.5" leaves `end` short of the text's end.
bool parseInteger(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// ASCII letters alone are folded, by adding 32 ('A' 65 to 'a' 97), so the result does not depend
// on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool parseBoolean(std::string_view text, bool& value) {
  if (equalsIgnoringCase(text, "true")) {
    value = true;
  } else if (equalsIgnoringCase(text, "false")) {
    value = false;
  } else {
    return false;
  }
  return true;
}

// -1 for a text too short or a character that is no digit, so callers can read fields at fixed
// places before checking the length. The callers ask for at most 6 digits, which an int holds.
int digitsAt(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Each parameter once: its bit in `seen`, its aliases sharing it.
enum Parameter : int {
  pStart,
  pEnd,
  pMinLat,
  pMaxLat,
  pMinLon,
  pMaxLon,
  pLat,
  pLon,
  pMinRadius,
  pMaxRadius,
  pMinDepth,
  pMaxDepth,
  pMinMag,
  pMaxMag,
  pMagType,
  pEventType,
  pAllOrigins,
  pAllMagnitudes,
  pArrivals,
  pEventId,
  pLimit,
  pOffset,
  pOrderBy,
  pCatalog,
  pContributor,
  pUpdatedAfter,
  pFormat,
  pNoData
};

struct Name {
  std::string_view name;
  Parameter parameter;
};

// An alias is a second row with the same Parameter: "minlat" after "minlatitude" finds the bit
// taken and is refused as given twice. Names are compared exactly, so "MinLat" is unknown.
constexpr Name kNames[] = {
    {"starttime", pStart},
    {"start", pStart},
    {"endtime", pEnd},
    {"end", pEnd},
    {"minlatitude", pMinLat},
    {"minlat", pMinLat},
    {"maxlatitude", pMaxLat},
    {"maxlat", pMaxLat},
    {"minlongitude", pMinLon},
    {"minlon", pMinLon},
    {"maxlongitude", pMaxLon},
    {"maxlon", pMaxLon},
    {"latitude", pLat},
    {"lat", pLat},
    {"longitude", pLon},
    {"lon", pLon},
    {"minradius", pMinRadius},
    {"maxradius", pMaxRadius},
    {"mindepth", pMinDepth},
    {"maxdepth", pMaxDepth},
    {"minmagnitude", pMinMag},
    {"minmag", pMinMag},
    {"maxmagnitude", pMaxMag},
    {"maxmag", pMaxMag},
    {"magnitudetype", pMagType},
    {"eventtype", pEventType},
    {"includeallorigins", pAllOrigins},
    {"includeallmagnitudes", pAllMagnitudes},
    {"includearrivals", pArrivals},
    {"eventid", pEventId},
    {"limit", pLimit},
    {"offset", pOffset},
    {"orderby", pOrderBy},
    {"catalog", pCatalog},
    {"contributor", pContributor},
    {"updatedafter", pUpdatedAfter},
    {"format", pFormat},
    {"nodata", pNoData},
};

// For error texts: control bytes become \xHH (a line feed \x0A), and a text over 200 bytes is cut
// and marked with "...". Quotes and bytes from 0x80 up pass as they are.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, 200)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  if (text.size() > 200) out += "...";
  return out + "\"";
}

// Returns false always, so that a check can end in `|| bad(...)` and give the reason in the same
// expression.
bool bad(std::string& error, std::string_view name, std::string_view value, const char* wanted) {
  error = "Bad value for " + std::string(name) + ": " + quoted(value) + " (" + wanted + ")";
  return false;
}

}  // namespace

// Checks the fields at their fixed places and leaves `microseconds` alone on failure. Example:
// "1970-01-02T02:00:00.5+02:00" has an offset of 120 minutes, so day 1 and hour 2 give (26 * 60 -
// 120) = 1440 minutes, or 86400000000, plus 500000 for the fraction.
bool parseTime(std::string_view text, int64_t& microseconds) {
  // UTC as Z, or as an offset from it (+hh:mm, as some clients' libraries write a time).
  int64_t offsetMinutes = 0;
  if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  } else if (text.size() >= 19 + 6 &&
             (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
             text[text.size() - 3] == ':') {
    int hours = digitsAt(text, text.size() - 5, 2);
    int minutes = digitsAt(text, text.size() - 2, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
    // The sign covers hours and minutes together: "-03:30" is -210. It is subtracted below, as a
    // local time ahead of UTC is an earlier UTC time.
    offsetMinutes = (hours * 60 + minutes) * (text[text.size() - 6] == '-' ? -1 : 1);
    text.remove_suffix(6);
  }
  int year = digitsAt(text, 0, 4);
  int month = digitsAt(text, 5, 2);
  int day = digitsAt(text, 8, 2);
  // The order matters: the length is tested before text[4] and text[7] are read, and the month is
  // known to be 1 to 12 before daysInMonth is asked.
  if (year < 0 || month < 1 || month > 12 || day < 1 || text.size() < 10 || text[4] != '-' ||
      text[7] != '-' || day > daysInMonth(year, month))
    return false;
  int hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;
  if (text.size() > 10) {
    hour = digitsAt(text, 11, 2);
    minute = digitsAt(text, 14, 2);
    second = digitsAt(text, 17, 2);
    if (text[10] != 'T' || text.size() < 19 || text[13] != ':' || text[16] != ':' || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
      return false;
    if (text.size() > 19) {
      // At least 20 characters here, so the subtraction cannot wrap; a point with nothing after it
      // gives 0 places and is refused.
      size_t places = text.size() - 20;
      if (text[19] != '.' || places < 1 || places > 6) return false;
      int digits = digitsAt(text, 20, places);
      if (digits < 0) return false;
      fraction = digits;
      // Scales to microseconds by the places not written: ".25" is 25, then four times ten,
      // 250000.
      for (size_t i = places; i < 6; ++i) fraction *= 10;
    }
  }
  int64_t days = daysFromCivil(year, month, day);
  microseconds = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60000000LL +
                 second * 1000000LL + fraction;
  return true;
}

namespace {

// The parameters that take a number, with their range.
struct NumberParameter {
  Parameter parameter;
  bool Query::*has;
  double Query::*value;
  double low, high;
  const char* wanted;
};

// Depths and magnitudes have infinite ends, so for them parseDouble's demand for a finite number
// is the real limit.
constexpr NumberParameter kNumbers[] = {
    {pMinLat, &Query::hasMinLatitude, &Query::minLatitude, -90, 90, "degrees, -90 to 90"},
    {pMaxLat, &Query::hasMaxLatitude, &Query::maxLatitude, -90, 90, "degrees, -90 to 90"},
    {pMinLon, &Query::hasMinLongitude, &Query::minLongitude, -180, 180, "degrees, -180 to 180"},
    {pMaxLon, &Query::hasMaxLongitude, &Query::maxLongitude, -180, 180, "degrees, -180 to 180"},
    {pLat, &Query::hasLatitude, &Query::latitude, -90, 90, "degrees, -90 to 90"},
    {pLon, &Query::hasLongitude, &Query::longitude, -180, 180, "degrees, -180 to 180"},
    {pMinRadius, &Query::hasMinRadius, &Query::minRadius, 0, 180, "degrees, 0 to 180"},
    {pMaxRadius, &Query::hasMaxRadius, &Query::maxRadius, 0, 180, "degrees, 0 to 180"},
    {pMinDepth, &Query::hasMinDepth, &Query::minDepth, -HUGE_VAL, HUGE_VAL, "km"},
    {pMaxDepth, &Query::hasMaxDepth, &Query::maxDepth, -HUGE_VAL, HUGE_VAL, "km"},
    {pMinMag, &Query::hasMinMagnitude, &Query::minMagnitude, -HUGE_VAL, HUGE_VAL, "a magnitude"},
    {pMaxMag, &Query::hasMaxMagnitude, &Query::maxMagnitude, -HUGE_VAL, HUGE_VAL, "a magnitude"},
};

}  // namespace

// The bit is claimed before the value is parsed, and a refused value may already have set its
// `has` flag or target. After false the query is therefore to be dropped, not repaired with
// another call.
bool takeParameter(Query& query, std::string_view name, std::string_view value, std::string& error,
                   uint64_t& seen) {
  const Name* found = nullptr;
  for (const Name& entry : kNames) {
    if (entry.name == name) found = &entry;
  }
  if (!found) {
    error = "Unknown parameter: " + quoted(name);
    return false;
  }
  uint64_t bit = uint64_t{1} << found->parameter;
  if (seen & bit) {
    error = "Parameter given twice: " + quoted(name);
    return false;
  }
  seen |= bit;
  auto time = [&](bool& has, int64_t& target) {
    has = true;
    return parseTime(value, target) ||
           bad(error, name, value, "a time YYYY-MM-DDThh:mm:ss[.ffffff][Z], or YYYY-MM-DD");
  };
  auto text = [&](bool& has, std::string& target) {
    has = true;
    target = value;
    return !value.empty() || bad(error, name, value, "a text");
  };
  for (const NumberParameter& number : kNumbers) {
    if (number.parameter != found->parameter) continue;
    query.*number.has = true;
    double& target = query.*number.value;
    // The number is written to the query first and compared with its range afterwards:
    // minlatitude=91 leaves 91 there and returns false.
    return (parseDouble(value, target) && target >= number.low && target <= number.high) ||
           bad(error, name, value, number.wanted);
  }
  bool flag = false;
  switch (found->parameter) {
    case pStart:
      return time(query.hasStart, query.start);
    case pEnd:
      return time(query.hasEnd, query.end);
    case pUpdatedAfter:
      return time(query.hasUpdatedAfter, query.updatedAfter);
    case pMagType:
      if (equalsIgnoringCase(value, "MPSP")) {
        query.energyClass = false;
      } else if (equalsIgnoringCase(value, "K")) {
        query.energyClass = true;
      } else {
        return bad(error, name, value, "MPSP or K");
      }
      return true;
    case pEventType:
      return text(query.hasEventType, query.eventType);
    case pEventId:
      return text(query.hasEventId, query.eventId);
    case pCatalog:
      return text(query.hasCatalog, query.catalog);
    case pContributor:
      return text(query.hasContributor, query.contributor);
    case pAllOrigins:
    case pAllMagnitudes:
    case pArrivals:
      // The value must be a proper boolean, but it goes to the local `flag` alone: the Query comes
      // out the same for true and false.
      return parseBoolean(value, flag) || bad(error, name, value, "true or false");
    case pLimit:
      return (parseInteger(value, query.limit) && query.limit >= 1) ||
             bad(error, name, value, "a whole number from 1");
    case pOffset:
      return (parseInteger(value, query.offset) && query.offset >= 1) ||
             bad(error, name, value, "a whole number from 1");
    case pOrderBy: {
      static constexpr std::pair<std::string_view, Order> kOrders[] = {
          {"time", Order::time},
          {"time-asc", Order::timeAsc},
          {"magnitude", Order::magnitude},
          {"magnitude-asc", Order::magnitudeAsc}};
      for (auto [spelling, order] : kOrders) {
        if (value == spelling) {
          query.order = order;
          return true;
        }
      }
      return bad(error, name, value, "time, time-asc, magnitude or magnitude-asc");
    }
    case pFormat: {
      static constexpr std::pair<std::string_view, Format> kFormatNames[] = {
          {"xml", Format::xml}, {"text", Format::text}, {"geojson", Format::geojson},
          {"csv", Format::csv}, {"kml", Format::kml},   {"isf", Format::isf}};
      for (auto [spelling, format] : kFormatNames) {
        if (value == spelling) {
          query.format = format;
          return true;
        }
      }
      return bad(error, name, value, "xml, text, geojson, csv, kml or isf");
    }
    case pNoData:
      if (value == "204" || value == "404") {
        query.noData = value == "204" ? 204 : 404;
        return true;
      }
      return bad(error, name, value, "204 or 404");
    default:  // the numbers, taken above
      break;
  }
  return true;
}

// Equal ends pass, as a range of one value. Longitudes are not compared: a minimum of 170 with a
// maximum of -170 is let through.
bool checkQuery(const Query& query, std::string& error) {
  auto inconsistent = [&](const char* what) {
    error = std::string(what);
    return false;
  };
  if (query.hasStart && query.hasEnd && query.start > query.end)
    return inconsistent("starttime is after endtime");
  // No `has` flags are needed here or for the radius: the defaults are the full range, so one end
  // alone cannot contradict the other.
  if (query.minLatitude > query.maxLatitude)
    return inconsistent("minlatitude is above maxlatitude");
  if (query.minRadius > query.maxRadius) return inconsistent("minradius is above maxradius");
  // Depth and magnitude default to 0 at both ends, so the flags are needed: mindepth=10 alone
  // would otherwise be above a maximum of 0 and be refused.
  if (query.hasMinDepth && query.hasMaxDepth && query.minDepth > query.maxDepth)
    return inconsistent("mindepth is above maxdepth");
  if (query.hasMinMagnitude && query.hasMaxMagnitude && query.minMagnitude > query.maxMagnitude)
    return inconsistent("minmagnitude is above maxmagnitude");
  return true;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // Both digits must lie within the text and be hexadecimal; otherwise the "%" stays as it is,
      // so "100%" and "%zz" come out unchanged. "%2B" gives 2 * 16 + 11 = 43, a plus sign, which
      // is how an offset such as +02:00 has to be sent.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Splits first and decodes afterwards, so a "%26" or "%3D" inside a value does not divide it. The
// first "=" ends the name: "a=b=c" has the value "b=c", and a name without "=" has an empty value.
// Empty pairs, as in "a=1&&b=2", are skipped.
bool parseQueryString(std::string_view text, Query& query, std::string& error) {
  uint64_t seen = 0;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    if (!takeParameter(query, name, value, error, seen)) return false;
  }
  return checkQuery(query, error);
}

}  // namespace zumar::serve
