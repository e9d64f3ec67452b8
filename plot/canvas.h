// Output files (PNG and PDF through cairo, SVG written here with its labels
// as <text> elements), chosen by the file name's extension, each created
// exclusively; one drawing interface over both; and the text helpers every
// picture uses (one font, metrics unhinted so that every format places the
// letters alike). Pictures are laid out in points (1/72 inch).
#pragma once
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace coxplot {

enum class Format { png, svg, pdf };

// Sets `fmt` from the extension of `path` (.png, .svg, .pdf, any case);
// 1 when it is none of these.
int format_of(const std::string& path, Format& fmt);

// Font and text. Sizes in points.
constexpr const char* kFontFamily = "DejaVu Sans";
enum class Align { left, centre, right };
struct Font {
    double size = 12;
    bool bold = false;
};

// What a picture draws with: paths stroked or filled in one colour, clipped
// to a rectangle, and texts.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void colour(double r, double g, double b) = 0;
    // The opacity of what is stroked or filled next, 0 to 1 (1 at first).
    virtual void opacity(double a) = 0;
    virtual void line_width(double w) = 0;
    // Dashes of `on` drawn and `off` left out; 0, 0 for a solid line.
    virtual void dash(double on, double off) = 0;
    virtual void move_to(double x, double y) = 0;
    virtual void line_to(double x, double y) = 0;
    virtual void close_path() = 0;
    virtual void rectangle(double x, double y, double w, double h) = 0;
    virtual void stroke() = 0;
    virtual void fill() = 0;
    virtual void clip_begin(double x, double y, double w, double h) = 0;
    virtual void clip_end() = 0;
    // s with its baseline at y, aligned at x; `vertical` turns it a quarter
    // left about (x, y), to read upwards.
    virtual void text(double x, double y, const std::string& s, const Font& f, Align a = Align::left,
                      bool vertical = false) = 0;
};

// One output file. PDF files take any number of pages; PNG and SVG one.
struct Output {
    Format fmt = Format::png;
    std::string path;
    int fd = -1;
    double dpi = 300;  // of a PNG
    cairo_surface_t* surface = nullptr;
    std::unique_ptr<Canvas> page;
    bool write_failed = false;
};

// Creates the file (failing when it exists). 0, or 1 with `err`.
int open_output(Output& out, Format fmt, const std::string& path, std::string& err);
// Starts a page of width x height points and returns its canvas (owned by
// `out`), the page white.
Canvas& begin_page(Output& out, double width, double height);
// Ends the page (a PNG or SVG file is written and closed). 0, or 1 with `err`.
int end_page(Output& out, std::string& err);
// Finishes and closes the file. 0, or 1 with `err`; on failure the file is removed.
int close_output(Output& out, std::string& err);

// Unhinted metrics and outlines: glyphs advance alike at every size.
void set_font_options(cairo_t* cr);

// A context on a small image surface, for measuring text. Destroy with
// cairo_destroy.
cairo_t* measuring_context();

void set_font(cairo_t* cr, const Font& f);
void set_font(cairo_t* cr, double size, bool bold = false);
double text_width(cairo_t* cr, const std::string& s);
// s as valid UTF-8 without control characters (invalid bytes become '?').
std::string clean_text(const std::string& s);
// s cut at a character boundary and ended with "..." so that it fits max_width.
std::string fit_text(cairo_t* cr, const std::string& s, double max_width);
// s broken at blanks into at most max_lines lines of max_width; the last
// line is cut with "..." when the text does not fit.
std::vector<std::string> wrap_text(cairo_t* cr, const std::string& s, double max_width, int max_lines);
// s with &, <, >, " written as XML entities.
std::string xml_escape(const std::string& s);

// The heading of a page: the title in bold (smaller, then on two lines, then
// cut when it is long) and lines of information under it, some in red. All
// sizes in units of the font size: `em` is the font size over 12.
struct Heading {
    std::vector<std::string> title;
    double title_size = 16;
    double text_size = 12;
    double line = 20;
    double margin = 24;
    std::vector<std::string> info;
    std::vector<bool> alert;
    double bottom = 0;  // baseline of the last line
};
Heading make_heading(cairo_t* cr, const std::string& title, const std::vector<std::string>& info,
                     const std::vector<bool>& alert, double page_width, double em);
void draw_heading(Canvas& c, const Heading& h);

}  // namespace coxplot
