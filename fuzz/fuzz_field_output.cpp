// Field-list output of arbitrary values: the listing's and the console's field lists
// (and lists parsed from the input's own notation) with values decoded from the bytes,
// the listing's typed statements against the generic way and the listing's own way of
// making its lines against the typed statements, and the editing of arbitrary
// integers and reals, each exactly w characters wide.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/output.h"
#include "recordio/platform.h"
#include "zumar/listing.h"

namespace {

// The listing's field lists besides the event line, as the listing writes them.
constexpr auto kHeading = rio::fieldList(
    R"(T40, "Полевая Обсерватория ВРМ ", /, T31, "Северная сейсмометрическая партия Ведрунья", /)");
constexpr auto kNumberRecord =
    rio::fieldList(R"(T31, "ОПЕРАТИВНЫЙ СЕЙСМОЛОГИЧЕСКИЙ  КАТАЛОГ N ", A2)");
constexpr auto kTitleRecord = rio::fieldList("T41, A30");
constexpr auto kRuleLine = rio::fieldList(R"(110("-"))");
constexpr auto kContinuation = rio::fieldList("T80, 8A4");
constexpr auto kSummary =
    rio::fieldList(R"(/, " Считано событий ", I6, /, " Записано событий ", I6, /)");
constexpr auto kTitleEcho = rio::fieldList("1X, A30");
constexpr auto kClosingHead = rio::fieldList(R"(/, T8, "Условные  обозначения")");

const rio::FieldList* const kLists[] = {&zumar::eventLineFields(),
                                        &kHeading,
                                        &kNumberRecord,
                                        &kTitleRecord,
                                        &kRuleLine,
                                        &kContinuation,
                                        &kSummary,
                                        &kTitleEcho,
                                        &kClosingHead};
constexpr size_t kListCount = sizeof kLists / sizeof kLists[0];

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t position = 0;

  bool empty() const { return position >= size; }
  uint8_t byte() { return position < size ? data[position++] : 0; }
  template <typename T>
  T take() {
    T value{};
    uint8_t raw[sizeof(T)] = {};
    for (uint8_t& b : raw) b = byte();
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }
  // A finite single-precision value: Fw.d only ever meets finite values.
  float finiteReal() {
    float value = take<float>();
    return fuzz::isFinite(value) ? value : 0.0f;
  }
};

constexpr size_t kMaxValues = 64;
char characterStore[kMaxValues][40];

// A value for a data field: mostly of its kind, now and then of another.
rio::OutputValue valueFor(const rio::Field* field, Bytes& in, size_t index, bool& mismatched) {
  uint8_t tag = in.byte();
  rio::FieldKind kind = field ? field->kind : rio::FieldKind::integer;
  if ((tag & 0xF0) == 0xF0) {
    kind = static_cast<rio::FieldKind>(static_cast<int>(rio::FieldKind::integer) + tag % 3);
    mismatched = mismatched || field == nullptr || kind != field->kind;
  }
  switch (kind) {
    case rio::FieldKind::real:
      return rio::OutputValue(in.finiteReal());
    case rio::FieldKind::character: {
      size_t length = 1 + in.byte() % sizeof characterStore[index];
      for (size_t i = 0; i < length; ++i) characterStore[index][i] = static_cast<char>(in.byte());
      return rio::OutputValue(std::string_view(characterStore[index], length));
    }
    default:
      switch (tag % 3) {
        case 0:
          return rio::OutputValue(in.take<int8_t>());
        case 1:
          return rio::OutputValue(in.take<int16_t>());
        default:
          return rio::OutputValue(in.take<int32_t>());
      }
  }
}

struct Collected {
  size_t records = 0;
  size_t longest = 0;
};

int collect(void* context, std::string_view record) {
  Collected& collected = *static_cast<Collected*>(context);
  ++collected.records;
  if (record.size() > collected.longest) collected.longest = record.size();
  return 0;
}

// Lists whose walk is longer than this are left out: the repeat counts of a list
// written by the fuzzer multiply into records of any length.
constexpr size_t kMaxWalk = 4096;

// A statement over one list: values for its data fields in order, maybe fewer or more.
void formatStatement(const rio::FieldList& list, Bytes& in) {
  size_t dataFields = 0;
  size_t walked = 0;
  rio::FieldWalker walker(list);
  while (const rio::Field* field = walker.next()) {
    if (++walked > kMaxWalk) return;
    if (rio::isDataField(field->kind)) ++dataFields;
    if (field->kind != rio::FieldKind::literal && field->width > kMaxWalk) return;
  }
  uint8_t shape = in.byte();
  size_t count = dataFields;
  if (shape % 4 == 1) count = dataFields > 0 ? shape / 4 % dataFields : 0;
  if (shape % 4 == 2 && dataFields > 0) count = dataFields + shape / 4 % 8;
  if (count > kMaxValues) count = kMaxValues;

  std::vector<rio::OutputValue> values;
  values.reserve(count);
  bool mismatched = false;
  rio::FieldWalker fields(list);
  for (size_t i = 0; i < count; ++i) {
    const rio::Field* field = fields.next();
    while (field && !rio::isDataField(field->kind)) field = fields.next();
    if (!field) {
      fields.restart();
      field = fields.next();
      while (field && !rio::isDataField(field->kind)) field = fields.next();
    }
    values.push_back(valueFor(field, in, i, mismatched));
  }

  Collected collected;
  int status = rio::formatRecords(list, values, {collect, &collected});
  fuzz::check(status == 0 || status == 6205 || status == 6206 || status == 6207);
  if (!mismatched) fuzz::check(status == 0);
  if (&list == &zumar::eventLineFields() && count == dataFields && status == 0) {
    fuzz::check(collected.records == 1 && collected.longest == 111);
  }
  if (&list == &kContinuation && count == dataFields && status == 0) {
    fuzz::check(collected.records == 1 && collected.longest == 111);
  }
}

