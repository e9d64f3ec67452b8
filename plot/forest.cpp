#include "plot/forest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace coxplot {

namespace g = forest_geom;

namespace {

// The significant digits of |v| written with `decimals` decimals.
int digits_shown(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
    int n = 0;
    bool lead = true;
    for (const char* p = buf; *p; ++p) {
        if (*p < '0' || *p > '9') continue;
        lead = lead && *p == '0';
        n += !lead;
    }
    return n;
}

}  // namespace

int column_decimals(const std::vector<double>& v) {
    double m = INFINITY;
    for (double x : v)
        if (std::isfinite(x) && x != 0) m = std::min(m, std::fabs(x));
    if (!std::isfinite(m)) return 2;
    for (int d = 2; d < 4; ++d)
        if (digits_shown(m, d) >= 2) return d;
    return 4;
}

std::string fmt_value(double v, int decimals) {
    if (std::isnan(v)) return "undefined";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    double a = std::fabs(v);
    if (a != 0 && (a >= 1e5 || digits_shown(v, decimals) == 0)) return e_notation(v, 2, false);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// log10 of a value on the axis, within its limits.
double axis_log(double v) { return std::log10(std::clamp(v, 1 / g::axis_limit, g::axis_limit)); }

// Where the column header and the rows begin under a heading.
constexpr double kHeaderGap = 30;
constexpr double kRowsGap = 10;
// Below the rows: tick marks, tick labels, the axis title.
constexpr double kTickLength = 5;
constexpr double kTickLabels = 19;
constexpr double kAxisTitle = 40;
constexpr double kBottom = 54;

}  // namespace

void chosen_limits(const std::vector<double>& hr, const std::vector<double>& lo, const std::vector<double>& hi,
                   double& vmin, double& vmax) {
    // Each row's reach on the axis, in logs: its hazard ratio and interval
    // ends that lie on some axis.
    struct Reach {
        double a, b;
    };
    std::vector<Reach> rows;
    for (std::size_t k = 0; k < hr.size(); ++k) {
        Reach r{INFINITY, -INFINITY};
        for (double v : {hr[k], lo[k], hi[k]})
            if (positive_finite(v)) r = {std::min(r.a, axis_log(v)), std::max(r.b, axis_log(v))};
        if (r.a <= r.b) rows.push_back(r);
    }
    // The span of the rows but `skip`, with 1 and a factor 1.25 about it.
    const double room = std::log10(1.25);
    auto span_of = [&](const std::vector<bool>& out, std::size_t skip, Reach& u) {
        u = {-room, room};
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (!out[k] && k != skip) u = {std::min(u.a, rows[k].a), std::max(u.b, rows[k].b)};
        return u.b - u.a;
    };
    // A row is left to the arrows while the others would have less than half
    // the axis beside it: among three rows or more, at most a third of them.
    std::vector<bool> out(rows.size(), false);
    Reach all{};
    std::size_t cut = 0;
    while (rows.size() >= 3 && 3 * (cut + 1) <= rows.size()) {
        double full = span_of(out, rows.size(), all);
        std::size_t best = rows.size();
        double best_rest = full;
        Reach u{};
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (out[k]) continue;
            double rest = span_of(out, k, u);
            if (rest < best_rest) best_rest = rest, best = k;
        }
        if (best == rows.size() || best_rest >= 0.5 * full) break;
        out[best] = true;
        ++cut;
    }
    double span = span_of(out, rows.size(), all);
    // Room on both sides of 1: a tenth of the axis, at least a factor 1.25.
    double pad = std::max(0.1 * span, room);
    vmin = std::pow(10.0, std::min(all.a, -pad));
    vmax = std::pow(10.0, std::max(all.b, pad));
}

