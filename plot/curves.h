// The cumulative hazard curves of one model: the null (Nelson-Aalen) and the
// baseline hazard of every block as step functions of time, side by side on
// one scale, one colour per block.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/hazard.h"

namespace coxplot {

namespace curves_geom {
constexpr double width = 960;
constexpr double height = 600;
constexpr double left = 90;      // the left panel's plot area begins here
constexpr double gap = 90;       // between the two panels
constexpr double right = 24;
constexpr double bottom = 62;    // below the plot areas: ticks, labels, axis title
constexpr double panel_width = (width - left - gap - right) / 2;
}  // namespace curves_geom

struct LegendEntry {
    std::string label;
    double x = 0, y = 0;  // start of the colour swatch, at the text baseline
    int colour = 0;
};

struct CurvesLayout {
    Heading heading;
    std::vector<HazardCurve> curves;
    std::vector<LegendEntry> legend;
    std::vector<std::string> notes;  // blocks whose hazard could not be written
    double top = 0, bottom = 0;      // of the plot areas
    Axis time[2];                    // the panels' time axes
    Axis hazard;                     // common vertical axis (px0 bottom, px1 top)
};

CurvesLayout curves_layout(cairo_t* cr, int model, const std::string& title, std::vector<HazardCurve> curves);
void draw_curves(cairo_t* cr, const CurvesLayout& lay);

// The colour of the k-th block (0-based), as red, green, blue in 0..1.
void block_colour(int k, double rgb[3]);

}  // namespace coxplot
