// zumar-print end to end: the built program on listings zumar writes and on files that
// are none, its PDF read back by poppler's pdftotext, pdfinfo and pdffonts: the pages'
// lines are the listing's, the headings repeat, no event is torn, the closing block stays
// whole; and the output's rules (a FIFO, a full disk, a terminal, a failed figure).
#include "print/print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "recordio/platform.h"
#include "test_support.h"

namespace {

using support::RunResult;
using support::TempDir;
using namespace support::catalogs;

constexpr double kMarginPoints = 15 * 72.0 / 25.4;
constexpr size_t kColumnHeadingLines = 9;  // from the rule under the title to the one under 10
// The documented layout (docs/print.md, zumar-print(1)): the lines a page takes.
constexpr int kA4LinesPerPage = 38;
constexpr int kLetterLinesPerPage = 42;

#if defined(__SANITIZE_ADDRESS__)
#define NEED_ADDRESS_LIMIT() \
  GTEST_SKIP() << "under AddressSanitizer an address-space limit stops its shadow memory first"
constexpr bool kAddressLimits = false;
#else
#define NEED_ADDRESS_LIMIT()
constexpr bool kAddressLimits = true;
#endif

bool haveTool(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

#define NEED_POPPLER()                                                         \
  if (!haveTool("pdftotext") || !haveTool("pdfinfo") || !haveTool("pdffonts")) \
  GTEST_SKIP() << "poppler-utils is not installed (bash tests/run installs it)"

// The built zumar-print in `directory`, `input` on its standard input; `before` runs in
// the child just before it (a limit, the environment).
RunResult print(const std::vector<std::string>& arguments, const std::string& directory,
                std::string_view input = {}, void (*before)() = nullptr) {
  return support::runInChild(
      [&] {
        if (before) before();
        std::vector<char*> argv{const_cast<char*>(ZUMAR_PRINT_BINARY)};
        for (const std::string& argument : arguments)
          argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(ZUMAR_PRINT_BINARY, argv.data());
        _exit(127);
      },
      input, directory);
}

// What a child writes into a pipe whose reading end becomes descriptor `target` of the
// caller: a listing or a figure that can be read only once.
std::string pipedBytes;

void pipeInto(int target) {
  int ends[2];
  if (pipe(ends) != 0) _exit(125);
  if (fork() == 0) {
    close(ends[0]);
    for (size_t done = 0; done < pipedBytes.size();) {
      ssize_t put = write(ends[1], pipedBytes.data() + done, pipedBytes.size() - done);
      if (put <= 0) _exit(1);
      done += static_cast<size_t>(put);
    }
    _exit(0);
  }
  close(ends[1]);
  if (ends[0] != target) {
    dup2(ends[0], target);
    close(ends[0]);
  }
}

// zumar-print with the arguments, its -o a FIFO of the test read while it runs: its status
// and all that the reader got.
struct FifoRun {
  int status = -1;
  std::string got;
};

FifoRun printOntoFifo(const std::string& fifo, std::vector<std::string> arguments,
                      void (*before)() = nullptr) {
  FifoRun run;
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return run;
  pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    alarm(30);
    if (before) before();
    std::vector<char*> argv{const_cast<char*>(ZUMAR_PRINT_BINARY), const_cast<char*>("-o"),
                            const_cast<char*>(fifo.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(ZUMAR_PRINT_BINARY, argv.data());
    _exit(127);
  }
  for (bool exited = false;;) {
    struct pollfd wait = {reader, POLLIN, 0};
    poll(&wait, 1, 100);
    char buffer[65536];
    ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      run.got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (exited) break;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      exited = true;
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
  }
  close(reader);
  return run;
}

// In the child: the address space limited (none under AddressSanitizer, whose shadow
// memory it would stop).
rlim_t addressLimit = 0;

void limitAddressSpace() {
  struct rlimit space = {addressLimit, addressLimit};
  if (kAddressLimits) setrlimit(RLIMIT_AS, &space);
}

std::string commandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string rightTrimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The listing's lines as a reader should find them: cp866 through iconv (a converter no
// one here wrote), control characters as U+FFFD, trailing blanks gone.
std::vector<std::string> listingLines(const std::string& path) {
  std::string utf8 = commandOutput("tr -d '\\r' <'" + path + "' | iconv -f CP866 -t UTF-8");
  std::vector<std::string> lines;
  for (std::string& line : splitLines(utf8)) {
    std::string shown;
    for (unsigned char c : line) {
      shown += c < 0x20 || c == 0x7F ? std::string("\uFFFD") : std::string(1, static_cast<char>(c));
    }
    // pdftotext gives the no-break space (cp866 0xFF) as a blank.
    for (size_t at; (at = shown.find("\u00A0")) != std::string::npos;) shown.replace(at, 2, " ");
    lines.push_back(rightTrimmed(shown));
  }
  return lines;
}

struct Pdf {
  int pages = 0;
  std::string size;  // pdfinfo's "Page size"
  std::string title;
  std::string info;
  std::string fonts;  // pdffonts' rows
  // Each page's lines without the page number, the margin and trailing blank lines.
  std::vector<std::vector<std::string>> text;
  std::vector<std::string> numbers;  // what stands at each page's foot
};

std::string infoField(const std::string& info, const std::string& name) {
  for (const std::string& line : splitLines(info)) {
    if (line.rfind(name + ":", 0) == 0) {
      size_t value = line.find_first_not_of(' ', name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return {};
}

// Reads the PDF back. `columns` is the widest line: the pitch that pdftotext is told
// for its fixed-pitch layout, so that every column comes back where it stood.
Pdf readPdf(const std::string& path, size_t columns = 111) {
  Pdf pdf;
  pdf.info = commandOutput("pdfinfo '" + path + "' 2>&1");
  pdf.pages = std::atoi(infoField(pdf.info, "Pages").c_str());
  pdf.size = infoField(pdf.info, "Page size");
  pdf.title = infoField(pdf.info, "Title");
  pdf.fonts = commandOutput("pdffonts '" + path + "' | tail -n +3");
  double width = std::atof(pdf.size.c_str());
  double pitch = (width - 2 * kMarginPoints) / static_cast<double>(columns < 111 ? 111 : columns);
  char command[512];
  std::snprintf(command, sizeof command, "pdftotext -layout -fixed %.6f '%s' -", pitch,
                path.c_str());
  std::string all = commandOutput(command);
  std::vector<std::string> pages;
  for (size_t start = 0;;) {
    size_t feed = all.find('\f', start);
    if (feed == std::string::npos) break;
    pages.push_back(all.substr(start, feed - start));
    start = feed + 1;
  }
  // The left margin: the fewest blanks before any line's text, page numbers aside.
  size_t indent = std::string::npos;
  std::vector<std::vector<std::string>> raw;
  for (const std::string& page : pages) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(page)) lines.push_back(rightTrimmed(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (!lines.empty()) {
      size_t first = lines.back().find_first_not_of(' ');
      pdf.numbers.push_back(first == std::string::npos ? "" : lines.back().substr(first));
      lines.pop_back();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string& line : lines) {
      size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && first < indent) indent = first;
    }
    raw.push_back(lines);
  }
  for (std::vector<std::string>& lines : raw) {
    for (std::string& line : lines) line = line.size() > indent ? line.substr(indent) : "";
    pdf.text.push_back(lines);
  }
  return pdf;
}

// The pages' lines with the column headings of every later page taken away.
std::vector<std::string> stitched(const Pdf& pdf, const std::vector<std::string>& headings) {
  std::vector<std::string> lines;
  for (size_t page = 0; page < pdf.text.size(); ++page) {
    size_t skip = page == 0 ? 0 : headings.size();
    for (size_t i = skip; i < pdf.text[page].size(); ++i) lines.push_back(pdf.text[page][i]);
  }
  return lines;
}

bool isContinuationText(const std::string& line) {
  return line.size() >= 80 && line.find_first_not_of(' ') == 79;
}

// The listing zumar writes for one event per entry, with that many stations.
std::string writeListing(const TempDir& dir, const std::vector<int>& stationCounts,
                         const std::string& name = "listing.txt") {
  Lines lines;
  for (int count : stationCounts) {
    lines.push_back(event("920315"));
    for (const std::string& station : stations(count)) lines.push_back(station);
    lines.push_back(" SSS");
  }
  support::writeFile(dir.file("catalog.txt"), catalogText(lines));
  RunResult run =
      support::runZumar({}, "catalog.txt\n" + name + "\n19920101 19921231\nTEST\n07\n", dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  return dir.file(name);
}

std::string exampleListing() {
  return support::sourceDir() + "/tests/golden/example_listing.txt";
}

// What every PDF of a whole listing holds: its lines, the headings on each later page,
// no event torn from its continuation lines, the closing block on one page, N/M.
void expectListingPages(const Pdf& pdf, const std::vector<std::string>& listing) {
  std::vector<std::string> headings(listing.begin() + 8, listing.begin() + 8 + kColumnHeadingLines);
  EXPECT_EQ(stitched(pdf, headings), listing);
  ASSERT_EQ(pdf.text.size(), static_cast<size_t>(pdf.pages));
  for (int page = 0; page < pdf.pages; ++page) {
    EXPECT_EQ(pdf.numbers[page], std::to_string(page + 1) + "/" + std::to_string(pdf.pages));
    const std::vector<std::string>& lines = pdf.text[page];
    if (page == 0) continue;
    ASSERT_GT(lines.size(), headings.size()) << "page " << page + 1;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + headings.size()), headings)
        << "page " << page + 1;
    EXPECT_FALSE(isContinuationText(lines[headings.size()]))
        << "page " << page + 1 << " begins inside an event";
  }
  // The closing block: from the last rule to the end, on the last page.
  size_t closing = listing.size();
  auto isRule = [](const std::string& line) {
    return !line.empty() && line.find_first_not_of('-') == std::string::npos;
  };
  while (closing > 0 && !isRule(listing[closing - 1])) --closing;
  std::vector<std::string> block(listing.begin() + static_cast<long>(closing) - 1, listing.end());
  const std::vector<std::string>& last = pdf.text.back();
  ASSERT_GE(last.size(), block.size());
  EXPECT_EQ(std::vector<std::string>(last.end() - static_cast<long>(block.size()), last.end()),
            block);
  for (const std::string& font : splitLines(pdf.fonts)) {
    // cairo keeps the font's WinAnsi glyphs and the rest in two subsets of the one font.
    EXPECT_NE(font.find("+DejaVuSansMono "), std::string::npos) << font;
    EXPECT_NE(font.find(" yes yes "), std::string::npos) << "not an embedded subset: " << font;
  }
  EXPECT_FALSE(pdf.fonts.empty());
}

TEST(PrintListing, TheExampleOnA4) {
  NEED_POPPLER();
  TempDir dir;
  RunResult run = print({"-o", "example.pdf", exampleListing()}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  Pdf pdf = readPdf(dir.file("example.pdf"));
  EXPECT_EQ(pdf.size, "841.89 x 595.276 pts (A4)");
  EXPECT_EQ(pdf.pages, 2);
  EXPECT_EQ(pdf.title, "КАТАЛОГ N 12: Декабрь 1999 - январь 2000");
  expectListingPages(pdf, listingLines(exampleListing()));
}

TEST(PrintListing, LetterPaperAndStandardStreams) {
  NEED_POPPLER();
  TempDir dir;
  RunResult run = print({"--paper", "letter", "-"}, dir.path, support::readFile(exampleListing()));
  EXPECT_EQ(run.status, 0) << run.err;
  support::writeFile(dir.file("letter.pdf"), run.out);
  Pdf pdf = readPdf(dir.file("letter.pdf"));
  EXPECT_EQ(pdf.size, "792 x 612 pts (letter)");
  expectListingPages(pdf, listingLines(exampleListing()));
}

// Listings zumar writes, made to fall across pages where the rules matter.
TEST(PrintListing, PageBreaksKeepEventsAndClosingBlockWhole) {
  NEED_POPPLER();
  TempDir dir;
  const int perPage = kA4LinesPerPage;
  const int firstPageEvents = perPage - 17;  // after the heading block's 17 lines
  struct Case {
    const char* name;
    std::vector<int> stations;
    int pages;
  };
  std::vector<int> continuationAtFoot(static_cast<size_t>(firstPageEvents - 1), 3);
  continuationAtFoot.push_back(32);  // its event line would be page 1's last line
  std::vector<int> closingAlone(static_cast<size_t>(firstPageEvents + perPage - 9 - 15), 2);
  const Case cases[] = {
      {"no event", {}, 1},
      {"one event", {5}, 1},
      {"three continuation lines at the foot", continuationAtFoot, 2},
      {"a closing block that does not fit", closingAlone, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing = writeListing(dir, c.stations);
    RunResult run = print({"-o", "out.pdf", listing}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Pdf pdf = readPdf(dir.file("out.pdf"));
    EXPECT_EQ(pdf.pages, c.pages);
    EXPECT_EQ(pdf.title, "КАТАЛОГ N 07: TEST");
    std::vector<std::string> lines = listingLines(listing);
    expectListingPages(pdf, lines);
    if (c.pages == 2) {
      // Page 1 ends one line short; page 2 begins with the whole event.
      EXPECT_EQ(pdf.text[0].size(), static_cast<size_t>(perPage - 1));
      ASSERT_GT(pdf.text[1].size(), kColumnHeadingLines + 4);
      for (size_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(isContinuationText(pdf.text[1][kColumnHeadingLines + i]));
    }
    if (c.pages == 3) {
      // The last page: the headings and the closing block, nothing else.
      EXPECT_EQ(pdf.text[2].size(), kColumnHeadingLines + 20);
    }
  }
}

// A plain text of short lines fills each page with the lines the layout gives.
TEST(PrintListing, LinesPerPageAsDocumented) {
  NEED_POPPLER();
  TempDir dir;
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  support::writeFile(dir.file("plain.txt"), text);
  const struct {
    const char* paper;
    int lines;
  } cases[] = {{"a4", kA4LinesPerPage}, {"letter", kLetterLinesPerPage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper);
    RunResult run = print({"--paper", c.paper, "-o", "plain.pdf", "plain.txt"}, dir.path);
    EXPECT_EQ(run.status, 1) << run.err;
    Pdf pdf = readPdf(dir.file("plain.pdf"));
    ASSERT_EQ(pdf.pages, (100 + c.lines - 1) / c.lines);
    for (int page = 0; page + 1 < pdf.pages; ++page) {
      EXPECT_EQ(pdf.text[page].size(), static_cast<size_t>(c.lines)) << "page " << page + 1;
    }
    EXPECT_EQ(pdf.text.back().back(), "line 100");
  }
}

// A warning alone, on a whole listing, ends with status 1.
TEST(PrintListing, AWarningAloneGivesStatusOne) {
  NEED_POPPLER();
  TempDir dir;
  std::string example = support::readFile(exampleListing());
  size_t address = example.rfind("\r\n", example.size() - 3) + 2;  // the last line
  size_t note = example.rfind(std::string(110, '-')) + 112;        // the closing block's note
  struct Case {
    const char* name;
    std::string listing;
    std::string err;
  };
  const Case cases[] = {
      {"a wide line", example.substr(0, example.size() - 2) + std::string(40, '.') + "\r\n",
       "listing.txt:" + std::to_string(std::count(example.begin(), example.end(), '\n')) +
           ": warning: " + std::to_string(example.size() - 2 - address + 40) +
           " columns, wider than the listing's 111: the type is set smaller to hold it\n"},
      {"a control character", example.substr(0, note) + "\x07" + example.substr(note + 1),
       "listing.txt:" +
           std::to_string(std::count(example.begin(), example.begin() + note, '\n') + 1) +
           ": warning: control character 0x07 shown as U+FFFD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::writeFile(dir.file("listing.txt"), c.listing);
    RunResult run = print({"-o", "out.pdf", "listing.txt"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(readPdf(dir.file("out.pdf"), 151).pages, 2);
  }
}

// Files that are no whole listing: set as they stand, without repeated headings, with a
// warning and status 1.
TEST(PrintListing, WhatIsNoListingIsSetAsItStands) {
  NEED_POPPLER();
  TempDir dir;
  std::string example = support::readFile(exampleListing());
  std::string wide(130, 'w');
  wide[0] = 'a';
  std::string bytes;
  for (int c = 0; c < 32; ++c) {
    if (c != '\n' && c != '\r' && c != '\f') bytes += static_cast<char>(c);
  }
  bytes += "\r\n";
  for (int c = 128; c < 256; ++c) bytes += static_cast<char>(c);
  bytes += "x\r\n";
  struct Case {
    const char* name;
    std::string content;
    std::string warning;
    int pages;
    size_t columns = 111;
  };
  const Case cases[] = {
      {"not a listing", "first line\r\nsecond line\nthird\r\n",
       "warning: no heading block: its four rules are missing", 1},
      {"empty", "", "warning: empty: one page without lines", 1},
      {"cut", example.substr(0, 3000), "warning: the listing is cut in its last line", 1},
      {"cut after the events", example.substr(0, example.rfind(std::string(110, '-'))),
       "warning: no closing block after the events: the listing is cut", 2},
      {"130 columns", "short\r\n" + wide + "\r\n", "listing.txt:2: warning: 130 columns", 1, 130},
      {"bytes 0-31 and 128-255", bytes,
       "listing.txt:1: warning: control character 0x00 shown as U+FFFD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::writeFile(dir.file("listing.txt"), c.content);
    RunResult run = print({"-o", "out.pdf", "listing.txt"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    Pdf pdf = readPdf(dir.file("out.pdf"), c.columns);
    EXPECT_EQ(pdf.pages, c.pages);
    std::vector<std::string> expected = listingLines(dir.file("listing.txt"));
    while (!expected.empty() && expected.back().empty()) expected.pop_back();
    EXPECT_EQ(stitched(pdf, {}), expected);
  }
}

TEST(PrintListing, AFormFeedStartsAPage) {
  NEED_POPPLER();
  TempDir dir;
  support::writeFile(dir.file("fed.txt"), "one\r\ntwo\fthree\r\n\ffour\r\n");
  RunResult run = print({"-o", "fed.pdf", "fed.txt"}, dir.path);
  EXPECT_EQ(run.status, 1) << run.err;
  Pdf pdf = readPdf(dir.file("fed.pdf"));
  ASSERT_EQ(pdf.pages, 3);
  EXPECT_EQ(pdf.text[0], (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pdf.text[1], (std::vector<std::string>{"three"}));
  EXPECT_EQ(pdf.text[2], (std::vector<std::string>{"four"}));
  EXPECT_EQ(pdf.numbers, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
}

// Form feeds before or between a listing's lines keep its structure: the headings on
// every later page, no empty page, status 0.
TEST(PrintListing, FormFeedsInAListingKeepItsStructure) {
  NEED_POPPLER();
  TempDir dir;
  std::string path = writeListing(dir, std::vector<int>(30, 3));
  std::string listing = support::readFile(path);
  auto lineStart = [&](int index) {
    size_t at = 0;
    for (int i = 0; i < index; ++i) at = listing.find('\n', at) + 1;
    return at;
  };
  // A form feed at the start of the 4th event's line, one of its own after the 10th, a
  // run of them before the 12th and one at the end of the last event line.
  std::string fed = listing.substr(0, lineStart(20)) + "\f" +
                    listing.substr(lineStart(20), lineStart(27) - lineStart(20)) + "\f\r\n" +
                    listing.substr(lineStart(27), lineStart(28) - lineStart(27)) +
                    std::string(1000, '\f') +
                    listing.substr(lineStart(28), lineStart(47) - 2 - lineStart(28)) + "\f" +
                    listing.substr(lineStart(47) - 2);
  support::writeFile(dir.file("fed.txt"), fed);
  RunResult run = print({"-o", "fed.pdf", "fed.txt"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  Pdf pdf = readPdf(dir.file("fed.pdf"));
  ASSERT_EQ(pdf.pages, 5);
  expectListingPages(pdf, listingLines(path));
  // Page by page: the heading block and 3 events; 7; 1; the other 19; the closing block.
  const size_t rows[] = {17 + 3, 9 + 7, 9 + 1, 9 + 19, 9 + 20};
  for (int page = 0; page < 5; ++page) EXPECT_EQ(pdf.text[page].size(), rows[page]) << page + 1;

  // A text: a form feed after a full page, 1,000 in a row, one at the very end.
  std::string text;
  for (int i = 1; i <= kA4LinesPerPage; ++i) text += "line " + std::to_string(i) + "\r\n";
  support::writeFile(dir.file("text.txt"),
                     text + "\f\r\nnext\r\n" + std::string(1000, '\f') + "last\f\r\n");
  run = print({"-o", "text.pdf", "text.txt"}, dir.path);
  EXPECT_EQ(run.status, 1);
  pdf = readPdf(dir.file("text.pdf"));
  ASSERT_EQ(pdf.pages, 3);
  EXPECT_EQ(pdf.text[1], std::vector<std::string>{"next"});
  EXPECT_EQ(pdf.text[2], std::vector<std::string>{"last"});
}

TEST(PrintListing, FiguresArePagesAfterTheListing) {
  NEED_POPPLER();
  TempDir dir;
  std::string map = support::sourceDir() + "/examples/map.png";
  RunResult run =
      print({"-o", "out.pdf", "--figure", map, "--figure=" + map, exampleListing()}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  Pdf pdf = readPdf(dir.file("out.pdf"));
  ASSERT_EQ(pdf.pages, 4);
  EXPECT_TRUE(pdf.text[2].empty());
  EXPECT_EQ(pdf.numbers[3], "4/4");
  std::string images = commandOutput("pdfimages -list '" + dir.file("out.pdf") + "' | tail -n +3");
  EXPECT_EQ(splitLines(images).size(), 2u) << images;
  // Each fills the area between the margins one way, its proportions kept (x and y at the
  // same resolution; pdfimages gives it in whole points per inch, hence the 2 %).
  const double areaWidth = 841.89 - 2 * kMarginPoints;
  const double areaHeight = 595.276 - 2 * kMarginPoints;
  for (const std::string& row : splitLines(images)) {
    std::istringstream fields(row);
    std::string page, number, type, color, comp, bpc, enc, interp, object, generation;
    double width = 0, height = 0, xPpi = 0, yPpi = 0;
    fields >> page >> number >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
        object >> generation >> xPpi >> yPpi;
    EXPECT_EQ(xPpi, yPpi) << row;
    double shownWidth = width / xPpi * 72;
    double shownHeight = height / yPpi * 72;
    EXPECT_LE(shownWidth, areaWidth * 1.02) << row;
    EXPECT_LE(shownHeight, areaHeight * 1.02) << row;
    EXPECT_TRUE(std::abs(shownWidth / areaWidth - 1) < 0.02 ||
                std::abs(shownHeight / areaHeight - 1) < 0.02)
        << row;
  }

  // One that cannot be read: an error naming it, and the old file is left alone.
  support::writeFile(dir.file("broken.png"), "not an image");
  support::writeFile(dir.file("old.pdf"), "old");
  run = print({"-o", "old.pdf", "--figure", map, "--figure", "broken.png", exampleListing()},
              dir.path);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zumar-print: broken.png: is neither a PNG image nor a PDF\n");
  EXPECT_EQ(support::readFile(dir.file("old.pdf")), "old");
}

// A word's box on a page, as pdftotext -bbox gives it: xMin yMin xMax yMax.
std::vector<double> wordBox(const std::string& pdf, int page, const std::string& word) {
  std::string boxes = commandOutput("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                                    std::to_string(page) + " '" + pdf + "' -");
  size_t end = boxes.find(">" + word + "</word>");
  size_t start = boxes.rfind("<word ", end);
  if (end == std::string::npos || start == std::string::npos) return {};
  std::vector<double> box;
  for (const char* name : {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""}) {
    size_t at = boxes.find(name, start);
    if (at == std::string::npos || at > end) return {};
    box.push_back(std::atof(boxes.c_str() + at + std::strlen(name)));
  }
  return box;
}

// A PDF figure: its first page drawn as it is, its words text that a reader gets back,
// fitted to the page as an image is; a figure of more pages draws its first alone, with
// a warning.
TEST(PrintListing, APdfFigureKeepsItsWords) {
  NEED_POPPLER();
  TempDir dir;
  // The figure: zumar-print's own PDF of two Russian lines on letter paper (other
  // proportions than the A4 pages'), and a second page after a form feed.
  support::writeFile(dir.file("words.utf8"),
                     "Карта эпицент"
                     "ров\r\nГлубина, "
                     "км\r\n\f\r\nВторая\r\n");
  std::string convert = "cd '" + dir.path + "' && iconv -f UTF-8 -t CP866 words.utf8 >words.txt";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  RunResult run = print({"-o", "figure.pdf", "--paper", "letter", "words.txt"}, dir.path);
  ASSERT_EQ(run.status, 1) << run.err;  // a text without the heading block

  run = print({"-o", "out.pdf", "--figure", "figure.pdf", exampleListing()}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "zumar-print: figure.pdf: warning: a PDF of 2 pages: its first alone is drawn\n");
  Pdf pdf = readPdf(dir.file("out.pdf"));
  ASSERT_EQ(pdf.pages, 3);
  EXPECT_EQ(pdf.numbers[2], "3/3");
  std::string page =
      commandOutput("pdftotext -raw -f 3 -l 3 '" + dir.file("out.pdf") + "' - | tr '\\n' ' '");
  EXPECT_NE(page.find("Карта эпицент"
                      "ров Глубина, км"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("Вторая"), std::string::npos) << page;
  // Vectors and text, no image of them.
  EXPECT_EQ(commandOutput("pdfimages -list '" + dir.file("out.pdf") + "' | tail -n +3"), "");

  // Fitted: the letter page fills the text area's height, centred across it; each word
  // where the figure had it, scaled by the same factor both ways.
  const double areaWidth = 841.89 - 2 * kMarginPoints;
  const double areaHeight = 595.276 - 2 * kMarginPoints;
  const double scale = areaHeight / 612;
  const double left = kMarginPoints + (areaWidth - 792 * scale) / 2;
  std::vector<double> before = wordBox(dir.file("figure.pdf"), 1,
                                       "Глуби"
                                       "на,");
  std::vector<double> after = wordBox(dir.file("out.pdf"), 3,
                                      "Глуби"
                                      "на,");
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(after.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    double expected = i % 2 == 0 ? left + before[i] * scale : kMarginPoints + before[i] * scale;
    EXPECT_NEAR(after[i], expected, 0.5) << i;
  }
}

// A figure that cannot be drawn is refused before the output is touched, whatever its
// name says: its kind is told by its bytes.
TEST(PrintOutput, APdfFigureThatCannotBeDrawnIsRefused) {
  TempDir dir;
  // A PDF whose only object of pages holds none; poppler mends the missing cross-references.
  support::writeFile(dir.file("none.pdf"),
                     "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                     "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                     "trailer<</Root 1 0 R>>\n%%EOF\n");
  support::writeFile(dir.file("cut.pdf"), "%PDF-1.4\n1 0 obj<</Type/Catalog");
  support::writeFile(dir.file("map.pdf"),
                     support::readFile(support::sourceDir() + "/examples/map.png"));
  support::writeFile(dir.file("text.png"), "%PDF is how a PDF begins\n");
  struct Case {
    const char* figure;
    const char* err;
  };
  std::vector<Case> cases = {
      {"none.pdf", "zumar-print: none.pdf: is a PDF without a page\n"},
      {"cut.pdf", "zumar-print: cut.pdf: cannot be read as a PDF (PDF document is damaged)\n"},
      {"text.png", "zumar-print: text.png: is neither a PNG image nor a PDF\n"},
  };
  if (haveTool("gs")) {
    // Ghostscript encrypts the PNG figure's page behind a password.
    std::string encrypt = "cd '" + dir.path +
                          "' && gs -q -sDEVICE=pdfwrite -sOwnerPassword=o -sUserPassword=u "
                          "-dEncryptionR=3 -dKeyLength=128 -o locked.pdf none.ps";
    support::writeFile(dir.file("none.ps"),
                       "%!PS\n/Helvetica 20 selectfont 72 72 moveto "
                       "(locked) show showpage\n");
    ASSERT_EQ(std::system(encrypt.c_str()), 0);
    cases.push_back({"locked.pdf",
                     "zumar-print: locked.pdf: is an encrypted PDF: its pages cannot be read "
                     "without its password\n"});
  }
  support::writeFile(dir.file("old.pdf"), "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figure);
    RunResult run = print({"-o", "old.pdf", "--figure", c.figure, exampleListing()}, dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(support::readFile(dir.file("old.pdf")), "old");
  }
  // A PNG named .pdf is a PNG: drawn.
  RunResult run = print({"-o", "old.pdf", "--figure", "map.pdf", exampleListing()}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(support::readFile(dir.file("old.pdf")).substr(0, 5), "%PDF-");
}

// A figure on a pipe (as `--figure <(cat map.png)` gives it) is read once, whole, before
// anything is written: onto a FIFO the PDF comes whole, or nothing comes.
TEST(PrintOutput, AFigureIsReadOnceBeforeAnythingIsWritten) {
  NEED_POPPLER();
  TempDir dir;
  std::string fifo = dir.file("pipe.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pipedBytes = support::readFile(support::sourceDir() + "/examples/map.png");
  FifoRun run =
      printOntoFifo(fifo, {"--figure", "/dev/fd/3", exampleListing()}, [] { pipeInto(3); });
  EXPECT_EQ(run.status, 0);
  support::writeFile(dir.file("got.pdf"), run.got);
  EXPECT_EQ(readPdf(dir.file("got.pdf")).pages, 3);
  std::string images = commandOutput("pdfimages -list '" + dir.file("got.pdf") + "' | tail -n +3");
  EXPECT_EQ(splitLines(images).size(), 1u) << images;
  // A PDF on a pipe as well: the kind is told by the bytes, not by the name.
  support::writeFile(dir.file("figure.txt"), "figure\r\n");
  ASSERT_EQ(print({"-o", "figure.pdf", "figure.txt"}, dir.path).status, 1);
  pipedBytes = support::readFile(dir.file("figure.pdf"));
  run = printOntoFifo(fifo, {"--figure", "/dev/fd/3", exampleListing()}, [] { pipeInto(3); });
  EXPECT_EQ(run.status, 0);
  support::writeFile(dir.file("got.pdf"), run.got);
  EXPECT_EQ(readPdf(dir.file("got.pdf")).pages, 3);

  // The second figure cut short: refused, and the FIFO's reader gets nothing.
  pipedBytes = support::readFile(support::sourceDir() + "/examples/map.png");
  pipedBytes.resize(pipedBytes.size() / 2);
  std::string map = support::sourceDir() + "/examples/map.png";
  run = printOntoFifo(fifo, {"--figure", map, "--figure", "/dev/fd/3", exampleListing()}, [] {
    pipeInto(3);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // the refusal is read below
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.got.size(), 0u);
  RunResult refused = print({"-o", "x.pdf", "--figure", "/dev/fd/3", exampleListing()}, dir.path,
                            {}, [] { pipeInto(3); });
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("zumar-print: /dev/fd/3: cannot be read as a PNG image"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"),
            "figure.pdf\nfigure.txt\ngot.pdf\npipe.pdf\n");
}

// A line of millions of columns costs what a line of a page's width does: under an
// address-space limit it is set, cut, with a warning, not dropped nor a crash.
TEST(PrintOutput, AWideLineCostsBoundedMemory) {
  NEED_POPPLER();
  TempDir dir;
  std::string wide = "a" + std::string(4'999'999, 'w');
  support::writeFile(dir.file("wide.txt"), "short\r\n" + wide + "\r\n");
  for (rlim_t megabytes : {400, 100}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    addressLimit = megabytes << 20;
    RunResult run = print({"-o", "wide.pdf", "wide.txt"}, dir.path, {}, limitAddressSpace);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("wide.txt:2: warning: 5000000 columns, wider than the 1000 a page "
                           "shows: cut there\n"),
              std::string::npos)
        << run.err;
    Pdf pdf = readPdf(dir.file("wide.pdf"), 1000);
    ASSERT_EQ(pdf.pages, 1);
    EXPECT_EQ(pdf.text[0], (std::vector<std::string>{"short", wide.substr(0, 1000)}));
  }
}

// Memory exhausted is status 2 with the failure told, and no PDF: a figure too large to
// hold, or a page that cairo cannot finish (a figure that could be read, whose page needs
// more than is left).
TEST(PrintOutput, MemoryExhaustedLeavesNoPdf) {
  NEED_ADDRESS_LIMIT();
  if (!support::isInstalled("python3")) GTEST_SKIP() << "python3 makes the figure";
  TempDir dir;
  // 8000 x 8000 RGBA: 256 MB decoded, about 400 MB at its page.
  const char* script =
      "import struct, sys, zlib\n"
      "n = 8000\n"
      "c = zlib.compressobj(9)\n"
      "data = b''.join(c.compress(b'\\0' + b'\\x80' * n * 4) for _ in range(n)) + c.flush()\n"
      "def chunk(t, d):\n"
      "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
      "header = struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0)\n"
      "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +\n"
      "                        chunk(b'IDAT', data) + chunk(b'IEND', b''))\n";
  support::writeFile(dir.file("make.py"), script);
  std::string make = "python3 '" + dir.file("make.py") + "' >'" + dir.file("big.png") + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  int fd = open(dir.file("huge.png").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);  // sparse: no disk taken
  close(fd);
  support::writeFile(dir.file("old.pdf"), "old");
  struct Case {
    const char* figure;
    rlim_t megabytes;
    std::string err;
  };
  const Case cases[] = {
      {"huge.png", 200, "zumar-print: huge.png: cannot be read: Cannot allocate memory\n"},
      {"big.png", 340, "zumar-print: old.pdf: the PDF cannot be made: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figure);
    addressLimit = c.megabytes << 20;
    RunResult run = print({"-o", "old.pdf", "--figure", c.figure, exampleListing()}, dir.path, {},
                          limitAddressSpace);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(support::readFile(dir.file("old.pdf")), "old");
    EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "big.png\nhuge.png\nmake.py\nold.pdf\n");
  }
  // Without the limit the same figure makes its page.
  RunResult run = print({"-o", "old.pdf", "--figure", "big.png", exampleListing()}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
}

void limitFileSize() {
  struct rlimit limit = {8192, 8192};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_DFL);
}

void fixedDate() {
  setenv("SOURCE_DATE_EPOCH", "946684800", 1);
}

TEST(PrintOutput, AFullDiskIsAFailureAndLeavesNothing) {
  TempDir dir;
  support::writeFile(dir.file("old.pdf"), "old");
  RunResult run = print({"-o", "old.pdf", exampleListing()}, dir.path, {}, limitFileSize);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("zumar-print: old.pdf: cannot be written: File too large"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(support::readFile(dir.file("old.pdf")), "old");
  EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "old.pdf\n");
  // Standard output on the same limit.
  run = print({"-"}, dir.path, support::readFile(exampleListing()), limitFileSize);
  EXPECT_EQ(run.status, 2);
}

TEST(PrintOutput, SourceDateEpochMakesTheSameBytes) {
  NEED_POPPLER();
  TempDir dir;
  RunResult first = print({"-o", "a.pdf", exampleListing()}, dir.path, {}, fixedDate);
  sleep(1);
  RunResult second = print({"-o", "b.pdf", exampleListing()}, dir.path, {}, fixedDate);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(support::readFile(dir.file("a.pdf")), support::readFile(dir.file("b.pdf")));
  EXPECT_EQ(infoField(readPdf(dir.file("a.pdf")).info, "CreationDate"),
            "Sat Jan  1 00:00:00 2000 UTC");
}

// SOURCE_DATE_EPOCH that a PDF date cannot hold (past 9999, or milliseconds) is not used.
TEST(PrintOutput, SourceDateEpochBeyondWhatAPdfDateHolds) {
  NEED_POPPLER();
  TempDir dir;
  static const char* epoch;
  struct Case {
    const char* value;
    int status;
    std::string date;  // as the PDF holds it; empty: the time of the run
  };
  const Case cases[] = {
      {"253402300799", 0, "(99991231235959Z)"},
      {"253402300800", 1, ""},
      {"946684800000", 1, ""},
      {"99999999999999999999", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    epoch = c.value;
    RunResult run = print({"-o", "out.pdf", exampleListing()}, dir.path, {},
                          [] { setenv("SOURCE_DATE_EPOCH", epoch, 1); });
    EXPECT_EQ(run.status, c.status);
    std::string pdf = support::readFile(dir.file("out.pdf"));
    size_t at = pdf.find("/CreationDate (");
    ASSERT_NE(at, std::string::npos);
    std::string date = pdf.substr(at + 14, pdf.find(')', at) + 1 - at - 14);
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(date, c.date);
    } else {
      EXPECT_EQ(run.err,
                "zumar-print: warning: SOURCE_DATE_EPOCH is beyond 9999-12-31T23:59:59Z (a time "
                "in milliseconds?): not used\n");
      EXPECT_EQ(date.size(), std::string("(D:20000101000000Z)").size()) << date;
      EXPECT_EQ(date.rfind("(D:", 0), 0u) << date;  // cairo's own, of the run's time
    }
  }
}

// A listing on a pipe is held in TMPDIR for its second reading: a TMPDIR that does not
// exist or is full is named, with what it could not hold.
TEST(PrintOutput, AListingOnAPipeAndTmpdirMissingOrFull) {
  TempDir dir;
  pipedBytes = support::readFile(exampleListing());
  static std::string tmpdir;
  static bool full;
  struct Case {
    std::string tmpdir;
    bool full;
    std::string err;
  };
  const Case cases[] = {
      {dir.file("none"), false,
       "zumar-print: standard input: cannot be held in " + dir.file("none") +
           " (TMPDIR) to be read twice: No such file or directory\n"},
      {dir.path, true,
       "zumar-print: standard input: cannot be held in " + dir.path +
           " (TMPDIR) to be read twice: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    tmpdir = c.tmpdir;
    full = c.full;
    auto before = [] {
      setenv("TMPDIR", tmpdir.c_str(), 1);
      struct rlimit limit = {4096, 4096};  // the copy of the listing fills it
      if (full) setrlimit(RLIMIT_FSIZE, &limit);
      pipeInto(STDIN_FILENO);
    };
    RunResult run = print({"-o", "out.pdf", "-"}, dir.path, {}, before);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "");
  }
}

// The listing on a pipe (held in a temporary file for the second reading), the PDF onto a
// pipe whose reader has gone, and two runs at once onto the same name.
TEST(PrintOutput, PipesAndTwoRunsAtOnce) {
  NEED_POPPLER();
  TempDir dir;
  pipedBytes = support::readFile(exampleListing());
  RunResult run = print({"-o", "piped.pdf", "-"}, dir.path, {}, [] { pipeInto(STDIN_FILENO); });
  EXPECT_EQ(run.status, 0) << run.err;
  Pdf pdf = readPdf(dir.file("piped.pdf"));
  expectListingPages(pdf, listingLines(exampleListing()));

  auto readerGone = [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(125);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  };
  run = print({exampleListing()}, dir.path, {}, readerGone);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("standard output: cannot be written: Broken pipe"), std::string::npos)
      << run.err;

  // Two at once: each renames a whole PDF into place; the one left is whole.
  setenv("SOURCE_DATE_EPOCH", "946684800", 1);
  int first = fork();
  if (first == 0) {
    execl(ZUMAR_PRINT_BINARY, ZUMAR_PRINT_BINARY, "-o", dir.file("both.pdf").c_str(),
          exampleListing().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  RunResult second = print({"-o", "both.pdf", exampleListing()}, dir.path);
  EXPECT_EQ(support::waitForExit(first), 0);
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(second.status, 0) << second.err;
  RunResult alone = print({"-o", "alone.pdf", exampleListing()}, dir.path, {}, fixedDate);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(support::readFile(dir.file("both.pdf")), support::readFile(dir.file("alone.pdf")));
  EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "alone.pdf\nboth.pdf\npiped.pdf\n");
}

// The other run, started by the nth look at a name (a stat, an lstat or a readlink) that
// this run takes, once that look has its answer: the built zumar-print writes its own PDF
// (of letter paper) onto the same name, then this run goes on.
struct OtherPrint {
  int afterLook = 0;
  int looks = 0;
  int status = -1;  // the other run's, once it ran
};
OtherPrint gOtherPrint;

void lookedAtByPrint() {
  if (++gOtherPrint.looks != gOtherPrint.afterLook) return;
  gOtherPrint.status =
      support::runProgram(ZUMAR_PRINT_BINARY,
                          {"--paper", "letter", "-o", "out.pdf", exampleListing()}, ".")
          .status;
}
template <auto Call, class... Arguments>
auto lookThenOther(Arguments... arguments) {
  auto result = Call(arguments...);
  int error = errno;
  lookedAtByPrint();
  errno = error;
  return result;
}
int statThenOtherPrint(const char* path, struct stat* status) {
  return lookThenOther<::stat>(path, status);
}
int lstatThenOtherPrint(const char* path, struct stat* status) {
  return lookThenOther<::lstat>(path, status);
}
ssize_t readlinkThenOtherPrint(const char* path, char* buffer, size_t size) {
  return lookThenOther<::readlink>(path, buffer, size);
}

// Two runs onto one name, the other acting between any two looks of this one at its
// names: each ends with status 0, the name holds this run's whole PDF (the last rename
// wins), and nothing else is left, for no file before, an old file and a link.
TEST(PrintOutput, AnotherRunBetweenTheLooksLeavesOneWholePdf) {
  NEED_POPPLER();
  TempDir reference;
  ASSERT_EQ(print({"-o", "alone.pdf", exampleListing()}, reference.path, {}, fixedDate).status, 0);
  const std::string alone = support::readFile(reference.file("alone.pdf"));
  struct Case {
    const char* name;
    const char* old;  // null: no file before
    bool link;        // out.pdf a link to real.pdf
  } cases[] = {{"no file", nullptr, false}, {"an old file", "old", false}, {"a link", "old", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string target = dir.file(c.link ? "real.pdf" : "out.pdf");
    if (c.link) {
      ASSERT_EQ(symlink("real.pdf", dir.file("out.pdf").c_str()), 0);
    }
    int looks = 0;
    for (int look = 1;; ++look) {
      SCOPED_TRACE(look);
      unlink(target.c_str());
      if (c.old) support::writeFile(target, c.old);
      RunResult run = support::runInChild(
          [look] {
            fixedDate();
            gOtherPrint = OtherPrint{look};
            rio::setPlatformCall("stat", statThenOtherPrint);
            rio::setPlatformCall("lstat", lstatThenOtherPrint);
            rio::setPlatformCall("readlink", readlinkThenOtherPrint);
            static std::string listing = exampleListing();
            char* argv[] = {const_cast<char*>("zumar-print"), const_cast<char*>("-o"),
                            const_cast<char*>("out.pdf"), listing.data(), nullptr};
            int status = zumar::print::runPrint(4, argv);
            std::printf("%d %d\n", gOtherPrint.status, gOtherPrint.looks);
            std::fflush(nullptr);
            _exit(status);
          },
          {}, dir.path);
      int otherStatus = -2;
      ASSERT_EQ(std::sscanf(run.out.c_str(), "%d %d", &otherStatus, &looks), 2) << run.out;
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(support::readFile(target) == alone);
      EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"),
                c.link ? "out.pdf\nreal.pdf\n" : "out.pdf\n");
      if (look > looks) break;  // every look had its other run
      EXPECT_EQ(otherStatus, 0);
    }
    EXPECT_GE(looks, c.link ? 2 : 1);
  }
}

// A FIFO named by -o is written directly: its reader gets the PDF and the FIFO stays.
TEST(PrintOutput, OntoAFifo) {
  TempDir dir;
  std::string fifo = dir.file("pipe.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FifoRun run = printOntoFifo(fifo, {exampleListing()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.got.rfind("%PDF-", 0), 0u) << run.got.size() << " bytes";
  EXPECT_NE(run.got.find("%%EOF"), std::string::npos);
  struct stat after;
  ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "pipe.pdf\n");
}

TEST(PrintOutput, RefusalsAndUsage) {
  TempDir dir;
  std::string listing = support::readFile(exampleListing());
  support::writeFile(dir.file("listing.txt"), listing);
  // A figure that can be read: only the refusal keeps it from being replaced.
  std::string figure = support::readFile(support::sourceDir() + "/examples/map.png");
  support::writeFile(dir.file("map.png"), figure);
  ASSERT_EQ(symlink("listing.txt", dir.file("link.pdf").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {"no listing", {}, "a LISTING is needed"},
      {"two listings", {"a", "b"}, "one listing only: b"},
      {"unknown option", {"--colour", "x"}, "unknown option --colour"},
      {"paper", {"--paper", "a3", "listing.txt"}, "--paper takes a4 or letter, not a3"},
      {"value missing", {"listing.txt", "-o"}, "a value is needed after -o"},
      {"the listing itself", {"-o", "listing.txt", "listing.txt"}, "is the listing itself"},
      {"a link to the listing",
       {"-o", "link.pdf", "listing.txt"},
       "zumar-print: link.pdf: is the listing itself: not written\n"},
      {"a figure",
       {"--figure", "map.png", "-o", "./map.png", "listing.txt"},
       "zumar-print: ./map.png: is the figure map.png itself: not written\n"},
      {"no such listing", {"-o", "x.pdf", "none.txt"}, "none.txt: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = print(c.arguments, dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(support::readFile(dir.file("listing.txt")), listing);
  EXPECT_TRUE(support::readFile(dir.file("map.png")) == figure);
  EXPECT_EQ(commandOutput("ls -A '" + dir.path + "'"), "link.pdf\nlisting.txt\nmap.png\n");

  RunResult version = print({"--version"}, dir.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zumar-print 1.0.0\n");
}

// Standard output a terminal: refused before anything is read; closed: a failure.
TEST(PrintOutput, StandardOutputATerminalOrClosed) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  static int outputFd;
  outputFd = terminal;
  RunResult run = print({exampleListing()}, ".", {}, [] { dup2(outputFd, STDOUT_FILENO); });
  close(terminal);
  close(master);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("standard output is a terminal"), std::string::npos) << run.err;

  run = print({exampleListing()}, ".", {}, [] { close(STDOUT_FILENO); });
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("standard output: cannot be written"), std::string::npos) << run.err;

  // Appended to the listing itself: refused, the listing as it was.
  TempDir dir;
  static std::string listing;
  listing = dir.file("listing.txt");
  support::writeFile(listing, support::readFile(exampleListing()));
  run = print({"listing.txt"}, dir.path, {},
              [] { dup2(open(listing.c_str(), O_WRONLY | O_APPEND), STDOUT_FILENO); });
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("standard output is the listing itself"), std::string::npos) << run.err;
  EXPECT_EQ(support::readFile(listing), support::readFile(exampleListing()));
}

}  // namespace
