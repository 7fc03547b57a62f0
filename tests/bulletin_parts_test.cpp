// zumar-bulletin's parts in process: SHA-256 against the standard's vectors, the texts
// GMT is given, the folders an earlier bulletin may hold, and each figure drawn as a PDF
// whose words poppler reads back in the bulletin's language.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bulletin/figures.h"
#include "bulletin/folder.h"
#include "bulletin/process.h"
#include "bulletin/sha256.h"
#include "bulletin/words.h"
#include "test_support.h"

namespace zb = zumar::bulletin;
namespace zs = zumar::stats;

namespace {

TEST(Sha256, GivesTheStandardsDigests) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  // The empty text checks a digest made of padding alone, and the million letters check a message
  // of many blocks whose length is far past one byte count.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // First the whole text in one call; the loop below must reach the same digest through begin,
    // add and end.
    EXPECT_EQ(zb::sha256Of(c.bytes), c.digest) << c.bytes.size() << " bytes";
    // The same bytes in pieces that cross the blocks' edges at every place.
    zb::Sha256 hash;
    zb::sha256Begin(hash);
    // Pieces grow from 1 to 67 bytes and start again at 1, so some are longer than a 64-byte
    // block. One round is 2278 bytes, 38 past a multiple of 64, so the next round meets the block
    // edges elsewhere. The step adds the old piece to `at` before the piece changes. With empty
    // bytes the loop never runs and the end follows the beginning directly.
    for (size_t at = 0, piece = 1; at < c.bytes.size(); at += piece, piece = piece % 67 + 1) {
      // The last piece is cut to what is left: the 56-byte text takes pieces of 1 to 10, 55 bytes
      // in all, then 1 byte of the 11 due.
      size_t size = std::min(piece, c.bytes.size() - at);
      zb::sha256Add(hash, c.bytes.data() + at, size);
    }
    EXPECT_EQ(zb::sha256End(hash), c.digest) << c.bytes.size() << " bytes in pieces";
  }
}

TEST(Sha256, ReadsAFileOrTellsWhyNot) {
  support::TempDir dir;
  support::writeFile(dir.file("f"), "abc");
  std::string digest;
  ASSERT_EQ(zb::sha256OfFile(dir.file("f").c_str(), digest), 0);
  EXPECT_EQ(digest, zb::sha256Of("abc"));
  // The result is an errno value, 0 for success, so a caller can tell a missing file from other
  // failures.
  EXPECT_EQ(zb::sha256OfFile(dir.file("none").c_str(), digest), ENOENT);
}

TEST(GmtText, EscapesTheUsersCodesAndEncodesCyrillic) {
  struct Case {
    const char* utf8;
    // True for texts that carry GMT's own codes on purpose, such as a subscript: their @ passes
    // unchanged. False for names from outside, where + and @ must be printed as themselves.
    bool codes;
    std::string gmt;
  };
  // The escapes are octal: 053 is + and 100 is @. Cyrillic becomes single ISO 8859-5 bytes, as А
  // to B0 and ё to F1. The gamma and the plus-minus sign go through the symbol font, switched on
  // and off by @~. A character with no counterpart gives one question mark, however many bytes it
  // has: é has two and € three, yet the answer is two marks.
  const Case cases[] = {
      {"a+s.txt", false, "a@\\053s.txt"},
      {"a@~b.txt", false, "a@\\100~b.txt"},
      {"+t@-x", false, "@\\053t@\\100-x"},
      {"N@-K@-", true, "N@-K@-"},
      {"Аяё№Ё", false, "\xB0\xEF\xF1\xF0\xA1"},
      {"γ ± 1", false, "@~g@~ @~\\261@~ 1"},
      {"a — b", false, "a - b"},
      {"é€", false, "??"},
      {"\xFF\xD0", false, "??"},  // no UTF-8: a stand-in each
  };
  for (const Case& c : cases) EXPECT_EQ(zb::gmtText(c.utf8, c.codes), c.gmt) << c.utf8;
}

