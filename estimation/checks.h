#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "state/context.h"

namespace cox {

// The transforms of time of the proportional-hazards test (--ph-test=...).
enum PhTransform : int { PH_OFF = 0, PH_KM = 1, PH_RANK = 2, PH_IDENTITY = 3, PH_LOG = 4 };

// The event times of the fit, block by block ("groups" 1..G; element 0 is
// unused): time, block, the block's first group, S0 of the risk set, the
// weighted events, the hazard increment DH at covariates 0, and the risk
// set's weighted covariate mean XBAR (p x (G + 1)). The increment's mean XR
// (DH XR is the derivative of DH in beta, less sign) and the events' mean XE
// (p x (G + 1)) are XBAR under Breslow's ties; under Efron's the tied events'
// own sum of w exp(eta) is E0 and their at-risk terms at their own time lose
// C1 (and C1X, p x (G + 1)); A1, A2, A3 give a record's influence on DH:
//   w dN A1 - w exp(eta) Y A2 + w exp(eta) dN A3   (Efron, d > 1 only).
struct EventGroups {
    int32_t G = 0;
    // v (the test only): p x p per group, the average over its tied events of
    // (XBAR_k - C)(XBAR_k - C)', C the XR of the block's first group; g: the transform
    std::vector<double> time, s0, wev, dh, xbar, v, g;
    std::vector<double> xr, xe, e0, c1, c1x, a1, a2, a3;
    std::vector<int32_t> block, first, nev;
};

// The per-record arrays of p values: their elements are left unset when the
// array is sized (the checks write every one of them, in parallel, so that
// their pages are first touched by the threads that fill them).
template <class T>
struct UnsetAllocator : std::allocator<T> {
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... A>
    void construct(U* at, A&&... a) {
        ::new (static_cast<void*>(at)) U(std::forward<A>(a)...);
    }
};
using RecordValues = std::vector<double, UnsetAllocator<double>>;

// What the model checks found for one model at its fitted BETA. Per record
// arrays have NREC elements (record r at index r - 1), per record and
// covariate ones p x NREC (covariate k of record r at (r - 1) p + k - 1).
// Records that are not in the fit (outside the subpopulation, missing data, a
// weight of 0 or below) have FIT = 0 and nothing else set.
struct ModelChecks {
    int32_t p = 0, nrec = 0;
    int transform = PH_OFF;
    int32_t NEVFIT = 0;  // event entries of the fit
    std::vector<char> FIT;
    std::vector<int32_t> NEVR;     // the record's event count in the fit
    std::vector<double> START, STOP, LP, MART, DEV;
    RecordValues SCORE, SCHOEN, DFBETA, SCALED;  // p x NREC, as `keep` asks
    std::vector<double> GTIME;                          // the transform at the record's stop (events only)
    // the proportional-hazards test (transform != PH_OFF): per covariate and
    // globally, the classical score test against the model-based information
    // and the design-based Wald test of the efficient score's total, with the
    // model's design variance (PSU totals within strata, or the replicates)
    std::vector<double> CHICL;   // p + 1: covariates, then global
    std::vector<double> CHIDS;   // p + 1; design-based, where DSOK
    std::vector<char> DSOK;      // p + 1: the design-based test could be made
    std::vector<double> UEFF;    // p: the efficient score for gamma
    // the walk: the groups, and per record its exponential and the groups
    // before its entry (GENT), before its exit (GEX) and before its block (GBASE)
    EventGroups gr;
    std::vector<double> EX;
    std::vector<int32_t> GENT, GEX, GBASE;
};

// The residuals of every record, and with a transform the proportional-hazards
// test, after the fit and the robust variance (EXPXB, COVB and the design
// arrays as they left them), under the run's ties (Breslow's: the events of
// one time share one risk set; Efron's: as the likelihood shares it). False when the information of the test could not be inverted (the
// classical test is then left out; the residuals are complete).
// `keep` (CheckKeep flags) says which per-record arrays of p values to fill:
// CHECK_RESIDUALS all of them, CHECK_DFBETA DFBETA alone (for the curves);
// the others stay empty.
enum CheckKeep : int { CHECK_RESIDUALS = 1, CHECK_DFBETA = 2 };
bool MODEL_CHECKS(const Run& run, int transform, int keep, ModelChecks& c);

}  // namespace cox
