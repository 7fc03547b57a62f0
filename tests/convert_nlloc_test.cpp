// zumar-convert --from nlloc through the built program: NonLinLoc held against an
// independent QuakeML reading of the same location, the values of each location, and the
// bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "convert_support.h"
#include "test_support.h"

namespace {

using convert_support::convert;
using convert_support::sharedDir;
using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;

// NonLinLoc: the sample's one location against ObsPy's QuakeML reading of it, which holds
// the same values in its own units (metres, degrees).
TEST(ImportNlloc, TheSampleAgreesWithAnIndependentQuakemlReadingOfIt) {
  NEED_SHARED();
  TempDir dir;
  RunResult own = convert(dir.path, {"--from", "nlloc", sharedDir() + "/samples/nlloc_nlloc.hyp"});
  RunResult twin =
      convert(dir.path, {"--from", "quakeml", sharedDir() + "/samples/nlloc_nlloc.qml"});
  ASSERT_EQ(own.status, 1) << own.err;  // the codes HM02, HM04 ... meet in HM0
  ASSERT_EQ(twin.status, 1) << twin.err;
  // 2006-07-15 17:21:20.19567, 51.657659 = 51° 39.46', 7.736781 = 7° 44.21', 1.43359 km,
  // 5 stations used, gap 156.347, the nearest 0.366883 km, RMS 0.0039.
  const std::string line = own.out.substr(0, own.out.find("\r\n"));
  EXPECT_EQ(line,
            "0607151721 20.2  5139.5   744.2 1.43             5 156  0.37  0.00   1.36   1.15");
  // Every column agrees but ERH: the twin's latitude and longitude errors are one-sigma
  // great-circle degrees from the same covariance, which its QuakeML reading takes as
  // degrees of longitude; as kilometres they give the same ERH as here.
  const std::string other = twin.out.substr(0, twin.out.find("\r\n"));
  ASSERT_EQ(other.size(), line.size());
  EXPECT_EQ(other.substr(0, 66), line.substr(0, 66));
  EXPECT_EQ(other.substr(73), line.substr(73));
  const double latitudeError = 0.00724156630677 * 111.195,
               longitudeError = 0.00989286468574 * 111.195;
  char erh[16];
  std::snprintf(erh, sizeof erh, "%7.2f", std::hypot(latitudeError, longitudeError));
  EXPECT_EQ(line.substr(66, 7), erh);
  // The station lines alike: each station once, nearest first, with its phase.
  EXPECT_EQ(own.out.substr(own.out.find("\r\n")), twin.out.substr(twin.out.find("\r\n")));
  EXPECT_EQ(own.out.substr(own.out.find("\r\n") + 2, 14), " HM0  HM02 P\r\n");
}

TEST(ImportNlloc, TheOtherSamplesAreRefusedForWhatTheyHold) {
  NEED_SHARED();
  struct Case {
    const char* file;
    std::vector<std::string> findings;
    const char* summary;
  } cases[] = {
      {"nlloc_nlloc_custom.hyp",
       {"IN:1:1: error: event refused: TRANSFORM NONE: the GEOGRAPHIC line holds the grid's "
        "kilometres, not degrees"},
       "1 event read, 0 written, 1 refused"},
      {"nlloc_vanua.sum.grid0.loc.hyp",
       {"IN:1:1: error: event refused: latitude -14.4937, longitude 167.0490: the catalog's "
        "minutes cannot carry a southern or western sign",
        "IN:18:1: error: event refused: latitude -15.0823, longitude 166.9050: the catalog's "
        "minutes cannot carry a southern or western sign",
        "IN:35:1: error: event refused: latitude -15.1529, longitude 166.8580: the catalog's "
        "minutes cannot carry a southern or western sign"},
       "3 events read, 0 written, 3 refused"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string input = sharedDir() + "/samples/" + c.file;
    RunResult run = convert(dir.path, {"--from", "nlloc", input});
    std::string expected;
    for (const std::string& finding : c.findings) expected += input + finding.substr(2) + "\n";
    EXPECT_EQ(run.err.substr(0, expected.size()), expected) << c.file;
    EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
  }
}

// A location of the test's own, in the layout NonLinLoc writes; `status` and the lines
// between NLLOC and END_NLLOC as the case wants them.
std::string location(const std::string& status, const std::string& body) {
  return "NLLOC \"./loc/x.20200101.000000.grid0\" \"" + status + "\n" + body + "END_NLLOC\n";
}

const std::string kGeographic =
    "GEOGRAPHIC  OT 2020 02 29  23 59 59.960000  Lat 43.5 Long 45.2 Depth 10.25\n";
const std::string kQuality =
    "QUALITY  Pmax 1e+31 MFmin 27.4 MFmax 27.5 RMS 0.125 Nphs 9 Gap 119.5 Dist 25.7 "
    "Mamp  2.4 3 Mdur  -9.9 0\n";
const std::string kStatistics =
    "STATISTICS  ExpectX 1 Y 2 Z 3  CovXX 1.44 XY 0.2 XZ 0.1 YY 0.81 YZ 0 ZZ 4 EllAz1  1 Dip1  "
    "2 Len1  3 Az2  4 Dip2  5 Len2  6 Len3  7e+00\n";
const std::string kPhases =
    "PHASE ID Ins Cmp On Pha  FM Date     HrMn   Sec     Err  ErrMag    Coda      Amp       Per  "
    ">   TTpred    Res       Weight    StaLoc(X  Y         Z)        SDist    SAzim  RAz  RDip "
    "RQual    Tcorr\n"
    "KIV    ?    HHZ  I P      U 20200301 0000     04.63 GAU      0.05        -1        -1        "
    "-1 >    4.4399   -0.0076    0.9958   -0.0554    0.0289    0.0000    30.3669 109.48 359.0  "
    "-1.0  0     0.0000\n"
    "KIV    ?    HHZ  I S      U 20200301 0000     08.63 GAU      0.05        -1        -1        "
    "-1 >    8.4399   -0.0076    0.9958   -0.0554    0.0289    0.0000    30.3669 109.48 359.0  "
    "-1.0  0     0.0000\n"
    "NAG    ?    HHZ  I P      U 20200301 0000     02.63 GAU      0.05        -1        -1        "
    "-1 >    2.4399   -0.0076    0.0000   -0.0554    0.0289    0.0000    25.7000 109.48 359.0  "
    "-1.0  0     0.0000\n"
    "END_PHASE\n";

TEST(ImportNlloc, TakesTheValuesOfEachLocationAndCountsTheStationsItUsed) {
  TempDir dir;
  writeFile(dir.file("in.hyp"),
            location("LOCATED\" \"Location completed.\"",
                     kGeographic + kQuality + kStatistics + kPhases) +
                "\n" +
                location("LOCATED\" \"Location completed.\"",
                         "GEOGRAPHIC  OT 2020 01 01  00 00 00.0  Lat 1 Long 2 Depth 3\n"
                         "QML_OriginQuality  assocPhCt 5  usedPhCt 5  assocStaCt -1  usedStaCt 4\n"
                         "QUALITY  Pmax 1 RMS 0.5 Nphs 7 Gap 20 Dist 1\n"));
  RunResult run = convert(dir.path, {"--from", "nlloc", "in.hyp"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 59.96 s carries into the next day, 1 March; Mamp 2.4 is MPSP; the station count is
  // the weighted phases' stations (NAG's weight is 0); ERH sqrt(1.44 + 0.81) = 1.5, ERZ
  // sqrt(4) = 2. The second location: usedStaCt as given.
  EXPECT_EQ(run.out,
            "2001010000  0.0   1 0.0   2 0.0 3.00             4  20  1.00  0.50\r\n"
            " SSS\r\n"
            "2003010000  0.0  4330.0  4512.010.25  2.4        1 120 25.70  0.13   1.50   2.00\r\n"
            " NAG  NAG P\r\n"
            " KIV  KIV P S\r\n"
            " SSS\r\n");
  // No weighted phase and no station count: the phase count stands in.
  writeFile(dir.file("in.hyp"), location("LOCATED\" \"\"", kGeographic + kQuality));
  run = convert(dir.path, {"--from", "nlloc", "in.hyp"});
  EXPECT_EQ(run.out.substr(46, 4), "   9") << run.out;
}

// The input that a careless script hands over: a finding that says what is wrong, the
// locations that can be read kept, and no catalog where the file breaks off.
TEST(ImportNlloc, BadInputTable) {
  const std::string good = location("LOCATED\" \"Location completed.\"", kGeographic + kQuality);
  struct Case {
    const char* name;
    std::string input;
    int status;
    bool written;
    const char* finding;
  } cases[] = {
      {"a cut file", good + good.substr(0, good.find("QUALITY")), 1, false,
       "in:6:1: error: the input ends inside the location of line 5, before its END_NLLOC: it "
       "is cut\n"
       "in:5:1: error: event refused: its location is cut\n"},
      {"a missing GEOGRAPHIC line", location("LOCATED\" \"Location completed.\"", kQuality) + good,
       1, true, "in:1:1: error: event refused: its location has no GEOGRAPHIC line\n"},
      {"a REJECTED location",
       location("REJECTED\" \"WARNING: max prob location on grid boundary, rejecting "
                "location.\"",
                kGeographic) +
           good,
       1, true,
       "in:1:1: error: event refused: its location is REJECTED, not LOCATED: WARNING: max prob "
       "location on grid boundary, rejecting location.\n"},
      {"an ABORTED location without its reason", "NLLOC \"x\" \"ABORTED\"\nEND_NLLOC\n" + good, 1,
       true, "in:1:1: error: event refused: its location is ABORTED, not LOCATED: \n"},
      {"a latitude that is no number",
       std::string(good).replace(good.find("43.5"), 4, "43,5") + good, 1, true,
       "in:2:49: error: the GEOGRAPHIC line's latitude is not a number: \"43,5\"\n"
       "in:1:1: error: event refused: its lines cannot be read\n"},
      {"a GEOGRAPHIC line without its time",
       location("LOCATED\" \"\"", "GEOGRAPHIC  Lat 1\n") + good, 1, true,
       "in:2:1: error: the GEOGRAPHIC line has no time \"OT YYYY MM DD hh mm ss.s\"\n"},
      {"a new location before END_NLLOC", good.substr(0, good.find("END_NLLOC")) + good, 1, true,
       "in:4:1: error: a new NLLOC line before END_NLLOC\n"
       "in:1:1: error: event refused: its location ends without END_NLLOC\n"},
      {"a line between locations", good + "GEOGRAPHIC x\n" + good, 1, true,
       "in:5:1: error: GEOGRAPHIC outside NLLOC ... END_NLLOC: not read\n"},
      {"empty", "\n\n", 2, false, "in:1:1: error: not a NonLinLoc file: it holds no location\n"},
      {"a Nordic file",
       " 2021 0103 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60 1.2LBER                1\n", 2,
       false,
       "in:1:1: error: not a NonLinLoc hypocentre-phase file: the first line is no NLLOC line "
       "(it looks like Nordic)\n"},
      {"NUL bytes", good + std::string("NLLOC\0\n", 7), 1, false,
       "in:5:1: error: a NUL byte: this is not a NonLinLoc file\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in"), c.input);
    unlink(dir.file("out.txt").c_str());
    RunResult run = convert(dir.path, {"--from", "nlloc", "-o", "out.txt", "in"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.substr(0, std::string(c.finding).size()), c.finding) << c.name;
    EXPECT_EQ(support::fileExists(dir.file("out.txt")), c.written) << c.name << "\n" << run.err;
    if (c.written) {
      EXPECT_EQ(readFile(dir.file("out.txt")).substr(0, 10), "2003010000") << c.name;
    }
  }
}

}  // namespace
