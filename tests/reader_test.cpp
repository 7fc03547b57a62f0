#include "catalog/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "recordio/units/units.h"
#include "test_support.h"

namespace {

using zumar::catalog::ListedEvent;

TEST(FullDate, CenturyFromTheShortDate) {
  struct Case {
    int32_t shortDate, full;
  } cases[] = {{920315, 19920315}, {800101, 19800101}, {791231, 20791231}, {51231, 20051231},
               {101, 20000101},    {991231, 19991231}, {0, 20000000}};
  for (const Case& c : cases)
    EXPECT_EQ(zumar::catalog::fullDate(c.shortDate), c.full) << c.shortDate;
}

TEST(DecimalDegrees, WorkedValues) {
  // The fraction of X decides, Xs keeps its own fraction.
  EXPECT_NEAR(zumar::catalog::decimalDegrees(43, 30.5f), 43.518333, 1e-5);
  EXPECT_NEAR(zumar::catalog::decimalDegrees(43, 30.2f), 43.503333, 1e-5);
  EXPECT_NEAR(zumar::catalog::decimalDegrees(43, 59.9f), 44.008333, 1e-5);
  EXPECT_EQ(zumar::catalog::decimalDegrees(43, 0.9f), static_cast<float>(0.015 + 43));
  EXPECT_EQ(zumar::catalog::decimalDegrees(43, 0.0f), 43.0f);
  EXPECT_EQ(zumar::catalog::decimalDegrees(45, 12.0f), 45.2f);
  for (float minutes : {3.3f, 5.1f, 5.7f, 59.1f}) {
    double x = static_cast<double>(minutes) * 10.0 / 6.0;
    float xs = static_cast<float>(x);
    EXPECT_LT(x - static_cast<int>(xs), 0.5) << minutes;
    EXPECT_EQ(zumar::catalog::decimalDegrees(0, minutes),
              static_cast<float>(static_cast<double>(xs) / 100.0))
        << minutes;
  }
  // Negative minutes have a negative fraction: nothing is added.
  EXPECT_NEAR(zumar::catalog::decimalDegrees(-12, -30.0f), -12.5, 1e-6);
}

TEST(WholeKilometres, HalfUpFromTheCut) {
  struct Case {
    float value;
    int32_t expected;
  } cases[] = {{10.49f, 10},       {10.5f, 11},        {0.5f, 1},
               {-0.6f, 0},         {-1.5f, -1},        {-2.7f, -2},
               {999.5f, 1000},     {0.0f, 0},          {3e9f, INT32_MAX},
               {-3e9f, INT32_MIN}, {1e18f, INT32_MAX}, {2147483520.0f, 2147483520}};
  for (const Case& c : cases)
    EXPECT_EQ(zumar::catalog::wholeKilometres(c.value), c.expected) << c.value;
}

// The derived values add their rounding step without a branch: the same results as the
// branch gives, over floats of every size that does not end the run; and the overflow
// of the hundredths is found without their division, as the division finds it.
TEST(DerivedValues, AsWithTheBranchOnTheStep) {
  auto degrees = [](int32_t whole, float minutes) {
    double hundredths = static_cast<double>(minutes) * 10.0 / 6.0;
    float rounded = static_cast<float>(hundredths);
    if (hundredths - std::trunc(static_cast<double>(rounded)) >= 0.5) rounded = rounded + 1.0f;
    return static_cast<float>(static_cast<double>(rounded) / 100.0 + whole);
  };
  auto kilometres = [](float value) {
    double cut = std::trunc(static_cast<double>(value));
    if (cut >= 2147483647.0) return INT32_MAX;
    if (cut <= -2147483648.0) return INT32_MIN;
    int32_t result = static_cast<int32_t>(cut);
    return value - static_cast<float>(result) >= 0.5f ? result + 1 : result;
  };
  std::vector<float> values = {0.0f,           -0.0f,       0.5f,       -0.5f,   0x1p23f,  -0x1p23f,
                               0x1p23f - 0.5f, 0x1p23f + 2, 8388607.5f, 0x1p31f, -0x1p31f, 0x1p62f,
                               -0x1p62f,       1e-45f,      2e38f,      -2e38f,  NAN,      59.99f,
                               0.05f,          29.95f};
  std::mt19937 random(5);
  for (int i = 0; i < 2000000; ++i) {
    float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (!std::isnan(value)) values.push_back(value);
  }
  // The overflow of the hundredths, a compare for the division: the floats around the
  // point where it starts, both signs.
  const float edge = 2.0412e38f;
  for (int i = -70000; i <= 70000; ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(edge) + static_cast<uint32_t>(i);
    values.push_back(std::bit_cast<float>(bits));
    values.push_back(-std::bit_cast<float>(bits));
  }
  values.push_back(INFINITY);
  values.push_back(-INFINITY);
  values.push_back(NAN);
  for (float value : values) {
    ASSERT_EQ(zumar::catalog::hundredthsOverflow(value),
              zumar::catalog::detail::hundredthsOverflowByDivision(value))
        << value;
    int32_t whole = static_cast<int32_t>(random() % 361) - 180;
    if (!zumar::catalog::hundredthsOverflow(value)) {
      float expected = degrees(whole, value), got = zumar::catalog::decimalDegrees(whole, value);
      ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected))
          << whole << " " << value;
    }
    if (!zumar::catalog::cutIsInvalid(value)) {
      ASSERT_EQ(zumar::catalog::wholeKilometres(value), kilometres(value)) << value;
    }
  }
}

