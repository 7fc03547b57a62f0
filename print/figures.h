// The figures set as pages after the listing: PNG images, and PDFs whose first page is
// drawn as it is (its text stays text); the kind told by the file's first bytes.
#pragma once

#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "print/typeset.h"

namespace zumar::print {

struct FigureKind;

// A figure's bytes, read whole once, so that a pipe serves as well as a file.
struct Figure {
  const char* name = nullptr;
  std::string bytes;
  size_t read = 0;  // how far a PNG's decoding has gone
  const FigureKind* kind = nullptr;
};

// Each figure read and checked before anything is written: false when one cannot be
// drawn, told on `err`. `warnings` counts what is drawn but not whole.
bool readFigures(const std::vector<const char*>& names, std::vector<Figure>& figures,
                 const char* program, std::FILE* err, int& warnings);

// The figure's page; cairo's status after it.
cairo_status_t drawFigure(Typesetter& type, cairo_t* cr, Figure& figure, int page, int totalPages);

}  // namespace zumar::print
