/*
 * Writes pictures to PNG, SVG or PDF files behind one drawing interface, and measures, cleans and
 * fits the text put on them. A file goes through open_output, then begin_page, drawing and
 * end_page, then close_output; a PDF repeats the middle part for each page. PNG and PDF pages are
 * drawn by cairo, while SVG is gathered as a string and written when its page ends. The Output
 * carries the descriptor, surface, page and write-error flag between these calls, and failures
 * after the file is created close and remove it. Text measurements depend on the font last set on
 * the cairo context passed in.
 */
#include "plot/canvas.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "plot/text.h"

namespace coxplot {

// Leaves fmt unchanged when it returns 1. A dot before the last slash belongs to a directory, so
// "plots.v2/out" has no extension, while "plots.v2/out.PDF" gives pdf.
int format_of(const std::string& path, Format& fmt) {
    std::size_t dot = path.find_last_of('.');
    std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 1;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast to unsigned char.
    for (char& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext == "png") fmt = Format::png;
    else if (ext == "svg") fmt = Format::svg;
    else if (ext == "pdf") fmt = Format::pdf;
    else return 1;
    return 0;
}

namespace {

// Stream callback for the PDF and PNG writers, also used directly by write_all. The closure is the
// Output itself, so that object must stay at the same address while a PDF surface made with it
// exists.
cairo_status_t write_fd(void* closure, const unsigned char* data, unsigned int length) {
    Output* out = static_cast<Output*>(closure);
    while (length > 0) {
        // write may take fewer bytes than asked for, so the loop advances by what was accepted. A
        // call interrupted by a signal is repeated.
        ssize_t n = ::write(out->fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The flag outlives this call, so a failure while cairo emits a page is still noticed
            // when the file is closed.
            out->write_failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= unsigned(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// With metric hinting off, advances are not rounded to whole device pixels, so widths from
// measuring_context agree with those on a scaled PNG page or a PDF page.
void set_font_options(cairo_t* cr) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
}

namespace {

// Cleans up after an error and returns 1, so that callers can return its result directly. It
// clears surface and fd as it goes, which makes a later close_output find nothing left to do.
int fail_and_remove(Output& out, const std::string& what, std::string& err) {
    err = out.path + ": " + what;
    // The surface goes before the descriptor: destroying the last reference to a PDF surface
    // finishes it, and that can still write through out.fd.
    if (out.surface) {
        cairo_surface_destroy(out.surface);
        out.surface = nullptr;
    }
    // A descriptor is held only if open_output created the file, so a file that was there before
    // is not deleted here.
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(out.path.c_str());  // the file this program created
    }
    return 1;
}

// Syncs before closing so that errors the system reports late, such as a full disk, turn into a
// failure instead of a short file reported as good.
int close_fd(Output& out, std::string& err) {
    if (out.write_failed) return fail_and_remove(out, "cannot be written", err);
    // EINVAL and EROFS say that the descriptor does not support syncing, not that data was lost,
    // so they are let through.
    if (::fsync(out.fd) != 0 && errno != EINVAL && errno != EROFS) {
        return fail_and_remove(out, std::string("cannot be written (") + std::strerror(errno) + ")", err);
    }
    int rc = ::close(out.fd);
    // Cleared even if close failed, because the descriptor must not be closed a second time. With
    // fd at -1 fail_and_remove would skip the unlink, so the error branch below removes the file
    // itself.
    out.fd = -1;
    if (rc != 0) {
        ::unlink(out.path.c_str());
        err = out.path + ": cannot be written";
        return 1;
    }
    return 0;
}

}  // namespace

int open_output(Output& out, Format fmt, const std::string& path, std::string& err) {
    // Resets every field, dpi included, so a resolution other than the default has to be set after
    // this call and before begin_page.
    out = Output{};
    out.fmt = fmt;
    out.path = path;
    // O_EXCL makes the existence check and the creation one step, so no other process can slip a
    // file in between.
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        if (errno == EEXIST) err = path + ": exists; an output file is never overwritten";
        else err = path + ": cannot be created (" + std::strerror(errno) + ")";
        return 1;
    }
    return 0;
}

namespace {

// Drawing through cairo (PNG and PDF pages).
class CairoCanvas final : public Canvas {
public:
    // Takes over the caller's reference to the context; the destructor releases it, and with it
    // the context's hold on the surface.
    explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}
    ~CairoCanvas() override { cairo_destroy(cr_); }
    cairo_t* context() const { return cr_; }
    void colour(double r, double g, double b) override {
        // Kept because cairo sets colour and alpha together: opacity() has to repeat the last
        // colour, and colour() the last alpha.
        rgb_[0] = r, rgb_[1] = g, rgb_[2] = b;
        cairo_set_source_rgba(cr_, r, g, b, alpha_);
    }
    void opacity(double a) override {
        alpha_ = a;
        colour(rgb_[0], rgb_[1], rgb_[2]);
    }
    void line_width(double w) override { cairo_set_line_width(cr_, w); }
    void dash(double on, double off) override {
        double d[2] = {on, off};
        // A dash count of 0 turns dashing off in cairo, which is how a solid line is restored.
        cairo_set_dash(cr_, d, on > 0 ? 2 : 0, 0);
    }
    void move_to(double x, double y) override { cairo_move_to(cr_, x, y); }
    void line_to(double x, double y) override { cairo_line_to(cr_, x, y); }
    void close_path() override { cairo_close_path(cr_); }
    void rectangle(double x, double y, double w, double h) override { cairo_rectangle(cr_, x, y, w, h); }
    void stroke() override { cairo_stroke(cr_); }
    void fill() override { cairo_fill(cr_); }
    void clip_begin(double x, double y, double w, double h) override {
        // The clip lasts until the matching cairo_restore, which also brings back the colour, line
        // width and dashes in force before the clip. cairo_clip empties the path, so the rectangle
        // does not appear in the next stroke.
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_clip(cr_);
    }
    void clip_end() override { cairo_restore(cr_); }
    void text(double x, double y, const std::string& s, const Font& f, Align a, bool vertical) override {
        set_font(cr_, f);
        // Measured only when the alignment needs it, and after set_font, since the width depends
        // on the context's current font.
        double w = a == Align::left ? 0 : text_width(cr_, s);
        double dx = a == Align::left ? 0 : a == Align::centre ? -w / 2 : -w;
        cairo_save(cr_);
        // Moving the origin to (x, y) before turning makes dx run along the text, so centring and
        // right alignment also work for vertical labels. For a centred text 40 wide, dx is -20.
        cairo_translate(cr_, x, y);
        if (vertical) cairo_rotate(cr_, -M_PI / 2);
        cairo_move_to(cr_, dx, 0);
        cairo_show_text(cr_, s.c_str());
        cairo_restore(cr_);
    }

private:
    cairo_t* cr_;
    double rgb_[3] = {0, 0, 0}, alpha_ = 1;
};

// An SVG document written as text: paths as <path>, clips as <clipPath>,
// labels as <text> with their font, so that any renderer shows them in a
// font it has and an editor can change them.
class SvgCanvas final : public Canvas {
public:
    // Page size is given in points and the viewBox has the same numbers, so one user unit is one
    // point, as on the cairo pages. The white rectangle comes first, so everything else lies over
    // it.
    SvgCanvas(double width, double height) {
        doc_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) + "pt\" height=\"" +
               num(height) + "pt\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" xml:space=\"preserve\">\n"
               "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"#ffffff\"/>\n";
    }
    // Adds the closing tags for clips still open, so the document is well formed even if a
    // clip_end was left out. doc_ itself is not changed.
    std::string finish() { return doc_ + close_groups() + "</svg>\n"; }
    void colour(double r, double g, double b) override {
        char buf[16];
        // channel() clamps to 0..255, so each part takes two digits and the text fits the buffer.
        // Grey 0.72 gives 183.6, rounded to 184, hence "#b8b8b8".
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(r), channel(g), channel(b));
        colour_ = buf;
    }
    // An empty string stands for opaque, and stroke() and fill() then leave the attribute out.
    // dash_ uses the same convention for a solid line.
    void opacity(double a) override { opacity_ = a < 1 ? num(a) : ""; }
    void line_width(double w) override { width_ = w; }
    void dash(double on, double off) override { dash_ = on > 0 ? num(on) + "," + num(off) : ""; }
    void move_to(double x, double y) override { point('M', x, y); }
    void line_to(double x, double y) override { point('L', x, y); }
    void close_path() override { path_ += 'Z'; }
    // Uses relative moves after the first corner: x 10, y 20, width 30, height 40 becomes "M10
    // 20h30v40h-30Z".
    void rectangle(double x, double y, double w, double h) override {
        point('M', x, y);
        path_ += 'h';
        path_ += num(w);
        path_ += 'v';
        path_ += num(h);
        path_ += 'h';
        path_ += num(-w);
        path_ += 'Z';
    }
    void stroke() override {
        if (!path_.empty())
            doc_ += "<path d=\"" + path_ + "\" fill=\"none\" stroke=\"" + colour_ + "\" stroke-width=\"" + num(width_) +
                    "\"" + (dash_.empty() ? "" : " stroke-dasharray=\"" + dash_ + "\"") +
                    (opacity_.empty() ? "" : " stroke-opacity=\"" + opacity_ + "\"") + "/>\n";
        // The path is used up by drawing, as in cairo; without this the next stroke or fill would
        // draw the old path again.
        path_.clear();
    }
    void fill() override {
        if (!path_.empty())
            doc_ += "<path d=\"" + path_ + "\" fill=\"" + colour_ + "\"" +
                    (opacity_.empty() ? "" : " fill-opacity=\"" + opacity_ + "\"") + "/>\n";
        path_.clear();
    }
    void clip_begin(double x, double y, double w, double h) override {
        // clip_ids_ only grows, so ids stay unique in the document, while clips_ counts the groups
        // now open.
        std::string id = "clip" + std::to_string(++clip_ids_);
        doc_ += "<clipPath id=\"" + id + "\"><rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
                "\" height=\"" + num(h) + "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
        ++clips_;
    }
    void clip_end() override {
        if (clips_ > 0) {
            doc_ += "</g>\n";
            --clips_;
        }
    }
    // Alignment is left to the viewer through text-anchor, because the font it picks may have
    // other widths than the one measured here. The rotation is about (x, y), so the anchor works
    // along the turned text too.
    void text(double x, double y, const std::string& s, const Font& f, Align a, bool vertical) override {
        doc_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-family=\"" + kFontFamily +
                ", sans-serif\" font-size=\"" + num(f.size) + "\"" + (f.bold ? " font-weight=\"bold\"" : "") +
                (a == Align::centre ? " text-anchor=\"middle\"" : a == Align::right ? " text-anchor=\"end\"" : "") +
                (vertical ? " transform=\"rotate(-90 " + num(x) + " " + num(y) + ")\"" : "") + " fill=\"" + colour_ +
                "\">" + xml_escape(s) + "</text>\n";
    }

private:
    // Keeps three decimals and drops trailing zeros: 12.500 gives "12.5" and 100.000 gives "100".
    // The decimal point stops the stripping before it reaches the zeros of whole numbers. Small
    // negatives that round to "-0" become "0".
    static std::string num(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", v);
        std::string s = buf;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s == "-0" ? "0" : s;
    }
    void point(char op, double x, double y) {
        path_ += op;
        path_ += num(x);
        path_ += ' ';
        path_ += num(y);
    }
    static int channel(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
    std::string close_groups() const {
        std::string s;
        for (int i = 0; i < clips_; ++i) s += "</g>\n";
        return s;
    }
    std::string doc_, path_, colour_ = "#000000", dash_, opacity_;
    double width_ = 1;
    int clips_ = 0, clip_ids_ = 0;
};

// cairo_create takes its own reference to the surface, so the caller still owns s and must destroy
// it separately.
cairo_t* new_context(cairo_surface_t* s) {
    cairo_t* cr = cairo_create(s);
    set_font_options(cr);
    return cr;
}

int write_all(Output& out, const std::string& s) {
    return write_fd(&out, reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size())) == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

}  // namespace

Canvas& begin_page(Output& out, double width, double height) {
    switch (out.fmt) {
        case Format::pdf:
            // Only the first page creates the PDF surface; later ones resize it. The size must be
            // set before anything is drawn on the page, which holds here because end_page has
            // already emitted the previous one.
            if (!out.surface) out.surface = cairo_pdf_surface_create_for_stream(write_fd, &out, width, height);
            else cairo_pdf_surface_set_size(out.surface, width, height);
            out.page = std::make_unique<CairoCanvas>(new_context(out.surface));
            break;
        case Format::svg:
            out.page = std::make_unique<SvgCanvas>(width, height);
            // Returns early because the code after the switch casts the page to CairoCanvas.
            return *out.page;  // white already
        case Format::png: {
            double scale = out.dpi / 72;
            // The small subtraction keeps rounding noise from adding a pixel: 504 points at 300
            // dpi are 2100 pixels, and a product of 2100.0000000001 would otherwise round up to
            // 2101.
            out.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(width * scale - 1e-6)),
                                                     int(std::ceil(height * scale - 1e-6)));
            cairo_t* cr = new_context(out.surface);
            // Lets callers go on drawing in points; at 300 dpi one point covers about 4.17 pixels.
            cairo_scale(cr, scale, scale);
            out.page = std::make_unique<CairoCanvas>(cr);
            break;
        }
    }
    // A white page: PNG viewers would otherwise show a transparent one.
    cairo_t* cr = static_cast<CairoCanvas&>(*out.page).context();
    // The context's source stays white after the paint, so a picture must call colour() before it
    // first draws.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return *out.page;
}

