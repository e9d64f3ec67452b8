#include "plot/hazard.h"

#include <cstdint>
#include <limits>

#include "plot/results.h"
#include "plot/text.h"
#include "text/freeform.h"

namespace coxplot {

namespace {

// A real as E15.8 writes it (0.dddddddd E+xx, or 0.dddddddd+xxx with the
// letter dropped). Returns 0 and sets v; 2 with v NaN for a field of '*'
// (a value the writer could not represent); 1 for anything else.
int parse_real(const std::string& tok, double& v) {
    if (tok.empty()) return 1;
    if (tok.find_first_not_of('*') == std::string::npos) {
        v = std::numeric_limits<double>::quiet_NaN();
        return 2;
    }
    return cox::parse_real(tok, v) == cox::RD_OK ? 0 : 1;
}

int parse_int(const std::string& tok, long long& v) {
    int32_t i = 0;
    if (cox::parse_int(tok, i) != cox::RD_OK) return 1;
    v = i;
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
        std::vector<std::string> tok = split_blanks(line);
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
    return read_whole_file(path, text, err) ? 1 : parse_hazard(text, path, recs, err);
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
