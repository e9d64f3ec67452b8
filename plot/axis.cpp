/*
 * Builds axes by trial: a candidate tick set gives limits and labelled ticks, and the first
 * candidate with at most 11 ticks whose labels keep the gap is returned. Candidates run from fine
 * to coarse, so their order decides the result; when none passes, the last axis built is returned,
 * crowded labels and all. The label check places ticks through the axis's own mapping, so limits,
 * device ends and the log flag must be set before it runs.
 */
#include "plot/axis.h"

#include <cmath>
#include <cstdio>

namespace coxplot {

// On a log axis v, lo and hi must be positive; on both kinds lo and hi must differ, since their
// distance is the divisor.
double Axis::map(double v) const {
    if (log) {
        double a = std::log10(lo), b = std::log10(hi);
        return px0 + (std::log10(v) - a) / (b - a) * (px1 - px0);
    }
    return px0 + (v - lo) / (hi - lo) * (px1 - px0);
}

std::string e_notation(double v, int decimals, bool trim_zeros) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", decimals, v);
    // d.ddde[+-]XX -> the mantissa, then the exponent without padding
    std::string s = buf;
    std::size_t e = s.find('e');
    std::string m = s.substr(0, e);
    // Without a point the zeros belong to the number itself: a mantissa "0" would be stripped to
    // nothing.
    if (trim_zeros && m.find('.') != std::string::npos) {
        while (m.back() == '0') m.pop_back();
        if (m.back() == '.') m.pop_back();
    }
    // Reading the exponent as an integer drops its plus sign and padding: "2.000000e-06" becomes
    // "2" and -6, hence "2e-6".
    return m + "e" + std::to_string(std::atoi(s.c_str() + e + 1));
}

std::string tick_label(double v) {
    double a = std::fabs(v);
    if (a == 0 || (a >= 1e-4 && a < 1e5)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6g", v);
        return buf;
    }
    return e_notation(v, 6, true);
}

namespace {

// True when the labels of consecutive ticks keep `gap` between them.
bool labels_fit(const Axis& ax, const TextWidth& width, double gap) {
    for (std::size_t i = 1; i < ax.ticks.size(); ++i) {
        double d = std::fabs(ax.map(ax.ticks[i].value) - ax.map(ax.ticks[i - 1].value));
        // Labels are taken as centred on their ticks, so half of each width lies between the two.
        double need = 0.5 * (width(ax.ticks[i].label) + width(ax.ticks[i - 1].label)) + gap;
        if (d < need) return false;
    }
    return true;
}

// Ticks of one candidate set on the log axis: the mantissas m (1 <= m < 10)
// in every `step`-th decade (decades counted from 10^0).
struct LogSet {
    std::vector<double> mant;
    int step;
};

}  // namespace

Axis log_axis(double vmin, double vmax, double px0, double px1, const TextWidth& width, double gap, bool exact) {
    if (!exact && !(vmax > vmin * (1 + 1e-9))) {  // a single value: a factor of 2 on either side
        vmin /= 2;
        // vmin is already halved here, so 4 times it is twice the original: 1 gives 0.5 to 2.
        vmax = vmin * 4;
    }
    std::vector<LogSet> sets;
    {
        LogSet tenths{{}, 1};
        for (int k = 10; k < 100; ++k) tenths.mant.push_back(k / 10.0);
        sets.push_back(tenths);
    }
    sets.push_back({{1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9}, 1});
    sets.push_back({{1, 2, 3, 4, 5, 6, 7, 8, 9}, 1});
    sets.push_back({{1, 2, 5}, 1});
    sets.push_back({{1, 3}, 1});
    for (int step : {1, 2, 5, 10, 20, 50, 100, 200, 500}) sets.push_back({{1}, step});

    Axis best;
    for (std::size_t si = 0; si < sets.size(); ++si) {
        const LogSet& s = sets[si];
        // The candidate values from the decade below vmin to the one above vmax.
        int d0 = int(std::floor(std::log10(vmin))) - 1, d1 = int(std::floor(std::log10(vmax))) + 1;
        // Rounds down for negative decades too: decade -3 with step 5 starts at -5, where plain
        // division would give 0 and start above vmin.
        auto floordiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        d0 = floordiv(d0, s.step) * s.step;
        std::vector<double> cand;
        for (int d = d0; d <= d1 + s.step; d += s.step)
            for (double m : s.mant) {
                // Exact decimal value of m x 10^d, so 0.3 is the double nearest 0.3.
                char buf[48];
                std::snprintf(buf, sizeof buf, "%.2fe%d", m, d);
                cand.push_back(std::strtod(buf, nullptr));
            }
        double lo = 0, hi = 0;
        // Candidates ascend, so the last match is the largest at or below vmin; the reverse scan
        // likewise ends on the smallest at or above vmax. The tolerance keeps a limit that misses
        // a tick by rounding on that tick.
        for (double c : cand)
            if (c <= vmin * (1 + 1e-12)) lo = c;
        for (auto it = cand.rbegin(); it != cand.rend(); ++it)
            if (*it >= vmax * (1 - 1e-12)) hi = *it;
        if (!(lo > 0) || !(hi > lo)) continue;
        Axis ax;
        ax.log = true;
        ax.lo = exact ? vmin : lo;
        ax.hi = exact ? vmax : hi;
        ax.px0 = px0;
        ax.px1 = px1;
        for (double c : cand)
            if (c >= ax.lo * (1 - 1e-12) && c <= ax.hi * (1 + 1e-12)) ax.ticks.push_back({c, tick_label(c)});
        if (exact && ax.ticks.size() < 2 && si + 1 < sets.size()) continue;
        best = ax;
        if (ax.ticks.size() <= 11 && labels_fit(ax, width, gap)) return ax;
    }
    return best;
}

Axis linear_axis(double vmin, double vmax, double px0, double px1, const TextWidth& width, double gap) {
    if (!(vmax > vmin)) {
        double a = std::fabs(vmin);
        double pad = a > 0 ? a * 0.5 : 1.0;
        vmin -= pad;
        vmax += pad;
        // Only a value of 0 gets here with a negative vmin: its axis starts at 0 instead of -1.
        if (vmin < 0 && vmin + pad >= 0) vmin = 0;
    }
    double span = vmax - vmin;
    // The first step is at most a tenth of the span. For 0 to 37 p is 1: steps 1 and 2 give 38 and
    // 20 ticks, step 5 gives 9 over 0 to 40.
    double p = std::pow(10.0, std::floor(std::log10(span / 10)));
    Axis best;
    for (int round = 0; round < 8; ++round, p *= 10)
        for (double m : {1.0, 2.0, 5.0}) {
            double step = m * p;
            double lo = std::floor(vmin / step) * step, hi = std::ceil(vmax / step) * step;
            long n = std::lround((hi - lo) / step);
            Axis ax;
            ax.lo = lo;
            ax.hi = hi;
            ax.px0 = px0;
            ax.px1 = px1;
            for (long i = 0; i <= n; ++i) {
                double v = lo + double(i) * step;
                // Rounding can leave a tiny remainder at zero, which would be labelled in exponent
                // form.
                if (std::fabs(v) < step * 1e-9) v = 0;
                ax.ticks.push_back({v, tick_label(v)});
            }
            best = ax;
            if (ax.ticks.size() <= 11 && labels_fit(ax, width, gap)) return ax;
        }
    return best;
}

}  // namespace coxplot
