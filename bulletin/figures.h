// The bulletin's figures, drawn with GMT in the bulletin's language: the map of the
// epicentres, the recurrence graph of the energy class K and the events per month.
#pragma once

#include <string>
#include <vector>

#include "bulletin/statistics.h"
#include "bulletin/words.h"

namespace zumar::bulletin {

// An event as zumar-convert's table for GMT gives it.
struct MapEvent {
  double longitude = 0;
  double latitude = 0;
  double depth = 0;
  double magnitude = 0;  // NaN when the catalog has none
  int year = 0;
  int month = 0;
};

// Reads zumar-convert's table for GMT (lon lat depth_km mag K time); false when a line
// is none of its.
bool readEventTable(const std::string& path, std::vector<MapEvent>& events);

struct FigureRun {
  std::string gmt;        // the program
  std::string directory;  // where GMT runs and the figure is written
  std::string errors;     // GMT's standard error goes here
  const Words* words = nullptr;
};

struct FigureTexts {
  std::string title;    // the bulletin's title
  std::string catalog;  // the catalog's file name, without its folder
  int first = 0;        // the window, YYYYMMDD
  int last = 0;
};

// Each writes NAME.pdf (map, recurrence, months) in the run's directory, its words text
// in the PDF; 0, or the status of the GMT command that failed, `failed` naming it.
int drawMap(const FigureRun& run, const std::vector<MapEvent>& events, const FigureTexts& texts,
            std::string& failed);
int drawRecurrence(const FigureRun& run, const stats::Statistics& statistics,
                   const FigureTexts& texts, std::string& failed);
int drawMonths(const FigureRun& run, const std::vector<MapEvent>& events, const FigureTexts& texts,
               std::string& failed);

}  // namespace zumar::bulletin
