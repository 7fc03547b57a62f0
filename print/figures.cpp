/*
 * Loads each named file whole into memory, tells its kind by its first bytes, proves that it can
 * be decoded, and later draws it as one page. A table of kinds pairs a signature with a check and
 * a draw function; readFigures picks the row and drawFigure calls through it without a test, so it
 * needs a figure that readFigures accepted. No decoded image or document is kept between the two
 * steps: each decodes afresh from the figure's bytes, which must stay unchanged until the drawing
 * is done.
 */
#include "print/figures.h"

#include <fcntl.h>
#include <poppler.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "recordio/platform.h"

namespace zumar::print {

namespace {

// Returns 0 or an errno; after a failure `bytes` keeps whatever was read before it.
int readWhole(const char* path, std::string& bytes) {
  int fd = rio::platform().open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  char buffer[1 << 14];
  int error = 0;
  for (;;) {
    ssize_t got = rio::platform().read(fd, buffer, sizeof buffer);
    // A signal came before any byte was read: the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // Saved at once, because the close below may change errno.
    if (got < 0) error = errno;
    if (got <= 0) break;
    // Caught here so that the descriptor is still closed and the caller gets an errno as for any
    // other failure.
    try {
      bytes.append(buffer, static_cast<size_t>(got));
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
      break;
    }
  }
  rio::platform().close(fd);
  return error;
}

// ---- PNG: decoded with cairo, painted as an image.

cairo_status_t readFromFigure(void* closure, unsigned char* data, unsigned int length) {
  auto& figure = *static_cast<Figure*>(closure);
  // cairo wants exactly `length` bytes or an error. Subtracting cannot wrap, as `read` never
  // passes the size: with 10 bytes, 8 of them read, a request for 4 finds 2 left and fails without
  // copying.
  if (figure.bytes.size() - figure.read < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, figure.bytes.data() + figure.read, length);
  figure.read += length;
  return CAIRO_STATUS_SUCCESS;
}

// The figure's image, decoded from its bytes; the caller checks its status.
cairo_surface_t* decodePng(Figure& figure) {
  // The check and the drawing both decode the same bytes; without this the second would start
  // where the first stopped.
  figure.read = 0;
  return cairo_image_surface_create_from_png_stream(readFromFigure, &figure);
}

// Decodes the whole image only to learn the status. cairo returns a surface even on failure, one
// that carries the error, so both outcomes release it alike.
bool checkPng(Figure& figure, std::string& why, std::string&) {
  cairo_surface_t* image = decodePng(figure);
  cairo_status_t status = cairo_surface_status(image);
  cairo_surface_destroy(image);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  why = std::string("cannot be read as a PNG image (") + cairo_status_to_string(status) + ")";
  return false;
}

void paintImage(cairo_t* cr, void* image) {
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(image), 0, 0);
  cairo_paint(cr);
}

// The size handed on is in pixels, and the surface is held until setFigure has returned.
cairo_status_t drawPng(Typesetter& type, cairo_t* cr, Figure& figure, int page, int totalPages) {
  cairo_surface_t* image = decodePng(figure);
  cairo_status_t status = cairo_surface_status(image);
  if (status == CAIRO_STATUS_SUCCESS) {
    status = setFigure(type, cr, cairo_image_surface_get_width(image),
                       cairo_image_surface_get_height(image), paintImage, image, page, totalPages);
  }
  cairo_surface_destroy(image);
  return status;
}

// ---- PDF: parsed with poppler, its first page drawn onto the page as vectors and text.

// The document of the figure's bytes (which it reads in place), or null with `why` set.
PopplerDocument* openPdf(Figure& figure, std::string& why) {
  // The GBytes neither copies nor frees the figure's bytes, so they must outlive the document. The
  // unref drops only this function's hold on the wrapper.
  GBytes* bytes = g_bytes_new_static(figure.bytes.data(), figure.bytes.size());
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
  g_bytes_unref(bytes);
  if (document) return document;
  if (error && g_error_matches(error, POPPLER_ERROR, POPPLER_ERROR_ENCRYPTED)) {
    why = "is an encrypted PDF: its pages cannot be read without its password";
  } else {
    why = std::string("cannot be read as a PDF (") +
          (error && error->message ? error->message : "no document") + ")";
  }
  if (error) g_error_free(error);
  return nullptr;
}

// The document's first page, or null with `why` set.
PopplerPage* firstPage(PopplerDocument* document, std::string& why) {
  if (poppler_document_get_n_pages(document) < 1) {
    why = "is a PDF without a page";
    return nullptr;
  }
  PopplerPage* page = poppler_document_get_page(document, 0);
  if (!page) {
    why = "cannot be read as a PDF (its first page cannot be read)";
    return nullptr;
  }
  double width = 0, height = 0;
  poppler_page_get_size(page, &width, &height);
  // Written as a negation so that a NaN size is refused along with zero and negative ones.
  if (!(width > 0 && height > 0)) {
    why = "is a PDF whose first page has no size";
    g_object_unref(page);
    return nullptr;
  }
  return page;
}

// A PDF of 3 pages passes with a warning, one of a single page passes silently. The page count is
// read while the document is still held.
bool checkPdf(Figure& figure, std::string& why, std::string& warning) {
  PopplerDocument* document = openPdf(figure, why);
  if (!document) return false;
  PopplerPage* page = firstPage(document, why);
  if (page) g_object_unref(page);
  int pages = poppler_document_get_n_pages(document);
  if (page && pages > 1) {
    warning = "a PDF of " + std::to_string(pages) + " pages: its first alone is drawn";
  }
  g_object_unref(document);
  // The page is already released here: the pointer is only compared with null, never followed.
  return page != nullptr;
}

void renderPage(cairo_t* cr, void* page) {
  poppler_page_render_for_printing(static_cast<PopplerPage*>(page), cr);
}

// Parses the PDF again, as checkPdf kept nothing. `why` is dropped, since the caller gets only a
// status, and the read error stands if there is no first page to draw.
cairo_status_t drawPdf(Typesetter& type, cairo_t* cr, Figure& figure, int page, int totalPages) {
  std::string why;
  PopplerDocument* document = openPdf(figure, why);
  if (!document) return CAIRO_STATUS_READ_ERROR;
  PopplerPage* first = firstPage(document, why);
  cairo_status_t status = CAIRO_STATUS_READ_ERROR;
  if (first) {
    double width = 0, height = 0;
    poppler_page_get_size(first, &width, &height);
    status = setFigure(type, cr, width, height, renderPage, first, page, totalPages);
    g_object_unref(first);
  }
  g_object_unref(document);
  return status;
}

}  // namespace

