// The exact and the fast method against each other. Both order the list by the
// procedure; the fast method forms the score residuals from compensated running
// sums; it must agree with the exact method to 1e-12 relative in every
// quantity the program prints (log likelihood, score, classical and robust
// covariance, residuals, cumulative hazards). Each method gives the same bits
// for any number of threads, and the exact residuals are those of the
// straightforward pass (tests/resid_oracle.h) to the bit.
//
// The differences are measured norm-wise per quantity, so that small elements
// are judged against the scale of their quantity: vectors by max |a - b| /
// max |b|; matrices element by element against sqrt(|b(i,i) b(j,j)|);
// residuals per covariate over the subjects; hazards per block over its times.
// The largest difference of each quantity in a test is recorded as a test
// property (--gtest_output=xml shows them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/checks.h"
#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "input/rddata.h"
#include "input/rdparm.h"
#include "report/cumhaz.h"
#include "tests/estimation_fixture.h"
#include "tests/resid_oracle.h"
#include "text/freeform.h"

using namespace cox;
using namespace coxtest;

namespace {

constexpr double kAgree = 1e-12;

// ---------------------------------------------------------------------------
// What one evaluation leaves: the quantities the program prints or derives
// its printed numbers from.

// The null and baseline cumulative hazards after every time group of the
// list, by the running sums of the hazard pass: reset at each block, each
// event of weight w > 0 adding w / WRISK and w / SRISK, entries and exits
// updating the sums in list order.
struct Hazards {
    std::vector<int32_t> block;
    std::vector<double> time, h0, h;
};

Hazards hazards(const Workspace& ws, const DataCounts& d, int32_t p) {
    Hazards hz;
    std::vector<double> ex(std::size_t(d.NREC) + 1, 0.0);
    double H0 = 0.0, H = 0.0, SRISK = 0.0, WRISK = 0.0;
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        const int32_t b = ws.EBLOCK(e), k = ws.ETYPE(e), r = ws.EREC(e);
        const double t = ws.ETIME(e);
        const double w = ws.KSUBP(r) * ws.WSUBJ(ws.KSUBJ(r));
        if (e == 1 || b != ws.EBLOCK(e - 1)) H0 = H = SRISK = WRISK = 0.0;
        if (w > 0.0) {
            if (k == 1) {
                H0 = H0 + w / WRISK;
                H = H + w / SRISK;
            } else if (k == 2) {
                SRISK = SRISK - w * ex[std::size_t(r)];
                WRISK = WRISK - w;
            } else {
                double eta = 0.0;
                for (int32_t j = 1; j <= p; ++j) eta = eta + ws.X(j, r) * ws.BETA(j);
                ex[std::size_t(r)] = eta <= -709.7827128933839 ? 0.0 : std::exp(eta);
                SRISK = SRISK + w * ex[std::size_t(r)];
                WRISK = WRISK + w;
            }
        }
        if (e == d.NENTRY || ws.EBLOCK(e + 1) != b || ws.ETIME(e + 1) != t) {
            hz.block.push_back(b);
            hz.time.push_back(t);
            hz.h0.push_back(H0);
            hz.h.push_back(H);
        }
    }
    return hz;
}

struct Values {
    int32_t p = 0, ising = 0, idsgn = 0;
    double xlogl = 0.0;
    std::vector<double> beta, score, covb, rcovb, resid;  // matrices by columns, residuals subject by subject
    Hazards haz;
};

std::vector<double> vec(RVec v, int32_t n) {
    std::vector<double> out;
    for (int32_t i = 1; i <= n; ++i) out.push_back(v(i));
    return out;
}

std::vector<double> mat(RMat a, int32_t rows, int32_t cols) {
    std::vector<double> out;
    for (int32_t j = 1; j <= cols; ++j)
        for (int32_t i = 1; i <= rows; ++i) out.push_back(a(i, j));
    return out;
}

// The results in the workspace after PLIKE with residuals and ROBVAR.
Values collect(const Run& run, int32_t p, double xlogl, int32_t ising, int32_t idsgn) {
    const Workspace& ws = run.ws;
    Values v;
    v.p = p;
    v.xlogl = xlogl;
    v.ising = ising;
    v.idsgn = idsgn;
    v.beta = vec(ws.BETA, p);
    v.score = vec(ws.SCORE, p);
    v.covb = mat(ws.COVB, p, p);
    v.rcovb = mat(ws.RCOVB, p, p);
    v.resid = mat(ws.RESID, p, run.d.NSUBJ);
    v.haz = hazards(ws, run.d, p);
    return v;
}

// ---------------------------------------------------------------------------
// Relative differences.

double rel_scalar(double a, double b) { return a == b ? 0.0 : std::fabs(a - b) / std::fabs(b); }

double rel_vector(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0.0, s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::max(d, std::fabs(a[i] - b[i]));
        s = std::max(s, std::fabs(b[i]));
    }
    return d == 0.0 ? 0.0 : d / s;
}

double rel_matrix(const std::vector<double>& a, const std::vector<double>& b, int32_t p) {
    if (a.size() != b.size() || b.size() != std::size_t(p) * std::size_t(p)) return INFINITY;
    double worst = 0.0;
    for (int32_t j = 0; j < p; ++j)
        for (int32_t i = 0; i < p; ++i) {
            const std::size_t ij = std::size_t(i + j * p);
            const double d = std::fabs(a[ij] - b[ij]);
            if (d == 0.0) continue;
            worst = std::max(worst, d / std::sqrt(std::fabs(b[std::size_t(i + i * p)] * b[std::size_t(j + j * p)])));
        }
    return worst;
}

// Per covariate over the subjects.
double rel_resid(const std::vector<double>& a, const std::vector<double>& b, int32_t p) {
    if (a.size() != b.size() || p == 0) return a.size() == b.size() ? 0.0 : INFINITY;
    double worst = 0.0;
    for (int32_t k = 0; k < p; ++k) {
        std::vector<double> x, y;
        for (std::size_t i = std::size_t(k); i < a.size(); i += std::size_t(p)) {
            x.push_back(a[i]);
            y.push_back(b[i]);
        }
        worst = std::max(worst, rel_vector(x, y));
    }
    return worst;
}

// Per block over its time groups; the groups must be the same.
double rel_hazard(const Hazards& a, const Hazards& b, bool null) {
    if (a.block != b.block || a.time != b.time) return INFINITY;
    const std::vector<double>&x = null ? a.h0 : a.h, &y = null ? b.h0 : b.h;
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size();) {
        std::size_t j = i;
        while (j < y.size() && b.block[j] == b.block[i]) ++j;
        worst = std::max(worst, rel_vector(std::vector<double>(x.begin() + std::ptrdiff_t(i), x.begin() + std::ptrdiff_t(j)),
                                           std::vector<double>(y.begin() + std::ptrdiff_t(i), y.begin() + std::ptrdiff_t(j))));
        i = j;
    }
    return worst;
}

