// The forest plot of one model: a row per covariate with its name, the
// hazard ratio as a square and its 95 % interval as a line on a log axis,
// the reference line at 1, and the numbers at the right.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/results.h"

namespace coxplot {

// Page geometry, in device units (pixels of a PNG, points of SVG and PDF).
namespace forest_geom {
constexpr double width = 960;
constexpr double margin = kMargin;
constexpr double min_names = 150;   // the name column grows with long names
constexpr double max_names = 300;   // up to this; longer names are cut
constexpr double values = 210;      // the column of numbers at the right
constexpr double row_height = 26;
constexpr double text_size = 12;
constexpr double tick_size = 11;
constexpr double axis_limit = 1e8;  // the axis covers at most 1e-8 .. 1e8
}  // namespace forest_geom

struct ForestRow {
    std::string name;          // as drawn (cut when too long)
    std::string values;        // "0.69 (0.54, 0.88)"
    double hr = 0, lo = 0, hi = 0;
};

struct ForestLayout {
    double height = 0;
    Heading heading;
    double rows_top = 0;             // top of the first row
    Axis axis;                       // px0, px1: the plot area's left and right
    std::vector<ForestRow> rows;
};

// Lays out the page of model `m` with the robust or the classical intervals;
// `cr` measures text only.
ForestLayout forest_layout(cairo_t* cr, const ModelResult& m, bool robust);
void draw_forest(cairo_t* cr, const ForestLayout& lay);

// A number as the value column writes it: three significant digits, "inf",
// "-inf", "undefined".
std::string fmt_value(double v);

}  // namespace coxplot
