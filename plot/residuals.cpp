/*
 * Turns the text of a residuals CSV file into one ScaledResiduals per model. parse_residuals goes
 * through the lines once, keeping the latest column line as the key to the rows after it and
 * adding each row to the last entry of the output. The rows of one model must therefore stand
 * together. csv_fields splits a line and number_of checks a field, and the first fault ends the
 * reading with a message that names the line.
 */
#include "plot/residuals.h"

#include <cmath>
#include <cstdlib>

#include "plot/results.h"
#include "plot/text.h"

namespace coxplot {

namespace {

// The fields of a CSV line: separated by commas, a field in double quotes
// may hold commas, a quote inside doubled. 1 when a quote is not closed.
int csv_fields(const std::string& line, std::vector<std::string>& out) {
    // Even an empty line gives one field, so f[0] exists after a return of 0. A trailing comma
    // adds an empty last field: `a,` gives "a" and "".
    out.clear();
    std::size_t i = 0;
    while (true) {
        std::string f;
        if (i < line.size() && line[i] == '"') {
            bool closed = false;
            for (++i; i < line.size(); ++i) {
                if (line[i] != '"') f.push_back(line[i]);
                else if (i + 1 < line.size() && line[i + 1] == '"') f.push_back('"'), ++i;
                else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (!closed) return 1;
        }
        while (i < line.size() && line[i] != ',') f.push_back(line[i++]);
        out.push_back(f);
        if (i >= line.size()) return 0;
        ++i;
    }
}

// The whole field must be a number: "1.5x" and an empty field are refused. strtod also takes "nan"
// and "inf", so v need not be finite.
bool number_of(const std::string& s, double& v) {
    char* end = nullptr;
    if (s.empty()) return false;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0';
}

}  // namespace

int parse_residuals(const std::string& text, const std::string& name, std::vector<ScaledResiduals>& out,
                    std::string& err) {
    out.clear();
    const std::string prefix = "scaled_schoenfeld_";
    std::vector<std::string> header, f;
    long model_col = -1, g_col = -1;
    std::vector<long> res_cols;
    std::vector<std::string> res_names;
    std::size_t pos = 0;
    long line_no = 0;
    std::string line;
    while (next_line(text, pos, line)) {
        ++line_no;
        if (line.empty()) continue;
        auto bad = [&](const std::string& what) {
            err = name + ": line " + std::to_string(line_no) + ": " + what;
            return 1;
        };
        if (csv_fields(line, f)) return bad("a quote is not closed");
        // A new column line replaces the positions and names found before, so later rows are read
        // by the new columns.
        if (f[0] == "model") {  // the column line, first and again where the covariates change
            header = f;
            model_col = 0;
            g_col = -1;
            res_cols.clear();
            res_names.clear();
            for (std::size_t k = 0; k < f.size(); ++k) {
                if (f[k] == "g_time") g_col = long(k);
                if (f[k].compare(0, prefix.size(), prefix) == 0 && f[k].size() > prefix.size()) {
                    res_cols.push_back(long(k));
                    res_names.push_back(f[k].substr(prefix.size()));
                }
            }
            continue;
        }
        if (header.empty()) return bad("no column line (\"model\",\"line\",...) before the first row");
        // Equal lengths make the stored column positions valid for indexing this row.
        if (f.size() != header.size())
            return bad(std::to_string(f.size()) + " fields, the column line has " + std::to_string(header.size()));
        double v = 0;
        // NaN fails the comparison with its floor, and the upper limit keeps the value within int.
        if (!number_of(f[std::size_t(model_col)], v) || v < 1 || v != std::floor(v) || v > 1e9)
            return bad("the model \"" + f[std::size_t(model_col)] + "\" is not a model number");
        const int model = int(v);
        if (out.empty() || out.back().model != model) {
            for (const ScaledResiduals& s : out)
                if (s.model == model) return bad("model " + std::to_string(model) + " appears again after another model");
            ScaledResiduals s;
            s.model = model;
            // A model without these columns still gets an entry, with scaled false. The test of
            // scaled further down comes first in its condition because g_col may be -1.
            s.scaled = g_col >= 0 && !res_cols.empty();
            s.covariates = res_names;
            s.residual.resize(res_names.size());
            out.push_back(std::move(s));
        }
        ScaledResiduals& s = out.back();
        if (!s.scaled || f[std::size_t(g_col)].empty()) continue;  // no event, or outside the fit
        double g = 0;
        if (!number_of(f[std::size_t(g_col)], g)) return bad("g_time \"" + f[std::size_t(g_col)] + "\" is not a number");
        // All fields of the row are converted before anything is stored, so a bad field cannot
        // leave g longer than the residual columns.
        std::vector<double> r(res_cols.size());
        for (std::size_t k = 0; k < res_cols.size(); ++k)
            if (!number_of(f[std::size_t(res_cols[k])], r[k]))
                return bad(header[std::size_t(res_cols[k])] + " \"" + f[std::size_t(res_cols[k])] + "\" is not a number");
        s.g.push_back(g);
        for (std::size_t k = 0; k < r.size(); ++k) s.residual[k].push_back(r[k]);
    }
    return 0;
}

int read_residuals(const std::string& path, std::vector<ScaledResiduals>& out, std::string& err) {
    std::string text;
    return read_whole_file(path, text, err) ? 1 : parse_residuals(text, path, out, err);
}

}  // namespace coxplot
