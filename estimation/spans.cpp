// The running sums over events behind the sums over a record's time at risk
// (see spans.h), and the guard on what they keep.
//
// Why they restart, and where, in the words of the score residuals (c = w /
// S0; for the checks c is the hazard increment, which falls as S0 rises):
// restarting at each block keeps a block's sums at the size of its own terms,
// whatever the level of the linear predictor in the blocks before it; at each
// steep fall of w / S0 (S0 rising by 2^20 or more: high-risk records, or
// records of very large weight, entering), so that the terms after it are not
// taken as differences of sums far larger than they are. The scale, a power of
// 2 that puts the block's largest w / S0 in [1/2, 1), keeps the sums away from
// overflow and underflow, exactly (scaling by 2^k alters no digit); the
// reference mean keeps the terms small where the covariate means are large
// and drift little.
//
// The guard: how many digits a record's terms taken from the running sums
// must keep.
//
// A record at risk for the events a + 1..b of a block takes its sums over them
// in up to three pieces: the sums at b of b's segment; the difference of the
// sums of the segment totals over the segments between a's and b's; the
// difference of the sums at the last event of a's segment and at a. Each
// step of a running sum adds a rounding error of at most about 2 u^2 times the
// sum's size (u = 2^-53: the double-double sums keep about 106 bits), and a
// term below the normal range loses up to 2^-1075 outright; so a difference
// over n steps of sums of size S is off by at most about (2 n + 4) u^2 S, and
// the record's sum D, over b - a events, keeps about log2(D / S) + 106 -
// log2(2 n + 4) bits. The guard asks for 50 of them, within a few bits of a
// double's 53 (what the direct loop keeps), so that the two methods agree far
// below the printed digits:
//   D >= sum over the differences of (2 n + 4) 2^-56 S, + (b - a) 2^-1020
// (the last term, for the underflow, 2^-1024 rounded up into the normal
// range: a test that computed with subnormal numbers would cost a hundred
// times its own time on every record).
// For the covariate rows (and for row 1 of a table whose c may be of either
// sign, by |D|) D is measured by the size of the record's term,
// |x - reference mean| D(w / S0) + |D(row)|, and S is the larger sum of a
// difference's two ends. Within a segment w / S0 never falls by 2^20 against
// the sum before it, so that D / S >= 2^-21 for row 1 there.
//
// Where the totals' difference keeps too few bits (the totals of the segments
// falling steeply after a: S0 rising in steps, with falls in between), the
// record's sums are taken segment by segment instead, at a step for each
// segment it crosses; where even that keeps too few, its terms are formed
// directly, as the exact method forms them, at the cost of the events it is
// at risk for. The hazards left for that: w / S0 spanning more than about
// 2^1000 within a block (risk scores from 1e-300 to 1e300), so that its
// smallest terms, scaled to the block's largest, fall below the normal range;
// and the covariate means moving far from the block's first one and back, so
// that the covariate rows' sums grow far beyond a later record's terms.
#include "estimation/spans.h"

namespace cox {

void make_segments(int32_t n, RMat EV, IVec FIRST, Segments& sg) {
    sg.id.assign(std::size_t(n) + 1, 0);
    sg.last.assign(1, 0);
    sg.whole.assign(std::size_t(n) + 1, 0);
    for (int32_t f = 1, g = 1; f <= n; f = g) {
        double sum = 0.0;
        for (g = f; g <= n && FIRST(g) == f; ++g) {
            const double c = EV(1, g);
            if (g == f || c < DROP * sum) {
                if (g > f) sg.last.push_back(g - 1);
                sum = 0.0;
            }
            sg.id[std::size_t(g)] = int32_t(sg.last.size());
            sum = sum + c;
        }
        sg.last.push_back(g - 1);
        sg.whole[std::size_t(f)] = sg.id[std::size_t(f)] == sg.id[std::size_t(g - 1)];
    }
}

void running_sums(int32_t p, int32_t n, RMat EV, IVec FIRST, const Segments& sg, RunningSums& rs) {
    rs.sg = &sg;
    rs.unscale.assign(std::size_t(n) + 1, 1.0);
    std::vector<double> scale(std::size_t(n) + 1, 1.0);
    for (int32_t f = 1, g = 1; f <= n; f = g) {
        double top = 0.0;
        for (g = f; g <= n && FIRST(g) == f; ++g) top = std::max(top, std::fabs(EV(1, g)));
        if (!(top > 0.0)) continue;  // no weight in the block: its sums are 0 at any scale
        // both powers within the normal range
        const int k = std::clamp(-std::ilogb(top) - 1, -1022, 1022);
        scale[std::size_t(f)] = std::ldexp(1.0, k);
        rs.unscale[std::size_t(f)] = std::ldexp(1.0, -k);
    }
    const RMat HI = rs.HI, LO = rs.LO;
    for (int32_t m = 1; m <= p + 1; ++m) {
        double hi = 0.0, lo = 0.0;
        for (int32_t e = 1; e <= n; ++e) {
            const int32_t f = FIRST(e);
            if (e == 1 || sg.id[std::size_t(e)] != sg.id[std::size_t(e - 1)]) hi = lo = 0.0;
            const double c = EV(1, e);
            const double term = m == 1 ? c : c * (EV(m, e) - EV(m, f));
            dd_add(hi, lo, term * scale[std::size_t(f)]);
            HI(m, e) = hi;
            LO(m, e) = lo;
        }
    }
    const int32_t nseg = int32_t(sg.last.size()) - 1;
    rs.rows = p + 1;
    rs.ghi.assign((std::size_t(nseg) + 1) * std::size_t(rs.rows), 0.0);
    rs.glo.assign(rs.ghi.size(), 0.0);
    for (int32_t m = 1; m <= p + 1; ++m) {
        double hi = 0.0, lo = 0.0;
        for (int32_t j = 1; j <= nseg; ++j) {
            const int32_t e = sg.last[std::size_t(j)];
            if (FIRST(e) == sg.last[std::size_t(j - 1)] + 1) hi = lo = 0.0;  // the block's first segment
            dd_add(hi, lo, HI(m, e));
            dd_add(hi, lo, LO(m, e));
            rs.ghi[std::size_t(j) * std::size_t(rs.rows) + std::size_t(m - 1)] = hi;
            rs.glo[std::size_t(j) * std::size_t(rs.rows) + std::size_t(m - 1)] = lo;
        }
    }
}

}  // namespace cox
