/*
 * Lays text out on cairo pages, one glyph in one column for each byte of the listing. setUpType
 * comes first: it fills the Typesetter, whose sizes, glyph tables and scratch arrays the later
 * calls share. setListing gathers records into blocks, and a Pager decides the breaks and draws
 * rows through setRow. A pass with a null context follows the same break logic and yields the page
 * count that the drawing pass needs for its numbers.
 */
#include "print/typeset.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zumar::print {

namespace {

// A point is 1/72 inch and an inch 25.4 mm, so the 15 mm margin is about 42.5 points.
constexpr double kPointsPerMillimetre = 72.0 / 25.4;
constexpr double kMargin = 15 * kPointsPerMillimetre;
constexpr const char* kFamily = "DejaVu Sans Mono";

constexpr Paper kPapers[] = {
    {"a4", 297 * kPointsPerMillimetre, 210 * kPointsPerMillimetre},
    {"letter", 11 * 72.0, 8.5 * 72.0},
};

// Unhinted metrics, so that every column advances by the same amount on any page.
cairo_font_options_t* fontOptions() {
  // Made on the first call and kept for the run. setUpType measures with the same options
  // setListing draws with, so widths measured at size 1 hold when scaled to the real size.
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* made = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(made, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(made, CAIRO_HINT_STYLE_NONE);
    return made;
  }();
  return options;
}

// The glyphs of one row of text, at its columns, with the text they stand for; blanks
// too (but not the trailing ones), so that a reader of the PDF finds the line as it is.
void setRow(Typesetter& type, cairo_t* cr, std::string_view bytes, double left, double baseline) {
  size_t count = 0;
  type.text.clear();
  size_t last = bytes.find_last_not_of(' ');
  size_t length = last == std::string_view::npos ? 0 : last + 1;
  if (length > type.glyphs.size()) {
    type.glyphs.resize(length);
    type.clusters.resize(length);
  }
  for (size_t column = 0; column < length; ++column) {
    unsigned char byte = static_cast<unsigned char>(bytes[column]);
    type.glyphs[count] = {type.glyphOf[byte], left + static_cast<double>(column) * type.advance,
                          baseline};
    // One glyph to a cluster: the cluster byte lengths must add up to the size of the text, or
    // cairo rejects the call.
    type.clusters[count] = {type.utf8Length[byte], 1};
    type.text.append(type.utf8[byte], type.utf8Length[byte]);
    ++count;
  }
  if (count == 0) return;
  cairo_show_text_glyphs(cr, type.text.data(), static_cast<int>(type.text.size()),
                         type.glyphs.data(), static_cast<int>(count), type.clusters.data(),
                         static_cast<int>(count), static_cast<cairo_text_cluster_flags_t>(0));
}

void setPageNumber(Typesetter& type, cairo_t* cr, int page, int totalPages) {
  char number[32];
  int length = std::snprintf(number, sizeof number, "%d/%d", page, totalPages);
  // Centred by its width: on a page 842 points wide, "3/12" at an advance of 6.8 takes 27.2 and
  // starts at 407.4.
  double left = (type.width - length * type.advance) / 2;
  // In the middle of the bottom margin.
  double baseline = type.height - type.margin / 2 + type.ascent / 3;
  setRow(type, cr, std::string_view(number, static_cast<size_t>(length)), left, baseline);
}

// Where the breaks fall: a block (the heading block, an event line with its continuation
// lines, the closing block) goes whole onto the page that has room for it, else onto the
// next; only a block longer than a page is cut.
struct Pager {
  Typesetter& type;
  cairo_t* cr;  // null: the pages are only counted
  const Structure& structure;
  int totalPages;
  int page = 0;
  int used = 0;
  int headerRows = 0;

