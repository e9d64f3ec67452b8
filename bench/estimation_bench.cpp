// Timing of the estimation stages on a synthetic survey cohort filled directly
// into the workspace: the Newton-Raphson fit, the likelihood pass with score
// residuals and the design-based variance.
//
//   estimation_bench [subjects] [--scan] [--threads=N]
//
// The pass with score residuals is timed with the exact method on one thread
// and on N (default: every core), and with the fast method on N; the largest
// difference of the fast residuals from the exact ones is shown.
//
// 100,000 subjects (500,000 records) by default, five consecutive intervals
// each with time-dependent covariates, 50 strata of 20 PSUs, four blocks. With
// --scan it also times a plain scan of every record's at-risk flag at every
// event, the cost a residual pass that scans every record at every event would add.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "base/parallel.h"
#include "bench/bench_common.h"
#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "input/sortev.h"
#include "state/context.h"

using namespace cox;
using namespace coxbench;

namespace {

constexpr int P = 6;         // covariates
constexpr int PIECES = 5;    // records per subject
constexpr int STRATA = 50;   // strata
constexpr int PSUS = 20;     // PSUs per stratum
constexpr int BLOCKS = 4;

}  // namespace

int main(int argc, char** argv) {
    int nsubj = 100000;
    bool scan = false;
    int nthreads = thread_count(0);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scan") == 0) scan = true;
        else if (std::strncmp(argv[i], "--threads=", 10) == 0) nthreads = std::atoi(argv[i] + 10);
        else nsubj = std::atoi(argv[i]);
    }
    const int nrec = nsubj * PIECES;

    Run run;
    run.lim.maxdat = nrec;
    run.lim.maxevt = nrec;
    run.lim.maxvar = 20;
    run.lim.maxbet = 10;
    run.lim.MSIZE = int64_t(run.lim.maxevt) + 2 * int64_t(run.lim.maxdat);
    if (!allocate_workspace(run.lim, run.ws)) {
        std::fprintf(stderr, "cannot allocate the workspace\n");
        return 1;
    }
    Workspace& ws = run.ws;
    DataCounts& d = run.d;

    // The cohort, in file order: stratum, PSU, subject, interval.
    auto t0 = std::chrono::steady_clock::now();
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> z(0.0, 1.0);
    // the event-time list as the loader collects it, in file order
    auto list_entry = [&](int32_t block, double time, int32_t kind, int32_t rec) {
        ++d.NENTRY;
        ws.EBLOCK(d.NENTRY) = block;
        ws.ETIME(d.NENTRY) = time;
        ws.ETYPE(d.NENTRY) = kind;
        ws.EREC(d.NENTRY) = rec;
    };
    int nevent = 0;
    const int per_psu = std::max(1, nsubj / (STRATA * PSUS));
    for (int s = 1; s <= nsubj; ++s) {
        const int g = std::min((s - 1) / per_psu, STRATA * PSUS - 1) + 1;  // PSU
        const int h = (g - 1) / PSUS + 1;                                  // stratum
        if (h > d.NSTRAT) {
            d.NSTRAT = h;
            ws.NPSUST(h) = 0;
        }
        if (g > d.NPSU) {
            d.NPSU = g;
            ++ws.NPSUST(h);
            ws.NSUBPS(g) = 0;
        }
        ++d.NSUBJ;
        ++ws.NSUBPS(g);
        ws.WSUBJ(s) = 0.5 + 2.5 * u(gen);
        const int block = 1 + s % BLOCKS;
        const double x1 = u(gen) < 0.5 ? 1.0 : 0.0, x2 = z(gen), age = 40 + 30 * u(gen);
        const double entry = 2 * u(gen), risk = std::exp(0.5 * x1 - 0.3 * x2 + 0.03 * (age - 55));
        const double end = entry + 1 + 9 * u(gen);
        const bool event = u(gen) < std::min(0.9, 0.2 * risk);
        for (int k = 0; k < PIECES; ++k) {
            const int32_t r = ++d.NREC;
            const double a = entry + (end - entry) * k / PIECES, b = entry + (end - entry) * (k + 1) / PIECES;
            ws.X(1, r) = x1;
            ws.X(2, r) = x2;
            ws.X(3, r) = (age + a) / 10;
            ws.X(4, r) = z(gen);
            ws.X(5, r) = u(gen) < 0.3 ? 1.0 : 0.0;
            ws.X(6, r) = 0.5 * x2 + z(gen);
            ws.KSUBJ(r) = s;
            ws.KSUBP(r) = u(gen) < 0.97 ? 1 : 0;  // a few records outside the subpopulation
            if (ws.KSUBP(r) == 1) {
                list_entry(block, a, 3, r);
                if (event && k == PIECES - 1) {
                    list_entry(block, b, 1, r);
                    ++nevent;
                }
                list_entry(block, b, 2, r);
            }
        }
    }
    const double t_fill = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    SORTEV(d.NENTRY, ws.EBLOCK, ws.ETIME, ws.ETYPE, ws.EREC, run.lim.MSIZE, nthreads);
    const double t_sort = seconds_since(t0);

    run.m.NBETA = P;
    run.m.MAXITR = 25;
    run.m.EPSLON = 1e-6;  // the score of this many events carries rounding noise near 1e-8
    run.m.ITRPRT = 0;
    for (int k = 1; k <= P; ++k) ws.BETA(k) = 0.0;

    run.nthreads = nthreads;
    t0 = std::chrono::steady_clock::now();
    int a = NEWRAP(run);
    const double t_fit = seconds_since(t0);
    if (a != AR_OK) {
        std::fprintf(stderr, "arithmetic failure %d\n", a);
        return 1;
    }

    t0 = std::chrono::steady_clock::now();
    a = PLIKE(1, P, d, ws, run.f.XLOGL, run.f.ISING, METHOD_EXACT, 1);
    const double t_resid1 = seconds_since(t0);
    std::vector<double> exact(ws.RESID.p, ws.RESID.p + std::size_t(d.NSUBJ) * std::size_t(ws.RESID.ld));
    t0 = std::chrono::steady_clock::now();
    a = PLIKE(1, P, d, ws, run.f.XLOGL, run.f.ISING, METHOD_FAST, nthreads);
    const double t_fast = seconds_since(t0);
    double worst = 0.0, scale = 0.0;
    for (int32_t s = 1; s <= d.NSUBJ; ++s)
        for (int k = 1; k <= P; ++k) {
            const double x = exact[std::size_t(s - 1) * std::size_t(ws.RESID.ld) + std::size_t(k - 1)];
            worst = std::max(worst, std::fabs(ws.RESID(k, s) - x));
            scale = std::max(scale, std::fabs(x));
        }
    t0 = std::chrono::steady_clock::now();
    a = PLIKE(1, P, d, ws, run.f.XLOGL, run.f.ISING, METHOD_EXACT, nthreads);
    const double t_resid = seconds_since(t0);
    bool same = true;
    for (int32_t s = 1; s <= d.NSUBJ; ++s)
        for (int k = 1; k <= P; ++k)
            same = same && ws.RESID(k, s) == exact[std::size_t(s - 1) * std::size_t(ws.RESID.ld) + std::size_t(k - 1)];

    t0 = std::chrono::steady_clock::now();
    ROBVAR(P, d.NSTRAT, ws, run.files.print, run.f.IDSGN);
    const double t_robvar = seconds_since(t0);

    std::printf("records %d, subjects %d, PSUs %d, strata %d, list entries %d, events %d, covariates %d\n", d.NREC,
                d.NSUBJ, d.NPSU, d.NSTRAT, d.NENTRY, nevent, P);
    std::printf("fit: ICONV %d, NITER %d, ISING %d, IDSGN %d, XLOGL0 %.10g, XLOGL %.10g\n", run.f.ICONV, run.f.NITER,
                run.f.ISING, run.f.IDSGN, run.f.XLOGL0, run.f.XLOGL);
    std::printf("BETA      ");
    for (int k = 1; k <= P; ++k) std::printf(" %10.5f", ws.BETA(k));
    std::printf("\nclassical ");
    for (int k = 1; k <= P; ++k) std::printf(" %10.5f", std::sqrt(ws.COVB(k, k)));
    std::printf("\nrobust    ");
    for (int k = 1; k <= P; ++k) std::printf(" %10.5f", std::sqrt(ws.RCOVB(k, k)));
    std::printf("\n\nstage                                   seconds\n");
    std::printf("filling the workspace (loader stand-in)  %7.3f\n", t_fill);
    std::printf("ordering the list (SORTEV)               %7.3f\n", t_sort);
    std::printf("NEWRAP, %2d likelihood passes             %7.3f  (%.3f per pass)\n", run.f.NITER, t_fit,
                t_fit / std::max(1, run.f.NITER));
    std::printf("PLIKE with score residuals, exact, 1 thread %7.3f\n", t_resid1);
    std::printf("PLIKE with score residuals, exact, %2d    %7.3f  (%s bits as on 1 thread)\n", nthreads, t_resid,
                same ? "the same" : "NOT THE SAME");
    std::printf("PLIKE with score residuals, fast, %2d     %7.3f  (largest difference %.3g, largest residual %.3g)\n",
                nthreads, t_fast, worst, scale);
    std::printf("ROBVAR                                   %7.3f\n", t_robvar);

    if (scan) {
        // What a scan of all NREC at-risk flags at every event costs, without any
        // arithmetic: the same walk over the list keeping IWORK only.
        t0 = std::chrono::steady_clock::now();
        for (int32_t r = 1; r <= d.NREC; ++r) ws.IWORK(r) = 0;
        long long seen = 0;
        for (int32_t e = 1; e <= d.NENTRY; ++e) {
            const int32_t r = ws.EREC(e);
            if (ws.ETYPE(e) == 3) ws.IWORK(r) = 1;
            else if (ws.ETYPE(e) == 2) ws.IWORK(r) = 0;
            else
                for (int32_t q = 1; q <= d.NREC; ++q) seen += ws.IWORK(q);
        }
        std::printf("flag scan alone, every record per event %7.3f  (%lld records at risk in all)\n",
                    seconds_since(t0), seen);
    }
    free_workspace(ws);
    return 0;
}