TEST(FloatingPointReports, AbsurdValuesEndTheRun) {
  support::TempDir dir;
  auto invalid = support::runInChild([] { zumar::catalog::wholeKilometres(1e19f); });
  EXPECT_EQ(invalid.status, 129);
  EXPECT_EQ(invalid.err, "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n");
  auto overflow = support::runInChild([] { zumar::catalog::decimalDegrees(0, 3e38f); });
  EXPECT_EQ(overflow.status, 132);
  EXPECT_EQ(overflow.err, "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n");
  // Just below the overflow point of the hundredths there is no report.
  auto fine = support::runInChild([] { zumar::catalog::decimalDegrees(0, 2.0e38f); });
  EXPECT_EQ(fine.status, 0);
}

// Columns 1 and 5-80 are read and dropped, but they still take their columns: a line
// cut short of them fails as it would with the characters kept.
TEST(StationLineFields, DroppedColumnsStillCount) {
  struct Case {
    std::string record;
    bool cut;
    int status;
    std::string cell;
  };
  const Case cases[] = {
      {" BEY 118.48 S", false, 0, "BEY "},
      {"", false, 0, "    "},
      {" BE", false, 0, "BE  "},
      {" SSS" + std::string(200, 'x'), false, 0, "SSS "},
      {" KIV" + std::string(4092, 'x'), true, 0, "KIV "},   // column 80 is kept
      {" KIV" + std::string(70, 'x'), true, 6407, "KIV "},  // A76 needs more
      {" KI", true, 6407, "????"},                          // A3 needs more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.substr(0, 20) + (c.cut ? " (cut)" : ""));
    zumar::catalog::StationCell cell{{'?', '?', '?', '?'}};
    rio::InputRecord record{c.record.data(), c.record.size(), c.cut};
    EXPECT_EQ(zumar::catalog::readStationFields(record, cell), c.status);
    EXPECT_EQ(std::string(cell.view()), c.cell);
  }
}

std::string describe(const ListedEvent& event) {
  std::string seen = std::to_string(event.sequence) + ":" + std::to_string(event.date) + "/" +
                     std::to_string(event.stationCount) + "[";
  for (const auto& cell : event.stations) seen += std::string(cell.view()) + "|";
  return seen + "] ";
}

