/*
 * Assigns a listing's records to pages of a fixed number of rows, keeping only indexes and counts.
 * planRecord gathers records into a pending block, and placeBlock puts that block on a page once a
 * record does not join it. startPlan must come first and finishPlan last, or the final block is
 * never placed. The planner points at the structure and the plan, so both must outlive it.
 */
#include "print/plan.h"

namespace zumar::print {

namespace {

// Whether the record at `index` belongs to the block of the one before it.
bool sameBlock(const Structure& structure, long index, const Record& record) {
  if (!structure.found) return false;
  // With headingEnd 4 and closingBegin 20, records 0 to 4 are one block, 5 starts another, 6 to 19
  // join only as continuations, and 20 starts the closing block.
  if (index <= structure.headingEnd) return true;
  if (index == structure.headingEnd + 1 || index == structure.closingBegin) return false;
  if (index > structure.closingBegin) return true;
  return isContinuation(record.text);
}

// The rows of the current page that are its headings.
int headerRows(const PagePlanner& planner) {
  return planner.plan->pages.size() > 1 ? planner.headingRows : 0;
}

void beginPage(PagePlanner& planner, long first) {
  planner.plan->pages.push_back({first, 0});
  // Set after the push, because headerRows looks at the number of pages.
  planner.used = headerRows(planner);
}

void placeBlock(PagePlanner& planner) {
  long count = planner.blockCount;
  if (count == 0) return;
  Plan& plan = *planner.plan;
  if (plan.pages.empty()) beginPage(planner, planner.blockFirst);
  // With 60 lines, 3 heading rows and 58 used, a block of 4 moves to a new page and leaves 7 used.
  // A page holding only headings is kept, as a new one would have no more room.
  if (planner.used + count > planner.linesPerPage && planner.used > headerRows(planner)) {
    beginPage(planner, planner.blockFirst);
  }
  for (long i = 0; i < count; ++i) {
    if (planner.used >= planner.linesPerPage) beginPage(planner, planner.blockFirst + i);
    ++plan.pages.back().count;
    ++planner.used;
  }
  planner.blockFirst += count;
  planner.blockCount = 0;
}

}  // namespace

void fitStructure(Structure& structure, int linesPerPage) {
  // Of 61 lines, 30 headings stay (60) and 31 are dropped (62).
  if (structure.found && structure.columnHeadings.size() * 2 > static_cast<size_t>(linesPerPage)) {
    structure.found = false;
    structure.reason = "the column headings take more than half a page";
    structure.columnHeadings.clear();
  }
}

void startPlan(PagePlanner& planner, const Structure& structure, int linesPerPage, Plan& plan) {
  plan = Plan{};
  plan.headings = structure.found;
  planner = PagePlanner{};
  planner.structure = &structure;
  planner.linesPerPage = linesPerPage < 1 ? 1 : linesPerPage;
  planner.plan = &plan;
  planner.headingRows = structure.found ? static_cast<int>(structure.columnHeadings.size()) : 0;
}

void planRecord(PagePlanner& planner, const Record& record) {
  Plan& plan = *planner.plan;
  long index = plan.records++;
  // A block stops growing at a page's worth of lines; the next record then starts a new one.
  bool joins = planner.blockCount > 0 && planner.blockCount < planner.linesPerPage &&
               !record.breakBefore && sameBlock(*planner.structure, index, record);
  if (!joins) {
    placeBlock(planner);
    // A form feed: a new page, unless this one holds nothing of its own yet.
    if (record.breakBefore) {
      if (plan.pages.empty() || planner.used > headerRows(planner)) beginPage(planner, index);
    }
  }
  ++planner.blockCount;
}

void finishPlan(PagePlanner& planner) {
  placeBlock(planner);
  if (planner.plan->pages.empty()) beginPage(planner, 0);
}

int planPages(RecordReader& reader, const Structure& structure, int linesPerPage, Plan& plan) {
  if (int error = rewindRecords(reader)) return error;
  PagePlanner planner;
  startPlan(planner, structure, linesPerPage, plan);
  Record record;
  int got = 0;
  while ((got = nextRecord(reader, record)) > 0) planRecord(planner, record);
  // The reader gives a negated errno; the plan is then left incomplete.
  if (got < 0) return -got;
  finishPlan(planner);
  return 0;
}

}  // namespace zumar::print
