#include <gtest/gtest.h>

#include <cmath>

#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "tests/estimation_fixture.h"

using namespace cox;
using namespace coxtest;

namespace {

// hand_records(): at 0 by hand XLOGL = -3 ln 5 - ln 2, score -0.7, information 0.97.
void settings(EstFixture& f, int32_t maxitr, double epslon) {
    f.run.m.MAXITR = maxitr;
    f.run.m.EPSLON = epslon;
    f.run.m.ITRPRT = 0;
}

}  // namespace

// The model driver's steps 5 to 7 on the start-stop data sets against R:
// coxph (ties = "breslow", weights, strata(block)) for the fit and svycoxph
// (PSUs within strata, with replacement) for the design-based variance.
TEST(NewRap, FitAndRobustVarianceAgreeWithR) {
    for (const char* set : {"a", "b", "c"}) {
        SCOPED_TRACE(set);
        const std::string key = std::string(set) + ".fit.";
        EstFixture f;
        f.load(read_cohort(std::string("cohort_") + set + ".csv"), 2);
        settings(f, 25, 1e-10);
        f.set_beta({0.0, 0.0});
        ASSERT_EQ(NEWRAP(f.run), AR_OK);
        EXPECT_EQ(f.run.f.ICONV, 1);
        EXPECT_EQ(f.run.f.ISING, 0);
        EXPECT_GT(f.run.f.NITER, 2);
        EXPECT_LT(f.run.f.NITER, 10);
        Workspace& ws = f.run.ws;
        ASSERT_EQ(PLIKE(1, 2, f.run.d, ws, f.run.f.XLOGL, f.run.f.ISING), AR_OK);
        ASSERT_EQ(f.run.f.ISING, 0);
        ROBVAR(2, f.run.d.NSTRAT, ws, f.run.files.print, f.run.f.IDSGN);
        EXPECT_EQ(f.run.f.IDSGN, 0);

        expect_vector(ws.BETA, 2, rvalue(key + "beta"), 1e-8, "BETA");
        EXPECT_TRUE(near_rel(f.run.f.XLOGL0, rvalue(key + "loglik0").at(0), 1e-12));
        EXPECT_TRUE(near_rel(f.run.f.XLOGL, rvalue(key + "loglik").at(0), 1e-12));
        expect_matrix(ws.COVB, 2, rvalue(key + "covb"), 1e-8, "COVB");
        expect_matrix(ws.RCOVB, 2, rvalue(key + "rcovb"), 1e-8, "RCOVB");
        EXPECT_TRUE(near_rel(ws.RCOVB(1, 2), ws.RCOVB(2, 1), 1e-13));
    }
}

