// Load benchmark. Writes a synthetic survey cohort (strata > PSUs > subjects >
// yearly (start, stop] records with 10 covariates, one of them the age at the
// start of the interval, a few per cent of records ending in an event), then
// times
//   - the free-form record reader alone over the file,
//   - the build of the store of the file's numbers (read once per run, on
//     every core),
//   - RDDATA for a 10-covariate model, its records taken from the store (read, checks, design, event-time list,
//     weight scaling, summaries and the ordering of the list),
//   - SORTEV alone on the event-time list in file order,
//   - the fit: NEWRAP, the final PLIKE with score residuals, ROBVAR.
// Usage: coxsurvey_load_bench [records [repeats [directory]]]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/parallel.h"
#include "bench/bench_common.h"
#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "input/rddata.h"
#include "input/sortev.h"
#include "state/context.h"
#include "text/freeform.h"

using namespace cox;
using namespace coxbench;

namespace {

// One row of the event-time list as the generator expects it. main copies the rows into the
// workspace arrays for SORTEV and checks their number against what RDDATA builds. rec is the
// 1-based record number; type is 3 for an interval's start, 1 for an event and 2 for its stop.
struct Entry {
    int32_t block;
    double time;
    int32_t type, rec;
};

// to_chars writes no terminating zero, so the text is taken up to r.ptr. The blank added after
// each number separates the columns, and make_cohort relies on it being there when it ends a line.
void put_fixed(std::string& out, double v, int decimals) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
    out.append(b, r.ptr);
    out.push_back(' ');
}

void put_int(std::string& out, long v) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
    out.push_back(' ');
}