// Needs the page from begin_page, whose class follows from fmt; the casts rely on that. A PDF
// stays open for more pages, while PNG and SVG are written and closed here.
int end_page(Output& out, std::string& err) {
    if (out.fmt == Format::svg) {
        std::string doc = static_cast<SvgCanvas&>(*out.page).finish();
        out.page.reset();
        if (write_all(out, doc) || out.write_failed) return fail_and_remove(out, "cannot be written", err);
        return close_fd(out, err);
    }
    cairo_t* cr = static_cast<CairoCanvas&>(*out.page).context();
    // Read before the page is reset, since that destroys the context. Cairo keeps the first error
    // of a context, so one check covers the drawing calls made so far.
    cairo_status_t st = cairo_status(cr);
    if (out.fmt == Format::pdf) cairo_show_page(cr);
    out.page.reset();
    if (st != CAIRO_STATUS_SUCCESS) return fail_and_remove(out, std::string("drawing failed: ") + cairo_status_to_string(st), err);
    if (out.fmt == Format::pdf) return 0;
    cairo_surface_flush(out.surface);
    st = cairo_surface_write_to_png_stream(out.surface, write_fd, &out);
    cairo_surface_destroy(out.surface);
    out.surface = nullptr;
    if (st != CAIRO_STATUS_SUCCESS || out.write_failed) return fail_and_remove(out, "cannot be written", err);
    return close_fd(out, err);
}