// The largest difference of each quantity over a test, checked against the
// bound and recorded as a test property when the test ends.
class Largest {
public:
    explicit Largest(double bound = kAgree) : bound_(bound) {}
    void check(const std::string& what, double rel, const std::string& where) {
        EXPECT_LE(rel, bound_) << what << " at " << where;
        double& m = worst_[what];
        if (!(rel <= m)) m = rel;
    }
    ~Largest() {
        for (const auto& [what, rel] : worst_) {
            std::ostringstream o;
            o << rel;
            ::testing::Test::RecordProperty("largest " + what, o.str());
        }
    }

private:
    double bound_;
    std::map<std::string, double> worst_;
};

// Fast against exact. `fitted`: each at its own fitted coefficients (the
// score, zero up to rounding there, is then not compared).
void compare(const Values& fast, const Values& exact, bool fitted, Largest& L, const std::string& where) {
    const int32_t p = exact.p;
    ASSERT_EQ(fast.ising, exact.ising) << where;
    ASSERT_EQ(fast.idsgn, exact.idsgn) << where;
    L.check("XLOGL", rel_scalar(fast.xlogl, exact.xlogl), where);
    if (fitted) L.check("BETA", rel_vector(fast.beta, exact.beta), where);
    else L.check("SCORE", rel_vector(fast.score, exact.score), where);
    if (exact.ising == 0) {
        L.check("COVB", rel_matrix(fast.covb, exact.covb, p), where);
        if (exact.idsgn == 0) L.check("RCOVB", rel_matrix(fast.rcovb, exact.rcovb, p), where);
    }
    L.check("RESID", rel_resid(fast.resid, exact.resid, p), where);
    L.check("null hazard", rel_hazard(fast.haz, exact.haz, true), where);
    L.check("baseline hazard", rel_hazard(fast.haz, exact.haz, false), where);
}

// ---------------------------------------------------------------------------
// Evaluations on a fixture: the list ordered as data loading orders it for the
// method `order`, then PLIKE with residuals by the method `imeth` at the given
// coefficients, and ROBVAR.

Values evaluate(EstFixture& f, int order, int imeth, int nthreads, const std::vector<double>& beta,
                int ities = TIES_BRESLOW) {
    Run& run = f.run;
    const int32_t p = run.m.NBETA;
    f.order_for(order, nthreads);
    f.set_beta(beta);
    double xlogl = 0.0;
    int32_t ising = 0, idsgn = 0;
    EXPECT_EQ(PLIKE(1, p, run.d, run.ws, xlogl, ising, imeth, nthreads, ities), AR_OK);
    if (ising == 0) ROBVAR(p, run.d.NSTRAT, run.ws, run.files.print, idsgn);
    return collect(run, p, xlogl, ising, idsgn);
}

// The whole method: the list ordered as data loading orders it, and its own residuals.
Values evaluate(EstFixture& f, int imeth, int nthreads, const std::vector<double>& beta, int ities = TIES_BRESLOW) {
    return evaluate(f, imeth, imeth, nthreads, beta, ities);
}

// The fit from 0 as the model driver makes it, then the evaluation at the
// fitted coefficients.
Values fit(EstFixture& f, int imeth, int nthreads) {
    Run& run = f.run;
    const int32_t p = run.m.NBETA;
    f.order_for(imeth, nthreads);
    run.IMETH = imeth;
    run.nthreads = nthreads;
    run.m.MAXITR = 50;
    run.m.EPSLON = 1e-10;
    run.m.ITRPRT = 0;
    run.f = FitResult{};
    f.set_beta(std::vector<double>(std::size_t(p), 0.0));
    EXPECT_EQ(NEWRAP(run), AR_OK);
    EXPECT_EQ(run.f.ICONV, 1);
    return evaluate(f, imeth, nthreads, vec(run.ws.BETA, p));
}

// ---------------------------------------------------------------------------
// The stress data set.

// Uniform on [0, 1) from the raw output of the generator (the same numbers on
// every platform).
struct Uniform {
    std::mt19937 gen;
    explicit Uniform(uint32_t seed) : gen(seed) {}
    double operator()() { return double(gen()) / 4294967296.0; }
    int below(int n) { return int((*this)() * n); }
};

constexpr int32_t kStressP = 6;

// 20 PSUs in 5 strata, about 3000 subjects in three blocks over integer times
// 0..400: early entrants with long records, late entrants (from time 250 on)
// with records of 1 to 3 time units, so that many short records sit late in
// follow-up where the risk sets are small; every time holds many events,
// entries and exits. Records with 2 events; subjects of weight 0 and of
// negative weight; records outside the subpopulation (all of these listed, so
// that the passes must skip them); now and then a record that starts before
// the subject's previous record ends (two records at risk at once).
// Covariates: age (50 + noise below 1, drifting slowly with time), calendar
// year (2000 + noise below 0.3, drifting), a covariate that changes sign from
// record to record, a 0/1 indicator, a centred uniform and a count 0..5.
//
// With `history`, a block 0 comes first in the list: 600 records in two PSUs
// of a stratum of their own, each alone at risk at its stop time, with 30
// events each. Its 18000 events, each with w / S0 = 1 / exp(eta), carry the
// running sums over events to about 1e4 times the terms of the later blocks'
// short records, whose residuals are then differences of two large sums.
std::vector<Rec> stress_records(bool history = false) {
    Uniform u(20240917);
    std::vector<Rec> recs;
    int subject = 0;
    for (int i = 0; history && i < 600; ++i) {
        Rec rc;
        rc.subject = ++subject;
        rc.psu = 100 + i % 2;  // two PSUs of 300 subjects
        rc.stratum = 0;
        rc.w = 1.0;
        rc.block = 0;
        rc.start = i;
        rc.stop = i + 1;
        rc.events = 30;
        rc.x = {49.5 + u(), 2000 + 0.3 * u(), 0.2 + u(), 0.0, 4 * (u() - 0.5), double(u.below(6))};
        recs.push_back(rc);
    }
    if (history) std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.psu < b.psu; });
    for (int h = 1; h <= 5; ++h)
        for (int g = 1; g <= 4; ++g) {
            const int n = 100 + u.below(100);
            for (int i = 0; i < n; ++i) {
                ++subject;
                double w = 0.5 + 2.5 * u();
                const double kind = u();
                if (kind < 0.03) w = 0.0;
                else if (kind < 0.05) w = -w;
                const double age0 = 49.5 + u(), year0 = 2000 + 0.3 * u();
                const bool late = u() < 0.45;
                const int block = 1 + u.below(3);
                const int nrec = 1 + u.below(late ? 6 : 8);
                double t = late ? 250 + u.below(140) : u.below(30);
                double sign = u() < 0.5 ? 1.0 : -1.0;
                for (int j = 0; j < nrec && t < 400; ++j) {
                    Rec rc;
                    rc.subject = subject;
                    rc.psu = 4 * (h - 1) + g;
                    rc.stratum = h;
                    rc.w = w;
                    rc.block = block;
                    rc.start = j > 0 && u() < 0.03 ? std::max(0.0, t - 1 - u.below(3)) : t;
                    rc.stop = std::min(400.0, rc.start + (late ? 1 + u.below(3) : 5 + u.below(50)));
                    t = std::max(t, rc.stop);
                    rc.events = u() < (late ? 0.3 : 0.25) ? (u() < 0.1 ? 2 : 1) : 0;
                    rc.sub = u() < 0.05 ? 0 : 1;
                    if (u() < 0.5) sign = -sign;
                    rc.x = {age0 + rc.start / 1200,      year0 + rc.start / 4800,    sign * (0.2 + u()),
                            u() < 0.4 ? 1.0 : 0.0,       4 * (u() - 0.5),            double(u.below(6))};
                    recs.push_back(rc);
                }
            }
        }
    return recs;
}

