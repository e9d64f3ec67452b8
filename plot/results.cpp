/*
 * Reads the JSON results document into a Results, from the outside in: parse_results checks the
 * program name and format, then read_model fills one ModelResult per entry and passes the optional
 * sections to readers of their own. Functions return 0 for success and 1 for failure, and a
 * failure stops the whole reading. A shared Ctx carries the document's name and the error text,
 * while `where` grows on the way down so that a message names the model and the item. Undefined
 * numbers become NaN rather than errors.
 */
#include "plot/results.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

namespace coxplot {

namespace {

using json = nlohmann::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A number as the results file writes it: a JSON number, "Infinity",
// "-Infinity" or null. Returns 0 and sets v, or 1 for anything else.
int get_num(const json& j, double& v) {
    // The string "NaN" is accepted too and gives the same undefined value as null. v is left alone
    // when 1 is returned.
    if (j.is_number()) {
        v = j.get<double>();
        return 0;
    }
    if (j.is_null()) {
        v = kNaN;
        return 0;
    }
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "Infinity") { v = kInf; return 0; }
        if (s == "-Infinity") { v = -kInf; return 0; }
        if (s == "NaN") { v = kNaN; return 0; }
    }
    return 1;
}

// Takes 19 and 19.0 but not 2.5. The bound of 9e15 lies just under 2^53, up to which a double
// holds every whole number exactly. v keeps its old value on failure, so callers can reuse one
// variable.
int get_int(const json& j, long long& v) {
    if (!j.is_number_integer()) {
        // Accept an integral floating value (e.g. 19.0) as well.
        if (!j.is_number_float()) return 1;
        double d = j.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return 1;
        v = (long long)d;
        return 0;
    }
    v = j.get<long long>();
    return 0;
}

// Holds references, so the name and the error string must outlive it. fail returns 1 to let a
// reader set the message and leave in one statement.
struct Ctx {
    const std::string& name;
    std::string& err;
    int fail(const std::string& what) {
        err = name + ": " + what;
        return 1;
    }
};

int read_interval(const json& cov, const char* key, Num out[2], Ctx& c, const std::string& where) {
    auto it = cov.find(key);
    if (it == cov.end() || it->is_null()) {  // not given: undefined
        out[0] = out[1] = kNaN;
        return 0;
    }
    // The order matters: the type and size are tested before the two elements are touched.
    if (!it->is_array() || it->size() != 2 || get_num((*it)[0], out[0]) || get_num((*it)[1], out[1]))
        return c.fail(where + ": \"" + key + "\" is not a pair [lower, upper] of numbers");
    return 0;
}

// An array of numbers (null entries undefined) of length `n`, or of any
// length when `n` is -1.
int read_array(const json& obj, const char* key, std::vector<double>& out, long n, Ctx& c, const std::string& where) {
    auto it = obj.find(key);
    // A missing key is an error here, unlike in read_interval, and so is a length other than n.
    if (it == obj.end() || !it->is_array() || (n >= 0 && long(it->size()) != n))
        return c.fail(where + ": \"" + key + "\" is not an array" + (n >= 0 ? " of " + std::to_string(n) + " numbers" : ""));
    out.resize(it->size());
    for (std::size_t i = 0; i < it->size(); ++i)
        if (get_num((*it)[i], out[i])) return c.fail(where + ": \"" + key + "\" holds something other than numbers");
    return 0;
}

