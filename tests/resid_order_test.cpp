// The score residuals must be the sums of the straightforward pass to the last
// bit: at every event, the records at risk in increasing record number each
// subtract their term from their subject's residual, the event's own term first.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimation/plike.h"
#include "tests/estimation_fixture.h"

using namespace cox;
using coxtest::EstFixture;
using coxtest::Rec;

namespace {

// The residual pass as written: a scan of every record's at-risk flag at every
// event, on the same workspace arrays and in the same order of operations.
std::vector<double> straightforward(Workspace& ws, const DataCounts& d, int32_t p) {
    std::vector<int> at(std::size_t(d.NREC) + 1, 0);
    std::vector<double> res((std::size_t(d.NSUBJ) + 1) * std::size_t(p), 0.0), s1(std::size_t(p) + 1, 0.0),
        xbar(std::size_t(p) + 1, 0.0), ex(std::size_t(d.NREC) + 1, 0.0);
    auto R = [&](int32_t k, int32_t s) -> double& { return res[std::size_t(s) * std::size_t(p) + std::size_t(k - 1)]; };
    double s0 = 0.0;
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        const int32_t r = ws.EREC(e), s = ws.KSUBJ(r);
        const double w = ws.KSUBP(r) * ws.WSUBJ(s);
        if (w <= 0.0) continue;
        if (ws.ETYPE(e) == 3 || ws.ETYPE(e) == 2) {
            const bool entry = ws.ETYPE(e) == 3;
            at[std::size_t(r)] = entry ? 1 : 0;
            if (entry) {
                double eta = 0.0;
                for (int32_t k = 1; k <= p; ++k) eta = eta + ws.X(k, r) * ws.BETA(k);
                ex[std::size_t(r)] = std::exp(eta);
            }
            const double h = w * ex[std::size_t(r)];
            s0 = entry ? s0 + h : s0 - h;
            for (int32_t k = 1; k <= p; ++k) {
                const double t = h * ws.X(k, r);
                s1[std::size_t(k)] = entry ? s1[std::size_t(k)] + t : s1[std::size_t(k)] - t;
            }
            continue;
        }
        const double c = w / s0;
        for (int32_t k = 1; k <= p; ++k) {
            xbar[std::size_t(k)] = s1[std::size_t(k)] / s0;
            R(k, s) = R(k, s) + (ws.X(k, r) - xbar[std::size_t(k)]);
        }
        for (int32_t q = 1; q <= d.NREC; ++q) {
            if (at[std::size_t(q)] != 1) continue;
            const double dq = c * ex[std::size_t(q)];
            for (int32_t m = 1; m <= p; ++m)
                R(m, ws.KSUBJ(q)) = R(m, ws.KSUBJ(q)) - (ws.X(m, q) - xbar[std::size_t(m)]) * dq;
        }
    }
    return res;
}

}  // namespace

TEST(ResidualOrder, SameBitsAsTheScanOfEveryRecordAtEveryEvent) {
    std::mt19937 gen(20261222);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        const int nsubj = 5 + int(u(gen) * 60);
        const int32_t p = 1 + int32_t(u(gen) * 3);
        std::vector<Rec> recs;
        for (int s = 1; s <= nsubj; ++s) {
            const int nr = 1 + int(u(gen) * 4);
            const double w = u(gen) < 0.1 ? 0.0 : 0.2 + u(gen);
            double t = std::floor(u(gen) * 5);
            for (int k = 0; k < nr; ++k) {
                Rec rc;
                rc.subject = s;
                rc.psu = (s + 1) / 2;
                rc.stratum = 1 + s / 20;
                rc.w = w;
                rc.block = 1 + int(u(gen) * 2);
                // consecutive intervals, or (sometimes) one overlapping the last
                const double start = u(gen) < 0.3 ? std::max(0.0, t - 2) : t;
                rc.start = start;
                rc.stop = start + 1 + std::floor(u(gen) * 4);  // integer times: many ties
                t = rc.stop;
                rc.events = u(gen) < 0.4 ? 1 + int(u(gen) * 2) : 0;
                rc.sub = u(gen) < 0.1 ? 0 : 1;
                for (int32_t j = 0; j < p; ++j) rc.x.push_back(std::floor(u(gen) * 8) / 4 - 1);
                recs.push_back(rc);
            }
        }
        EstFixture f(int32_t(recs.size()), 4, 4 * int32_t(recs.size()));
        f.load(recs, p);
        std::vector<double> beta;
        for (int32_t j = 0; j < p; ++j) beta.push_back(u(gen) - 0.5);
        f.set_beta(beta);
        double xlogl = 0.0;
        int32_t ising = 0;
        ASSERT_EQ(PLIKE(1, p, f.run.d, f.run.ws, xlogl, ising), AR_OK);
        const std::vector<double> want = straightforward(f.run.ws, f.run.d, p);
        int differ = 0;
        for (int32_t s = 1; s <= f.run.d.NSUBJ; ++s)
            for (int32_t k = 1; k <= p; ++k)
                if (f.run.ws.RESID(k, s) != want[std::size_t(s) * std::size_t(p) + std::size_t(k - 1)]) ++differ;
        EXPECT_EQ(differ, 0) << "trial " << trial;
    }
}
