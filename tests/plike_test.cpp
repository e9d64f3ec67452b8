#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "estimation/plike.h"
#include "tests/estimation_fixture.h"

using namespace cox;
using namespace coxtest;

namespace {

// The hand-worked Breslow quantities of the five records at coefficient b.
struct Hand {
    double xlogl, score, info, resid[5];
    explicit Hand(double b) {
        const double e = std::exp(b);
        const double s5 = 2 * e + 3, m5 = 2 * e / s5, c5 = 3 / s5;  // t = 5: events of weight 1 + 2
        const double s8 = e + 1, m8 = e / s8, c8 = 1 / s8;          // t = 8: one event of weight 1
        xlogl = (b - std::log(s5)) + 2 * (0 - std::log(s5)) + (0 - std::log(s8));
        score = (1 - m5) + 2 * (0 - m5) + (0 - m8);
        info = 3 * (m5 - m5 * m5) + (m8 - m8 * m8);
        resid[0] = (1 - m5) - c5 * e * (1 - m5);
        resid[1] = (0 - m5) - c5 * (0 - m5);
        resid[2] = -c8 * e * (1 - m8);
        resid[3] = (0 - m8) - c5 * (0 - m5) - c8 * (0 - m8);
        resid[4] = -c5 * e * (1 - m5);
    }
};

int plike(EstFixture& f, int32_t iresid) {
    return PLIKE(iresid, f.run.m.NBETA, f.run.d, f.run.ws, f.run.f.XLOGL, f.run.f.ISING);
}

}  // namespace

TEST(PLike, HandWorkedRiskSetsTiesAndWeights) {
    // at b = 0 by hand: S0(5) = 5, xbar(5) = 0.4; S0(8) = 2, xbar(8) = 0.5
    const Hand h0(0.0);
    EXPECT_NEAR(h0.xlogl, -3 * std::log(5.0) - std::log(2.0), 1e-15);
    EXPECT_NEAR(h0.score, -0.7, 1e-15);
    EXPECT_NEAR(h0.info, 0.97, 1e-15);
    const double r0[5] = {0.24, -0.16, -0.25, -0.01, -0.36};
    for (int s = 0; s < 5; ++s) EXPECT_NEAR(h0.resid[s], r0[s], 1e-15);

    for (double b : {0.0, 0.7, -1.3}) {
        SCOPED_TRACE(b);
        EstFixture f;
        f.load(hand_records(), 1);
        f.set_beta({b});
        ASSERT_EQ(plike(f, 1), AR_OK);
        const Hand h(b);
        Workspace& ws = f.run.ws;
        EXPECT_EQ(f.run.f.ISING, 0);
        EXPECT_TRUE(near_rel(f.run.f.XLOGL, h.xlogl, 1e-14));
        EXPECT_TRUE(near_rel(ws.SCORE(1), h.score, 1e-14));
        EXPECT_TRUE(near_rel(ws.COVB(1, 1), 1 / h.info, 1e-14));
        for (int s = 1; s <= 5; ++s) EXPECT_TRUE(near_rel(ws.RESID(1, s), h.resid[s - 1], 1e-13)) << s;
        const double x[5] = {1, 0, 1, 0, 1};
        for (int r = 1; r <= 5; ++r) EXPECT_EQ(ws.EXPXB(r), std::exp(x[r - 1] * b)) << r;
        for (int r = 1; r <= 5; ++r) EXPECT_EQ(ws.IWORK(r), 0);  // every record has left
    }
}

TEST(PLike, TwoEventsOfOneRecordAddTwoTerms) {
    EstFixture f;
    std::vector<Rec> recs = hand_records();
    recs[0].events = 2;
    f.load(recs, 1);
    f.set_beta({0.0});
    ASSERT_EQ(plike(f, 0), AR_OK);
    // one more event of weight 1 at t = 5 with x = 1: + ln(1/5), + 0.6, + 0.24
    EXPECT_NEAR(f.run.f.XLOGL, -4 * std::log(5.0) - std::log(2.0), 1e-14);
    EXPECT_NEAR(f.run.ws.SCORE(1), -0.1, 1e-14);
    EXPECT_NEAR(f.run.ws.COVB(1, 1), 1 / 1.21, 1e-14);
}

