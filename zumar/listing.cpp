#include "zumar/listing.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "catalog/event_line.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/output.h"
#include "zumar/listing_sse.h"

namespace zumar {

using catalog::kBlankCell;
using catalog::kCellsPerLine;
using catalog::kEndMarker;
using catalog::kListingEventLine;
using catalog::kStationCells;
using catalog::ListedEvent;
using catalog::StationCell;
using catalog::withListedValues;

namespace {

constexpr auto kRuleLine = rio::fieldList(R"(110("-"))");

// Records 1-3: the final slash ends record 2 and the end of the list leaves record 3 empty.
constexpr auto kOrganisation = rio::fieldList(
    R"(T40, "Полевая Обсерватория ВРМ ", /, T31, "Северная сейсмометрическая партия Ведрунья", /)");

// Records 4-7: after A2, its one value, the list runs on through the slashes to its end.
constexpr auto kCatalogName =
    rio::fieldList(R"~(T31, "ОПЕРАТИВНЫЙ СЕЙСМОЛОГИЧЕСКИЙ  КАТАЛОГ N ", A2, /, )~"
                   R"~(T31, "       по региону  Северный Кавказ ", /, )~"
                   R"~(T30, "(Приложение к оперативному сейсмологическому", /, )~"
                   R"~(T31, "       каталогу   В Е Д А   ПО ВРМ)")~");

constexpr auto kTitle = rio::fieldList("T41, A30");

constexpr auto kColumnGroups = rio::fieldList(
    R"(T13, "Основные параметры гипоцентра", T61, "Статистические", T85, "Коды станций")");

constexpr auto kColumnGroupsSecond = rio::fieldList(R"(T61, "оценки решения")");

constexpr auto kColumnNames = rio::fieldList(
    R"("   NN  DATE    ORIGIN    LAT  LONG   H   K Nст MAG  DMIN    RMS    ERH    ERZ")");

constexpr auto kColumnUnits = rio::fieldList(
    R"("      г м д   ч м сек   град  град  км         MPSP  км     сек    км     км ")");

constexpr auto kColumnNumbers = rio::fieldList(
    R"("        1        2        3     4    5          6     7      8      9     10 ")");

constexpr auto kContinuationLine = rio::fieldList("T80, 8A4");

// The two statements of every event, laid out once.
constexpr auto kEventLayout = rio::outputLayout(kListingEventLine);
constexpr auto kContinuationLayout = rio::outputLayout(kContinuationLine);

constexpr auto kStationNote =
    rio::fieldList(R"(" ПРИМЕЧАНИЕ:   BEY GUM KIV KNG KYB MIC NAG - станции  КМВ полигона.")");

// The leading slash ends an empty record first.
constexpr auto kLegendHeading = rio::fieldList(R"(/, T8, "Условные  обозначения")");

// Records 5-16, one literal a record.
constexpr auto kLegend = rio::fieldList(
    R"~("  DATE   - дата ( год, месяц, день)", /, )~"
    R"~("  ORIGIN - время возникновения землетрясения ( час,мин,сек - по  Гринвичу )", /, )~"
    R"~("  LAT    - северная  широта  в градусах", /, )~"
    R"~("  LONG   - восточная долгота в градусах", /, )~"
    R"~("  H      - глубина в км", /, )~"
    R"~("  K      - энергетический класс", /, )~"
    R"~("  Nст    - число станций, участвующих в определении гипоцентра", /, )~"
    R"~("  MPSP   - магнитуда MPSP", /, )~"
    R"~("  DMIN   - минимальное эпицентральное расстояние в км", /, )~"
    R"~("  RMS    - стандартная ошибка времени возникновения землетрясения в сек", /, )~"
    R"~("  ERH    - стандартная ошибка эпицентра в км", /, )~"
    R"~("  ERZ    - стандартная ошибка глубины в км")~");

constexpr auto kProcessedBy =
    rio::fieldList(R"(T35, "Ответственный за обработку   Мерцалинова А.С.")");

constexpr auto kCompiledBy = rio::fieldList(R"(T50, "Составитель   Ладомирова О.Н.")");

// The leading slash ends an empty record first.
constexpr auto kAddress = rio::fieldList(
    R"(/, T3, "Адрес: 100000 г.Ведрогорск, Ведринской области, улица Полевая, д.7, ВЕДА ПО ВРМ.")");

void writeText(rio::UnitNumber unit, const rio::FieldList& list) {
  rio::writeFormatted(unit, list, std::span<const rio::OutputValue>{});
}

// Cell J of the station table starts a continuation line unless it is blank or the end
// marker: two comparisons, not a branch between them.
unsigned startsContinuation(const StationCell& cell) {
  return static_cast<unsigned>(!(cell == kBlankCell)) &
         static_cast<unsigned>(!(cell == kEndMarker));
}

}  // namespace

const rio::FieldList& eventLineFields() {
  return kListingEventLine;
}

void writeHeadingBlock(rio::UnitNumber unit, std::string_view catalogNumber,
                       std::string_view catalogTitle) {
  writeText(unit, kOrganisation);
  rio::writeFormatted(unit, kCatalogName, {catalogNumber});
  rio::writeFormatted(unit, kTitle, {catalogTitle});
  writeText(unit, kRuleLine);
  writeText(unit, kColumnGroups);
  writeText(unit, kColumnGroupsSecond);
  writeText(unit, kRuleLine);
  writeText(unit, kColumnNames);
  writeText(unit, kColumnUnits);
  writeText(unit, kRuleLine);
  writeText(unit, kColumnNumbers);
  writeText(unit, kRuleLine);
}

namespace {

constexpr size_t kEventLength = rio::laidOutLength<kEventLayout>;
constexpr size_t kContinuationLength = rio::laidOutLength<kContinuationLayout>;

// Both lines end with the station cells, side by side, which are copied as one block.
constexpr size_t cellsColumn(const rio::OutputLayout& layout, size_t length) {
  size_t column = length - kCellsPerLine * catalog::kCellWidth;
  size_t cells = 0;
  for (size_t i = 0; i < layout.firstPass; ++i) {
    const rio::OutputStep& step = layout.steps[i];
    if (step.kind != rio::FieldKind::character) continue;
    if (step.column != column || step.width != catalog::kCellWidth || step.clear != 0) return 0;
    cells += step.count;
  }
  return cells == kCellsPerLine ? column : 0;
}
constexpr size_t kEventCells = cellsColumn(kEventLayout, kEventLength);
constexpr size_t kContinuationCells = cellsColumn(kContinuationLayout, kContinuationLength);
static_assert(kEventCells != 0 && kContinuationCells != 0, "eight A4 cells end each line");
static_assert(kContinuationLayout.firstPass == 1, "a continuation line holds the cells alone");

void putCells(char* at, const StationCell* cells) {
  std::memcpy(at, cells, kCellsPerLine * sizeof(StationCell));
}

// The event line the slow way: each field edited by the typed statement.
[[gnu::always_inline]] inline void editEventLine(char* record, const ListedEvent& event) {
  const StationCell* cells = event.stations;
  withListedValues(
      event, [&](const auto&... values) __attribute__((always_inline)) {
        rio::assembleLaidOut<kEventLayout>(record, values..., cells[0].view(), cells[1].view(),
                                           cells[2].view(), cells[3].view(), cells[4].view(),
                                           cells[5].view(), cells[6].view(), cells[7].view());
      });
}

#if ZUMAR_HAS_SSSE3

using Reals = sse::RealColumns<kEventLayout>;
constexpr auto& kTexts = rio::detail::kLaidOutTexts<kEventLayout>;

// The listed value that the layout's value `index` takes.
template <size_t index>
[[gnu::always_inline]] inline const auto& listedValue(const ListedEvent& event) {
  return event.*std::get<index>(catalog::kListedItems).member;
}

// A column of the line that no text takes.
constexpr bool isBlankColumn(size_t column) {
  for (const rio::detail::LaidOutText& text : kTexts)
    if (column >= text.column && column < text.column + text.width) return false;
  return column < kEventLength;
}

// The integer texts, each editor writing every column of its field. The line has no
// literal, and its real fields and cells are put otherwise.
template <size_t... index>
[[gnu::always_inline]] inline void putIntegers(char* record, const ListedEvent& event,
                                               std::index_sequence<index...>) {
  auto put = [&](auto number) __attribute__((always_inline)) {
    constexpr rio::detail::LaidOutText text = kTexts[decltype(number)::value];
    static_assert(text.kind != rio::FieldKind::literal);
    if constexpr (text.kind == rio::FieldKind::integer) {
      const auto value = listedValue<text.value>(event);
      if constexpr (text.width == 3 && isBlankColumn(text.column + 3)) {
        // The field's three columns and the blank after it, in one store.
        std::memcpy(record + text.column, rio::detail::shortIntegerText<3>(value), 4);
      } else {
        rio::detail::putIntegerField<text.width>(value, record + text.column);
      }
    }
  };
  (put(std::integral_constant<size_t, index>{}), ...);
}

// The lanes that the vector way left, each by the typed editor of its field.
template <size_t... index>
[[gnu::always_inline]] inline void editLeftReals(char* record, const ListedEvent& event,
                                                 unsigned left, std::index_sequence<index...>) {
  auto edit = [&](auto number) __attribute__((always_inline)) {
    constexpr size_t i = decltype(number)::value;
    constexpr sse::RealLane lane = Reals::lanes[i];
    if (left & (1u << i))
      rio::detail::putRealField<lane.width, lane.decimals>(listedValue<lane.value>(event),
                                                           record + lane.column);
  };
  (edit(std::integral_constant<size_t, index>{}), ...);
}

template <size_t first>
[[gnu::always_inline]] inline __m128 fourReals(const ListedEvent& event) {
  return _mm_setr_ps(listedValue<Reals::lanes[first].value>(event),
                     listedValue<Reals::lanes[first + 1].value>(event),
                     listedValue<Reals::lanes[first + 2].value>(event),
                     listedValue<Reals::lanes[first + 3].value>(event));
}

// The event line from columns laid out once: blanks in front of the real columns, the
// real columns eight lanes at a time, the integers by their editors, the cells in one
// copy, and any real the lanes left by its editor.
[[gnu::always_inline]] inline void placeEventLine(char* record, const ListedEvent& event) {
  static_assert(kEventCells >= sse::kRealsFrom + 16 * (sse::kRealBlocks - 1) &&
                    kEventCells <= sse::kRealsFrom + 16 * sse::kRealBlocks &&
                    kEventCells + kCellsPerLine * catalog::kCellWidth == kEventLength,
                "the real columns' blocks reach the cells, which end the line");
  std::memset(record, ' ', sse::kRealsFrom);
  unsigned left = sse::putReals<kEventLayout>(fourReals<0>(event), fourReals<4>(event), record);
  putIntegers(record, event, std::make_index_sequence<kTexts.size()>{});
  putCells(record + kEventCells, event.stations);
  if (left != 0) [[unlikely]]
    editLeftReals(record, event, left, std::make_index_sequence<sse::kRealLanes>{});
}

#else

[[gnu::always_inline]] inline void placeEventLine(char* record, const ListedEvent& event) {
  editEventLine(record, event);
}

#endif

void placeContinuationLine(char* record, const StationCell* line) {
  std::memset(record, ' ', kContinuationCells);
  putCells(record + kContinuationCells, line);
}

// A record that the unit's buffer has no room for, assembled on the stack; apart, so that
// the assembly in the buffer is inlined once.
template <size_t length, class Place>
[[gnu::noinline]] void writeUnplaced(rio::UnitNumber unit, const Place& place) {
  char record[length];
  place(record);
  rio::writeUnplacedRecord(unit, std::string_view(record, length), rio::StatusRequest::none);
}

// Assembles a record in the unit's buffer where it has room, else on the stack.
template <size_t length, class Place>
[[gnu::always_inline]] inline void writePlaced(rio::UnitNumber unit, const Place& place) {
  if (char* room = rio::beginPlacedRecord(unit, length)) [[likely]] {
    place(room);
    rio::endPlacedRecord(length);
    return;
  }
  writeUnplaced<length>(unit, place);
}

}  // namespace

size_t assembleEventLine(char* record, const ListedEvent& event) {
  placeEventLine(record, event);
  return kEventLength;
}

size_t editEventLineByFields(char* record, const ListedEvent& event) {
  editEventLine(record, event);
  return kEventLength;
}

size_t assembleContinuationLine(char* record, const StationCell* line) {
  placeContinuationLine(record, line);
  return kContinuationLength;
}

void writeEventLines(rio::UnitNumber unit, const ListedEvent& event) {
  writePlaced<kEventLength>(
      unit, [&](char* record) __attribute__((always_inline)) { placeEventLine(record, event); });
  // The continuation lines that follow, counted without a branch for each: a line is
  // written only when the ones before it are.
  const StationCell* cells = event.stations;
  unsigned second = startsContinuation(cells[kCellsPerLine]);
  unsigned third = second & startsContinuation(cells[2 * kCellsPerLine]);
  unsigned fourth = third & startsContinuation(cells[3 * kCellsPerLine]);
  static_assert(kStationCells == 4 * kCellsPerLine);
  unsigned lines = second + third + fourth;
  for (unsigned k = 1; k <= lines; ++k) {
    const StationCell* line = cells + k * kCellsPerLine;
    writePlaced<kContinuationLength>(unit,
                                     [&](char* record) { placeContinuationLine(record, line); });
  }
}

void writeClosingBlock(rio::UnitNumber unit) {
  writeText(unit, kRuleLine);
  writeText(unit, kStationNote);
  writeText(unit, kLegendHeading);
  writeText(unit, kLegend);
  writeText(unit, kProcessedBy);
  writeText(unit, kCompiledBy);
  writeText(unit, kAddress);
}

}  // namespace zumar