int count_events(const std::vector<Rec>& recs) {
    int n = 0;
    for (const Rec& r : recs) n += r.events;
    return n;
}

// The stress set in a fixture, every record listed.
struct StressSet {
    std::vector<Rec> recs;
    std::unique_ptr<EstFixture> f;
    explicit StressSet(bool history = false)
        : recs(stress_records(history)),
          f(std::make_unique<EstFixture>(int32_t(recs.size()), kStressP, count_events(recs))) {
        EXPECT_TRUE(f->ok);
        f->load(recs, kStressP, true);
    }
};

// Coefficients at which the stress set is evaluated: 0 and two points where
// the linear predictor is far from 0 (about -97 and 180, driven by the year).
const std::vector<std::vector<double>> kStressBetas = {
    {0, 0, 0, 0, 0, 0},
    {0.03, -0.05, 0.4, -0.3, 0.2, 0.1},
    {-0.4, 0.1, -0.6, 0.5, -0.1, 0.3},
};

std::string beta_text(const std::vector<double>& b) {
    std::ostringstream o;
    o << "beta (";
    for (std::size_t i = 0; i < b.size(); ++i) o << (i ? ", " : "") << b[i];
    o << ")";
    return o.str();
}

// Elements whose bits differ.
int differ_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
    return n;
}

}  // namespace

// The stress set is what it is meant to be.
TEST(MethodAgreement, StressSetHasItsFeatures) {
    StressSet s;
    const std::vector<Rec>& recs = s.recs;
    const DataCounts& d = s.f->run.d;
    EXPECT_GT(d.NREC, 10000);
    EXPECT_GT(count_events(recs), 3000);
    EXPECT_EQ(d.NSTRAT, 5);
    EXPECT_EQ(d.NPSU, 20);
    int zero = 0, negative = 0, outside = 0, two = 0, late_short = 0, overlap = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        zero += r.w == 0.0;
        negative += r.w < 0.0;
        outside += r.sub == 0;
        two += r.events == 2;
        late_short += r.start >= 300 && r.stop - r.start <= 3;
        overlap += i > 0 && recs[i - 1].subject == r.subject && r.start < recs[i - 1].stop;
    }
    EXPECT_GT(zero, 100);
    EXPECT_GT(negative, 50);
    EXPECT_GT(outside, 300);
    EXPECT_GT(two, 200);
    EXPECT_GT(late_short, 2000);
    EXPECT_GT(overlap, 50);
    // hundreds of distinct times in each block
    const Hazards hz = hazards(s.f->run.ws, d, kStressP);
    EXPECT_GT(hz.time.size(), 3 * 350u);
}

// The hazard pass of these tests computes what CUMHAZ writes: its file
// records, to their eight digits, on the stress set in either order.
TEST(MethodAgreement, HazardPassIsTheProgramsOne) {
    StressSet s;
    cox::Run& run = s.f->run;
    TempDir dir;
    ASSERT_TRUE(run.files.haz.open_new((dir / "haz").string()));
    run.m.IPRNTH = 0;
    run.m.IOUTH = 1;
    int records = 0, bad = 0;
    for (int order : {METHOD_EXACT, METHOD_FAST}) {
        s.f->order_for(order, 1);
        s.f->set_beta(kStressBetas[2]);
        const Hazards hz = hazards(run.ws, run.d, kStressP);
        const std::string before = read_file(dir / "haz");
        run.IMODEL = order;
        ASSERT_EQ(CUMHAZ(run), ST_OK);
        run.files.haz.flush();
        std::istringstream in(read_file(dir / "haz").substr(before.size()));
        std::map<std::pair<int32_t, double>, std::size_t> group;
        for (std::size_t i = 0; i < hz.time.size(); ++i) group[{hz.block[i], hz.time[i]}] = i;
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            int model = 0, block = 0;
            double time = 0, h0 = 0, h = 0;
            f >> model >> block >> time >> h0 >> h;
            ASSERT_TRUE(f) << line;
            ++records;
            auto it = group.find({block, time});
            if (it == group.end()) {
                ++bad;
                continue;
            }
            // E15.8: half a unit of the eighth digit is at most 5e-8 of the value
            bad += !near_rel(h0, hz.h0[it->second], 5.1e-8, 1e-300) || !near_rel(h, hz.h[it->second], 5.1e-8, 1e-300);
        }
    }
    run.files.haz.close();
    EXPECT_GT(records, 2000);
    EXPECT_EQ(bad, 0);
}

// The fast residuals against the exact ones on one list, in either order, at
// several coefficients: the compensated running sums, centred at each block's
// first event mean, must not lose digits to the large covariate means.
TEST(MethodAgreement, StressSetFastResidualsOnOneList) {
    StressSet s(true);
    Largest L;
    for (int order : {METHOD_EXACT, METHOD_FAST})
        for (const auto& beta : kStressBetas) {
            const std::string where = std::string(order == METHOD_EXACT ? "exact" : "fast") + " order, " + beta_text(beta);
            const Values exact = evaluate(*s.f, order, METHOD_EXACT, 1, beta);
            const Values fast = evaluate(*s.f, order, METHOD_FAST, 1, beta);
            ASSERT_EQ(exact.ising, 0) << where;
            ASSERT_EQ(exact.idsgn, 0) << where;
            compare(fast, exact, false, L, where);
        }
}