// A second block on the same times has its own risk sets: every sum doubles.
// Mixing the blocks would double S0 instead and change every term.
TEST(PLike, BlocksWithTheSameTimesDoNotMix) {
    EstFixture f;
    std::vector<Rec> recs = hand_records(1, 1), two = hand_records(2, 6);
    recs.insert(recs.end(), two.begin(), two.end());
    f.load(recs, 1);
    f.set_beta({0.4});
    ASSERT_EQ(plike(f, 1), AR_OK);
    const Hand h(0.4);
    EXPECT_TRUE(near_rel(f.run.f.XLOGL, 2 * h.xlogl, 1e-14));
    EXPECT_TRUE(near_rel(f.run.ws.SCORE(1), 2 * h.score, 1e-14));
    EXPECT_TRUE(near_rel(f.run.ws.COVB(1, 1), 1 / (2 * h.info), 1e-14));
    for (int s = 1; s <= 10; ++s) EXPECT_TRUE(near_rel(f.run.ws.RESID(1, s), h.resid[(s - 1) % 5], 1e-13)) << s;
}

// Records outside the subpopulation and subjects of weight 0 or below are in the
// list here, with covariates that would overflow exp if they were ever used.
TEST(PLike, RecordsWithoutWeightChangeNothing) {
    std::vector<Rec> recs = hand_records();
    for (auto [sub, w] : {std::pair{0, 1.0}, {1, 0.0}, {1, -2.0}, {0, -1.0}}) {
        Rec rc;
        rc.start = 0;
        rc.stop = 9;
        rc.events = 1;
        rc.subject = rc.psu = int(recs.size()) + 1;
        rc.sub = sub;
        rc.w = w;
        rc.x = {1000.0};
        recs.push_back(rc);
    }
    EstFixture f;
    for (int r = 1; r <= 9; ++r) f.run.ws.EXPXB(r) = -1.0;
    f.load(recs, 1, /*list_all=*/true);
    f.set_beta({0.7});
    ASSERT_EQ(plike(f, 1), AR_OK);
    const Hand h(0.7);
    EXPECT_TRUE(near_rel(f.run.f.XLOGL, h.xlogl, 1e-14));
    EXPECT_TRUE(near_rel(f.run.ws.SCORE(1), h.score, 1e-14));
    EXPECT_TRUE(near_rel(f.run.ws.COVB(1, 1), 1 / h.info, 1e-14));
    for (int s = 1; s <= 5; ++s) EXPECT_TRUE(near_rel(f.run.ws.RESID(1, s), h.resid[s - 1], 1e-13)) << s;
    for (int s = 6; s <= 9; ++s) EXPECT_EQ(f.run.ws.RESID(1, s), 0.0) << s;
    for (int r = 6; r <= 9; ++r) EXPECT_EQ(f.run.ws.EXPXB(r), -1.0) << r;  // never set
}

TEST(PLike, NoCovariatesAndEmptyPass) {
    {
        EstFixture f;
        f.load(hand_records(), 0);
        f.run.ws.COVB(1, 1) = 99.0;
        ASSERT_EQ(plike(f, 1), AR_OK);
        EXPECT_NEAR(f.run.f.XLOGL, -3 * std::log(5.0) - std::log(2.0), 1e-14);
        EXPECT_EQ(f.run.f.ISING, 0);
        EXPECT_EQ(f.run.ws.COVB(1, 1), 99.0);  // nothing inverted
    }
    {
        // no event: a zero information, singular at its first pivot
        EstFixture f;
        std::vector<Rec> recs = hand_records();
        for (Rec& r : recs) r.events = 0;
        f.load(recs, 1);
        f.set_beta({0.3});
        ASSERT_EQ(plike(f, 1), AR_OK);
        EXPECT_EQ(f.run.f.XLOGL, 0.0);
        EXPECT_EQ(f.run.ws.SCORE(1), 0.0);
        EXPECT_EQ(f.run.f.ISING, 1);
    }
}

