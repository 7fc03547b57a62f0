// zumar-convert --to csv (RFC 4180): read back by Python's csv module and GDAL's CSV
// driver; its quoting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "catalog/reader.h"
#include "convert_support.h"
#include "test_support.h"

namespace {

using namespace convert_support;

// RFC 4180: a field holding a quote or a comma is quoted, its quotes doubled; each alone
// is enough, and a field with neither stands bare.
TEST(ConvertExportCsv, QuotesAFieldThatHoldsAQuoteOrAComma) {
  const struct {
    const char* name;  // the catalog's file name, the Catalog column
    const char* code;  // its one station code
    const char* catalogField;
    const char* stationsField;
  } cases[] = {
      {"a\"b.txt", "\"AB", "\"a\"\"b.txt\"", "\"\"\"AB\""},
      {"a,b.txt", "A,B", "\"a,b.txt\"", "\"A,B\""},
      {"ab.txt", "A'B", "ab.txt", "A'B"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    support::writeFile(dir.file(c.name),
                       catalogText({event("920315"), std::string(" ") + c.code, " SSS"}));
    auto result = zumarConvert({"--to", "csv", c.name}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string(",local,") + c.catalogField + ",local,"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string(",9.8,") + c.stationsField + "\r\n"), std::string::npos)
        << result.out;
  }
}

// Python's csv module's reading of a file: the rows, their fields.
std::vector<std::vector<std::string>> pythonRows(const std::string& file,
                                                 const std::string& directory) {
  auto result = support::runProgram("python3",
                                    {"-c",
                                     "import csv, sys\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                     "    for row in csv.reader(f, strict=True):\n"
                                     "        sys.stdout.write('\\x1f'.join(row) + '\\x1e')\n",
                                     file},
                                    directory);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& row : split(result.out, "\x1e"))
    rows.push_back(split(row + "\x1f", "\x1f"));
  return rows;
}

// What the CSV's rows must hold: the FDSN text export's columns, then K and the codes.
std::vector<std::vector<std::string>> expectedRows(const std::string& catalog,
                                                   const Lines& catalogLines,
                                                   const std::string& directory) {
  auto text = zumarConvert({"--to", "fdsntext", catalog}, directory);
  std::vector<std::vector<std::string>> rows;
  auto gmt = gmtRows(catalog, directory);
  auto codes = stationLists(catalogLines);
  for (const std::string& line : split(text.out, "\n")) {
    std::vector<std::string> row = split(line + "|", "|");
    if (line[0] == '#') {
      row[0] = row[0].substr(1);
      row.push_back("K");
      row.push_back("Stations");
    } else {
      row.push_back(gmt[rows.size() - 1][4]);
      row.push_back(codes[rows.size() - 1]);
    }
    rows.push_back(row);
  }
  return rows;
}

// CSV: read back by Python's csv module and GDAL's CSV driver, every value equal to the
// FDSN text export's, K's and the codes'; CR LF or LF as --line-end says, no byte-order
// mark; quotes and commas quoted.
TEST(ConvertExportCsv, PythonAndGdalReadEveryValueBack) {
  SKIP_WITHOUT("python3");
  SKIP_WITHOUT("ogrinfo");
  TempDir dir;
  for (const char* end : {"crlf", "lf"}) {
    SCOPED_TRACE(end);
    auto files = exportAll(dir, "csv", {"--line-end", end});
    for (const auto& [catalog, csv] : files) {
      SCOPED_TRACE(catalog);
      std::string bytes = support::readFile(dir.file(csv));
      EXPECT_EQ(bytes.rfind("EventID,Time,", 0), 0u);  // no byte-order mark
      size_t records = 0;
      for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ++records;
        EXPECT_EQ(at > 0 && bytes[at - 1] == '\r', std::string(end) == "crlf");
      }
      Lines catalogLines = split(support::readFile(catalog), "\r\n");
      auto expected = expectedRows(catalog, catalogLines, dir.path);
      EXPECT_EQ(records, expected.size());
      EXPECT_EQ(pythonRows(csv, dir.path), expected);
      auto features = ogrFeatures({"-oo", "AUTODETECT_TYPE=NO", "CSV:" + csv}, dir.path);
      ASSERT_EQ(features.size() + 1, expected.size());
      for (size_t i = 0; i < features.size(); ++i) {
        for (size_t c = 0; c < expected[0].size(); ++c) {
          EXPECT_EQ(features[i][expected[0][c]], expected[i + 1][c]) << expected[0][c];
        }
      }
    }
  }
  const std::string name = "a,b\"c.txt";
  support::writeFile(dir.file(name),
                     catalogText({event("920315"), " ,\"x", " \x8a\xa8\xa2", " \x01 z", " SSS"}));
  auto quoted = zumarConvert({"--to", "csv", name}, dir.path);
  ASSERT_EQ(quoted.status, 0);
  EXPECT_NE(quoted.out.find(",local,\"a,b\"\"c.txt\",local,"), std::string::npos) << quoted.out;
  EXPECT_NE(quoted.out.find(",9.8,\",\"\"x Кив \xef\xbf\xbd z\"\r\n"), std::string::npos)
      << quoted.out;
  support::writeFile(dir.file("q.csv"), quoted.out);
  auto rows = pythonRows("q.csv", dir.path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][6], name);
  EXPECT_EQ(rows[1][14], ",\"x Кив \xef\xbf\xbd z");
  auto features = ogrFeatures({"-oo", "AUTODETECT_TYPE=NO", "CSV:q.csv"}, dir.path);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0]["Catalog"], name);
  EXPECT_EQ(features[0]["Stations"], ",\"x Кив \xef\xbf\xbd z");
}

}  // namespace
