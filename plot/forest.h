// The forest plot of one model: a row per covariate with its label, the
// hazard ratio as a square and its 95 % interval as a line on a log axis,
// the reference line at 1 inside the plot, and the numbers at the right.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/results.h"
#include "plot/style.h"

namespace coxplot {

// Page geometry in points for text of 12 (`em` 1); every length is scaled
// by the style's em.
namespace forest_geom {
constexpr double margin = 24;
constexpr double column_gap = 16;   // after the names, before the numbers
constexpr double max_names = 0.35;  // of the width inside the margins; longer names take
                                    // two lines, then are cut
constexpr double row_height = 26;
constexpr double two_line_row = 38; // the rows' height when a name takes two lines
constexpr double text_size = 12;
constexpr double tick_size = 10;
constexpr double axis_limit = 1e8;  // the axis covers at most 1e-8 .. 1e8
}  // namespace forest_geom

struct ForestRow {
    std::vector<std::string> name;  // its lines as drawn (one or two, cut when too long)
    std::string values;        // "0.69 (0.54, 0.88)"
    double hr = 0, lo = 0, hi = 0;
};

struct ForestLayout {
    double width = 0, height = 0;
    double em = 1;
    double row_height = 26;          // as drawn
    double least_row = 26;           // the least for the names' lines
    Heading heading;
    double rows_top = 0;             // top of the first row
    double values_x = 0;             // where the numbers begin
    Axis axis;                       // px0, px1: the plot area's left and right
    std::vector<ForestRow> rows;
};

// Lays out the page of model `m` with the robust or the classical intervals;
// `cr` measures text only. A style height above the content's spreads the
// rows over it.
ForestLayout forest_layout(cairo_t* cr, const ModelResult& m, bool robust, const Style& st);
void draw_forest(Canvas& c, const ForestLayout& lay);

// The page's height at the least row height.
double forest_min_height(const ForestLayout& lay);

// The number of decimals of a column of numbers: the fewest of 2, 3, 4 that
// show the smallest positive finite magnitude with two significant digits.
int column_decimals(const std::vector<double>& v);
// A number of the value column with `decimals` decimals; "inf", "-inf",
// "undefined"; the e form (2.35e-6) where the decimals would show it as 0 or
// it is 1e5 or more.
std::string fmt_value(double v, int decimals);

// The limits of the hazard-ratio axis for hazard ratios `hr` and interval
// ends `lo`, `hi` (per row; 0, infinite or undefined ends are off any axis,
// the others clamped to the axis limit): 1 inside with room on both sides
// (a tenth of the axis, at least a factor 1.25), and every row's values
// unless the other rows would have less than half the axis beside it. Such
// rows (at most a third, and only among three or more) end in arrows.
void chosen_limits(const std::vector<double>& hr, const std::vector<double>& lo, const std::vector<double>& hi,
                   double& vmin, double& vmax);

}  // namespace coxplot
