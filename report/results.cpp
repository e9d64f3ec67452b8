#include "report/results.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "report/cdf.h"

namespace cox {

namespace {

using json = nlohmann::ordered_json;  // fields in the documented order

bool ends_with(const std::string& s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

const char* status_of(const ModelResults& m) {
    if (m.f.ICONV == 1) return "converged";
    return m.f.ISING == 1 ? "singular information" : "not converged";
}

// exp(b -/+ q se); both ends undefined when se is 0 or negative.
struct Interval {
    bool defined = false;
    double lower = 0.0, upper = 0.0;
};
Interval hr_interval(double b, double se, double q) {
    if (!(se > 0.0)) return {};
    return {true, std::exp(b - q * se), std::exp(b + q * se)};
}

struct Row {
    const CoefRow& c;
    Interval classical, robust;
};
// q: robust_quantile of the model's design degrees of freedom
Row row_of(const CoefRow& c, double q) {
    Row r{c, hr_interval(c.estimate, c.se_classical, kNormal975), {}};
    if (c.robust) r.robust = hr_interval(c.estimate, c.se_robust, q);
    return r;
}

// JSON numbers: the finite ones as numbers (they read back as the same
// double), infinities as strings, NaN and undefined values as null.
json num(double v) {
    if (std::isfinite(v)) return v;
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return nullptr;
}
json num_if(bool defined, double v) { return defined ? num(v) : json(nullptr); }

json chi_json(const ChiTest& t) {
    if (!t.computed) return nullptr;
    return {{"chi_square", num(t.chi_square)}, {"df", t.df}, {"p_value", num(t.p_value)}};
}
json f_json(const FTest& t) {
    return {{"f", num_if(t.computed, t.f)},
            {"df1", t.df1},
            {"df2", t.df2},
            {"p_value", num_if(t.computed, t.p_value)}};
}
// The three tests, after the fields already in o; the F is null when the
// robust test is (its CSV fields are then NA).
void wald_json(json& o, const WaldTests& w) {
    o["wald_classical"] = chi_json(w.classical);
    o["wald_robust"] = chi_json(w.robust);
    o["wald_robust_f"] = w.robust.computed ? f_json(w.robust_f) : json(nullptr);
}
json interval_json(const Interval& i) {
    return json::array({num_if(i.defined, i.lower), num_if(i.defined, i.upper)});
}
// A matrix as an array of its rows; null when it was not computed.
json matrix_json(const std::optional<Square>& a) {
    if (!a) return nullptr;
    json rows = json::array();
    for (int32_t i = 0; i < a->p; ++i) {
        json row = json::array();
        for (int32_t j = 0; j < a->p; ++j) row.push_back(num(a->v[std::size_t(i) * std::size_t(a->p) + std::size_t(j)]));
        rows.push_back(std::move(row));
    }
    return rows;
}
// The proportional-hazards test of a covariate or the global one: classical
// chi-square, and the design-based Wald chi-square with its adjusted F (the
// p-value is the F's; the chi-square's where the design leaves no F).
json ph_row_json(const PhTestRow& r) {
    json design = nullptr;
    if (r.design.computed) {
        const bool f = r.design_f.computed;
        design = {{"chi_square", num(r.design.chi_square)},
                  {"f", num_if(f, r.design_f.f)},
                  {"df", r.design.df},
                  {"df2", f ? json(r.design_f.df2) : json(nullptr)},
                  {"p_value", num(f ? r.design_f.p_value : r.design.p_value)}};
    }
    return {{"classical", chi_json(r.classical)}, {"design", std::move(design)}};
}
json ph_json(const PhTest& t) {
    json covs = json::array();
    for (std::size_t i = 0; i + 1 < t.rows.size(); ++i) {
        json o = {{"name", t.rows[i].name}};
        o.update(ph_row_json(t.rows[i]));
        covs.push_back(std::move(o));
    }
    return {{"transform", t.transform}, {"covariates", std::move(covs)}, {"global", ph_row_json(t.rows.back())}};
}
// The curves of --predict: per profile and block its arrays (null for a
// value not computed).
json curves_json(const std::vector<Curve>& curves) {
    json list = json::array();
    auto array = [](const std::vector<double>& v) {
        json a = json::array();
        for (double x : v) a.push_back(num(x));
        return a;
    };
    for (const Curve& c : curves)
        list.push_back({{"profile", c.profile},
                        {"label", c.label},
                        {"block", c.block},
                        {"time", array(c.time)},
                        {"survival", array(c.survival)},
                        {"std_err", array(c.std_err)},
                        {"lower", array(c.lower)},
                        {"upper", array(c.upper)}});
    return list;
}
// The hazard rows, one object each; null when they were not computed.
json hazard_json(const std::optional<std::vector<HazardRow>>& h) {
    if (!h) return nullptr;
    json rows = json::array();
    rows.get_ref<json::array_t&>().reserve(h->size());
    for (const HazardRow& r : *h) {
        json& o = rows.emplace_back(json::object());  // key by key: a list of pairs would copy every value
        o["block"] = r.block;
        o["time"] = num(r.time);
        o["null_hazard"] = num(r.null_hazard);
        o["baseline_hazard"] = num(r.baseline_hazard);
        o["at_risk"] = r.at_risk;
        o["events"] = r.events;
        o["weighted_at_risk"] = num(r.weighted_at_risk);
        o["weighted_events"] = num(r.weighted_events);
    }
    return rows;
}

// The document laid out as dump(2) does, except that an array or object that
// holds no array or object (a test, an interval, a matrix row, a hazard row)
// stands on one line; lines end in CR LF (a JSON text holds no raw line end
// inside its strings). Numbers and texts go through one serializer of the
// library for the whole document, so they are written as dump writes them;
// bytes of a text that are not UTF-8 (a title in another encoding) become
// U+FFFD. The keys are the writer's own plain names, written as they are.
class JsonText {
  public:
    explicit JsonText(std::string& out)
        : out_(out), s_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}
    void put(const json& j, int depth = 0) {
        if (!j.is_structured() || j.empty()) return s_.dump(j, false, false, 0);
        const bool object = j.is_object(), one_line = flat(j);
        out_ += object ? '{' : '[';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out_ += one_line ? ", " : ",";
            first = false;
            if (!one_line) line(depth + 1);
            if (object) {
                out_ += '"';
                out_ += it.key();
                out_ += "\": ";
            }
            put(*it, depth + 1);
        }
        if (!one_line) line(depth);
        out_ += object ? '}' : ']';
    }

