#include "plot/canvas.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "plot/text.h"

namespace coxplot {

int format_of(const std::string& path, Format& fmt) {
    std::size_t dot = path.find_last_of('.');
    std::size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 1;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext == "png") fmt = Format::png;
    else if (ext == "svg") fmt = Format::svg;
    else if (ext == "pdf") fmt = Format::pdf;
    else return 1;
    return 0;
}

namespace {

cairo_status_t write_fd(void* closure, const unsigned char* data, unsigned int length) {
    Output* out = static_cast<Output*>(closure);
    while (length > 0) {
        ssize_t n = ::write(out->fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            out->write_failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= unsigned(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void set_font_options(cairo_t* cr) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
}

namespace {

int fail_and_remove(Output& out, const std::string& what, std::string& err) {
    err = out.path + ": " + what;
    if (out.surface) {
        cairo_surface_destroy(out.surface);
        out.surface = nullptr;
    }
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(out.path.c_str());  // the file this program created
    }
    return 1;
}

int close_fd(Output& out, std::string& err) {
    if (out.write_failed) return fail_and_remove(out, "cannot be written", err);
    if (::fsync(out.fd) != 0 && errno != EINVAL && errno != EROFS) {
        return fail_and_remove(out, std::string("cannot be written (") + std::strerror(errno) + ")", err);
    }
    int rc = ::close(out.fd);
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
    out = Output{};
    out.fmt = fmt;
    out.path = path;
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        if (errno == EEXIST) err = path + ": exists; an output file is never overwritten";
        else err = path + ": cannot be created (" + std::strerror(errno) + ")";
        return 1;
    }
    return 0;
}

cairo_t* begin_page(Output& out, double width, double height) {
    switch (out.fmt) {
        case Format::pdf:
            if (!out.surface) out.surface = cairo_pdf_surface_create_for_stream(write_fd, &out, width, height);
            else cairo_pdf_surface_set_size(out.surface, width, height);
            break;
        case Format::svg:
            out.surface = cairo_svg_surface_create_for_stream(write_fd, &out, width, height);
            break;
        case Format::png:
            out.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(width)), int(std::ceil(height)));
            break;
    }
    cairo_t* cr = cairo_create(out.surface);
    set_font_options(cr);
    // A white page: PNG and SVG viewers would otherwise show a transparent one.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    return cr;
}

int end_page(Output& out, cairo_t* cr, std::string& err) {
    cairo_status_t st = cairo_status(cr);
    if (out.fmt == Format::pdf) cairo_show_page(cr);
    cairo_destroy(cr);
    if (st != CAIRO_STATUS_SUCCESS) return fail_and_remove(out, std::string("drawing failed: ") + cairo_status_to_string(st), err);
    if (out.fmt == Format::pdf) return 0;
    if (out.fmt == Format::png) {
        cairo_surface_flush(out.surface);
        st = cairo_surface_write_to_png_stream(out.surface, write_fd, &out);
    } else {
        cairo_surface_finish(out.surface);
        st = cairo_surface_status(out.surface);
    }
    cairo_surface_destroy(out.surface);
    out.surface = nullptr;
    if (st != CAIRO_STATUS_SUCCESS || out.write_failed) return fail_and_remove(out, "cannot be written", err);
    return close_fd(out, err);
}

int close_output(Output& out, std::string& err) {
    if (out.surface) {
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

void set_font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    return te.x_advance;
}

void draw_text(cairo_t* cr, double x, double y, const std::string& s, Align a) {
    double w = a == Align::left ? 0 : text_width(cr, s);
    cairo_move_to(cr, a == Align::left ? x : a == Align::centre ? x - w / 2 : x - w, y);
    cairo_show_text(cr, s.c_str());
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
        int n = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        bool ok = n > 0 && i + std::size_t(n) < s.size();
        unsigned cp = n == 1 ? c & 0x1f : n == 2 ? c & 0x0f : c & 0x07;
        for (int k = 1; ok && k <= n; ++k) {
            unsigned char d = (unsigned char)s[i + std::size_t(k)];
            if ((d & 0xc0) != 0x80) ok = false;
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
        if (i < s.size() && ((unsigned char)s[i] & 0xc0) == 0x80) continue;
        if (text_width(cr, s.substr(0, i) + suffix) > max_width) break;
        best = i;
    }
    return best;
}

}  // namespace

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
        if (cur.empty() || text_width(cr, cand) <= max_width) {
            cur = cand;
            continue;
        }
        if (int(lines.size()) + 1 == max_lines) break;
        lines.push_back(cur);
        cur = words[w];
    }
    // The rest of the words join the last line, which is cut when too long.
    for (; w < words.size(); ++w) cur += " " + words[w];
    if (!cur.empty() || lines.empty()) lines.push_back(cur);
    for (auto& l : lines) l = fit_text(cr, l, max_width);
    return lines;
}

Heading make_heading(cairo_t* cr, const std::string& title, const std::vector<std::string>& info,
                     const std::vector<bool>& alert, double page_width) {
    Heading h;
    double avail = page_width - 2 * kMargin;
    std::string t = clean_text(title);
    for (double size : {16.0, 15.0, 14.0, 13.0}) {
        set_font(cr, size, true);
        h.title_size = size;
        if (text_width(cr, t) <= avail) break;
    }
    h.title = wrap_text(cr, t, avail, 2);
    double y = kMargin + 10 + 20 * double(h.title.size() - 1);
    set_font(cr, 12);
    for (std::size_t i = 0; i < info.size(); ++i) {
        for (const std::string& line : wrap_text(cr, clean_text(info[i]), avail, 2)) {
            h.info.push_back(line);
            h.alert.push_back(i < alert.size() && alert[i]);
        }
    }
    h.bottom = y + 20 * double(h.info.size());
    return h;
}

void draw_heading(cairo_t* cr, const Heading& h) {
    set_font(cr, h.title_size, true);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = kMargin + 10;
    for (const std::string& line : h.title) {
        draw_text(cr, kMargin, y, line);
        y += 20;
    }
    y -= 20;
    set_font(cr, 12);
    for (std::size_t i = 0; i < h.info.size(); ++i) {
        y += 20;
        if (h.alert[i]) cairo_set_source_rgb(cr, 0.75, 0.1, 0.05);
        else cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        draw_text(cr, kMargin, y, h.info[i]);
    }
}

}  // namespace coxplot
