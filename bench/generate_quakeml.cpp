// Writes a QuakeML 1.2 document of N events for the import benchmark, shaped as an FDSN
// event service answers with arrivals: per event three picks, one origin with its quality,
// uncertainties and three arrivals, and one magnitude; about 1.4 KB an event.
//   generate_quakeml [EVENTS] FILE      EVENTS defaults to 100000
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Must not be zero: the shifts and exclusive ors below would then yield zero for ever.
uint64_t state = 88172645463325252ull;
// A small deterministic generator: the same document on every run.
double uniform(double low, double high) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1, which a
  // double holds exactly. Cut to an int, uniform(1, 60) therefore gives 1 to 59.
  return low + (high - low) * static_cast<double>(state >> 11) / 9007199254740992.0;
}

// Turns a count of days since 1 January 1990, which must not be negative, into a date by taking
// off whole years, then whole months. Day 59 loses 31 for January and 28 for February, leaving 0,
// which is 1 March 1990.
void civil(long days, int& year, int& month, int& day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  year = 1990;
  for (;;) {
    int length = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  // Needs no upper bound: fewer days than the year has are left, so the loop ends by December.
  for (month = 1;; ++month) {
    int length =
        kDays[month - 1] + (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    // A count equal to the length belongs to the next month, since days are counted from 0 here.
    if (days < length) break;
    days -= length;
  }
  day = static_cast<int>(days) + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: generate_quakeml [EVENTS] FILE\n");
    return 2;
  }
  // The file name is the last argument in either form, so the count is read only when both are
  // given.
  const long events = argc == 3 ? std::atol(argv[1]) : 100000;
  std::FILE* out = std::fopen(argv[argc - 1], "wb");
  // Zero events are accepted and give a document with an empty eventParameters element.
  if (!out || events < 0) {
    std::fprintf(stderr, "generate_quakeml: %s cannot be written\n", argv[argc - 1]);
    return 2;
  }
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
      "xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n"
      "  <eventParameters publicID=\"smi:bench/catalog\">\n",
      out);
  double seconds = 0;
  for (long n = 1; n <= events; ++n) {
    // Origin times accumulate with gaps of at least a minute, so events come out in ascending
    // order. The mean gap of 4530 s carries the default 100000 events through about 14 years.
    seconds += uniform(60, 9000);
    const long whole = static_cast<long>(seconds);
    int year, month, day;
    civil(whole / 86400, year, month, day);
    // For whole = 90061 the day count is 1 and the time 01:01:01, that is 2 January 1990.
    const int hour = static_cast<int>(whole / 3600 % 24),
              minute = static_cast<int>(whole / 60 % 60);
    // The fraction stays within 0.99 so that rounding to two decimals gives 59.99 at most, never a
    // second of 60.00.
    const double second = whole % 60 + uniform(0, 0.99);
    const double latitude = uniform(40, 45), longitude = uniform(40, 48);
    // The preferred origin and magnitude are named before they are written; both identifiers are
    // built from the same n further down and must keep matching.
    std::fprintf(out,
                 "    <event publicID=\"smi:bench/event/%ld\">\n"
                 "      <preferredOriginID>smi:bench/origin/%ld</preferredOriginID>\n"
                 "      <preferredMagnitudeID>smi:bench/magnitude/%ld</preferredMagnitudeID>\n"
                 "      <type>earthquake</type>\n",
                 n, n, n);
    // Picks precede the origin whose arrivals refer to them, and all three carry the origin's own
    // time.
    for (int p = 1; p <= 3; ++p)
      std::fprintf(out,
                   "      <pick publicID=\"smi:bench/pick/%ld/%d\"><time><value>%04d-%02d-%02dT"
                   "%02d:%02d:%06.3fZ</value></time><waveformID networkCode=\"XX\" "
                   "stationCode=\"ST%02d\"/></pick>\n",
                   n, p, year, month, day, hour, minute, second, static_cast<int>(uniform(1, 60)));
    // Depth and its uncertainties are in metres, as QuakeML has them, whereas the distances are in
    // degrees.
    std::fprintf(out,
                 "      <origin publicID=\"smi:bench/origin/%ld\">\n"
                 "        <time><value>%04d-%02d-%02dT%02d:%02d:%05.2fZ</value></time>\n"
                 "        <latitude><value>%.5f</value></latitude>\n"
                 "        <longitude><value>%.5f</value></longitude>\n"
                 "        <depth><value>%.0f</value><uncertainty>%.0f</uncertainty></depth>\n"
                 "        <originUncertainty><horizontalUncertainty>%.0f</horizontalUncertainty>"
                 "</originUncertainty>\n"
                 "        <quality><usedStationCount>%d</usedStationCount><standardError>%.2f"
                 "</standardError><azimuthalGap>%.0f</azimuthalGap><minimumDistance>%.4f"
                 "</minimumDistance></quality>\n",
                 n, year, month, day, hour, minute, second, latitude, longitude, uniform(0, 40000),
                 uniform(100, 9000), uniform(100, 9000), static_cast<int>(uniform(3, 40)),
                 uniform(0, 2), uniform(20, 340), uniform(0, 1));
    // Arrival p points to pick p of the same event; the second is the S phase, the others P.
    for (int p = 1; p <= 3; ++p)
      std::fprintf(out,
                   "        <arrival publicID=\"smi:bench/arrival/%ld/%d\"><pickID>smi:bench/pick/"
                   "%ld/%d</pickID><phase>%s</phase><distance>%.4f</distance></arrival>\n",
                   n, p, n, p, p == 2 ? "S" : "P", uniform(0, 3));
    std::fprintf(out,
                 "      </origin>\n"
                 "      <magnitude publicID=\"smi:bench/magnitude/%ld\"><mag><value>%.1f</value>"
                 "</mag><type>ML</type><originID>smi:bench/origin/%ld</originID></magnitude>\n"
                 "    </event>\n",
                 n, uniform(0.5, 6), n);
  }
  std::fputs("  </eventParameters>\n</q:quakeml>\n", out);
  // Failed writes above go unnoticed until the stream is flushed and closed, so the event count is
  // printed only after this succeeds.
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "generate_quakeml: %s cannot be written\n", argv[argc - 1]);
    return 2;
  }
  std::printf("%ld events\n", events);
  return 0;
}
