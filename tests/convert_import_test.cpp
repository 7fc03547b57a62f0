// zumar-convert --from, what every format shares: the catalog writer's layout, rounding,
// order and refusals; times and asterisks; bad input and usage across the formats; the
// real samples beside the project; and the round trip through the export's QuakeML, held
// against zumar's own listing. Each format's own reading is in its file
// (convert_quakeml_test.cpp, convert_sc3ml_test.cpp, ...).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checker/checker.h"
#include "convert/convert.h"
#include "convert/formats/catalog_writer.h"
#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace zumar::convert;
using convert_support::kQuakemlEvent;
using convert_support::laidOut;
using convert_support::quakeml;
using support::readFile;
using support::RunResult;
using support::TempDir;
using support::writeFile;

// Runs zumar-convert in a child inside `directory`, as the program would run.
RunResult convert(const std::string& directory, std::vector<std::string> arguments) {
  // The arguments are taken by value: the child needs writable characters behind each argv
  // pointer, and the strings have to outlive the call to runConvert. Standard input is empty here,
  // so a test that feeds it has to call runInChild itself.
  return support::runInChild(
      [&] {
        std::vector<char*> argv{const_cast<char*>("zumar-convert")};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        // C promises a null after the last argument without counting it, hence the size less one
        // below. For --from isf in, the vector holds five pointers and argc is 4.
        argv.push_back(nullptr);
        int status = zumar::convert::runConvert(static_cast<int>(argv.size()) - 1, argv.data());
        // _exit ends the child without flushing stdio, so output still in a buffer would be lost
        // without this. A plain exit would flush, but would also run the exit handlers the child
        // inherited from the test program.
        std::fflush(nullptr);
        _exit(status);
      },
      {}, directory);
}

// Runs the checker over a catalog in a child, in the same way as convert(). The name is relative
// to `directory`, and the exit status is the verdict the tests compare.
RunResult runCheck(const std::string& directory, const std::string& catalog) {
  return support::runInChild(
      [&] {
        // A copy of its own, because argv wants a writable character array and `catalog` is const.
        std::string name = catalog;
        char* argv[] = {const_cast<char*>("zumar-check"), name.data(), nullptr};
        int status = zumar::check::runChecker(2, argv, stdout, stderr);
        std::fflush(nullptr);
        _exit(status);
      },
      {}, directory);
}

// The listing zumar writes for the catalog and window, its whole dialogue fed on stdin.
std::string listingOf(const TempDir& dir, const std::string& catalog, const std::string& window) {
  // The answers go in the order in which zumar asks, one to a line: the catalog, the listing to
  // write, the window, the title and a last number. A prompt added or moved in zumar shifts every
  // later answer and upsets all tests that list.
  std::string answers = catalog + "\nlisting.txt\n" + window + "\nTITLE\n12\n";
  // Tests list several times in one directory under this one name. Without the removal, a run that
  // wrote nothing would leave the previous listing to be read and compared as if it were its own.
  unlink(dir.file("listing.txt").c_str());
  RunResult run = support::runZumar({}, answers, dir.path);
  // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_EQ(run.status, 0) << run.err;
  return readFile(dir.file("listing.txt"));
}

// The samples lie beside the source tree and not in it, so they can be absent; tests that use them
// ask haveShared() first and skip.
std::string sharedDir() {
  return support::sourceDir() + "/../shared/interchange";
}
// The README stands for the whole folder: if it is there, the samples are taken to be there too,
// and a sample missing on its own then fails its test instead of skipping it.
bool haveShared() {
  return support::fileExists(sharedDir() + "/README.md");
}

// Builds an event with nothing but a time and an epicentre; each test sets what else it needs.
// Nothing is checked here, so that 29 February 2001 or latitude 91 can be handed to the writer,
// whose task it is to refuse them.
ImportedEvent event(int year, int month, int day, int hour, int minute, double second,
                    double latitude, double longitude) {
  ImportedEvent e;
  // The input's name, line and column, which findings about the event begin with: in.xml:7:5. The
  // sorting test overwrites the line to tell its events apart.
  e.where = {"in.xml", 7, 5};
  e.year = year;
  e.month = month;
  e.day = day;
  e.hour = hour;
  e.minute = minute;
  e.second = second;
  // The parts of the time are plain numbers and cannot say by themselves whether they were given,
  // so the flag has to be set along with them.
  e.hasTime = true;
  e.latitude.set(latitude);
  e.longitude.set(longitude);
  return e;
}

// The outcome of one addEvent call. `lines` stays empty when the event was refused, and `findings`
// holds the counts of errors and warnings for that call alone.
struct Written {
  bool added;
  std::string lines;
  Findings findings;
};

// The catalog comes by value, so every call works on its own copy: station codes and missing
// counts gathered for one event cannot colour the next. A caller that needs the catalog afterwards
// uses addEvent directly.
Written write(const ImportedEvent& e, Catalog catalog = {}) {
  Written out{false, {}, {}};
  out.added = addEvent(catalog, e, out.findings);
  // back() is the event just added only if addEvent took it. After a refusal the catalog may be
  // empty, and back() on an empty container is undefined.
  if (out.added) out.lines = catalog.events.back().lines();
  return out;
}

// With no line end in the text, find gives npos and the whole string comes back, so an empty text
// yields an empty line.
std::string firstLine(const std::string& lines) {
  return lines.substr(0, lines.find("\r\n"));
}

// The three results differ in what was lost. 99.996 rounds to 100.00, and dropping a zero to fit
// five columns loses nothing, so it is exact; 150.25 loses a real digit as 150.3 and is cut; 12345
// has no room for the point and is wide. The point has to stay, because without it the reader
// would place one itself.
TEST(CatalogWriter, FixedFieldsRoundHalfUpAndGiveUpDecimalsOnlyForRoom) {
  struct Case {
    double value;
    int width, decimals;
    const char* text;
    Fit fit;
  } cases[] = {
      {0.15, 4, 1, " 0.2", Fit::exact},    // a decimal half, though 0.15 lies below it in binary
      {2.675, 5, 2, " 2.68", Fit::exact},  // likewise
      {25.5, 5, 2, "25.50", Fit::exact},
      {99.996, 5, 2, "100.0", Fit::exact},  // the carry needs the room of a decimal
      {150.25, 5, 2, "150.3", Fit::cut},    // deep events keep their kilometres
      {1234.4, 5, 2, "1234.", Fit::cut},
      {12345.0, 5, 2, "", Fit::wide},       // never "12345": zumar would read 123.45
      {-0.5, 3, 1, "-.5", Fit::exact},      // no zero before the point when there is no room
      {-0.004, 5, 2, " 0.00", Fit::exact},  // no minus on a zero
      {0.4, 6, 2, "  0.40", Fit::exact},
  };
  for (const Case& c : cases) {
    // Filled with question marks so that a column fixedField left untouched shows up in the
    // comparison.
    char out[16] = "???????????????";
    Fit fit = fixedField(out, c.width, c.decimals, c.value);
    EXPECT_EQ(fit, c.fit) << c.value;
    // For a value that is too wide only the result counts; what the buffer then holds is not part
    // of the contract. Otherwise the text is taken by its width, so the test relies on no
    // terminating NUL.
    if (fit != Fit::wide) {
      EXPECT_EQ(std::string(out, c.width), c.text) << c.value;
    }
  }
}

