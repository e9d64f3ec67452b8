// Synthetic survey cohort for the end-to-end benchmark (bench/run).
//
//   coxsurvey_make_cohort SUBJECTS FILE [COPIES]
//
// Writes FILE (which must not exist yet) and prints one summary line to
// standard output:
//   subjects S records R events E strata H psus G bytes B
// With COPIES (default 1) the cohort is written that many times one after
// the other, copy c (from 0) with its strata numbered from 30 c + 1 and its
// subjects from c SUBJECTS + 1: a register of COPIES times the size with the
// same records in each part (ten copies of 1,000,000 subjects: 61 million
// records, 12.6 GB).
//
// The survey: 30 strata of 4 PSUs each; the PSUs hold unequal numbers of
// subjects (SUBJECTS in all); sampling weights differ by stratum, by PSU and
// by subject (constant over a subject's records). Subjects enter the study
// over its first four years (late entry: the time scale is years since the
// study opened) and are followed yearly until an event, loss to follow-up or
// the study's close at year 10, about 6.1 records per subject. Each record is
// one year (the last one usually shorter) of one subject, (start, stop], with
// the covariates as at the start of that year; about 12 % of the subjects
// have an event. The records are grouped by stratum, by PSU within stratum
// and by subject within PSU, and a subject's records follow each other in time.
//
// Columns, each right-aligned in 12 characters (17 x 12 + line end = 205
// bytes a record):
//    1 STRAT   stratum 1..30
//    2 PSU     PSU 1..4 within the stratum
//    3 ID      subject 1..SUBJECTS
//    4 WT      sampling weight, 2 decimals
//    5 START   start of the interval, years, 3 decimals
//    6 STOP    end of the interval
//    7 EVENT   1 if the interval ends in an event, else 0
//    8 x1      AGE, age at the start of the interval (time-dependent), 1 decimal
//    9 x2      MALE, 0/1
//   10 x3      BMI, 1 decimal
//   11 x4      SMOKER, 0/1
//   12 x5      SBP10, systolic blood pressure / 10 at entry, 1 decimal
//   13 x6      DIAB, 0/1
//   14 x7      EDUC, 1..4
//   15 x8      INCOME, 10 000s a year, 1 decimal
//   16 x9      CHOL, mmol/l, 2 decimals
//   17 x10     SCORE, a standard normal score, 3 decimals
//
// Everything comes from one fixed seed and the standard Mersenne twister's
// raw output (its sequence is fixed by the C++ standard), so a given SUBJECTS
// gives the same file on every machine.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t SEED = 20240611;
constexpr int NSTRAT = 30;
constexpr int PSUS_PER_STRATUM = 4;
constexpr int WIDTH = 12;
constexpr int64_t CLOSE = 10000;  // study closes at year 10 (times in thousandths)

class Draws {
public:
    explicit Draws(uint64_t seed) : g_(seed) {}
    double uniform() { return double(g_() >> 11) * 0x1p-53; }  // [0, 1)
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    double exponential() { return -std::log1p(-uniform()); }
    double normal() {  // Box-Muller, one value a call
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::mt19937_64 g_;
};

// A value with d decimals, held as an integer count of units 10^-d.
int64_t scaled(double v, int d) {
    static const double pow10[] = {1.0, 10.0, 100.0, 1000.0};
    return int64_t(std::llround(v * pow10[d]));
}

// Appends v / 10^d with d decimals, right-aligned in WIDTH characters.
void put(std::string& out, int64_t v, int d) {
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool neg = v < 0;
    uint64_t u = neg ? uint64_t(-v) : uint64_t(v);
    for (int i = 0; i < d; ++i) {
        *--p = char('0' + u % 10);
        u /= 10;
    }
    if (d > 0) *--p = '.';
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (neg) *--p = '-';
    const int n = int(end - p);
    if (n < WIDTH) out.append(std::size_t(WIDTH - n), ' ');
    out.append(p, std::size_t(n));
}

struct Totals {
    int64_t records = 0, events = 0, bytes = 0;
};

class Output {
public:
    explicit Output(int fd) : fd_(fd) { buf_.reserve(CHUNK + 4096); }
    std::string& line() { return buf_; }
    bool end_line(Totals& t) {
        buf_.push_back('\n');
        ++t.records;
        return buf_.size() < CHUNK || flush(t);
    }
    bool flush(Totals& t) {
        const char* p = buf_.data();
        std::size_t left = buf_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n <= 0) return false;
            p += n, left -= std::size_t(n);
        }
        t.bytes += int64_t(buf_.size());
        buf_.clear();
        return true;
    }

private:
    static constexpr std::size_t CHUNK = std::size_t(1) << 22;
    int fd_;
    std::string buf_;
};

// Log hazard ratios of the simulation, and the baseline hazard per year for a
// subject at the reference values below.
constexpr double B_AGE = 0.065, B_MALE = 0.40, B_BMI = 0.025, B_SMOKER = 0.55, B_SBP = 0.12, B_DIAB = 0.60,
                 B_EDUC = -0.10, B_INCOME = -0.04, B_CHOL = 0.15, B_SCORE = 0.20;
constexpr double BASE_HAZARD = 0.0067;
constexpr double LOSS = 0.073;  // loss to follow-up per year

