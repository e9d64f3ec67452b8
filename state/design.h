// The design variance of a run (--variance and the options that go with it)
// and what it needs per model beyond the workspace: each stratum's finite
// population correction, each subject's replicate weights, and the outcome of
// the replicate fits. Without any of the options the documented variance
// (PSUs within strata, with replacement, a stratum of one PSU a design error)
// is formed exactly as before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/views.h"

namespace cox {

enum VarMethod : int { VAR_LINEARIZATION = 0, VAR_JACKKNIFE = 1, VAR_BRR = 2, VAR_FAY = 3, VAR_BOOTSTRAP = 4 };
enum SinglePsu : int { PSU_FAIL = 0, PSU_CERTAINTY = 1, PSU_REMOVE = 2, PSU_ADJUST = 3, PSU_AVERAGE = 4 };

struct VarianceOptions {
    int method = VAR_LINEARIZATION;
    std::vector<int32_t> repcols;  // --replicate-weights: data columns, in the order given
    double rho = 0.0;              // --fay-rho
    bool has_scale = false;        // --replicate-scale
    double scale = 0.0;
    std::string rscales_file;      // --replicate-rscales
    std::vector<double> rscales;   // its numbers, one per supplied replicate
    bool mse = false;              // --replicate-mse
    int32_t fpc = 0;               // --fpc: the column, 0 none
    int single = PSU_FAIL;         // --single-psu
    bool drop_failed = false;      // --replicate-drop-failed
    bool any = false;              // one of the options was given: the method is echoed

    bool replicates() const { return method != VAR_LINEARIZATION; }
    bool supplied() const { return !repcols.empty(); }
    // the largest data column the options read (0 none)
    int32_t max_column() const;
};

// What the variance of one model used, for the note and the results file.
struct VarianceEcho {
    bool shown = false;          // a variance option was given
    std::string method;          // "linearization", "JK1", "JKn", "BRR", "Fay", "bootstrap"
    std::string source;          // "design" (built) or "supplied"
    int32_t replicates = 0;
    double scale = 0.0;          // the overall coefficient (replicate methods)
    bool mse = false;            // centred at the full-sample estimate
    double rho = 0.0;
    std::string fpc;             // "", "counts", "fractions"
    std::string single_psu;      // the --single-psu mode
    std::vector<int32_t> failed;  // replicates that did not converge or were singular
    bool dropped = false;        // the failed ones were left out (--replicate-drop-failed)
};

// Per-model design storage: allocated once for the run (sized by maxdat and
// the number of supplied replicate weights), overwritten by each load.
struct DesignStore {
    RVec FPCST;    // per stratum: the --fpc value of its records (MISCOD until one is read)
    RMat REPW;     // per subject s: REPW(j, s), the j-th supplied replicate weight (leading dimension R)
    IVec PSUST;    // per PSU: its stratum
    IVec SUBPSU;   // per subject: its PSU
    // found by the load
    int fpc_kind = 0;    // 0 no --fpc, 1 population counts, 2 sampling fractions
    std::string fault;   // the first design fault (empty: none); the robust variance is not formed
    bool lone = false;   // a stratum of one PSU where --single-psu=fail (the documented design error)
    double wscale = 1.0; // the factor that scaled the subjects' weights (supplied replicates get it too)
    // the replicates of the model: their number, the overall and per-replicate
    // coefficients, and how each is made (built: the PSU deleted, or each
    // stratum's half-sample sign, replicate by replicate)
    std::string type;    // "JK1", "JKn", "BRR", "Fay", "bootstrap"
    bool built = false;
    int32_t NREP = 0;
    double scale = 0.0;
    std::vector<double> rscales;
    std::vector<int32_t> drop;   // built jackknife: per replicate, the PSU deleted
    std::vector<double> jkfac;   // built jackknife: per replicate, n_h / (n_h - 1) of its stratum
    std::vector<int32_t> failed; // the replicates whose fit failed
    std::vector<int8_t> sign;    // built half-samples: sign(j, h) at (j - 1) NSTRAT + h - 1
    void* base = nullptr;
    std::size_t bytes = 0;
};

// Allocate the design storage for the options; false when it cannot be had.
bool allocate_design(int32_t maxdat, const VarianceOptions& v, DesignStore& ds);
void free_design(DesignStore& ds);

}  // namespace cox
