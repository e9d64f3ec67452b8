// Sums over a record's time at risk taken from running sums over the events
// of its block: the machinery of the fast score residuals (estimation/resid)
// and of the model checks (estimation/checks).
//
// A table of events 1..n, each with a weight c (w / S0 for the residuals, the
// hazard increment for the checks) and p means, in blocks (each event knows
// its block's first event). For a record at risk for the events a + 1 .. b of
// one block, what is wanted is
//   D0 = sum of c over a + 1 .. b,   Dm = sum of c (mean m - ref m), m = 1..p,
// with ref the means at the block's first event, so that its terms
// sum c (x - mean) are (x - ref) D0 - Dm. The running sums are restarted at
// each block and at each steep fall of c within one, scaled per block and
// compensated (double-double); a guard says whether a record's sums keep
// enough digits, or whether its terms are to be formed directly.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/views.h"

namespace cox {

// Compensated (double-double) sums: hi + lo.
inline void two_sum(double a, double b, double& s, double& err) {
    s = a + b;
    const double bb = s - a;
    err = (a - (s - bb)) + (b - bb);
}

inline void dd_add(double& hi, double& lo, double x) {
    double s, err;
    two_sum(hi, x, s, err);
    err = err + lo;
    hi = s + err;
    lo = err - (hi - s);
}

// (hb + lb) - (ha + la), rounded once more to a double.
inline double dd_diff(double hb, double lb, double ha, double la) {
    double s, err;
    two_sum(hb, -ha, s, err);
    return s + (err + (lb - la));
}

// Where the running sums restart: the segments of the events.
struct Segments {
    std::vector<int32_t> id;    // by event: the number of its segment (1, 2, ... over the list)
    std::vector<int32_t> last;  // by segment: its last event (last[0] = 0)
    std::vector<char> whole;    // by block, at its first event: 1 if the block is one segment
};

// A segment starts at each block's first event and at each event whose c
// falls below 2^-DROP times the running sum of c of its segment so far.
constexpr double DROP = 0x1p-20;

// The segments of the events 1..n by their weights c = EV(1, e) >= 0 and the
// blocks' first events FIRST(e).
void make_segments(int32_t n, RMat EV, IVec FIRST, Segments& sg);

// The running sums of a table over given segments: HI + LO ((p + 1) x n), each
// block's scale, and the running sums of the segments' totals.
struct RunningSums {
    RMat HI, LO;
    const Segments* sg = nullptr;
    std::vector<double> unscale;   // by block, at its first event f: 2^-k(f)
    std::vector<double> ghi, glo;  // (p + 1) x segments: running sums of the totals
    int32_t rows = 0;
    double GH(int32_t r, int32_t j) const { return ghi[std::size_t(j) * std::size_t(rows) + std::size_t(r - 1)]; }
    double GL(int32_t r, int32_t j) const { return glo[std::size_t(j) * std::size_t(rows) + std::size_t(r - 1)]; }
};

// Running sums over the events of each segment of sg, restarted at its first
// event g: for e = 1..n, of c = EV(1, e) (row 1) and of c times (EV(m + 1, e)
// - EV(m + 1, f)) (row m + 1), with f the first event of e's block, over the
// events g..e, each term scaled by 2^k(f), into rs.HI + rs.LO (views the
// caller gives, (p + 1) x n); and for each segment j the sums of the totals
// of its block's segments up to j. The scale is a power of 2 that puts the
// block's largest |c| in [1/2, 1). The segments may be those of another table
// of the same events, and c then of either sign.
void running_sums(int32_t p, int32_t n, RMat EV, IVec FIRST, const Segments& sg, RunningSums& rs);

// The guard's constants (see spans.cpp): the relative error allowed per step
// of a difference of running sums, and the floor below which a term is lost.
constexpr double GUARD_REL = 0x1p-56, GUARD_ABS = 0x1p-1020;

// A span's sums (dr, rows 1..p + 1) and what the guard allows for their error
// (allow), in up to three pieces, or (by_segment) segment by segment.
struct SpanSums {
    const RunningSums& rs;
    int32_t p, a, b, f;
    double* dr;
    double* allow;