int read_predictions(const json& list, ModelResult& mr, Ctx& c, const std::string& where) {
    // Set before the null test, so a model whose predictions are null still counts as having the
    // section, with an empty list.
    mr.has_predictions = true;
    if (list.is_null()) return 0;
    if (!list.is_array()) return c.fail(where + ": \"predictions\" is not a list");
    for (std::size_t k = 0; k < list.size(); ++k) {
        const json& p = list[k];
        std::string pw = where + ", prediction " + std::to_string(k + 1);
        if (!p.is_object()) return c.fail(pw + " is not an object");
        Prediction pr;
        long long v = 0;
        auto it = p.find("profile");
        if (it == p.end() || get_int(*it, v)) return c.fail(pw + " has no \"profile\" number");
        pr.profile = int(v);
        it = p.find("block");
        if (it == p.end() || get_int(*it, v)) return c.fail(pw + " has no \"block\" number");
        pr.block = int(v);
        if ((it = p.find("label")) != p.end() && it->is_string()) pr.label = it->get<std::string>();
        // The times are read first because their count is the length required of the four arrays
        // that follow.
        if (read_array(p, "time", pr.time, -1, c, pw)) return 1;
        const long n = long(pr.time.size());
        if (read_array(p, "survival", pr.survival, n, c, pw) || read_array(p, "std_err", pr.std_err, n, c, pw) ||
            read_array(p, "lower", pr.lower, n, c, pw) || read_array(p, "upper", pr.upper, n, c, pw))
            return 1;
        // Equal times are allowed. The negated comparison also refuses a null time next to another
        // one, since NaN compares false.
        for (long i = 1; i < n; ++i)
            if (!(pr.time[std::size_t(i)] >= pr.time[std::size_t(i) - 1]))
                return c.fail(pw + ": the times are not in order");
        mr.predictions.push_back(std::move(pr));
    }
    return 0;
}

// The p-value of the "classical" or "design" test of an entry of ph_test.
int read_p(const json& e, const char* kind, Num& p, Ctx& c, const std::string& where) {
    auto it = e.find(kind);
    // An absent or null test is undefined, not an error. Once the test is there it must have a
    // "p_value", though that may itself be null.
    p = std::numeric_limits<double>::quiet_NaN();
    if (it == e.end() || it->is_null()) return 0;
    // find gives end() on a JSON value that is not an object, so the lookup can stand before the
    // type test.
    auto q = it->find("p_value");
    if (!it->is_object() || q == it->end() || get_num(*q, p))
        return c.fail(where + ": \"" + kind + "\" has no \"p_value\" number");
    return 0;
}

int read_ph_test(const json& t, ModelResult& mr, Ctx& c, const std::string& where) {
    // A null ph_test counts as no test at all, in contrast to null predictions.
    mr.has_ph_test = !t.is_null();
    if (t.is_null()) return 0;
    std::string tw = where + ", ph_test";
    if (!t.is_object()) return c.fail(tw + " is not an object");
    auto it = t.find("transform");
    if (it != t.end() && it->is_string()) mr.ph_test.transform = it->get<std::string>();
    it = t.find("covariates");
    if (it == t.end() || !it->is_array()) return c.fail(tw + " has no \"covariates\" list");
    for (std::size_t k = 0; k < it->size(); ++k) {
        const json& e = (*it)[k];
        std::string ew = tw + ", covariate " + std::to_string(k + 1);
        PhP p;
        // An entry that is not an object gets end() and is reported as having no name.
        auto n = e.is_object() ? e.find("name") : e.end();
        if (!e.is_object() || n == e.end() || !n->is_string()) return c.fail(ew + " has no \"name\"");
        p.name = n->get<std::string>();
        if (read_p(e, "classical", p.classical, c, ew) || read_p(e, "design", p.design, c, ew)) return 1;
        mr.ph_test.covariates.push_back(p);
    }
    it = t.find("global");
    if (it != t.end() && it->is_object() &&
        (read_p(*it, "classical", mr.ph_test.global.classical, c, tw + ", global") ||
         read_p(*it, "design", mr.ph_test.global.design, c, tw + ", global")))
        return 1;
    // Without a global test both p-values are set to undefined, so that they are not taken for
    // real ones.
    if (it == t.end() || !it->is_object()) mr.ph_test.global.classical = mr.ph_test.global.design = kNaN;
    return 0;
}

