// What the stages of one run share: the limits, the workspace, the open files,
// and the scalars of the current model (its parameters, the loaded data's
// counts and the fit).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/views.h"
#include "state/design.h"
#include "state/notes.h"
#include "state/results.h"
#include "state/workspace.h"
#include "text/fixedtext.h"
#include "text/numstore.h"

namespace cox {

// Outcome of a stage: 0 goes on; anything else has written its message and
// stops the run.
enum StageStatus : int { ST_OK = 0, ST_STOP = 1 };

struct Model {
    Model() { TITLE.clear(); }  // texts are blank before their first read
    Text<132> TITLE;
    int32_t NBETA = 0, MISCOD = 0, INIT = 0, ICOVB = 0, ICORRB = 0, IPRNTH = 0, IOUTH = 0, IOUTE = 0;
    int32_t ITRPRT = 0, MAXITR = 0;
    double EPSLON = 0.0;
    int32_t ITIN = 0, ITOUT = 0, IEVENT = 0, ID = 0, ISTRAT = 0, IPSU = 0, IWGT = 0, IBLOCK = 0, ISUBP = 0;
    int32_t NTEST = 0;
    int32_t NVAR = 0, IHAZ = 0;
};

struct Files {
    Writer screen;
    Writer print;
    Writer est;  // estimates file
    Writer haz;  // cumulative hazard file
    Reader param;
    Reader data;
    NumberStore numbers;  // the data file's numbers, read on the first model's load
    // A regular file whose numbers take more than this is read again by each
    // model instead, so that they are never held beside a model's arrays
    // (a pipe's are held whatever they take: it cannot be read twice)
    std::size_t hold_at_most = std::size_t(16) << 20;
};

// Command-line options. The method fixes the order of the sums: `exact` keeps the
// documented order of every sum; `fast` reorders sums where that removes their
// cost; `auto` takes exact for a data file of at most AUTO_EXACT_NREC records.
enum Method : int { METHOD_AUTO = 0, METHOD_EXACT = 1, METHOD_FAST = 2 };
constexpr int32_t AUTO_EXACT_NREC = 100000;

// Tied event times: Breslow's approximation (each tied event sees the whole
// risk set) or Efron's (the k-th of d tied events sees it less k/d of the tied
// events' own share).
enum Ties : int { TIES_BRESLOW = 0, TIES_EFRON = 1 };

struct Options {
    int method = METHOD_AUTO;
    int threads = 0;       // 0: every core
    int ties = TIES_BRESLOW;
    bool timings = false;  // stage times on standard error
    bool quiet = false;    // standard error: errors only
    bool strict = false;   // every data warning stops the run as a data-file error
    // the results files (--results): at most one .json and one .csv, in the
    // order given
    std::vector<std::string> results;
    VarianceOptions var;   // the design variance
    // the model checks: the residuals file (--residuals), the transform of the
    // proportional-hazards test (--ph-test, 0: none; PhTransform)
    std::string residuals;
    int ph_test = 0;
    // the covariate profiles of --predict, the curves file (--curves) and the
    // scale of the curves' intervals (--curve-ci: CurveCi)
    std::string predict, curves;
    int curve_ci = 0;
};

// The scale of the curves' 95 % intervals.
enum CurveCi : int { CI_LOGLOG = 0, CI_LOG = 1, CI_PLAIN = 2 };

struct Run {
    Run() { HEADING.clear(); }
    Options opt;
    int nthreads = 1;            // threads of this run (from opt.threads)
    int IMETH = METHOD_EXACT;    // method of the current model (exact or fast)
    double TSORT = 0.0;          // seconds the current model's list took to order (for --timings)
    Limits lim;
    Workspace ws;
    DesignStore ds;  // the design variance's per-model storage
    Files files;
    int32_t IMODEL = 0;
    Text<132> HEADING;
    Model m;
    DataCounts d;
    FitResult f;
    Notes notes;                       // standard error
    std::string PARNAM, DATNAM, PRTNAM;  // the names of the parameter, data and print files
    ModelResults cur;                  // the current model's report, as printed
    std::vector<ModelResults> results;  // every reported model, for the results file
    Writer results_file[2];            // --results, as opt.results
    Writer residuals_file;             // --residuals
    std::string residuals_header;      // the column line last written to it
    RecordKeys keys;                   // the current model's records, for --residuals
    std::vector<Profile> profiles;     // --predict, in the file's order
    Writer curves_file;                // --curves
    bool curves_header = false;        // its column line written
};

// The method of the current model, from --method and the loaded data alone
// (its number of records).
int model_method(const Run& run);

// The current model's number and title, as notes name it: "model 2 (TITLE)".
std::string model_label(const Run& run);

// The estimates and cumulative hazard records go to the files named in the
// header; when a name was blank, to FOR020 / FOR021 in the working directory,
// opened on the first record after any old content. Null when it cannot be
// had, or when it is a file the run reads or writes already (run_file_of): it
// is then closed again untouched.
Writer* estimates_file(Run& run);
Writer* hazard_file(Run& run);

// The file of the run (the parameter and data files, the outputs open now,
// `self` left out) that `id` is, as messages name it: "the data file 'x.dat'";
// empty when it is none of them.
std::string run_file_of(const Run& run, const FileId& id, const Writer* self = nullptr);

}  // namespace cox