ForestLayout forest_layout(cairo_t* cr, const ModelResult& m, bool robust, const Style& st) {
    ForestLayout lay;
    const double em = st.em();
    lay.em = em;
    lay.width = st.width;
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
    lay.heading = make_heading(cr, page_title(st, m.title, m.model), info, alert, st.width, em);

    // The rows' numbers: one number of decimals for the hazard ratios, one
    // for the interval ends.
    std::vector<double> hrs, los, his, ends;
    for (const CovResult& c : m.covariates) {
        const Num* ci = robust ? c.ci_robust : c.ci_classical;
        hrs.push_back(c.hazard_ratio);
        los.push_back(ci[0]);
        his.push_back(ci[1]);
        ends.push_back(ci[0]);
        ends.push_back(ci[1]);
    }
    const int dh = column_decimals(hrs), de = column_decimals(ends);
    for (std::size_t k = 0; k < m.covariates.size(); ++k) {
        ForestRow r;
        r.hr = hrs[k];
        r.lo = los[k];
        r.hi = his[k];
        if (std::isnan(r.hr)) r.values = "not estimable";
        else if (std::isnan(r.lo) && std::isnan(r.hi)) r.values = fmt_value(r.hr, dh) + " (interval undefined)";
        else r.values = fmt_value(r.hr, dh) + " (" + fmt_value(r.lo, de) + ", " + fmt_value(r.hi, de) + ")";
        lay.rows.push_back(r);
    }

    // The columns: the names as wide as the longest (within their share of
    // the page), the numbers as wide as theirs.
    const double margin = g::margin * em, gap = g::column_gap * em, inner = st.width - 2 * margin;
    set_font(cr, g::text_size * em, true);
    double names = text_width(cr, "Covariate"), values = text_width(cr, "HR (95% CI)");
    set_font(cr, g::text_size * em);
    std::vector<std::string> shown;
    for (const CovResult& c : m.covariates) {
        shown.push_back(clean_text(st.labels.covariate(c.name)));
        names = std::max(names, text_width(cr, shown.back()));
    }
    for (const ForestRow& r : lay.rows) values = std::max(values, text_width(cr, r.values));
    names = std::min(names, g::max_names * inner - gap);
    // A name too long for its column takes two lines, and all rows their height.
    bool two_lines = false;
    for (std::size_t k = 0; k < lay.rows.size(); ++k) {
        if (text_width(cr, shown[k]) <= names) lay.rows[k].name = {shown[k]};
        else lay.rows[k].name = wrap_text(cr, shown[k], names, 2);
        two_lines = two_lines || lay.rows[k].name.size() > 1;
    }
    lay.least_row = (two_lines ? g::two_line_row : g::row_height) * em;
    lay.row_height = lay.least_row;
    const double px0 = margin + names + gap, px1 = st.width - margin - values - gap;
    lay.values_x = px1 + gap;

    set_font(cr, g::tick_size * em);
    TextWidth tw = [cr](const std::string& s) { return text_width(cr, s); };
    if (st.xlim[0] > 0) lay.axis = log_axis(st.xlim[0], st.xlim[1], px0, px1, tw, 8 * em, true);
    else {
        double vmin, vmax;
        chosen_limits(hrs, los, his, vmin, vmax);
        lay.axis = log_axis(vmin, vmax, px0, px1, tw, 8 * em);
    }
    lay.rows_top = lay.heading.bottom + (kHeaderGap + kRowsGap) * em;
    lay.height = std::ceil(forest_min_height(lay));
    if (st.height > lay.height) {  // the rows spread over the page
        double nrows = double(std::max<std::size_t>(lay.rows.size(), 1));
        lay.row_height = (st.height - lay.rows_top - kBottom * em) / nrows;
        lay.height = st.height;
    }
    return lay;
}

double forest_min_height(const ForestLayout& lay) {
    double nrows = double(std::max<std::size_t>(lay.rows.size(), 1));
    return lay.rows_top + nrows * lay.least_row + kBottom * lay.em;
}

namespace {

void arrow_head(Canvas& c, double x, double y, int dir, double em) {
    c.move_to(x, y);
    c.line_to(x - dir * 8 * em, y - 4.5 * em);
    c.line_to(x - dir * 8 * em, y + 4.5 * em);
    c.close_path();
    c.fill();
}

}  // namespace

