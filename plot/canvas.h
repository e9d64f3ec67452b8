// Output files through cairo's PNG, SVG and PDF surfaces, chosen by the file
// name's extension, each file created exclusively; and the text helpers every
// picture uses (one font, metrics unhinted so every surface places the glyphs
// alike).
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

namespace coxplot {

enum class Format { png, svg, pdf };

// Sets `fmt` from the extension of `path` (.png, .svg, .pdf, any case);
// 1 when it is none of these.
int format_of(const std::string& path, Format& fmt);

// One output file. PDF files take any number of pages; PNG and SVG one.
struct Output {
    Format fmt = Format::png;
    std::string path;
    int fd = -1;
    cairo_surface_t* surface = nullptr;
    bool write_failed = false;
};

// Creates the file (failing when it exists). 0, or 1 with `err`.
int open_output(Output& out, Format fmt, const std::string& path, std::string& err);
// Starts a page of width x height units (pixels for PNG, points otherwise)
// and returns its drawing context, with the font options set.
cairo_t* begin_page(Output& out, double width, double height);
// Ends the page (a PNG or SVG file is written and closed). 0, or 1 with `err`.
int end_page(Output& out, cairo_t* cr, std::string& err);
// Finishes and closes the file. 0, or 1 with `err`; on failure the file is removed.
int close_output(Output& out, std::string& err);

// Unhinted metrics and outlines: glyphs advance alike on every surface.
void set_font_options(cairo_t* cr);

// A context on a small image surface, for measuring text before a page's
// size is known. Destroy with cairo_destroy.
cairo_t* measuring_context();

// Font and text. Sizes in device units.
constexpr const char* kFontFamily = "DejaVu Sans";
void set_font(cairo_t* cr, double size, bool bold = false);
double text_width(cairo_t* cr, const std::string& s);
enum class Align { left, centre, right };
// Draws s with its baseline at y, aligned at x.
void draw_text(cairo_t* cr, double x, double y, const std::string& s, Align a = Align::left);
// s as valid UTF-8 without control characters (invalid bytes become '?').
std::string clean_text(const std::string& s);
// s cut at a character boundary and ended with "..." so that it fits max_width.
std::string fit_text(cairo_t* cr, const std::string& s, double max_width);
// s broken at blanks into at most max_lines lines of max_width; the last
// line is cut with "..." when the text does not fit.
std::vector<std::string> wrap_text(cairo_t* cr, const std::string& s, double max_width, int max_lines);

// The heading of a page: the title in bold (smaller, then on two lines, then
// cut when it is long) and lines of information under it, some in red.
struct Heading {
    std::vector<std::string> title;
    double title_size = 16;
    std::vector<std::string> info;
    std::vector<bool> alert;
    double bottom = 0;  // baseline of the last line
};
constexpr double kMargin = 24;
Heading make_heading(cairo_t* cr, const std::string& title, const std::vector<std::string>& info,
                     const std::vector<bool>& alert, double page_width);
void draw_heading(cairo_t* cr, const Heading& h);

}  // namespace coxplot
