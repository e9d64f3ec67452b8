// The adjusted survival curves of one model from its predictions in the
// results file: a panel per block (at most 8: the chosen ones, else those
// with the most events), each profile's survival as a step function in its
// colour over its 95 % band, and under each panel's time axis, at chosen
// times, the number at risk: the records and their weight.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/panel.h"
#include "plot/results.h"
#include "plot/style.h"

namespace coxplot {

// Geometry in points for text of 12 (em 1), scaled by the style's em.
namespace survival_geom {
constexpr double left = 90;          // margin left of a plot area: axis title, tick labels, risk-table rows
constexpr double gap = 60;           // between two panels side by side (84 with a risk table)
constexpr double right = 24;
constexpr double bottom = 62;        // below a plot area: ticks, labels, axis title
constexpr double risk_line = 14;     // a line of the risk table
constexpr double panel_title = 28;   // above a plot area
constexpr double aspect = 0.75;      // a plot area's height over its width
constexpr double side_by_side = 360; // the least page width for two columns of panels
constexpr int max_panels = 8;
constexpr double band_opacity = 0.18;
}  // namespace survival_geom

// The number at risk at time t: the records and the weight at risk at the
// block's first event time at or after t (rows without events skipped).
struct AtRisk {
    bool known = false;  // false past the block's last event
    long long records = 0;
    double weighted = 0;
};
AtRisk at_risk(const std::vector<HazardRow>& rows, int block, double t);

struct SurvivalPanel {
    int block = 0;
    std::string title;
    double top = 0, bottom = 0;  // of the plot area
    Axis time, survival;
    std::vector<std::size_t> curves;  // indexes into the layout's predictions
    double start = 0, end = 0;        // the block's follow-up: the curves run from 1 at start to end
    std::vector<std::string> records, weighted;  // the risk table, per time
};

struct SurvivalLayout {
    double width = 0, height = 0;
    double em = 1;
    std::string time_label;
    Heading heading;
    std::vector<LegendEntry> legend;  // one per profile; colour is the profile's index
    double legend_size = 12;
    std::vector<Prediction> predictions;
    std::vector<int> colour;  // per prediction
    std::vector<SurvivalPanel> panels;
    std::vector<double> risk_times;  // empty: no risk table
};

// Lays out the page of model `m` (which has predictions); `cr` measures
// text only. 1 with `err` when a chosen block has no curves or a style
// height leaves the panels no room.
int survival_layout(cairo_t* cr, const ModelResult& m, const std::string& title, const std::vector<double>& risk_times,
                    const Style& st, SurvivalLayout& lay, std::string& err);
void draw_survival(Canvas& c, const SurvivalLayout& lay);

// The text of a weight sum at risk with `decimals` decimals: the table's
// weights have one where any of them is below 100, else none.
std::string weight_text(double w, int decimals);

}  // namespace coxplot