TEST(BulletinFolder, KnowsAnEarlierBulletinsFilesOnly) {
  // Besides the fixed names, an .isf file counts when its stem is 1 to 9 letters, digits, hyphens
  // or underscores; the nine-digit name is the longest allowed.
  for (const char* name :
       {"listing.txt", "bulletin.pdf", "events.xml", "events.csv", "events.kml", "statistics.txt",
        "statistics.json", "SHA256SUMS", "TEST.isf", "A_1-b.isf", "123456789.isf"}) {
    EXPECT_TRUE(zb::isBulletinFile(name)) << name;
  }
  // Each name misses by one thing: an empty stem, a tenth character, a dot or slash in the stem,
  // or a character before or after a fixed name.
  for (const char* name : {"notes.txt", ".isf", "1234567890.isf", "a.b.isf", "listing.txt~",
                           ".listing.txt", "catalog.txt", "a/b.isf"}) {
    EXPECT_FALSE(zb::isBulletinFile(name)) << name;
  }
}

// The temporary folder is beside DIR, hidden, and goes where it came from.
TEST(BulletinFolder, MakesItsTemporaryFolderBesideDirAndCommitsIt) {
  support::TempDir dir;
  support::writeFile(dir.file("catalog.txt"), "x");
  struct stat catalog;
  ASSERT_EQ(::stat(dir.file("catalog.txt").c_str(), &catalog), 0);
  zb::Folder folder;
  std::string problem;
  // The two slashes at the end must not count as part of the name: the temporary folder below is
  // still expected as .out. and a suffix beside it.
  ASSERT_TRUE(zb::checkFolder((dir.file("out") + "//").c_str(), false, catalog, folder, problem))
      << problem;
  ASSERT_EQ(zb::makeTemporary(folder), 0);
  // Searching backwards from position 0 can match only at the start, so this asks whether the path
  // begins with that prefix.
  EXPECT_EQ(folder.temporary.rfind(dir.path + "/.out.", 0), 0u) << folder.temporary;
  support::writeFile(folder.temporary + "/listing.txt", "new");
  ASSERT_EQ(zb::commitFolder(folder, problem), 0) << problem;
  EXPECT_EQ(support::readFile(dir.file("out/listing.txt")), "new");

  // A folder that appeared meanwhile is not replaced.
  zb::Folder late;
  ASSERT_TRUE(zb::checkFolder(dir.file("late").c_str(), false, catalog, late, problem));
  ASSERT_EQ(zb::makeTemporary(late), 0);
  // Made between the check and the commit, as another process might do it: the check has passed,
  // so only the commit can notice.
  ASSERT_EQ(::mkdir(dir.file("late").c_str(), 0755), 0);
  EXPECT_NE(zb::commitFolder(late, problem), 0);
  EXPECT_NE(problem.find("appeared"), std::string::npos) << problem;
  zb::discardTemporary(late);
  EXPECT_FALSE(support::fileExists(dir.file("late/listing.txt")));

  // --force: the earlier bulletin swapped out and removed.
  zb::Folder again;
  ASSERT_TRUE(zb::checkFolder(dir.file("out").c_str(), true, catalog, again, problem)) << problem;
  ASSERT_EQ(zb::makeTemporary(again), 0);
  support::writeFile(again.temporary + "/SHA256SUMS", "sums");
  ASSERT_EQ(zb::commitFolder(again, problem), 0) << problem;
  EXPECT_EQ(support::readFile(dir.file("out/SHA256SUMS")), "sums");
  // The new folder takes the place of the old one whole; files of the two are not merged.
  EXPECT_FALSE(support::fileExists(dir.file("out/listing.txt")));
  // With -A the hidden names are listed too, so a temporary folder left by any of the three runs
  // would show. The folder late is the one made by hand above.
  EXPECT_EQ(support::runProgram("sh", {"-c", "ls -A | tr '\\n' ' '"}, dir.path).out,
            "catalog.txt late out ");
}