int read_hazard_rows(const json& rows, ModelResult& mr, Ctx& c, const std::string& where) {
    if (!rows.is_array()) return 0;  // null after a singular information matrix
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const json& r = rows[k];
        std::string rw = where + ", cumulative_hazard row " + std::to_string(k + 1);
        HazardRow h;
        long long v = 0;
        // The iterator is reused for each key below, and every condition tests it against end()
        // before reading through it. A row that is not an object is reported as lacking its block.
        auto it = r.is_object() ? r.find("block") : r.end();
        if (it == r.end() || get_int(*it, v)) return c.fail(rw + " has no \"block\" number");
        h.block = int(v);
        if ((it = r.find("time")) == r.end() || get_num(*it, h.time)) return c.fail(rw + " has no \"time\"");
        if ((it = r.find("at_risk")) == r.end() || get_int(*it, h.at_risk) ||
            (it = r.find("events")) == r.end() || get_int(*it, h.events))
            return c.fail(rw + ": \"at_risk\" and \"events\" are not whole numbers");
        if ((it = r.find("weighted_at_risk")) == r.end() || get_num(*it, h.weighted_at_risk))
            return c.fail(rw + " has no \"weighted_at_risk\"");
        mr.cumulative_hazard.push_back(h);
    }
    return 0;
}

// Only the model number and the covariates list are required. The other fields keep the starting
// values of ModelResult when they are absent. Messages name the entry by its position until the
// number is known, and by that number afterwards.
int read_model(const json& m, ModelResult& mr, Ctx& c, std::size_t index) {
    std::string where = "model entry " + std::to_string(index + 1);
    if (!m.is_object()) return c.fail(where + " is not an object");
    long long v = 0;
    auto it = m.find("model");
    // get_int comes before the range tests because it sets v. The upper limit keeps the number
    // within int.
    if (it == m.end() || get_int(*it, v) || v < 1 || v > 1000000000)
        return c.fail(where + " has no valid \"model\" number");
    mr.model = int(v);
    where = "model " + std::to_string(mr.model);
    if ((it = m.find("title")) != m.end() && !it->is_null()) {
        if (!it->is_string()) return c.fail(where + ": \"title\" is not a string");
        mr.title = it->get<std::string>();
    }
    if ((it = m.find("status")) != m.end() && it->is_string()) mr.status = it->get<std::string>();
    // A value that is not a whole number is passed over without an error, unlike the counts in
    // "design" below.
    if ((it = m.find("iterations")) != m.end() && !get_int(*it, v)) mr.iterations = int(v);
    if ((it = m.find("design")) != m.end() && !it->is_null()) {
        if (!it->is_object()) return c.fail(where + ": \"design\" is not an object");
        const json& d = *it;
        auto e = d.find("events");
        // Absent and null both mean not given and leave the field as it was; a value of the wrong
        // kind is an error.
        if (e != d.end() && !e->is_null()) {
            if (get_int(*e, v)) return c.fail(where + ": \"events\" is not a whole number");
            mr.events = v;
        }
        e = d.find("design_df");
        if (e != d.end() && !e->is_null()) {
            if (get_int(*e, v)) return c.fail(where + ": \"design_df\" is not a whole number");
            mr.design_df = v;
        }
        e = d.find("design_error");
        if (e != d.end() && e->is_boolean()) mr.design_error = e->get<bool>();
    }
    it = m.find("covariates");
    if (it == m.end() || !it->is_array()) return c.fail(where + " has no \"covariates\" list");
    for (std::size_t k = 0; k < it->size(); ++k) {
        const json& cv = (*it)[k];
        std::string cw = where + ", covariate " + std::to_string(k + 1);
        if (!cv.is_object()) return c.fail(cw + " is not an object");
        CovResult cr;
        auto n = cv.find("name");
        if (n == cv.end() || !n->is_string()) return c.fail(cw + " has no \"name\"");
        cr.name = n->get<std::string>();
        auto e = cv.find("estimate");
        if (e == cv.end()) cr.estimate = kNaN;
        else if (get_num(*e, cr.estimate)) return c.fail(cw + ": \"estimate\" is not a number");
        e = cv.find("hazard_ratio");
        // The ratio is derived only when its key is absent: an estimate of 0.6931 then gives about
        // 2. A ratio written as null stays undefined even if there is an estimate.
        if (e == cv.end()) cr.hazard_ratio = std::isnan(cr.estimate) ? kNaN : std::exp(cr.estimate);
        else if (get_num(*e, cr.hazard_ratio)) return c.fail(cw + ": \"hazard_ratio\" is not a number");
        if (read_interval(cv, "hr_ci_classical", cr.ci_classical, c, cw)) return 1;
        if (read_interval(cv, "hr_ci_robust", cr.ci_robust, c, cw)) return 1;
        mr.covariates.push_back(std::move(cr));
    }
    // These sections are optional, and each reader runs only when its key is present. The order of
    // the conditions keeps the iterator from being used at end().
    if ((it = m.find("cumulative_hazard")) != m.end() && read_hazard_rows(*it, mr, c, where)) return 1;
    if ((it = m.find("predictions")) != m.end() && read_predictions(*it, mr, c, where)) return 1;
    if ((it = m.find("ph_test")) != m.end() && read_ph_test(*it, mr, c, where)) return 1;
    return 0;
}

}  // namespace