// Needed to complete a PDF. After a PNG or SVG whose end_page has run, surface and fd are already
// cleared and it just returns 0.
int close_output(Output& out, std::string& err) {
    out.page.reset();
    if (out.surface) {
        // Finishing writes the rest of the PDF through write_fd, so it comes before the status
        // check and while the descriptor is open.
        cairo_surface_finish(out.surface);
        cairo_status_t st = cairo_surface_status(out.surface);
        cairo_surface_destroy(out.surface);
        out.surface = nullptr;
        if (st != CAIRO_STATUS_SUCCESS || out.write_failed) return fail_and_remove(out, "cannot be written", err);
    }
    if (out.fd >= 0) return close_fd(out, err);
    return 0;
}

cairo_t* measuring_context() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_surface_destroy(s);  // the context keeps its reference
    set_font_options(cr);
    return cr;
}

void set_font(cairo_t* cr, const Font& f) { set_font(cr, f.size, f.bold); }

void set_font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    // The advance, unlike the inked width, counts spaces at the ends and is the distance
    // cairo_show_text moves on, so it suits alignment.
    return te.x_advance;
}

// Works byte by byte, which is enough for UTF-8 because the escaped characters are ASCII and those
// bytes never occur inside a longer sequence. The quote is escaped so that the result can also
// stand in an attribute.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // U+FFFE and U+FFFF, which XML does not allow (valid UTF-8 otherwise)
        if ((unsigned char)c == 0xef && i + 2 < s.size() && (unsigned char)s[i + 1] == 0xbf &&
            ((unsigned char)s[i + 2] & 0xfe) == 0xbe) {
            out += '?';
            i += 2;
            continue;
        }
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out.push_back(c);
    }
    return out;
}

