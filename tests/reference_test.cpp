// The program against R: for every case under tests/reference/ (data sets of
// the survival package and a synthetic survey cohort, see tools/validate/),
// the program is run on the stored data and parameter files, and its print,
// estimates and hazard files are checked against the values that R's
// survival and survey packages computed for the same models. A printed
// number b' passes against the reference b when
//     |b' - b| <= 1e-7 |b| + half a unit in the last printed digit of b'
// (plus 1e-15 for p-values, which are one minus a probability near 1).
// Every reference value must be printed and every printed value must have a
// reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support.h"

using namespace coxtest;

namespace {

// key ("<model> <file> <quantity> [indices]", as in reference.txt) -> the
// number as it stands in the file
using Values = std::map<std::string, std::string>;

// Strips blanks only; a string of nothing but blanks gives an empty one.
std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// Numbers separated by blanks or commas.
std::vector<std::string> tokens(std::string_view s) {
    // A run of separators counts as one, so no empty token arises: "1, 2" gives "1" and "2".
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last token has no separator after it and is stored here.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// substr stops at the end of s, so a string shorter than p compares unequal and nothing is read
// beyond it.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Digits, one optional point, and an exponent written as E+dd or, for three
// exponent digits, as a bare sign and digits.
struct Number {
    bool ok = false;
    double value = 0;
    double half_unit = 0;  // half a unit in the last digit; 0 for an integer
};

// Splits the text into mantissa and exponent and counts the decimals on the way. For
// "0.15000000-149" the mantissa has 8 decimals and the exponent is -149, so half a unit in the
// last digit is 0.5e-157. Anything that does not fit the form returns with ok still false.
Number parse_number(std::string_view t) {
    Number n;
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t digits = 0, decimals = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
            ++digits;
            if (point) ++decimals;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Turns away names, asterisks and the empty string, none of which begins with a digit, sign or
    // point that leads to a digit.
    if (digits == 0) return n;
    std::string mant(t.substr(0, i));
    int exp = 0;
    if (i < t.size()) {
        // The letter is optional because three-digit exponents are printed without it.
        if (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd') ++i;
        std::string_view e = t.substr(i);
        size_t j = (!e.empty() && (e[0] == '-' || e[0] == '+')) ? 1 : 0;
        // An exponent letter or sign with no digits after it, as in "1E", is not a number.
        if (j == e.size()) return n;
        // Also catches what stopped the mantissa loop: in "1.0.0" the second point is left over
        // and fails here.
        for (size_t k = j; k < e.size(); ++k)
            if (e[k] < '0' || e[k] > '9') return n;
        exp = std::atoi(std::string(e).c_str());
    }
    n.ok = true;
    // Rebuilt with an "e", since strtod knows neither a D exponent nor one without a letter.
    // Converting once avoids the extra rounding of a multiplication by a power of ten.
    n.value = std::strtod((mant + "e" + std::to_string(exp)).c_str(), nullptr);
    n.half_unit = point ? 0.5 * std::pow(10.0, exp - int(decimals)) : 0.0;
    return n;
}

bool all_numbers(const std::vector<std::string>& t) {
    for (const auto& s : t)
        if (!parse_number(s).ok) return false;
    // An empty list is not a row of numbers; without this an empty line would pass for one.
    return !t.empty();
}

// The P marks values of the print file; the estimates and hazard files use E and H, so the three
// sets can be merged without clashes.
std::string key(int model, const std::string& rest) { return std::to_string(model) + " P " + rest; }

// The print file: the data summaries, the block table, the outcome, the
// likelihood-ratio and Wald tests, the coefficient table (the final one, after
// any iteration listings), the subset tests, the matrices and the hazard page.
Values read_print(const std::string& text) {
    // Labels have to match the print character for character, their spelling included, or the
    // value is reported as missing.
    static const std::map<std::string, std::string> labels = {
        {"# STRATA IN DATA FILE", "NSTRAT"},
        {"# PSUS (CLUSTERS) IN DATA FILE", "NPSU"},
        {"# SUBJECTS IN DATA FILE", "NSUBJ"},
        {"# EVENTS IN DATA FILE", "NEVENT"},
        {"# RECORDS IN DATA FILE", "NREC"},
        {"# RECORDS WITH MISSING DATA", "NMISS"},
        {"# STRATA WITH SUBJECTS IN SUBPOPULATION", "NSTRSP"},
        {"# PSUS WITH SUBJECTS IN SUBPOPULATION", "NPSUSP"},
        {"# SUBJECTS IN SUBPOPULATION", "NSUBSP"},
        {"# EVENTS IN SUBPOPULATON", "NEVSP"},
        {"SUM OF WEIGHTS IN SUBPOPULATION", "SUMWSP"},
        {"D.F. FOR ROBUST VARIANCE AND T-TESTS", "DFROB"},
    };
    // These lines appear for the whole model and again for each subset test; the current test
    // number decides which key they get.
    static const std::map<std::string, std::string> tests = {
        {"-2 * LOG PARTIAL LIKELIHOOD FOR NULL MODEL", "M2LL0"},
        {"-2 * LOG PARTIAL LIKELIHOOD FOR FITTED MODEL", "M2LL"},
        {"-2 * LOG PARTIAL LIKELIHOOD RATIO", "LR"},
        {"CLASSICAL WALD CHI-SQUARE", "WALDC"},
        {"ROBUST WALD CHI-SQUARE", "WALDR"},
        {"ROBUST ADJUSTED WALD F", "WALDF"},
    };
    static const std::map<std::string, std::string> matrices = {
        {"CLASSICAL COVARIANCE MATRIX:", "COVB"},
        {"ROBUST COVARIANCE MATRIX:", "RCOVB"},
        {"CLASSICAL CORRELATION MATRIX:", "CORRB"},
        {"ROBUST CORRELATION MATRIX:", "RCORRB"},
    };
    // The table is cut by column position because a field can be blank, and splitting at blanks
    // would then move later values into the wrong column.
    struct Column {
        const char* name;
        size_t first, last;  // 1-based columns of the field
    };
    static const Column table[] = {{"BETA", 11, 26}, {"SEC", 28, 43}, {"SER", 45, 60}, {"Z", 62, 77},
                                   {"T", 79, 94},    {"PZ", 96, 111}, {"PT", 113, 128}};
    // In the order of the eight printed columns, which is also the order of the tokens of a row.
    static const char* hazard[] = {"BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT"};
    static const std::string heading = " TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL";

    // The mode says which table the following lines belong to. Titles and labelled values are
    // recognised first, and only a line that matches none of them is read according to the mode.
    enum Mode { NONE, BLOCKS, TABLE, MATRIX, HAZARD } mode = NONE;
    Values out;
    // Kept apart from out until the end, so that a later table can replace an earlier one
    // completely, even if it has fewer rows.
    std::map<int, Values> tables;  // the last coefficient table of each model
    // test is 0 while the values concern the whole model; row, band and hrow count from 1 once
    // their first line is met.
    int model = 0, test = 0, row = 0, band = 0, hrow = 0;
    std::string mat;
    // The row count gets a key of its own, to be compared with the reference like the other
    // values.
    auto end_hazard = [&] {
        if (mode == HAZARD) out[key(model, "HAZ ROWS")] = std::to_string(hrow);
    };
    for (const std::string& ln : lines_of(text)) {
        // A page break ends the current table but keeps model and test, since a model's output can
        // go on over several pages.
        if (starts_with(ln, "1")) {  // a new page
            end_hazard();
            mode = NONE;
            continue;
        }
        if (starts_with(ln, heading)) {
            int m = std::atoi(ln.c_str() + heading.size());
            // The heading is repeated on later pages of a model; only a change of number may reset
            // the test, or subset tests after a page break would pass for those of the whole
            // model.
            if (m != model) test = 0;
            model = m;
            continue;
        }
        const std::string t = trim(ln);
        if (t.empty()) {
            // An empty line between the header and the first row must not end the table, so it
            // counts only after a row.
            if (mode == TABLE && row > 0) mode = NONE;
            continue;
        }
        if (auto it = matrices.find(t); it != matrices.end()) {
            mode = MATRIX;
            mat = it->second;
            band = 0;
            continue;
        }
        if (t == "CUMLATIVE HAZARD FUNCTION:") {
            mode = HAZARD;
            hrow = 0;
            continue;
        }
        if (t == "SUMMARY OF BLOCKS:") {
            mode = BLOCKS;
            continue;
        }
        // What follows describes the fitted model as a whole, so the test number goes back to 0.
        if (starts_with(t, "CONVERGED AFTER")) {
            out[key(model, "CONVERGED")] = "1";
            test = 0;
            continue;
        }
        // For "TEST 2:" the part between the word and the colon is " 2", which must be a number;
        // other lines that begin with TEST are passed over. The two conditions before it ensure at
        // least five characters, so size() - 5 cannot wrap around.
        if (starts_with(t, "TEST") && t.back() == ':' && parse_number(trim(t.substr(4, t.size() - 5))).ok) {
            test = std::atoi(t.c_str() + 4);
            continue;
        }
        // Compares the untrimmed line, so the single blank in front is part of the match.
        if (starts_with(ln, " COVARIATE")) {  // a later table replaces an iteration listing's
            mode = TABLE;
            row = 0;
            tables[model].clear();
            continue;
        }
        // A line whose label is in neither map falls through to the handling by mode.
        if (size_t eq = t.find('='); eq != std::string::npos) {
            const std::string label = trim(std::string_view(t).substr(0, eq));
            std::string rest = t.substr(eq + 1);
            if (auto it = labels.find(label); it != labels.end()) {
                out[key(model, it->second)] = trim(rest);
                continue;
            }
            if (auto it = tests.find(label); it != tests.end()) {
                std::string name = it->second;
                if (test > 0) name = "TEST " + std::to_string(test) + " " + name;
                // Taking out the words leaves only numbers: a value followed by "D.F. = 2" and
                // "P-VALUE = 0.03" becomes three tokens.
                for (std::string word : {"D.F. =", "P-VALUE ="})
                    if (size_t w = rest.find(word); w != std::string::npos) rest.replace(w, word.size(), " ");
                auto v = tokens(rest);
                out[key(model, name)] = v.empty() ? "" : v[0];
                // Three tokens are a chi-square with its degrees of freedom and p-value; four are
                // an F value, which has two degrees of freedom.
                if (v.size() == 3) {
                    out[key(model, name + "_DF")] = v[1];
                    out[key(model, name + "_P")] = v[2];
                } else if (v.size() == 4) {
                    out[key(model, name + "_DF1")] = v[1];
                    out[key(model, name + "_DF2")] = v[2];
                    out[key(model, name + "_P")] = v[3];
                }
                continue;
            }
        }
        if (mode == BLOCKS) {
            auto v = tokens(t);
            // Column titles and rules do not consist of three numbers and are skipped.
            if (v.size() == 3 && all_numbers(v)) {
                out[key(model, "BLOCK " + v[0] + " SUBJ")] = v[1];
                out[key(model, "BLOCK " + v[0] + " EVENTS")] = v[2];
            }
        } else if (mode == TABLE) {
            // Rows are numbered by position and not by covariate name, which matches the indices
            // in the keys.
            ++row;
            for (const Column& c : table) {
                // The line ends before this field, so the fields further right are absent too.
                if (ln.size() < c.first) break;
                std::string f = trim(std::string_view(ln).substr(c.first - 1, c.last - c.first + 1));
                if (!f.empty()) tables[model][key(model, std::string(c.name) + " " + std::to_string(row))] = f;
            }
        } else if (mode == MATRIX) {
            // Drops the first ten columns, which hold the row's label, so that a label made of
            // digits is not taken for a value.
            auto v = tokens(ln.size() > 10 ? std::string_view(ln).substr(10) : std::string_view());
            if (all_numbers(v)) {
                if (band == 0) band = 1;
                ++row;
                for (size_t j = 0; j < v.size(); ++j) {
                    // A wide matrix is printed in bands of eight columns: the first value in band
                    // 2 belongs to column 8 * 1 + 0 + 1 = 9.
                    const int col = 8 * (band - 1) + int(j) + 1;
                    out[key(model, mat + " " + std::to_string(row) + " " + std::to_string(col))] = v[j];
                }
            } else {  // the column labels of a band
                // Each band starts again at the first row of the matrix.
                ++band;
                row = 0;
            }
        } else if (mode == HAZARD) {
            auto v = tokens(t);
            if (v.size() == 8 && all_numbers(v)) {
                ++hrow;
                for (size_t j = 0; j < 8; ++j) out[key(model, "HAZ " + std::to_string(hrow) + " " + hazard[j])] = v[j];
            }
        }
    }
    // The text may end inside a hazard table, with no new page to close it.
    end_hazard();
    for (auto& [m, t] : tables) out.merge(t);
    return out;
}

// The estimates file: per model a header (model, NBETA, DFROB), the
// coefficients, then the rows of the robust covariance matrix, each begun on a
// new record.
Values read_estimates(const std::string& text, std::vector<std::string>& errors) {
    Values out;
    auto lines = lines_of(text);
    size_t i = 0;
    // Collects n values from as many lines as they take. A line is used whole, so the values must
    // end where a line ends; too many, or too few before the end of the file, is recorded as an
    // error.
    auto take = [&](int n) {
        std::vector<std::string> v;
        while (int(v.size()) < n && i < lines.size()) {
            auto t = tokens(lines[i++]);
            v.insert(v.end(), t.begin(), t.end());
        }
        if (int(v.size()) != n) errors.push_back("estimates file: a record holds the wrong number of values");
        // Pads with empty strings or cuts to n, so the callers can index the result even after an
        // error; an empty string then fails as a number in compare.
        v.resize(size_t(n));
        return v;
    };
    while (i < lines.size()) {
        auto h = tokens(lines[i++]);
        if (h.empty()) continue;
        // Without NBETA there is no telling how many values follow, so reading cannot go on to the
        // next model.
        if (h.size() != 3) {
            errors.push_back("estimates file: bad header record '" + lines[i - 1] + "'");
            break;
        }
        const std::string m = h[0];
        const int p = std::atoi(h[1].c_str());
        out[m + " E NBETA"] = h[1];
        out[m + " E DFROB"] = h[2];
        auto b = take(p);
        for (int j = 0; j < p; ++j) out[m + " E BETA " + std::to_string(j + 1)] = b[size_t(j)];
        // The full matrix is stored, not one triangle: with p = 2 there are two rows of two values
        // after the coefficients.
        for (int r = 0; r < p; ++r) {
            auto v = take(p);
            for (int j = 0; j < p; ++j)
                out[m + " E RCOVB " + std::to_string(r + 1) + " " + std::to_string(j + 1)] = v[size_t(j)];
        }
    }
    return out;
}

// The hazard file: one record per output time (model, block, time, the two
// hazards, the counts and the weight sums).
Values read_hazard(const std::string& text, std::vector<std::string>& errors) {
    static const char* fields[] = {"BLOCK", "TIME", "H0", "H", "NATRSK", "NEVT", "WATRSK", "WEVT"};
    Values out;
    std::map<std::string, int> rows;
    for (const std::string& ln : lines_of(text)) {
        auto v = tokens(ln);
        if (v.empty()) continue;
        if (v.size() != 9) {
            errors.push_back("hazard file: bad record '" + ln + "'");
            // Each record stands alone, so a bad one is reported and the next is still read.
            continue;
        }
        // Counts the records of each model separately, from 1: the third record of model 2 gives
        // keys such as "2 H 3 TIME".
        int k = ++rows[v[0]];
        for (size_t j = 0; j < 8; ++j) out[v[0] + " H " + std::to_string(k) + " " + fields[j]] = v[j + 1];
    }
    for (const auto& [m, n] : rows) out[m + " H ROWS"] = std::to_string(n);
    return out;
}

Values read_reference(const std::string& text) {
    Values out;
    for (const std::string& ln : lines_of(text)) {
        if (ln.empty() || ln[0] == '#') continue;
        // The value is what follows the last blank, since the key contains blanks itself: "1 P
        // BETA 1 0.5" is split before 0.5.
        size_t sp = ln.find_last_of(' ');
        out[ln.substr(0, sp)] = ln.substr(sp + 1);
    }
    return out;
}

// P-values are known by their key: a name that ends in _P, as in "1 P TEST 2 WALDR_P", or the
// columns PZ and PT of the coefficient table.
bool is_pvalue(const std::string& k) {
    auto t = tokens(k);
    for (const auto& s : t)
        if (s.size() > 2 && s.compare(s.size() - 2, 2, "_P") == 0) return true;
    return t.size() > 2 && t[1] == "P" && (t[2] == "PZ" || t[2] == "PT");
}

// The mismatches between the printed values and the reference.
std::vector<std::string> compare(const Values& ref, const Values& got) {
    std::vector<std::string> bad;
    // This pass finds missing and differing values; the one after it finds printed values that the
    // reference lacks.
    for (const auto& [k, r] : ref) {
        auto it = got.find(k);
        if (it == got.end()) {
            bad.push_back(k + ": missing (reference " + r + ")");
            continue;
        }
        const Number b = parse_number(r), a = parse_number(it->second);
        if (!a.ok) {
            bad.push_back(k + ": printed '" + it->second + "' (reference " + r + ")");
            continue;
        }
        // For the reference 0.0251135874 and the printed 0.02511359 the allowance is 2.5e-9 +
        // 5e-9. The difference of 2.6e-9 passes, while 0.02511360 is off by 1.26e-8 and fails.
        const double tol = 1e-7 * std::fabs(b.value) + a.half_unit + (is_pvalue(k) ? 1e-15 : 0.0);
        // Written as a negation so that a difference that is not a number counts as a mismatch.
        if (!(std::fabs(a.value - b.value) <= tol)) bad.push_back(k + ": printed " + it->second + ", reference " + r);
    }
    for (const auto& [k, v] : got)
        if (!ref.count(k)) bad.push_back(k + ": printed " + v + " without a reference value");
    return bad;
}

std::string report(const std::vector<std::string>& bad) {
    std::string s;
    // Shows at most 40 entries and then the number left out, to keep a failure readable.
    for (size_t i = 0; i < bad.size() && i < 40; ++i) s += "  " + bad[i] + "\n";
    if (bad.size() > 40) s += "  ... and " + std::to_string(bad.size() - 40) + " more\n";
    return s;
}

}  // namespace

TEST(ReferenceCheck, PrintedDigitsSetTheRoundingAllowance) {
    struct Case {
        const char* text;
        double value, half_unit;
    } cases[] = {
        {"432.10468827", 432.10468827, 0.5e-8},
        {"0.15000000E+01", 1.5, 0.5e-7},
        {"-0.18349968E-02", -0.18349968e-2, 0.5e-10},
        {"1.108E-03", 1.108e-3, 0.5e-6},
        {"0.358115E+03", 358.115, 0.5e-3},
        {"0.15000000-149", 0.15e-149, 0.5e-157},
        {"91", 91, 0},
        {"-9999", -9999, 0},
    };
    for (const Case& c : cases) {
        Number n = parse_number(c.text);
        EXPECT_TRUE(n.ok) << c.text;
        EXPECT_NEAR(n.value, c.value, 1e-15 * std::fabs(c.value)) << c.text;
        // For integers the tolerance is 0 too, so their half unit has to be exactly 0.
        EXPECT_NEAR(n.half_unit, c.half_unit, 1e-9 * c.half_unit) << c.text;
    }
    // Asterisks are what Fortran prints when a number does not fit its field.
    for (const char* t : {"*********", "AGE", "", "1.0.0", "1E"}) EXPECT_FALSE(parse_number(t).ok) << t;
}

TEST(ReferenceCheck, EveryMismatchIsReported) {
    const Values ref = {{"1 P BETA 1", "0.025113587443107203"},
                        {"1 P LR_P", "1e-20"},
                        {"1 H 1 NATRSK", "91"},
                        {"1 P M2LL", "413.86609492926999"}};
    // The p-value 1.110E-16 against 1e-20 passes only through the extra 1e-15.
    EXPECT_TRUE(compare(ref, {{"1 P BETA 1", "0.02511359"},
                              {"1 P LR_P", "1.110E-16"},
                              {"1 H 1 NATRSK", "91"},
                              {"1 P M2LL", "413.86609493"}})
                    .empty());
    auto bad = compare(ref, {{"1 P BETA 1", "0.02511360"},  // beyond the last digit's rounding
                             {"1 H 1 NATRSK", "90"},        // counts must be exact
                             {"1 P M2LL", "*************"},
                             {"2 P BETA 1", "0.5"}});       // no reference for it
    ASSERT_EQ(bad.size(), 5u) << report(bad);                // and LR_P is missing
}

// The parameter is the name of a case, which is both its directory and the stem of its files.
class Reference : public testing::TestWithParam<const char*> {};

TEST_P(Reference, ProgramAgreesWithR) {
    const std::string name = GetParam();
    const auto src = source_path("tests/reference") / name;
    TempDir dir;
    // The input is copied so that the program writes its output in the temporary directory and not
    // in the source tree.
    for (const char* ext : {".dat", ".par"}) write_file(dir / (name + ext), read_file(src / (name + ext)));
    ProgramRun run = run_program(dir, {name + ".par"});
    // The output files are worth reading only after a normal end, so the test stops here otherwise
    // and shows what the program said.
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    std::vector<std::string> errors;
    Values got = read_print(read_file(dir / (name + ".prt")));
    got.merge(read_estimates(read_file(dir / (name + ".est")), errors));
    got.merge(read_hazard(read_file(dir / (name + ".haz")), errors));
    const Values ref = read_reference(read_file(src / "reference.txt"));
    // Guards against a reference file that was cut short or read wrongly.
    ASSERT_GT(ref.size(), 1000u);
    auto bad = compare(ref, got);
    // Format errors go to the front, so that the limit of 40 entries in the report does not hide
    // them behind the mismatches they cause.
    bad.insert(bad.begin(), errors.begin(), errors.end());
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << ref.size() << " values disagree with R:\n" << report(bad);
}

// The last argument names each test after its case; googletest accepts only letters, digits and
// underscores there, which a new case name has to respect.
INSTANTIATE_TEST_SUITE_P(SurvivalAndSurvey, Reference,
                         testing::Values("heart", "cgd", "pbcseq", "bladder", "cohort"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
