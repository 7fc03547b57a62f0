// What the converter's tests share: the built program run in a directory, the sample
// files beside the project, and the tools that read its output back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/reader.h"
#include "test_support.h"

namespace convert_support {

// zumar-convert (the built binary) run inside `directory`.
inline support::RunResult convert(const std::string& directory,
                                  const std::vector<std::string>& arguments) {
  return support::runProgram(ZUMAR_CONVERT_BINARY, arguments, directory);
}

// A program (by path, or found on PATH) run inside `directory`.
inline support::RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& directory) {
  return support::runProgram(program, arguments, directory);
}

inline std::string sharedDir() {
  return support::sourceDir() + "/../shared/interchange";
}

inline bool haveShared() {
  return support::fileExists(sharedDir() + "/README.md");
}

inline bool haveTool(const std::string& name) {
  return support::isInstalled(name);
}

// The import's tests: small documents of each format.
// A small QuakeML document: its events and whatever else the case puts in.
inline std::string quakeml(const std::string& events) {
  return "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
         "xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n<eventParameters publicID=\"smi:x/p\">\n" +
         events + "</eventParameters>\n</q:quakeml>\n";
}

inline const std::string kQuakemlEvent =
    "<event publicID=\"smi:x/e1\">\n"
    " <preferredOriginID>smi:x/o2</preferredOriginID>\n"
    " <preferredMagnitudeID>smi:x/m2</preferredMagnitudeID>\n"
    " <pick publicID=\"smi:x/p1\"><waveformID networkCode=\"KN\" stationCode=\"KIVX\"/></pick>\n"
    " <pick publicID=\"smi:x/p2\"><waveformID networkCode=\"KN\" stationCode=\"BEY\"/></pick>\n"
    " <origin publicID=\"smi:x/o1\"><time><value>2010-01-01T00:00:00Z</value></time>\n"
    "  <latitude><value>10</value></latitude><longitude><value>10</value></longitude></origin>\n"
    " <origin publicID=\"smi:x/o2\"><time><value>2011-03-11T08:46:24.15+03:00</value></time>\n"
    "  <latitude><value>38.297</value><uncertainty>0.01</uncertainty></latitude>\n"
    "  <longitude><value>42.373</value><uncertainty>0.01</uncertainty></longitude>\n"
    "  <depth><value>29000</value><uncertainty>1500</uncertainty></depth>\n"
    "  <quality><usedStationCount>25</usedStationCount><standardError>0.14</standardError>\n"
    "   <azimuthalGap>54</azimuthalGap><minimumDistance>0.1</minimumDistance></quality>\n"
    "  <arrival "
    "publicID=\"smi:x/a1\"><pickID>smi:x/p1</pickID><phase>P</phase><distance>0.5</distance></"
    "arrival>\n"
    "  <arrival "
    "publicID=\"smi:x/a2\"><pickID>smi:x/p2</pickID><phase>P</phase><distance>0.2</distance></"
    "arrival>\n"
    "  <arrival "
    "publicID=\"smi:x/a3\"><pickID>smi:x/p1</pickID><phase>S</phase><distance>0.5</distance></"
    "arrival>\n"
    " </origin>\n"
    " <magnitude publicID=\"smi:x/m1\"><mag><value>11.5</value></mag><type>K</type></magnitude>\n"
    " <magnitude publicID=\"smi:x/m2\"><mag><value>4.25</value></mag><type>mb</type></magnitude>\n"
    " <magnitude publicID=\"smi:x/m3\"><mag><value>3.9</value></mag><type>ML</type></magnitude>\n"
    "</event>\n";

// A line of blanks with each text placed from its column (from 1).
inline std::string laidOut(std::initializer_list<std::pair<size_t, std::string>> fields) {
  std::string line;
  for (const auto& [column, text] : fields) {
    if (line.size() < column - 1 + text.size()) line.resize(column - 1 + text.size(), ' ');
    line.replace(column - 1, text.size(), text);
  }
  return line + "\n";
}

// The exports' tests: the example catalog and the catalog of the columns' edges, every
// catalog exported, and the readers of what was written.
using support::TempDir;
using namespace support::catalogs;

inline support::RunResult zumarConvert(const std::vector<std::string>& arguments,
                                       const std::string& directory) {
  return support::runProgram(ZUMAR_CONVERT_BINARY, arguments, directory);
}

// A text cut at `separator`, an empty last piece dropped.
inline std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return pieces;
}

inline std::string exampleCatalog() {
  return support::sourceDir() + "/examples/catalog.txt";
}