  private:
    static bool flat(const json& j) {
        for (const json& e : j)
            if (e.is_structured()) return false;
        return true;
    }
    void line(int depth) {
        out_ += "\r\n";
        out_.append(std::size_t(2 * depth), ' ');
    }
    std::string& out_;
    nlohmann::detail::serializer<json> s_;
};

// CSV fields: numbers in their shortest exact form, Inf, -Inf, NA.
void put_csv_num(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NA";
    } else if (std::isinf(v)) {
        out += v > 0 ? "Inf" : "-Inf";
    } else {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
}
std::string csv_num(double v) {
    std::string s;
    put_csv_num(s, v);
    return s;
}
std::string csv_num_if(bool defined, double v) { return defined ? csv_num(v) : "NA"; }
std::string csv_int(int64_t v) { return std::to_string(v); }
std::string csv_text(std::string_view s) {  // always quoted, quotes doubled
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s.append(sep);
        s.append(v[i]);
    }
    return s;
}

// What the variance options chose: the method and, for replicates, their
// number, the scale and the centring.
json variance_json(const VarianceEcho& e) {
    json o = {{"method", e.method}};
    if (e.method == "linearization") {
        o["fpc"] = e.fpc.empty() ? json(nullptr) : json(e.fpc);
        o["single_psu"] = e.single_psu;
        return o;
    }
    o["replicates_from"] = e.source;
    o["replicates"] = e.replicates;
    o["scale"] = num(e.scale);
    o["fay_rho"] = e.rho > 0.0 ? num(e.rho) : json(nullptr);
    o["centre"] = e.mse ? "full-sample estimate" : "replicate mean";
    o["fpc"] = e.fpc.empty() ? json(nullptr) : json(e.fpc);
    o["failed_replicates"] = e.failed;
    o["failed_left_out"] = e.dropped;
    return o;
}

std::vector<std::string> variance_fields(const VarianceEcho& e) {
    const bool rep = e.method != "linearization";
    std::string failed;
    for (std::size_t i = 0; i < e.failed.size(); ++i) {
        if (i > 0) failed += ' ';
        failed += std::to_string(e.failed[i]);
    }
    return {csv_text(e.method), rep ? csv_int(e.replicates) : "NA", rep ? csv_num(e.scale) : "NA",
            rep ? csv_text(e.mse ? "full-sample estimate" : "replicate mean") : "NA", csv_text(e.fpc),
            rep ? csv_text(failed) : "NA"};
}

}  // namespace