std::string clean_text(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            out.push_back(c < 0x20 || c == 0x7f ? ' ' : char(c));
            ++i;
            continue;
        }
        // Number of continuation bytes the lead byte announces; -1 for a stray continuation byte
        // or an impossible lead.
        int n = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        bool ok = n > 0 && i + std::size_t(n) < s.size();
        unsigned cp = n == 1 ? c & 0x1f : n == 2 ? c & 0x0f : c & 0x07;
        for (int k = 1; ok && k <= n; ++k) {
            unsigned char d = (unsigned char)s[i + std::size_t(k)];
            if ((d & 0xc0) != 0x80) ok = false;
            // Each continuation byte adds six bits: e2 82 ac starts with 2, becomes 130, then
            // 8364, which is U+20AC.
            cp = (cp << 6) | (d & 0x3f);
        }
        // No overlong forms, surrogates or values past U+10FFFF.
        if (ok && ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
                   (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff))
            ok = false;
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(s, i, std::size_t(n) + 1);
        i += std::size_t(n) + 1;
    }
    return out;
}

namespace {

// Length of the longest prefix of s, ending at a character boundary, whose
// width with the suffix appended fits max_width.
std::size_t fitting_prefix(cairo_t* cr, const std::string& s, const std::string& suffix, double max_width) {
    std::size_t best = 0;
    for (std::size_t i = 1; i <= s.size(); ++i) {
        // A continuation byte at i means that the prefix would split a character, so that length
        // is passed over.
        if (i < s.size() && ((unsigned char)s[i] & 0xc0) == 0x80) continue;
        if (text_width(cr, s.substr(0, i) + suffix) > max_width) break;
        best = i;
    }
    return best;
}

}  // namespace