// Columns: 1 stratum, 2 PSU, 3 subject, 4 weight, 5 start, 6 stop, 7 event,
// 8 block, 9 subpopulation, 10 age (time-dependent), 11-19 fixed covariates.
std::string make_cohort(int64_t want, std::vector<Entry>& list, int64_t& records) {
    // The fixed seed makes runs with the same record count use the same data. All values come from
    // this one sequence, so adding, dropping or moving a draw changes everything generated after
    // it.
    Rng g{20240611};
    std::string text;
    // About 110 bytes a record are set aside up front so that the string seldom, if ever, has to
    // be regrown and copied.
    text.reserve(std::size_t(want) * 110);
    records = 0;
    long subject = 0, psu = 0;
    // The target is tested before each stratum, PSU and subject, but not between a subject's
    // years. The last subject is therefore finished, and records can end a little above want;
    // callers must use records.
    for (int h = 1; records < want; ++h) {
        const int npsu = 2 + g.below(5);
        for (int j = 0; j < npsu && records < want; ++j) {
            ++psu;
            const int nsub = 150 + g.below(300);
            for (int k = 0; k < nsub && records < want; ++k) {
                ++subject;
                const double weight = 500.0 + 4500.0 * g.uniform();
                const double age0 = 40.0 + 40.0 * g.uniform();
                const int sex = g.below(2);
                const int subp = g.uniform() < 0.95 ? 1 : 0;
                const double bmi = 18.0 + 22.0 * g.uniform();
                const int smoke = g.below(3);
                const double income = 5.0 + 95.0 * g.uniform();
                const int educ = 1 + g.below(4);
                const int diab = g.uniform() < 0.1 ? 1 : 0;
                const double sbp = 100.0 + 60.0 * g.uniform();
                const double chol = 3.0 + 4.0 * g.uniform();
                const int region = 1 + g.below(4);
                const double score = g.uniform() - 0.5;
                const int years = 1 + g.below(10);
                const bool dies = g.uniform() < 0.25;
                // The 0.05 keeps the last interval longer than zero even after its stop is rounded
                // to 3 decimals in the file.
                const double last = 0.05 + 0.95 * g.uniform();
                for (int y = 0; y < years; ++y) {
                    ++records;
                    // Every interval but the last is a full year. With years = 3 and last = 0.4
                    // the subject gets (0, 1], (1, 2] and (2, 2.4].
                    const double start = y, stop = y + 1 == years ? y + last : y + 1.0;
                    // Only the last interval can end in an event, so a subject has at most one.
                    const int event = dies && y + 1 == years ? 1 : 0;
                    put_int(text, h);
                    put_int(text, psu);
                    put_int(text, subject);
                    put_fixed(text, weight, 2);
                    put_fixed(text, start, 0);
                    put_fixed(text, stop, 3);
                    put_int(text, event);
                    put_int(text, sex + 1);
                    put_int(text, subp);
                    put_fixed(text, age0 + y, 1);
                    put_fixed(text, bmi, 1);
                    put_int(text, smoke);
                    put_fixed(text, income, 2);
                    put_int(text, educ);
                    put_int(text, diab);
                    put_fixed(text, sbp, 0);
                    put_fixed(text, chol, 2);
                    put_int(text, region);
                    put_fixed(text, score, 6);
                    // The blank left by the last put_fixed becomes the line end, so a record stays
                    // 19 numbers on one line.
                    text.back() = '\n';
                    // Records outside the subpopulation are in the file but add nothing to the
                    // list. The others add a start and a stop entry, plus one for an event: a
                    // three-year subject who dies gives 2 + 2 + 3 = 7 entries.
                    if (subp == 1) {
                        // The block must be the value written to column 8, sex + 1.
                        const int32_t r = int32_t(records), b = sex + 1;
                        list.push_back({b, start, 3, r});
                        for (int e = 0; e < event; ++e) list.push_back({b, stop, 1, r});
                        list.push_back({b, stop, 2, r});
                    }
                }
            }
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t want = argc > 1 ? std::atoll(argv[1]) : 620000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
    // The process id keeps benchmarks running at the same time from writing to the same file.
    const std::filesystem::path file = dir / ("coxsurvey-bench-" + std::to_string(::getpid()) + ".dat");

    std::vector<Entry> list;
    int64_t records = 0;
    {
        // The text lives only in this inner block, so its memory is given back before anything is
        // timed; the list is kept for the checks and for SORTEV.
        const std::string text = make_cohort(want, list, records);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        // The result of fclose counts too, because buffered bytes may fail to reach the disk only
        // then.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
    }
    const double bytes = double(std::filesystem::file_size(file));
    const double mb = bytes / 1e6;

    Run* run = new Run();
    run->lim.maxdat = int32_t(records);
    // A few per cent of the records carry an event, so a tenth of them leaves room; the 10 covers
    // very small files.
    run->lim.maxevt = int32_t(records / 10 + 10);
    run->lim.maxvar = 20;
    run->lim.maxbet = 10;
    // Room for a start and a stop entry per record plus the events. For 620000 records this is
    // 62010 + 1240000 = 1302010. The sum is formed in 64 bits so that large cohorts do not
    // overflow.
    run->lim.MSIZE = int64_t(run->lim.maxevt) + 2 * int64_t(run->lim.maxdat);
    if (!allocate_workspace(run->lim, run->ws) || !run->files.data.open(file.string()) ||
        !run->files.print.open_append("/dev/null")) {
        std::fprintf(stderr, "cannot set up the run\n");
        return 1;
    }
    Model& m = run->m;
    m.TITLE.set("Load benchmark");
    run->HEADING.set("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL  1:");
    m.NBETA = 10;
    m.MISCOD = -9999;
    // These are 1-based column numbers and must follow the order in which make_cohort writes the
    // columns.
    m.ISTRAT = 1, m.IPSU = 2, m.ID = 3, m.IWGT = 4, m.ITIN = 5, m.ITOUT = 6, m.IEVENT = 7, m.IBLOCK = 8, m.ISUBP = 9;
    // Covariates 1 to 10 are columns 10 to 19, so IX(1) is 10 and IX(10) is 19.
    for (int k = 1; k <= 10; ++k) run->ws.IX(k) = 9 + k;
    m.NVAR = 19;

    std::printf("file: %.1f MB, %lld records, %zu list entries\n", mb, (long long)records, list.size());

    // the first load's part: the file read and split once for the run
    run->nthreads = thread_count(0);
    const auto tb = std::chrono::steady_clock::now();
    if (!run->files.numbers.build(run->files.data, run->lim.maxvar, StoreBuild{.nthreads = run->nthreads})) return 1;
    const double build = seconds_since(tb);
    std::printf("store build  : %7.3f s  %8.1f MB/s  (%d threads, %.1f bytes a line)\n", build, mb / build,
                run->nthreads, double(run->files.numbers.bytes()) / double(run->files.numbers.lines()));

    std::vector<double> t_read, t_load, t_sort;
    for (int rep = 0; rep < repeats; ++rep) {
        Reader& in = run->files.data;
        // The previous pass read to the end of the file, so each one has to start again from the
        // top.
        if (!in.rewind()) return 1;
        auto t0 = std::chrono::steady_clock::now();
        int64_t n = 0;
        while (read_reals(in, run->ws.DREC.p, m.NVAR) == RD_OK) ++n;
        t_read.push_back(seconds_since(t0));
        // The read loop stops on any status other than RD_OK, an error as well as the end of the
        // file. The count tells a complete pass from one cut short.
        if (n != records) {
            std::fprintf(stderr, "reader found %lld records\n", (long long)n);
            return 1;
        }

        t0 = std::chrono::steady_clock::now();
        if (RDDATA(*run) != ST_OK) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
        t_load.push_back(seconds_since(t0));
        // The generator's own counts are the reference, so a load that drops records or list
        // entries is not reported as a fast one.
        if (run->d.NREC != records || run->d.NENTRY != int32_t(list.size())) {
            std::fprintf(stderr, "load counts differ\n");
            return 1;
        }

        Workspace& ws = run->ws;
        // RDDATA leaves the list ordered, so it is put back in file order before each timing;
        // otherwise SORTEV would be timed on sorted input. The copy stays outside the clock. Here
        // .p is indexed from 0, unlike the 1-based IX(k) and BETA(k).
        for (std::size_t e = 0; e < list.size(); ++e) {
            ws.EBLOCK.p[e] = list[e].block, ws.ETIME.p[e] = list[e].time;
            ws.ETYPE.p[e] = list[e].type, ws.EREC.p[e] = list[e].rec;
        }
        t0 = std::chrono::steady_clock::now();
        SORTEV(int32_t(list.size()), ws.EBLOCK, ws.ETIME, ws.ETYPE, ws.EREC, run->lim.MSIZE);
        t_sort.push_back(seconds_since(t0));
    }
    const double read = median(t_read), load = median(t_load), sort = median(t_sort);
    std::printf("reader alone : %7.3f s  %8.1f MB/s  %10.0f records/s\n", read, mb / read, records / read);
    std::printf("RDDATA       : %7.3f s  %8.1f MB/s  %10.0f records/s  (with summaries and SORTEV)\n", load,
                mb / load, records / load);
    // RDDATA's time includes a sort of the same number of entries, so the difference of the two
    // medians estimates the rest of the load. It is not the median of per-run differences.
    std::printf("RDDATA-SORTEV: %7.3f s  %8.1f MB/s  %10.0f records/s\n", load - sort, mb / (load - sort),
                records / (load - sort));
    std::printf("SORTEV       : %7.3f s  on %zu entries\n", sort, list.size());
    std::printf("(medians of %d runs)\n", repeats);

    // the fit of the loaded model: Newton-Raphson, the final evaluation with the
    // score residuals, the design-based variance
    if (RDDATA(*run) != ST_OK) return 1;
    m.MAXITR = 20;
    m.EPSLON = 1e-6;
    m.ITRPRT = 0;
    // Starting from zero gives the iteration count printed below a fixed starting point.
    for (int k = 1; k <= 10; ++k) run->ws.BETA(k) = 0.0;
    auto t0 = std::chrono::steady_clock::now();
    if (NEWRAP(*run) != AR_OK) return 1;
    const double fit = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    // This has to come after NEWRAP, whose final coefficients it evaluates, and before ROBVAR,
    // which works from the score residuals left in the workspace.
    if (PLIKE(1, m.NBETA, run->d, run->ws, run->f.XLOGL, run->f.ISING) != AR_OK) return 1;
    const double resid = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    ROBVAR(m.NBETA, run->d.NSTRAT, run->ws, run->files.print, run->f.IDSGN);
    const double robust = seconds_since(t0);
    std::printf("NEWRAP       : %7.3f s  %d iterations (ICONV %d)\n", fit, run->f.NITER, run->f.ICONV);
    std::printf("PLIKE+resid  : %7.3f s\n", resid);
    std::printf("ROBVAR       : %7.3f s\n", robust);
    // The reader still has the file open here; on POSIX systems removing the name is allowed, and
    // the space is freed once the file is closed.
    std::filesystem::remove(file);
    // The workspace is released through run, so this must come before the delete.
    free_workspace(run->ws);
    delete run;
    return 0;
}