// The start-stop data sets against R (coxph, ties = "breslow", weights,
// strata(block)), at the coefficients 0 and at a point away from the optimum.
TEST(PLike, AgreesWithR) {
    for (const char* set : {"a", "b", "c"}) {
        for (const char* at : {"at0", "atb"}) {
            const std::string key = std::string(set) + "." + at + ".";
            SCOPED_TRACE(key);
            EstFixture f;
            f.load(read_cohort(std::string("cohort_") + set + ".csv"), 2);
            f.set_beta(rvalue(key + "beta"));
            ASSERT_EQ(plike(f, 1), AR_OK);
            Workspace& ws = f.run.ws;
            EXPECT_EQ(f.run.f.ISING, 0);
            EXPECT_TRUE(near_rel(f.run.f.XLOGL, rvalue(key + "loglik").at(0), 1e-12));
            expect_vector(ws.SCORE, 2, rvalue(key + "score"), 1e-10, "SCORE");
            expect_matrix(ws.COVB, 2, rvalue(key + "covb"), 1e-10, "COVB");
            const std::vector<double>& res = rvalue(key + "resid");
            ASSERT_EQ(res.size(), std::size_t(2 * f.run.d.NSUBJ));
            for (int32_t s = 1; s <= f.run.d.NSUBJ; ++s)
                for (int32_t k = 1; k <= 2; ++k)
                    EXPECT_TRUE(near_rel(ws.RESID(k, s), res[std::size_t(k - 1 + 2 * (s - 1))], 1e-10, 1e-13))
                        << "RESID(" << k << "," << s << ")";
            // the weighted residuals add up to the score
            for (int32_t k = 1; k <= 2; ++k) {
                double sum = 0;
                for (int32_t s = 1; s <= f.run.d.NSUBJ; ++s) sum += ws.WSUBJ(s) * ws.RESID(k, s);
                EXPECT_TRUE(near_rel(sum, ws.SCORE(k), 1e-12, 1e-12)) << k;
            }
        }
    }
}