// Where renameat2's flags are not taken: a new DIR only where none is, an earlier one
// moved aside and left under the temporary name for its removal.
TEST(BulletinFolder, RenamesWithoutFlagsAsWithThem) {
  support::TempDir dir;
  // Filled in by hand, without checkFolder and makeTemporary, so the test has to create the
  // temporary folder itself.
  zb::Folder folder{dir.file("out"), dir.file(".out.new"), false};
  ASSERT_EQ(::mkdir(folder.temporary.c_str(), 0755), 0);
  support::writeFile(folder.temporary + "/listing.txt", "1");
  ASSERT_EQ(zb::renameWithoutFlags(folder), 0);
  EXPECT_EQ(support::readFile(dir.file("out/listing.txt")), "1");

  zb::Folder again{dir.file("out"), dir.file(".out.again"), false};
  ASSERT_EQ(::mkdir(again.temporary.c_str(), 0755), 0);
  support::writeFile(again.temporary + "/listing.txt", "2");
  // The refusal must leave the temporary folder as it was, since the same one is committed two
  // lines below.
  EXPECT_EQ(zb::renameWithoutFlags(again), EEXIST);
  again.replaces = true;
  ASSERT_EQ(zb::renameWithoutFlags(again), 0);
  EXPECT_EQ(support::readFile(dir.file("out/listing.txt")), "2");
  // The two folders have changed places: the earlier listing now lies under the temporary name,
  // and removing it is left to the caller.
  EXPECT_EQ(support::readFile(again.temporary + "/listing.txt"), "1");
}

