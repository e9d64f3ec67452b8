/*
 * Runs the models of a parameter file one after another through a fixed chain: read the block and
 * its data, fit with NEWRAP, evaluate PLIKE at the estimates, form the robust variance, report,
 * then the optional hazard, checks and curves. The stages share one Run, with the fit in run.f and
 * the arrays in run.ws. keep_model stores the outcome as a new entry of run.results, and the later
 * stages add to that last entry, so they must follow it. An arithmetic error, a failed read or a
 * failed write ends the whole run, not just the model.
 */
#include "run/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "estimation/checks.h"
#include "estimation/newrap.h"
#include "estimation/predict.h"
#include "estimation/plike.h"
#include "estimation/replic.h"
#include "estimation/robvar.h"
#include "input/rddata.h"
#include "input/rdparm.h"
#include "report/checkout.h"
#include "report/cumhaz.h"
#include "report/estout.h"
#include "report/report.h"
#include "report/results.h"
#include "state/outfile.h"
#include "text/layout.h"

namespace cox {

namespace {

// Ends the run after NEWRAP or PLIKE returned a code other than AR_OK. The same two lines go to
// the print file and the screen, each flushed at once, and a longer note names the model and the
// print file. Any code but AR_EXP_OVERFLOW is worded as the logarithm case, so a new code needs
// its own text here.
int arithmetic_stop(Run& run, int code) {
    static const Layout head(R"~(//, 1X, "*** ARITHMETIC ERROR IN MODEL", I4, " ***")~");
    const char* text = code == AR_EXP_OVERFLOW ? "EXPONENTIAL OVERFLOW IN THE PARTIAL LIKELIHOOD"
                                               : "LOGARITHM OF A NON-POSITIVE VALUE IN THE PARTIAL LIKELIHOOD";
    static const Layout line(R"~(1X, A)~");
    for (Writer* w : {&run.files.print, &run.files.screen}) {
        head.write(*w, {run.IMODEL});
        line.write(*w, {text});
        w->flush();
    }
    run.notes.error("arithmetic error in " + model_label(run) + ": " +
                    (code == AR_EXP_OVERFLOW ? "exponential overflow" : "logarithm of a value of 0 or below") +
                    " in the partial likelihood (covariates of large size? scale them): see " + run.PRTNAM);
    return ST_STOP;
}

// The iteration listing NEWRAP writes under ITRPRT = 1: the report's.
void list_iteration(Run& run, int32_t NITER, double XLOGL, double XLOGL0) { REPORT(run, 0, NITER, XLOGL, XLOGL0); }

// The model's outcome on standard error when it is not a plain success, and
// its values kept for the results file.
void keep_model(Run& run) {
    const FitResult& f = run.f;
    const std::string who = model_label(run);
    // A converged fit (ICONV = 1) matches none of these, and a singular matrix is named before the
    // iteration count. With ICONV = 0, ISING = 0 and MAXITR = 0 the second text is chosen, since
    // no iteration was asked for.
    if (f.ICONV != 1 && f.ISING == 1)
        run.notes.note(who + ": the information matrix is singular (iteration " + std::to_string(f.NITER) +
                       "): no standard errors or tests; a covariate constant or collinear with others?");
    else if (f.ICONV != 1 && run.m.MAXITR < 1)
        run.notes.note(who + ": no iteration asked for (MAXITR = " + std::to_string(run.m.MAXITR) +
                       "): the results are those at the starting values");
    else if (f.ICONV != 1)
        run.notes.note(who + ": not converged after " + std::to_string(f.NITER) +
                       " iterations: the results are those of the last iteration (raise MAXITR?)");
    const VarianceEcho echo = variance_echo(run);
    // The reason given is the first that applies: a fault recorded in run.ds, then an empty
    // echo.failed, read as a stratum with one PSU, and failed replicate fits otherwise.
    if (f.IDSGN == 1)
        run.notes.note(who + ": design error: " +
                       (!run.ds.fault.empty() ? run.ds.fault
                        : echo.failed.empty() ? std::string("a stratum has only one PSU")
                                              : "replicate fits failed") +
                       ": no robust variance: see " + run.PRTNAM);
    if (echo.shown) run.notes.note(who + ": " + variance_note(echo));
    // r refers to run.cur, which has gathered the block's warnings since DRIVER reset it. Its
    // fields must be set before push_back copies it; later stages reach the stored copy through
    // run.results.back().
    ModelResults& r = run.cur;
    r.variance = echo;
    r.model = run.IMODEL;
    r.title = run.m.TITLE.trimmed();
    r.f = f;
    r.d = run.d;
    if (results_keep_details(run)) keep_covariances(run, r);
    run.results.push_back(run.cur);
}

// Stage times on standard error, for --timings.
struct StageClock {
    Run& run;
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    explicit StageClock(Run& r) : run(r) {}
    void line(const char* stage, double seconds) {
        if (!run.opt.timings) return;
        char buf[128];
        if (run.IMODEL > 0)
            std::snprintf(buf, sizeof buf, "time model %d %s %.3f s", run.IMODEL, stage, seconds);
        else
            std::snprintf(buf, sizeof buf, "time %s %.3f s", stage, seconds);
        run.notes.timing(buf);
    }
    // the time since the last mark, under the stage's name
    void mark(const char* stage, double less = 0.0) {
        // The clock is read once for both uses, so no time is lost between stages, and writing the
        // line counts towards the next. less takes out a part that has its own line: 2.0 s of
        // loading with TSORT = 0.5 shows load 1.500 s, then sort 0.500 s.
        const auto now = std::chrono::steady_clock::now();
        line(stage, std::chrono::duration<double>(now - t).count() - less);
        t = now;
    }
};

}  // namespace

int DRIVER(Run& run) {
    static const Layout heading(R"~("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  ", "MODEL", I3, ":")~");
    Workspace& ws = run.ws;
    run.IMODEL = 0;
    for (;;) {
        ++run.IMODEL;
        run.HEADING.set(heading.compose({run.IMODEL}, 132));
        int32_t IEND = 0;
        run.cur = ModelResults{};  // the block's warnings go in its list
        if (RDPARM(run, IEND) != ST_OK) return ST_STOP;
        if (IEND == 1) return ST_OK;
        // Built after RDPARM, so the load time does not include reading the parameter block.
        StageClock clock(run);
        run.TSORT = 0.0;
        if (RDDATA(run) != ST_OK) return ST_STOP;
        run.IMETH = model_method(run);
        if (write_failures(run)) return ST_STOP;
        clock.mark("load", run.TSORT);
        if (run.opt.timings) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "model %d: method %s, %d thread%s%s", run.IMODEL,
                          run.IMETH == METHOD_FAST ? "fast" : "exact", run.nthreads, run.nthreads == 1 ? "" : "s",
                          run.opt.ties == TIES_EFRON ? ", ties efron" : "");
            run.notes.timing(buf);
        }
        clock.line("sort", run.TSORT);
        run.f = FitResult{};
        if (int a = NEWRAP(run, list_iteration); a != AR_OK) return arithmetic_stop(run, a);
        clock.mark("fit");
        const int32_t p = run.m.NBETA;
        // A model without coefficients (p = 0) or with a singular matrix skips this step and the
        // variance, but is still reported and kept.
        if (p > 0 && run.f.ISING == 0) {
            // replicate variances need no score residuals
            const int32_t IRESID = run.opt.var.replicates() ? 0 : 1;
            if (int a = PLIKE(IRESID, p, run.d, ws, run.f.XLOGL, run.f.ISING, run.IMETH, run.nthreads, run.opt.ties);
                a != AR_OK)
                return arithmetic_stop(run, a);
            // with no iteration made, the null model is the fit at the starting values
            if (run.m.MAXITR < 1) run.f.XLOGL0 = run.f.XLOGL;
        }
        clock.mark("residuals");
        if (p > 0 && run.f.ISING == 0) {
            // Either routine is given run.f.IDSGN, where the value 1 makes keep_model write a
            // design error note; the run goes on.
            if (run.opt.var.any) DESVAR(run, run.f.IDSGN);
            else ROBVAR(p, run.d.NSTRAT, ws, run.files.print, run.f.IDSGN);
        }
        clock.mark("robust");
        REPORT(run, run.f.ICONV, run.f.NITER, run.f.XLOGL, run.f.XLOGL0);
        keep_model(run);
        clock.mark("report");
        if (write_failures(run)) return ST_STOP;
        if (run.f.ISING == 0 && ESTOUT(run) != ST_OK) return ST_STOP;
        clock.mark("estimates");
        // the hazard also for a JSON results file, which holds its rows whatever IHAZ says
        const bool keep = results_keep_details(run);
        if (run.f.ISING == 0 && (run.m.IHAZ == 1 || keep)) {
            // rows refers into the entry keep_model added for this model, so nothing may be pushed
            // onto run.results while it is in use. Without keep it stays empty and CUMHAZ gets a
            // null pointer.
            auto& rows = run.results.back().hazard;
            if (keep) rows.emplace();
            if (CUMHAZ(run, keep ? &*rows : nullptr) != ST_OK) {
                rows.reset();  // not the groups before the failure
                return ST_STOP;
            }
        }
        clock.mark("hazard");
        // the model checks, asked for by --residuals and --ph-test
        const bool curves = std::any_of(run.profiles.begin(), run.profiles.end(),
                                        [&](const Profile& pr) { return pr.model == run.IMODEL; });
        if (run.f.ISING == 0 && (run.residuals_file.is_open() || run.opt.ph_test != PH_OFF || curves)) {
            ModelChecks checks;
            // With no coefficients there is no covariate to test, so the test is turned off, while
            // residuals and curves still go ahead.
            const int transform = p > 0 ? run.opt.ph_test : PH_OFF;
            MODEL_CHECKS(run, transform,
                         (run.residuals_file.is_open() ? CHECK_RESIDUALS : 0) | (curves ? CHECK_DFBETA : 0), checks);
            if (run.residuals_file.is_open()) write_residuals(run, checks);
            if (transform != PH_OFF) keep_ph_test(run, checks, run.results.back());
            clock.mark("checks");
            if (curves) {
                auto& out = run.results.back().predictions.emplace();
                CURVES(run, checks, out);
                if (run.curves_file.is_open()) write_curves(run, out);
                clock.mark("curves");
            }
        }
        // a file that could not be written stops the run after the stage that met it
        if (write_failures(run)) return ST_STOP;
    }
}

}  // namespace cox
