/*
 * Lays out and draws the parts that pages of curves have in common. Layout comes first: the legend
 * is placed and the panel height solved in numbers alone, with a cairo context used just to
 * measure text. Drawing then takes finished axes and maps their ticks to the page. Lengths are
 * multiplied by `em`, so a page scales as a whole with its text, and nothing is kept between
 * calls.
 */
#include "plot/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace coxplot {

namespace {

constexpr double kLegendLine = 20;
constexpr double kTickLength = 5;
constexpr int kColours = 8;

}  // namespace

void block_colour(int k, double rgb[3]) {
    // Okabe and Ito's colours, which stay apart for readers with the common
    // colour-vision deficiencies; a dark yellow for their yellow, which white
    // paper washes out.
    static const unsigned char pal[kColours][3] = {{0, 114, 178},   {213, 94, 0},  {0, 158, 115}, {204, 121, 167},
                                                   {230, 159, 0},   {86, 180, 233}, {0, 0, 0},     {140, 110, 20}};
    // `k` must not be negative: -1 % 8 is -1 in C++, so the -1 that marks a grey legend entry has
    // to be handled before this call.
    const unsigned char* c = pal[k % kColours];
    for (int i = 0; i < 3; ++i) rgb[i] = c[i] / 255.0;
}

double place_legend(cairo_t* cr, std::vector<LegendEntry>& entries, double width, double em, double y, double& size) {
    const double margin = 24 * em, swatch = 30 * em, spacing = 20 * em;
    double colw = 0;
    int cols = 1;
    for (double s : {12.0, 11.0, 10.0}) {
        size = s * em;
        set_font(cr, size);
        colw = 0;
        for (LegendEntry& e : entries) {
            // Shortens the label in place, so a cut made at 12 stays when smaller text is tried.
            e.label = fit_text(cr, e.label, width - 2 * margin - swatch);
            colw = std::max(colw, swatch + text_width(cr, e.label) + spacing);
        }
        // The last column needs no spacing after it, hence the added one: 456 of room, spacing 20
        // and columns of 150 give 476 / 150, so 3.
        cols = std::max(1, int((width - 2 * margin + spacing) / colw));
        if (cols >= 2 || entries.size() <= 3) break;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].x = margin + double(int(i) % cols) * colw;
        entries[i].y = y + double(int(i) / cols) * kLegendLine * em;
    }
    return entries.empty() ? y : entries.back().y;
}

int panel_rows(double top, int rows, double below, double ptitle, double height, double em, const std::string& what,
               double& ph, double& page, std::string& err) {
    if (height > 0) {
        // Between the rows stand only rows - 1 titles: height 720, top 60, two rows, below 40 and
        // ptitle 20 leave (720 - 60 - 80 - 20) / 2 = 280 each.
        ph = (height - top - rows * below - (rows - 1) * ptitle) / rows;
        const double least = 60 * em;
        if (ph < least) {
            char buf[64];
            // Rounded up to a hundredth of an inch, so that the height suggested is enough.
            std::snprintf(buf, sizeof buf, "%.2f in", std::ceil((top + rows * (least + below) + (rows - 1) * ptitle) / 72 * 100) / 100);
            err = "--height: " + what + " needs at least " + buf;
            return 1;
        }
    }
    page = height > 0 ? height : std::ceil(top + rows * (ph + below) + (rows - 1) * ptitle);
    return 0;
}

TextWidth tick_widths(cairo_t* cr, double em) {
    // Sets the font on each call, as other measuring may have changed it. The function keeps `cr`
    // as a bare pointer and must not outlive it.
    return [cr, em](const std::string& s) {
        set_font(cr, 11 * em);
        return text_width(cr, s);
    };
}

TextWidth tick_heights(double em) {
    return [em](const std::string&) { return 11 * em; };
}

void draw_axes(Canvas& c, const Axis& x, const Axis& y, double top, double bottom, double em) {
    const Font small{11 * em, false};
    c.line_width(em);
    c.colour(0.88, 0.88, 0.88);
    for (const Tick& t : x.ticks) {
        c.move_to(x.map(t.value), top);
        c.line_to(x.map(t.value), bottom);
    }
    for (const Tick& t : y.ticks) {
        c.move_to(x.px0, y.map(t.value));
        c.line_to(x.px1, y.map(t.value));
    }
    // The grid is stroked before the black path begins, so the frame lies over it.
    c.stroke();
    c.colour(0, 0, 0);
    c.rectangle(x.px0, top, x.px1 - x.px0, bottom - top);
    for (const Tick& t : x.ticks) {
        c.move_to(x.map(t.value), bottom);
        c.line_to(x.map(t.value), bottom + kTickLength * em);
    }
    for (const Tick& t : y.ticks) {
        c.move_to(x.px0, y.map(t.value));
        c.line_to(x.px0 - kTickLength * em, y.map(t.value));
    }
    c.stroke();
    for (const Tick& t : x.ticks) c.text(x.map(t.value), bottom + 19 * em, t.label, small, Align::centre);
    for (const Tick& t : y.ticks) c.text(x.px0 - 8 * em, y.map(t.value) + 4 * em, t.label, small, Align::right);
}

}  // namespace coxplot
