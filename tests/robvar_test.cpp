#include <gtest/gtest.h>

#include <cmath>

#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "tests/estimation_fixture.h"

using namespace cox;
using namespace coxtest;

namespace {

// Likelihood with residuals at BETA, then the robust variance.
void residuals_and_robvar(EstFixture& f) {
    ASSERT_EQ(PLIKE(1, f.run.m.NBETA, f.run.d, f.run.ws, f.run.f.XLOGL, f.run.f.ISING), AR_OK);
    ASSERT_EQ(f.run.f.ISING, 0);
    ROBVAR(f.run.m.NBETA, f.run.d.NSTRAT, f.run.ws, f.run.files.print, f.run.f.IDSGN);
}

}  // namespace

// Every subject its own PSU in one stratum, at 0 by hand: weighted residuals
// U = (0.24, 2 x -0.16, -0.25, -0.01, -0.36), mean -0.14, so
// SCOV = 5/4 x (0.38² + 0.18² + 0.11² + 0.13² + 0.22²) = 0.31775.
TEST(RobVar, SubjectsAsPsusByHand) {
    EstFixture f;
    f.load(hand_records(), 1);
    f.set_beta({0.0});
    residuals_and_robvar(f);
    EXPECT_EQ(f.run.f.IDSGN, 0);
    EXPECT_NEAR(f.run.ws.SCOV(1, 1), 0.31775, 1e-14);
    EXPECT_NEAR(f.run.ws.RCOVB(1, 1), 0.31775 / (0.97 * 0.97), 1e-13);
}

// Two PSUs in the stratum, the second without any subpopulation subject: its
// zero total still counts (n = 2) and centres the first, so SCOV = z z' with z
// the first PSU's total, the score.
TEST(RobVar, PsuWithoutSubpopulationSubjectCounts) {
    std::vector<Rec> recs = hand_records();
    for (Rec& r : recs) r.psu = 1;
    Rec out = recs[0];
    out.subject = 6;
    out.psu = 2;
    out.sub = 0;
    recs.push_back(out);
    for (bool list_all : {false, true}) {
        EstFixture f;
        f.load(recs, 1, list_all);
        ASSERT_EQ(f.run.ws.NPSUST(1), 2);
        f.set_beta({0.3});
        residuals_and_robvar(f);
        const double z = f.run.ws.SCORE(1), v = f.run.ws.COVB(1, 1);
        EXPECT_TRUE(near_rel(f.run.ws.SCOV(1, 1), z * z, 1e-12));
        EXPECT_TRUE(near_rel(f.run.ws.RCOVB(1, 1), v * z * z * v, 1e-12));
    }
}

// A stratum with one PSU, here after two good ones: the message on the print
// file, IDSGN = 1 and all-zero matrices.
TEST(RobVar, StratumWithOnePsu) {
    TempDir dir;
    std::vector<Rec> recs = read_cohort("cohort_a.csv");
    const int last = recs.back().psu;
    for (Rec& r : recs)
        if (r.psu == last) r.stratum = 9;
    EstFixture f;
    f.load(recs, 2);
    ASSERT_EQ(f.run.ws.NPSUST(f.run.d.NSTRAT), 1);
    ASSERT_TRUE(f.run.files.print.open_new((dir / "print").string()));
    f.set_beta({0.1, 0.2});
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) f.run.ws.RCOVB(i, j) = f.run.ws.SCOV(i, j) = 5.0;
    residuals_and_robvar(f);
    f.run.files.print.close();
    EXPECT_EQ(f.run.f.IDSGN, 1);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
            EXPECT_EQ(f.run.ws.RCOVB(i, j), 0.0);
            EXPECT_EQ(f.run.ws.SCOV(i, j), 0.0);
        }
    EXPECT_EQ(read_file(dir / "print"), crlf("\n\n *** ERROR IN SAMPLE DESIGN ***\n\n"
                                             " ONE OF THE STRATA HAS ONLY ONE PSU.\n"
                                             " ROBUST VARIANCE CANNOT BE CALCULATED.\n"));
}

// Scaling every weight by c leaves BETA, the residuals and RCOVB as they were,
// and divides COVB by c.
TEST(RobVar, InvariantUnderScalingTheWeights) {
    const double c = 7.3;
    std::vector<Rec> recs = read_cohort("cohort_c.csv"), scaled = recs;
    for (Rec& r : scaled) r.w *= c;
    EstFixture f1, f2;
    f1.load(recs, 2);
    f2.load(scaled, 2);
    for (EstFixture* f : {&f1, &f2}) {
        f->run.m.MAXITR = 30;
        f->run.m.EPSLON = 1e-11;
        f->set_beta({0.0, 0.0});
        ASSERT_EQ(NEWRAP(f->run), AR_OK);
        ASSERT_EQ(f->run.f.ICONV, 1);
        residuals_and_robvar(*f);
    }
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(near_rel(f2.run.ws.BETA(i), f1.run.ws.BETA(i), 1e-12));
        for (int j = 1; j <= 2; ++j) {
            EXPECT_TRUE(near_rel(f2.run.ws.COVB(i, j) * c, f1.run.ws.COVB(i, j), 1e-12));
            EXPECT_TRUE(near_rel(f2.run.ws.RCOVB(i, j), f1.run.ws.RCOVB(i, j), 1e-12));
        }
    }
    for (int s = 1; s <= f1.run.d.NSUBJ; ++s)
        EXPECT_TRUE(near_rel(f2.run.ws.RESID(1, s), f1.run.ws.RESID(1, s), 1e-10, 1e-13)) << s;
}
