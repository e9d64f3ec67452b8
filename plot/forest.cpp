#include "plot/forest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace coxplot {

namespace g = forest_geom;

std::string fmt_value(double v) {
    if (std::isnan(v)) return "undefined";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    double a = std::fabs(v);
    if (a == 0 || (a >= 1e-3 && a < 1e5)) {
        char buf[48];
        // Three significant digits, at most three decimals: 0.694, 12.3, 1230
        int dec = a == 0 ? 0 : std::max(0, 2 - int(std::floor(std::log10(a))));
        std::snprintf(buf, sizeof buf, "%.*f", std::min(dec, 3), v);
        if (a != 0 && a < 1e-2) std::snprintf(buf, sizeof buf, "%.3g", v);
        return buf;
    }
    return e_notation(v, 2, false);
}

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Where the column header and the rows begin under a heading.
constexpr double kHeaderGap = 30;
constexpr double kRowsGap = 10;
// Below the rows: tick marks, tick labels, the axis title.
constexpr double kTickLength = 5;
constexpr double kTickLabels = 20;
constexpr double kAxisTitle = 42;
constexpr double kBottom = 58;

}  // namespace

ForestLayout forest_layout(cairo_t* cr, const ModelResult& m, bool robust) {
    ForestLayout lay;
    std::vector<std::string> info;
    std::vector<bool> alert;
    std::string line = "Model " + std::to_string(m.model) + "  \u00b7  hazard ratios with ";
    if (robust) {
        if (m.design_df > 0) line += "robust 95% intervals (t, " + std::to_string(m.design_df) + " design df)";
        else if (m.design_df >= 0) line += "robust 95% intervals (normal quantile, design df " + std::to_string(m.design_df) + ")";
        else line += "robust 95% intervals";
    } else {
        line += "classical 95% intervals (normal quantile)";
        if (m.design_df >= 0) line += "  \u00b7  design df " + std::to_string(m.design_df);
    }
    if (m.events >= 0) line += "  \u00b7  " + std::to_string(m.events) + (m.events == 1 ? " event" : " events");
    info.push_back(line);
    alert.push_back(false);
    if (!m.status.empty() && m.status != "converged") {
        std::string s = "Status: " + m.status;
        if (m.status == "not converged" && m.iterations > 0)
            s += " after " + std::to_string(m.iterations) + " iterations";
        info.push_back(s);
        alert.push_back(true);
    }
    if (robust && m.design_error) {
        info.push_back("Design error: a stratum with a single PSU; the robust intervals are undefined");
        alert.push_back(true);
    }
    std::string title = m.title.empty() ? "Model " + std::to_string(m.model) : m.title;
    lay.heading = make_heading(cr, title, info, alert, g::width);

    // The name column: as wide as the longest name, within its limits.
    set_font(cr, g::text_size);
    std::vector<std::string> shown;  // the names as drawn
    double names = g::min_names;
    for (const CovResult& c : m.covariates) {
        shown.push_back(clean_text(c.name));
        names = std::max(names, text_width(cr, shown.back()) + 16);
    }
    names = std::min(names, g::max_names);
    double px0 = g::margin + names, px1 = g::width - g::margin - g::values;

    double vmin = 1, vmax = 1;
    for (std::size_t k = 0; k < m.covariates.size(); ++k) {
        const CovResult& c = m.covariates[k];
        ForestRow r;
        r.name = fit_text(cr, shown[k], names - 16);
        r.hr = c.hazard_ratio;
        const Num* ci = robust ? c.ci_robust : c.ci_classical;
        r.lo = ci[0];
        r.hi = ci[1];
        if (std::isnan(r.hr)) r.values = "not estimable";
        else if (std::isnan(r.lo) && std::isnan(r.hi)) r.values = fmt_value(r.hr) + " (interval undefined)";
        else r.values = fmt_value(r.hr) + " (" + fmt_value(r.lo) + ", " + fmt_value(r.hi) + ")";
        for (double v : {r.hr, r.lo, r.hi})
            if (positive_finite(v)) {
                double w = std::clamp(v, 1 / g::axis_limit, g::axis_limit);
                vmin = std::min(vmin, w);
                vmax = std::max(vmax, w);
            }
        lay.rows.push_back(r);
    }
    set_font(cr, g::tick_size);
    TextWidth tw = [cr](const std::string& s) { return text_width(cr, s); };
    lay.axis = log_axis(vmin, vmax, px0, px1, tw, 10);
    lay.rows_top = lay.heading.bottom + kHeaderGap + kRowsGap;
    double nrows = double(std::max<std::size_t>(lay.rows.size(), 1));
    lay.height = std::ceil(lay.rows_top + nrows * g::row_height + kBottom);
    return lay;
}