  void row(const std::string& text) {
    // The row is counted with or without a context, so counting and drawing break at the same
    // records.
    if (cr) setRow(type, cr, text, type.margin, type.margin + type.ascent + used * type.lineHeight);
    ++used;
  }
  void begin() {
    ++page;
    used = 0;
    // Page 1 gets the heading block as ordinary records; later pages get the stored copy, which
    // uses up rows. headerRows then tells place and feed whether the page has lines of its own.
    if (page > 1 && structure.found) {
      for (const std::string& heading : structure.columnHeadings) row(heading);
    }
    headerRows = used;
  }
  void end() {
    if (!cr) return;
    setPageNumber(type, cr, page, totalPages);
    cairo_show_page(cr);
  }
  void next() {
    end();
    begin();
  }
  // A form feed: a new page, unless this one holds nothing of its own yet.
  void feed() {
    if (page == 0) {
      begin();
    } else if (used > headerRows) {
      next();
    }
  }
  void place(const std::vector<Record>& block, size_t count) {
    if (count == 0) return;
    if (page == 0) begin();
    // With 50 lines a page and 48 used, a block of 3 would need 51 and moves on. A page holding
    // only headings is kept, since the next would have no more room and this one would go out
    // without any content.
    if (used + static_cast<int>(count) > type.linesPerPage && used > headerRows) next();
    for (size_t i = 0; i < count; ++i) {
      if (used >= type.linesPerPage) next();
      row(block[i].text);
    }
  }
};

// Whether the record at `index` belongs to the block of the one before it.
bool sameBlock(const Structure& structure, long index, const Record& record) {
  // With headingEnd 5 and closingBegin 40, records 0 to 5 are one block, 6 and 40 each start one,
  // and those after 40 join the closing block. Without a structure each record stands alone.
  if (!structure.found) return false;
  if (index <= structure.headingEnd) return true;
  if (index == structure.headingEnd + 1 || index == structure.closingBegin) return false;
  if (index > structure.closingBegin) return true;
  return isContinuation(record.text);
}

}  // namespace

// The match is exact, so "A4" finds nothing. The result points into the static table and is not to
// be freed.
const Paper* findPaper(std::string_view name) {
  for (const Paper& paper : kPapers) {
    if (name == paper.name) return &paper;
  }
  return nullptr;
}

cairo_font_face_t* openFont(std::string& error) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* family = nullptr;
  // Fontconfig answers with the nearest font when the family is absent, so the name is compared.
  // The family string belongs to the match and is read before that is destroyed.
  if (!match || FcPatternGetString(match, FC_FAMILY, 0, &family) != FcResultMatch ||
      std::strcmp(reinterpret_cast<const char*>(family), kFamily) != 0) {
    if (match) FcPatternDestroy(match);
    error = std::string("the font ") + kFamily + " is not installed (Debian: fonts-dejavu-core)";
    return nullptr;
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match);
  FcPatternDestroy(match);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    error = std::string("the font ") + kFamily + " cannot be opened";
    cairo_font_face_destroy(face);
    return nullptr;
  }
  return face;
}