TEST(CatalogWriter, LaysOutTheEventLineAsZumarReadsIt) {
  // The worked event of zumar's own catalog: 1992-03-15 05:12:23.4, 43° 30.5', 45° 12.0'.
  ImportedEvent e = event(1992, 3, 15, 5, 12, 23.4, 43 + 30.5 / 60, 45.2);
  e.depth.set(10);
  e.magnitude.set(2.5);
  e.energyClass.set(9.8);
  e.stationCount.set(5);
  // The gap has a column of whole numbers, and the half goes up: 119.5 is written 120.
  e.gap.set(119.5);
  e.minimumDistance.set(25.7);
  e.rms.set(1.25);
  e.horizontalError.set(1.5);
  e.depthError.set(2.4);
  // Each station has a code, its phases and a distance, where -1 means that none is known. The
  // short code in columns 2-4 leaves out the network, so XX.KIV becomes KIV, and the full code
  // follows as text. By distance, 12 comes before 30, and -1 goes last although it is the smallest
  // number.
  e.stations = {{"XX.KIV", "P S", 30}, {"BEY", "", -1}, {"NAG", "P", 12}};
  Written w = write(e);
  ASSERT_TRUE(w.added);
  EXPECT_EQ(w.lines,
            "9203150512 23.4  4330.5  4512.010.00  2.5  9.8   5 120 25.70  1.25   1.50   2.40\r\n"
            " NAG  NAG P\r\n"  // nearest first; a station without a distance after the rest
            " KIV  XX.KIV P S\r\n"
            " BEY  BEY\r\n"
            " SSS\r\n");
  EXPECT_EQ(w.findings.errors + w.findings.warnings, 0);
}

// Limits are judged on the rounded values. At the end of 2079, 59.94 s is written 59.9 and passes,
// while 59.95 s rounds to 60.0, carries into 2080 and is refused. In the same way -0.00001° is
// -0.0006', which rounds to zero and passes, while -0.1° is -6.0' and does not.
TEST(CatalogWriter, CarriesRoundedTimesAndPositionsAndRefusesWhatTheLineCannotHold) {
  struct Case {
    const char* name;
    ImportedEvent event;
    const char* line;  // the event line, or "" when refused
    int errors, warnings;
  } cases[] = {
      {"59.96 s is the next minute, hour, day, month and year",
       event(1999, 12, 31, 23, 59, 59.96, 10, 20), "0001010000  0.0  10 0.0  20 0.0", 0, 0},
      {"59.94 s stays", event(1999, 12, 31, 23, 59, 59.94, 10, 20),
       "9912312359 59.9  10 0.0  20 0.0", 0, 0},
      {"minutes carry into the degree", event(2000, 1, 1, 0, 0, 0, 43.99999, 44.0 + 59.96 / 60),
       "0001010000  0.0  44 0.0  45 0.0", 0, 0},
      {"the first year zumar reads", event(1980, 1, 1, 0, 0, 0, 1, 2),
       "8001010000  0.0   1 0.0   2 0.0", 0, 0},
      {"the last year zumar reads", event(2079, 12, 31, 23, 59, 59.94, 1, 2),
       "7912312359 59.9   1 0.0   2 0.0", 0, 0},
      {"carried into 2080", event(2079, 12, 31, 23, 59, 59.95, 1, 2), "", 1, 0},
      {"1979", event(1979, 12, 31, 0, 0, 0, 1, 2), "", 1, 0},
      {"a southern latitude", event(2000, 1, 1, 0, 0, 0, -0.1, 2), "", 1, 0},
      {"a western longitude", event(2000, 1, 1, 0, 0, 0, 1, -120), "", 1, 0},
      {"a sign that rounds away", event(2000, 1, 1, 0, 0, 0, -0.00001, 2),
       "0001010000  0.0   0 0.0   2 0.0", 0, 0},
      {"100 degrees east is written and warned of", event(2000, 1, 1, 0, 0, 0, 1, 142.373),
       "0001010000  0.0   1 0.0 14222.4", 0, 1},
      {"no such day", event(2001, 2, 29, 0, 0, 0, 1, 2), "", 1, 0},
      {"no such latitude", event(2001, 2, 1, 0, 0, 0, 91, 2), "", 1, 0},
  };
  for (const Case& c : cases) {
    Written w = write(c.event);
    // The empty expected line doubles as the mark of a refusal, so one field in the table says
    // both whether the event is taken and how it reads.
    EXPECT_EQ(w.added, *c.line != '\0') << c.name;
    if (w.added) {
      EXPECT_EQ(firstLine(w.lines), c.line) << c.name;
    }
    EXPECT_EQ(w.findings.errors, c.errors) << c.name;
    EXPECT_EQ(w.findings.warnings, c.warnings) << c.name;
  }
}

TEST(CatalogWriter, LeavesMissingAndTooWideValuesBlankAndCountsThem) {
  ImportedEvent e = event(2000, 1, 1, 0, 0, 0, 1, 2);
  e.depth.set(150.25);            // cut to 150.3, warned
  e.depthError.set(123456789.0);  // no room at all: blank, warned
  e.stationCount.set(12345);      // I4: blank, warned
  Catalog catalog;
  Findings findings;
  ASSERT_TRUE(addEvent(catalog, e, findings));
  // 150.3 fills all five depth columns and so stands hard against the minutes of the longitude.
  // The blank fields after it are not padded out: the line ends at its last value.
  EXPECT_EQ(catalog.events[0].lines(),
            "0001010000  0.0   1 0.0   2 0.0150.3\r\n"
            " SSS\r\n");
  // One warning each for the depth, the depth error and the station count. Values the event never
  // had raise no warning and are only tallied in `missing`, so a field counts as either missing or
  // lost, not both.
  EXPECT_EQ(findings.warnings, 3);
  EXPECT_EQ(catalog.missing[kMissingMagnitude], 1);
  EXPECT_EQ(catalog.missing[kMissingStations], 1);
  EXPECT_EQ(catalog.missing[kMissingDepth], 0);
  EXPECT_EQ(catalog.missing[kMissingDepthError], 0);  // it was there, and was lost: warned
}

TEST(CatalogWriter, WritesAtMost31StationLinesEachCodeSafeForZumar) {
  ImportedEvent e = event(2000, 1, 1, 0, 0, 0, 1, 2);
  // The codes run from S10 to S42, each exactly three characters, so none is shortened and no
  // collision warning disturbs the count below.
  for (int i = 0; i < 33; ++i) e.stations.push_back({"S" + std::to_string(10 + i), "P", -1});
  // Its first three letters are SSS, the text that closes an event. It goes in front to show that
  // a code left out does not use up one of the 31 places.
  e.stations.insert(e.stations.begin(), {"SSSX", "P", -1});  // would end the event
  Catalog catalog;
  Findings findings;
  ASSERT_TRUE(addEvent(catalog, e, findings));
  const std::string lines(catalog.events[0].lines());
  size_t count = 0;
  // Counts the line ends. Stepping by two moves past the pair just found, and the search from the
  // end of the text gives npos, which ends the loop.
  for (size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos; at += 2) ++count;
  EXPECT_EQ(count, 1 + 31 + 1);  // the event line, 31 stations, the terminator
  EXPECT_EQ(lines.find("SSSX"), std::string::npos);
  // S40 is the thirty-first code counted from S10. Stations without a distance keep their input
  // order, so the ones dropped are the last, S41 and S42.
  EXPECT_NE(lines.find(" S40  S40 P\r\n SSS\r\n"), std::string::npos);
  EXPECT_EQ(findings.warnings, 2);  // SSSX left out; S41 and S42 left out
}

