// The residuals file and the proportional-hazards test's results. The file's
// numbers are written in their shortest exact form, as the results file's.
#include "report/checkout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "base/parallel.h"
#include "report/cdf.h"
#include "report/results.h"

namespace cox {

namespace {

// Indexed by transform number, so the order of the names must follow PH_KM to PH_LOG.
constexpr const char* kTransforms[] = {"", "km", "rank", "identity", "log"};

// Puts the comma before the number, so a row must begin with a field written some other way.
void num(std::string& out, double v) {
    out += ',';
    append_csv_number(out, v);
}

// Adds no comma, unlike num: the caller writes the separator.
void text(std::string& out, std::string_view s) { out += csv_quoted(s); }

// A whole number, as std::to_string writes it, without a string of its own.
void whole(std::string& out, int64_t v) {
    // The longest int64_t takes 20 characters with its sign, so the conversion fits and its error
    // code need not be looked at.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The column order here must match the order in which write_residuals fills a row, and the count
// must match its width.
std::string header(const Run& run, bool test) {
    std::string h = "\"model\",\"line\",\"subject\",\"stratum\",\"psu\",\"block\",\"start\",\"stop\",\"event\","
                    "\"weight\",\"linear_predictor\",\"martingale\",\"deviance\"";
    const int32_t p = run.m.NBETA;
    const char* kinds[] = {"score_", "schoenfeld_", "dfbeta_"};
    // Columns are grouped by kind, then by covariate: all of score_ come before the first
    // schoenfeld_, as the calls of each() in write_residuals expect.
    for (const char* kind : kinds)
        for (int32_t k = 1; k <= p; ++k) {
            h += ',';
            text(h, std::string(kind).append(run.ws.XNAME(k).trimmed()));
        }
    if (test) {
        h += ",\"g_time\"";
        for (int32_t k = 1; k <= p; ++k) {
            h += ',';
            text(h, std::string("scaled_schoenfeld_").append(run.ws.XNAME(k).trimmed()));
        }
    }
    return h + "\r\n";
}

// A statistic that is zero, negative or not a number fails the comparison and gets p = 1, yet
// still counts as computed. For example, x2 = 3.841 with df = 1 gives p of about 0.05.
void chi_p(ChiTest& t, double x2, int32_t df) {
    t.computed = true;
    t.chi_square = x2;
    t.df = df;
    t.p_value = x2 > 0.0 ? 1.0 - cdfchi(x2, double(df)) : 1.0;
}

// Four significant digits for the summary line only: 0.01234567 becomes 0.01235.
std::string pnum(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", p);
    return buf;
}

}  // namespace

// The range check comes before the lookup, so a number outside the table never indexes it.
const char* ph_transform_name(int transform) {
    return transform > PH_OFF && transform <= PH_LOG ? kTransforms[transform] : "";
}

// The match is exact and case-sensitive: "KM" gives PH_OFF, as an unknown name does.
int ph_transform_of(std::string_view name) {
    for (int t = PH_KM; t <= PH_LOG; ++t)
        if (name == kTransforms[t]) return t;
    return PH_OFF;
}

void write_residuals(Run& run, const ModelChecks& c) {
    Writer& w = run.residuals_file;
    const bool test = c.transform != PH_OFF;
    std::string h = header(run, test);
    // Models with the same covariates and the same choice of test share one column line. The
    // header is kept only after it is written, since the move empties h.
    if (h != run.residuals_header) {
        w.write(h);
        run.residuals_header = std::move(h);
    }
    const RecordKeys& keys = run.keys;
    const std::size_t P = std::size_t(c.p);
    // The 13 fixed columns, three groups of P, and with the test g_time and P more: P = 2 with the
    // test gives 13 + 6 + 3 = 22.
    const std::size_t width = 13 + 3 * P + (test ? 1 + P : 0);
    auto row = [&](int32_t r, std::string& out) {
        // Records count from 1, the arrays from 0; the per-covariate values lie row by row, P to a
        // record.
        const std::size_t i = std::size_t(r - 1);
        whole(out, run.IMODEL);
        out += ',';
        whole(out, i < keys.line.size() ? keys.line[i] : int64_t(r));
        // A record outside the fit keeps its model and line, and its other columns stay empty.
        // With width 22, the 20 commas added here after the one already written make 22 fields.
        if (!c.FIT[i]) {
            out.append(width - 2, ',');
            out += "\r\n";
            return;
        }
        for (int32_t v : {keys.subject[i], keys.stratum[i], keys.psu[i], keys.block[i]}) {
            out += ',';
            whole(out, v);
        }
        num(out, c.START[i]);
        num(out, c.STOP[i]);
        out += ',';
        whole(out, keys.event[i]);
        num(out, run.ws.WSUBJ(run.ws.KSUBJ(r)));
        num(out, c.LP[i]);
        num(out, c.MART[i]);
        num(out, c.DEV[i]);
        const bool event = c.NEVR[i] > 0;
        // Values not shown still write their P commas; without them the later columns would shift
        // left. Schoenfeld values are shown only for records with NEVR above 0.
        auto each = [&](const RecordValues& v, bool shown) {
            for (std::size_t k = 0; k < P; ++k) {
                if (shown) num(out, v[i * P + k]);
                else out += ',';
            }
        };
        each(c.SCORE, true);
        each(c.SCHOEN, event);
        each(c.DFBETA, true);
        if (test) {
            if (event) num(out, c.GTIME[i]);
            else out += ',';
            each(c.SCALED, event);
        }
        out += "\r\n";
    };
    // batches of records, each formatted by parts in parallel and written in
    // order: the bytes do not depend on the number of threads. One batch is
    // written by a thread of its own while the next is formatted (with two
    // sets of parts, the one being written left alone).
    constexpr int32_t kBatch = 1 << 16;
    // Batches alternate between the sets by parity, one string to a part, joined in part order
    // when written.
    std::vector<std::string> parts[2];
    for (auto& set : parts) set.resize(std::size_t(std::max(run.nthreads, 1)));
    std::thread writing;
    // The thread is given the set by reference, not a copy, so that set must stay unchanged until
    // the join.
    auto write_set = [&w](const std::vector<std::string>& set) {
        for (const std::string& s : set) w.write(s);
    };
    // With 150000 records the batches are 1-65536, 65537-131072 and 131073-150000, using sets 0, 1
    // and 0.
    for (int32_t first = 1, batch = 0; first <= c.nrec; first += kBatch, ++batch) {
        const int32_t last = std::min(c.nrec, first + kBatch - 1);
        std::vector<std::string>& set = parts[batch % 2];
        // A part that gets no records this time must be empty, or its text from two batches ago
        // would be written again. No thread still reads this set: its writer was joined before the
        // other set's writer started.
        for (std::string& s : set) s.clear();
        parallel_parts(run.nthreads, int64_t(last - first + 1), 256, [&](int64_t lo, int64_t hi, int part) {
            // formatted into a string of the thread's own and handed back at
            // the end: the set's strings share cache lines, and a thread
            // growing its string there would slow every other down
            std::string out;
            out.swap(set[std::size_t(part)]);
            out.reserve(std::size_t(hi - lo) * width * 20);  // about the width of a number, at full precision
            for (int64_t r = lo; r < hi; ++r) row(first + int32_t(r), out);
            out.swap(set[std::size_t(part)]);
        });
        // The previous batch must be finished first: this keeps the rows in order and the Writer
        // in one thread's hands, and assigning to a std::thread that is still joinable would end
        // the program.
        if (writing.joinable()) writing.join();
        if (run.nthreads <= 1) {
            write_set(set);
            continue;
        }
        try {
            writing = std::thread(write_set, std::cref(set));
        } catch (const std::system_error&) {  // no thread to be had: written here
            write_set(set);
        }
    }
    // The last batch may still be writing; the thread must be joined before it and the parts it
    // reads are destroyed.
    if (writing.joinable()) writing.join();
}

void write_curves(Run& run, const std::vector<Curve>& curves) {
    Writer& w = run.curves_file;
    // These columns do not depend on the model, so one flag is enough, where the residuals file
    // compares whole headers.
    if (!run.curves_header) {
        w.write("\"model\",\"profile\",\"label\",\"block\",\"time\",\"survival\",\"std_err\",\"lower\",\"upper\"\r\n");
        run.curves_header = true;
    }
    std::string out;
    for (const Curve& c : curves) {
        // The four leading fields are the same for each row of a curve, so they are formatted once
        // and copied.
        std::string head = std::to_string(run.IMODEL) + "," + std::to_string(c.profile) + ",";
        text(head, c.label);
        head += ',';
        head += std::to_string(c.block);
        for (std::size_t i = 0; i < c.time.size(); ++i) {
            out += head;
            for (double v : {c.time[i], c.survival[i], c.std_err[i], c.lower[i], c.upper[i]}) num(out, v);
            out += "\r\n";
            // Checked after a whole row, so the buffer passes 65536 bytes by at most one row
            // before it is written.
            if (out.size() > (1u << 16)) {
                w.write(out);
                out.clear();
            }
        }
    }
    w.write(out);
}

void keep_ph_test(Run& run, const ModelChecks& c, ModelResults& r) {
    PhTest t;
    t.transform = ph_transform_name(c.transform);
    const int32_t p = c.p, D = run.d.DFROB;
    // An empty CHICL means there are no statistics: the rows are still added, by name only.
    const bool made = !c.CHICL.empty();
    // Rows 0 to p-1 are the covariates with 1 degree of freedom each; row p is the global test
    // with p.
    for (int32_t k = 0; k <= p; ++k) {
        PhTestRow row;
        row.name = k < p ? run.ws.XNAME(k + 1).trimmed() : "global";
        const int32_t df = k < p ? 1 : p;
        if (made && std::isfinite(c.CHICL[std::size_t(k)])) chi_p(row.classical, c.CHICL[std::size_t(k)], df);
        if (made && c.DSOK[std::size_t(k)]) {
            chi_p(row.design, c.CHIDS[std::size_t(k)], df);
            // the adjusted F of the Wald test, with D design degrees of freedom
            const int32_t df2 = D - df + 1;
            // F = X2 * df2 / (df * D): with D = 30, df = 3 and X2 = 12, df2 is 28 and F = 12 * 28
            // / 90 = 3.73. When D is below df, only the chi-square is kept.
            if (D > 0 && df2 > 0) {
                FTest& f = row.design_f;
                f.computed = true;
                f.df1 = df;
                f.df2 = df2;
                f.f = c.CHIDS[std::size_t(k)] * (double(df2) / (double(df) * double(D)));
                f.p_value = f.f > 0.0 ? 1.0 - cdff(f.f, double(df), double(df2)) : 1.0;
            }
        }
        t.rows.push_back(std::move(row));
    }
    // the summary line
    const PhTestRow& g = t.rows.back();
    std::string line = model_label(run) + ": proportional-hazards test (" + t.transform + "): global p = ";
    line += g.classical.computed ? pnum(g.classical.p_value) : std::string("not made");
    line += " classical, ";
    if (g.design_f.computed) line.append(pnum(g.design_f.p_value)).append(" design-based (F)");
    else if (g.design.computed) line.append(pnum(g.design.p_value)).append(" design-based (chi-square)");
    else line.append("design-based not made");
    std::string low;
    for (int32_t k = 0; k < p; ++k) {
        const PhTestRow& row = t.rows[std::size_t(k)];
        const bool f = row.design_f.computed;
        if (!(f || row.design.computed)) continue;
        // The F is preferred to the chi-square, as in the global part of the line. A p that is not
        // a number fails the comparison below and is not listed.
        const double pv = f ? row.design_f.p_value : row.design.p_value;
        if (!(pv < 0.05)) continue;
        low.append(low.empty() ? "" : ", ").append(row.name).append(" (p = ").append(pnum(pv)).append(")");
    }
    if (!low.empty()) line += "; design-based p below 0.05: " + low;
    run.notes.note(line);
    // Moved last, since g above refers into t.rows.
    r.ph_test = std::move(t);
}

}  // namespace cox