// The listing's typed statements: a layout for a template argument stands at namespace
// scope, so the event list is copied here; the generic way uses the listing's own.
constexpr auto kEventLine = rio::fieldList(
    "I3, 1X, I8, 2(1X, 2I1), 1X, F4.1, 2(1X, F5.2), I3, 1X, F4.1, I3, 1X, F3.1, 2X, I3, 1X, "
    "3F7.2, 2X, 8A4");
constexpr auto kEventLayout = rio::outputLayout(kEventLine);
constexpr auto kContinuationLayout = rio::outputLayout(kContinuation);

int keep(void* context, std::string_view record) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(record);
  return 0;
}

// The one record both ways must make, from the same values.
void checkTyped(const rio::FieldList& list, std::span<const rio::OutputValue> values,
                std::string_view typed) {
  std::vector<std::string> records;
  fuzz::check(rio::formatRecords(list, values, {keep, &records}) == 0);
  fuzz::check(records.size() == 1 && records[0] == typed);
}

// The event line's values, then its eight cells, as the listing hands them over.
template <class Use>
auto withEventValues(const zumar::catalog::ListedEvent& e, const std::string_view* c, Use use) {
  return use(e.sequence, e.date, e.hourTens, e.hourUnits, e.minuteTens, e.minuteUnits, e.seconds,
             e.latitude, e.longitude, e.depth, e.energyClass, e.stationCount, e.magnitude,
             e.minDistance, e.rms, e.erh, e.erz, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// The listing's own way of making its lines against the typed statement, field by
// field, over the event's values with cells of four bytes each from the bytes.
void checkListingLines(zumar::catalog::ListedEvent& e, Bytes& in) {
  std::string_view cells[8];
  for (size_t k = 0; k < 32; ++k) {
    for (char& byte : e.stations[k].bytes) byte = static_cast<char>(in.byte());
    if (k < 8) cells[k] = e.stations[k].view();
  }
  char listed[rio::detail::kInlineRecord];
  char typed[rio::detail::kInlineRecord];
  size_t length = withEventValues(e, cells, [&typed](const auto&... values) {
    return rio::assembleLaidOut<kEventLayout>(typed, values...);
  });
  fuzz::check(zumar::assembleEventLine(listed, e) == length);
  fuzz::check(std::memcmp(listed, typed, length) == 0);
  for (size_t line = 8; line < 32; line += 8) {
    length = rio::assembleLaidOut<kContinuationLayout>(
        typed, e.stations[line].view(), e.stations[line + 1].view(), e.stations[line + 2].view(),
        e.stations[line + 3].view(), e.stations[line + 4].view(), e.stations[line + 5].view(),
        e.stations[line + 6].view(), e.stations[line + 7].view());
    fuzz::check(zumar::assembleContinuationLine(listed, e.stations + line) == length);
    fuzz::check(std::memcmp(listed, typed, length) == 0);
  }
}

// An event line, or a continuation line, from the bytes: cells of 0 to 8 bytes, so that
// short and cut cells come up.
void checkTypedLines(bool continuation, Bytes& in) {
  std::string_view cells[8];
  for (size_t k = 0; k < 8; ++k) {
    size_t length = in.byte() % 9;
    for (size_t i = 0; i < length; ++i) characterStore[k][i] = static_cast<char>(in.byte());
    cells[k] = std::string_view(characterStore[k], length);
  }
  char typed[rio::detail::kInlineRecord];
  if (continuation) {
    size_t length = rio::assembleLaidOut<kContinuationLayout>(
        typed, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7]);
    const rio::OutputValue values[] = {cells[0], cells[1], cells[2], cells[3],
                                       cells[4], cells[5], cells[6], cells[7]};
    return checkTyped(kContinuation, values, {typed, length});
  }
  zumar::catalog::ListedEvent e;
  e.sequence = in.take<int32_t>(), e.date = in.take<int32_t>();
  e.hourTens = in.take<int16_t>(), e.hourUnits = in.take<int16_t>();
  e.minuteTens = in.take<int8_t>(), e.minuteUnits = in.take<int8_t>();
  e.seconds = in.finiteReal(), e.latitude = in.finiteReal(), e.longitude = in.finiteReal();
  e.depth = in.take<int32_t>(), e.energyClass = in.finiteReal();
  e.stationCount = in.take<int16_t>(), e.magnitude = in.finiteReal();
  e.minDistance = in.take<int32_t>();
  e.rms = in.finiteReal(), e.erh = in.finiteReal(), e.erz = in.finiteReal();
  size_t length = withEventValues(e, cells, [&typed](const auto&... values) {
    return rio::assembleLaidOut<kEventLayout>(typed, values...);
  });
  const auto values = withEventValues(e, cells, [](const auto&... each) {
    return std::array<rio::OutputValue, sizeof...(each)>{each...};
  });
  checkTyped(zumar::eventLineFields(), values, {typed, length});
  checkListingLines(e, in);
}

void checkInteger(int32_t value, int width) {
  char out[320];
  std::memset(out, 0x7E, sizeof out);
  rio::editInteger(value, width, out);
  for (int i = width; i < static_cast<int>(sizeof out); ++i) fuzz::check(out[i] == 0x7E);
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  if (length > width) {
    for (int i = 0; i < width; ++i) fuzz::check(out[i] == '*');
    return;
  }
  for (int i = 0; i < width - length; ++i) fuzz::check(out[i] == ' ');
  fuzz::check(std::memcmp(out + width - length, digits, static_cast<size_t>(length)) == 0);
}

// Length of the shortest text of x with d decimals under the editing rules, from the
// C library's exact decimal expansion; it may differ by one from the editor's where
// rounding ties or the seven-digit cut carry into a new digit.
int plainLength(float x, int decimals) {
  static char text[1024];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(static_cast<double>(x)));
  bool nonzero = false;
  for (int i = 0; i < n; ++i) nonzero = nonzero || (text[i] >= '1' && text[i] <= '9');
  int length = n;
  if (decimals == 0) length += 1;                             // the point
  if (decimals > 0 && text[0] == '0') length -= 1;            // no zero in front of it
  if (decimals == 0 && text[0] == '0' && n == 1) length = 2;  // "0."
  if (x < 0 && nonzero) length += 1;
  return length;
}

