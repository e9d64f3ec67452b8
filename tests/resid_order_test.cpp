// The score residuals must be the sums of the straightforward pass
// (tests/resid_oracle.h) to the last bit: at every event, the records at risk in
// increasing record number each subtract their term from their subject's
// residual, the event's own term first.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimation/plike.h"
#include "tests/estimation_fixture.h"
#include "tests/resid_oracle.h"

using namespace cox;
using coxtest::EstFixture;
using coxtest::Rec;
using coxtest::straightforward;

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