namespace {

void arrow_head(cairo_t* cr, double x, double y, int dir) {
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - dir * 8, y - 4.5);
    cairo_line_to(cr, x - dir * 8, y + 4.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

void draw_forest(cairo_t* cr, const ForestLayout& lay) {
    const Axis& ax = lay.axis;
    draw_heading(cr, lay.heading);
    double top = lay.rows_top;
    double n = double(std::max<std::size_t>(lay.rows.size(), 1));
    double bottom = top + n * g::row_height;

    // Column headers.
    set_font(cr, g::text_size, true);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double hy = top - kRowsGap - 4;
    draw_text(cr, g::margin, hy, "Covariate");
    draw_text(cr, (ax.px0 + ax.px1) / 2, hy, "Hazard ratio", Align::centre);
    draw_text(cr, ax.px1 + 16, hy, "HR (95% interval)");

    // Every other row shaded, across the whole width.
    for (std::size_t i = 1; i < lay.rows.size(); i += 2) {
        cairo_set_source_rgb(cr, 0.955, 0.955, 0.955);
        cairo_rectangle(cr, g::margin - 6, top + double(i) * g::row_height, g::width - 2 * g::margin + 12, g::row_height);
        cairo_fill(cr);
    }

    // Grid lines at the ticks, the reference line at 1, the axis line.
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0.86, 0.86, 0.86);
    for (const Tick& t : ax.ticks) {
        double x = ax.map(t.value);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, bottom);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_set_line_width(cr, 1.5);
    double x1 = ax.map(1.0);
    cairo_move_to(cr, x1, top - 4);
    cairo_line_to(cr, x1, bottom);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, ax.px0, bottom + 0.5);
    cairo_line_to(cr, ax.px1, bottom + 0.5);
    for (const Tick& t : ax.ticks) {
        double x = ax.map(t.value);
        cairo_move_to(cr, x, bottom);
        cairo_line_to(cr, x, bottom + kTickLength);
    }
    cairo_stroke(cr);
    set_font(cr, g::tick_size);
    for (const Tick& t : ax.ticks) draw_text(cr, ax.map(t.value), bottom + kTickLabels, t.label, Align::centre);
    set_font(cr, g::text_size);
    draw_text(cr, (ax.px0 + ax.px1) / 2, bottom + kAxisTitle, "Hazard ratio (log scale)", Align::centre);

    if (lay.rows.empty()) {
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        draw_text(cr, g::margin, top + g::row_height / 2 + 4, "This model has no covariates.");
        return;
    }

    // The rows. Values off the axis (0, infinite, past its limits) end at its
    // edge with an arrow.
    auto xpos = [&](double v, int& off) {
        off = 0;
        if (v < ax.lo * (1 - 1e-12)) off = -1;
        else if (v > ax.hi * (1 + 1e-12)) off = 1;
        if (off < 0) return ax.px0;
        if (off > 0) return ax.px1;
        return ax.map(std::clamp(v, ax.lo, ax.hi));
    };
    for (std::size_t i = 0; i < lay.rows.size(); ++i) {
        const ForestRow& r = lay.rows[i];
        double y = top + (double(i) + 0.5) * g::row_height;
        cairo_set_source_rgb(cr, 0, 0, 0);
        set_font(cr, g::text_size);
        draw_text(cr, g::margin, y + 4, r.name);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        draw_text(cr, ax.px1 + 16, y + 4, r.values);

        cairo_set_source_rgb(cr, 0.05, 0.25, 0.6);
        int off_hr = 0;
        double xp = xpos(r.hr, off_hr);
        bool lo_def = !std::isnan(r.lo), hi_def = !std::isnan(r.hi);
        if ((lo_def && hi_def) || ((lo_def || hi_def) && !std::isnan(r.hr))) {
            int off_lo = 0, off_hi = 0;
            // An undefined end with the other defined: the line runs to the point.
            double xl = lo_def ? xpos(r.lo, off_lo) : 0;
            double xh = hi_def ? xpos(r.hi, off_hi) : 0;
            if (!lo_def) xl = xp;
            if (!hi_def) xh = xp;
            cairo_set_line_width(cr, 2);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_move_to(cr, xl + (off_lo < 0 ? 6 : 0), y);
            cairo_line_to(cr, xh - (off_hi > 0 ? 6 : 0), y);
            cairo_stroke(cr);
            if (off_lo < 0) arrow_head(cr, xl, y, -1);
            if (off_hi > 0) arrow_head(cr, xh, y, 1);
        }
        if (!std::isnan(r.hr)) {
            if (off_hr == 0) {
                cairo_rectangle(cr, xp - 4.5, y - 4.5, 9, 9);
                cairo_fill(cr);
            } else {
                // The estimate itself lies off the axis: a hollow arrow at the edge.
                cairo_set_line_width(cr, 1.5);
                cairo_move_to(cr, xp, y);
                cairo_line_to(cr, xp - off_hr * 9, y - 5);
                cairo_line_to(cr, xp - off_hr * 9, y + 5);
                cairo_close_path(cr);
                cairo_stroke(cr);
            }
        }
    }
}

}  // namespace coxplot