// Runs `body` over a catalog open as unit 1 in a child and returns what it printed.
template <class Body>
std::string overCatalog(const std::string& catalog, bool largeCalls, Body body) {
  support::TempDir dir;
  support::writeFile(dir.file("cat.txt"), catalog);
  auto result = support::runInChild(
      [&] {
        rio::detail::setLargeFileCalls(largeCalls);
        rio::openUnit(1, "cat.txt");
        std::string seen = body();
        fprintf(stdout, "%s", seen.c_str());
        fflush(stdout);
      },
      {}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// Runs the selection over a catalog in a child and prints what it found on stdout.
std::string select(const std::string& catalog, int32_t start, int32_t end, bool largeCalls = true) {
  return overCatalog(catalog, largeCalls, [&] {
    zumar::catalog::EventCounters counters;
    ListedEvent event;
    std::string seen;
    while (zumar::catalog::nextListedEvent(1, start, end, counters, event)) seen += describe(event);
    return seen + "read=" + std::to_string(counters.read) +
           " written=" + std::to_string(counters.written);
  });
}

// The same selection a read statement a line, as the reader's steps state it: what the
// runs of station lines taken from the buffer must give.
std::string selectLineByLine(const std::string& catalog, int32_t start, int32_t end,
                             bool largeCalls) {
  using namespace zumar::catalog;
  return overCatalog(catalog, largeCalls, [&] {
    EventCounters counters;
    std::string seen;
    EventLine line;
    StationCell cell;
    while (readEventLine(1, line) == 0) {
      ++counters.read;
      int32_t date = fullDate(line.shortDate);
      if (date < start) {
        int status;
        while ((status = readStationLine(1, cell)) == 0 && cell != kTerminatorCell) {
        }
        if (status != 0) break;
        continue;
      }
      if (date > end) break;
      ListedEvent event;
      std::fill(std::begin(event.stations), std::end(event.stations), kBlankCell);
      int status = 0;
      int16_t count = 0;
      for (; count < kStationCells; ++count) {
        if ((status = readStationLine(1, event.stations[count])) != 0) break;
        if (event.stations[count] == kTerminatorCell) {
          event.stations[count] = kEndMarker;
          break;
        }
      }
      if (status != 0) break;
      event.stationCount = count;
      fillListedValues(line, ++counters.written, event);
      seen += describe(event);
    }
    return seen + "read=" + std::to_string(counters.read) +
           " written=" + std::to_string(counters.written);
  });
}

std::string eventLine(const std::string& shortDate) {
  return shortDate + "0512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40\n";
}

std::string stations(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char code[16];
    snprintf(code, sizeof code, " S%02d", i + 1);
    lines += std::string(code) + " more text\n";
  }
  return lines;
}

std::string cells(int codes, bool marker) {
  std::string text;
  for (int i = 0; i < 32; ++i) {
    char cell[16];
    if (i < codes) {
      snprintf(cell, sizeof cell, "S%02d ", i + 1);
      text += cell;
    } else if (i == codes && marker) {
      text += ".   ";
    } else {
      text += "    ";
    }
    text += "|";
  }
  return text;
}

TEST(NextListedEvent, SelectsTheWindow) {
  std::string catalog = eventLine("991231") + stations(2) + " SSS\n" +  // before
                        eventLine("000101") + stations(1) + " SSS\n" +  // start
                        eventLine("000102") + " SSS\n" +                // no station
                        eventLine("000103") + stations(1) + " SSS\n" +  // end
                        eventLine("000104") + stations(1) + " SSS\n";   // after
  EXPECT_EQ(select(catalog, 20000101, 20000103),
            "1:20000101/1[" + cells(1, true) + "] 2:20000102/0[" + cells(0, true) +
                "] 3:20000103/1[" + cells(1, true) + "] read=5 written=3");
}

TEST(NextListedEvent, StationTableEdges) {
  // 31 stations: the end marker in cell 32.
  EXPECT_EQ(select(eventLine("000101") + stations(31) + " SSS\n", 0, 20991231),
            "1:20000101/31[" + cells(31, true) + "] read=1 written=1");
  // 32 stations and then the terminator: listed, and the terminator fails as an event line.
  EXPECT_EQ(select(eventLine("000101") + stations(32) + " SSS\n" + eventLine("000102") + " SSS\n",
                   0, 20991231),
            "1:20000101/32[" + cells(32, false) + "] read=1 written=1");
  // The file ends before the terminator: not listed, not counted as written.
  EXPECT_EQ(select(eventLine("000101") + stations(3), 0, 20991231), "read=1 written=0");
}

TEST(NextListedEvent, EndsQuietly) {
  struct Case {
    std::string catalog;
    int32_t start, end;
    std::string expected;
  } cases[] = {
      {"", 0, 20991231, "read=0 written=0"},
      {eventLine("000101") + " SSS\n", 0, 19991231, "read=1 written=0"},
      // Window start after window end: the first event not before the start ends it.
      {eventLine("000101") + " SSS\n" + eventLine("000105") + " SSS\n", 20000102, 20000101,
       "read=2 written=0"},
      // A malformed line ends the selection; the lines after it are not read.
      {eventLine("000101") + " SSS\nX" + eventLine("000102").substr(1) + " SSS\n", 0, 20991231,
       "1:20000101/0[" + cells(0, true) + "] read=1 written=1"},
      // Skipping ends at the end of the file without a terminator.
      {eventLine("000101") + stations(2), 20000102, 20991231, "read=1 written=0"},
      // Six-digit window dates: every full date is later, so the first event ends it.
      {eventLine("920101") + " SSS\n", 920101, 920131, "read=1 written=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.catalog, c.start, c.end), c.expected);
}

TEST(NextListedEvent, OddStationLines) {
  // A blank code, an empty line and a lower-case sss are stations; "." is a station too.
  std::string catalog = eventLine("000101") + "     x\n\n sss\n .\n SSS\n";
  std::string expected = "1:20000101/4[    |    |sss |.   |.   |";
  for (int i = 5; i < 32; ++i) expected += "    |";
  EXPECT_EQ(select(catalog, 0, 20991231), expected + "] read=1 written=1");
}

// Minutes whose hundredths overflow (3E39 in F4.1 is 3e38) end the run only for an event
// that is listed: not for one whose catalog ends before its terminator, nor for one
// after the window.
TEST(NextListedEvent, AnAbsurdValueEndsTheRunOnlyWhenListed) {
  std::string absurd = eventLine("000102").replace(19, 4, "3E39");
  struct Case {
    std::string catalog;
    int32_t end;
    int status;
  } cases[] = {
      {eventLine("000101") + " SSS\n" + absurd + stations(2) + " SSS\n", 20991231, 132},
      {eventLine("000101") + " SSS\n" + absurd + stations(2), 20991231, 0},
      {eventLine("000101") + " SSS\n" + absurd + " SSS\n", 20000101, 0},
  };
  for (const Case& c : cases) {
    support::TempDir dir;
    support::writeFile(dir.file("cat.txt"), c.catalog);
    auto result = support::runInChild(
        [&] {
          rio::openUnit(1, "cat.txt");
          zumar::catalog::EventCounters counters;
          ListedEvent event;
          while (zumar::catalog::nextListedEvent(1, 0, c.end, counters, event)) {
          }
          fprintf(stdout, "written=%d", counters.written);
          fflush(stdout);
        },
        {}, dir.path);
    EXPECT_EQ(result.status, c.status) << c.catalog;
    if (c.status == 0) {
      EXPECT_EQ(result.out, "written=1");
    }
  }
}

// Station lines of every length around the compare of one block (up to 14 characters
// and CR LF), runs of one length and lengths that change, other line ends (LF alone, a CR
// inside the line, a CR alone at a block's end), lines longer than a record, all across
// the ends of both buffer sizes: the selection reads them as a read a line does. Most
// are code lines (" ABC", taken several at once): blank and odd codes among them, a CR
// or LF inside one, terminators of every shape ("xSSS" too: column 1 is not read), an
// event of more stations than cells last.
TEST(NextListedEvent, StationRunsReadAsLineByLine) {
  std::mt19937 random(33);
  auto below = [&](unsigned n) { return static_cast<int>(random() % n); };
  auto ending = [&](std::string text) {
    switch (below(60)) {
      case 0:
        return text + "\n";
      case 1:
        return text + "\r\r\n";  // a CR alone, the LF after another
      case 2:
        return text + "\rtail\r\n";
      default:
        return text + "\r\n";
    }
  };
  // A CR or LF inside a line makes two station lines: not in the largest events.
  auto station = [&](bool split) {
    if (below(3) != 0) {
      std::string code = " K" + std::to_string(below(10)) + "Z";
      if (below(10) == 0) {
        for (char& byte : code) byte = " .sAZ0\t\xff\r\n"[below(split ? 10 : 8)];
        if (code.substr(1) == "SSS") code[1] = 'T';
      }
      return ending(code);
    }
    int length = below(5) == 0 ? below(20) : (below(2) ? 4 : 13);
    std::string text = " K" + std::to_string(below(10)) + "Z 118.48 P ABCDEFGH";
    text.resize(static_cast<size_t>(length), 'x');
    if (below(300) == 0) text = " L" + std::string(4200, 'y');
    return ending(text);
  };
  const char* const terminators[] = {" SSS", "xSSS", "SSSS", " SSS 0.0 P", " SSS\t"};
  std::string catalog;
  int events = 0;
  for (; catalog.size() < 3 * 65536; ++events) {
    char date[8];
    snprintf(date, sizeof date, "%06d", 800101 + events % 28);
    catalog += eventLine(date);
    catalog.insert(catalog.size() - 1, "\r");
    int stations = below(8) == 0 ? 28 + below(4) : below(20);
    for (int i = 0; i < stations; ++i) catalog += station(stations < 28);
    catalog += below(4) == 0 ? ending(terminators[below(5)]) : " SSS\r\n";
  }
  catalog += eventLine("800102") + std::string(40 * 6, ' ');
  for (size_t line = 0; line < 40; ++line)
    catalog.replace(catalog.size() - 6 * (40 - line), 6,
                    " C" + std::to_string(line % 10) + "D\r\n");
  ++events;
  // Events before the window are skipped through their stations as well.
  for (bool large : {true, false}) {
    SCOPED_TRACE(large ? "65536-byte calls" : "1024-byte calls");
    for (int32_t start : {0, 19800110}) {
      std::string fast = select(catalog, start, 20991231, large);
      EXPECT_EQ(fast, selectLineByLine(catalog, start, 20991231, large));
      // Read through to the end.
      EXPECT_NE(fast.find("read=" + std::to_string(events) + " "), std::string::npos);
    }
  }
}

}  // namespace