void checkReal(float value, int width, int decimals) {
  char out[320];
  std::memset(out, 0x7E, sizeof out);
  rio::editReal(value, width, decimals, out);
  for (int i = width; i < static_cast<int>(sizeof out); ++i) fuzz::check(out[i] == 0x7E);
  bool stars = true;
  for (int i = 0; i < width; ++i) stars = stars && out[i] == '*';
  int plain = plainLength(value, decimals);
  if (stars) {
    fuzz::check(plain >= width);
    return;
  }
  fuzz::check(plain <= width + 1);
  int start = 0;
  while (start < width && out[start] == ' ') ++start;
  std::string_view text(out + start, static_cast<size_t>(width - start));
  fuzz::check(!text.empty());
  for (char c : text) fuzz::check((c >= '0' && c <= '9') || c == '-' || c == '.');
  size_t point = text.find('.');
  fuzz::check(point != std::string_view::npos &&
              text.find('.', point + 1) == std::string_view::npos);
  fuzz::check(text.size() - point - 1 == static_cast<size_t>(decimals));
  if (text[0] == '0') fuzz::check(text == "0.");
  if (text[0] == '-') {
    fuzz::check(text.find_first_of("123456789") != std::string_view::npos);
    fuzz::check(text.size() > 1 && text[1] != '0' && text.find('-', 1) == std::string_view::npos);
  }
  if (decimals <= 300) {
    char copy[330];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    double shown = std::strtod(copy, nullptr);
    double exact = value;
    double allowed = 0.5 * std::pow(10.0, -decimals) + 5e-6 * std::fabs(exact);
    fuzz::check(std::fabs(shown - exact) <= allowed * (1 + 1e-9) + 1e-300);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::exitAborts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::FloatingPointTraps traps;
  Bytes in{data, size};
  uint8_t choice = in.byte();
  if (choice % 4 == 0) {
    // Fields edited on their own, at any width the notation allows a list to hold.
    while (!in.empty()) {
      int width = 1 + in.byte() % 255;
      int decimals = in.byte() % (width + 1);
      checkInteger(in.take<int32_t>(), width);
      checkReal(in.finiteReal(), width, decimals);
    }
    return 0;
  }
  if (choice % 4 == 1) {
    // A list written in the input's own notation, up to the first NUL byte.
    size_t end = in.position;
    while (end < size && data[end] != 0) ++end;
    std::string_view notation(reinterpret_cast<const char*>(data) + in.position, end - in.position);
    in.position = end < size ? end + 1 : end;
    rio::FieldList list = rio::parseFieldList(notation);
    if (!list.valid) return 0;
    formatStatement(list, in);
    return 0;
  }
  const rio::FieldList& list = *kLists[choice / 4 % kListCount];
  formatStatement(list, in);
  // What bytes are left (zeros past the end) go to the typed statement of the same line.
  if (&list == &zumar::eventLineFields() || &list == &kContinuation)
    checkTypedLines(&list == &kContinuation, in);
  return 0;
}
