// The proportional-hazards diagnostics of one model: for each covariate its
// scaled Schoenfeld residuals against g(t), the transform of time of the
// test, with a smooth (a natural cubic regression spline of 4 degrees of
// freedom) and its pointwise 95 % band, the fitted coefficient as a dashed
// line, and the test's classical and design-based p-values in the panel's
// title.
#pragma once
#include <cairo.h>

#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/residuals.h"
#include "plot/results.h"
#include "plot/style.h"

namespace coxplot {

namespace ph_geom {
constexpr double left = 80;          // left of a plot area: axis title, tick labels
constexpr double gap = 70;           // between panels side by side
constexpr double right = 24;
constexpr double bottom = 62;        // below a plot area
constexpr double panel_title = 40;   // above a plot area: the name, then the p-values
constexpr double aspect = 0.8;
constexpr double side_by_side = 360; // the least page width for panels side by side
constexpr int smooth_points = 61;
}  // namespace ph_geom

// A least-squares fit of y on a natural cubic spline in x with knots at the
// least and largest x and (with `df` 4) at the thirds of the sorted x, or a
// straight line (`df` 2), evaluated at `at`, with the standard error of
// each fitted value from the residual variance. Fewer than df + 2 points, or
// fewer than df distinct x, fall back to fewer degrees of freedom; 1 when
// there are not 3 points with 2 distinct x.
struct Smooth {
    std::vector<double> at, fit, se;
    int df = 0;
};
int spline_smooth(const std::vector<double>& x, const std::vector<double>& y, int df, const std::vector<double>& at,
                  Smooth& out);

// "0.36", "0.048", "0.0012": two significant digits (at least two
// decimals); "< 0.0001" below; "n/a" for undefined.
std::string p_text(double p);

struct PhPanel {
    std::string title;
    double title_width = 0;            // the panel's width and the room right of it
    std::vector<std::string> pvalues;  // one line or two
    double top = 0, bottom = 0;
    Axis g, beta;
    std::vector<double> x, y;  // the residuals
    Smooth smooth;
    double estimate = 0;  // NaN: none
};

struct PhLayout {
    double width = 0, height = 0;
    double em = 1;
    std::string x_label;
    Heading heading;
    std::vector<PhPanel> panels;
};

// Lays out the page of model `m` (which has its ph_test) from its residuals
// `r` (which have the scaled columns). 1 with `err` when a covariate of the
// residuals is not the model's or a style height leaves no room.
int ph_layout(cairo_t* cr, const ModelResult& m, const ScaledResiduals& r, const std::string& title, const Style& st,
              PhLayout& lay, std::string& err);
void draw_ph(Canvas& c, const PhLayout& lay);

}  // namespace coxplot
