/*
 * Builds a page of panels in two passes: ph_layout computes the texts, positions, axes and curves
 * into a PhLayout, and draw_ph paints from it, so the layout must have succeeded first. For each
 * residual covariate ph_layout finds the test and the coefficient by name, gets the curve from
 * spline_smooth, and widens the vertical range to hold points, band and coefficient before it
 * makes the axes. spline_smooth solves a least-squares problem with the help of basis and invert.
 * p_text formats the p-values for both the heading and the panels.
 */
#include "plot/phplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/panel.h"

namespace coxplot {

namespace g = ph_geom;

namespace {

// The basis of the natural cubic splines with knots k (in increasing
// order) at u: 1, u, and for each inner knot d_j(u) - d_{K-1}(u), with
// d_j(u) = ((u - k_j)+^3 - (u - k_K)+^3) / (k_K - k_j).
std::vector<double> basis(double u, const std::vector<double>& k, int df) {
    // The result has df entries, as K = df knots give 1, u and K - 2 cubic terms: four knots add
    // the terms for j = 0 and 1. A straight line needs just the first two, whatever the knots are.
    std::vector<double> b = {1, u};
    if (df <= 2) return b;
    const std::size_t K = k.size();
    auto cube = [](double v) { return v > 0 ? v * v * v : 0.0; };
    // The divisor needs knots that differ; spline_smooth falls back to a line when they do not.
    // With knots 0, 0.5, 1 and u = 1, d(0) = 1 and d(1) = 0.125 / 0.5 = 0.25, so the third entry
    // is 0.75.
    auto d = [&](std::size_t j) { return (cube(u - k[j]) - cube(u - k[K - 1])) / (k[K - 1] - k[j]); };
    for (std::size_t j = 0; j + 2 < K; ++j) b.push_back(d(j) - d(K - 2));
    return b;
}

// The inverse of the symmetric positive definite matrix a (n x n, by rows)
// by Gauss-Jordan with partial pivoting; false when it is singular.
bool invert(std::vector<double>& a, int n) {
    // Each row operation on a is repeated on inv, which starts as the identity, so inv is the
    // inverse once a has been reduced to the identity. On false a is left partly reduced and is of
    // no further use.
    std::vector<double> inv(std::size_t(n * n), 0.0);
    for (int i = 0; i < n; ++i) inv[std::size_t(i * n + i)] = 1;
    double scale = 0;
    for (double v : a) scale = std::max(scale, std::fabs(v));
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[std::size_t(r * n + c)]) > std::fabs(a[std::size_t(p * n + c)])) p = r;
        // The limit is relative to the largest entry, so the scale of the matrix does not matter.
        // The negated comparison also refuses a NaN pivot, and a matrix of zeros, where 0 > 0 is
        // false.
        if (!(std::fabs(a[std::size_t(p * n + c)]) > 1e-12 * scale)) return false;
        for (int j = 0; j < n; ++j) {
            std::swap(a[std::size_t(c * n + j)], a[std::size_t(p * n + j)]);
            std::swap(inv[std::size_t(c * n + j)], inv[std::size_t(p * n + j)]);
        }
        const double piv = a[std::size_t(c * n + c)];
        for (int j = 0; j < n; ++j) a[std::size_t(c * n + j)] /= piv, inv[std::size_t(c * n + j)] /= piv;
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            // Copied because the loop below overwrites this entry at j = c, while the later
            // columns still need the old factor.
            const double f = a[std::size_t(r * n + c)];
            for (int j = 0; j < n; ++j) {
                a[std::size_t(r * n + j)] -= f * a[std::size_t(c * n + j)];
                inv[std::size_t(r * n + j)] -= f * inv[std::size_t(c * n + j)];
            }
        }
    }
    a = inv;
    return true;
}

}  // namespace