// The importers' findings go through the companions' one reporter: written whole, however
// long the code they quote.
TEST(CatalogWriter, AFindingIsWrittenWholeInTheCompanionsForm) {
  ImportedEvent e = event(2000, 1, 1, 0, 0, 0, 1, 2);
  // The first two bytes are one UTF-8 character outside ASCII, which provokes the warning. The
  // 2000 letters after it make the message longer than a modest fixed buffer would hold.
  const std::string code = "\xC3\xA9" + std::string(2000, 'X');
  e.stations = {{code, "", -1}};
  Catalog catalog;
  Findings findings;
  char* text = nullptr;
  size_t size = 0;
  // A stream into memory, so that the finding can be compared byte for byte. Text and size are
  // only dependable after a flush or a close, which is why the stream is closed before they are
  // read; the buffer then belongs to the caller and is freed here.
  findings.out = open_memstream(&text, &size);
  ASSERT_NE(findings.out, nullptr);
  ASSERT_TRUE(addEvent(catalog, e, findings));
  std::fclose(findings.out);
  std::string written(text, size);
  std::free(text);
  // The message quotes the code as it came in, with its original bytes. The question mark replaces
  // the character in the catalog, not in the finding.
  EXPECT_EQ(written, "in.xml:7:5: warning: station " + code +
                         ": characters outside ASCII written as '?' in its code\n");
  EXPECT_EQ(findings.warnings, 1);
}

TEST(CatalogWriter, CutCodesThatCollideAreWarnedOnceAndTheMapNamesThemApart) {
  Catalog catalog;
  // The map goes from the full code to the short one and takes the place of cutting: NS.BAS16
  // would become BAS like its neighbours, and is written BA6 instead. It has to be set before the
  // events are added, since addEvent lays out the station lines.
  catalog.stationMap = {{"NS.BAS16", "BA6"}};
  ImportedEvent e = event(2000, 1, 1, 0, 0, 0, 1, 2);
  e.stations = {{"NS.BAS17", "", -1}, {"NS.BAS16", "", -1}, {"NS.BAS15", "", -1}};
  Findings findings;
  ASSERT_TRUE(addEvent(catalog, e, findings));
  // The same event again, into the same catalog: the collision is remembered there, so the second
  // round adds no second warning.
  ASSERT_TRUE(addEvent(catalog, e, findings));
  EXPECT_NE(
      catalog.events[0].lines().find(" BAS  NS.BAS17\r\n BA6  NS.BAS16\r\n BAS  NS.BAS15\r\n"),
      std::string::npos);
  EXPECT_EQ(findings.warnings, 1);  // BAS15 against BAS17, once for the run
}

// Events are compared as the catalog shows them, in tenths. tieA at 0.04 s, tieB at 0.0 s and copy
// at 0.01 s all read 0.0 s, so they keep the order in which they were added.
TEST(CatalogWriter, SortsByOriginTimeKeepingTiesInInputOrderAndNotesDuplicates) {
  Catalog catalog;
  Findings findings;
  ImportedEvent later = event(2001, 1, 1, 0, 0, 0, 1, 2);
  ImportedEvent tieA = event(2000, 6, 1, 0, 0, 0.04, 1, 2);
  ImportedEvent tieB = event(2000, 6, 1, 0, 0, 0.0, 1, 3);        // same tenth, elsewhere
  ImportedEvent copy = event(2000, 6, 1, 0, 0, 0.01, 1.0001, 2);  // same tenth and 0.1'
  // The line numbers serve as names for the events: CatalogEvent carries its line through the
  // sort, so the order can be read off at the end.
  later.where.line = 1;
  tieA.where.line = 2;
  tieB.where.line = 3;
  copy.where.line = 4;
  for (const ImportedEvent* e : {&later, &tieA, &tieB, &copy}) addEvent(catalog, *e, findings);
  // Comes after the last addEvent, because duplicates and ties can only be seen when all the
  // events are there.
  sortEvents(catalog, findings);
  std::vector<long> order;
  for (const CatalogEvent& e : catalog.events) order.push_back(e.line);
  EXPECT_EQ(order, (std::vector<long>{2, 3, 4, 1}));
  // The note is for copy against tieA: 1.0001° is 1° 0.006', which is written 0.0'. tieB has the
  // same time but lies a degree further east, so it gets none.
  EXPECT_EQ(findings.notes, 1);
}

const std::string kFdsnHeader =
    "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
    "MagType|Magnitude|MagAuthor|EventLocationName\n";