// Each method gives the same bits on any number of threads (the fast order is
// one total order, whatever the threads of its sort); the exact residuals are
// the straightforward pass's, bit for bit.
TEST(MethodAgreement, StressSetSameBitsForAnyThreads) {
    StressSet s;
    const std::vector<double>& beta = kStressBetas[1];
    for (int imeth : {METHOD_EXACT, METHOD_FAST}) {
        const Values one = evaluate(*s.f, imeth, 1, beta);
        if (imeth == METHOD_EXACT) {
            const std::vector<double> oracle = straightforward(s.f->run.ws, s.f->run.d, kStressP);
            // the oracle's first p places (subject 0) are unused
            EXPECT_EQ(differ_bits(one.resid, std::vector<double>(oracle.begin() + kStressP, oracle.end())), 0)
                << "exact residuals against the straightforward pass";
        }
        for (int threads : {2, 3, 8, 15}) {
            SCOPED_TRACE((imeth == METHOD_EXACT ? "exact, " : "fast, ") + std::to_string(threads) + " threads");
            const Values v = evaluate(*s.f, imeth, threads, beta);
            EXPECT_EQ(differ_bits({v.xlogl}, {one.xlogl}), 0);
            EXPECT_EQ(differ_bits(v.score, one.score), 0);
            EXPECT_EQ(differ_bits(v.covb, one.covb), 0);
            EXPECT_EQ(differ_bits(v.resid, one.resid), 0);
            EXPECT_EQ(differ_bits(v.rcovb, one.rcovb), 0);
            EXPECT_EQ(differ_bits(v.haz.h, one.haz.h), 0);
        }
    }
}

// Fast against exact, each ordering the list as data loading does for it, on
// the stress set. The running sums of the likelihood pass are not centred, and
// with covariate means far above their spread (age 50 +- 0.5, year 2000 +-
// 0.15) the information S2 / S0 - xbar xbar' cancels about seven digits: any
// other order of tied entries would move COVB and RCOVB by about 1e-5
// relative. So both methods must keep the procedure's order of ties.
TEST(MethodAgreement, StressSetWithinTolerance) {
    StressSet s;
    Largest L;
    for (const auto& beta : kStressBetas) {
        const std::string where = beta_text(beta);
        compare(evaluate(*s.f, METHOD_FAST, 1, beta), evaluate(*s.f, METHOD_EXACT, 1, beta), false, L, where);
    }
}

// The smallest case of the above: three records entering at 0, a covariate
// near 2000. The entries at 0 and the exits at 1 are tied; with the ties in
// another order than the procedure's the two methods printed different
// classical standard errors (150.00082590 and 150.00004009; the information is
// 2 var(x) at time 1, and the same numbers in exact arithmetic give COVB =
// 22500.00000004): both methods must see one order.
TEST(MethodAgreement, TiedEntriesWithALargeCovariateMean) {
    std::vector<Rec> recs(3);
    const double stop[3] = {1, 1, 3}, x[3] = {2000.01, 2000.02, 2000.01};
    for (int i = 0; i < 3; ++i) {
        recs[std::size_t(i)].start = 0;
        recs[std::size_t(i)].stop = stop[i];
        recs[std::size_t(i)].events = 1;
        recs[std::size_t(i)].subject = recs[std::size_t(i)].psu = i + 1;
        recs[std::size_t(i)].x = {x[i]};
    }
    EstFixture f;
    f.load(recs, 1);
    Largest L;
    compare(evaluate(f, METHOD_FAST, 1, {0.0}), evaluate(f, METHOD_EXACT, 1, {0.0}), false, L, "beta 0");
}

// Fast against exact on the start-stop data sets of tests/reference/estimation:
// at 0, at coefficients away from the fit, and each at its own fit.
TEST(MethodAgreement, EstimationReferenceSetsWithinTolerance) {
    Largest L;
    for (const char* set : {"a", "b", "c"}) {
        EstFixture f;
        f.load(read_cohort(std::string("cohort_") + set + ".csv"), 2);
        for (const std::vector<double>& beta : {std::vector<double>{0, 0}, {0.7, -0.4}, {-1.2, 0.9}}) {
            const std::string where = std::string("cohort_") + set + " " + beta_text(beta);
            compare(evaluate(f, METHOD_FAST, 1, beta), evaluate(f, METHOD_EXACT, 1, beta), false, L, where);
        }
        const Values exact = fit(f, METHOD_EXACT, 1), fast = fit(f, METHOD_FAST, 3);
        compare(fast, exact, true, L, std::string("cohort_") + set + " fitted");
    }
}

namespace {

// A case of tests/reference/ (the data sets of the reference test) loaded and
// fitted at library level the way the program does: the header of its
// parameter file, then model by model RDPARM, RDDATA (which orders the list),
// the model's method, NEWRAP, and at the final coefficients PLIKE with
// residuals and ROBVAR, as the model driver calls them.
class ReferenceCase {
public:
    ReferenceCase(const std::string& name, int method, int nthreads, const TempDir& dir) {
        Run& r = *run;
        r.opt.method = method;
        r.nthreads = nthreads;
        const auto src = source_path("tests/reference") / name;
        EXPECT_TRUE(r.files.param.open((src / (name + ".par")).string()));
        Text<80> names[4];
        for (Text<80>& t : names) {
            ListRead rd(r.files.param);
            EXPECT_EQ(rd.get_text(t.c, 80), RD_OK);
        }
        EXPECT_TRUE(r.files.data.open((src / std::string(names[0].trimmed())).string()));
        EXPECT_TRUE(r.files.print.open_new((dir / (name + std::to_string(method) + "_" + std::to_string(nthreads))).string()));
        ListRead rd(r.files.param);
        for (int32_t* v : {&r.lim.maxdat, &r.lim.maxevt, &r.lim.maxvar, &r.lim.maxbet}) EXPECT_EQ(rd.get_int(*v), RD_OK);
        r.lim.MSIZE = int64_t(r.lim.maxevt) + 2 * int64_t(r.lim.maxdat);
        EXPECT_TRUE(allocate_workspace(r.lim, r.ws));
    }
    ~ReferenceCase() {
        run->files.print.close();
        free_workspace(run->ws);
    }
    ReferenceCase(const ReferenceCase&) = delete;
    ReferenceCase& operator=(const ReferenceCase&) = delete;