    double sum(int32_t r, int32_t e) const { return rs.HI(r, e) + rs.LO(r, e); }
    // the sums at e less those at a, over n steps
    double diff(int32_t r, int32_t e, int32_t n, double& allowed) const {
        allowed += double(2 * int64_t(n) + 4) * GUARD_REL * std::max(std::fabs(rs.HI(r, e)), std::fabs(rs.HI(r, a)));
        return dd_diff(rs.HI(r, e), rs.LO(r, e), rs.HI(r, a), rs.LO(r, a));
    }
    // The common case: the span within one segment. Its sums, and whether
    // every row keeps the bits the guard asks for, in one pass.
    bool single(const double* __restrict x, const double* __restrict ref) const {
        const double floor = double(b - a) * GUARD_ABS;
        const double *const __restrict hb = &rs.HI(1, b), *const __restrict lb = &rs.LO(1, b);
        double* const __restrict d = dr;
        if (a < f) {
            for (int32_t r = 0; r <= p; ++r) d[r] = hb[r] + lb[r];
            const double d0 = std::fabs(d[0]);
            bool low = !(d0 >= floor);
            for (int32_t r = 1; r <= p; ++r) low |= !(std::fabs(x[r - 1] - ref[r]) * d0 + std::fabs(d[r]) >= floor);
            return !low;
        }
        const double *const __restrict ha = &rs.HI(1, a), *const __restrict la = &rs.LO(1, a);
        const double rel = double(2 * int64_t(b - a) + 4) * GUARD_REL;
        for (int32_t r = 0; r <= p; ++r) d[r] = dd_diff(hb[r], lb[r], ha[r], la[r]);
        const double d0 = std::fabs(d[0]);
        bool low = !(d0 >= rel * std::max(std::fabs(hb[0]), std::fabs(ha[0])) + floor);
        for (int32_t r = 1; r <= p; ++r)
            low |= !(std::fabs(x[r - 1] - ref[r]) * d0 + std::fabs(d[r]) >=
                     rel * std::max(std::fabs(hb[r]), std::fabs(ha[r])) + floor);
        return !low;
    }
    void pieces() const {
        const Segments& sg = *rs.sg;
        const int32_t jb = sg.id[std::size_t(b)], jf = sg.id[std::size_t(f)];
        const int32_t ja = a >= f ? sg.id[std::size_t(a)] : jf - 1;
        const int32_t ea = sg.last[std::size_t(ja)];
        for (int32_t r = 1; r <= p + 1; ++r) {
            double d = 0.0, al = 0.0;
            if (ja == jb) {
                d = diff(r, b, b - a, al);
            } else {
                d = sum(r, b);
                if (jb - 1 > ja) {
                    const int32_t j = jb - 1;
                    if (ja < jf) {
                        d = d + (rs.GH(r, j) + rs.GL(r, j));
                    } else {
                        al += double(2 * int64_t(j - ja) + 4) * GUARD_REL *
                              std::max(std::fabs(rs.GH(r, j)), std::fabs(rs.GH(r, ja)));
                        d = d + dd_diff(rs.GH(r, j), rs.GL(r, j), rs.GH(r, ja), rs.GL(r, ja));
                    }
                }
                if (a >= f && a < ea) d = d + diff(r, ea, ea - a, al);
            }
            dr[r - 1] = d;
            allow[r - 1] = al;
        }
    }
    void by_segment() const {
        const Segments& sg = *rs.sg;
        const int32_t ja = a >= f ? sg.id[std::size_t(a)] : sg.id[std::size_t(f)] - 1;
        const int32_t ea = std::min(b, sg.last[std::size_t(ja)]);
        for (int32_t r = 1; r <= p + 1; ++r) {
            double d = 0.0, al = 0.0;
            for (int32_t j = sg.id[std::size_t(b)], e = b; j > ja; e = sg.last[std::size_t(--j)]) d = d + sum(r, e);
            if (a >= f && a < ea) d = d + diff(r, ea, ea - a, al);
            dr[r - 1] = d;
            allow[r - 1] = al;
        }
    }
    // whether every row keeps the bits the guard asks for
    bool kept(const double* x, const double* ref) const {
        const double floor = double(b - a) * GUARD_ABS;
        const double d0 = std::fabs(dr[0]);
        bool ok = true;
        for (int32_t r = 0; r <= p; ++r) {
            const double term = r == 0 ? d0 : std::fabs(x[r - 1] - ref[r]) * d0 + std::fabs(dr[r]);
            ok = ok && term >= allow[r] + floor;
        }
        return ok;
    }
    // the span's terms sum of c (x - mean) over it, taken from dr: out[m] =
    // (x - ref) D0 - Dm, unscaled
    void terms(const double* __restrict x, const double* __restrict ref, double* __restrict out) const {
        const double down = rs.unscale[std::size_t(f)];
        for (int32_t m = 0; m < p; ++m) out[m] = ((x[m] - ref[m + 1]) * dr[0] - dr[m + 1]) * down;
    }
    // The sums of the span a + 1 .. b (a >= f - 1; f the first event of b's
    // block), in dr, for a record of covariates x (ref: the means at f, ref[m]
    // for covariate m): false when even segment by segment they keep fewer
    // digits than the guard asks for, and the record's terms are to be formed
    // directly. `direct_ok`: such terms would not be 0 (a record whose
    // exponential is 0 takes the sums as they are).
    bool take(const double* x, const double* ref, bool direct_ok) const {
        const Segments& sg = *rs.sg;
        bool ok = false;
        if (sg.whole[std::size_t(f)] || sg.id[std::size_t(a >= f ? a : f)] == sg.id[std::size_t(b)]) {
            ok = single(x, ref);
        } else {
            pieces();
            ok = kept(x, ref);
        }
        if (ok || !direct_ok) return true;
        by_segment();
        return kept(x, ref);
    }
};

}  // namespace cox
