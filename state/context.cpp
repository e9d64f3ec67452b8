/*
 * Answers questions about the current run for its stages: which output file a record goes to,
 * whether a file is already in use by the run, which method the model takes and how messages name
 * it. The default output files are opened lazily through default_file, which relies on run_file_of
 * to keep the run from writing into one of its own files.
 */
#include "state/context.h"

#include <utility>

namespace cox {

namespace {

// An open writer is returned as it is, so the default name matters only for the first record.
Writer* default_file(Run& run, Writer& w, const char* name) {
    if (w.is_open()) return &w;
    if (!w.open_append(name)) return nullptr;
    // opening after the old content changes nothing: the check can follow it
    if (!run_file_of(run, w.id(), &w).empty()) {
        w.close();
        return nullptr;
    }
    return &w;
}

}  // namespace

Writer* estimates_file(Run& run) { return default_file(run, run.files.est, "FOR020"); }

Writer* hazard_file(Run& run) { return default_file(run, run.files.haz, "FOR021"); }

// Files are compared by identity, not by name, so two paths to one file match. `self` exempts an
// output only; the inputs are always compared.
std::string run_file_of(const Run& run, const FileId& id, const Writer* self) {
    const Files& f = run.files;
    auto named = [](const char* what, const std::string& name) { return std::string("the ") + what + " '" + name + "'"; };
    if (f.param.id().same(id)) return named("parameter file", f.param.name());
    if (f.data.id().same(id)) return named("data file", f.data.name());
    const std::pair<const char*, const Writer*> outputs[] = {
        {"print file", &f.print}, {"estimates file", &f.est}, {"cumulative hazard file", &f.haz},
        {"results file", &run.results_file[0]}, {"results file", &run.results_file[1]},
        {"residuals file", &run.residuals_file}, {"curves file", &run.curves_file}};
    for (const auto& [what, w] : outputs)
        if (w != self && w->id().same(id)) return named(what, w->name());
    return std::string();
}

// Needs d.NREC from the loaded data when the option is auto: 100000 records still give exact,
// 100001 give fast.
int model_method(const Run& run) {
    if (run.opt.method != METHOD_AUTO) return run.opt.method;
    return run.d.NREC <= AUTO_EXACT_NREC ? METHOD_EXACT : METHOD_FAST;
}

std::string model_label(const Run& run) {
    std::string s = "model " + std::to_string(run.IMODEL);
    const std::string t = run.m.TITLE.trimmed();
    if (!t.empty()) s.append(" (").append(t).append(")");
    return s;
}

}  // namespace cox
