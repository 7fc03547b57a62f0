// The event line described once: the catalog line's items (name, member, width, the
// listing column it shows in) and the listing's columns, from which the reader's items,
// the listing's values, the findings' names and the digest, and written event lines are
// made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "catalog/listed_event.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/fields/input.h"

namespace zumar::catalog {

// The columns of an event line as read (columns 47-54 are read and then ignored).
struct EventLine {
  int32_t shortDate = 0;
  int16_t hourTens = 0;
  int16_t hourUnits = 0;
  int8_t minuteTens = 0;
  int8_t minuteUnits = 0;
  float seconds = 0.0f;
  int32_t latitudeDegrees = 0;
  float latitudeMinutes = 0.0f;
  int32_t longitudeDegrees = 0;
  float longitudeMinutes = 0.0f;
  float depth = 0.0f;
  float magnitude = 0.0f;
  float energyClass = 0.0f;
  int32_t ignored1 = 0;
  int32_t ignored2 = 0;
  float minDistance = 0.0f;
  float rms = 0.0f;
  float erh = 0.0f;
  float erz = 0.0f;
};

// The listing's numeric columns of an event line, in their order (the station codes
// follow them).
enum class ListingColumn : int8_t {
  sequence,
  date,
  hourTens,
  hourUnits,
  minuteTens,
  minuteUnits,
  seconds,
  latitude,
  longitude,
  depth,
  energyClass,
  stationCount,
  magnitude,
  minDistance,
  rms,
  erh,
  erz,
  none,  // an item the listing does not show
};

// One item of the catalog's event line.
template <class Member>
struct EventItem {
  const char* name;  // as the findings name it
  Member EventLine::*member;
  uint8_t width;
  ListingColumn listing;
};

// In the order of the field list below.
inline constexpr std::tuple kEventItems{
    EventItem<int32_t>{"short date", &EventLine::shortDate, 6, ListingColumn::date},
    EventItem<int16_t>{"hour tens digit", &EventLine::hourTens, 1, ListingColumn::hourTens},
    EventItem<int16_t>{"hour units digit", &EventLine::hourUnits, 1, ListingColumn::hourUnits},
    EventItem<int8_t>{"minute tens digit", &EventLine::minuteTens, 1, ListingColumn::minuteTens},
    EventItem<int8_t>{"minute units digit", &EventLine::minuteUnits, 1, ListingColumn::minuteUnits},
    EventItem<float>{"origin seconds", &EventLine::seconds, 4, ListingColumn::seconds},
    EventItem<int32_t>{"latitude degrees", &EventLine::latitudeDegrees, 4, ListingColumn::latitude},
    EventItem<float>{"latitude minutes", &EventLine::latitudeMinutes, 4, ListingColumn::latitude},
    EventItem<int32_t>{"longitude degrees", &EventLine::longitudeDegrees, 4,
                       ListingColumn::longitude},
    EventItem<float>{"longitude minutes", &EventLine::longitudeMinutes, 4,
                     ListingColumn::longitude},
    EventItem<float>{"depth", &EventLine::depth, 5, ListingColumn::depth},
    EventItem<float>{"magnitude", &EventLine::magnitude, 3, ListingColumn::magnitude},
    EventItem<float>{"energy class", &EventLine::energyClass, 4, ListingColumn::energyClass},
    EventItem<int32_t>{"first ignored integer", &EventLine::ignored1, 4, ListingColumn::none},
    EventItem<int32_t>{"second ignored integer", &EventLine::ignored2, 4, ListingColumn::none},
    EventItem<float>{"minimum distance", &EventLine::minDistance, 6, ListingColumn::minDistance},
    EventItem<float>{"origin time error (RMS)", &EventLine::rms, 6, ListingColumn::rms},
    EventItem<float>{"epicentre error (ERH)", &EventLine::erh, 7, ListingColumn::erh},
    EventItem<float>{"depth error (ERZ)", &EventLine::erz, 7, ListingColumn::erz},
};
inline constexpr size_t kEventLineItems = std::tuple_size_v<decltype(kEventItems)>;

// The catalog's event line as zumar reads it, and laid out once. The field lists are
// constants of each file that includes this (not inline): under -fsanitize=undefined,
// g++ 12 cannot compare addresses in an inline variable during constant evaluation.
constexpr auto kEventLineInput =
    rio::fieldList("I6, 4I1, 1X, F4.1, 2(I4, F4.1), F5.2, 2X, F3.1, 1X, F4.1, 2I4, 2F6.2, 2F7.2");
constexpr auto kEventLineLayout = rio::inputLayout(kEventLineInput);

// One column of the listing's event line.
template <class Member>
struct ListedItem {
  const char* name;  // as the listing's heading names it, or what it is
  Member ListedEvent::*member;
  ListingColumn column;
};

// In the order of the listing's field list below.
inline constexpr std::tuple kListedItems{
    ListedItem<int32_t>{"NN", &ListedEvent::sequence, ListingColumn::sequence},
    ListedItem<int32_t>{"DATE", &ListedEvent::date, ListingColumn::date},
    ListedItem<int16_t>{"hour tens digit", &ListedEvent::hourTens, ListingColumn::hourTens},
    ListedItem<int16_t>{"hour units digit", &ListedEvent::hourUnits, ListingColumn::hourUnits},
    ListedItem<int8_t>{"minute tens digit", &ListedEvent::minuteTens, ListingColumn::minuteTens},
    ListedItem<int8_t>{"minute units digit", &ListedEvent::minuteUnits, ListingColumn::minuteUnits},
    ListedItem<float>{"origin seconds", &ListedEvent::seconds, ListingColumn::seconds},
    ListedItem<float>{"LAT", &ListedEvent::latitude, ListingColumn::latitude},
    ListedItem<float>{"LONG", &ListedEvent::longitude, ListingColumn::longitude},
    ListedItem<int32_t>{"H", &ListedEvent::depth, ListingColumn::depth},
    ListedItem<float>{"K", &ListedEvent::energyClass, ListingColumn::energyClass},
    ListedItem<int16_t>{"station count", &ListedEvent::stationCount, ListingColumn::stationCount},
    ListedItem<float>{"MAG", &ListedEvent::magnitude, ListingColumn::magnitude},
    ListedItem<int32_t>{"DMIN", &ListedEvent::minDistance, ListingColumn::minDistance},
    ListedItem<float>{"RMS", &ListedEvent::rms, ListingColumn::rms},
    ListedItem<float>{"ERH", &ListedEvent::erh, ListingColumn::erh},
    ListedItem<float>{"ERZ", &ListedEvent::erz, ListingColumn::erz},
};
inline constexpr size_t kListedItemCount = std::tuple_size_v<decltype(kListedItems)>;

// The listing's event line: the columns above, then the first line's station codes.
constexpr auto kListingEventLine = rio::fieldList(
    "I3, 1X, I8, 2(1X, 2I1), 1X, F4.1, 2(1X, F5.2), I3, 1X, F4.1, I3, 1X, F3.1, 2X, I3, 1X, "
    "3F7.2, 2X, 8A4");

// Hands the items of `line`, in the order of the catalog's field list, to `use`.
template <class Line, class Use>
[[gnu::always_inline]] inline decltype(auto) withEventItems(Line& line, Use&& use) {
  return std::apply(
      [&](const auto&... item) -> decltype(auto) { return use(line.*item.member...); },
      kEventItems);
}

// Hands the listed values of `event`, in the order of the listing's columns, to `use`.
template <class Use>
[[gnu::always_inline]] inline decltype(auto) withListedValues(const ListedEvent& event, Use&& use) {
  return std::apply(
      [&](const auto&... item) -> decltype(auto) { return use(event.*item.member...); },
      kListedItems);
}

// The names of the event line's items, by item.
inline constexpr auto kEventItemNames = std::apply(
    [](const auto&... item) { return std::array<const char*, kEventLineItems>{item.name...}; },
    kEventItems);

// The item of the event line held in `member`.
template <class Member>
constexpr size_t eventItemOf(Member EventLine::*member) {
  size_t found = kEventLineItems;
  size_t index = 0;
  std::apply(
      [&](const auto&... item) {
        auto match = [&](const auto& row) {
          if constexpr (std::is_same_v<decltype(row.member), Member EventLine::*>) {
            if (row.member == member && found == kEventLineItems) found = index;
          }
          ++index;
        };
        (match(item), ...);
      },
      kEventItems);
  return found;
}

// The first item of the event line that a listing column shows, or -1 (a column the
// reader derives: the sequence number, the station count).
constexpr int eventItemShownIn(ListingColumn column) {
  int found = -1;
  int index = 0;
  std::apply(
      [&](const auto&... item) {
        ((found = found < 0 && item.listing == column ? index : found, ++index), ...);
      },
      kEventItems);
  return found;
}

// Where the item held in `member` stands in a catalog line: its first column, from 1, and
// its width, for the programs that write catalog lines.
template <class Member>
constexpr int eventItemColumn(Member EventLine::*member) {
  return static_cast<int>(rio::detail::laidOutColumn(kEventLineLayout, eventItemOf(member))) + 1;
}
template <class Member>
constexpr int eventItemWidth(Member EventLine::*member) {
  return kEventLineLayout.fields[eventItemOf(member)].field.width;
}
template <class Member>
constexpr int eventItemDecimals(Member EventLine::*member) {
  return kEventLineLayout.fields[eventItemOf(member)].field.decimals;
}

// The columns of an event line that its items take, the last one's included.
constexpr int kEventLineColumns =
    static_cast<int>(rio::detail::laidOutColumns(kEventLineLayout, kEventLineLayout.count));

namespace detail {

// The items against their field list: one data field each, of the item's kind and width.
template <size_t... index>
constexpr bool itemsMatchTheirFields(std::index_sequence<index...>) {
  auto matches = [](const auto& item, const rio::InputField& step) {
    using Member = std::remove_cvref_t<decltype(std::declval<EventLine&>().*item.member)>;
    rio::FieldKind kind =
        std::is_floating_point_v<Member> ? rio::FieldKind::real : rio::FieldKind::integer;
    return step.field.kind == kind && step.field.width == item.width;
  };
  return kEventLineLayout.count == sizeof...(index) &&
         (matches(std::get<index>(kEventItems), kEventLineLayout.fields[index]) && ...);
}
static_assert(itemsMatchTheirFields(std::make_index_sequence<kEventLineItems>{}));

// The listed items in the order of their columns, each column once.
template <size_t... index>
constexpr bool listedInColumnOrder(std::index_sequence<index...>) {
  return ((std::get<index>(kListedItems).column == static_cast<ListingColumn>(index)) && ...);
}
static_assert(kListedItemCount == static_cast<size_t>(ListingColumn::none));
static_assert(listedInColumnOrder(std::make_index_sequence<kListedItemCount>{}));

}  // namespace detail

}  // namespace zumar::catalog
