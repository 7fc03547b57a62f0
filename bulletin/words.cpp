/*
 * Holds the figures' wording in two constant tables and turns UTF-8 text into the bytes GMT draws.
 * wordsOf picks a table, some of whose entries are printf formats. gmtText then takes a text apart
 * with nextCharacter, which moves a shared position forward on every call, so malformed input
 * cannot stall the loop.
 */
#include "bulletin/words.h"

#include <cstdio>

namespace zumar::bulletin {

namespace {

// Entries fill the fields of Words by position. Both tables keep the same conversions in the same
// order, so one argument list fits either language.
constexpr Words kRussian{
    "эпицентры из %s, событий: %ld; %s — %s; размер — магнитуда MPSP, цвет — глубина",
    "Глубина, км",
    "км",
    "График повторяемости энергетических классов",
    "событий с K: %ld, без K: %ld; %s — %s",
    "Энергетический класс K",
    "Число событий N",
    "N@-K@- — число событий класса K",
    "N@-@~S@~@- — число событий класса K и выше",
    "K@-min@- = %d",
    "метод максимального правдоподобия: γ = %.2f ± %.2f; n = %ld",
    "метод наименьших квадратов: γ = %.2f (%d классов)",
    "наклон не оценён: менее 25 событий от K@-min@- или все в классе K@-min@-",
    "Число событий по месяцам",
    "событий: %ld; %s — %s",
    "Число событий",
    {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"}};

constexpr Words kEnglish{
    "epicentres of %s, %ld events; %s to %s; size: magnitude MPSP, colour: depth",
    "Depth, km",
    "km",
    "Recurrence of the energy class K",
    "%ld events with K, %ld without K; %s to %s",
    "Energy class K",
    "Number of events N",
    "N@-K@-: events of the class K",
    "N@-@~S@~@-: events of the class K and above",
    "K@-min@- = %d",
    "maximum likelihood: γ = %.2f ± %.2f; n = %ld",
    "least squares: γ = %.2f (%d classes)",
    "no slope: fewer than 25 events from K@-min@-, or all of them in K@-min@-",
    "Events per month",
    "%ld events, %s to %s",
    "Events",
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}};

// The next character of a UTF-8 text, or 0xFFFD for a byte that begins none.
char32_t nextCharacter(std::string_view text, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that cannot
  // lead, such as a stray continuation byte.
  int more = (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  if (more < 0 || at + more >= text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The mask keeps the lead's payload: for CE B3 it leaves 0E, and 0E << 6 | 33 gives 3B3, γ.
  char32_t c = lead & (0x3F >> more);
  for (int i = 1; i <= more; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      // Only the lead is skipped, so a valid character right after a broken sequence is still
      // decoded.
      ++at;
      return 0xFFFD;
    }
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  at += more + 1;
  return c;
}

}  // namespace

const Words& wordsOf(stats::Language language) {
  return language == stats::Language::english ? kEnglish : kRussian;
}

std::string gmtText(std::string_view utf8, bool codes) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    char32_t c = nextCharacter(utf8, at);
    // These two tests must precede the printable ASCII range, which would otherwise pass both
    // characters through unescaped.
    if (c == '@' && !codes) {
      out += "@\\100";
    } else if (c == '+' && !codes) {
      out += "@\\053";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x410 && c <= 0x44F) {
      out += static_cast<char>(0xB0 + (c - 0x410));
    } else if (c == 0x401 || c == 0x451) {
      out += static_cast<char>(c == 0x401 ? 0xA1 : 0xF1);
    } else if (c == 0x2116) {
      out += static_cast<char>(0xF0);
    } else if (c == 0x3B3) {
      // The first @~ switches to the Symbol font and the second switches back.
      out += "@~g@~";
    } else if (c == 0xB1) {
      out += "@~\\261@~";
    } else if (c == 0x2014 || c == 0x2013) {
      out += "-";
    } else {
      out += '?';
    }
  }
  return out;
}

std::string dayText(int date) {
  char text[16];
  // 20240307 gives 07.03.2024.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", date % 100, date / 100 % 100, date / 10000);
  return text;
}

}  // namespace zumar::bulletin