// An input read to its end that holds no event is never a silent success.
TEST(ImportBadInput, AnInputWithoutAnEventIsAWarningNamingWhatWasLookedFor) {
  struct Case {
    const char* format;
    std::string input;
    const char* finding;
  } cases[] = {
      {"isf", "DATA_TYPE BULLETIN IMS1.0:short\nISC Bulletin\nSTOP\n",
       "in:1:1: warning: no event found: the input holds no line beginning \"Event \" (in any "
       "case)\n"},
      {"fdsntext", kFdsnHeader,
       "in:1:1: warning: no event found: the input holds no event line after the header\n"},
      {"quakeml", quakeml(""),
       "in:1:1: warning: no event found: the input holds no element "
       "{http://quakeml.org/xmlns/bed/1.2}event (nor bed-rt/1.2's) in eventParameters\n"},
      {"quakeml",  // events of another namespace
       "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\"><eventParameters "
       "xmlns=\"x\"><event/></eventParameters></q:quakeml>\n",
       "in:1:1: warning: no event found"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in"), c.input);
    RunResult run = convert(dir.path, {"--from", c.format, "in"});
    // Status 1 and not 2: the input was read and recognised as its format, and merely held nothing
    // to write. Status 2 is for input that is not the named format at all.
    EXPECT_EQ(run.status, 1) << c.format << "\n" << run.err;
    // Position 0 means that the finding opens standard error. The last case gives only its
    // beginning and leaves the list of elements looked for open.
    EXPECT_EQ(run.err.find(c.finding), 0u) << c.format << "\n" << run.err;
    EXPECT_NE(run.err.find("0 events read, 0 written, 0 refused"), std::string::npos) << run.err;
  }
}

// Every field of the written time in its range before the offset moves it.
TEST(ImportTimes, RefusesATimeNoClockShowsAndCarriesTheOffsetOnes) {
  // The order of checking and shifting matters: day 0 of March or day 45 of February would turn
  // into some real date if the fields were normalised along with the offset, and a wrong origin
  // time would be written with no finding.
  struct Case {
    const char* time;
    const char* written;  // columns 1-15, or "" when refused
  } cases[] = {
      {"2001-02-45T23:00:00-02:00", ""},
      {"2001-03-00T00:30:00+01:00", ""},
      {"2001-03-01T24:30:00Z", ""},
      {"2001-03-01T47:00:00Z", ""},
      {"2001-02-45T12:00:00Z", ""},
      {"2001-02-29T00:00:00Z", ""},
      {"2001-13-01T00:00:00Z", ""},
      {"2001-00-01T00:00:00Z", ""},
      {"2001-03-01T00:60:00Z", ""},
      {"2001-03-01T00:00:61Z", ""},
      {"2001-03-01T24:00:00.5Z", ""},
      {"2001-03-01T00:00:00+14:01", ""},
      {"2001-03-01T00:00:00-15:00", ""},
      {"2001-03-01T00:00:00+01:60", ""},
      {"2001-03-01T24:00:00Z", "0103020000  0.0"},  // the next day's midnight
      {"2001-03-01T00:30:00+01:00", "0102282330  0.0"},
      {"2001-03-01T00:00:00+14:00", "0102281000  0.0"},
      {"2001-12-31T23:30:00-14:00", "0201011330  0.0"},
      {"2000-02-29T23:59:60.5Z", "0003010000  0.5"},  // a leap second
      {"2000-02-29T23:59:59.9", "0002292359 59.9"},
  };
  TempDir dir;
  // Traced for two that pass: 00:30 at +01:00 on 1 March 2001 is 23:30 the day before, so
  // 0102282330; 23:30 at -14:00 on 31 December 2001 is 13:30 on New Year's Day, so 0201011330. The
  // leap second 60.5 becomes 0.5 s of the next minute, which in the leap year 2000 is already 1
  // March.
  for (const Case& c : cases) {
    writeFile(dir.file("in.txt"), kFdsnHeader + "1|" + c.time + "|10|20|5|||||ML|3.0||\n");
    RunResult run = convert(dir.path, {"--from", "fdsntext", "in.txt"});
    if (*c.written) {
      EXPECT_EQ(run.status, 0) << c.time << "\n" << run.err;
      // Ten columns of date, hour and minute and five of seconds; the rest of the line is not this
      // test's concern.
      EXPECT_EQ(run.out.substr(0, 15), c.written) << c.time;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.time;
    // Column 3 is where the time begins, after the id and its bar. The time is quoted as it was
    // written, not as it was understood.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("in.txt:2:3: error: event refused: no such origin time ") + c.time);
    // A refused event still counts as read, so the numbers written and refused add up to the
    // number read.
    EXPECT_NE(run.err.find("1 event read, 0 written, 1 refused"), std::string::npos) << run.err;
  }
  // QuakeML's times alike.
  writeFile(dir.file("in.xml"),
            quakeml("<event publicID=\"smi:x/e\"><origin publicID=\"smi:x/o\"><time><value>2001-"
                    "03-00T00:30:00+01:00</value></time><latitude><value>1</value></latitude>"
                    "<longitude><value>2</value></longitude></origin></event>\n"));
  RunResult run = convert(dir.path, {"--from", "quakeml", "in.xml"});
  EXPECT_EQ(run.status, 1);
  // Only the tail of the finding is sought, wherever it stands. This reader puts the time in
  // quotation marks, which the text format's finding does not.
  EXPECT_NE(
      run.err.find(": error: event refused: no such origin time \"2001-03-00T00:30:00+01:00\""),
      std::string::npos)
      << run.err;
}

// Declared ahead for the order test, which uses it before its definition next to the round trip's
// catalog.
std::vector<std::string> eventLines(const std::string& catalog);

// The values zumar lists as asterisks, each at the last value that lists and the first
// that does not: the warning says so exactly when zumar's own listing shows them.
TEST(ImportAsterisks, WarnsOfExactlyTheValuesZumarListsAsAsterisks) {
  // QuakeML gives the depth and the uncertainties in metres and the least distance in degrees, so
  // the limits look unlike the columns: 999400 is 999.4 km, 9999990 is 9999.99 km, and at about
  // 111.2 km to a degree both DMIN cases lie close to 999.5 km.
  struct Case {
    const char* column;  // as the warning names it
    const char* latitude;
    const char* longitude;
    std::string origin;      // more of the origin
    std::string magnitudes;  // the event's magnitudes
    // True when zumar prints the value, false when it prints asterisks. A warning is expected in
    // exactly the false cases, so one flag drives both checks below.
    bool lists;
  } cases[] = {
      {"LONG", "10", "99.99333", "", "", true},  // 99° 59.6': 99.993 lists as 99.99
      {"LONG", "10", "99.995", "", "", false},   // 99° 59.7': 99.995 lists as 100.00
      {"LAT", "90", "10", "", "", true},         // the largest latitude there is
      {"H", "10", "10", "<depth><value>999400</value></depth>", "", true},
      {"H", "10", "10", "<depth><value>999500</value></depth>", "", false},
      {"K", "10", "10", "",
       "<magnitude publicID=\"smi:x/k\"><mag><value>99.9</value></mag><type>K</type></magnitude>",
       true},
      {"K", "10", "10", "",
       "<magnitude publicID=\"smi:x/k\"><mag><value>100</value></mag><type>K</type></magnitude>",
       false},
      {"MAG", "10", "10", "",
       "<magnitude publicID=\"smi:x/m\"><mag><value>9.9</value></mag></magnitude>", true},
      {"MAG", "10", "10", "",
       "<magnitude publicID=\"smi:x/m\"><mag><value>10</value></mag></magnitude>", false},
      {"MAG", "10", "10", "",
       "<magnitude publicID=\"smi:x/m\"><mag><value>-0.9</value></mag></magnitude>", true},
      {"MAG", "10", "10", "",
       "<magnitude publicID=\"smi:x/m\"><mag><value>-1</value></mag></magnitude>", false},
      {"DMIN", "10", "10", "<quality><minimumDistance>8.98862</minimumDistance></quality>", "",
       true},
      {"DMIN", "10", "10", "<quality><minimumDistance>8.9887</minimumDistance></quality>", "",
       false},
      {"RMS", "10", "10", "<quality><standardError>9999.94</standardError></quality>", "", true},
      {"RMS", "10", "10", "<quality><standardError>9999.95</standardError></quality>", "", false},
      {"ERH", "10", "10",
       "<originUncertainty><horizontalUncertainty>9999990</horizontalUncertainty></"
       "originUncertainty>",
       "", true},
      {"ERH", "10", "10",
       "<originUncertainty><horizontalUncertainty>10000000</horizontalUncertainty></"
       "originUncertainty>",
       "", false},
      {"ERZ", "10", "10", "<depth><uncertainty>9999990</uncertainty></depth>", "", true},
      {"ERZ", "10", "10", "<depth><uncertainty>10000000</uncertainty></depth>", "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::string(c.column) + (c.lists ? " that lists" : " that does not");
    writeFile(
        dir.file("in.xml"),
        quakeml("<event publicID=\"smi:x/e\"><origin publicID=\"smi:x/o\"><time><value>2001-"
                "02-03T04:05:06Z</value></time><latitude><value>" +
                std::string(c.latitude) + "</value></latitude><longitude><value>" + c.longitude +
                "</value></longitude>" + c.origin + "</origin>" + c.magnitudes + "</event>\n"));
    RunResult run = convert(dir.path, {"--from", "quakeml", "-o", "catalog.txt", "in.xml"});
    bool warned = false;
    // Goes through standard error line by line, because the three fragments must be found in one
    // and the same finding. Searched in the whole text, they could come from warnings about
    // different columns.
    for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string finding = run.err.substr(at, end - at);
      warned = warned ||
               (finding.find(std::string(": warning: ") + c.column + " ") != std::string::npos &&
                finding.find(" does not fit ") != std::string::npos &&
                finding.find(": listed as *") != std::string::npos);
    }
    EXPECT_EQ(warned, !c.lists) << name << "\n" << run.err;
    if (warned) {
      EXPECT_EQ(run.status, 1) << name;
    }
    // zumar itself: asterisks in the event's line exactly where they were warned of.
    std::string listing = listingOf(dir, "catalog.txt", "20010203 20010203");
    size_t line = listing.find("20010203");
    // Has to stop the test: with npos, the substr below would throw instead of reporting which
    // case failed.
    ASSERT_NE(line, std::string::npos) << name;
    std::string eventLine = listing.substr(line, listing.find("\r\n", line) - line);
    EXPECT_EQ(eventLine.find('*') == std::string::npos, c.lists) << name << "\n" << eventLine;
  }
}

// zumar needs ascending dates only: one input's order within a day is kept where it is the
// time order to the second; events of a day from several inputs are merged in time order,
// with a note.
TEST(ImportOrder, KeepsAnInputsOrderWithinADayAndMergesSeveralInTimeOrder) {
  TempDir dir;
  writeFile(dir.file("a.txt"), kFdsnHeader +
                                   "1|2012-04-11T08:38:15.4|10|20|5|||||ML|3.0||\n"
                                   "2|2012-04-11T08:38:15.0|10|21|5|||||ML|3.1||\n"
                                   "3|2012-04-10T23:00:00|10|22|5|||||ML|3.2||\n");
  writeFile(dir.file("b.txt"), kFdsnHeader + "4|2012-04-11T08:38:15.2|10|23|5|||||ML|3.3||\n");
  // The magnitudes are all different and so serve as names for the events. Offsets 38 to 40 are
  // columns 39-41, where a magnitude below ten stands with its one decimal.
  auto magnitudes = [](const std::string& catalog) {
    std::string order;
    for (const std::string& line : eventLines(catalog)) order += line.substr(38, 3) + " ";
    return order;
  };
  RunResult run = convert(dir.path, {"--from", "fdsntext", "a.txt"});
  // 15.4 before 15.0 is no disorder here: both lie in second 15, and within one input the order is
  // judged by whole seconds. That is why no note is expected either.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(magnitudes(run.out), "3.2 3.0 3.1 ");  // the day before first, then 15.4, 15.0
  EXPECT_EQ(run.err.find("note"), std::string::npos) << run.err;

  run = convert(dir.path, {"--from", "fdsntext", "a.txt", "b.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With a second input the day is merged by the tenths: 15.0 (3.1), 15.2 from b.txt (3.3), 15.4
  // (3.0). The same two events of a.txt therefore change places compared with the run before.
  EXPECT_EQ(magnitudes(run.out), "3.2 3.1 3.3 3.0 ");
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "a.txt:3:1: note: the 3 events of 2012-04-11, from several inputs or from places of "
            "one input apart, are put in origin time order");

  // An event service's answer, newest first: each day in time order to the second, the
  // events of one second as they came, a note for each day whose order changed.
  writeFile(dir.file("service.txt"), kFdsnHeader +
                                         "1|2012-04-12T10:00:05|10|20|5|||||ML|1.1||\n"
                                         "2|2012-04-12T09:00:00.7|10|20|5|||||ML|1.2||\n"
                                         "3|2012-04-12T09:00:00.2|10|20|5|||||ML|1.3||\n"
                                         "4|2012-04-11T23:00:00|10|20|5|||||ML|1.4||\n"
                                         "5|2012-04-11T22:00:00|10|20|5|||||ML|1.5||\n"
                                         "6|2012-04-10T22:00:00|10|20|5|||||ML|1.6||\n");
  run = convert(dir.path, {"--from", "fdsntext", "service.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 1.2 at 0.7 s stays before 1.3 at 0.2 s, since they share a second and came in that order. 1.1,
  // five seconds past ten, moves from first to last.
  EXPECT_EQ(magnitudes(run.out), "1.6 1.5 1.4 1.2 1.3 1.1 ");
  // Cuts off the closing summary, which begins with the program's name, and compares everything
  // before it. 10 April has a single event, so nothing could change there and it gets no note.
  EXPECT_EQ(run.err.substr(0, run.err.rfind("zumar-convert:")),
            "service.txt:6:1: note: the 2 events of 2012-04-11 are not in time order in the "
            "input (an event service's answer is newest first): they are put in origin time "
            "order\n"
            "service.txt:3:1: note: the 3 events of 2012-04-12 are not in time order in the "
            "input (an event service's answer is newest first): they are put in origin time "
            "order\n");
}

// What a run must do with input it cannot take: its exit status, a finding that says why,
// and no catalog, not even an empty one.
TEST(ImportBadInput, GivesAClearFindingAndWritesNoCatalog) {
  // The broken XML cases are made from this document by one or two edits at a fragment they search
  // for. The lines and columns they expect are those of kQuakemlEvent, so a change to its layout
  // shifts them. If a fragment disappears, find gives npos and replace throws.
  const std::string good = quakeml(kQuakemlEvent);
  const std::string nordic =
      " 2021 0103 0345 23.9 LQ 60.109   5.402 13.9  BER 17 .60 1.2LBER                1\n"
      " BER  HHZ NS00 IP         0345 29.140      C       BER ml 107.0-0.1610 30.9 353 \n";
  struct Case {
    const char* name;
    const char* format;
    // Some inputs contain NUL bytes. Those are built with an explicit length, because a string
    // made from a bare literal ends at the first NUL and the case would test something else.
    std::string input;
    // 2 where the input is not the named format at all, 1 where it begins as it should and then
    // breaks. Nothing is written in either case.
    int status;
    const char* finding;
  } cases[] = {
      {"an empty input", "quakeml", "", 2,
       "in:1:1: error: not QuakeML: no element found (the input is empty)"},
      {"an empty Nordic input", "nordic", "", 2,
       "in:1:1: error: not a Nordic file: it holds no event"},
      {"an empty ISF input", "isf", "\n\n", 2,
       "in:1:1: error: not an ISF bulletin: the input is empty"},
      {"an empty FDSN text", "fdsntext", "", 2,
       "in:1:1: error: not FDSN event text: the input is empty"},
      {"Nordic named as QuakeML", "quakeml", nordic, 2, "(it looks like Nordic)"},
      {"QuakeML named as Nordic", "nordic", good, 2, "in:1:1: error: not a Nordic file"},
      {"QuakeML named as ISF", "isf", good, 2, "(it looks like XML)"},
      {"zumar's catalog named as FDSN text", "fdsntext",
       "9911252336 50.9  4357.9  4317.525.50  4.0 12.8   7 330 10.77  1.08   4.15   2.01\n", 2,
       "(it looks like zumar's own catalog)"},
      {"another XML root", "quakeml", "<?xml version=\"1.0\"?>\n<kml xmlns=\"k\"/>", 2,
       "in:2:1: error: not QuakeML 1.2: the root element is {k}kml"},
      {"truncated inside an event", "quakeml", good.substr(0, good.find("<magnitude")), 1,
       "in:21:2: error: malformed XML: no element found (the document ends early)"},
      {"a broken end tag", "quakeml",
       std::string(good).replace(good.find("</origin>"), 9, "</orign>"), 1,
       "in:10:83: error: malformed XML: mismatched tag"},
      {"an unquoted attribute", "quakeml",
       std::string(good).replace(good.find("\"smi:x/e1\""), 10, "smi:x/e1"), 1,
       "in:4:17: error: malformed XML: not well-formed (invalid token)"},
      {"an undefined entity", "quakeml",
       std::string(good).replace(good.find("smi:x/o2<"), 0, "&nbsp;"), 1,
       "in:5:21: error: malformed XML: undefined entity"},
      // An external DTD is never read: a value would be read without the entity's text.
      {"an entity of an external DTD", "quakeml",
       std::string(good)
           .replace(good.find("38.297"), 2, "3&digit;")
           .insert(good.find('\n') + 1, "<!DOCTYPE q:quakeml SYSTEM \"quakeml.dtd\">\n"),
       1,
       "in:13:21: error: the entity &digit; is not declared in the document (an external DTD "
       "is not read): not read, since a value would lose it"},
      {"an entity of an external DTD in SeisComP XML", "sc3ml",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE seiscomp SYSTEM \"sc.dtd\">\n"
       "<seiscomp xmlns=\"http://geofon.gfz-potsdam.de/ns/seiscomp3-schema/0.13\">"
       "<EventParameters>\n<origin publicID=\"o\"><time><value>2000-01-01T00:00:00Z</value>"
       "</time><latitude><value>4&digit;.5</value></latitude><longitude><value>5</value>"
       "</longitude></origin>\n<event><originReference>o</originReference></event>\n"
       "</EventParameters></seiscomp>\n",
       1, "in:4:88: error: the entity &digit; is not declared in the document"},
      {"NUL bytes in XML", "quakeml",
       std::string(good).replace(good.find("38.297"), 1, std::string(1, '\0')), 1,
       "in:12:20: error: malformed XML: not well-formed (invalid token)"},
      {"binary garbage", "quakeml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 2,
       "in:1:1: error: not QuakeML"},
      {"NUL bytes in Nordic", "nordic", std::string("\0\0\0\n", 4), 2,
       "in:1:1: error: a NUL byte: this is not a Nordic file"},
      {"NUL bytes in FDSN text", "fdsntext", std::string("#Event\0ID|\n", 11), 2,
       "in:1:1: error: a NUL byte"},
      {"binary garbage as ISF", "isf",
       "\x7f"
       "ELF\x02\x01\x01",
       2, "in:1:1: error: not an ISF bulletin"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("in"), c.input);
    RunResult run = convert(dir.path, {"--from", c.format, "-o", "out.txt", "in"});
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.finding), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("zumar-convert: no catalog written"), std::string::npos) << c.name;
    // Events read before the fault do not count for anything: the output must not exist, so a
    // later step cannot take part of a catalog for the whole.
    EXPECT_FALSE(support::fileExists(dir.file("out.txt"))) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST(ImportOutput, ReadsStandardInputAndReportsAnOutputItCannotWrite) {
  TempDir dir;
  const std::string text =
      "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
      "MagType|Magnitude|MagAuthor|EventLocationName\n"
      "1|2012-04-11T08:38:37|2.2376|93.0144|26.3|||||MW|8.6||\n";
  // convert() gives its child an empty standard input, so this run is set up by hand to pass
  // `text`. The lone dash names standard input as the input to read.
  RunResult run = support::runInChild(
      [&] {
        char* argv[] = {const_cast<char*>("zumar-convert"), const_cast<char*>("--from"),
                        const_cast<char*>("fdsntext"), const_cast<char*>("-"), nullptr};
        int status = zumar::convert::runConvert(4, argv);
        std::fflush(nullptr);
        _exit(status);
      },
      text, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  // 2.2376° is 2° 14.256', written 14.3; 93.0144° is 93° 0.864', written 0.9. The catalog goes to
  // standard output because no -o is given.
  EXPECT_EQ(run.out, "1204110838 37.0   214.3  93 0.926.30  8.6\r\n SSS\r\n");

  writeFile(dir.file("in.txt"), text);
  // The folder does not exist, and the converter is expected to report that and not create it. The
  // input itself is good, so the output is the only thing that can fail.
  run = convert(dir.path, {"--from", "fdsntext", "-o", "no/such/folder/out.txt", "in.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "zumar-convert: no/such/folder/out.txt: cannot be written: No such file or directory");
}

TEST(ImportUsage, NamesTheMistakeAndExitsWith2) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--from", "kml", "in"},
       "zumar-convert: --from: not one of quakeml, nordic, isf, fdsntext, sc3ml, nlloc: kml\n"},
      {{"--from", "nordic"}, "zumar-convert: no input given\n"},
      {{"--from", "nordic", "--magnitude-types", "ML,,mb", "in"},
       "zumar-convert: --magnitude-types: an empty type in ML,,mb\n"},
      {{"--from", "nordic", "--frobnicate", "in"}, "zumar-convert: unknown option --frobnicate\n"},
      {{"--from", "nordic", "missing"},
       "zumar-convert: missing: cannot be read: No such file or directory\n"},
      {{"--from", "nordic", "--stations", "map", "in"}, "map:2:1: error: not \"CODE SHORT\""},
  };
  TempDir dir;
  writeFile(dir.file("in"), "");
  writeFile(dir.file("map"), "# code short\nNS.BAS17 BAS17\n");
  for (const Case& c : cases) {
    RunResult run = convert(dir.path, c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    // The message has to open standard error. The status alone proves little, since an empty
    // Nordic input also ends with 2.
    EXPECT_EQ(run.err.find(c.message), 0u) << run.err;
  }
}

// The real files beside the project: each with the findings its content calls for.
TEST(ImportSamples, EachImportsWithTheFindingsItsContentCallsFor) {
  if (!haveShared()) GTEST_SKIP() << "../shared/interchange is absent beside the project";
  struct Case {
    const char* file;
    const char* format;
    // 0 where there are only notes, 1 as soon as there is a warning or a refused event, even if
    // the other events were written.
    int status;
    std::vector<std::string> findings;  // the whole of standard error but the summary
    // Missing values are tallied over the events written. A refused event adds nothing, so a run
    // that writes none shows zeros throughout.
    const char* summary;
  } cases[] = {
      {"fdsn_iris_events.xml",
       "quakeml",
       1,
       {"IN:5:5: warning: LONG 142.37 does not fit F5.2: listed as *****",
        "IN:43:5: warning: LONG 121.96 does not fit F5.2: listed as *****"},
       "2 events read, 2 written, 0 refused; missing: magnitude 0, K 2, depth 0, stations used 2, "
       "gap 2, DMIN 2, RMS 2, ERH 2, ERZ 2, station lines 2"},
      {"fdsn_neries_events.xml",
       "quakeml",
       0,
       {"IN:2:1: note: QuakeML 1.0 namespace: read by the 1.2 names of the values taken, which "
        "both versions share",
        // The service's answer is newest first.
        "IN:132:5: note: the 3 events of 2012-04-04 are not in time order in the input (an "
        "event service's answer is newest first): they are put in origin time order"},
       "3 events read, 3 written, 0 refused; missing: magnitude 0, K 3, depth 0, stations used 0, "
       "gap 0, DMIN 0, RMS 0, ERH 3, ERZ 0, station lines 3"},
      // The type quarry_blast is not the catalog's to hold and is not looked at; both
      // events lie west of Greenwich.
      {"usgs_event_off_schema.xml",
       "quakeml",
       1,
       {"IN:4:5: error: event refused: latitude 35.0477, longitude -117.6623: the catalog's "
        "minutes cannot carry a southern or western sign",
        "IN:63:5: error: event refused: latitude 42.1380, longitude -120.2807: the catalog's "
        "minutes cannot carry a southern or western sign"},
       "2 events read, 0 written, 2 refused; missing: magnitude 0, K 0, depth 0, stations used 0, "
       "gap 0, DMIN 0, RMS 0, ERH 0, ERZ 0, station lines 0"},
      {"nordic_01-0411-15L.S201309",
       "nordic",
       1,
       {"IN:1:1: error: event refused: latitude -43.3400, longitude 170.3760: the catalog's "
        "minutes cannot carry a southern or western sign"},
       "1 event read, 0 written, 1 refused; missing: magnitude 0, K 0, depth 0, stations used 0, "
       "gap 0, DMIN 0, RMS 0, ERH 0, ERZ 0, station lines 0"},
      {"nordic2_03-0345-23L.S202101",
       "nordic",
       1,
       {"IN:1:1: warning: station codes NS.BAS17 and NS.BAS16 both become BAS in columns 2-4; "
        "--stations MAP can tell them apart",
        "IN:1:1: warning: station codes NS.BAS17 and NS.BAS15 both become BAS in columns 2-4; "
        "--stations MAP can tell them apart",
        "IN:1:1: warning: station codes NS.BAS17 and NS.BAS0D both become BAS in columns 2-4; "
        "--stations MAP can tell them apart",
        "IN:1:1: warning: station codes NS.BAS17 and NS.BAS03 both become BAS in columns 2-4; "
        "--stations MAP can tell them apart",
        "IN:1:1: warning: station codes NS.BAS17 and NS.BAS02 both become BAS in columns 2-4; "
        "--stations MAP can tell them apart"},
       "1 event read, 1 written, 0 refused; missing: magnitude 0, K 1, depth 0, stations used 0, "
       "gap 0, DMIN 0, RMS 0, ERH 0, ERZ 0, station lines 0"},
      {"isf_19670130012028.isf",
       "isf",
       1,
       {"IN:3:1: error: event refused: the year 1967 cannot be written as YYMMDD (zumar reads 1980 "
        "to 2079)"},
       "1 event read, 0 written, 1 refused; missing: magnitude 0, K 0, depth 0, stations used 0, "
       "gap 0, DMIN 0, RMS 0, ERH 0, ERZ 0, station lines 0"},
      {"fdsn_text_events.txt",
       "fdsntext",
       1,
       {"IN:3:1: error: event refused: the year 1960 cannot be written as YYMMDD (zumar reads 1980 "
        "to 2079)",
        "IN:3:1: error: event refused: latitude -38.1700, longitude -72.5700: the catalog's "
        "minutes cannot carry a southern or western sign"},
       "2 events read, 1 written, 1 refused; missing: magnitude 0, K 1, depth 0, stations used 1, "
       "gap 1, DMIN 1, RMS 1, ERH 1, ERZ 1, station lines 1"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string input = sharedDir() + "/samples/" + c.file;
    RunResult run = convert(dir.path, {"--from", c.format, "-o", "out.txt", input});
    std::string expected;
    // IN stands for the path of the sample, which depends on where the project lies; its two
    // letters are dropped and the real path put in front.
    for (const std::string& finding : c.findings) expected += input + finding.substr(2) + "\n";
    expected += std::string("zumar-convert: ") + c.summary + "\n";
    // The whole text is compared, so an extra finding fails the test just as a missing one does,
    // and so does a change in their order.
    EXPECT_EQ(run.err, expected) << c.file;
    EXPECT_EQ(run.status, c.status) << c.file;
    RunResult check = runCheck(dir.path, "out.txt");
    EXPECT_EQ(check.status, 0) << c.file << "\n" << check.out << check.err;
  }
}

// The values written, held against the numbers the samples hold.
TEST(ImportSamples, WrittenValuesAreTheSamplesOwn) {
  if (!haveShared()) GTEST_SKIP() << "../shared/interchange is absent beside the project";
  struct Case {
    const char* file;
    const char* format;
    int event;        // its line in the written catalog, from 1
    int first, last;  // columns
    const char* text;
    const char* why;
  } cases[] = {
      {"fdsn_iris_events.xml", "quakeml", 3, 1, 15, "1103110546 24.1", "2011-03-11T05:46:24.1200"},
      {"fdsn_iris_events.xml", "quakeml", 3, 16, 31, "  3817.8 14222.4",
       "38.297 = 38° 17.82'; 142.373 = 142° 22.38'"},
      {"fdsn_iris_events.xml", "quakeml", 3, 32, 41, " 0.03  9.1",
       "depth 29.0 m as the schema's metres; MW 9.1"},
      {"fdsn_iris_events.xml", "quakeml", 1, 1, 15, "0609100426 33.6",
       "the older event first: 2006-09-10T04:26:33.6100"},
      // The sample's own order is the latest of the day first: the latest comes last.
      {"fdsn_neries_events.xml", "quakeml", 5, 1, 41, "1204041421 42.3  4149.1  7941.3 1.00  4.4",
       "14:21:42.3+00:00, 41.818, 79.689, 1000 m, mb 4.4"},
      {"fdsn_neries_events.xml", "quakeml", 5, 47, 80, "  16 231272.43  0.00          0.00",
       "16 stations, gap 231, 2.45° = 272.43 km, standard error 0, depth uncertainty 0"},
      {"fdsn_neries_events.xml", "quakeml", 3, 32, 36, "14.40", "14400 m"},
      {"nordic2_03-0345-23L.S202101", "nordic", 1, 1, 41,
       "2101030345 23.9  60 6.5   524.113.90  1.2",
       "2021 0103 0345 23.9, 60.109, 5.402, 13.9 km, 1.2L"},
      {"nordic2_03-0345-23L.S202101", "nordic", 1, 47, 80, "  17 120  8.53  0.60   5.86   3.90",
       "17 stations, GAP=120, nearest 8.53 km, RMS .60, hypot(2.7, 5.2), 3.9"},
      {"nordic2_03-0345-23L.S202101", "nordic", 2, 1, 27, " BAS  NS.BAS17 IP ES IAML A",
       "the nearest station, its phases each once"},
      {"nordic2_03-0345-23L.S202101", "nordic", 18, 1, 22, " NC6  NO.NC6 Pn BAZ-Pn",
       "the farthest, 341 km"},
      {"fdsn_text_events.txt", "fdsntext", 1, 1, 41, "1204110838 37.0   214.3  93 0.926.30  8.6",
       "2012-04-11T08:38:37, 2.2376, 93.0144, 26.3 km, MW 8.6"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string input = sharedDir() + "/samples/" + c.file;
    RunResult run = convert(dir.path, {"--from", c.format, input});
    std::string line = run.out;
    for (int i = 1; i < c.event; ++i) line.erase(0, line.find("\r\n") + 2);
    line = line.substr(0, line.find("\r\n"));
    // The writer ends a line at its last value. Filled up to 80 columns, a blank field compares as
    // blanks, and substr cannot start beyond the end.
    line.resize(80, ' ');
    // The table counts columns from 1 and includes the last: 32 to 41 is offset 31 and ten
    // characters.
    EXPECT_EQ(line.substr(c.first - 1, c.last - c.first + 1), c.text) << c.file << ": " << c.why;
  }
}

// A catalog of the test's own with the edges the round trip must carry: no stations and
// 31, the first and last years zumar reads, minutes and seconds next to their carries,
// blank values, a longitude over 100 degrees.
std::string edgeCatalog() {
  // The event line's fields and their widths, columns 1-80 (with the blanks of 11, 37-38, 42).
  static constexpr int kWidths[] = {10, 5, 4, 4, 4, 4, 5, 5, 4, 4, 4, 6, 6, 7, 7};
  // Sets each field to the right in its width. A field longer than its width gets no padding, the
  // min keeping the unsigned subtraction from wrapping round. A shorter list gives a shorter line,
  // as for the two events at 12:00, which stop after the longitude.
  auto line = [](std::vector<std::string> fields) {
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i)
      text +=
          std::string(kWidths[i] - std::min<size_t>(fields[i].size(), kWidths[i]), ' ') + fields[i];
    return text + "\r\n";
  };
  std::string catalog =
      line({"8001010000", "0.0", "0", "0.0", "0", "0.0", "", "", "", "", "", "", "", "", ""}) +
      " SSS\r\n" +
      line({"9203150512", "23.4", "43", "30.5", "45", "12.0", "10.00", "2.5", "9.8", "5", "120",
            "25.70", "1.25", "1.50", "2.40"});
  // S10 to S40, 31 different codes, which is the most station lines the writer puts under one
  // event.
  for (int i = 0; i < 31; ++i) catalog += " S" + std::to_string(10 + i) + "\r\n";
  // 59.9 is the last tenth before a carry, in seconds as in minutes. AB has two letters and KIV
  // stands twice under one event, so short and repeated codes make the journey too; the last event
  // adds a negative depth and a longitude of 179°.
  catalog += " SSS\r\n" +
             line({"9912312359", "59.9", "43", "59.9", "44", "59.9", "99.99", "9.9", "99.9", "1",
                   "2", "999.99", "99.99", "9999.99", "9999.99"}) +
             " AB\r\n KIV\r\n KIV\r\n SSS\r\n" +
             line({"0001010000", "0.1", "43", "0.9", "45", "3.3", "0.01", "0.1", "0.1", "", "",
                   "0.01", "0.01", "0.01", "0.01"}) +
             " sss\r\n SSS\r\n" +
             // Two events of one second, the later first: zumar needs ascending dates only.
             line({"0001011200", "15.4", "43", "0.0", "45", "0.0"}) + " SSS\r\n" +
             line({"0001011200", "15.0", "44", "0.0", "46", "0.0"}) + " SSS\r\n" +
             line({"7912312359", "59.9", "89", "0.5", "179", "59.9", "-1.5", "1.2", "3.4", "", "",
                   "0.50", "", "", ""}) +
             " KIV\r\n SSS\r\n";
  return catalog;
}

// The event lines of a catalog: the lines that do not begin with a blank.
std::vector<std::string> eventLines(const std::string& catalog) {
  std::vector<std::string> lines;
  // Walks from line end to line end. Station lines and the closing SSS begin with a blank, event
  // lines with the year, so the first character is enough to tell them apart. Text after the last
  // line end is not returned.
  for (size_t start = 0, end; (end = catalog.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    if (catalog[start] != ' ') lines.push_back(catalog.substr(start, end - start));
  return lines;
}

TEST(ImportRoundTrip, ZumarListsTheImportOfTheExportAsItListsTheOriginal) {
  // Local to this test, where it hides the converter's own Catalog, which the using directive
  // brings in.
  struct Catalog {
    const char* name;
    std::string text;
    bool everyField;  // every field of every event line written
  } catalogs[] = {
      {"the example", readFile(support::sourceDir() + "/examples/catalog.txt"), true},
      {"the edges", edgeCatalog(), false},
  };
  // Windows across the turn of the century, over all the years zumar reads, and of a single day.
  // The last holds none of the edge events, so an empty selection is compared as well.
  const char* windows[] = {"19991201 20000131", "19800101 20791231", "20000101 20000101",
                           "19991225 20000110", "19920315 19920315", "20000201 20000208"};
  TempDir dir;
  for (const Catalog& c : catalogs) {
    writeFile(dir.file("original.txt"), c.text);
    RunResult out = convert(dir.path, {"--to", "quakeml", "-o", "export.xml", "original.txt"});
    ASSERT_EQ(out.status, 0) << c.name << "\n" << out.err;
    RunResult in = convert(dir.path, {"--from", "quakeml", "-o", "imported.txt", "export.xml"});
    // The status of the import is not asserted, because the edge catalog's longitude of 179° is
    // written with a warning and so ends with 1. A file that exists and the absence of the word
    // error take its place.
    ASSERT_TRUE(support::fileExists(dir.file("imported.txt"))) << c.name << "\n" << in.err;
    EXPECT_EQ(in.err.find("error"), std::string::npos) << c.name << "\n" << in.err;
    EXPECT_EQ(runCheck(dir.path, "imported.txt").status, 0) << c.name;
    if (c.everyField) {
      // Every field the export carries comes back as it stood, columns 47-54 too (the used
      // station count and the azimuthal gap both ways).
      std::vector<std::string> original = eventLines(c.text),
                               imported = eventLines(readFile(dir.file("imported.txt")));
      // Fatal, because the loop below uses one index for both lists and would read past the
      // shorter one.
      ASSERT_EQ(imported.size(), original.size()) << c.name;
      for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(imported[i], original[i]) << c.name;
      }
    }
    // zumar itself is the judge: the two catalogs may differ in their text, as long as every
    // window lists the same. For the edges, whose lines are not compared directly, this is the
    // check on the values.
    for (const char* window : windows) {
      std::string original = listingOf(dir, "original.txt", window);
      std::string imported = listingOf(dir, "imported.txt", window);
      EXPECT_EQ(imported, original) << c.name << ", window " << window;
    }
  }
}

}  // namespace
