// The cumulative hazard curves of one model: the null (Nelson-Aalen) and the
// baseline hazard of every block as step functions of time, in two panels
// (side by side, or one above the other on a narrow page), each on its own
// scale or on one. Up to 8 blocks each in its own colour; above 8 every block
// a thin grey curve and 8 of them (those with the most events, or the chosen
// ones) in colour, the legend naming those and "other blocks (N)".
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/hazard.h"
#include "plot/panel.h"
#include "plot/style.h"

namespace coxplot {

// Geometry in points for text of 12 (em 1); every length is scaled by the
// style's em. Below 5 inches of width the panels stand one above the other.
namespace curves_geom {
constexpr double left = 90;      // margin to a panel's plot area: axis title, tick labels
constexpr double gap = 90;       // between two panels side by side
constexpr double right = 24;
constexpr double bottom = 62;    // below a plot area: ticks, labels, axis title
constexpr double panel_title = 28;  // above a plot area
constexpr double aspect = 0.85;  // a plot area's height over its width (side by side)
constexpr double stacked_aspect = 0.62;
constexpr double side_by_side = 360;  // the least page width for panels side by side
constexpr int max_colours = 8;
}  // namespace curves_geom

struct CurvesLayout {
    double width = 0, height = 0;
    double em = 1;
    std::string time_label;
    Heading heading;
    std::vector<HazardCurve> curves;
    std::vector<int> colour;         // per curve: its colour, or -1 (grey)
    std::vector<LegendEntry> legend;
    double legend_size = 12;
    double top[2] = {0, 0}, bottom[2] = {0, 0};  // of the plot areas
    Axis time[2];                    // the panels' time axes
    Axis hazard[2];                  // their vertical axes (px0 bottom, px1 top)
};

// The blocks to draw in colour: `chosen` (each must be among the curves;
// 1 with `err` otherwise), else all up to 8, else the 8 with the most events
// (the earlier block first on a tie). Indexes into `curves`, in their order.
int highlighted_blocks(const std::vector<HazardCurve>& curves, const std::vector<int>& chosen, int model,
                       std::vector<std::size_t>& out, std::string& err);

// Lays out the page; `cr` measures text only. 1 with `err` when the chosen
// blocks are not the model's or a style height leaves the panels no room.
int curves_layout(cairo_t* cr, int model, const std::string& title, std::vector<HazardCurve> curves,
                  const Style& st, CurvesLayout& lay, std::string& err);
void draw_curves(Canvas& c, const CurvesLayout& lay);

}  // namespace coxplot