// Solves the normal equations, coef = (X'X)^-1 X'y, and reuses the inverse for the standard
// errors. Pairs with a non-finite x or y are left out of every step. On 1 `out` is empty, which
// tells draw_ph that there is no curve; on 0 out.df is the value really used, which can be lower
// than the one asked for.
int spline_smooth(const std::vector<double>& x, const std::vector<double>& y, int df, const std::vector<double>& at,
                  Smooth& out) {
    out = Smooth{};
    std::vector<double> s;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) s.push_back(x[i]);
    std::sort(s.begin(), s.end());
    std::vector<double> u = s;
    u.erase(std::unique(u.begin(), u.end()), u.end());
    const std::size_t n = s.size();
    // With df 4 this asks for six points. The line asks for three in the next test, so n - p is at
    // least 1 when sigma2 is divided by it.
    if (df > 2 && (n < std::size_t(df) + 2 || u.size() < std::size_t(df))) df = 2;
    if (n < 3 || u.size() < 2) return 1;
    // x scaled to 0 .. 1 for the conditioning of the basis.
    const double lo = s.front(), span = s.back() - s.front();
    auto unit = [&](double v) { return (v - lo) / span; };
    std::vector<double> knots = {0};
    if (df > 2)
        for (int j = 1; j + 1 < df; ++j) {
            // With df 4 and n = 11, j = 1 gives q = 10/3, so i = 3 and the knot lies a third of
            // the way from s[3] to s[4].
            double q = double(j) / (df - 1) * double(n - 1);  // the quantile, as R's type 7
            std::size_t i = std::size_t(q);
            double v = i + 1 < n ? s[i] + (q - double(i)) * (s[i + 1] - s[i]) : s[i];
            knots.push_back(unit(v));
        }
    knots.push_back(1);
    // Tied x can put a quantile on an end knot: for 0, 0, 0, 0, 0, 1, 2, 3 the first inner knot is
    // 0 again. Such knots would give basis equal columns or a division by zero.
    for (std::size_t j = 1; j < knots.size(); ++j)
        if (!(knots[j] > knots[j - 1])) df = 2;  // knots that coincide: a line
    if (df == 2) knots = {0, 1};
    const int p = df;
    std::vector<double> xtx(std::size_t(p * p), 0.0), xty(std::size_t(p), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        std::vector<double> b = basis(unit(x[i]), knots, df);
        for (int a = 0; a < p; ++a) {
            xty[std::size_t(a)] += b[std::size_t(a)] * y[i];
            for (int c = 0; c < p; ++c) xtx[std::size_t(a * p + c)] += b[std::size_t(a)] * b[std::size_t(c)];
        }
    }
    if (!invert(xtx, p)) return 1;
    std::vector<double> coef(std::size_t(p), 0.0);
    for (int a = 0; a < p; ++a)
        for (int c = 0; c < p; ++c) coef[std::size_t(a)] += xtx[std::size_t(a * p + c)] * xty[std::size_t(c)];
    auto value = [&](const std::vector<double>& b) {
        double v = 0;
        for (int a = 0; a < p; ++a) v += b[std::size_t(a)] * coef[std::size_t(a)];
        return v;
    };
    double rss = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            double e = y[i] - value(basis(unit(x[i]), knots, df));
            rss += e * e;
        }
    const double sigma2 = rss / double(n - std::size_t(p));
    out.df = df;
    for (double t : at) {
        std::vector<double> b = basis(unit(t), knots, df);
        // The variance of a fitted value is sigma2 * b' (X'X)^-1 b. Rounding can bring q just
        // below 0, and the max below then keeps the square root from being NaN.
        double q = 0;
        for (int a = 0; a < p; ++a)
            for (int c = 0; c < p; ++c) q += b[std::size_t(a)] * xtx[std::size_t(a * p + c)] * b[std::size_t(c)];
        out.at.push_back(t);
        out.fit.push_back(value(b));
        out.se.push_back(std::sqrt(std::max(0.0, sigma2 * q)));
    }
    return 0;
}

// The decimals follow the first digit that is not zero: 0.0012 has a log10 of about -2.92, floor
// -3, hence 1 + 3 = 4 decimals, while 1 gives 1, raised to 2, and prints as 1.00. Small values
// return before the logarithm, so it is not taken of 0.
std::string p_text(double p) {
    if (!std::isfinite(p)) return "n/a";
    if (p < 1e-4) return "< 0.0001";
    int decimals = std::max(2, 1 - int(std::floor(std::log10(p))));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, p);
    return buf;
}

