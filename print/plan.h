// The listing's pages planned before anything is drawn: which records go on which page
// and where the column headings repeat. It knows no drawing, only the lines a page takes.
#pragma once

#include <vector>

#include "print/records.h"

namespace zumar::print {

// One page: the records [first, first + count) after its headings.
struct PlanPage {
  long first = 0;
  long count = 0;
};

struct Plan {
  std::vector<PlanPage> pages;  // at least one: an empty listing is one page
  long records = 0;
  // The structure's column headings begin every page after the first.
  bool headings = false;
};

// Keeps the structure only where its column headings leave room on a page: they take
// at most half of one. Otherwise it is no structure, and `reason` says why.
void fitStructure(Structure& structure, int linesPerPage);

// Where the breaks fall: a block (the heading block, an event line with its continuation
// lines, the closing block) goes whole onto the page that has room for it, else onto the
// next; only a block longer than a page is cut. A form feed starts a new page unless the
// page holds nothing of its own yet. Without the structure every record is a block.
struct PagePlanner {
  const Structure* structure = nullptr;
  int linesPerPage = 1;
  Plan* plan = nullptr;
  int headingRows = 0;  // the rows the headings take on a page after the first
  int used = 0;         // the rows of the current page, its headings among them
  long blockFirst = 0;  // the block not yet placed
  long blockCount = 0;
};

// Starts a plan of pages of `linesPerPage` rows for a listing of that structure.
void startPlan(PagePlanner& planner, const Structure& structure, int linesPerPage, Plan& plan);

// Takes the next record of the listing, in order.
void planRecord(PagePlanner& planner, const Record& record);

// Places what is left; the plan is then whole.
void finishPlan(PagePlanner& planner);

// Reads the listing once more and plans its pages; returns 0 or an errno of the reading.
int planPages(RecordReader& reader, const Structure& structure, int linesPerPage, Plan& plan);

}  // namespace zumar::print
