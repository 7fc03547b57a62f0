#include "zumar/listing.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "catalog/event_line.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/output.h"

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

// Cell J of the station table starts a continuation line unless it is blank or the end marker.
bool startsContinuation(const StationCell& cell) {
  return !(cell == kBlankCell || cell == kEndMarker);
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

void writeEventLines(rio::UnitNumber unit, const ListedEvent& event) {
  const StationCell* cells = event.stations;
  withListedValues(
      event, [&](const auto&... values) __attribute__((always_inline)) {
        rio::writeLaidOut<kEventLayout>(unit, rio::StatusRequest::none, values..., cells[0].view(),
                                        cells[1].view(), cells[2].view(), cells[3].view(),
                                        cells[4].view(), cells[5].view(), cells[6].view(),
                                        cells[7].view());
      });

  for (const StationCell* line = cells + kCellsPerLine; line < cells + kStationCells;
       line += kCellsPerLine) {
    if (!startsContinuation(line[0])) break;
    rio::writeLaidOut<kContinuationLayout>(
        unit, rio::StatusRequest::none, line[0].view(), line[1].view(), line[2].view(),
        line[3].view(), line[4].view(), line[5].view(), line[6].view(), line[7].view());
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