    // The next model fitted; false when the parameter file holds no more.
    bool next() {
        Run& r = *run;
        ++r.IMODEL;
        r.HEADING.set("MODEL " + std::to_string(r.IMODEL));
        int32_t iend = 0;
        EXPECT_EQ(RDPARM(r, iend), ST_OK);
        if (iend == 1) return false;
        EXPECT_EQ(RDDATA(r), ST_OK);
        r.IMETH = model_method(r);
        r.f = FitResult{};
        EXPECT_EQ(NEWRAP(r), AR_OK);
        const int32_t p = r.m.NBETA;
        if (p > 0 && r.f.ISING == 0) {
            EXPECT_EQ(PLIKE(1, p, r.d, r.ws, r.f.XLOGL, r.f.ISING, r.IMETH, r.nthreads), AR_OK);
            if (r.f.ISING == 0) ROBVAR(p, r.d.NSTRAT, r.ws, r.files.print, r.f.IDSGN);
        }
        fitted = collect(r, p, r.f.XLOGL, r.f.ISING, r.f.IDSGN);
        return true;
    }

    // PLIKE with residuals by the method `imeth` and ROBVAR at other
    // coefficients, on the model's list as loaded.
    Values at(const std::vector<double>& beta, int imeth) {
        Run& r = *run;
        const int32_t p = r.m.NBETA;
        for (int32_t k = 1; k <= p; ++k) r.ws.BETA(k) = beta[std::size_t(k - 1)];
        double xlogl = 0.0;
        int32_t ising = 0, idsgn = 0;
        EXPECT_EQ(PLIKE(1, p, r.d, r.ws, xlogl, ising, imeth, r.nthreads), AR_OK);
        if (ising == 0) ROBVAR(p, r.d.NSTRAT, r.ws, r.files.print, idsgn);
        return collect(r, p, xlogl, ising, idsgn);
    }

    std::unique_ptr<Run> run = std::make_unique<Run>();
    Values fitted;
};

const char* const kReferenceCases[] = {"heart", "cgd", "pbcseq", "bladder", "cohort"};

}  // namespace

// The fast residuals against the exact ones on the reference cases, on the
// exact method's list, at each model's fit and at half of it.
TEST(MethodAgreement, ReferenceCasesFastResidualsOnOneList) {
    Largest L;
    TempDir dir;
    for (const char* name : kReferenceCases) {
        ReferenceCase c(name, METHOD_EXACT, 1, dir);
        int models = 0;
        while (c.next()) {
            const std::string where = std::string(name) + " model " + std::to_string(++models);
            if (c.run->m.NBETA == 0 || c.run->f.ISING != 0) continue;
            std::vector<double> half = c.fitted.beta;
            for (double& b : half) b /= 2;
            for (const auto& beta : {c.fitted.beta, half})
                compare(c.at(beta, METHOD_FAST), c.at(beta, METHOD_EXACT), false, L, where + " " + beta_text(beta));
        }
        EXPECT_GE(models, 2) << name;
    }
}

// Fast against exact, each loading and ordering as the program does, on every model of
// the reference cases: the fits (the iterations, the null and final log
// likelihoods, the coefficients, both covariances, the residuals and the
// hazards), and the evaluation at half the exact fit's coefficients, where
// the score is far from zero. (With the ties in another order, COVB differed by
// up to 1.6e-12 relative on pbcseq and cohort, RCOVB by up to 3.7e-12.)
TEST(MethodAgreement, ReferenceCasesWithinTolerance) {
    Largest L;
    TempDir dir;
    for (const char* name : kReferenceCases) {
        ReferenceCase exact(name, METHOD_EXACT, 1, dir), fast(name, METHOD_FAST, 4, dir);
        int models = 0;
        while (exact.next()) {
            ASSERT_TRUE(fast.next()) << name;
            const std::string where = std::string(name) + " model " + std::to_string(++models);
            ASSERT_EQ(exact.run->IMETH, METHOD_EXACT);
            ASSERT_EQ(fast.run->IMETH, METHOD_FAST);
            const FitResult &fe = exact.run->f, &ff = fast.run->f;
            EXPECT_EQ(ff.NITER, fe.NITER) << where;
            EXPECT_EQ(ff.ICONV, fe.ICONV) << where;
            L.check("XLOGL0", rel_scalar(ff.XLOGL0, fe.XLOGL0), where);
            compare(fast.fitted, exact.fitted, true, L, where + " fitted");
            if (exact.run->m.NBETA == 0 || fe.ISING != 0) continue;
            std::vector<double> half = exact.fitted.beta;
            for (double& b : half) b /= 2;
            compare(fast.at(half, METHOD_FAST), exact.at(half, METHOD_EXACT), false, L, where + " at half the fit");
        }
        EXPECT_FALSE(fast.next()) << name;
        EXPECT_GE(models, 2) << name;
    }
}

// ---------------------------------------------------------------------------
// Adversarial inputs for the fast residuals: shapes where the terms of the
// running sums span many orders of magnitude, between blocks or within one.

namespace {

// A generated survey data set: 4 strata of 3 PSUs, subjects of one block each,
// one to three records a subject (about a sixth of the later ones overlapping
// the one before), one event at most a record, about 8 % zero weights and 4 %
// of the records outside the subpopulation. Covariate 1 is mean + spread z;
// covariate 2 is the linear predictor's level over `scale`, so that at beta
// (b1, scale) the record's level is the block's level plus one that moves
// linearly from `early` for a record starting at time 0 to `late` for one
// starting at the last time, plus a uniform jitter of +-1. (With a level L,
// S1 and S2 of the likelihood hold about e^L x and e^L x^2: the covariates
// stay near 1 so that they do not overflow.) With `window`, the records that
// start at a time t with t mod 6 = 3 last one time unit and have the level
// `window` added: S0 rises and falls again with each such window. Times are
// integers 0..times, so with few times the ties are heavy.
struct Shape {
    const char* name;
    std::vector<double> block_level;
    double early, late;
    int times, per_block;
    double scale, mean, spread;
    std::vector<std::vector<double>> betas;
    double window = 0;
};

std::vector<Rec> shape_records(const Shape& sh, uint32_t seed) {
    Uniform u(seed);
    std::vector<Rec> recs;
    int subject = 0;
    for (std::size_t b = 0; b < sh.block_level.size(); ++b)
        for (int i = 0; i < sh.per_block; ++i) {
            ++subject;
            const double w = u() < 0.08 ? 0.0 : 0.5 + 2 * u();
            const int nrec = 1 + u.below(3);
            double t = u.below(sh.times);
            for (int j = 0; j < nrec && t < sh.times; ++j) {
                Rec rc;
                rc.subject = subject;
                rc.stratum = 1 + subject % 4;
                rc.psu = 1 + (subject / 4) % 3;
                rc.w = w;
                rc.block = int(b) + 1;
                rc.start = j > 0 && t >= 1 && u() < 0.17 ? t - 1 : t;
                rc.stop = std::min<double>(sh.times, rc.start + 1 + u.below(std::max(1, sh.times / 3)));
                const bool in_window = sh.window != 0 && int(rc.start) % 6 == 3;
                if (in_window) rc.stop = rc.start + 1;
                t = rc.stop;
                rc.events = u() < 0.35 ? 1 : 0;
                rc.sub = u() < 0.04 ? 0 : 1;
                const double level = sh.block_level[b] + sh.early + (sh.late - sh.early) * rc.start / sh.times +
                                     (in_window ? sh.window : 0.0);
                rc.x = {sh.mean + sh.spread * std::sqrt(-2 * std::log(1 - u())) * std::cos(6.283185307179586 * u()),
                        (level + 2 * u() - 1) / sh.scale};
                recs.push_back(rc);
            }
        }
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
        return std::tie(a.stratum, a.psu, a.subject) < std::tie(b.stratum, b.psu, b.subject);
    });
    return recs;
}