void append_csv_number(std::string& out, double v) { put_csv_num(out, v); }
std::string csv_quoted(std::string_view s) { return csv_text(s); }

int results_form(const std::string& name) {
    if (ends_with(name, ".json")) return RESULTS_JSON;
    if (ends_with(name, ".csv")) return RESULTS_CSV;
    return RESULTS_NONE;
}

bool results_keep_details(const Run& run) {
    return std::any_of(run.opt.results.begin(), run.opt.results.end(),
                       [](const std::string& name) { return results_form(name) == RESULTS_JSON; });
}

void keep_covariances(const Run& run, ModelResults& r) {
    const int32_t p = std::max(run.m.NBETA, 0);
    auto copy = [p](const RMat& a) {
        Square s{p, std::vector<double>(std::size_t(p) * std::size_t(p))};
        for (int32_t i = 1; i <= p; ++i)
            for (int32_t j = 1; j <= p; ++j) s.v[std::size_t(i - 1) * std::size_t(p) + std::size_t(j - 1)] = a(i, j);
        return s;
    };
    r.covb.reset();
    r.rcovb.reset();
    if (run.f.ISING != 0) return;
    r.covb = copy(run.ws.COVB);
    if (run.f.IDSGN == 0) r.rcovb = copy(run.ws.RCOVB);
}

std::string results_json(const Run& run) {
    json models = json::array();
    for (const ModelResults& m : run.results) {
        const double q = robust_quantile(m.d.DFROB);
        json covs = json::array();
        for (const CoefRow& c : m.covariates) {
            const Row r = row_of(c, q);
            covs.push_back({{"name", c.name},
                            {"column", c.column},
                            {"estimate", num(c.estimate)},
                            {"hazard_ratio", num(std::exp(c.estimate))},
                            {"se_classical", num(c.se_classical)},
                            {"se_robust", num_if(c.robust, c.se_robust)},
                            {"z", num_if(c.z_defined, c.z)},
                            {"t", num_if(c.t_defined, c.t)},
                            {"p_z", num_if(c.z_defined, c.p_z)},
                            {"p_t", num_if(c.p_t_defined, c.p_t)},
                            {"hr_ci_classical", interval_json(r.classical)},
                            {"hr_ci_robust", interval_json(r.robust)}});
        }
        json tests = json::array();
        for (const SubsetTest& t : m.tests) {
            json o = {{"test", t.test}, {"covariates", t.covariates}};
            wald_json(o, t.wald);
            tests.push_back(std::move(o));
        }
        json o = json::object();
        o["model"] = m.model;
        o["title"] = m.title;
        o["converged"] = m.f.ICONV == 1;
        o["status"] = status_of(m);
        o["iterations"] = m.f.NITER;
        o["minus2_log_likelihood_null"] = num(-(m.f.XLOGL0 * 2.0));
        o["minus2_log_likelihood_fitted"] = num(-(m.f.XLOGL * 2.0));
        o["lr_test"] = chi_json(m.lr);
        wald_json(o, m.overall);
        o["design"] = {{"strata", m.d.NSTRSP},
                       {"psus", m.d.NPSUSP},
                       {"subjects", m.d.NSUBSP},
                       {"records", m.d.NREC},
                       {"events", m.d.NEVSP},
                       {"sum_of_weights", num(m.d.SUMWSP)},
                       {"design_df", m.d.DFROB},
                       {"design_error", m.f.IDSGN == 1},
                       {"strata_in_file", m.d.NSTRAT},
                       {"psus_in_file", m.d.NPSU},
                       {"subjects_in_file", m.d.NSUBJ},
                       {"events_in_file", m.d.NEVENT},
                       {"records_with_missing_data", m.d.NMISS}};
        if (m.variance.shown) o["variance"] = variance_json(m.variance);
        o["covariates"] = std::move(covs);
        o["covariance_classical"] = matrix_json(m.covb);
        o["covariance_robust"] = matrix_json(m.rcovb);
        o["subset_tests"] = std::move(tests);
        o["warnings"] = m.warnings;
        o["cumulative_hazard"] = hazard_json(m.hazard);
        if (m.ph_test) o["ph_test"] = ph_json(*m.ph_test);
        if (m.predictions) o["predictions"] = curves_json(*m.predictions);
        models.push_back(std::move(o));
    }
    json doc = json::object();
    doc["program"] = "coxsurvey";
    doc["format"] = 1;
    doc["parameter_file"] = run.PARNAM;
    doc["data_file"] = run.DATNAM;
    doc["print_file"] = run.PRTNAM;
    if (run.opt.ties == TIES_EFRON) doc["ties"] = "efron";  // Breslow's, the default, unsaid
    doc["models"] = std::move(models);
    std::string out;
    JsonText(out).put(doc);
    out += "\r\n";
    return out;
}