// `lay` is reset and then filled step by step, so after a return of 1 it is incomplete and must
// not be drawn. The margins and gaps scale with em, but the side_by_side limit is compared with
// the page width as it stands.
int ph_layout(cairo_t* cr, const ModelResult& m, const ScaledResiduals& r, const std::string& title, const Style& st,
              PhLayout& lay, std::string& err) {
    lay = PhLayout{};
    const double em = st.em();
    lay.em = em;
    lay.width = st.width;
    const std::string& tr = m.ph_test.transform;
    // A transform that is none of the three named ones counts as plain time. This choice and the
    // one for g_text must stay in step, since axis and heading describe the same g(t).
    lay.x_label = tr == "km"     ? "1 - Kaplan-Meier at t"
                  : tr == "rank" ? "Rank of t"
                  : tr == "log"  ? "log " + st.time_label
                                 : st.time_label;
    const std::string g_text = tr == "km"     ? "g(t) = 1 - Kaplan-Meier"
                               : tr == "rank" ? "g(t) = the rank of t"
                               : tr == "log"  ? "g(t) = log t"
                                              : "g(t) = t";
    std::vector<std::string> info;
    info.push_back("Model " + std::to_string(m.model) + "  \u00b7  scaled Schoenfeld residuals of " +
                   std::to_string(r.g.size()) + " event records against " + g_text);
    info.push_back("Global test p = " + p_text(m.ph_test.global.classical) + " classical, " +
                   p_text(m.ph_test.global.design) + " design-based");
    info.push_back("Smooth: natural cubic spline (4 df) with its 95% band  \u00b7  dashed: the fitted coefficient");
    lay.heading = make_heading(cr, title, info, {}, st.width, em);

    const int n = int(r.covariates.size());
    // One covariate takes the full width, up to four share two columns, and more use three. The
    // row count rounds up: 5 panels give (5 + 3 - 1) / 3 = 2 rows.
    const int cols = st.width < g::side_by_side || n == 1 ? 1 : n <= 4 ? 2 : 3;
    const int rows = (n + cols - 1) / cols;
    const double left = g::left * em, right = g::right * em, gap = g::gap * em, below = g::bottom * em;
    double ptitle = g::panel_title * em;
    const double pw = (st.width - left - right - (cols - 1) * gap) / cols;
    // The p-values on one line under the name, or on two where the panels
    // are too narrow for one.
    set_font(cr, 10 * em);
    // One text that is too wide puts the p-values of all panels on two lines, because every row
    // uses the same title height.
    bool two_lines = false;
    for (const PhP& p : m.ph_test.covariates)
        two_lines = two_lines || text_width(cr, "p = " + p_text(p.classical) + " classical, " + p_text(p.design) +
                                                    " design") > pw;
    if (two_lines) ptitle += 13 * em;
    const double top = lay.heading.bottom + 12 * em + ptitle;
    double ph = pw * (cols == 1 ? 0.55 : g::aspect);
    if (panel_rows(top, rows, below, ptitle, st.height, em, "the diagnostics page of model " + std::to_string(m.model), ph,
                   lay.height, err))
        return 1;

    TextWidth tw = tick_widths(cr, em), th = tick_heights(em);
    for (int k = 0; k < n; ++k) {
        const std::string& name = r.covariates[std::size_t(k)];
        // The p-values are required, so a missing test ends the layout with an error. A missing
        // coefficient leaves the estimate NaN, and the panel has no dashed line.
        const PhP* test = nullptr;
        for (const PhP& p : m.ph_test.covariates)
            if (p.name == name) test = &p;
        const CovResult* cov = nullptr;
        for (const CovResult& c : m.covariates)
            if (c.name == name) cov = &c;
        if (!test) {
            err = "--ph: the residuals' covariate " + name + " has no proportional-hazards test in model " +
                  std::to_string(m.model) + " of the results file";
            return 1;
        }
        PhPanel p;
        p.title = clean_text(st.labels.covariate(name));
        if (two_lines) p.pvalues = {"classical p = " + p_text(test->classical), "design p = " + p_text(test->design)};
        else p.pvalues = {"p = " + p_text(test->classical) + " classical, " + p_text(test->design) + " design"};
        p.x = r.g;
        p.y = r.residual[std::size_t(k)];
        p.estimate = cov ? cov->estimate : NAN;
        double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
        // Only pairs finite in both values count, the same rule as in spline_smooth and draw_ph,
        // so the axes span what is drawn.
        for (std::size_t i = 0; i < p.x.size(); ++i)
            if (std::isfinite(p.x[i]) && std::isfinite(p.y[i])) {
                xlo = std::min(xlo, p.x[i]), xhi = std::max(xhi, p.x[i]);
                ylo = std::min(ylo, p.y[i]), yhi = std::max(yhi, p.y[i]);
            }
        // Without a finite pair the limits are still infinite; zeros give the axes finite ends,
        // and the smooth then fails for want of points.
        if (!std::isfinite(xlo)) xlo = xhi = ylo = yhi = 0;
        std::vector<double> at;
        for (int i = 0; i < g::smooth_points; ++i) at.push_back(xlo + (xhi - xlo) * i / (g::smooth_points - 1));
        // The band can reach beyond the residuals, so it widens the range too. A failed smooth is
        // no error: the panel keeps its points without a curve.
        if (spline_smooth(p.x, p.y, 4, at, p.smooth) == 0)
            for (std::size_t i = 0; i < at.size(); ++i) {
                ylo = std::min(ylo, p.smooth.fit[i] - 1.96 * p.smooth.se[i]);
                yhi = std::max(yhi, p.smooth.fit[i] + 1.96 * p.smooth.se[i]);
            }
        if (std::isfinite(p.estimate)) ylo = std::min(ylo, p.estimate), yhi = std::max(yhi, p.estimate);
        const int row = k / cols, col = k % cols;
        // Panels fill the page row by row: with 3 columns, k = 4 is row 1, column 1. A row step
        // spans the plot, the labels under it and the next row's title.
        p.top = top + row * (ph + below + ptitle);
        p.bottom = p.top + ph;
        const double px0 = left + col * (pw + gap);
        // A title may run into the gap, or into the right margin in the last column: at em 1 that
        // is pw + 58 or pw + 20.
        p.title_width = pw + (col + 1 < cols ? gap - 12 * em : right - 4 * em);
        p.g = linear_axis(xlo, xhi, px0, px0 + pw, tw, 10 * em);
        // The bottom comes first because y grows down the page, so the least value lands there.
        p.beta = linear_axis(ylo, yhi, p.bottom, p.top, th, 6 * em);
        lay.panels.push_back(std::move(p));
    }
    return 0;
}

