/*
 * Turns the text of a cumulative hazard file into the curves of one model. read_hazard loads the
 * file and parse_hazard makes a record of each line that isn't blank. select_run then cuts the
 * list down to one run by comparing neighbouring records, so it needs them in file order.
 * hazard_curves comes last and gathers a model's records by block; with several runs still in the
 * list, their points would join in one curve.
 */
#include "plot/hazard.h"

#include <cstdint>
#include <cstdio>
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
    // The empty token must be turned away first: it holds nothing but '*' either, so the next test
    // would take it for a field of stars.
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
    for (std::string line; next_line(text, pos, line);) {
        ++line_no;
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
        // The result 2 is refused here as well: a time of stars would be NaN, and goes_back, whose
        // comparison with NaN is false, would miss a step back. The two hazards refuse only 1, so
        // stars there stay in the record as NaN.
        if (parse_real(tok[2], r.time)) return bad("the time \"" + tok[2] + "\" is not a number");
        if (parse_real(tok[3], r.null_hazard) == 1) return bad("the null hazard \"" + tok[3] + "\" is not a number");
        if (parse_real(tok[4], r.baseline_hazard) == 1)
            return bad("the baseline hazard \"" + tok[4] + "\" is not a number");
        if (parse_int(tok[5], r.at_risk) || parse_int(tok[6], r.events) || r.at_risk < 0 || r.events < 0)
            return bad("the counts \"" + tok[5] + " " + tok[6] + "\" are not whole numbers");
        // The weight sums are read only to check the line; the record doesn't keep them.
        double w = 0;
        if (parse_real(tok[7], w) || parse_real(tok[8], w)) return bad("the weight sums are not numbers");
        r.line = line_no;
        recs.push_back(r);
    }
    return 0;
}

namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8g", v);
    return buf;
}

// How record i goes back against record i - 1, or "" when it follows on in
// one run; `begin` is the first record of the run that i - 1 belongs to.
std::string goes_back(const std::vector<HazardRecord>& recs, std::size_t begin, std::size_t i) {
    // Model, block and time are compared in that order, and a rise in one ends the comparison,
    // since the next may then start anywhere. Equal times pass. i must be at least 1.
    const HazardRecord &a = recs[i - 1], &r = recs[i];
    std::string m = "model " + std::to_string(r.model);
    // Searches the current run only; 0 means not found, which no record can have as its line
    // because lines count from 1.
    auto first_line = [&](bool same_block) {
        for (std::size_t j = begin; j < i; ++j)
            if (recs[j].model == r.model && (!same_block || recs[j].block == r.block)) return recs[j].line;
        return 0L;
    };
    if (r.model < a.model) {
        long at = first_line(false);
        if (at) return m + " appears again (its records began at line " + std::to_string(at) + ")";
        return m + " follows model " + std::to_string(a.model) + " (a run writes its models in increasing order)";
    }
    if (r.model > a.model) return "";
    std::string b = m + ", block " + std::to_string(r.block);
    if (r.block < a.block) {
        long at = first_line(true);
        if (at) return b + " appears again (its records began at line " + std::to_string(at) + ")";
        return b + " follows block " + std::to_string(a.block) + " (a run writes a model's blocks in increasing order)";
    }
    if (r.block == a.block && r.time < a.time)
        return b + ": the time goes back from " + number(a.time) + " to " + number(r.time);
    return "";
}

}  // namespace

int select_run(std::vector<HazardRecord>& recs, const std::string& name, int run, std::string& err) {
    // Starts with record 0 even for an empty list, so there is at least one run and begins.back()
    // is valid.
    std::vector<std::size_t> begins{0};
    std::string first_break;
    long first_line = 0;
    for (std::size_t i = 1; i < recs.size(); ++i) {
        std::string why = goes_back(recs, begins.back(), i);
        if (why.empty()) continue;
        const HazardRecord& r = recs[i];
        // A step back begins a run only at a record without counts. Within one block, time 5
        // followed by time 0 with 0 at risk and 0 events starts a run; with 40 at risk it is an
        // error.
        if (r.at_risk != 0 || r.events != 0) {
            err = name + ": line " + std::to_string(r.line) + ": " + why + " within a block (the record counts " +
                  std::to_string(r.at_risk) + " at risk and " + std::to_string(r.events) +
                  (r.events == 1 ? " event" : " events") +
                  "; a block's first record counts none): the file is neither one run's records nor whole runs "
                  "appended one after another";
            return 1;
        }
        if (first_break.empty()) {
            first_break = why;
            first_line = r.line;
        }
        // From here on goes_back looks no further back than this run.
        begins.push_back(i);
    }
    const std::size_t n = begins.size();
    std::string runs = std::to_string(n) + (n == 1 ? " run" : " runs");
    if (run == 0 && n > 1) {
        err = name + ": line " + std::to_string(first_line) + ": " + first_break + ": the file likely holds " + runs +
              " of coxsurvey appended one after another; choose one with --run=1 to --run=" + std::to_string(n);
        return 1;
    }
    // A negative run becomes a huge unsigned number and so is refused here as well.
    if (std::size_t(run) > n) {
        err = name + ": --run=" + std::to_string(run) + ": the file holds " + runs;
        return 1;
    }
    if (run > 0) {
        // With begins {0, 40, 90} and 120 records, run 2 keeps records 40 to 89, and run 3, the
        // last, ends at the list's size.
        std::size_t b = begins[std::size_t(run) - 1], e = std::size_t(run) < n ? begins[std::size_t(run)] : recs.size();
        recs = std::vector<HazardRecord>(recs.begin() + long(b), recs.begin() + long(e));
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
        // Looked up afresh for each record, because push_back may move the curves and leave an
        // older pointer dangling.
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
