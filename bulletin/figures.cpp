/*
 * Turns a run's events and statistics into three PDF figures by writing small text tables and
 * running GMT commands over them. Each drawing works out its axis ranges from the data, saves its
 * tables in the run's directory, then goes through one GMT session from begin to end. The commands
 * run in that same directory, so they name the tables without a folder. The map and the monthly
 * chart take events as readEventTable reads them, while the recurrence graph takes finished
 * statistics. The drawings dereference the run's words at once, so that pointer must be set
 * beforehand.
 */
#include "bulletin/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bulletin/process.h"

namespace zumar::bulletin {

namespace {

// One figure's GMT session: its commands run in turn until one fails.
struct Session {
  // Held by reference, so the run must outlive the session.
  const FigureRun& run;
  int status = 0;
  std::string failed;

  // Once a command has failed, later calls return false without starting anything, so the drawings
  // can list their commands unchecked and still report the first failure.
  bool gmt(std::vector<std::string> arguments) {
    if (status != 0) return false;
    arguments.insert(arguments.begin(), run.gmt);
    status = runProgram({arguments, run.directory, "", "", run.errors});
    if (status == kNotStarted) failed = run.gmt + " (" + std::strerror(errno) + ")";
    // With the program's path inserted at the front, arguments[1] is the GMT module, giving a name
    // such as "gmt coast". A program that did not start keeps the message set above.
    if (status != 0 && failed.empty()) failed = "gmt " + arguments[1];
    return status == 0;
  }
};

// The words' format (UTF-8, with GMT's codes) filled with texts already made GMT's.
std::string format(const char* words, ...) {
  // The pattern itself goes through gmtText, so its % conversions must come out intact. The
  // arguments after it must match them in type and order, which the compiler can't check because
  // the words are picked at run time; hence the casts to long at the calls.
  std::string pattern = gmtText(words, true);
  char text[512];
  va_list values;
  va_start(values, words);
  // Text beyond 511 bytes is cut off, not written past the buffer.
  std::vsnprintf(text, sizeof text, pattern.c_str(), values);
  va_end(values);
  return text;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
  // still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

std::string number(double value) {
  char text[32];
  // Six significant digits: 1234.5678 becomes 1234.57.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// GMT's settings for every figure: the encoding that holds Cyrillic, the fonts' sizes,
// the title above its smaller subtitle.
std::vector<std::string> settings() {
  return {"set",
          "PS_CHAR_ENCODING",
          "ISO-8859-5",
          "FONT_TITLE",
          "16p,Helvetica,black",
          "FONT_SUBTITLE",
          "10p,Helvetica,black",
          "FONT_LABEL",
          "11p,Helvetica,black",
          "FONT_ANNOT_PRIMARY",
          "9p,Helvetica,black",
          "MAP_FRAME_TYPE",
          "plain",
          "MAP_DEGREE_SYMBOL",
          "none",
          "FORMAT_GEO_MAP",
          "D"};
}

// A figure as a PDF: its lines and words stay vectors and text on the bulletin's page.
std::vector<std::string> begin(const char* name) {
  return {"begin", name, "pdf"};
}

int finish(Session& session, std::string& failed) {
  failed = session.failed;
  return session.status;
}

// Gives only the window's first day; the callers pass the last day as a separate argument.
std::string days(const FigureTexts& texts) {
  return dayText(texts.first);
}

}  // namespace

// Blank lines and lines starting with # are skipped. On false, the events read before the bad line
// remain in the vector.
bool readEventTable(const std::string& path, std::vector<MapEvent>& events) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    MapEvent event;
    std::string magnitude, k, time;
    // K is read only to get past it to the time.
    if (!(fields >> event.longitude >> event.latitude >> event.depth >> magnitude >> k >> time)) {
      return false;
    }
    char* end = nullptr;
    event.magnitude = std::strtod(magnitude.c_str(), &end);
    // The whole field must be a number: "4.5" is kept, while "4.5x" counts as no magnitude.
    if (*end != '\0') event.magnitude = NAN;
    // Only the leading year and month are taken, so "2024-03-15" gives 2024 and 3. The month check
    // protects the month arithmetic in drawMonths.
    if (std::sscanf(time.c_str(), "%d-%d", &event.year, &event.month) != 2 || event.month < 1 ||
        event.month > 12) {
      return false;
    }
    events.push_back(event);
  }
  // Reaching the end sets the stream's fail and eof bits but not bad, so a normal end counts as
  // success.
  return !in.bad();
}

int drawMap(const FigureRun& run, const std::vector<MapEvent>& events, const FigureTexts& texts,
            std::string& failed) {
  const Words& words = *run.words;
  // The limits start inside out so that the first event replaces all four. The depth starts at 0,
  // so events above sea level don't lower it.
  double west = 180, east = -180, south = 90, north = -90, deepest = 0;
  std::string table;
  for (const MapEvent& event : events) {
    west = std::fmin(west, event.longitude);
    east = std::fmax(east, event.longitude);
    south = std::fmin(south, event.latitude);
    north = std::fmax(north, event.latitude);
    deepest = std::fmax(deepest, event.depth);
    // The symbol's diameter grows with the magnitude, its colour with the depth.
    double size =
        std::isnan(event.magnitude) ? 0.08 : std::fmax(0.08, 0.08 + 0.09 * event.magnitude);
    // The column order matters to the plot command: position, then the depth that picks the
    // colour, then the diameter in centimetres. Magnitude 4 gives 0.44; a missing or negative one
    // gives 0.08.
    table += number(event.longitude) + " " + number(event.latitude) + " " + number(event.depth) +
             " " + number(size) + "\n";
  }
  // Without events the limits are still inside out; zeros give GMT a valid region of -1/1/-1/1.
  if (events.empty()) west = east = south = north = 0;
  // The events' extent and half a degree around it, out to whole degrees.
  char region[96];
  // Longitudes from 70.2 to 74.6 become 69 to 76. Only the latitudes are clamped, since the margin
  // could carry them past a pole.
  std::snprintf(region, sizeof region, "-R%g/%g/%g/%g", std::floor(west - 0.5),
                std::ceil(east + 0.5), std::fmax(-90.0, std::floor(south - 0.5)),
                std::fmin(90.0, std::ceil(north + 0.5)));
  // The next multiple of 5 strictly above the deepest event: 12 gives 15, 15 gives 20 and 0 gives
  // 5, so the colour range is never empty.
  double top = std::floor(deepest / 5 + 1) * 5;
  // A table that can't be written ends the drawing with 2 before GMT starts.
  if (!writeText(run.directory + "/map-events.txt", table)) return 2;

  std::string subtitle =
      format(words.mapSubtitle, gmtText(texts.catalog).c_str(), static_cast<long>(events.size()),
             days(texts).c_str(), dayText(texts.last).c_str());
  Session session{run, 0, {}};
  session.gmt(begin("map"));
  session.gmt(settings());
  session.gmt({"coast", region, "-JM16c", "-Dl", "-A100", "-Gwheat", "-Slightsteelblue1",
               "-W0.25p,gray30", "-N1/0.6p,gray20,-", "-Baf",
               "-B+t" + gmtText(texts.title) + "+s" + subtitle});
  // Sets the session's current colour table, which both the plot and the colour bar use. It must
  // precede them and is made even without events, because the bar is drawn regardless.
  session.gmt({"makecpt", "-Cplasma", "-T0/" + number(top), "-I"});
  if (!events.empty()) session.gmt({"plot", "map-events.txt", "-Sc", "-C", "-W0.3p,black"});
  session.gmt({"basemap", "-LjBL+w100k+f+l" + gmtText(words.kilometres, true) + "+o0.5c/0.5c",
               "-F+gwhite@20+p0.25p"});
  session.gmt({"colorbar", "-DJMR+o0.6c/0+w8c/0.4c", "-Baf", "-Bx+l" + gmtText(words.depth, true)});
  session.gmt({"end"});
  return finish(session, failed);
}

int drawRecurrence(const FigureRun& run, const stats::Statistics& statistics,
                   const FigureTexts& texts, std::string& failed) {
  const Words& words = *run.words;
  const stats::Recurrence& energy = statistics.energy;
  long most = 1;
  std::string counts, cumulative;
  for (const stats::Bin& bin : energy.bins) {
    most = std::max(most, bin.cumulative);
    // Zero counts are left out because the vertical axis is logarithmic.
    if (bin.count > 0) counts += std::to_string(bin.value) + " " + std::to_string(bin.count) + "\n";
    if (bin.cumulative > 0) {
      cumulative += std::to_string(bin.value) + " " + std::to_string(bin.cumulative) + "\n";
    }
  }
  // One class of margin on each side, taking the bins to be in ascending order: classes 8 to 13
  // give an axis from 7 to 14.
  int low = energy.bins.empty() ? 0 : energy.bins.front().value - 1;
  int high = energy.bins.empty() ? 2 : energy.bins.back().value + 1;
  // The first power of ten above one and a half times the largest cumulative count: 60 gives 100,
  // but 70 gives 1000. This keeps headroom over the highest symbol.
  double top = 1;
  while (top <= most * 1.5) top *= 10;
  // A logarithmic axis can't start at 0; starting at 0.5 lifts a count of 1 clear of the bottom
  // edge.
  std::string region =
      "-R" + std::to_string(low) + "/" + std::to_string(high) + "/0.5/" + number(top);
  std::string subtitle = format(words.recurrenceSubtitle, energy.counted, energy.without,
                                days(texts).c_str(), dayText(texts.last).c_str());

  // A line of lg N = a - slope K, from Kmin to the right edge.
  auto line = [&](double lgA, double slope) {
    std::string points;
    // Repeated steps of 0.1 gather rounding error; the small tolerance keeps the last point at the
    // right edge from being lost.
    for (double k = energy.completeness; k <= high + 1e-9; k += 0.1) {
      // The axis takes plain counts, so the logarithm is undone: lgA 5 with slope 0.5 at K 8 gives
      // 10 events.
      points += number(k) + " " + number(std::pow(10.0, lgA - slope * k)) + "\n";
    }
    return points;
  };
  // The Kmin table holds two points with the same K, making a vertical line over the full height
  // of the graph.
  bool written = writeText(run.directory + "/recurrence-counts.txt", counts) &&
                 writeText(run.directory + "/recurrence-cumulative.txt", cumulative) &&
                 writeText(run.directory + "/recurrence-kmin.txt",
                           std::to_string(energy.completeness) + " 0.5\n" +
                               std::to_string(energy.completeness) + " " + number(top) + "\n");
  if (energy.estimated()) {
    written =
        written && writeText(run.directory + "/recurrence-ml.txt", line(energy.lgA, energy.slope));
  }
  if (energy.leastSquares) {
    written = written &&
              writeText(run.directory + "/recurrence-ls.txt", line(energy.lsLgA, energy.lsSlope));
  }
  if (!written) return 2;

  Session session{run, 0, {}};
  session.gmt(begin("recurrence"));
  session.gmt(settings());
  session.gmt({"basemap", region, "-JX16c/11cl", "-Bxa1+l" + gmtText(words.energyClass, true),
               "-Bya1f3+l" + gmtText(words.eventCount, true),
               "-BWSne+t" + gmtText(words.recurrenceTitle, true) + "+s" + subtitle});
  if (!counts.empty()) {
    session.gmt({"plot", "recurrence-counts.txt", "-Sc0.3c", "-Gblack",
                 "-l" + gmtText(words.perClass, true)});
  }
  if (!cumulative.empty()) {
    session.gmt({"plot", "recurrence-cumulative.txt", "-Ss0.3c", "-W1p,navy",
                 "-l" + gmtText(words.cumulative, true)});
  }
  if (!energy.bins.empty()) {
    session.gmt({"plot", "recurrence-kmin.txt", "-W0.8p,gray40,-",
                 "-l" + format(words.completeness, energy.completeness)});
  }
  // The same test decided above whether the table was written, so the two must stay in step. The
  // same holds for the least-squares line.
  if (energy.estimated()) {
    session.gmt({"plot", "recurrence-ml.txt", "-W1.4p,red",
                 "-l" + format(words.maximumLikelihood, energy.slope, energy.sigma, energy.n)});
  } else {
    if (writeText(run.directory + "/recurrence-none.txt", format(words.noEstimate) + "\n")) {
      session.gmt({"text", "recurrence-none.txt", "-F+cBL+f9p,Helvetica,red+jBL", "-D0.3c/0.3c"});
    }
  }
  if (energy.leastSquares) {
    session.gmt({"plot", "recurrence-ls.txt", "-W1p,darkgreen,-",
                 "-l" + format(words.leastSquares, energy.lsSlope, energy.lsClasses)});
  }
  // The legend collects the entries left by the -l options, so it has to follow every plot.
  if (!energy.bins.empty()) {
    session.gmt({"legend", "-DjTR+o0.3c", "-F+gwhite+p0.25p", "--FONT_ANNOT_PRIMARY=8p"});
  }
  session.gmt({"end"});
  return finish(session, failed);
}

int drawMonths(const FigureRun& run, const std::vector<MapEvent>& events, const FigureTexts& texts,
               std::string& failed) {
  const Words& words = *run.words;
  // Months are numbered continuously from year 0, so windows can cross years: 20240315 gives 2024
  // * 12 + 3 - 1 = 24290. Dividing by 12 gives back the year 2024, and the remainder 2 indexes
  // March.
  int first = (texts.first / 10000) * 12 + texts.first / 100 % 100 - 1;
  int last = (texts.last / 10000) * 12 + texts.last / 100 % 100 - 1;
  // A window of centuries (every event of a catalog) is drawn over the events' months.
  if (last - first > 1200 && !events.empty()) {
    first = last = events.front().year * 12 + events.front().month - 1;
    for (const MapEvent& event : events) {
      int month = event.year * 12 + event.month - 1;
      first = std::min(first, month);
      last = std::max(last, month);
    }
  }
  // A reversed window shrinks to its first month, so there is at least one bar and the division
  // for the bar width is valid.
  if (last < first) last = first;
  int months = last - first + 1;
  std::vector<long> counts(static_cast<size_t>(months));
  for (const MapEvent& event : events) {
    int month = event.year * 12 + event.month - 1;
    // Events outside the window are skipped, which also keeps the index within the vector.
    if (month >= first && month <= last) ++counts[static_cast<size_t>(month - first)];
  }
  long most = 0;
  std::string bars, labels, annotations;
  for (int i = 0; i < months; ++i) {
    int month = (first + i) % 12;
    int year = (first + i) / 12;
    long count = counts[static_cast<size_t>(i)];
    most = std::max(most, count);
    bars += std::to_string(i) + " " + std::to_string(count) + "\n";
    if (count > 0) {
      labels +=
          std::to_string(i) + " " + std::to_string(count) + " " + std::to_string(count) + "\n";
    }
    std::string name = gmtText(words.months[month], true);
    // Labels thin out as the axis fills: month and year up to 12 months, the month alone up to 36,
    // and beyond that only the year at each January.
    if (months <= 12) {
      annotations += std::to_string(i) + " a " + name + " " + std::to_string(year) + "\n";
    } else if (months <= 36) {
      annotations += std::to_string(i) + " a " + name + "\n";
    } else if (month == 0) {
      annotations += std::to_string(i) + " a " + std::to_string(year) + "\n";
    }
  }
  // Bars are at most 1.5 cm wide and shrink from the ninth month on. With 24 months each gets 0.5
  // cm of the 0.67 cm its month has on the 16 cm axis.
  double width = std::fmin(1.5, 12.0 / months);
  if (!writeText(run.directory + "/months-bars.txt", bars) ||
      !writeText(run.directory + "/months-labels.txt", labels) ||
      !writeText(run.directory + "/months-axis.txt", annotations)) {
    return 2;
  }
  // Bars are centred on whole numbers, so half a unit at each end keeps the outer ones inside the
  // frame. The height leaves room for the counts: 10 gives 13, and no events at all still give 1.
  std::string region =
      "-R-0.5/" + number(months - 0.5) + "/0/" + std::to_string(most + 1 + most / 5);
  std::string subtitle = format(words.monthsSubtitle, static_cast<long>(events.size()),
                                days(texts).c_str(), dayText(texts.last).c_str());
  Session session{run, 0, {}};
  session.gmt(begin("months"));
  session.gmt(settings());
  session.gmt({"basemap", region, "-JX16c/9c", "-Bxcmonths-axis.txt",
               "-Bya+l" + gmtText(words.events, true),
               "-BWSne+t" + gmtText(words.monthsTitle, true) + "+s" + subtitle});
  session.gmt(
      {"plot", "months-bars.txt", "-Sb" + number(width) + "c+b0", "-Gsteelblue", "-W0.5p,black"});
  // The counts over the bars, where there is room for them.
  if (months <= 24 && !labels.empty()) {
    // The -N option keeps GMT from clipping a count that reaches past the frame.
    session.gmt({"text", "months-labels.txt", "-F+f9p+jCB", "-D0/0.1c", "-N"});
  }
  session.gmt({"end"});
  return finish(session, failed);
}

}  // namespace zumar::bulletin