// The CSV columns, in order. Rows of kind "covariate" (one per covariate; a
// model without covariates has one row of kind "model") and "test" (one per
// subset test) repeat the model's values; the columns that do not belong to a
// row's kind are NA.
static const char* const kCsvColumns[] = {
    "model", "row", "title", "status", "converged", "iterations", "m2ll_null", "m2ll_fitted",
    "lr_chi_square", "lr_df", "lr_p_value", "wald_classical_chi_square", "wald_classical_df",
    "wald_classical_p_value", "wald_robust_chi_square", "wald_robust_df", "wald_robust_p_value", "wald_robust_f",
    "wald_robust_f_df1", "wald_robust_f_df2", "wald_robust_f_p_value", "strata", "psus", "subjects", "records",
    "events", "sum_of_weights", "design_df", "design_error", "warnings", "covariate", "column", "estimate",
    "hazard_ratio", "se_classical", "se_robust", "z", "t", "p_z", "p_t", "hr_lower_classical",
    "hr_upper_classical", "hr_lower_robust", "hr_upper_robust", "test", "test_covariates",
    "test_classical_chi_square", "test_classical_df", "test_classical_p_value", "test_robust_chi_square",
    "test_robust_df", "test_robust_p_value", "test_robust_f", "test_robust_f_df1", "test_robust_f_df2",
    "test_robust_f_p_value"};

namespace {

using Fields = std::vector<std::string>;

void chi_fields(Fields& f, const ChiTest& t) {
    f.push_back(csv_num_if(t.computed, t.chi_square));
    f.push_back(t.computed ? csv_int(t.df) : "NA");
    f.push_back(csv_num_if(t.computed, t.p_value));
}
void f_fields(Fields& f, bool made, const FTest& t) {
    f.push_back(csv_num_if(made && t.computed, t.f));
    f.push_back(made ? csv_int(t.df1) : "NA");
    f.push_back(made ? csv_int(t.df2) : "NA");
    f.push_back(csv_num_if(made && t.computed, t.p_value));
}
void wald_fields(Fields& f, const WaldTests& w) {
    chi_fields(f, w.classical);
    chi_fields(f, w.robust);
    f_fields(f, w.robust.computed, w.robust_f);
}

Fields model_fields(const ModelResults& m, const char* kind) {
    Fields f{csv_int(m.model), csv_text(kind), csv_text(m.title), csv_text(status_of(m)),
             m.f.ICONV == 1 ? "TRUE" : "FALSE", csv_int(m.f.NITER), csv_num(-(m.f.XLOGL0 * 2.0)),
             csv_num(-(m.f.XLOGL * 2.0))};
    chi_fields(f, m.lr);
    wald_fields(f, m.overall);
    for (int32_t v : {m.d.NSTRSP, m.d.NPSUSP, m.d.NSUBSP, m.d.NREC, m.d.NEVSP}) f.push_back(csv_int(v));
    f.push_back(csv_num(m.d.SUMWSP));
    f.push_back(csv_int(m.d.DFROB));
    f.push_back(m.f.IDSGN == 1 ? "TRUE" : "FALSE");
    f.push_back(csv_text(joined(m.warnings, "; ")));
    return f;
}

constexpr std::size_t kModelFields = 30, kCovariateFields = 14, kTestFields = 12;

// With --ph-test, columns of the proportional-hazards test after the others,
// filled on rows of kind "ph_test" (one per covariate and one "global").
const char* const kPhColumns[] = {"ph_transform", "ph_covariate", "ph_classical_chi_square", "ph_classical_df",
                                  "ph_classical_p_value", "ph_design_chi_square", "ph_design_f",
                                  "ph_design_df1", "ph_design_df2", "ph_design_p_value"};
constexpr std::size_t kPhFields = std::size(kPhColumns);

Fields ph_fields(const PhTest& t, const PhTestRow& r) {
    Fields f{csv_text(t.transform), csv_text(r.name)};
    chi_fields(f, r.classical);
    const bool d = r.design.computed, fd = d && r.design_f.computed;
    f.push_back(csv_num_if(d, r.design.chi_square));
    f.push_back(csv_num_if(fd, r.design_f.f));
    f.push_back(d ? csv_int(r.design.df) : "NA");
    f.push_back(fd ? csv_int(r.design_f.df2) : "NA");
    f.push_back(csv_num_if(d, fd ? r.design_f.p_value : r.design.p_value));
    return f;
}
static_assert(std::size(kCsvColumns) == kModelFields + kCovariateFields + kTestFields);

void line(std::string& out, const Fields& f, const ModelResults* m = nullptr) {
    out += joined(f, ",");
    if (m && m->variance.shown) {
        out += ',';
        out += joined(variance_fields(m->variance), ",");
    }
    out += "\r\n";
}

}  // namespace

