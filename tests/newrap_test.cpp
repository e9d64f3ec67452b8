#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "run/driver.h"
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

namespace {

// What the listing of the iterations was given, call by call.
struct Listed {
    int32_t niter;
    double xlogl, xlogl0;
};
std::vector<Listed> listed;
void keep_listing(Run&, int32_t NITER, double XLOGL, double XLOGL0) { listed.push_back({NITER, XLOGL, XLOGL0}); }

}  // namespace

// ITRPRT = 1: the listing is called after each evaluation of the likelihood,
// before the step, with the iteration's number and value and the first
// iteration's; ITRPRT = 0 lists nothing. Three full steps from 0 on the hand
// records (EPSLON 0 keeps them going).
TEST(NewRap, ListsEveryIterationThroughTheGivenListing) {
    const double xlogl0 = -3 * std::log(5.0) - std::log(2.0);
    for (int32_t itrprt : {1, 0}) {
        SCOPED_TRACE(itrprt);
        listed.clear();
        EstFixture f;
        f.load(hand_records(), 1);
        settings(f, 3, 0.0);
        f.run.m.ITRPRT = itrprt;
        f.set_beta({0.0});
        ASSERT_EQ(NEWRAP(f.run, keep_listing), AR_OK);
        if (itrprt == 0) {
            EXPECT_TRUE(listed.empty());
            continue;
        }
        ASSERT_EQ(listed.size(), 3u);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].niter, int32_t(i + 1));
            EXPECT_NEAR(listed[i].xlogl0, xlogl0, 1e-14);
        }
        EXPECT_NEAR(listed[0].xlogl, xlogl0, 1e-14);
        EXPECT_GT(listed[1].xlogl, listed[0].xlogl);  // a Newton step from 0 raises the concave log likelihood
        EXPECT_EQ(listed[2].xlogl, f.run.f.XLOGL);    // the last evaluation is the fit's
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

namespace {

// The model driver on one model block over a two-record data file (columns
// start, stop, event, x). The workspace is also filled here as the loader fills
// it from that file, so the run does not depend on which loader is linked.
struct DriverRun {
    int status = -1;
    std::string print, screen;
    FitResult f;
};

DriverRun run_driver(int32_t maxitr, double beta, bool event_on_x1) {
    TempDir dir;
    const std::string ev1 = event_on_x1 ? "1" : "0", ev2 = event_on_x1 ? "0" : "1";
    write_file(dir / "model.par", "'ONE COVARIATE'\n1 -9999 1\n0 0\n0 0 0\n0 " + std::to_string(maxitr) +
                                      " 1.0E-8\n1 2 3\n0 0 0 0\n0 0\n4 'X' " + std::to_string(beta) + "\n0\n");
    write_file(dir / "model.dat", "0 5 " + ev1 + " 1\n0 5 " + ev2 + " 0\n");
    EstFixture fx;
    std::vector<Rec> recs(2);
    for (int i = 0; i < 2; ++i) {
        recs[i].start = 0;
        recs[i].stop = 5;
        recs[i].events = (i == 0) == event_on_x1 ? 1 : 0;
        recs[i].subject = recs[i].psu = i + 1;
        recs[i].x = {i == 0 ? 1.0 : 0.0};
    }
    fx.load(recs, 1);
    Run& run = fx.run;
    EXPECT_TRUE(run.files.param.open((dir / "model.par").string()));
    EXPECT_TRUE(run.files.data.open((dir / "model.dat").string()));
    EXPECT_TRUE(run.files.print.open_new((dir / "model.prt").string()));
    EXPECT_TRUE(run.files.screen.open_new((dir / "screen").string()));
    DriverRun out;
    out.status = DRIVER(run);
    out.f = run.f;
    run.files.print.close();
    run.files.screen.close();
    out.print = read_file(dir / "model.prt");
    out.screen = read_file(dir / "screen");
    return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// An arithmetic failure in the fit ends the run: the message with the model
// number on the print file and the screen, after everything written before it.
TEST(NewRap, ArithmeticFailureEndsTheRun) {
    struct Case {
        double beta;
        bool event_on_x1;
        const char* text;
    } cases[] = {
        {800.0, false, "EXPONENTIAL OVERFLOW IN THE PARTIAL LIKELIHOOD"},
        {-800.0, true, "LOGARITHM OF A NON-POSITIVE VALUE IN THE PARTIAL LIKELIHOOD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DriverRun r = run_driver(20, c.beta, c.event_on_x1);
        EXPECT_EQ(r.status, ST_STOP);
        const std::string msg = crlf(std::string("\n\n *** ARITHMETIC ERROR IN MODEL   1 ***\n ") + c.text + "\n");
        EXPECT_TRUE(ends_with(r.print, msg)) << r.print;
        EXPECT_GT(r.print.size(), msg.size());  // the echo of the block is kept
        EXPECT_TRUE(ends_with(r.screen, msg)) << r.screen;
    }
}

// MAXITR = 0: no iteration; the null-model value is the driver's evaluation at
// the starting coefficient. Both records at risk at t = 5, the event on x = 0:
// XLOGL(b) = -ln(e^b + 1).
TEST(NewRap, NoIterationTakesTheNullModelFromTheStart) {
    DriverRun r = run_driver(0, 0.5, false);
    EXPECT_EQ(r.status, ST_OK);
    EXPECT_EQ(r.f.NITER, 0);
    EXPECT_EQ(r.f.ICONV, -1);
    EXPECT_EQ(r.f.ISING, 0);
    EXPECT_NEAR(r.f.XLOGL, -std::log(std::exp(0.5) + 1), 1e-15);
    EXPECT_EQ(r.f.XLOGL0, r.f.XLOGL);
}