void draw_ph(Canvas& c, const PhLayout& lay) {
    const double em = lay.em;
    const Font text{12 * em, false}, ptitle{11 * em, true}, pfont{10 * em, false};
    draw_heading(c, lay.heading);
    // Used for measuring only and released at the end of the function. Its font is set before each
    // group of fit_text calls to the font the text is drawn in, or the cut would be made at the
    // wrong width.
    cairo_t* mc = measuring_context();
    double blue[3];
    block_colour(0, blue);
    for (const PhPanel& p : lay.panels) {
        const Axis &ga = p.g, &ba = p.beta;
        draw_axes(c, ga, ba, p.top, p.bottom, em);
        set_font(mc, text);
        c.text((ga.px0 + ga.px1) / 2, p.bottom + 40 * em, fit_text(mc, lay.x_label, ga.px1 - ga.px0), text, Align::centre);
        set_font(mc, ptitle);
        const double lines = double(p.pvalues.size());
        c.text(ga.px0, p.top - (11 + 13 * lines) * em, fit_text(mc, p.title, p.title_width), ptitle);
        set_font(mc, pfont);
        for (std::size_t i = 0; i < p.pvalues.size(); ++i)
            c.text(ga.px0, p.top - (9 + 13 * (lines - 1 - double(i))) * em, fit_text(mc, p.pvalues[i], ga.px1 - ga.px0), pfont);
        c.text(ga.px0 - 52 * em, (p.top + p.bottom) / 2, "\u03b2(t)", text, Align::centre, true);

        // Limits the data marks to the plot area. The axes and texts come before it because they
        // lie partly outside.
        c.clip_begin(ga.px0, p.top, ga.px1 - ga.px0, p.bottom - p.top);
        // The residuals as small grey squares.
        c.colour(0.35, 0.35, 0.35);
        c.opacity(0.55);
        const double d = 1.6 * em;
        for (std::size_t i = 0; i < p.x.size(); ++i)
            if (std::isfinite(p.x[i]) && std::isfinite(p.y[i]))
                c.rectangle(ga.map(p.x[i]) - d / 2, ba.map(p.y[i]) - d / 2, d, d);
        c.fill();
        c.opacity(1);
        const Smooth& s = p.smooth;
        if (!s.at.empty()) {
            c.colour(blue[0], blue[1], blue[2]);
            c.opacity(0.2);
            for (std::size_t i = 0; i < s.at.size(); ++i) {
                double x = ga.map(s.at[i]), y = ba.map(s.fit[i] + 1.96 * s.se[i]);
                if (i == 0) c.move_to(x, y);
                else c.line_to(x, y);
            }
            // Runs back along the lower edge, so that both edges form one closed outline. The test
            // comes before the decrement, which takes the unsigned index from size - 1 down to 0
            // inside the loop.
            for (std::size_t i = s.at.size(); i-- > 0;) c.line_to(ga.map(s.at[i]), ba.map(s.fit[i] - 1.96 * s.se[i]));
            c.close_path();
            c.fill();
            c.opacity(1);
            c.line_width(2 * em);
            for (std::size_t i = 0; i < s.at.size(); ++i) {
                if (i == 0) c.move_to(ga.map(s.at[i]), ba.map(s.fit[i]));
                else c.line_to(ga.map(s.at[i]), ba.map(s.fit[i]));
            }
            c.stroke();
        }
        if (std::isfinite(p.estimate)) {
            c.colour(0.75, 0.1, 0.05);
            c.line_width(1.2 * em);
            c.dash(5 * em, 3 * em);
            c.move_to(ga.px0, ba.map(p.estimate));
            c.line_to(ga.px1, ba.map(p.estimate));
            c.stroke();
            // Ends the dashes, which would otherwise carry over to the lines of the next panel.
            c.dash(0, 0);
        }
        c.clip_end();
    }
    cairo_destroy(mc);
}

}  // namespace coxplot