const Shape kShapes[] = {
    // the level of the linear predictor jumps by up to 700 between blocks, both ways
    {"block shifts", {0, 700, -700, 0, 350, -350}, 0, 0, 40, 50, 700, 0, 1, {{0.5, 700}, {-0.7, 700}}},
    // low-risk records early, high-risk ones entering later: S0 grows 1e34-fold
    {"high risk late", {0}, -40, 40, 60, 300, 40, 0, 1, {{0.5, 40}, {0.2, 40}}},
    // risk scores from 1e-300 to 1e300 in one block, rising with the entry time
    {"risk 1e-300 to 1e300", {0}, -690, 690, 80, 300, 690, 0, 1, {{0.3, 690}}},
    // high-risk records exit early, very low-risk ones enter after them
    {"low risk late", {0}, 15, -15, 60, 300, 15, 0, 1, {{0.5, 15}}},
    // a covariate with mean 1e4 and spread 1e-2 (its coefficient moves the level by +-60)
    {"mean 1e4, spread 1e-2", {0, 0}, 0, 0, 50, 200, 1, 1e4, 1e-2, {{0.006, 1}, {-0.006, 1}, {0, 0.3}}},
    // heavy ties: five distinct times, the level rising across them
    {"heavy ties", {0, 30}, -20, 20, 5, 300, 20, 0, 1, {{0.5, 20}}},
    // high-risk records at risk in short windows: S0 rising and falling 1e11-fold, many times
    // (not more: the likelihood's S0 keeps the rounding of their exits)
    {"high-risk windows", {0}, 0, 0, 90, 400, 25, 0, 1, {{0.5, 25}}, 25},
    // the same windows over a level rising by 1e26: the segments' totals falling too
    {"windows over a rising level", {0}, -30, 30, 90, 400, 60, 0, 1, {{0.5, 60}}, 25},
};

// The largest difference of a matrix relative to its largest element.
double rel_to_largest(const std::vector<double>& a, const std::vector<double>& b) { return rel_vector(a, b); }

}  // namespace

// The same under Efron's approximation: the tied events' reduced sums are the
// running sums' terms, and their own records' shares are formed alike by both.
TEST(MethodAgreement, StressSetWithinToleranceUnderEfron) {
    StressSet s;
    Largest L;
    for (const auto& beta : kStressBetas) {
        const std::string where = beta_text(beta) + ", efron";
        const Values exact = evaluate(*s.f, METHOD_EXACT, 1, beta, TIES_EFRON);
        compare(evaluate(*s.f, METHOD_FAST, 1, beta, TIES_EFRON), exact, false, L, where);
        L.check("RCOVB (largest element)", rel_to_largest(evaluate(*s.f, METHOD_FAST, 5, beta, TIES_EFRON).rcovb, exact.rcovb),
                where + ", 5 threads");
        // Efron's differs from Breslow's on the set's ties
        EXPECT_NE(exact.xlogl, evaluate(*s.f, METHOD_EXACT, 1, beta).xlogl) << where;
    }
}

namespace {

// f(fixture, shape, ties) for each adversarial shape under each ties option,
// the shape's records loaded with every record listed.
template <class F>
void each_shape(F&& f) {
    for (int ities : {TIES_BRESLOW, TIES_EFRON})
        for (const Shape& sh : kShapes) {
            const std::vector<Rec> recs = shape_records(sh, 7001);
            EstFixture fx(int32_t(recs.size()), 2, count_events(recs) + 1);
            ASSERT_TRUE(fx.ok);
            fx.load(recs, 2, true);
            f(fx, sh, ities);
        }
}

// The model checks formed directly: every sum over a record's groups at
// risk taken by a loop over them (of the order of the records times the
// groups), from the walk's per-group values (increments, means, Efron's
// shares, the transform) that the checks keep; the information of the test
// from the same loops; the efficient score's subject totals, their sum and
// the design-based chi-squares of the with-replacement PSU totals. Beside
// each value its size, against which the checks' value is measured: that of
// the sums it is formed from, a record's (x - C) times its span's sum of
// increments and the span's sum of increments times (XR - C), with C the
// block's first mean (the part of a record's terms that the running sums
// hold), plus its own terms, and the sums of these sizes over records.
struct DirectChecks {
    std::vector<double> mart, score, schoen, dfbeta, ueff, chids, chicl;
    std::vector<double> mart_size, score_size, dfbeta_size, ueff_size;
};

// Solve a x = b for the small symmetric matrix a (n x n by columns) by
// Gauss-Jordan elimination with partial pivoting; false when singular.
bool solve_small(int n, std::vector<double> a, std::vector<double>& b) {
    for (int c = 0; c < n; ++c) {
        int best = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(a[std::size_t(i + c * n)]) > std::fabs(a[std::size_t(best + c * n)])) best = i;
        if (a[std::size_t(best + c * n)] == 0.0) return false;
        for (int j = 0; j < n; ++j) std::swap(a[std::size_t(best + j * n)], a[std::size_t(c + j * n)]);
        std::swap(b[std::size_t(best)], b[std::size_t(c)]);
        for (int i = 0; i < n; ++i) {
            if (i == c) continue;
            const double f = a[std::size_t(i + c * n)] / a[std::size_t(c + c * n)];
            for (int j = 0; j < n; ++j) a[std::size_t(i + j * n)] -= f * a[std::size_t(c + j * n)];
            b[std::size_t(i)] -= f * b[std::size_t(c)];
        }
    }
    for (int i = 0; i < n; ++i) b[std::size_t(i)] /= a[std::size_t(i + i * n)];
    return true;
}