// `text` is replaced only once the file is open, and a read that breaks off leaves the part read
// so far in it. Callers must go by the return value.
int read_whole_file(const std::string& path, std::string& text, std::string& err) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        text.clear();
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        // fread gives 0 both at the end of the file and on an error, so ferror has to tell them
        // apart, and before the file is closed.
        int bad = std::ferror(f);
        std::fclose(f);
        if (!bad) return 0;
    }
    err = path + ": cannot be read";
    return 1;
}

int parse_results(const std::string& text, const std::string& name, Results& res, std::string& err) {
    Ctx c{name, err};
    // Earlier contents are dropped at once. After a failure `res` may hold the models read before
    // the faulty one.
    res = Results{};
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into a message.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return c.fail("not a valid JSON document");
    if (!doc.is_object()) return c.fail("not a results file (the document is not an object)");
    auto it = doc.find("program");
    // The program name is checked before the format number, so another program's JSON is reported
    // as such and not as an unknown format.
    if (it == doc.end() || !it->is_string() || it->get<std::string>() != "coxsurvey")
        return c.fail("not a coxsurvey results file (no \"program\": \"coxsurvey\")");
    long long fmt = 0;
    it = doc.find("format");
    if (it == doc.end() || get_int(*it, fmt)) return c.fail("no \"format\" number");
    if (fmt != 1) return c.fail("results format " + std::to_string(fmt) + " is not known (this program reads format 1)");
    if ((it = doc.find("parameter_file")) != doc.end() && it->is_string())
        res.parameter_file = it->get<std::string>();
    it = doc.find("models");
    if (it == doc.end() || !it->is_array()) return c.fail("no \"models\" list");
    for (std::size_t i = 0; i < it->size(); ++i) {
        ModelResult mr;
        if (read_model((*it)[i], mr, c, i)) return 1;
        // Model numbers must be unique. The message gives both positions counted from 1, so
        // entries 0 and 2 are named as 1 and 3.
        for (std::size_t j = 0; j < res.models.size(); ++j)
            if (res.models[j].model == mr.model)
                return c.fail("model " + std::to_string(mr.model) + " appears twice (model entries " +
                              std::to_string(j + 1) + " and " + std::to_string(i + 1) + ")");
        res.models.push_back(std::move(mr));
    }
    return 0;
}

// The path serves as the document's name, so parse errors start with it just as read errors do.
int read_results(const std::string& path, Results& res, std::string& err) {
    std::string text;
    return read_whole_file(path, text, err) ? 1 : parse_results(text, path, res, err);
}

}  // namespace coxplot
