/*
 * Turns command-line arguments into a VarianceOptions and refuses those that cannot be used.
 * Arguments go one at a time through variance_option, which judges each value alone;
 * variance_options_agree has to follow the last of them, because a conflict can depend on an
 * option given later. Both leave the reason in `why` for the caller to show. The helpers parse
 * strictly: text left over after a number is a refusal, never ignored.
 */
#include "run/varopts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace cox {

namespace {

// The whole of `s` must be consumed: "12x" stops at the x and is refused, as are an empty string,
// a leading space or plus sign, and a number beyond int32_t. A minus sign is accepted, so callers
// check the range themselves.
bool whole(std::string_view s, int32_t& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

// As whole(), for a double. from_chars also accepts "inf" and "nan", hence the isfinite test;
// callers can then compare the value without allowing for NaN.
bool real(std::string_view s, double& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size() && !s.empty() && std::isfinite(out);
}

// "20-99", "20,22,30-41": columns from 1 up, each once.
bool column_list(std::string_view s, std::vector<int32_t>& cols, std::string& why) {
    // `seen` only detects repeats; `cols` keeps the order given, so a replicate's number is its
    // position in the list. "20,22,30-41" gives 14 columns: 20, 22 and the twelve from 30 to 41.
    std::set<int32_t> seen;
    while (!s.empty()) {
        const std::size_t comma = s.find(',');
        const std::string_view item = s.substr(0, comma);
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
        // A comma with nothing after it leaves `s` empty, which would end the loop as if the list
        // were complete; "20," is refused here instead.
        const bool trailing = comma != std::string_view::npos && s.empty();
        int32_t lo = 0, hi = 0;
        const std::size_t dash = item.find('-');
        // A single number becomes a range of one (hi = lo). A range splits at its first dash, so
        // "-5" has an empty low end and fails in whole(), while "5--3" parses as 5 to -3 and fails
        // hi < lo.
        const bool ok = dash == std::string_view::npos ? whole(item, lo) && (hi = lo, true)
                                                       : whole(item.substr(0, dash), lo) && whole(item.substr(dash + 1), hi);
        if (!ok || trailing || lo < 1 || hi < lo) {
            why = "a column list is numbers from 1 up and ranges LOW-HIGH, separated by commas: '" +
                  std::string(item) + "' is neither";
            return false;
        }
        for (int32_t c = lo; c <= hi; ++c) {
            // Overlapping ranges are caught too: "20-22,22" is refused at the second 22. Columns
            // appended before a refusal stay in `cols`.
            if (!seen.insert(c).second) {
                why = "column " + std::to_string(c) + " is named twice";
                return false;
            }
            cols.push_back(c);
        }
    }
    // An empty value never enters the loop and is refused here. The test relies on the caller
    // having cleared `cols` first.
    if (cols.empty()) {
        why = "no columns are named";
        return false;
    }
    return true;
}

// Indexed by VarMethod, so the order must match the enum. There is no bounds check: m must be 0 to
// 4. The names serve both to parse --variance= and to word the messages.
const char* method_name(int m) {
    static const char* const names[] = {"linearization", "jackknife", "brr", "fay", "bootstrap"};
    return names[m];
}

// Indexed by SinglePsu in the same way: a new mode needs its name at the matching position.
const char* single_name(int s) {
    static const char* const names[] = {"fail", "certainty", "remove", "adjust", "average"};
    return names[s];
}

// Appends to v.rscales without clearing it and then compares the total with v.repcols, so the
// columns must be known first and the file read once per VarianceOptions.
bool read_rscales(VarianceOptions& v, std::string& why) {
    std::ifstream in(v.rscales_file);
    if (!in) {
        why = "cannot read the --replicate-rscales file '" + v.rscales_file + "'";
        return false;
    }
    std::string tok;
    for (char c; in.get(c);) {
        const bool sep = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
        if (!sep) tok += c;
        // A token ends at a separator or with the last character of the file, so a final number
        // without a newline still counts. Runs of separators give no empty tokens: "1, 2" holds
        // two numbers.
        if ((sep || in.peek() == EOF) && !tok.empty()) {
            double x = 0.0;
            std::string t = tok;
            // from_chars knows no D exponent, so "1.5D-1" is parsed as 1.5e-1. The change is made
            // on a copy, so that a message quotes the token as the file has it.
            for (char& d : t)
                if (d == 'D' || d == 'd') d = 'e';
            // Zero is allowed here, unlike for --replicate-scale: it gives one replicate no weight
            // in the sum, not the whole variance.
            if (!real(t, x) || x < 0.0) {
                why = "the --replicate-rscales file '" + v.rscales_file + "' holds '" + tok +
                      "' where a coefficient (a number, 0 or above) belongs";
                return false;
            }
            v.rscales.push_back(x);
            tok.clear();
        }
    }
    // Coefficients and replicate columns pair by position, so 80 columns need exactly 80 numbers;
    // neither a shorter nor a longer file is accepted.
    if (v.rscales.size() != v.repcols.size()) {
        why = "the --replicate-rscales file '" + v.rscales_file + "' holds " + std::to_string(v.rscales.size()) +
              " coefficients for " + std::to_string(v.repcols.size()) + " replicate weights";
        return false;
    }
    return true;
}

}  // namespace

// A refusal may leave `v` partly changed (has_scale set, repcols cleared), so the caller must not
// go on with it. When an option is repeated, the later value replaces the earlier one.
int variance_option(std::string_view a, VarianceOptions& v, std::string& why) {
    // Matches `name` as a prefix and hands back what follows the equals sign, possibly empty. An
    // argument shorter than the prefix simply fails to match.
    auto value = [&](std::string_view name, std::string_view& out) {
        if (a.substr(0, name.size()) != name) return false;
        out = a.substr(name.size());
        return true;
    };
    std::string_view s;
    if (value("--variance=", s)) {
        // An unknown name leaves v.method as it was, and the comparison after the loop then fails,
        // because `s` equals no method's name. A known one such as "fay" sets method 3 and passes.
        for (int m = VAR_LINEARIZATION; m <= VAR_BOOTSTRAP; ++m)
            if (s == method_name(m)) v.method = m;
        if (s != method_name(v.method)) {
            why = "the variance method is linearization, jackknife, brr, fay or bootstrap";
            return VO_REFUSED;
        }
    } else if (value("--replicate-weights=", s)) {
        // Cleared first, so that a repeated option replaces the list; otherwise a column named in
        // both would appear twice, as column_list checks repeats only within one call.
        v.repcols.clear();
        if (!column_list(s, v.repcols, why)) return VO_REFUSED;
    } else if (value("--fay-rho=", s)) {
        // Both ends are excluded. Since 0 is refused here, rho > 0 later tells that the option was
        // given, and no separate flag is kept.
        if (!real(s, v.rho) || !(v.rho > 0.0 && v.rho < 1.0)) {
            why = "Fay's rho is a number above 0 and below 1";
            return VO_REFUSED;
        }
    } else if (value("--replicate-scale=", s)) {
        v.has_scale = true;
        if (!real(s, v.scale) || !(v.scale > 0.0)) {
            why = "the replicate scale is a number above 0";
            return VO_REFUSED;
        }
    } else if (value("--replicate-rscales=", s)) {
        v.rscales_file = std::string(s);
        if (s.empty()) {
            why = "--replicate-rscales names a file";
            return VO_REFUSED;
        }
    } else if (a == "--replicate-mse") {
        v.mse = true;
    } else if (value("--fpc=", s)) {
        if (!whole(s, v.fpc) || v.fpc < 1) {
            why = "--fpc names one data column (a number from 1 up)";
            return VO_REFUSED;
        }
    } else if (value("--single-psu=", s)) {
        // -1 marks no match, so v.single changes only for a known mode.
        int m = -1;
        for (int k = PSU_FAIL; k <= PSU_AVERAGE; ++k)
            if (s == single_name(k)) m = k;
        if (m < 0) {
            why = "a stratum of one PSU is handled by fail, certainty, remove, adjust or average";
            return VO_REFUSED;
        }
        v.single = m;
    } else if (a == "--replicate-drop-failed") {
        v.drop_failed = true;
    } else {
        return VO_NOT_MINE;
    }
    // Reached only for an option that was taken. allocate_design sets up nothing unless this flag
    // is set, so a new option must pass through here too.
    v.any = true;
    return VO_TAKEN;
}

// The checks run in order and later ones lean on earlier ones; the first conflict found is the one
// reported.
bool variance_options_agree(VarianceOptions& v, std::string& why) {
    const std::string m = std::string("--variance=") + method_name(v.method);
    auto refuse = [&](const std::string& text) {
        why = text;
        return false;
    };
    if (!v.replicates()) {
        // Each entry is the option's name if it was given, else null. --fay-rho is missing because
        // its own check below covers linearization as well.
        const char* replicate_only[] = {v.supplied() ? "--replicate-weights" : nullptr,
                                        v.has_scale ? "--replicate-scale" : nullptr,
                                        v.rscales_file.empty() ? nullptr : "--replicate-rscales",
                                        v.mse ? "--replicate-mse" : nullptr,
                                        v.drop_failed ? "--replicate-drop-failed" : nullptr};
        for (const char* o : replicate_only)
            if (o) return refuse(std::string(o) + " belongs to a replicate method (--variance=jackknife, brr, fay or bootstrap)");
    }
    if (v.rho > 0.0 && v.method != VAR_FAY) return refuse("--fay-rho belongs to --variance=fay only");
    if (v.method == VAR_FAY && !(v.rho > 0.0)) return refuse("--variance=fay needs --fay-rho=RHO");
    // With one replicate there is no spread to measure. The count is tested only for supplied
    // weights; built replicates are not known yet.
    if (v.supplied() && v.repcols.size() < 2)
        return refuse("--replicate-weights names one column: a replicate variance needs two replicates or more");
    if (v.method == VAR_BOOTSTRAP && !v.supplied())
        return refuse("--variance=bootstrap needs the replicate weights (--replicate-weights=COLUMNS)");
    // Bootstrap needs no mention: without supplied weights it was refused just above, so here it
    // falls under v.supplied(). That leaves linearization and the built jackknife as the methods
    // that accept --fpc.
    if (v.fpc > 0 && (v.method == VAR_BRR || v.method == VAR_FAY || v.supplied()))
        return refuse(std::string("--fpc does not apply to ") +
                      (v.supplied() ? "supplied replicate weights (their coefficients carry it)"
                                    : m + " (half-samples take no finite population correction)"));
    // PSU_FAIL is also the default, so an explicit --single-psu=fail passes with every method.
    if (v.single != PSU_FAIL && v.replicates() && (v.method != VAR_JACKKNIFE || v.supplied()))
        return refuse(std::string("--single-psu does not apply to ") +
                      (v.supplied() ? "supplied replicate weights" : m));
    // Only a built jackknife gets this far with a mode other than fail, since the check before
    // refused supplied weights.
    if (v.method == VAR_JACKKNIFE && (v.single == PSU_ADJUST || v.single == PSU_AVERAGE))
        return refuse(std::string("--single-psu=") + single_name(v.single) +
                      " does not apply to --variance=jackknife (certainty or remove: the stratum gets no replicate)");
    if (!v.rscales_file.empty() && !v.supplied())
        return refuse("--replicate-rscales gives the coefficients of supplied replicate weights (--replicate-weights): "
                      "those of built replicates follow from the design");
    if (v.fpc > 0)
        for (int32_t c : v.repcols)
            if (c == v.fpc) return refuse("column " + std::to_string(c) + " is both the --fpc column and a replicate weight");
    // Last, so the file is opened only for a combination that has passed every other check.
    // read_rscales fills `why` itself.
    if (!v.rscales_file.empty() && !read_rscales(v, why)) return false;
    return true;
}

// A namespace-scope const pointer has internal linkage by default; the extern declaration in the
// header is what makes this one visible to other sources.
const char* const kVarianceHelp =
    "  --variance=linearization  the design-based variance of PSUs within strata,\r\n"
    "                  with replacement (the default)\r\n"
    "  --variance=jackknife, brr, fay, bootstrap\r\n"
    "                  a replicate variance: each replicate a full fit with its\r\n"
    "                  own weights; built from the strata and PSUs (jackknife\r\n"
    "                  deletes one PSU at a time; brr and fay take half-samples\r\n"
    "                  of strata of two PSUs) or supplied\r\n"
    "  --replicate-weights=COLUMNS  the data columns of supplied replicate\r\n"
    "                  weights (full weights), e.g. 20-99 or 20,22,30-41\r\n"
    "  --fay-rho=RHO   Fay's factor, above 0 and below 1 (required by fay)\r\n"
    "  --replicate-scale=S  the overall coefficient of the replicate variance\r\n"
    "  --replicate-rscales=FILE  one coefficient per supplied replicate\r\n"
    "                  (required for jackknife weights of several strata)\r\n"
    "  --replicate-mse  centre the replicates at the full-sample estimate\r\n"
    "                  (default: at their mean)\r\n"
    "  --replicate-drop-failed  form the variance from the replicates that\r\n"
    "                  converged when some did not (default: no robust results)\r\n"
    "  --fpc=COLUMN    each stratum's population size in PSUs, or its sampling\r\n"
    "                  fraction (linearization and built jackknife)\r\n"
    "  --single-psu=fail, certainty, remove, adjust, average\r\n"
    "                  a stratum of one PSU: a design error (the default), no\r\n"
    "                  contribution (certainty, remove), its total about 0\r\n"
    "                  (adjust), or the other strata's average (average)\r\n";

}  // namespace cox