DirectChecks direct_checks(const Run& run, const ModelChecks& c) {
    const Workspace& ws = run.ws;
    const EventGroups& gr = c.gr;
    const int32_t p = c.p;
    const std::size_t P = std::size_t(p), n = std::size_t(c.nrec), PP = P * P;
    DirectChecks o;
    o.mart.assign(n, 0.0), o.mart_size.assign(n, 0.0);
    o.score.assign(n * P, 0.0), o.schoen.assign(n * P, 0.0), o.dfbeta.assign(n * P, 0.0);
    o.score_size.assign(n * P, 0.0), o.dfbeta_size.assign(n * P, 0.0);
    double gsum = 0.0;
    for (int32_t j = 1; j <= gr.G; ++j) gsum += double(gr.nev[std::size_t(j)]) * gr.g[std::size_t(j)];
    const double gmean = gsum / double(c.NEVFIT);
    auto gc = [&](std::size_t j) { return gr.g[j] - gmean; };
    std::vector<double> info(4 * PP, 0.0), ugam(P, 0.0);  // I11, I21, I22 (p x p each), then unused
    std::vector<double> zu(std::size_t(run.d.NSUBJ) * P, 0.0), zg(zu.size(), 0.0), zsize(zu.size(), 0.0);
    std::vector<double> u(P), ug(P), usize(P), ugsize(P);
    for (std::size_t r = 0; r < n; ++r) {
        if (!c.FIT[r]) continue;
        const int32_t rec = int32_t(r) + 1;
        const double w = double(ws.KSUBP(rec)) * ws.WSUBJ(ws.KSUBJ(rec)), ex = c.EX[r];
        const std::size_t f = std::size_t(c.GBASE[r]) + 1, J = std::size_t(c.GEX[r]);
        const std::size_t a = std::max<std::size_t>(std::size_t(c.GENT[r]), f - 1);
        const int32_t dr = c.NEVR[r];
        const double c1 = dr > 0 ? gr.c1[J] : 0.0;
        double A = 0.0, Ag = 0.0, Agg = 0.0;
        // B, Bg: the sums of dh (x - XR), dh g (x - XR); Bc, Bgc: of dh (XR - C), dh g (XR - C)
        std::vector<double> B(P, 0.0), Bg(P, 0.0), Bc(P, 0.0), Bgc(P, 0.0);
        const double* x = ws.X.col(rec);
        const double* C = &gr.xr[f * P];
        for (std::size_t j = a + 1; j <= J; ++j) {
            const double dh = gr.dh[j], g = gc(j);
            A += dh;
            Ag += dh * g;
            Agg += dh * g * g;
            for (std::size_t k = 0; k < P; ++k) {
                const double t = dh * (x[k] - gr.xr[j * P + k]), tc = dh * (gr.xr[j * P + k] - C[k]);
                B[k] += t, Bg[k] += t * g, Bc[k] += tc, Bgc[k] += tc * g;
            }
        }
        o.mart[r] = double(dr) - ex * (A - c1);
        o.mart_size[r] = double(dr) + ex * (A + std::fabs(c1));
        const double gJ = dr > 0 ? gc(J) : 0.0;
        for (std::size_t k = 0; k < P; ++k) {
            const double own = dr > 0 ? double(dr) * (x[k] - gr.xe[J * P + k]) : 0.0;
            const double tied = c1 != 0.0 ? ex * (c1 * x[k] - gr.c1x[J * P + k]) : 0.0;
            u[k] = own - ex * B[k] + tied;
            ug[k] = gJ * own - ex * Bg[k] + gJ * tied;
            usize[k] = std::fabs(own) + std::fabs(tied) + ex * (std::fabs(x[k] - C[k]) * A + std::fabs(Bc[k]));
            ugsize[k] = std::fabs(gJ) * (std::fabs(own) + std::fabs(tied)) +
                        ex * (std::fabs(x[k] - C[k]) * std::fabs(Ag) + std::fabs(Bgc[k]));
            o.schoen[r * P + k] = own;
            o.score[r * P + k] = u[k];
            o.score_size[r * P + k] = usize[k];
            ugam[k] += w * gJ * own;
        }
        for (int32_t k = 1; k <= p; ++k)
            for (int32_t l = 1; l <= p; ++l) {
                o.dfbeta[r * P + std::size_t(k - 1)] += w * ws.COVB(k, l) * u[std::size_t(l - 1)];
                o.dfbeta_size[r * P + std::size_t(k - 1)] += w * std::fabs(ws.COVB(k, l)) * usize[std::size_t(l - 1)];
            }
        const double h[3] = {w * ex * (A - c1), w * ex * (Ag - gJ * c1), w * ex * (Agg - gJ * gJ * c1)};
        for (int m = 0; m < 3; ++m)
            for (std::size_t l = 0; l < P; ++l)
                for (std::size_t k = 0; k < P; ++k) info[std::size_t(m) * PP + k + l * P] += h[m] * (x[k] - C[k]) * (x[l] - C[l]);
        const std::size_t s = std::size_t(ws.KSUBJ(rec) - 1);
        for (std::size_t k = 0; k < P; ++k) {
            zu[s * P + k] += w * u[k], zg[s * P + k] += w * ug[k];
            zsize[s * P + k] += w * (ugsize[k] + usize[k]);
        }
    }
    for (int32_t j = 1; j <= gr.G; ++j) {
        const std::size_t J = std::size_t(j);
        const double g = gc(J), wt[3] = {gr.wev[J], gr.wev[J] * g, gr.wev[J] * g * g};
        for (int m = 0; m < 3; ++m)
            for (std::size_t u2 = 0; u2 < PP; ++u2) info[std::size_t(m) * PP + u2] -= wt[m] * gr.v[J * PP + u2];
    }
    // K = I21 I11^-1 (both symmetric): row k of K solves I11 y = row k of I21
    std::vector<double> K(PP, 0.0);
    const std::vector<double> i11(info.begin(), info.begin() + std::ptrdiff_t(PP));
    for (std::size_t k = 0; k < P; ++k) {
        std::vector<double> y(P);
        for (std::size_t l = 0; l < P; ++l) y[l] = info[PP + k + l * P];
        EXPECT_TRUE(solve_small(p, i11, y));
        for (std::size_t l = 0; l < P; ++l) K[k + l * P] = y[l];
    }
    // the classical chi-squares: ugam_k^2 over the diagonal of the Schur complement
    o.chicl.assign(P, 0.0);
    for (std::size_t k = 0; k < P; ++k) {
        double sk = info[2 * PP + k + k * P];
        for (std::size_t m = 0; m < P; ++m) sk -= K[k + m * P] * info[PP + m + k * P];
        o.chicl[k] = ugam[k] * ugam[k] / sk;
    }
    // the subjects' efficient scores, their PSU totals within strata
    o.ueff.assign(P, 0.0), o.ueff_size.assign(P, 0.0);
    std::vector<double> sig(P, 0.0);
    int32_t g = 0, sj = 0;
    for (int32_t h = 1; h <= run.d.NSTRAT; ++h) {
        const int32_t nh = ws.NPSUST(h);
        std::vector<double> zs(P, 0.0);
        std::vector<std::vector<double>> zp;
        for (int32_t i = 1; i <= nh; ++i) {
            ++g;
            zp.emplace_back(P, 0.0);
            for (int32_t v = 1; v <= ws.NSUBPS(g); ++v, ++sj)
                for (std::size_t k = 0; k < P; ++k) {
                    double z = zg[std::size_t(sj) * P + k];
                    double zsz = zsize[std::size_t(sj) * P + k];
                    for (std::size_t l = 0; l < P; ++l) {
                        z -= K[k + l * P] * zu[std::size_t(sj) * P + l];
                        zsz += std::fabs(K[k + l * P]) * zsize[std::size_t(sj) * P + l];
                    }
                    zp.back()[k] += z, zs[k] += z, o.ueff[k] += z, o.ueff_size[k] += zsz;
                }
        }
        for (std::size_t k = 0; k < P; ++k) {
            for (const auto& z : zp) sig[k] += double(nh) / double(nh - 1) * z[k] * z[k];
            sig[k] -= zs[k] * zs[k] / double(nh - 1);
        }
    }
    o.chids.assign(P, 0.0);
    for (std::size_t k = 0; k < P; ++k) o.chids[k] = o.ueff[k] * o.ueff[k] / sig[k];
    return o;
}