// pdftotext's words of a figure drawn as a PDF, one blank between each two.
std::string figureText(const std::string& pdf) {
  std::string text = support::runProgram("pdftotext", {"-raw", pdf, "-"}, ".").out;
  // Line ends and page ends become blanks as well, so a phrase is found even where pdftotext broke
  // it.
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The Latin words of a text that are not among `allowed`: a figure in Russian has none
// but the names of its quantities and the catalog's.
std::set<std::string> foreignWords(const std::string& text, const std::set<std::string>& allowed) {
  std::set<std::string> found;
  // The search goes by bytes. Those of a Cyrillic letter in UTF-8 are all above 127 and never
  // match, while a+s.txt falls into a, s and txt, which is why callers allow these parts one by
  // one.
  std::regex word("[A-Za-z]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it) {
    if (!allowed.count(it->str())) found.insert(it->str());
  }
  return found;
}

struct Figures : ::testing::Test {
  // A new folder for each test, as the fixture is built anew, so figures and changed settings do
  // not pass from one test to the next.
  support::TempDir dir;
  zb::FigureRun run;
  // Both names hold characters GMT would take for codes, to show that they reach the page
  // unchanged. The dates are year, month and day in one number: 19991201 is printed as 01.12.1999.
  zb::FigureTexts texts{"a+s.txt", "a@~b.txt", 19991201, 20000131};
  std::vector<zb::MapEvent> events;

  void SetUp() override {
    run.gmt = zb::findProgram("gmt", false);
    if (run.gmt.empty() || !support::isInstalled("gs") || !support::isInstalled("pdftotext")) {
      // A skip in SetUp also keeps the test's body from running, so the bodies may count on all
      // three programs.
      GTEST_SKIP() << "needs gmt, ghostscript and pdftotext";
    }
    run.directory = dir.path;
    run.errors = dir.file("errors.txt");
    run.words = &zb::wordsOf(zs::Language::russian);
    // GMT's session and settings in the test's folder, as zumar-bulletin keeps them.
    ::setenv("GMT_SESSION_NAME", std::to_string(::getpid()).c_str(), 1);
    ::setenv("GMT_TMPDIR", dir.path.c_str(), 1);
    ::setenv("GMT_USERDIR", dir.path.c_str(), 1);
    // One event in December 1999 and two in January 2000. The NAN is a value the event lacks; the
    // captions must still count 3 events.
    events = {{44.5, 43.2, 12.0, 3.1, 1999, 12},
              {45.1, 42.8, 30.0, NAN, 2000, 1},
              {43.9, 43.6, 5.0, 2.2, 2000, 1}};
  }

  // A plain function pointer, so the lambdas passed here can capture nothing; they get the events
  // and texts through the fixture argument instead.
  std::string draw(int (*figure)(const zb::FigureRun&, const Figures&, std::string&),
                   const char* name) {
    std::string failed;
    int status = figure(run, *this, failed);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function must give back
    // a string.
    EXPECT_EQ(status, 0) << failed << ": " << support::readFile(run.errors);
    return figureText(dir.file(std::string(name) + ".pdf"));
  }
};

// Events of classes 8 to 13 as the geometric law with q = 1/2 gives them (γ = lg 2).
zs::Statistics geometric() {
  std::vector<zs::Sample> samples;
  // Halved at each class: 192, 96, 48, 24, 12 and 6 make 378 events.
  int count = 192;
  for (int k = 8; k <= 13; ++k, count /= 2) {
    for (int i = 0; i < count; ++i) samples.push_back({true, float(k), true, 2.0f + 0.1f * k});
  }
  // A lone event well below the others and without a magnitude. It brings the events with a class
  // to 379, the number the recurrence graph must print, while the graph's lower bound stays 8.
  samples.push_back({true, 6.0f, false, 0.0f});
  return zs::computeStatistics(samples);
}

TEST_F(Figures, TheMapSpeaksRussianAndKeepsGmtsCodesInNames) {
  std::string text =
      draw([](const zb::FigureRun& r, const Figures& f,
              std::string& failed) { return zb::drawMap(r, f.events, f.texts, failed); },
           "map");
  for (const char* words : {"a+s.txt", "эпицентры из a@~b.txt, событий: 3; 01.12.1999 - 31.01.2000",
                            "Глубина, км", "км"}) {
    EXPECT_NE(text.find(words), std::string::npos) << words << " is not in:\n" << text;
  }
  // The parts of the two names and the magnitude's symbol are all the Latin allowed. Allowed words
  // need not occur; only others fail the test.
  EXPECT_EQ(foreignWords(text, {"a", "s", "txt", "b", "MPSP"}), std::set<std::string>{}) << text;
  // The title above its subtitle, larger.
  std::string sizes =
      support::runProgram("pdftotext", {"-bbox", dir.file("map.pdf"), "-"}, ".").out;
  // With -bbox pdftotext gives each word its box, and the expressions capture its top and bottom
  // edge. The height of the box stands for the size of the letters.
  std::smatch title, subtitle;
  ASSERT_TRUE(std::regex_search(
      sizes, title, std::regex("yMin=\"([-0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([-0-9.]+)\">a\\+s")));
  ASSERT_TRUE(std::regex_search(
      sizes, subtitle,
      std::regex("yMin=\"([-0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([-0-9.]+)\">эпицентры")));
  EXPECT_GT(std::stod(title[2]) - std::stod(title[1]),
            1.3 * (std::stod(subtitle[2]) - std::stod(subtitle[1])))
      << sizes;
  // The vertical coordinate grows down the page, so the smaller one is higher.
  EXPECT_LT(std::stod(title[1]), std::stod(subtitle[1])) << "the title is not above:\n" << sizes;
}

TEST_F(Figures, TheMapInEnglish) {
  run.words = &zb::wordsOf(zs::Language::english);
  std::string text =
      draw([](const zb::FigureRun& r, const Figures& f,
              std::string& failed) { return zb::drawMap(r, f.events, f.texts, failed); },
           "map");
  EXPECT_NE(text.find("epicentres of a@~b.txt, 3 events"), std::string::npos) << text;
  EXPECT_NE(text.find("Depth, km"), std::string::npos) << text;
}

TEST_F(Figures, TheRecurrenceGraphShowsBothLinesWithTheirSlopes) {
  zs::Statistics statistics = geometric();
  // Both estimates must exist, or there would be no two lines for the graph to show.
  ASSERT_TRUE(statistics.energy.estimated());
  ASSERT_TRUE(statistics.energy.leastSquares);
  std::string failed;
  ASSERT_EQ(zb::drawRecurrence(run, statistics, texts, failed), 0)
      << failed << ": " << support::readFile(run.errors);
  std::string text = figureText(dir.file("recurrence.pdf"));
  char ml[128], ls[128];
  // Made from the same statistics the figure gets, so this checks the wording and the rounding,
  // not whether the slopes are right.
  std::snprintf(ml, sizeof ml, "γ = %.2f ± %.2f; n = %ld", statistics.energy.slope,
                statistics.energy.sigma, statistics.energy.n);
  std::snprintf(ls, sizeof ls, "наименьших квадратов: γ = %.2f (%d классов)",
                statistics.energy.lsSlope, statistics.energy.lsClasses);
  for (std::string words :
       {std::string("График повторяемости энергетических классов"),
        std::string("событий с K: 379, без K: 0"), std::string("Энергетический класс K"),
        std::string("Число событий N"), std::string("число событий класса K и выше"),
        std::string("= 8"), std::string("максимального правдоподобия: ") + ml, std::string(ls)}) {
    EXPECT_NE(text.find(words), std::string::npos) << words << " is not in:\n" << text;
  }
  EXPECT_EQ(foreignWords(text, {"K", "N", "Kmin", "NK", "n"}), std::set<std::string>{}) << text;
}

TEST_F(Figures, TheRecurrenceGraphSaysWhyThereIsNoSlope) {
  zs::Statistics statistics =
      zs::computeStatistics(std::vector<zs::Sample>{{true, 9.0f, false, 0}});
  std::string failed;
  // One event is too few for a slope, but that is no error: the figure is still drawn, with status
  // 0, and says so in words.
  ASSERT_EQ(zb::drawRecurrence(run, statistics, texts, failed), 0)
      << failed << ": " << support::readFile(run.errors);
  std::string text = figureText(dir.file("recurrence.pdf"));
  EXPECT_NE(text.find("наклон не оценён"), std::string::npos) << text;
  EXPECT_EQ(text.find("γ ="), std::string::npos) << text;
}

TEST_F(Figures, TheMonthsCountEachMonthOfTheWindowInRussian) {
  // The window now opens a month before the first event, so November 1999 must get its label
  // though nothing happened in it.
  texts.first = 19991101;
  std::string text =
      draw([](const zb::FigureRun& r, const Figures& f,
              std::string& failed) { return zb::drawMonths(r, f.events, f.texts, failed); },
           "months");
  for (const char* words : {"Число событий по месяцам", "событий: 3; 01.11.1999 - 31.01.2000",
                            "ноя 1999", "дек 1999", "янв 2000"}) {
    EXPECT_NE(text.find(words), std::string::npos) << words << " is not in:\n" << text;
  }
  // Nothing Latin is allowed here, so a month's name left in English would fail.
  EXPECT_EQ(foreignWords(text, {}), std::set<std::string>{}) << text;
}

// The program's own folder first (this test's, here), then PATH.
TEST(BulletinPrograms, ComeFromTheProgramsFolderElsePath) {
  // Relies on the test's executable having this very name; a renamed build target needs the same
  // change here.
  std::string own = zb::findProgram("bulletin_parts_test", true);
  EXPECT_EQ(own.substr(own.rfind('/') + 1), "bulletin_parts_test");
  // Without its own folder the search has only PATH, where this test is not expected, and finding
  // nothing gives an empty string.
  EXPECT_EQ(zb::findProgram("bulletin_parts_test", false), "");
  // Not beside the test, so the search must go on to PATH.
  std::string sh = zb::findProgram("sh", true);
  EXPECT_EQ(sh.substr(sh.rfind('/')), "/sh");
  EXPECT_EQ(zb::findProgram("no-such-program-here", true), "");
}

}  // namespace
