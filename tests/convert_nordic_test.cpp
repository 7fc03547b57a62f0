// zumar-convert --from nordic: collections in both phase layouts, the magnitude letters,
// events that follow each other, broken columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace convert_support;
using support::readFile;
using support::RunResult;
using support::writeFile;

// One select.out holds an event in each layout, so the reader has to pick the columns for each
// event, not once per file. Every event is closed by a line of 80 blanks.
TEST(ImportNordic, ReadsACollectionInBothPhaseLayouts) {
  const std::string blank(80, ' ');
  // The expected output is derived from these lines: latitude 43.340 becomes 43 degrees 20.4
  // minutes (0.340 x 60), DMIN is the smaller of distances 5 and 4, and ERH is sqrt(1.2² + 1.6²) =
  // 2.00. The two GCSZ lines, IP and IS, come out as one station line. Fields can touch: in
  // -0.0410 the header puts residual -0.04 next to weight 10, so splitting at spaces would misread
  // them.
  const std::string oldLayout =
      " 2013  9 1 0411 15.7 L  43.340 170.376  8.5  VUW  8 0.2 0.6LVUW                1\n"
      " 2013  9 1 0411 15.7 L                       VUW        0.6WVUW                1\n"
      " GAP= 86        0.45       1.2     1.6  3.2 -0.3384E+00  0.1270E+01  0.1667E+01E\n"
      " STAT SP IPHASW D HRMM SECON CODA AMPLIT PERI AZIMU VELO AIN AR TRES W  DIS CAZ7\n"
      " WZ11 HZ IP        411 17.19                             140   -0.0410    5  30 \n"
      " GCSZ SZ IP        411 17.24                             145    0.0610    4 304 \n"
      " GCSZ S1 IS        411 18.22                             145    0.0210    4 304 \n";
  // Here the phase line carries a network, NS, which the output joins to the station as NS.BER.
  // There is no GAP line, so the gap and error fields stay blank in the expected event line.
  const std::string newLayout =
      " 2013  9 1 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60 1.2LBER                1\n"
      " STAT COM NTLO IPHASE   W HHMM SS.SSS   PAR1  PAR2 AGA OPE  AIN  RES W  DIS CAZ7\n"
      " BER  HHZ NS00 IP         0345 29.140      C       BER ml 107.0-0.1610 30.9 353 \n";
  TempDir dir;
  writeFile(dir.file("select.out"), oldLayout + blank + "\n" + newLayout + blank + "\n");
  RunResult run = convert(dir.path, {"--from", "nordic", "select.out"});
  EXPECT_EQ(run.status, 1) << run.err;  // 170 degrees east shows as asterisks
  // In time order (the collection has 04:11 before 03:45 of the same day). The old
  // layout's station has no network; the nearest phase distance is DMIN; ERH from the E
  // line's 1.2 and 1.6 km.
  EXPECT_EQ(run.out,
            "1309010345 23.9  60 6.5   524.113.90  1.2       17     30.90  0.60\r\n"
            " BER  NS.BER IP\r\n"
            " SSS\r\n"
            "1309010411 15.7  4320.4 17022.6 8.50  0.6        8  86  4.00  0.20   2.00   3.20\r\n"
            " GCS  GCSZ IP IS\r\n"
            " WZ1  WZ11 IP\r\n"
            " SSS\r\n");
  // The second type-1 line's Mw is there for --magnitude-types.
  run = convert(dir.path, {"--from", "nordic", "--magnitude-types", "Mw", "select.out"});
  // The magnitude takes three characters from offset 38 of an event line. The offset is counted
  // from this event's time because the 03:45 event is written before it.
  EXPECT_EQ(run.out.substr(run.out.find("1309010411") + 38, 3), "0.6");
}