// The example and events that reach the columns' edges: the worked example, 0 and 31
// stations, a southern and western epicentre, a depth with hundredths past 100 km, a
// depth that rounds to zero and an ERZ that rounds up into a new digit.
inline const Lines& edgeCatalog() {
  static const Lines catalog = join({
      {event("920315"), " KIV", " BEY", " NAG", " SSS"},
      {with(event("920316"), 16, " -43-0.5 -45-2.0"), " SSS"},
      join({{with(with(event("920317"), 32, "123.4"), 74, "  12.35")}, stations(31), {" SSS"}}),
      {with(with(event("920318"), 55, "1500.0"), 67, "  99.99"), " ABC", " SSS"},
      {with(with(event("920319"), 32, "-.001"), 74, "99.9999"), " SSS"},
  });
  return catalog;
}

inline std::map<std::string, std::string> exportAll(const TempDir& dir, const std::string& format,
                                                    const std::vector<std::string>& extra = {}) {
  support::writeFile(dir.file("edges.txt"), catalogText(edgeCatalog()));
  std::map<std::string, std::string> files;
  for (const std::string& catalog : {exampleCatalog(), dir.file("edges.txt")}) {
    std::string out = "out-" + std::to_string(files.size()) + "." + format;
    std::vector<std::string> arguments{"--to", format, "-o", out};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(catalog);
    auto result = zumarConvert(arguments, dir.path);
    EXPECT_EQ(result.status, 0) << format << " " << catalog << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "");
    files[catalog] = out;
  }
  return files;
}

// The event lines of a catalog as zumar reads them.
inline std::vector<zumar::catalog::EventLine> eventLines(const std::string& text) {
  std::vector<zumar::catalog::EventLine> events;
  for (const std::string& line : split(text, "\r\n")) {
    if (line.empty() || line[0] == ' ') continue;
    zumar::catalog::EventLine values;
    EXPECT_EQ(
        zumar::catalog::readEventFields(rio::InputRecord{line.data(), line.size(), false}, values),
        0)
        << line;
    events.push_back(values);
  }
  return events;
}

// The station codes of each event of a catalog, one blank between.
inline std::vector<std::string> stationLists(const Lines& catalog) {
  std::vector<std::string> lists;
  for (const std::string& line : catalog) {
    if (line[0] != ' ') {
      lists.emplace_back();
    } else if (line.substr(1, 3) != "SSS") {
      lists.back() += (lists.back().empty() ? "" : " ") + line.substr(1, 3);
    }
  }
  return lists;
}

// The ogrinfo report of a file, feature by feature: each "  NAME (TYPE) = VALUE" and its
// geometry line, as a map.
inline std::vector<std::map<std::string, std::string>> ogrFeatures(
    const std::vector<std::string>& options, const std::string& directory) {
  std::vector<std::string> arguments{"-ro", "-al"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  auto result = support::runProgram("ogrinfo", arguments, directory);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::map<std::string, std::string>> features;
  for (const std::string& line : split(result.out, "\n")) {
    if (line.rfind("OGRFeature(", 0) == 0) {
      features.emplace_back();
    } else if (!features.empty() && line.rfind("  POINT (", 0) == 0) {
      features.back()["geometry"] = line.substr(2);
    } else if (!features.empty() && line.rfind("  ", 0) == 0 &&
               line.find(") = ") != std::string::npos) {
      size_t name = line.find(" (");
      features.back()[line.substr(2, name - 2)] = line.substr(line.find(") = ") + 4);
    }
  }
  return features;
}

// The GMT table's rows: lon lat depth mag K time, the reference for the positions.
inline std::vector<std::vector<std::string>> gmtRows(const std::string& catalog,
                                                     const std::string& directory) {
  auto result = zumarConvert({"--to", "gmt", catalog}, directory);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split(result.out, "\n")) {
    if (line[0] != '#') rows.push_back(split(line, " "));
  }
  return rows;
}

}  // namespace convert_support

#define NEED_SHARED()                 \
  if (!convert_support::haveShared()) \
  GTEST_SKIP() << "../shared/interchange is absent beside the project"

#define SKIP_WITHOUT(program)         \
  if (!support::isInstalled(program)) \
  GTEST_SKIP() << program << " is not installed (bash tests/run installs it)"

#define NEED_XSLTPROC()                       \
  if (!convert_support::haveTool("xsltproc")) \
  GTEST_SKIP() << "xsltproc is not installed (tests/packages.txt lists it)"