void setUpType(Typesetter& type, cairo_font_face_t* face, const Paper& paper, size_t columns) {
  // Only the pointer is kept, with no reference taken: the face must outlive the use of this
  // Typesetter.
  type.face = face;
  type.width = paper.width;
  type.height = paper.height;
  type.margin = kMargin;
  // The font's own measures at a size of 1, and the glyphs of the 256 bytes.
  cairo_matrix_t unit;
  cairo_matrix_init_identity(&unit);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &unit, &unit, fontOptions());
  for (int byte = 0; byte < 256; ++byte) {
    std::string shown;
    appendUtf8(shown, shownAs(static_cast<unsigned char>(byte)));
    // At most three bytes for a character of the basic plane, so the four of the table suffice.
    std::memcpy(type.utf8[byte], shown.data(), shown.size());
    type.utf8Length[byte] = static_cast<unsigned char>(shown.size());
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, type.utf8[byte], type.utf8Length[byte],
                                         &glyphs, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1) {
      type.glyphOf[byte] = glyphs[0].index;
    }
    cairo_glyph_free(glyphs);
  }
  cairo_glyph_t zero = {type.glyphOf[static_cast<unsigned char>('0')], 0, 0};
  cairo_text_extents_t glyph;
  cairo_scaled_font_glyph_extents(scaled, &zero, 1, &glyph);
  cairo_font_extents_t font;
  cairo_scaled_font_extents(scaled, &font);
  cairo_scaled_font_destroy(scaled);

  // A narrower listing is not enlarged: 80 columns are set at the size of 111, while 132 columns
  // get smaller type.
  if (columns < kListingColumns) columns = kListingColumns;
  type.advance = (type.width - 2 * type.margin) / static_cast<double>(columns);
  // The glyph was measured at size 1, so an advance of 6.6 points with a glyph 0.6 wide gives size
  // 11.
  type.fontSize = type.advance / glyph.x_advance;
  type.ascent = font.ascent * type.fontSize;
  type.lineHeight = (font.ascent + font.descent) * type.fontSize;
  type.linesPerPage =
      static_cast<int>(std::floor((type.height - 2 * type.margin) / type.lineHeight));
  // setListing sizes its block by this number and stores into it at once, so zero would leave no
  // slot.
  if (type.linesPerPage < 1) type.linesPerPage = 1;
  type.glyphs.resize(columns);
  type.clusters.resize(columns);
  type.text.reserve(columns * 3);
}

int setListing(RecordReader& reader, const Scan& scan, Typesetter& type, cairo_t* cr,
               int totalPages, int& pages) {
  if (int error = rewindRecords(reader)) return error;
  if (cr) {
    cairo_set_font_face(cr, type.face);
    cairo_set_font_size(cr, type.fontSize);
    cairo_set_font_options(cr, fontOptions());
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  Pager pager{type, cr, scan.structure, totalPages};
  // At most a page of records is held: a longer block is cut anyway.
  std::vector<Record> block(static_cast<size_t>(type.linesPerPage));
  size_t count = 0;
  Record record;
  long index = 0;
  int got = 0;
  while ((got = nextRecord(reader, record)) > 0) {
    // The size test keeps the index in bounds: at 50 lines a page, a block of 120 records is
    // handed over as 50, 50 and 20. A form feed splits even the heading block.
    bool joins = count > 0 && count < block.size() && !record.breakBefore &&
                 sameBlock(scan.structure, index, record);
    if (!joins) {
      // Placed before the feed, so that the lines ahead of the form feed stay on the old page.
      pager.place(block, count);
      count = 0;
      if (record.breakBefore) pager.feed();
    }
    std::swap(block[count].text, record.text);
    block[count].line = record.line;
    ++count;
    ++index;
  }
  if (got < 0) return -got;
  pager.place(block, count);
  // An empty listing still gives one page, with just its number.
  if (pager.page == 0) pager.begin();
  pager.end();
  pages = pager.page;
  return 0;
}

void setFigure(Typesetter& type, cairo_t* cr, cairo_surface_t* image, int page, int totalPages) {
  double areaWidth = type.width - 2 * type.margin;
  double areaHeight = type.height - 2 * type.margin;
  double imageWidth = cairo_image_surface_get_width(image);
  double imageHeight = cairo_image_surface_get_height(image);
  // The smaller ratio makes both sides fit: an area of 750 by 500 and an image of 1000 by 500 give
  // 0.75, not 1. Small images are enlarged.
  double scale = std::fmin(areaWidth / imageWidth, areaHeight / imageHeight);
  cairo_save(cr);
  cairo_translate(cr, type.margin + (areaWidth - imageWidth * scale) / 2,
                  type.margin + (areaHeight - imageHeight * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // The page number is drawn with the context's current colour and font. The font is not set here,
  // so it must already be on the context, as a drawing setListing leaves it.
  cairo_set_source_rgb(cr, 0, 0, 0);
  setPageNumber(type, cr, page, totalPages);
  cairo_show_page(cr);
}

}  // namespace zumar::print
