#include "bulletin/statistics.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "catalog/findings.h"
#include "catalog/lines.h"
#include "catalog/reader.h"
#include "recordio/platform.h"

namespace zumar::stats {

using namespace catalog;

namespace {

// A value the catalog's columns give without an exponent lies well inside these, on
// both scales (K to 999.9, MPSP to 99.9); beyond them a value is not counted, since one
// absurd value would stretch the table over millions of empty classes.
constexpr int32_t kLowestClass = -1000;
constexpr int32_t kHighestClass = 10000;
constexpr float kLargestValue = 1.0e6f;

// value × 10^places rounded half up (towards +∞ at exactly one half), worked on the
// decimal the catalog holds. A catalog's value has four significant digits at most;
// its single-precision reading lies within a few units in the last place of that
// decimal, so the reading to six significant digits gives the decimal itself back
// (12.5 stays 12.5, 0.35 read as 0.349999994 becomes 0.35 again).
int32_t roundedHalfUp(float value, int places) {
  if (!(std::fabs(value) < kLargestValue)) return value > 0 ? INT32_MAX : INT32_MIN;
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 5);
  std::string_view digits(text, static_cast<size_t>(written.ptr - text));
  bool negative = digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  // d.ddddde±x: six digits of mantissa, then the exponent.
  int64_t mantissa = digits[0] - '0';
  for (char c : digits.substr(2, 5)) mantissa = mantissa * 10 + (c - '0');
  int exponent = 0;
  std::string_view tail = digits.substr(digits.find('e') + 1);
  if (tail.front() == '+') tail.remove_prefix(1);
  std::from_chars(tail.data(), tail.data() + tail.size(), exponent);
  int shift = exponent - 5 + places;  // value × 10^places = ±mantissa × 10^shift
  if (shift >= 0) {
    for (int i = 0; i < shift; ++i) mantissa *= 10;
    return static_cast<int32_t>(negative ? -mantissa : mantissa);
  }
  if (shift < -12) return 0;  // far below one half
  int64_t unit = 1;
  for (int i = 0; i < -shift; ++i) unit *= 10;
  int64_t whole = mantissa / unit;
  int64_t rest = mantissa % unit;  // unit is 10 or more, so its half is whole
  int64_t result = negative ? -(whole + (rest > unit / 2)) : whole + (rest >= unit / 2);
  return static_cast<int32_t>(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t energyClassOf(float k) {
  return roundedHalfUp(k, 0);
}
int32_t magnitudeStepOf(float mpsp) {
  return roundedHalfUp(mpsp, 1);
}

namespace {

// The recurrence law over classes given as whole units of `width`.
Recurrence recurrenceOf(const std::vector<int32_t>& classes, double width, int32_t correction) {
  Recurrence law;
  law.width = width;
  law.correction = correction;
  law.counted = static_cast<long>(classes.size());
  if (!classes.empty()) {
    auto [lowest, highest] = std::minmax_element(classes.begin(), classes.end());
    law.bins.resize(static_cast<size_t>(*highest - *lowest) + 1);
    for (size_t i = 0; i < law.bins.size(); ++i)
      law.bins[i].value = *lowest + static_cast<int32_t>(i);
    for (int32_t klass : classes) ++law.bins[static_cast<size_t>(klass - *lowest)].count;
    long above = 0;
    for (size_t i = law.bins.size(); i-- > 0;) law.bins[i].cumulative = above += law.bins[i].count;
    const Bin* most = &law.bins.front();
    for (const Bin& bin : law.bins) {
      if (bin.count > most->count) most = &bin;  // the first of equal counts: the lower class
    }
    law.mode = most->value;
  }
  // An absurd correction saturates rather than overflows: no class lies beyond it.
  law.completeness = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{law.mode} + correction, INT32_MIN, INT32_MAX));

  int64_t sum = 0;  // of the classes from the completeness class up, exact
  for (const Bin& bin : law.bins) {
    if (bin.value < law.completeness) continue;
    law.n += bin.count;
    sum += static_cast<int64_t>(bin.value) * bin.count;
  }
  if (law.n < kMinimumEvents) {
    law.refusal = Refusal::tooFew;
    return law;
  }
  int64_t excess = sum - static_cast<int64_t>(law.completeness) * law.n;  // n·(mean − c), units
  if (excess == 0) {
    law.refusal = Refusal::oneClass;
    return law;
  }
  law.refusal = Refusal::none;
  double n = static_cast<double>(law.n);
  double meanExcess = static_cast<double>(excess) / n;  // m / Δ
  // One division, so that K̄ or M̄ is the nearest double to the exact mean (2.284, not
  // 2.2840000000000003).
  law.mean = static_cast<double>(sum) / (n * static_cast<double>(std::lround(1.0 / width)));
  law.slope = std::log10(1.0 + 1.0 / meanExcess) / width;
  double q = std::pow(10.0, -law.slope * width);
  law.sigma = (1.0 - q) / (width * std::log(10.0) * std::sqrt(n * q));
  // The expected count of class k ≥ c is n (1 − q) q^(k − c).
  law.lgA = std::log10(n * (1.0 - q)) + law.slope * law.valueOf(law.completeness);

  // Over deviations from the means, which keeps the digits where the classes are large.
  std::vector<std::pair<double, double>> points;
  for (const Bin& bin : law.bins) {
    if (bin.value < law.completeness || bin.count == 0) continue;
    points.emplace_back(law.valueOf(bin.value), std::log10(static_cast<double>(bin.count)));
  }
  law.lsClasses = static_cast<int>(points.size());
  if (points.size() >= 2) {
    double meanX = 0, meanY = 0;
    for (auto [x, y] : points) {
      meanX += x;
      meanY += y;
    }
    meanX /= static_cast<double>(points.size());
    meanY /= static_cast<double>(points.size());
    double sxy = 0, sxx = 0;
    for (auto [x, y] : points) {
      sxy += (x - meanX) * (y - meanY);
      sxx += (x - meanX) * (x - meanX);
    }
    double fitted = sxy / sxx;
    law.leastSquares = true;
    law.lsSlope = -fitted;
    law.lsLgA = meanY - fitted * meanX;
  }
  return law;
}

}  // namespace

Statistics computeStatistics(std::span<const Sample> samples, int32_t completenessCorrection) {
  Statistics statistics;
  statistics.events = static_cast<long>(samples.size());
  std::vector<int32_t> energy;
  std::vector<int32_t> magnitude;
  long withoutK = 0, outsideK = 0, withoutM = 0, outsideM = 0;
  for (const Sample& sample : samples) {
    auto take = [](bool has, int32_t klass, std::vector<int32_t>& to, long& without,
                   long& outside) {
      if (!has) {
        ++without;
      } else if (klass < kLowestClass || klass > kHighestClass) {
        ++outside;
      } else {
        to.push_back(klass);
      }
    };
    take(sample.hasK, sample.hasK ? energyClassOf(sample.k) : 0, energy, withoutK, outsideK);
    take(sample.hasMpsp, sample.hasMpsp ? magnitudeStepOf(sample.mpsp) : 0, magnitude, withoutM,
         outsideM);
  }
  statistics.energy = recurrenceOf(energy, 1.0, completenessCorrection);
  statistics.energy.without = withoutK;
  statistics.energy.outside = outsideK;
  statistics.magnitude = recurrenceOf(magnitude, 0.1, 0);
  statistics.magnitude.without = withoutM;
  statistics.magnitude.outside = outsideM;
  return statistics;
}

namespace {

constexpr size_t kEnergyItem = eventItemOf(&EventLine::energyClass);
constexpr size_t kMagnitudeItem = eventItemOf(&EventLine::magnitude);

// A unit that nothing else holds: the caller may keep its own connected.
rio::UnitNumber freeUnit() {
  rio::UnitNumber unit = 1;
  while (rio::isConnected(unit)) ++unit;
  return unit;
}

// Whether the columns an item took hold nothing but blanks (or lie past the line's end).
bool blankField(const rio::InputRecord& record, const rio::FieldSpan& span) {
  for (size_t i = span.first; i < span.end && i < record.length; ++i) {
    if (record.data[i] != ' ') return false;
  }
  return true;
}

// The selection as the converter makes it, which reads no text: the values alone.
int selectValues(int fd, const catalog::Window& window, std::vector<Sample>& values, bool& clean) {
  catalog::CatalogLines lines;
  if (int error = catalog::openLines(lines, freeUnit(), fd)) return error;
  EventCounters counters;
  EventLine line;
  ListedEvent listed;
  while (nextSelectedEvent(lines.unit, window.start, window.end, counters, line, listed, clean)) {
    if (catalog::fatalValue(line).any()) break;  // zumar's run ends at this event
    values.push_back({true, line.energyClass, true, line.magnitude});
  }
  catalog::closeLines(lines);
  return 0;
}

// The same selection line by line, as the checker walks it, for the columns of K and MPSP.
int selectColumns(int fd, const catalog::Window& window, std::vector<Sample>& samples) {
  catalog::CatalogLines lines;
  if (int error = catalog::openLines(lines, freeUnit(), fd)) return error;
  auto terminator = [&lines] { return catalog::readStationCell(lines.record) == kTerminatorCell; };
  while (catalog::nextLine(lines) == 0) {
    EventLine line;
    EventFieldSpans spans;
    if (readEventFields(lines.record, line, spans) != 0) break;
    int32_t date = fullDate(line.shortDate);
    bool listed = date >= window.start;
    if (listed && date > window.end) break;
    Sample sample{!blankField(lines.record, spans.spans[kEnergyItem]), line.energyClass,
                  !blankField(lines.record, spans.spans[kMagnitudeItem]), line.magnitude};
    bool ended = false;
    // A listed event holds 32 station lines at most; the next line is its next event line.
    for (int count = 0; !listed || count < kStationCells; count += listed) {
      if (catalog::nextLine(lines) != 0) {
        ended = true;
        break;
      }
      if (terminator()) break;
    }
    if (ended) break;
    if (!listed) continue;
    if (catalog::fatalValue(line).any()) break;
    samples.push_back(sample);
  }
  catalog::closeLines(lines);
  return 0;
}

}  // namespace

int collectSamples(int fd, const catalog::Window& window, std::vector<Sample>& samples,
                   bool& clean) {
  samples.clear();
  clean = false;
  std::vector<Sample> values;
  if (int error = selectValues(fd, window, values, clean)) return error;
  if (int error = selectColumns(fd, window, samples)) return error;
  // Both reads take the same events with the same values, or neither is trusted.
  auto same = [](const Sample& a, const Sample& b) {
    return std::memcmp(&a.k, &b.k, sizeof a.k) == 0 &&
           std::memcmp(&a.mpsp, &b.mpsp, sizeof a.mpsp) == 0;
  };
  if (!std::equal(values.begin(), values.end(), samples.begin(), samples.end(), same)) {
    samples.clear();
    return kSelectionDisagrees;
  }
  return 0;
}

namespace {

// Numbers as text without the locale: the decimal point is always a point.
std::string integerText(long long value) {
  char text[24];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// A class in whole units of 10^-decimals, exactly (23 in tenths: "2.3").
std::string unitsText(int32_t units, int decimals) {
  if (decimals == 0) return integerText(units);
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  int64_t magnitude = units < 0 ? -static_cast<int64_t>(units) : units;
  std::string fraction = integerText(magnitude % scale);
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  return (units < 0 ? "-" : "") + integerText(magnitude / scale) + "." + fraction;
}

std::string fixedText(double value, int places) {
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
  return written.ec == std::errc{} ? std::string(text, written.ptr) : std::string("?");
}

int decimalsOf(const Recurrence& law) {
  return law.width < 1.0 ? 1 : 0;
}

// The JSON text, built member by member; every value is {"value": ..., "unit": ...}.
struct Json {
  std::string text;
  std::vector<bool> fresh;  // per open object or array: nothing in it yet

  void next() {
    if (!fresh.back()) text += ',';
    fresh.back() = false;
    text += '\n';
    text.append(2 * fresh.size(), ' ');
  }
  void string(std::string_view value) {
    text += '"';
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        text += "\\u00";
        text += kHex[c >> 4];
        text += kHex[c & 15];
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
  }
  void key(std::string_view name) {
    next();
    string(name);
    text += ": ";
  }
  void open(char bracket) {
    text += bracket;
    fresh.push_back(true);
  }
  void close(char bracket) {
    bool empty = fresh.back();
    fresh.pop_back();
    if (!empty) {
      text += '\n';
      text.append(2 * fresh.size(), ' ');
    }
    text += bracket;
  }
  // A value as its raw JSON text (a number, null, true or false).
  void pair(std::string_view name, std::string_view value, std::string_view unit) {
    string(name);
    text += ": {\"value\": ";
    text += value;
    text += ", \"unit\": ";
    string(unit);
    text += '}';
  }
  void quantity(std::string_view name, std::string_view value, std::string_view unit) {
    next();
    pair(name, value, unit);
  }
};

std::string numberJson(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

struct ScaleNames {
  std::string_view member;  // of the document
  std::string_view unit;    // of the scale's values
  std::string_view slope;   // γ or b, as JSON names it
  std::string_view slopeUnit;
  bool corrected;  // the completeness correction applies
};
constexpr ScaleNames kEnergyNames{"energy_class", "K", "gamma", "1/K", true};
constexpr ScaleNames kMagnitudeNames{"magnitude_mpsp", "MPSP", "b", "1/MPSP", false};

constexpr std::string_view refusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::none:
      return "";
    case Refusal::tooFew:
      return "fewer than 25 events from the completeness class up";
    case Refusal::oneClass:
      return "every event from the completeness class up is in that class";
  }
  return "";
}

void recurrenceJson(Json& json, const Recurrence& law, const ScaleNames& names) {
  int decimals = decimalsOf(law);
  auto onScale = [&](int32_t units) { return unitsText(units, decimals); };
  bool any = !law.bins.empty();
  json.key(names.member);
  json.open('{');
  json.quantity("class_width", onScale(1), names.unit);
  json.quantity("counted", integerText(law.counted), "events");
  json.quantity("without_value", integerText(law.without), "events");
  json.quantity("outside_range", integerText(law.outside), "events");
  json.key("classes");
  json.open('[');
  for (const Bin& bin : law.bins) {
    json.next();  // one class to a line
    json.text += '{';
    json.pair("class", onScale(bin.value), names.unit);
    json.text += ", ";
    json.pair("events", integerText(bin.count), "events");
    json.text += ", ";
    json.pair("cumulative", integerText(bin.cumulative), "events");
    json.text += '}';
  }
  json.close(']');
  json.quantity("most_events_class", any ? onScale(law.mode) : "null", names.unit);
  if (names.corrected) {
    json.quantity("completeness_correction", onScale(law.correction), names.unit);
  }
  json.quantity("completeness_class", any ? onScale(law.completeness) : "null", names.unit);
  json.quantity("events_from_completeness", integerText(law.n), "events");
  json.key("estimated");
  json.text += law.estimated() ? "true" : "false";
  json.key("refusal");
  if (law.estimated()) {
    json.text += "null";
  } else {
    json.string(refusalName(law.refusal));
  }
  bool made = law.estimated();
  bool fitted = law.leastSquares;
  auto value = [](bool given, double number) { return given ? numberJson(number) : "null"; };
  std::string slope(names.slope);
  json.quantity("mean", value(made, law.mean), names.unit);
  json.quantity(slope, value(made, law.slope), names.slopeUnit);
  json.quantity(slope + "_sigma", value(made, law.sigma), names.slopeUnit);
  json.quantity(slope + "_line_lg_a", value(made, law.lgA), "lg events");
  json.quantity("least_squares_classes", integerText(fitted ? law.lsClasses : 0), "classes");
  json.quantity(slope + "_least_squares", value(fitted, law.lsSlope), names.slopeUnit);
  json.quantity(slope + "_least_squares_lg_a", value(fitted, law.lsLgA), "lg events");
  json.close('}');
}

}  // namespace

std::string statisticsJson(const Statistics& statistics) {
  Json json;
  json.open('{');
  json.key("window");
  json.open('{');
  json.quantity("first", integerText(statistics.window.start), "date YYYYMMDD");
  json.quantity("last", integerText(statistics.window.end), "date YYYYMMDD");
  json.close('}');
  json.quantity("events", integerText(statistics.events), "events");
  recurrenceJson(json, statistics.energy, kEnergyNames);
  recurrenceJson(json, statistics.magnitude, kMagnitudeNames);
  json.close('}');
  json.text += '\n';
  return json.text;
}

namespace {

// The words of the text for one scale.
struct ScaleWords {
  std::string_view heading;
  std::string_view rule;
  std::string_view counted;       // "events with K"
  std::string_view without;       // "without K"
  std::string_view column;        // the table's first heading
  std::string_view mode;          // "the class with the most events"
  std::string_view completeness;  // "Kmin"
  std::string_view from;          // "events of class Kmin or above"
  std::string_view mean;          // "K̄"
  std::string_view slope;         // "γ"
  std::string_view over;          // "lg N over K"
  std::string_view classes;       // "classes"
};

// The words of the text in one language.
struct Words {
  std::string_view title;
  std::string_view window;
  std::string_view events;
  std::string_view notCounted;
  std::string_view outside;
  std::string_view count;
  std::string_view cumulative;
  std::string_view correction;
  std::string_view likelihood;
  std::string_view leastSquares;
  std::string_view noLine;
  std::string_view refused;
  std::string_view tooFew;
  std::string_view oneClass;
  std::string_view none;
  bool dayFirst;  // 30.11.1999 rather than 1999-11-30
  ScaleWords energy;
  ScaleWords magnitude;
};

constexpr Words kRussian{
    "Закон повторяемости землетрясений",
    "Окно",
    "Событий в окне",
    "не учтены",
    "вне шкалы, не учтены",
    "Число",
    "Накопленное",
    "поправка",
    "максимальное правдоподобие",
    "наименьшие квадраты",
    "прямой по наименьшим квадратам нет: меньше двух классов с событиями",
    "Оценки нет",
    "от представительного класса и выше меньше 25 событий",
    "все события от представительного класса и выше — в нём самом",
    "событий нет",
    true,
    {"Энергетический класс K", "Класс события — его K, округлённый до целого (12.5 → 13).",
     "Событий с K", "без K", "K", "Класс с наибольшим числом событий",
     "Представительный класс Kmin", "событий класса Kmin и выше", "Средний класс K̄", "γ",
     "lg N по K", "классов"},
    {"Магнитуда MPSP", "Шаг события — его MPSP, округлённая до десятых (4.25 → 4.3).",
     "Событий с MPSP", "без MPSP", "MPSP", "Шаг с наибольшим числом событий",
     "Представительная магнитуда Mc", "событий с MPSP ≥ Mc", "Средняя магнитуда M̄", "b",
     "lg N по MPSP", "шагов"},
};

constexpr Words kEnglish{
    "The recurrence law of the earthquakes",
    "Window",
    "Events in the window",
    "not counted",
    "off the scale, not counted",
    "Events",
    "Cumulative",
    "correction",
    "maximum likelihood",
    "least squares",
    "no least-squares line: fewer than two classes hold events",
    "No estimate",
    "fewer than 25 events from the completeness class up",
    "every event from the completeness class up is in that class",
    "no events",
    false,
    {"Energy class K", "An event's class is its K rounded to a whole number (12.5 → 13).",
     "Events with K", "without K", "K", "The class with the most events",
     "The completeness class Kmin", "events of class Kmin or above", "Mean class K̄", "γ",
     "lg N over K", "classes"},
    {"Magnitude MPSP", "An event's step is its MPSP rounded to tenths (4.25 → 4.3).",
     "Events with MPSP", "without MPSP", "MPSP", "The step with the most events",
     "The completeness magnitude Mc", "events with MPSP ≥ Mc", "Mean magnitude M̄", "b",
     "lg N over MPSP", "steps"},
};

constexpr const Words* kWords[] = {&kRussian, &kEnglish};

std::string dateText(int32_t date, bool dayFirst) {
  auto two = [](int value) { return std::string(value < 10 ? "0" : "") + integerText(value); };
  std::string year = integerText(date / 10000);
  std::string month = two(date / 100 % 100);
  std::string day = two(date % 100);
  return dayFirst ? day + "." + month + "." + year : year + "-" + month + "-" + day;
}

// `text` right-aligned in `width` columns (of characters, not bytes).
std::string rightAligned(std::string_view text, size_t width) {
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  std::string out(width > characters ? width - characters : 0, ' ');
  return out.append(text);
}

void recurrenceText(std::string& out, const Recurrence& law, const Words& words,
                    const ScaleWords& scale) {
  int decimals = decimalsOf(law);
  auto onScale = [&](int32_t units) { return unitsText(units, decimals); };
  auto line = [&out](std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) out.append(piece);
    out += '\n';
  };
  line({"\n", scale.heading});
  line({scale.rule});
  std::string counts = integerText(law.counted);
  std::string without = integerText(law.without);
  if (law.outside > 0) {
    std::string outside = integerText(law.outside);
    line({scale.counted, ": ", counts, "; ", scale.without, ": ", without, " (", words.notCounted,
          "); ", outside, " ", words.outside});
  } else {
    line({scale.counted, ": ", counts, "; ", scale.without, ": ", without, " (", words.notCounted,
          ")"});
  }
  if (law.bins.empty()) {
    line({words.refused, ": ", words.none});
    return;
  }
  constexpr size_t kColumn = 12;
  line({rightAligned(scale.column, 6), rightAligned(words.count, kColumn),
        rightAligned(words.cumulative, kColumn)});
  for (const Bin& bin : law.bins) {
    line({rightAligned(onScale(bin.value), 6), rightAligned(integerText(bin.count), kColumn),
          rightAligned(integerText(bin.cumulative), kColumn)});
  }
  std::string completeness = onScale(law.completeness);
  std::string n = integerText(law.n);
  if (law.correction != 0) {
    std::string correction = (law.correction > 0 ? "+" : "") + onScale(law.correction);
    line({scale.mode, ": ", onScale(law.mode), "; ", words.correction, " ", correction});
  } else {
    line({scale.mode, ": ", onScale(law.mode)});
  }
  line({scale.completeness, " = ", completeness, "; ", scale.from, ": n = ", n});
  if (!law.estimated()) {
    line({words.refused, ": ", law.refusal == Refusal::tooFew ? words.tooFew : words.oneClass});
    return;
  }
  line({scale.mean, " = ", fixedText(law.mean, decimals + 2)});
  line({scale.slope, " (", words.likelihood, ") = ", fixedText(law.slope, 3), " ± ",
        fixedText(law.sigma, 3)});
  if (law.leastSquares) {
    line({scale.slope, " (", words.leastSquares, ", ", scale.over, ", ", scale.classes, ": ",
          integerText(law.lsClasses), ") = ", fixedText(law.lsSlope, 3)});
  } else {
    line({words.noLine});
  }
}

}  // namespace