// Many records with sparse risk sets spread over many words of the at-risk
// marks: the residuals, likelihood and score against a direct evaluation of the
// definitions, with risk sets found from the times (start < t <= stop, same block).
TEST(PLike, LargeFileAgainstTheDefinitions) {
    const int nrec = 9000;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Rec> recs;
    for (int r = 0; r < nrec; ++r) {
        Rec rc;
        rc.subject = r / 2 + 1;  // two records per subject
        rc.psu = rc.subject;
        rc.block = 1 + (r % 7 == 0);
        const double t0 = std::floor(u(gen) * 3000);
        rc.start = t0;
        rc.stop = t0 + 1 + std::floor(u(gen) * 12);
        rc.events = u(gen) < 0.3 ? 1 : 0;
        rc.w = 0.5 + u(gen);
        rc.sub = r % 11 == 0 ? 0 : 1;
        rc.x = {u(gen) - 0.5, std::floor(u(gen) * 3)};
        recs.push_back(rc);
    }
    EstFixture f(nrec, 4, nrec);
    // subject weights are taken from a subject's first record
    for (std::size_t r = 1; r < recs.size(); ++r)
        if (recs[r].subject == recs[r - 1].subject) recs[r].w = recs[r - 1].w;
    f.load(recs, 2);
    const double beta[2] = {0.8, -0.4};
    f.set_beta({beta[0], beta[1]});
    ASSERT_EQ(plike(f, 1), AR_OK);

    const int nsubj = nrec / 2;
    std::vector<double> eta(nrec), resid(2 * std::size_t(nsubj) + 2, 0.0);
    double xlogl = 0, score[2] = {0, 0};
    for (int q = 0; q < nrec; ++q) eta[q] = beta[0] * recs[q].x[0] + beta[1] * recs[q].x[1];
    auto in = [&](int q) { return recs[q].sub == 1 && recs[q].w > 0; };
    for (int i = 0; i < nrec; ++i) {
        if (!in(i) || recs[i].events == 0) continue;
        const double t = recs[i].stop, wi = recs[i].w;
        double s0 = 0, s1[2] = {0, 0};
        std::vector<int> risk;
        for (int q = 0; q < nrec; ++q)
            if (in(q) && recs[q].block == recs[i].block && recs[q].start < t && t <= recs[q].stop) {
                risk.push_back(q);
                s0 += recs[q].w * std::exp(eta[q]);
                for (int k = 0; k < 2; ++k) s1[k] += recs[q].w * std::exp(eta[q]) * recs[q].x[k];
            }
        const double xbar[2] = {s1[0] / s0, s1[1] / s0};
        xlogl += wi * (eta[i] - std::log(s0));
        for (int k = 0; k < 2; ++k) {
            score[k] += wi * (recs[i].x[k] - xbar[k]);
            resid[2 * std::size_t(recs[i].subject) + k] += recs[i].x[k] - xbar[k];
            for (int q : risk)
                resid[2 * std::size_t(recs[q].subject) + k] -= wi / s0 * std::exp(eta[q]) * (recs[q].x[k] - xbar[k]);
        }
    }
    Workspace& ws = f.run.ws;
    EXPECT_TRUE(near_rel(f.run.f.XLOGL, xlogl, 1e-11));
    for (int k = 1; k <= 2; ++k) EXPECT_TRUE(near_rel(ws.SCORE(k), score[k - 1], 1e-9, 1e-9));
    int bad = 0;
    for (int s = 1; s <= nsubj; ++s)
        for (int k = 1; k <= 2; ++k)
            if (!near_rel(ws.RESID(k, s), resid[2 * std::size_t(s) + std::size_t(k - 1)], 1e-10, 1e-12)) ++bad;
    EXPECT_EQ(bad, 0);
    for (int r = 1; r <= nrec; ++r) ASSERT_EQ(ws.IWORK(r), 0);
}

// exp above 709.7827128933839 ends the run, at or below its negative gives 0;
// the logarithm of a ratio that is not positive ends the run.
TEST(PLike, ArithmeticLimits) {
    const double lim = 709.7827128933839;
    struct Case {
        double x;      // covariate of record 1 (coefficient 1)
        bool event1;   // record 1 carries the event (else record 2, x = 0)
        bool alone;    // record 2 absent
        int status;
        double expxb;  // EXPXB(1) when AR_OK
    } cases[] = {
        {710.0, false, false, AR_EXP_OVERFLOW, 0},
        {std::nextafter(lim, 1000.0), false, false, AR_EXP_OVERFLOW, 0},
        {lim, false, false, AR_OK, std::exp(lim)},
        {-lim, false, false, AR_OK, 0.0},
        {std::nextafter(-lim, 0.0), false, false, AR_OK, std::exp(std::nextafter(-lim, 0.0))},
        {-lim, true, false, AR_LOG_NONPOS, 0},  // ratio 0 / 1
        {-800.0, true, true, AR_LOG_NONPOS, 0}, // ratio 0 / 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        std::vector<Rec> recs(c.alone ? 1 : 2);
        for (int i = 0; i < int(recs.size()); ++i) {
            recs[i].start = 0;
            recs[i].stop = 1;
            recs[i].subject = recs[i].psu = i + 1;
            recs[i].x = {i == 0 ? c.x : 0.0};
        }
        recs[c.event1 ? 0 : 1].events = 1;
        EstFixture f;
        f.load(recs, 1);
        f.set_beta({1.0});
        EXPECT_EQ(plike(f, 1), c.status);
        if (c.status == AR_OK) {
            EXPECT_EQ(f.run.ws.EXPXB(1), c.expxb);
        }
    }
}
