/*
 * Replaces a record's first character with the line motion it selects, then passes motion and text
 * through `append` and flushes them, so a successful call leaves nothing waiting.
 */
#include "recordio/units/carriage.h"

namespace rio {

using detail::OutBuffer;

namespace {

struct MotionRow {
  char control;
  std::string_view lineOpen;
  std::string_view lineNotOpen;
};

constexpr MotionRow kMotions[] = {
    {' ', "\r\n", ""},
    {'0', "\r\n\r\n", "\r\n"},
    {'1', "\r\n\f\b \r", "\r\n\f\b \r"},
    {'+', "\r", "\r"},
};
constexpr MotionRow kOtherMotion = {0, "\r\n", ""};

// '0' gives two CR LF on an open line, one otherwise; an unlisted character moves as a blank does.
std::string_view lineMotion(char control, bool lineOpen) {
  const MotionRow* row = &kOtherMotion;
  for (const MotionRow& candidate : kMotions) {
    if (candidate.control == control) row = &candidate;
  }
  return lineOpen ? row->lineOpen : row->lineNotOpen;
}

}  // namespace

int writeCarriageControlled(int fd, OutBuffer& out, bool& lineOpen, std::string_view record,
                            Append append) {
  char control = record.empty() ? ' ' : record.front();
  if (!record.empty()) record.remove_prefix(1);
  // A failed step skips the rest and leaves lineOpen as it was.
  int error = append(fd, out, lineMotion(control, lineOpen));
  if (error == 0) error = append(fd, out, record);
  if (error == 0) error = flushOut(fd, out);
  if (error == 0) lineOpen = true;
  return error;
}

}  // namespace rio
