#include "state/context.h"

namespace cox {

Writer* estimates_file(Run& run) {
    if (!run.files.est.is_open() && !run.files.est.open_append("FOR020")) return nullptr;
    return &run.files.est;
}

Writer* hazard_file(Run& run) {
    if (!run.files.haz.is_open() && !run.files.haz.open_append("FOR021")) return nullptr;
    return &run.files.haz;
}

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