void draw_forest(Canvas& c, const ForestLayout& lay) {
    const Axis& ax = lay.axis;
    const double em = lay.em, margin = g::margin * em, rh = lay.row_height;
    const Font text{g::text_size * em, false}, bold{g::text_size * em, true}, small{g::tick_size * em, false};
    draw_heading(c, lay.heading);
    double top = lay.rows_top;
    double n = double(std::max<std::size_t>(lay.rows.size(), 1));
    double bottom = top + n * rh;

    // Column headers.
    c.colour(0, 0, 0);
    double hy = top - (kRowsGap + 4) * em;
    c.text(margin, hy, "Covariate", bold);
    c.text((ax.px0 + ax.px1) / 2, hy, "Hazard ratio", bold, Align::centre);
    c.text(lay.values_x, hy, "HR (95% CI)", bold);

    // Every other row shaded, across the whole width.
    for (std::size_t i = 1; i < lay.rows.size(); i += 2) {
        c.colour(0.955, 0.955, 0.955);
        c.rectangle(margin - 6 * em, top + double(i) * rh, lay.width - 2 * margin + 12 * em, rh);
        c.fill();
    }

    // Grid lines at the ticks, the reference line at 1, the axis line.
    c.line_width(em);
    c.colour(0.86, 0.86, 0.86);
    for (const Tick& t : ax.ticks) {
        double x = ax.map(t.value);
        c.move_to(x, top);
        c.line_to(x, bottom);
    }
    c.stroke();
    c.colour(0.25, 0.25, 0.25);
    c.line_width(1.5 * em);
    double x1 = ax.map(1.0);
    c.move_to(x1, top - 4 * em);
    c.line_to(x1, bottom);
    c.stroke();
    c.colour(0, 0, 0);
    c.line_width(em);
    c.move_to(ax.px0, bottom + 0.5 * em);
    c.line_to(ax.px1, bottom + 0.5 * em);
    for (const Tick& t : ax.ticks) {
        double x = ax.map(t.value);
        c.move_to(x, bottom);
        c.line_to(x, bottom + kTickLength * em);
    }
    c.stroke();
    for (const Tick& t : ax.ticks) c.text(ax.map(t.value), bottom + kTickLabels * em, t.label, small, Align::centre);
    c.text((ax.px0 + ax.px1) / 2, bottom + kAxisTitle * em, "Hazard ratio (log scale)", text, Align::centre);

    if (lay.rows.empty()) {
        c.colour(0.3, 0.3, 0.3);
        c.text(margin, top + rh / 2 + 4 * em, "This model has no covariates.", text);
        return;
    }

    // The rows. Values off the axis (0, infinite, past its limits) end at its
    // edge with an arrow, a finite one with its value beside.
    auto xpos = [&](double v, int& off) {
        off = 0;
        if (v < ax.lo * (1 - 1e-12)) off = -1;
        else if (v > ax.hi * (1 + 1e-12)) off = 1;
        if (off < 0) return ax.px0;
        if (off > 0) return ax.px1;
        return ax.map(std::clamp(v, ax.lo, ax.hi));
    };
    std::vector<double> ends;
    for (const ForestRow& r : lay.rows) ends.insert(ends.end(), {r.lo, r.hi});
    const int de = column_decimals(ends);
    for (std::size_t i = 0; i < lay.rows.size(); ++i) {
        const ForestRow& r = lay.rows[i];
        double y = top + (double(i) + 0.5) * rh;
        c.colour(0, 0, 0);
        // One line on the row's centre line, two about it 14 apart.
        for (std::size_t l = 0; l < r.name.size(); ++l)
            c.text(margin, y + 4 * em + (double(l) - 0.5 * double(r.name.size() - 1)) * 14 * em, r.name[l], text);
        c.colour(0.2, 0.2, 0.2);
        c.text(lay.values_x, y + 4 * em, r.values, text);

        c.colour(0.05, 0.25, 0.6);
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
            c.line_width(2 * em);
            c.move_to(xl + (off_lo < 0 ? 6 * em : 0), y);
            c.line_to(xh - (off_hi > 0 ? 6 * em : 0), y);
            c.stroke();
            if (off_lo < 0) arrow_head(c, xl, y, -1, em);
            if (off_hi > 0) arrow_head(c, xh, y, 1, em);
            if (off_lo < 0 && std::isfinite(r.lo) && r.lo > 0)
                c.text(xl, y - 6 * em, fmt_value(r.lo, de), small, Align::left);
            if (off_hi > 0 && std::isfinite(r.hi))
                c.text(xh, y - 6 * em, fmt_value(r.hi, de), small, Align::right);
        }
        if (!std::isnan(r.hr)) {
            if (off_hr == 0) {
                c.rectangle(xp - 4.5 * em, y - 4.5 * em, 9 * em, 9 * em);
                c.fill();
            } else {
                // The estimate itself lies off the axis: a hollow arrow at the edge.
                c.line_width(1.5 * em);
                c.move_to(xp, y);
                c.line_to(xp - off_hr * 9 * em, y - 5 * em);
                c.line_to(xp - off_hr * 9 * em, y + 5 * em);
                c.close_path();
                c.stroke();
            }
        }
    }
}

}  // namespace coxplot