std::string statisticsText(const Statistics& statistics, Language language) {
  const Words& words = *kWords[static_cast<int>(language)];
  std::string out;
  out.append(words.title).append("\n");
  if (statistics.window.start != 0 || statistics.window.end != 0) {
    out.append(words.window).append(": ");
    out += dateText(statistics.window.start, words.dayFirst) + " – " +
           dateText(statistics.window.end, words.dayFirst) + "\n";
  }
  out.append(words.events).append(": ").append(integerText(statistics.events)).append("\n");
  recurrenceText(out, statistics.energy, words, words.energy);
  recurrenceText(out, statistics.magnitude, words, words.magnitude);
  return out;
}

namespace {

// Writes `text` as the file `name` in `directory`: 0 or the errno of the failure.
int writeFile(const char* directory, const char* name, const std::string& text) {
  std::string path = std::string(directory) + "/" + name;
  const rio::PlatformCalls& calls = rio::platform();
  int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = calls.write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int error = wrote < 0 ? errno : EIO;
      calls.close(fd);
      return error;
    }
    done += static_cast<size_t>(wrote);
  }
  return calls.close(fd) == 0 ? 0 : errno;
}

}  // namespace

int writeStatistics(const Statistics& statistics, Language language, const char* directory) {
  if (int error = writeFile(directory, "statistics.json", statisticsJson(statistics))) return error;
  return writeFile(directory, "statistics.txt", statisticsText(statistics, language));
}

}  // namespace zumar::stats