// Lower case for the narrow-band magnitudes, capitals for the broad-band ones.
TEST(ImportNordic, ReadsEveryMagnitudeLetter) {
  const std::string start =
      " 2013  9 1 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60";          // columns 1-55
  // The three lines make one event. Each magnitude fills eight columns, a four-column value, its
  // letter and a three-letter agency, so three of them take columns 56-79 and leave column 80 for
  // the line type.
  const std::string collection = start + " 1.1bBER 1.2BBER 1.3sBER1\n" +  //
                                 start + " 1.4SBER 1.5LBER 1.6CBER1\n" +  //
                                 start + " 1.7WBER                1\n";
  // Guards the hand-counted columns: one character too many or too few in the first line would
  // move the magnitudes and the line type.
  ASSERT_EQ(collection.find('\n'), 80u);
  TempDir dir;
  writeFile(dir.file("in"), collection);
  // Each value occurs once, so a letter taken for another type shows up as the wrong number.
  struct Case {
    const char* type;
    const char* value;
  } cases[] = {{"mb", "1.1"}, {"mB", "1.2"}, {"Ms", "1.3"}, {"MS", "1.4"},
               {"ML", "1.5"}, {"Mc", "1.6"}, {"Mw", "1.7"}};
  for (const Case& c : cases) {
    RunResult run = convert(dir.path, {"--from", "nordic", "--magnitude-types", c.type, "in"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(38, 3), c.value) << c.type;
  }
}

// Two S-files put together without the blank line: two events, and a note where the
// second begins.
TEST(ImportNordic, ATypeOneLineAfterThePhaseLinesStartsANewEvent) {
  const std::string first =
      " 2013  9 1 0411 15.7 L  43.340 170.376  8.5  VUW  8 0.2 0.6LVUW                1\n"
      " STAT SP IPHASW D HRMM SECON CODA AMPLIT PERI AZIMU VELO AIN AR TRES W  DIS CAZ7\n"
      " WZ11 HZ IP        411 17.19                             140   -0.0410    5  30 \n";
  const std::string second =
      " 2013  9 2 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60 1.2LBER                1\n"
      " STAT COM NTLO IPHASE   W HHMM SS.SSS   PAR1  PAR2 AGA OPE  AIN  RES W  DIS CAZ7\n"
      " BER  HHZ NS00 IP         0345 29.140      C       BER ml 107.0-0.1610 30.9 353 \n";
  TempDir dir;
  writeFile(dir.file("in"), first + second);
  RunResult run = convert(dir.path, {"--from", "nordic", "in"});
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "in:4:1: note: a type-1 line after the phase lines: a new event starts here");
  EXPECT_NE(run.err.find("2 events read, 2 written"), std::string::npos) << run.err;
  // Both events are kept complete: the phase lines before the note stay with the first event,
  // whose DMIN of 5.00 comes from WZ11 alone.
  EXPECT_EQ(run.out,
            "1309010411 15.7  4320.4 17022.6 8.50  0.6        8      5.00  0.20\r\n"
            " WZ1  WZ11 IP\r\n"
            " SSS\r\n"
            "1309020345 23.9  60 6.5   524.113.90  1.2       17     30.90  0.60\r\n"
            " BER  NS.BER IP\r\n"
            " SSS\r\n");
}

TEST(ImportBadInput, RefusesANordicEventWithBrokenColumnsAndKeepsTheOthers) {
  const std::string line1 =
      " 2021 0103 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60 1.2LBER                1\n";
  std::string broken = line1;
  broken.replace(24, 6, "6O.1O9");  // letters O for zeros in the latitude
  std::string shifted = line1;
  // Index 10 is the blank in column 11. The magnitude field, columns 56-59, then holds "1.2L"
  // instead of " 1.2", which is the text the error below quotes.
  shifted.erase(10, 1);  // every column after the day one to the left
  const std::string blank(80, ' ');
  TempDir dir;
  writeFile(dir.file("in"), broken + blank + "\n" + shifted + blank + "\n" + line1);
  RunResult run = convert(dir.path, {"--from", "nordic", "in"});
  // Status 1 even though one event was written: a refused event shows in the exit status as well
  // as in the messages.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find("in:1:24: error: the latitude (columns 24-30) is not a number: \" 6O.1O9\"\n"
                   "in:1:1: error: event refused: its lines cannot be read\n"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("in:3:56: error: the magnitude (columns 56-59) is not a number: \"1.2L\"\n"
                         "in:3:1: error: event refused: its lines cannot be read\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("3 events read, 1 written, 2 refused"), std::string::npos) << run.err;
  // The first 31 characters run from the time to the end of the longitude, enough to tell that the
  // surviving event is the intact one.
  EXPECT_EQ(run.out.substr(0, 31), "2101030345 23.9  60 6.5   524.1");
}

}  // namespace
