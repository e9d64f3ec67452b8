// What the pictures of curves share: a legend in columns under the heading,
// and a plot area's grid, frame, ticks and tick labels.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"

namespace coxplot {

struct LegendEntry {
    std::string label;
    double x = 0, y = 0;  // start of the colour swatch, at the text baseline
    int colour = 0;       // -1: the other blocks, grey
};

// Places `entries` in columns of one width, as many as the page takes,
// filled row by row from the baseline `y`; on a narrow page in smaller text
// to make two columns. Sets `size` to the legend's text size and returns
// the baseline of its last line (`y` when it is empty).
double place_legend(cairo_t* cr, std::vector<LegendEntry>& entries, double width, double em, double y, double& size);

// The grid lines at the ticks, the frame, the ticks and their labels of the
// plot area from x.px0 to x.px1 and from top to bottom.
void draw_axes(Canvas& c, const Axis& x, const Axis& y, double top, double bottom, double em);

// The plot areas' height `ph` of `rows` rows of panels from `top`, each row
// `below` high under its plot area and `ptitle` above the next row's: `ph`
// as given, or to fill `height` when that is above 0. Sets `page` to the
// page's height. 1 with `err` when `height` leaves less than 60 em for a
// plot area (`what`: "the survival page of model 2").
int panel_rows(double top, int rows, double below, double ptitle, double height, double em, const std::string& what,
               double& ph, double& page, std::string& err);

// Tick-label widths of text of 11 em as `cr` measures them, and the labels'
// height (for a vertical axis, where heights must keep apart).
TextWidth tick_widths(cairo_t* cr, double em);
TextWidth tick_heights(double em);

// The colour of the k-th curve (0-based; 8 colours, then again), as red,
// green, blue in 0..1.
void block_colour(int k, double rgb[3]);

}  // namespace coxplot
