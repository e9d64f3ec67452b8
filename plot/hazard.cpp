#include "plot/hazard.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "plot/results.h"

namespace coxplot {

namespace {

// A real in the form E15.8 writes: 0.dddddddd E+xx, or, with an exponent of
// three digits, 0.dddddddd+xxx (the letter dropped). Returns 0 and sets v.
int parse_real(std::string tok, double& v) {
    if (tok.empty()) return 1;
    if (tok.find_first_not_of('*') == std::string::npos) {
        v = std::numeric_limits<double>::quiet_NaN();
        return 2;  // a field the writer could not fill
    }
    if (tok.find_first_of("eE") == std::string::npos) {
        std::size_t p = tok.find_last_of("+-");
        if (p != std::string::npos && p > 0) tok.insert(p, 1, 'E');
    }
    for (char ch : tok)
        if (!(std::isdigit((unsigned char)ch) || ch == '.' || ch == '+' || ch == '-' || ch == 'E' || ch == 'e'))
            return 1;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(tok.c_str(), &end);
    if (end != tok.c_str() + tok.size() || !std::isfinite(v)) return 1;
    return 0;
}

int parse_int(const std::string& tok, long long& v) {
    if (tok.empty()) return 1;
    std::size_t i = (tok[0] == '-' || tok[0] == '+') ? 1 : 0;
    if (i == tok.size() || tok.size() > 19) return 1;
    for (std::size_t k = i; k < tok.size(); ++k)
        if (!std::isdigit((unsigned char)tok[k])) return 1;
    v = std::strtoll(tok.c_str(), nullptr, 10);
    return 0;
}

}  // namespace

int parse_hazard(const std::string& text, const std::string& name, std::vector<HazardRecord>& recs,
                 std::string& err) {
    recs.clear();
    std::size_t pos = 0;
    long line_no = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;  // an empty line
        std::vector<std::string> tok;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ') ++j;
            if (j > i) tok.push_back(line.substr(i, j - i));
            i = j;
        }
        auto bad = [&](const std::string& what) {
            err = name + ": line " + std::to_string(line_no) + ": " + what;
            return 1;
        };
        if (tok.size() != 9)
            return bad("not a cumulative hazard record (" + std::to_string(tok.size()) + " fields, 9 expected)");
        HazardRecord r;
        long long v = 0;
        if (parse_int(tok[0], v) || v < 1 || v > 999) return bad("the model number \"" + tok[0] + "\" is not valid");
        r.model = int(v);
        if (parse_int(tok[1], v) || v < -99999999 || v > 99999999)
            return bad("the block \"" + tok[1] + "\" is not a whole number");
        r.block = int(v);
        if (parse_real(tok[2], r.time)) return bad("the time \"" + tok[2] + "\" is not a number");
        if (parse_real(tok[3], r.null_hazard) == 1) return bad("the null hazard \"" + tok[3] + "\" is not a number");
        if (parse_real(tok[4], r.baseline_hazard) == 1)
            return bad("the baseline hazard \"" + tok[4] + "\" is not a number");
        if (parse_int(tok[5], r.at_risk) || parse_int(tok[6], r.events) || r.at_risk < 0 || r.events < 0)
            return bad("the counts \"" + tok[5] + " " + tok[6] + "\" are not whole numbers");
        double w = 0;
        if (parse_real(tok[7], w) || parse_real(tok[8], w)) return bad("the weight sums are not numbers");
        recs.push_back(r);
    }
    return 0;
}

int read_hazard(const std::string& path, std::vector<HazardRecord>& recs, std::string& err) {
    std::string text;
    if (read_whole_file(path, text)) {
        err = path + ": cannot be read";
        return 1;
    }
    return parse_hazard(text, path, recs, err);
}

std::vector<HazardCurve> hazard_curves(const std::vector<HazardRecord>& recs, int model) {
    std::vector<HazardCurve> out;
    for (const HazardRecord& r : recs) {
        if (r.model != model) continue;
        HazardCurve* c = nullptr;
        for (auto& x : out)
            if (x.block == r.block) c = &x;
        if (!c) {
            out.push_back(HazardCurve{r.block, {}});
            c = &out.back();
        }
        c->points.push_back(r);
    }
    return out;
}

}  // namespace coxplot
