// The variance options end to end: the refusal table; small designs whose
// replicate variances are formed here by hand from the coefficients of
// separate fits, one per replicate, with the replicate's weights as the
// weight column (the program's own full-sample fit, not its replicate code);
// the design faults; a stratum of one PSU under each --single-psu mode; the
// same bytes for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/replic.h"
#include "input/repdesign.h"
#include "tests/estimation_fixture.h"
#include "tests/support.h"

using namespace coxtest;

namespace {

// A design of strata of the given PSU counts, each PSU of `per` subjects of
// one or two records; columns 1 stratum, 2 PSU, 3 subject, 4 start, 5 stop,
// 6 event, 7 weight, 8 x1, 9 x2, 10 subpopulation, then one column per
// entry of `extra` (a value per record from its stratum, PSU and weight).
struct Record {
    int32_t stratum, psu, id;
    double start, stop;
    int event;
    double weight, x1, x2;
    int sub;
};

std::vector<Record> make_design(const std::vector<int>& psus, int per, uint32_t seed) {
    std::vector<Record> out;
    uint32_t s = seed;
    auto u = [&s] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    int32_t id = 0, psu = 0;
    for (std::size_t h = 0; h < psus.size(); ++h)
        for (int g = 0; g < psus[h]; ++g) {
            ++psu;
            const double frail = 0.6 * (u() - 0.5);
            for (int k = 0; k < per; ++k) {
                ++id;
                const double w = 1.0 + 3.0 * u(), x1 = std::floor(2.0 * u()), x2 = std::round(40.0 * u()) / 10.0;
                const int sub = u() < 0.85 ? 1 : 0;
                const double rate = std::exp(0.7 * x1 - 0.3 * x2 + frail);
                const double t = std::round(-std::log(1.0 - u()) / rate * 100.0) / 100.0 + 0.01;
                const double cens = std::round(300.0 * u()) / 100.0 + 0.5;
                const double stop = std::min(t, cens);
                const int ev = t <= cens ? 1 : 0;
                if (stop > 1.0 && u() < 0.5) {  // two records, the covariate x2 changing
                    out.push_back({int32_t(h + 1), psu, id, 0.0, 1.0, 0, w, x1, x2, sub});
                    out.push_back({int32_t(h + 1), psu, id, 1.0, stop, ev, w, x1, x2 + 0.5, sub});
                } else {
                    out.push_back({int32_t(h + 1), psu, id, 0.0, stop, ev, w, x1, x2, sub});
                }
            }
        }
    return out;
}

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The data file with extra columns, each a weight per record.
std::string data_text(const std::vector<Record>& recs, const std::vector<std::vector<double>>& extra) {
    std::string out;
    for (std::size_t r = 0; r < recs.size(); ++r) {
        const Record& x = recs[r];
        for (const std::string& v : {std::to_string(x.stratum), std::to_string(x.psu), std::to_string(x.id), num(x.start),
                                     num(x.stop), std::to_string(x.event), num(x.weight), num(x.x1), num(x.x2),
                                     std::to_string(x.sub)})
            out.append(v).append(" ");
        for (const auto& col : extra) out.append(num(col[r])).append(" ");
        out.back() = '\n';
    }
    return out;
}

// One model of x1 and x2 with the weight in column `iwgt`, stratum column
// `istrat` (0: one stratum), subpopulation column 10.
std::string par_text(int maxvar, int iwgt, int istrat = 1) {
    return "'d.dat'\n'p.out'\n''\n''\n500 500 " + std::to_string(maxvar) +
           " 4\n'variance'\n2 0 0\n0 0\n0 0 0\n0 50 1.0E-10\n4 5 6\n3 " + std::to_string(istrat) + " 2 " +
           std::to_string(iwgt) + "\n0 10\n8 'X1'\n9 'X2'\n0\n";
}

struct Result {
    int status = -1;
    std::string err;
    nlohmann::json model;  // the first model of the results file
};

Result run_case(const std::string& data, const std::string& par, std::vector<std::string> args,
                const std::string& rscales = "") {
    TempDir d;
    write_file(d / "d.dat", data);
    write_file(d / "run.par", par);
    if (!rscales.empty()) write_file(d / "rs.txt", rscales);
    args.push_back("--results=r.json");
    args.push_back("run.par");
    const ProgramRun r = run_program(d, args);
    Result out;
    out.status = r.status;
    out.err = r.err;
    if (file_exists(d / "r.json")) out.model = nlohmann::json::parse(read_file(d / "r.json"))["models"][0];
    return out;
}

std::vector<double> estimates(const nlohmann::json& m) {
    std::vector<double> b;
    for (const auto& c : m["covariates"]) b.push_back(c["estimate"].get<double>());
    return b;
}

// The replicate weights of a design, per record: factor(j, stratum, psu) times the weight.
template <class F>
std::vector<std::vector<double>> replicate_columns(const std::vector<Record>& recs, int R, F factor) {
    std::vector<std::vector<double>> cols(std::size_t(R), std::vector<double>(recs.size()));
    for (int j = 0; j < R; ++j)
        for (std::size_t r = 0; r < recs.size(); ++r)
            cols[std::size_t(j)][r] = recs[r].weight * factor(j, recs[r].stratum, recs[r].psu);
    return cols;
}

// scale * sum_j rscale_j (b_j - c)^2 for the two covariates' variances, c the
// replicates' mean or the full-sample b.
std::vector<double> by_hand(const std::vector<std::vector<double>>& b, const std::vector<double>& rscales,
                            double scale, const std::vector<double>* centre = nullptr) {
    std::vector<double> c(2, 0.0), v(2, 0.0);
    if (centre) {
        c = *centre;
    } else {
        for (const auto& bj : b)
            for (int k = 0; k < 2; ++k) c[std::size_t(k)] += bj[std::size_t(k)] / double(b.size());
    }
    for (std::size_t j = 0; j < b.size(); ++j)
        for (int k = 0; k < 2; ++k) {
            const double e = b[j][std::size_t(k)] - c[std::size_t(k)];
            v[std::size_t(k)] += rscales[j] * e * e;
        }
    for (double& x : v) x *= scale;
    return v;
}

TEST(Variance, OptionsRefusedBeforeAnythingOpens) {
    TempDir dir;
    write_file(dir / "rs.txt", "0.5 0.5 x");
    write_file(dir / "rs2.txt", "0.5 0.5");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--variance=taylor"}, "the variance method is linearization, jackknife, brr, fay or bootstrap"},
        {{"--variance="}, "the variance method is"},
        {{"--single-psu=drop"}, "fail, certainty, remove, adjust or average"},
        {{"--fay-rho=0"}, "above 0 and below 1"},
        {{"--fay-rho=1"}, "above 0 and below 1"},
        {{"--fay-rho=0.5x"}, "above 0 and below 1"},
        {{"--replicate-scale=-1"}, "a number above 0"},
        {{"--replicate-scale=nan"}, "a number above 0"},
        {{"--fpc=0"}, "one data column"},
        {{"--fpc=a"}, "one data column"},
        {{"--replicate-weights="}, "no columns are named"},
        {{"--replicate-weights=3-1"}, "'3-1' is neither"},
        {{"--replicate-weights=0-4"}, "'0-4' is neither"},
        {{"--replicate-weights=4,"}, "'4' is neither"},
        {{"--replicate-weights=4,5-7,6"}, "column 6 is named twice"},
        {{"--replicate-rscales="}, "names a file"},
        {{"--replicate-weights=11-12"}, "--replicate-weights belongs to a replicate method"},
        {{"--variance=bootstrap", "--replicate-weights=11"}, "a replicate variance needs two replicates or more"},
        {{"--replicate-mse"}, "--replicate-mse belongs to a replicate method"},
        {{"--replicate-scale=2"}, "--replicate-scale belongs to a replicate method"},
        {{"--replicate-drop-failed"}, "--replicate-drop-failed belongs to a replicate method"},
        {{"--variance=jackknife", "--fay-rho=0.5"}, "--fay-rho belongs to --variance=fay only"},
        {{"--variance=fay"}, "--variance=fay needs --fay-rho=RHO"},
        {{"--variance=bootstrap"}, "--variance=bootstrap needs the replicate weights"},
        {{"--variance=brr", "--fpc=11"}, "--fpc does not apply to --variance=brr"},
        {{"--variance=fay", "--fay-rho=0.3", "--fpc=11"}, "--fpc does not apply to --variance=fay"},
        {{"--variance=jackknife", "--replicate-weights=12-13", "--fpc=11"}, "--fpc does not apply to supplied"},
        {{"--variance=jackknife", "--single-psu=adjust"}, "--single-psu=adjust does not apply to --variance=jackknife"},
        {{"--variance=jackknife", "--single-psu=average"}, "--single-psu=average does not apply"},
        {{"--variance=brr", "--single-psu=remove"}, "--single-psu does not apply to --variance=brr"},
        {{"--variance=bootstrap", "--replicate-weights=12-13", "--single-psu=certainty"},
         "--single-psu does not apply to supplied"},
        {{"--variance=jackknife", "--replicate-rscales=rs2.txt"}, "--replicate-rscales gives the coefficients of supplied"},
        {{"--variance=jackknife", "--replicate-weights=11-13", "--replicate-rscales=rs.txt"}, "holds 'x' where a coefficient"},
        {{"--variance=jackknife", "--replicate-weights=11-13", "--replicate-rscales=rs2.txt"},
         "holds 2 coefficients for 3 replicate weights"},
        {{"--variance=jackknife", "--replicate-weights=11-12", "--replicate-rscales=none.txt"}, "cannot read"},
        {{"--variance=jackknife", "--fpc=12", "--replicate-weights=12-13"}, "--fpc does not apply to supplied"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("run.par");
        const ProgramRun r = run_program(dir, args);
        const std::string what = c.args.back();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err.rfind("coxsurvey: ", 0), 0u) << what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find("(coxsurvey --help lists the options)"), std::string::npos) << what;
        EXPECT_EQ(r.err.substr(r.err.size() - 19), " Program Stopped.\r\n") << what;
    }
    // nothing was created beside the two coefficient files
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST(Variance, HelpListsTheOptions) {
    TempDir d;
    const ProgramRun r = run_program(d, {"--help"});
    for (const char* o : {"--variance=linearization", "--variance=jackknife, brr, fay, bootstrap", "--replicate-weights=COLUMNS",
                          "--fay-rho=RHO", "--replicate-scale=S", "--replicate-rscales=FILE", "--replicate-mse",
                          "--replicate-drop-failed", "--fpc=COLUMN", "--single-psu=fail, certainty, remove, adjust, average"})
        EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

// A replicate method against the same replicates formed by hand: each
// replicate's weights written as a column and fitted as the weight of a
// separate run; then scale * sum rscale (b_j - c)^2.
struct HandCase {
    const char* name;
    std::vector<int> psus;
    std::vector<std::string> args;  // the method; "@" stands for the replicate columns
    int R;
    double (*factor)(int j, int h, int g);
    double scale;
    double rscale;
    bool mse;
    int istrat = 1;
};

// Sylvester's matrix of order 4; replicate j, stratum h (1, 2) take the
// sign of element (j, h) (0-based), the stratum's first PSU the + half.
int h4(int j, int h) {
    static const int H[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    return H[j][h];
}
double half(int j, int h, int g, double rho) {
    const bool first = g % 2 == 1;  // PSUs 1, 2 in stratum 1; 3, 4 in stratum 2
    return first == (h4(j, h) > 0) ? 2.0 - rho : rho;
}
// two strata of two PSUs (1, 2 | 3, 4): replicate j deletes PSU j + 1
double jkn2x2(int j, int h, int g) { return g == j + 1 ? 0.0 : h == (j < 2 ? 1 : 2) ? 2.0 : 1.0; }
// one stratum of three PSUs
double jk1x3(int j, int, int g) { return g == j + 1 ? 0.0 : 1.5; }
double brr2x2(int j, int h, int g) { return half(j, h, g, 0.0); }
double fay2x2(int j, int h, int g) { return half(j, h, g, 0.5); }

// The case's replicate variance against its replicates formed by hand, on the
// records `recs`, every run with the options `common` (the full-sample run's
// and each replicate's separate fit too).
void check_by_hand(const HandCase& c, const std::vector<Record>& recs, const std::vector<std::string>& common = {}) {
    SCOPED_TRACE(c.name);
    const auto cols = replicate_columns(recs, c.R, c.factor);
    const std::string data = data_text(recs, cols);
    const int maxvar = 10 + c.R;
    std::vector<std::vector<double>> b;
    for (int j = 0; j < c.R; ++j) {
        const Result r = run_case(data, par_text(maxvar, 11 + j, c.istrat), common);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        ASSERT_EQ(r.model["status"], "converged") << c.name << " replicate " << j + 1 << r.err;
        b.push_back(estimates(r.model));
    }
    const Result full = run_case(data, par_text(maxvar, 7, c.istrat), common);
    const std::vector<double> bfull = estimates(full.model);
    std::vector<std::string> args = common;
    for (const std::string& a : c.args)
        args.push_back(a == "@" ? "--replicate-weights=11-" + std::to_string(10 + c.R) : a);
    std::string rs;
    for (int j = 0; j < c.R; ++j) rs += num(c.rscale) + "\n";
    const Result r = run_case(data, par_text(maxvar, 7, c.istrat), args, rs);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const std::vector<double> want =
        by_hand(b, std::vector<double>(std::size_t(c.R), c.rscale), c.scale, c.mse ? &bfull : nullptr);
    for (int k = 0; k < 2; ++k) {
        const double se = r.model["covariates"][std::size_t(k)]["se_robust"].get<double>();
        EXPECT_NEAR(se * se, want[std::size_t(k)], 1e-9 * want[std::size_t(k)]) << c.name << " covariate " << k + 1;
        EXPECT_EQ(r.model["covariates"][std::size_t(k)]["estimate"].get<double>(), bfull[std::size_t(k)]) << c.name;
    }
    EXPECT_EQ(r.model["variance"]["replicates"], c.R) << c.name;
    EXPECT_NEAR(r.model["variance"]["scale"].get<double>(), c.scale, 1e-15) << c.name;
    EXPECT_NE(r.err.find(std::to_string(c.R) + " replicates"), std::string::npos) << c.name << r.err;
}

TEST(Variance, ReplicateVariancesByHand) {
    const HandCase cases[] = {
        {"built JKn, two strata of two PSUs", {2, 2}, {"--variance=jackknife"}, 4, jkn2x2, 1.0, 0.5, false},
        {"supplied JKn with rscales", {2, 2}, {"--variance=jackknife", "@", "--replicate-rscales=rs.txt"}, 4, jkn2x2,
         1.0, 0.5, false},
        {"built JKn, centred at the full sample", {2, 2}, {"--variance=jackknife", "--replicate-mse"}, 4, jkn2x2, 1.0,
         0.5, true},
        {"built JK1, one stratum of three PSUs", {3}, {"--variance=jackknife"}, 3, jk1x3, 2.0 / 3.0, 1.0, false, 0},
        {"supplied JK1", {3}, {"--variance=jackknife", "@"}, 3, jk1x3, 2.0 / 3.0, 1.0, false, 0},
        {"JK1 with its scale overridden", {3}, {"--variance=jackknife", "--replicate-scale=0.25"}, 3, jk1x3, 0.25,
         1.0, false, 0},
        {"built BRR from the order-4 Hadamard matrix", {2, 2}, {"--variance=brr"}, 4, brr2x2, 0.25, 1.0, false},
        {"supplied BRR", {2, 2}, {"--variance=brr", "@"}, 4, brr2x2, 0.25, 1.0, false},
        {"built Fay, rho 0.5", {2, 2}, {"--variance=fay", "--fay-rho=0.5"}, 4, fay2x2, 1.0, 1.0, false},
        {"supplied bootstrap (the BRR weights as given)", {2, 2}, {"--variance=bootstrap", "@"}, 4, brr2x2,
         1.0 / 3.0, 1.0, false},
    };
    for (const HandCase& c : cases) check_by_hand(c, make_design(c.psus, 12, 77));
}

// The design's event times rounded up to quarters (exact in binary), so that
// many events tie; a record's stop stays above its start.
std::vector<Record> tied(std::vector<Record> recs) {
    for (Record& r : recs) r.stop = std::ceil(r.stop * 4.0) / 4.0;
    return recs;
}

// Under Efron's ties the replicate fits take the tied events as the separate
// fits of each replicate's weights do (with --ties=efron), for a built and a
// supplied jackknife, half-samples and the bootstrap; the ties move the
// variance away from Breslow's.
TEST(Variance, ReplicateVariancesByHandUnderEfronsTies) {
    const HandCase cases[] = {
        {"built JKn, two strata of two PSUs", {2, 2}, {"--variance=jackknife"}, 4, jkn2x2, 1.0, 0.5, false},
        {"built JK1, one stratum of three PSUs", {3}, {"--variance=jackknife"}, 3, jk1x3, 2.0 / 3.0, 1.0, false, 0},
        {"supplied BRR", {2, 2}, {"--variance=brr", "@"}, 4, brr2x2, 0.25, 1.0, false},
        {"built Fay, rho 0.5", {2, 2}, {"--variance=fay", "--fay-rho=0.5"}, 4, fay2x2, 1.0, 1.0, false},
        {"supplied bootstrap, centred at the full sample", {2, 2}, {"--variance=bootstrap", "@", "--replicate-mse"}, 4,
         brr2x2, 1.0 / 3.0, 1.0, true},
    };
    for (const HandCase& c : cases) check_by_hand(c, tied(make_design(c.psus, 12, 77)), {"--ties=efron"});
    const std::string data = data_text(tied(make_design({2, 2}, 12, 77)), {});
    const Result efron = run_case(data, par_text(10, 7), {"--ties=efron", "--variance=jackknife"});
    const Result breslow = run_case(data, par_text(10, 7), {"--variance=jackknife"});
    ASSERT_EQ(efron.status, 0) << efron.err;
    ASSERT_EQ(breslow.status, 0) << breslow.err;
    const double a = efron.model["covariates"][0]["se_robust"].get<double>(),
                 b = breslow.model["covariates"][0]["se_robust"].get<double>();
    EXPECT_GT(std::fabs(a - b), 1e-4 * b);
}

// Without tied event times Efron's replicate fits are Breslow's to the bit,
// and under Efron the bytes are the same for one thread and several.
TEST(Variance, EfronsReplicatesWithoutTiesAreBreslows) {
    std::vector<Record> recs = make_design({2, 3}, 15, 5);
    for (Record& r : recs) r.stop += double(r.id) / 4096.0;  // every subject's times its own
    const std::string data = data_text(recs, {});
    const Result efron = run_case(data, par_text(10, 7), {"--ties=efron", "--variance=jackknife"});
    const Result breslow = run_case(data, par_text(10, 7), {"--variance=jackknife"});
    ASSERT_EQ(efron.status, 0) << efron.err;
    ASSERT_EQ(breslow.status, 0) << breslow.err;
    EXPECT_EQ(efron.model["covariates"], breslow.model["covariates"]);
    EXPECT_EQ(efron.model["wald_robust"], breslow.model["wald_robust"]);
    const std::string tied_data = data_text(tied(make_design({2, 3}, 40, 9)), {});
    const Result one = run_case(tied_data, par_text(10, 7), {"--ties=efron", "--variance=jackknife", "--threads=1"});
    const Result many = run_case(tied_data, par_text(10, 7), {"--ties=efron", "--variance=jackknife", "--threads=5"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.model["covariates"], many.model["covariates"]);
}

// Replicate degrees of freedom: R's rank of the replicate weights less one.
// Two strata of two PSUs: the four jackknife columns span 3 dimensions over
// the four PSUs (each stratum's pair sums to the same total), so 2; the
// half-samples of order 4 span 3 (the first column of the matrix is not a
// replicate), so 2 as well; linearization has PSUs less strata = 2.
TEST(Variance, ReplicateDegreesOfFreedom) {
    const std::vector<Record> recs = make_design({2, 2}, 12, 77);
    const std::string data = data_text(recs, {});
    for (const char* m : {"--variance=linearization", "--variance=jackknife", "--variance=brr"}) {
        const Result r = run_case(data, par_text(10, 7), {m});
        ASSERT_EQ(r.status, 0) << m;
        EXPECT_EQ(r.model["design"]["design_df"], 2) << m;
    }
    const std::vector<Record> one = make_design({5}, 6, 3);
    const Result r = run_case(data_text(one, {}), par_text(10, 7, 0), {"--variance=jackknife"});
    EXPECT_EQ(r.model["design"]["design_df"], 4);  // five delete-one replicates
    EXPECT_EQ(r.model["variance"]["method"], "JK1");
}

// A stratum of one PSU: the design error by default and under the
// jackknife; certainty and remove leave it out (the same numbers), average
// scales the rest by the number of strata over those of two PSUs or more,
// adjust adds the lone PSU's total about 0.
TEST(Variance, StratumOfOnePsuUnderEachMode) {
    const std::vector<Record> recs = make_design({2, 1, 3}, 10, 5);
    const std::string data = data_text(recs, {});
    auto se = [](const Result& r, int k) { return r.model["covariates"][std::size_t(k)]["se_robust"]; };
    for (const char* m : {"--single-psu=fail", "--variance=jackknife"}) {
        const Result r = run_case(data, par_text(10, 7), {m});
        ASSERT_EQ(r.status, 0) << m;
        EXPECT_TRUE(r.model["design"]["design_error"].get<bool>()) << m;
        EXPECT_EQ(se(r, 0), 0.0) << m;  // the report's robust columns hold 0 after a design error
        EXPECT_TRUE(r.model["wald_robust"].is_null()) << m;
        EXPECT_NE(r.err.find("a stratum has only one PSU"), std::string::npos) << m << r.err;
    }
    const Result cert = run_case(data, par_text(10, 7), {"--single-psu=certainty"});
    const Result rem = run_case(data, par_text(10, 7), {"--single-psu=remove"});
    const Result avg = run_case(data, par_text(10, 7), {"--single-psu=average"});
    const Result adj = run_case(data, par_text(10, 7), {"--single-psu=adjust"});
    const Result jkc = run_case(data, par_text(10, 7), {"--variance=jackknife", "--single-psu=certainty"});
    for (int k = 0; k < 2; ++k) {
        const double c = se(cert, k).get<double>();
        EXPECT_EQ(se(rem, k).get<double>(), c);
        EXPECT_NEAR(se(avg, k).get<double>(), c * std::sqrt(3.0 / 2.0), 1e-14 * c);
        EXPECT_GT(se(adj, k).get<double>(), c);
        EXPECT_FALSE(se(jkc, k).is_null());
    }
    EXPECT_EQ(jkc.model["variance"]["replicates"], 5);  // the lone stratum gets none
    EXPECT_EQ(cert.model["variance"]["single_psu"], "certainty");
}

// Faults of the design found in the data: each a design error of its model
// (the print file says so, the robust results are not computed), never a stop.
TEST(Variance, DesignFaults) {
    std::vector<Record> recs = make_design({2, 3}, 8, 11);
    const std::size_t n = recs.size();
    std::vector<double> counts(n), mixed(n), small(n), zero(n), repw(n);
    for (std::size_t r = 0; r < n; ++r) {
        const int h = recs[r].stratum;
        counts[r] = h == 1 ? 10 : 12;
        mixed[r] = h == 1 ? 10 : 0.5;
        small[r] = h == 1 ? 10 : 2;  // stratum 2 has 3 PSUs
        zero[r] = h == 1 ? 0.5 : 0;
        repw[r] = recs[r].weight;
    }
    // a subject of two records whose weight changes at its second
    std::size_t second = 0;
    for (std::size_t r = 1; r < n; ++r)
        if (recs[r].id == recs[r - 1].id) second = r;
    ASSERT_GT(second, 0u);
    repw[second] += 1.0;
    std::vector<double> changing = counts;
    changing[n - 1] = 13;
    const std::string data = data_text(recs, {counts, mixed, small, zero, changing, repw, repw});
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--fpc=12"}, "holds both population counts (above 1) and sampling fractions (below 1)"},
        {{"--fpc=13"}, "a population of 2 PSUs, below the 3 it has"},
        {{"--fpc=14"}, "a sampling fraction of 0 or below"},
        {{"--fpc=15"}, "the --fpc column 15 changes within a stratum at record " + std::to_string(n)},
        {{"--variance=brr"}, "half-samples are built from strata of exactly 2 PSUs: stratum 2 has 3"},
    };
    for (const Case& c : cases) {
        TempDir d;
        write_file(d / "d.dat", data);
        write_file(d / "run.par", par_text(20, 7));
        std::vector<std::string> args = c.args;
        args.push_back("run.par");
        const ProgramRun r = run_program(d, args);
        EXPECT_EQ(r.status, 0) << c.says;
        const std::string prt = read_file(d / "p.out");
        const std::size_t at = prt.find(" *** ERROR IN SAMPLE DESIGN ***\r\n\r\n ");
        ASSERT_NE(at, std::string::npos) << c.says;
        const std::size_t end = prt.find("\r\n ROBUST VARIANCE CANNOT BE CALCULATED.\r\n", at);
        ASSERT_NE(end, std::string::npos) << c.says;
        EXPECT_NE(prt.substr(at, end - at).find(c.says), std::string::npos) << prt.substr(at, end - at);
        EXPECT_NE(r.err.find("design error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    {
        const Result r = run_case(data, par_text(20, 7), {"--variance=jackknife", "--replicate-weights=16-17"});
        EXPECT_TRUE(r.model["design"]["design_error"].get<bool>());
        EXPECT_NE(r.err.find("the replicate weight in column 16 changes within a subject at record " +
                             std::to_string(second + 1)),
                  std::string::npos)
            << r.err;
    }
    // a replicate column beyond maxvar, and MISCOD in a replicate column makes the record missing
    TempDir d;
    write_file(d / "d.dat", data);
    write_file(d / "run.par", par_text(12, 7));
    const ProgramRun r = run_program(d, {"--variance=jackknife", "--replicate-weights=13-14", "run.par"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("column 14 of the variance options is above maxvar = 12"), std::string::npos) << r.err;
    std::vector<double> missing = repw;
    missing[0] = -9999;
    const Result m = run_case(data_text(recs, {missing, repw}), par_text(12, 7),
                              {"--variance=jackknife", "--replicate-weights=11-12"});
    EXPECT_EQ(m.model["design"]["records_with_missing_data"], 1);
}

// A replicate that cannot be fitted: named, and the robust results not
// computed unless --replicate-drop-failed leaves it out.
TEST(Variance, FailedReplicates) {
    const std::vector<Record> recs = make_design({2, 2}, 10, 21);
    std::vector<std::vector<double>> cols = replicate_columns(recs, 3, jkn2x2);
    for (std::size_t r = 0; r < recs.size(); ++r) cols[1][r] = recs[r].x1 == 1.0 ? 0.0 : recs[r].weight;  // x1 constant
    const std::string data = data_text(recs, cols);
    const std::string rs = "0.5\n0.5\n0.5\n";
    const Result r = run_case(data, par_text(13, 7), {"--variance=jackknife", "--replicate-weights=11-13",
                                                      "--replicate-rscales=rs.txt"}, rs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.model["design"]["design_error"].get<bool>());
    EXPECT_EQ(r.model["variance"]["failed_replicates"], nlohmann::json::array({2}));
    EXPECT_NE(r.err.find("replicate 2 failed: no robust variance"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("design error: replicate fits failed"), std::string::npos) << r.err;
    const Result dr = run_case(data, par_text(13, 7), {"--variance=jackknife", "--replicate-weights=11-13",
                                                       "--replicate-rscales=rs.txt", "--replicate-drop-failed"}, rs);
    EXPECT_FALSE(dr.model["design"]["design_error"].get<bool>());
    EXPECT_FALSE(dr.model["covariates"][0]["se_robust"].is_null());
    EXPECT_TRUE(dr.model["variance"]["failed_left_out"].get<bool>());
}

// The CSV results gain the variance columns only when an option is given.
TEST(Variance, CsvColumnsOnlyWithAnOption) {
    const std::vector<Record> recs = make_design({2, 2}, 10, 21);
    for (const bool with : {false, true}) {
        TempDir d;
        write_file(d / "d.dat", data_text(recs, {}));
        write_file(d / "run.par", par_text(10, 7));
        std::vector<std::string> args = {"--results=r.csv", "run.par"};
        if (with) args.insert(args.begin(), "--variance=jackknife");
        ASSERT_EQ(run_program(d, args).status, 0);
        const std::vector<std::string> rows = lines_of(read_file(d / "r.csv"));
        ASSERT_EQ(rows.size(), 3u);
        const std::string head = rows[0];
        EXPECT_EQ(head.find("variance_method") != std::string::npos, with);
        if (with) {
            const std::string cols = ",variance_method,replicates,replicate_scale,replicate_centre,fpc,replicates_failed";
            ASSERT_GT(head.size(), cols.size());
            EXPECT_EQ(head.substr(head.size() - cols.size()), cols);
            EXPECT_NE(rows[1].find(",\"JKn\",4,1,\"replicate mean\",\"\",\"\""), std::string::npos) << rows[1];
        }
    }
}

// Every output the same bytes for one thread and many.
TEST(Variance, SameBytesForAnyThreadCount) {
    const std::vector<Record> recs = make_design({2, 3, 2, 4}, 15, 99);
    const std::string data = data_text(recs, replicate_columns(recs, 11, jkn2x2));
    for (const std::vector<std::string>& m : {std::vector<std::string>{"--variance=jackknife"},
                                             {"--variance=bootstrap", "--replicate-weights=11-21"}}) {
        std::string first[3];
        for (const char* t : {"--threads=1", "--threads=5"}) {
            TempDir d;
            write_file(d / "d.dat", data);
            write_file(d / "run.par", "'d.dat'\n'p.out'\n'e.out'\n'h.out'\n500 500 21 4\n'v'\n2 0 0\n1 1\n1 1 1\n0 50 1.0E-10\n4 5 6\n3 1 2 7\n0 10\n8 'X1'\n9 'X2'\n1\n2 1 2\n");
            std::vector<std::string> args = m;
            args.insert(args.end(), {t, "--results=r.json", "run.par"});
            const ProgramRun r = run_program(d, args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out[3] = {mask_clock(read_file(d / "p.out")), read_file(d / "e.out"), read_file(d / "r.json")};
            for (int i = 0; i < 3; ++i) {
                if (std::string(t) == "--threads=1") first[i] = out[i];
                else EXPECT_EQ(out[i], first[i]) << m[0] << " file " << i;
            }
        }
    }
}

}  // namespace

namespace {

// The half-sample matrices: every multiple of 4 up to 100 that Sylvester's
// doubling and Paley's two constructions of a prime give (52, 92 and 100 need
// others), each with orthogonal rows of +-1.
TEST(Variance, HadamardMatrices) {
    for (int32_t n = 4; n <= 100; n += 4) {
        std::vector<int8_t> H;
        const bool made = cox::hadamard(n, H);
        EXPECT_EQ(made, n != 52 && n != 92 && n != 100) << n;
        if (!made) continue;
        ASSERT_EQ(H.size(), std::size_t(n) * std::size_t(n));
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < n; ++k) {
                int32_t s = 0;
                for (int32_t j = 0; j < n; ++j) s += H[std::size_t(i * n + j)] * H[std::size_t(k * n + j)];
                ASSERT_EQ(s, i == k ? n : 0) << n << " rows " << i << " " << k;
            }
    }
    std::vector<int8_t> H;
    ASSERT_TRUE(cox::hadamard(4, H));  // Sylvester's, as the user guide shows it
    EXPECT_EQ(H, (std::vector<int8_t>{1, 1, 1, 1, 1, -1, 1, -1, 1, 1, -1, -1, 1, -1, -1, 1}));
}

}  // namespace

namespace {

// The replicate passes hold the covariates by record or by list entry (by
// the data's size); both give the same bits.
TEST(Variance, ReplicateUnitsGiveTheSameBits) {
    for (const int ties : {cox::TIES_BRESLOW, cox::TIES_EFRON})
    for (const int method : {cox::VAR_JACKKNIFE, cox::VAR_BRR}) {
        std::vector<double> rcovb[2];
        std::vector<int32_t> failed[2];
        for (const int units : {cox::UNITS_RECORDS, cox::UNITS_ENTRIES}) {
            coxtest::EstFixture f;
            std::vector<coxtest::Rec> recs = coxtest::read_cohort("cohort_c.csv");
            if (method == cox::VAR_BRR)  // strata of two PSUs: PSUs paired in file order
                for (coxtest::Rec& r : recs) r.stratum = (r.psu + 1) / 2;
            f.load(recs, 2);
            cox::Run& run = f.run;
            run.m.MAXITR = 30;
            run.m.EPSLON = 1e-11;
            run.opt.var.method = method;
            run.opt.ties = ties;
            run.opt.var.any = true;
            run.opt.var.drop_failed = true;  // a half-sample of this small file may not be fitted
            ASSERT_TRUE(cox::allocate_design(run.lim.maxdat, run.opt.var, run.ds));
            f.set_beta({0.0, 0.0});
            ASSERT_EQ(cox::NEWRAP(run), cox::AR_OK);
            cox::design_loaded(run);
            ASSERT_TRUE(run.ds.fault.empty()) << run.ds.fault;
            int32_t IDSGN = 0;
            cox::DESVAR(run, IDSGN, units);
            ASSERT_EQ(IDSGN, 0) << method;
            failed[units - 1] = run.ds.failed;
            for (int i = 1; i <= 2; ++i)
                for (int j = 1; j <= 2; ++j) rcovb[units - 1].push_back(run.ws.RCOVB(i, j));
            EXPECT_GT(run.ws.RCOVB(1, 1), 0.0);
            cox::free_design(run.ds);
        }
        EXPECT_EQ(rcovb[0], rcovb[1]) << method << " ties " << ties;
        EXPECT_EQ(failed[0], failed[1]) << method << " ties " << ties;
    }
}

}  // namespace