// ---- The kinds, told by their signatures.

struct FigureKind {
  std::string_view signature;
  // False with why the figure cannot be drawn; `warning` set when it is drawn but not whole.
  bool (*check)(Figure& figure, std::string& why, std::string& warning);
  cairo_status_t (*draw)(Typesetter& type, cairo_t* cr, Figure& figure, int page, int totalPages);
};

namespace {

constexpr FigureKind kKinds[] = {
    {std::string_view("\x89PNG\r\n\x1a\n", 8), checkPng, drawPng},
    {"%PDF-", checkPdf, drawPdf},
};

}  // namespace

bool readFigures(const std::vector<const char*>& names, std::vector<Figure>& figures,
                 const char* program, std::FILE* err, int& warnings) {
  for (const char* name : names) {
    // This reference holds for one turn only: the next emplace_back may move the figures. A
    // failing figure stays in the vector, as its last element.
    Figure& figure = figures.emplace_back();
    figure.name = name;
    if (int error = readWhole(name, figure.bytes)) {
      std::fprintf(err, "%s: %s: cannot be read: %s\n", program, name, std::strerror(error));
      return false;
    }
    for (const FigureKind& kind : kKinds) {
      // substr stops at the end of the bytes, so a file shorter than the signature, such as the
      // three bytes "%PD", simply compares unequal. The signatures differ in their first byte, so
      // at most one kind matches.
      if (std::string_view(figure.bytes).substr(0, kind.signature.size()) == kind.signature) {
        figure.kind = &kind;
      }
    }
    // Stands as the message when no signature matched; a check that fails replaces it with its
    // own.
    std::string why = "is neither a PNG image nor a PDF";
    std::string warning;
    if (!figure.kind || !figure.kind->check(figure, why, warning)) {
      std::fprintf(err, "%s: %s: %s\n", program, name, why.c_str());
      return false;
    }
    if (!warning.empty()) {
      ++warnings;
      std::fprintf(err, "%s: %s: warning: %s\n", program, name, warning.c_str());
    }
  }
  return true;
}

cairo_status_t drawFigure(Typesetter& type, cairo_t* cr, Figure& figure, int page, int totalPages) {
  return figure.kind->draw(type, cr, figure, page, totalPages);
}

}  // namespace zumar::print
