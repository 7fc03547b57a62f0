// The words the bulletin's figures carry, in Russian or English, and the way a text
// reaches GMT: in ISO-8859-5 (GMT's encoding that holds Cyrillic), its codes escaped.
#pragma once

#include <string>
#include <string_view>

#include "bulletin/statistics.h"

namespace zumar::bulletin {

struct Words {
  const char* mapSubtitle;  // "%s: %ld events, %s to %s; ..." (catalog, events, dates)
  const char* depth;        // the colour bar's label
  const char* kilometres;   // the scale's unit
  const char* recurrenceTitle;
  const char* recurrenceSubtitle;  // "%ld events with K, %ld without"
  const char* energyClass;         // the x axis
  const char* eventCount;          // the y axis
  const char* perClass;
  const char* cumulative;
  const char* completeness;  // "K@-min@- = %d"
  const char*
      maximumLikelihood;     // "...: γ = %.2f ± %.2f; n = %ld" (no comma: a legend splits there)
  const char* leastSquares;  // "... γ = %.2f (%d classes)"
  const char* noEstimate;    // why there is no line
  const char* monthsTitle;
  const char* monthsSubtitle;  // "%ld events, %s to %s"
  const char* events;          // the y axis of the months
  const char* months[12];      // abbreviated
};

const Words& wordsOf(stats::Language language);

// A UTF-8 text as GMT draws it with PS_CHAR_ENCODING ISO-8859-5: Latin and Cyrillic
// letters in that encoding, γ and ± from the Symbol font, any other character '?'. A
// text of the user's (`codes` false) has its '@' and '+' escaped, so that neither a text
// code nor an option's modifier begins inside it; the words above keep their codes.
std::string gmtText(std::string_view utf8, bool codes = false);

// A date YYYYMMDD as DD.MM.YYYY.
std::string dayText(int date);

}  // namespace zumar::bulletin