bool write_cohort(int64_t subjects, int64_t copy, Output& out, Totals& t) {
    Draws g(SEED);
    constexpr int npsu = NSTRAT * PSUS_PER_STRATUM;
    // Unequal PSU sizes that add up to the number of subjects.
    std::vector<double> size(npsu);
    double total = 0.0;
    for (double& s : size) total += (s = g.uniform(0.5, 1.5));
    std::vector<int64_t> count(npsu);
    int64_t given = 0;
    for (int j = 0; j < npsu; ++j) given += (count[j] = int64_t(double(subjects) * size[j] / total));
    for (int j = 0; given < subjects; j = (j + 1) % npsu) ++count[j], ++given;

    int64_t id = copy * subjects;
    for (int h = 1; h <= NSTRAT; ++h) {
        // rarer groups were oversampled: their weights are smaller
        const double stratum_weight = std::exp(g.uniform(std::log(150.0), std::log(4000.0)));
        for (int j = 1; j <= PSUS_PER_STRATUM; ++j) {
            const double psu_weight = stratum_weight * g.uniform(0.8, 1.25);
            const double psu_effect = 0.25 * g.normal();  // shared frailty of the PSU
            const int64_t n = count[(h - 1) * PSUS_PER_STRATUM + (j - 1)];
            for (int64_t k = 0; k < n; ++k) {
                ++id;
                const int64_t wt = scaled(psu_weight * g.uniform(0.6, 1.6), 2);
                const int male = g.chance(0.47);
                const int64_t age0 = scaled(g.uniform(40.0, 75.0), 1);
                const int64_t bmi = scaled(std::fmin(std::fmax(26.5 + 4.5 * g.normal(), 16.0), 50.0), 1);
                const int smoker = g.chance(male ? 0.27 : 0.20);
                const int diab = g.chance(0.05 + 0.003 * (double(age0) / 10.0 - 40.0) + 0.02 * male);
                const int64_t sbp = scaled((120.0 + 0.5 * (double(age0) / 10.0 - 40.0) + 15.0 * g.normal()) / 10.0, 1);
                const int educ = 1 + int(g.uniform() * 4.0);
                const int64_t income = scaled(std::exp(1.3 + 0.2 * educ + 0.5 * g.normal()), 1);
                const int64_t chol = scaled(std::fmax(5.2 + 1.0 * g.normal(), 2.0), 2);
                const int64_t score = scaled(g.normal(), 3);
                const double lp_fixed = B_MALE * male + B_BMI * (double(bmi) / 10.0 - 26.5) + B_SMOKER * smoker +
                                        B_SBP * (double(sbp) / 10.0 - 12.0) + B_DIAB * diab + B_EDUC * (educ - 2.5) +
                                        B_INCOME * (double(income) / 10.0 - 5.0) + B_CHOL * (double(chol) / 100.0 - 5.2) +
                                        B_SCORE * double(score) / 1000.0 + psu_effect;
                // entry over the first four years; loss to follow-up; close at year 10
                const int64_t entry = scaled(g.uniform(0.0, 4.0), 3);
                const int64_t lost = entry + std::max<int64_t>(1, scaled(g.exponential() / LOSS, 3));
                const int64_t end = std::min(CLOSE, lost);
                for (int64_t year = 0, start = entry; start < end; ++year, start += 1000) {
                    int64_t stop = std::min(start + 1000, end);
                    const int64_t age = age0 + 10 * year;
                    const double rate = BASE_HAZARD * std::exp(lp_fixed + B_AGE * (double(age) / 10.0 - 55.0));
                    const double at = double(start) / 1000.0 + g.exponential() / rate;
                    const bool event = at < double(stop) / 1000.0;
                    if (event) stop = std::max(start + 1, std::min(stop, scaled(at, 3)));
                    std::string& s = out.line();
                    put(s, h + NSTRAT * copy, 0), put(s, j, 0), put(s, id, 0), put(s, wt, 2), put(s, start, 3), put(s, stop, 3);
                    put(s, event, 0), put(s, age, 1), put(s, male, 0), put(s, bmi, 1), put(s, smoker, 0);
                    put(s, sbp, 1), put(s, diab, 0), put(s, educ, 0), put(s, income, 1), put(s, chol, 2);
                    put(s, score, 3);
                    if (!out.end_line(t)) return false;
                    if (event) {
                        ++t.events;
                        break;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: coxsurvey_make_cohort SUBJECTS FILE [COPIES]\n");
        return 2;
    }
    char* tail = nullptr;
    const long long subjects = std::strtoll(argv[1], &tail, 10);
    if (*argv[1] == '\0' || *tail != '\0' || subjects < 1 || subjects > 100000000) {
        std::fprintf(stderr, "coxsurvey_make_cohort: SUBJECTS must be 1 to 100000000, not %s\n", argv[1]);
        return 2;
    }
    long long copies = 1;
    if (argc == 4) {
        copies = std::strtoll(argv[3], &tail, 10);
        if (*argv[3] == '\0' || *tail != '\0' || copies < 1 || copies > 100 || copies * subjects > 100000000) {
            std::fprintf(stderr, "coxsurvey_make_cohort: COPIES must be 1 to 100 and their subjects at most 100000000, not %s\n",
                         argv[3]);
            return 2;
        }
    }
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "coxsurvey_make_cohort: cannot create %s: %s (an existing file is never overwritten)\n",
                     argv[2], std::strerror(errno));
        return 1;
    }
    Totals t;
    bool ok = true;
    {
        Output out(fd);
        for (long long c = 0; ok && c < copies; ++c) ok = write_cohort(subjects, c, out, t);
        ok = ok && out.flush(t);
    }
    if (::close(fd) != 0 || !ok) {
        std::fprintf(stderr, "coxsurvey_make_cohort: writing %s failed\n", argv[2]);
        return 1;
    }
    std::printf("subjects %lld records %lld events %lld strata %lld psus %lld bytes %lld\n", subjects * copies,
                (long long)t.records, (long long)t.events, NSTRAT * copies, NSTRAT * PSUS_PER_STRATUM * copies,
                (long long)t.bytes);
    return 0;
}