std::string results_csv(const Run& run) {
    std::string out;
    Fields head;
    for (const char* c : kCsvColumns) head.emplace_back(c);
    const bool ph = run.opt.ph_test != 0;
    if (ph)
        for (const char* c : kPhColumns) head.emplace_back(c);
    if (run.opt.var.any)
        for (const char* c : {"variance_method", "replicates", "replicate_scale", "replicate_centre", "fpc",
                              "replicates_failed"})
            head.emplace_back(c);
    line(out, head);
    // the test's columns (NA on rows of other kinds), then the variance
    // method's, on every row of a model
    auto put = [&](Fields& f, const ModelResults& m) {
        if (ph) f.resize(f.size() + kPhFields, "NA");
        line(out, f, &m);
    };
    for (const ModelResults& m : run.results) {
        const double q = robust_quantile(m.d.DFROB);
        for (const CoefRow& c : m.covariates) {
            const Row r = row_of(c, q);
            Fields f = model_fields(m, "covariate");
            f.insert(f.end(), {csv_text(c.name), csv_int(c.column), csv_num(c.estimate), csv_num(std::exp(c.estimate)),
                               csv_num(c.se_classical), csv_num_if(c.robust, c.se_robust), csv_num_if(c.z_defined, c.z),
                               csv_num_if(c.t_defined, c.t), csv_num_if(c.z_defined, c.p_z),
                               csv_num_if(c.p_t_defined, c.p_t), csv_num_if(r.classical.defined, r.classical.lower),
                               csv_num_if(r.classical.defined, r.classical.upper),
                               csv_num_if(r.robust.defined, r.robust.lower),
                               csv_num_if(r.robust.defined, r.robust.upper)});
            f.resize(f.size() + kTestFields, "NA");
            put(f, m);
        }
        if (m.covariates.empty()) {
            Fields f = model_fields(m, "model");
            f.resize(f.size() + kCovariateFields + kTestFields, "NA");
            put(f, m);
        }
        for (const SubsetTest& t : m.tests) {
            Fields f = model_fields(m, "test");
            f.resize(f.size() + kCovariateFields, "NA");
            f.push_back(csv_int(t.test));
            f.push_back(csv_text(joined(t.covariates, " ")));
            wald_fields(f, t.wald);
            put(f, m);
        }
        if (ph && m.ph_test)
            for (const PhTestRow& r : m.ph_test->rows) {
                Fields f = model_fields(m, "ph_test");
                f.resize(f.size() + kCovariateFields + kTestFields, "NA");
                const Fields t = ph_fields(*m.ph_test, r);
                f.insert(f.end(), t.begin(), t.end());
                line(out, f, &m);
            }
    }
    return out;
}

bool finish_results(Run& run) {
    bool placed = true;
    for (std::size_t i = 0; i < run.opt.results.size(); ++i) {
        Writer& w = run.results_file[i];
        if (!w.is_open()) continue;
        w.write(results_form(w.name()) == RESULTS_JSON ? results_json(run) : results_csv(run));
        if (const int e = w.commit(); e != 0) {
            run.notes.error("error: the results file '" + w.name() + "' cannot be given its name: " + std::strerror(e) +
                            (e == EEXIST ? " (a file of that name appeared during the run)" : "") +
                            ": the results are in '" + w.temp_name() + "'");
            placed = false;
        }
    }
    return placed;
}

}  // namespace cox
