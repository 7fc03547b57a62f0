// The listing's records set on PDF pages with cairo: the font, the page geometry, the
// pages (what goes on each, and where the breaks fall) and the figure pages.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>
#include <vector>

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

// Sets the listing's records on pages; with a null `cr` it only counts them. Page numbers
// read N/`totalPages`. `pages` gets the number of pages set; returns 0 or an errno of the
// listing's reading.
int setListing(RecordReader& reader, const Scan& scan, Typesetter& type, cairo_t* cr,
               int totalPages, int& pages);

// One figure page, the image scaled to the text area with its proportions kept.
void setFigure(Typesetter& type, cairo_t* cr, cairo_surface_t* image, int page, int totalPages);

}  // namespace zumar::print