std::vector<double> plain(const RecordValues& v) { return std::vector<double>(v.begin(), v.end()); }

// The largest of |a - b| / size over the elements, 0 where both are equal.
double rel_to_size(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& size) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) worst = std::max(worst, std::fabs(a[i] - b[i]) / size[i]);
    return worst;
}

}  // namespace

// Fast against exact on the adversarial shapes, each on one thread and on
// several: each element of the robust covariance within 1e-12 of the exact
// one relative to the largest element (and relative to its own row and
// column's diagonal), the residuals per covariate, and the thread count
// changing no bit.
TEST(MethodAgreement, AdversarialShapesWithinTolerance) {
    Largest L;
    each_shape([&](EstFixture& f, const Shape& sh, int ities) {
        for (const auto& beta : sh.betas) {
            const std::string where =
                std::string(sh.name) + ", " + beta_text(beta) + (ities == TIES_EFRON ? ", efron" : "");
            SCOPED_TRACE(where);
            const Values exact = evaluate(f, METHOD_EXACT, 1, beta, ities);
            ASSERT_EQ(exact.ising, 0) << where;
            ASSERT_EQ(exact.idsgn, 0) << where;
            for (int threads : {1, 6}) {
                const Values fast = evaluate(f, METHOD_FAST, threads, beta, ities);
                compare(fast, exact, false, L, where + ", " + std::to_string(threads) + " threads");
                L.check("RCOVB (largest element)", rel_to_largest(fast.rcovb, exact.rcovb), where);
                if (threads > 1) {
                    const Values one = evaluate(f, METHOD_FAST, 1, beta, ities);
                    EXPECT_EQ(differ_bits(fast.resid, one.resid), 0) << where;
                    EXPECT_EQ(differ_bits(fast.rcovb, one.rcovb), 0) << where;
                }
            }
        }
    });
}

// The model checks on the same shapes against the direct sums, under both
// ties and every transform of time, on one thread and on six: the records'
// martingale, score, Schoenfeld and dfbeta residuals within 1e-12 of their
// size, the efficient score's total within 1e-10 of its size, the
// chi-squares (classical and design-based, per covariate) within 1e-8
// relative; and the thread count changing no bit. (The test's information is
// a difference of sums over records and over groups, both centred at the
// block's first mean: where the mean drifts across the covariate's range
// within a block, as with risk scores from 1e-300 to 1e300, the difference
// is some 10^6 times smaller than its parts, and the last digits of the
// sums, the same to 1e-15 in both, move the totals and the chi-squares by
// about 1e-11 and 5e-9.)
TEST(MethodAgreement, ChecksOnAdversarialShapesEqualDirectSums) {
    Largest L;
    Largest T(1e-10);
    Largest X(1e-8);
    each_shape([&](EstFixture& f, const Shape& sh, int ities) {
        cox::Run& run = f.run;
        run.opt.ties = ities;
        for (const auto& beta : sh.betas) {
            const Values fitted = evaluate(f, METHOD_FAST, 1, beta, ities);
            ASSERT_EQ(fitted.ising, 0);
            for (int transform : {PH_KM, PH_RANK, PH_IDENTITY, PH_LOG}) {
                const std::string where = std::string(sh.name) + ", " + beta_text(beta) +
                                          (ities == TIES_EFRON ? ", efron" : "") + ", transform " +
                                          std::to_string(transform);
                SCOPED_TRACE(where);
                ModelChecks one;
                for (int threads : {1, 6}) {
                    run.nthreads = threads;
                    ModelChecks c;
                    ASSERT_TRUE(MODEL_CHECKS(run, transform, CHECK_RESIDUALS, c));
                    if (threads == 1) {
                        const DirectChecks o = direct_checks(run, c);
                        L.check("martingale", rel_to_size(c.MART, o.mart, o.mart_size), where);
                        L.check("score", rel_to_size(plain(c.SCORE), o.score, o.score_size), where);
                        L.check("Schoenfeld", rel_vector(plain(c.SCHOEN), o.schoen), where);
                        L.check("dfbeta", rel_to_size(plain(c.DFBETA), o.dfbeta, o.dfbeta_size), where);
                        T.check("efficient score total",
                                rel_to_size(c.UEFF, o.ueff, o.ueff_size), where);
                        for (std::size_t k = 0; k < 2; ++k) {
                            X.check("classical chi-square", rel_scalar(c.CHICL[k], o.chicl[k]), where);
                            X.check("design-based chi-square", rel_scalar(c.CHIDS[k], o.chids[k]), where);
                        }
                        one = c;
                        continue;
                    }
                    for (const auto& [a, b] : {std::pair{&c.SCORE, &one.SCORE}, {&c.DFBETA, &one.DFBETA},
                                               {&c.SCHOEN, &one.SCHOEN}})
                        EXPECT_EQ(differ_bits(plain(*a), plain(*b)), 0);
                    for (const auto& [a, b] : {std::pair{&c.MART, &one.MART}, {&c.CHICL, &one.CHICL},
                                               {&c.CHIDS, &one.CHIDS}, {&c.UEFF, &one.UEFF}})
                        EXPECT_EQ(differ_bits(*a, *b), 0);
                }
            }
        }
    });
}