// Uses the font already set on cr. Blanks before the dots are dropped, and if no character fits
// beside them the result is "..." alone.
std::string fit_text(cairo_t* cr, const std::string& s, double max_width) {
    if (text_width(cr, s) <= max_width) return s;
    std::size_t n = fitting_prefix(cr, s, "...", max_width);
    std::string head = s.substr(0, n);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + "...";
}

std::vector<std::string> wrap_text(cairo_t* cr, const std::string& s, double max_width, int max_lines) {
    std::vector<std::string> words = split_blanks(s);
    std::vector<std::string> lines;
    std::string cur;
    std::size_t w = 0;
    for (; w < words.size(); ++w) {
        std::string cand = cur.empty() ? words[w] : cur + " " + words[w];
        // A word that starts a line is taken whatever its width; if it is too long, the fit_text
        // pass at the end cuts it.
        if (cur.empty() || text_width(cr, cand) <= max_width) {
            cur = cand;
            continue;
        }
        // Stops while the last allowed line is still in cur and word w is not yet placed, so the
        // next loop can append it and the rest. max_lines must be at least 1 for this test to
        // limit anything.
        if (int(lines.size()) + 1 == max_lines) break;
        lines.push_back(cur);
        cur = words[w];
    }
    // The rest of the words join the last line, which is cut when too long.
    for (; w < words.size(); ++w) cur += " " + words[w];
    // A blank text gives one empty line rather than none, which is why make_heading checks for a
    // blank title first.
    if (!cur.empty() || lines.empty()) lines.push_back(cur);
    for (auto& l : lines) l = fit_text(cr, l, max_width);
    return lines;
}

Heading make_heading(cairo_t* cr, const std::string& title, const std::vector<std::string>& info,
                     const std::vector<bool>& alert, double page_width, double em) {
    Heading h;
    h.margin = 24 * em;
    h.line = 20 * em;
    h.text_size = 12 * em;
    double avail = page_width - 2 * h.margin;
    std::string t = clean_text(title);
    // Takes the first size at which the title fits on one line. If none does, size 13 stays set on
    // cr, and wrap_text measures with it.
    for (double size : {16.0, 15.0, 14.0, 13.0}) {
        set_font(cr, size * em, true);
        h.title_size = size * em;
        if (text_width(cr, t) <= avail) break;
    }
    if (!split_blanks(t).empty()) h.title = wrap_text(cr, t, avail, 2);
    set_font(cr, h.text_size);
    for (std::size_t i = 0; i < info.size(); ++i) {
        for (const std::string& line : wrap_text(cr, clean_text(info[i]), avail, 2)) {
            h.info.push_back(line);
            // Both lines of a wrapped entry get its flag, so h.alert stays as long as h.info.
            // Entries beyond the end of alert count as not alerted.
            h.alert.push_back(i < alert.size() && alert[i]);
        }
    }
    // The first baseline 10 below the margin, then a line each.
    h.bottom = h.margin + 10 * em + h.line * (double(h.title.size() + h.info.size()) - 1);
    return h;
}

void draw_heading(Canvas& c, const Heading& h) {
    // Has to match h.bottom in make_heading. Since h.line is 20 em, the offset is 10 em; at em 1
    // with one title and two info lines the baselines are 34, 54 and 74, and bottom is 74.
    double y = h.margin + 10 * h.line / 20;
    c.colour(0, 0, 0);
    for (const std::string& line : h.title) {
        c.text(h.margin, y, line, Font{h.title_size, true});
        y += h.line;
    }
    for (std::size_t i = 0; i < h.info.size(); ++i) {
        if (h.alert[i]) c.colour(0.75, 0.1, 0.05);
        else c.colour(0.2, 0.2, 0.2);
        c.text(h.margin, y, h.info[i], Font{h.text_size, false});
        y += h.line;
    }
}

}  // namespace coxplot