TEST(NewRap, IterationLimitsAndTolerance) {
    const double score0 = -0.7, info0 = 0.97, xlogl0 = -3 * std::log(5.0) - std::log(2.0);
    struct Case {
        const char* what;
        int32_t maxitr;
        double epslon;
        int32_t niter, iconv;
    } cases[] = {
        // one evaluation and one full step: not within 1e-6, within 1
        {"MAXITR 1, not met", 1, 1e-6, 1, -1},
        {"MAXITR 1, met at once", 1, 1.0, 1, 1},
        // still moving after three steps: the limit is used up
        {"EPSLON 0, three iterations", 3, 0.0, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EstFixture f;
        f.load(hand_records(), 1);
        settings(f, c.maxitr, c.epslon);
        f.set_beta({0.0});
        ASSERT_EQ(NEWRAP(f.run), AR_OK);
        EXPECT_EQ(f.run.f.NITER, c.niter);
        EXPECT_EQ(f.run.f.ICONV, c.iconv);
        EXPECT_EQ(f.run.f.ISING, 0);
        EXPECT_NEAR(f.run.f.XLOGL0, xlogl0, 1e-14);
        if (c.niter == 1) {
            // the step of the one iteration is taken, converged or not
            EXPECT_NEAR(f.run.ws.BETA(1), score0 / info0, 1e-14);
            EXPECT_NEAR(f.run.f.XLOGL, xlogl0, 1e-14);
        }
    }
}

// A model whose score and step are exactly zero at the start: converged at
// iteration 1 even with EPSLON = 0. Two records with x = 1 and -1 tied.
TEST(NewRap, ExactlyZeroStepMeetsZeroTolerance) {
    EstFixture f;
    std::vector<Rec> recs(2);
    for (int i = 0; i < 2; ++i) {
        recs[i].events = 1;
        recs[i].subject = recs[i].psu = i + 1;
        recs[i].x = {i == 0 ? 1.0 : -1.0};
    }
    f.load(recs, 1);
    settings(f, 20, 0.0);
    f.set_beta({0.0});
    ASSERT_EQ(NEWRAP(f.run), AR_OK);
    EXPECT_EQ(f.run.f.ICONV, 1);
    EXPECT_EQ(f.run.f.NITER, 1);
    EXPECT_EQ(f.run.ws.BETA(1), 0.0);
    EXPECT_NEAR(f.run.f.XLOGL, 2 * std::log(0.5), 1e-15);
}

// MAXITR below 1: no evaluation at all (SCORE keeps its old content), the
// likelihoods are 0 and the starting coefficients stay.
TEST(NewRap, NoIterationBelowOne) {
    for (int32_t maxitr : {0, -3}) {
        EstFixture f;
        f.load(hand_records(), 1);
        settings(f, maxitr, 1e-6);
        f.set_beta({0.25});
        f.run.ws.SCORE(1) = 77.0;
        f.run.f.XLOGL0 = 5.0;
        ASSERT_EQ(NEWRAP(f.run), AR_OK);
        EXPECT_EQ(f.run.f.NITER, maxitr);
        EXPECT_EQ(f.run.f.ICONV, -1);
        EXPECT_EQ(f.run.f.ISING, 0);
        EXPECT_EQ(f.run.f.XLOGL, 0.0);
        EXPECT_EQ(f.run.f.XLOGL0, 0.0);
        EXPECT_EQ(f.run.ws.BETA(1), 0.25);
        EXPECT_EQ(f.run.ws.SCORE(1), 77.0);
    }
}

// A covariate that is 0 everywhere makes the information singular at the
// first iteration: XLOGL0 is still set, no step is taken.
TEST(NewRap, SingularAtTheFirstIteration) {
    EstFixture f;
    std::vector<Rec> recs = hand_records();
    for (Rec& r : recs) r.x.push_back(0.0);
    f.load(recs, 2);
    settings(f, 20, 1e-8);
    f.set_beta({0.0, 0.5});
    ASSERT_EQ(NEWRAP(f.run), AR_OK);
    EXPECT_EQ(f.run.f.ISING, 1);
    EXPECT_EQ(f.run.f.ICONV, -1);
    EXPECT_EQ(f.run.f.NITER, 1);
    EXPECT_NEAR(f.run.f.XLOGL0, -3 * std::log(5.0) - std::log(2.0), 1e-14);
    EXPECT_EQ(f.run.f.XLOGL, f.run.f.XLOGL0);
    EXPECT_EQ(f.run.ws.BETA(1), 0.0);
    EXPECT_EQ(f.run.ws.BETA(2), 0.5);
}

TEST(NewRap, NoCovariatesConvergeAtOnce) {
    EstFixture f;
    f.load(hand_records(), 0);
    settings(f, 20, 0.0);
    ASSERT_EQ(NEWRAP(f.run), AR_OK);
    EXPECT_EQ(f.run.f.ICONV, 1);
    EXPECT_EQ(f.run.f.NITER, 1);
    EXPECT_EQ(f.run.f.ISING, 0);
    EXPECT_NEAR(f.run.f.XLOGL, -3 * std::log(5.0) - std::log(2.0), 1e-14);
    EXPECT_EQ(f.run.f.XLOGL0, f.run.f.XLOGL);
}

// Arithmetic failures of the likelihood end the fit at once and are passed on.
TEST(NewRap, PassesArithmeticFailuresOn) {
    struct Case {
        double beta;
        int status;
    } cases[] = {{800.0, AR_EXP_OVERFLOW}, {-800.0, AR_LOG_NONPOS}};
    for (const Case& c : cases) {
        EstFixture f;
        f.load(hand_records(), 1);  // record 1 (x = 1) has an event
        settings(f, 20, 1e-8);
        f.set_beta({c.beta});
        EXPECT_EQ(NEWRAP(f.run), c.status) << c.beta;
    }
}
