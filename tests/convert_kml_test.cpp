// zumar-convert --to kml: well-formed (xmllint), read by GDAL's KML drivers, its styles
// by magnitude and depth classes.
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

// The styles' classes start at their lower bounds: M 3.0 is of the class 3-4, a depth of
// exactly 15 or 35 km of the class it opens.
TEST(ConvertExportKml, AValueOnAClassBoundaryOpensTheNextClass) {
  const struct {
    const char* magnitude;  // columns 39-41
    const char* depth;      // columns 32-36
    const char* style;
  } cases[] = {{"1.9", "14.99", "#m0d0"}, {"2.0", "15.00", "#m1d1"}, {"3.0", "35.00", "#m2d2"},
               {"2.9", "34.99", "#m1d1"}, {"6.0", "300.0", "#m5d5"}, {"5.9", "70.00", "#m4d3"}};
  TempDir dir;
  for (const auto& c : cases) {
    support::writeFile(
        dir.file("c.txt"),
        catalogText({with(with(event("920315"), 39, c.magnitude), 32, c.depth), " SSS"}));
    auto result = zumarConvert({"--to", "kml", "c.txt"}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string("<styleUrl>") + c.style + "</styleUrl>"),
              std::string::npos)
        << "M " << c.magnitude << ", " << c.depth << " km";
  }
}

// KML: well-formed, one placemark an event at the event's position, read so by GDAL's
// KML driver; its time stamps as the other KML driver (libkml) reads them; the styles
// by magnitude and depth; codes and names that need escaping.
TEST(ConvertExportKml, GdalReadsEveryPlacemarkAtItsPosition) {
  SKIP_WITHOUT("ogrinfo");
  TempDir dir;
  auto files = exportAll(dir, "kml");
  for (const auto& [catalog, kml] : files) {
    SCOPED_TRACE(catalog);
    if (support::isInstalled("xmllint")) {
      auto check = support::runProgram("xmllint", {"--noout", "--nonet", kml}, dir.path);
      EXPECT_EQ(check.status, 0) << check.err;
    }
    auto rows = gmtRows(catalog, dir.path);
    auto features = ogrFeatures({"--config", "GDAL_SKIP", "LIBKML", kml}, dir.path);
    ASSERT_EQ(features.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(features[i]["geometry"], "POINT (" + rows[i][0] + " " + rows[i][1] + ")");
      EXPECT_EQ(features[i]["Name"], "MPSP " + rows[i][3] + ", " + rows[i][5] + "Z");
    }
    auto libkml = support::runProgram("ogrinfo", {"--format", "LIBKML"}, dir.path);
    if (libkml.status == 0) {
      auto stamped = ogrFeatures({kml}, dir.path);
      ASSERT_EQ(stamped.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        // 1999-11-25T23:36:50.9 read as 1999/11/25 23:36:50.900+00, 50.0 as 50+00.
        std::string time = rows[i][5];
        if (time.substr(time.size() - 2) == ".0") time.resize(time.size() - 2);
        std::string expected = time.substr(0, 4) + "/" + time.substr(5, 2) + "/" +
                               time.substr(8, 2) + " " + time.substr(11);
        EXPECT_EQ(stamped[i]["timestamp"].substr(0, expected.size()), expected);
      }
    }
  }
  std::string edges = support::readFile(dir.file(files[dir.file("edges.txt")]));
  // Depth 10 km, MPSP 2.5: the smallest icon, red; 123.4 km: blue.
  EXPECT_NE(edges.find("<styleUrl>#m1d0</styleUrl>"), std::string::npos);
  EXPECT_NE(edges.find("<styleUrl>#m1d3</styleUrl>"), std::string::npos);
  EXPECT_NE(edges.find("<Style id=\"m5d5\"><IconStyle><color>ffff00a0</color><scale>2</scale>"),
            std::string::npos);
  EXPECT_NE(edges.find("<Placemark id=\"e19920315T051223.4\">"), std::string::npos);
  EXPECT_NE(edges.find("<TimeStamp><when>1992-03-15T05:12:23.4Z</when></TimeStamp>"),
            std::string::npos);

  const std::string name = "a&b<\"c]]>.txt";
  support::writeFile(dir.file(name), catalogText({event("920315"), " ]]>", " <&>", " \x8a\xa8\xa2",
                                                  " \x01 z", " SSS"}));
  auto escaped = zumarConvert({"--to", "kml", "-o", "e.kml", name}, dir.path);
  ASSERT_EQ(escaped.status, 0) << escaped.err;
  std::string document = support::readFile(dir.file("e.kml"));
  EXPECT_NE(document.find("<name>a&amp;b&lt;&quot;c]]&gt;.txt</name>"), std::string::npos);
  EXPECT_NE(document.find("<td>]]&gt; &lt;&amp;&gt; Кив \xef\xbf\xbd z</td>"), std::string::npos)
      << document;
  auto features = ogrFeatures({"--config", "GDAL_SKIP", "LIBKML", "e.kml"}, dir.path);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0]["geometry"], "POINT (45.2 43.508335)");
  EXPECT_NE(features[0]["Description"].find("<td>]]&gt; &lt;&amp;&gt; Кив"), std::string::npos)
      << features[0]["Description"];
}

}  // namespace
