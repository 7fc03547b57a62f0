// The listing's records drawn on PDF pages with cairo: the font, the page geometry, the
// planned pages and the figure pages.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>
#include <vector>

#include "print/plan.h"
#include "print/records.h"

namespace zumar::print {

// A sheet, landscape, in points.
struct Paper {
  const char* name;
  double width;
  double height;
};

// The paper of that name, or null.
const Paper* findPaper(std::string_view name);

// The one font of the pages, found through fontconfig; null with `error` set when the
// system lacks it.
cairo_font_face_t* openFont(std::string& error);

struct Typesetter {
  double width = 0;
  double height = 0;
  double margin = 0;
  double fontSize = 0;
  double advance = 0;  // one column
  double lineHeight = 0;
  double ascent = 0;
  int linesPerPage = 0;
  cairo_font_face_t* face = nullptr;
  unsigned long glyphOf[256] = {};  // the glyph each byte of the listing is shown as
  char utf8[256][4] = {};           // and the text it stands for
  unsigned char utf8Length[256] = {};
  // Reused for every line: one glyph and one cluster a character.
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  std::string text;
};

// Sets the type for lines of `columns` columns on the paper: the size that makes them
// fill the width between margins of 15 mm, the lines a page takes, the glyphs.
void setUpType(Typesetter& type, cairo_font_face_t* face, const Paper& paper, size_t columns);

// What drawing the listing came to.
struct Drawing {
  int readError = 0;                             // an errno of the listing's reading
  bool changed = false;                          // the listing no longer gives the records planned
  cairo_status_t status = CAIRO_STATUS_SUCCESS;  // cairo's, checked after each page
};

// Draws the plan's pages of the listing's records, in one pass; page numbers read
// N/`totalPages`.
Drawing drawListing(RecordReader& reader, const Plan& plan, const Structure& structure,
                    Typesetter& type, cairo_t* cr, int totalPages);

// One figure page: `draw` draws the figure, `width` by `height` in its own units from
// the origin, scaled to the text area with its proportions kept; cairo's status after it.
cairo_status_t setFigure(Typesetter& type, cairo_t* cr, double width, double height,
                         void (*draw)(cairo_t*, void*), void* figure, int page, int totalPages);

}  // namespace zumar::print
