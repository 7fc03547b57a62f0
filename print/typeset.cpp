/*
 * Draws the pages with cairo. setUpType measures the font once and turns the paper and the number
 * of columns into a type size, a line height and glyph tables for the 256 byte values; drawListing
 * and setFigure then set pages from those numbers, both through setRow. The face from openFont
 * stays the caller's to release. drawListing leaves the font set in the cairo context, and
 * setFigure relies on that for its page number.
 */
#include "print/typeset.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zumar::print {

namespace {

constexpr double kPointsPerMillimetre = 72.0 / 25.4;
constexpr double kMargin = 15 * kPointsPerMillimetre;
constexpr const char* kFamily = "DejaVu Sans Mono";

// Landscape, so the width is the longer side; in points, a4 is about 841.9 by 595.3. findPaper
// compares the names exactly.
constexpr Paper kPapers[] = {
    {"a4", 297 * kPointsPerMillimetre, 210 * kPointsPerMillimetre},
    {"letter", 11 * 72.0, 8.5 * 72.0},
};

// Unhinted metrics, so that every column advances by the same amount on any page.
cairo_font_options_t* fontOptions() {
  // Made once and used both for measuring and for drawing, so that the advance measured is the one
  // drawn.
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
    // Each place is counted from the left edge, not from the glyph before, so columns stay in line
    // whatever glyph a byte has.
    type.glyphs[count] = {type.glyphOf[byte], left + static_cast<double>(column) * type.advance,
                          baseline};
    // One glyph for each character, of one to three bytes. The byte counts must add up to the
    // length of type.text, or cairo puts the context into an error state.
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
  double left = (type.width - length * type.advance) / 2;
  // In the middle of the bottom margin.
  double baseline = type.height - type.margin / 2 + type.ascent / 3;
  setRow(type, cr, std::string_view(number, static_cast<size_t>(length)), left, baseline);
}

}  // namespace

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
  // fontconfig gives the nearest font when the family is missing, so a match alone proves nothing
  // and its family name is compared below.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* family = nullptr;
  if (!match || FcPatternGetString(match, FC_FAMILY, 0, &family) != FcResultMatch ||
      std::strcmp(reinterpret_cast<const char*>(family), kFamily) != 0) {
    if (match) FcPatternDestroy(match);
    error = std::string("the font ") + kFamily + " is not installed (Debian: fonts-dejavu-core)";
    return nullptr;
  }
  // The face keeps its own hold on the pattern, so this one is let go whatever the status.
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
    std::memcpy(type.utf8[byte], shown.data(), shown.size());
    type.utf8Length[byte] = static_cast<unsigned char>(shown.size());
    // Null asks cairo to allocate the glyphs; cairo_glyph_free also takes null, for when that
    // failed.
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

  // A narrow listing is not blown up: on a4 the 111 columns share about 756.9 points, 6.82 each. A
  // record of 150 columns brings that down to 5.05, and the type with it.
  if (columns < kListingColumns) columns = kListingColumns;
  type.advance = (type.width - 2 * type.margin) / static_cast<double>(columns);
  // x_advance was measured at size 1, so the quotient is the size at which a digit is one column
  // wide.
  type.fontSize = type.advance / glyph.x_advance;
  type.ascent = font.ascent * type.fontSize;
  type.lineHeight = (font.ascent + font.descent) * type.fontSize;
  type.linesPerPage =
      static_cast<int>(std::floor((type.height - 2 * type.margin) / type.lineHeight));
  if (type.linesPerPage < 1) type.linesPerPage = 1;
  type.glyphs.resize(columns);
  type.clusters.resize(columns);
  type.text.reserve(columns * 3);
}

Drawing drawListing(RecordReader& reader, const Plan& plan, const Structure& structure,
                    Typesetter& type, cairo_t* cr, int totalPages) {
  Drawing drawing;
  if ((drawing.readError = rewindRecords(reader)) != 0) return drawing;
  cairo_set_font_face(cr, type.face);
  cairo_set_font_size(cr, type.fontSize);
  cairo_set_font_options(cr, fontOptions());
  cairo_set_source_rgb(cr, 0, 0, 0);
  Record record;
  for (size_t page = 0; page < plan.pages.size(); ++page) {
    int row = 0;
    auto setLine = [&](const std::string& text) {
      // `row` counts headings and records alike, from 0, so the first baseline lies one ascent
      // below the top margin.
      setRow(type, cr, text, type.margin, type.margin + type.ascent + row++ * type.lineHeight);
    };
    if (page > 0 && plan.headings) {
      for (const std::string& heading : structure.columnHeadings) setLine(heading);
    }
    for (long i = 0; i < plan.pages[page].count; ++i) {
      int got = nextRecord(reader, record);
      if (got < 0) drawing.readError = -got;
      // The plan counted the records, so running out before its last page is done, or finding one
      // left after it, means that the listing changed between the passes.
      if (got == 0) drawing.changed = true;
      if (got <= 0) return drawing;
      setLine(record.text);
    }
    setPageNumber(type, cr, static_cast<int>(page) + 1, totalPages);
    cairo_show_page(cr);
    if ((drawing.status = cairo_status(cr)) != CAIRO_STATUS_SUCCESS) return drawing;
  }
  int got = nextRecord(reader, record);
  if (got < 0) drawing.readError = -got;
  if (got > 0) drawing.changed = true;
  return drawing;
}

cairo_status_t setFigure(Typesetter& type, cairo_t* cr, double width, double height,
                         void (*draw)(cairo_t*, void*), void* figure, int page, int totalPages) {
  double areaWidth = type.width - 2 * type.margin;
  double areaHeight = type.height - 2 * type.margin;
  // The smaller ratio fits both ways: in an area of 700 by 500 a figure of 1400 by 500 gets
  // fmin(0.5, 1), is drawn 700 by 250 and stands 125 below the top of the area. Both sizes must be
  // above 0.
  double scale = std::fmin(areaWidth / width, areaHeight / height);
  cairo_save(cr);
  cairo_translate(cr, type.margin + (areaWidth - width * scale) / 2,
                  type.margin + (areaHeight - height * scale) / 2);
  cairo_scale(cr, scale, scale);
  // Nothing of the figure outside its own box.
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  draw(cr, figure);
  // Takes back the scale and the clip, which would otherwise fall on the page number.
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  setPageNumber(type, cr, page, totalPages);
  cairo_show_page(cr);
  // The context keeps its first error, so this also tells one raised on it inside `draw`.
  return cairo_status(cr);
}

}  // namespace zumar::print
