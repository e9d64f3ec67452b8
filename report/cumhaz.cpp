// Cumulative null (weighted Nelson-Aalen) and baseline (weighted Breslow)
// hazards by block, in one pass over the ordered event-time list.
//
// Under Efron's approximation the d > 1 tied events of one block and one time
// (those with w > 0) add, for k = 0..d-1, meanwt / (WRISK - (k/d) WD) to the
// null hazard and meanwt / (SRISK - (k/d) SD) to the baseline, with meanwt
// their mean weight and WD, SD the sums of w and of w exp(eta) over them; a
// time with one event adds the same term as under Breslow's.
#include "report/cumhaz.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "estimation/plike.h"
#include "state/outfile.h"
#include "text/layout.h"

namespace cox {

namespace {

// The weight and exponential of every entry of the list, WEX(1, EREC(e)) and
// WEX(2, EREC(e)), asked for in list order: with more than one thread
// gathered a chunk at a time, the next chunk by the other threads while the
// walk takes this one.
struct WeightExp {
    double w, ex;
};
class EntryChunks {
public:
    EntryChunks(const Workspace& ws, int32_t n, int nthreads)
        : ws_(ws), n_(n), parts_(std::max(nthreads - 1, 1)), chunk_(std::clamp(n / 64, 4096, 1 << 18)) {
        if (n_ <= chunk_ || nthreads <= 1) return;  // read from the records
        for (auto& b : buf_) b.resize(2 * std::size_t(chunk_));
        gather(0, 1);
        next_ = 1 + chunk_;
        start_next();
    }
    ~EntryChunks() {
        if (worker_.joinable()) worker_.join();
    }
    WeightExp at(int32_t e) {
        if (buf_[0].empty()) {
            if (e + 32 <= n_) __builtin_prefetch(&ws_.WEX(1, ws_.EREC(e + 32)));
            const int32_t r = ws_.EREC(e);
            return {ws_.WEX(1, r), ws_.WEX(2, r)};
        }
        if (e >= first_ + chunk_) advance();
        const double* const q = buf_[cur_].data() + 2 * std::size_t(e - first_);
        return {q[0], q[1]};
    }

private:
    // the chunk of entries from `first` into buffer `slot`
    void gather(int slot, int32_t first) {
        const int32_t last = std::min(n_, first + chunk_ - 1);
        double* const out = buf_[slot].data();
        parallel_parts(parts_, int64_t(last - first + 1), 4096, [&](int64_t lo, int64_t hi, int) {
            for (int64_t i = lo; i < hi; ++i) {
                const int32_t r = ws_.EREC(first + int32_t(i));
                out[2 * i] = ws_.WEX(1, r);
                out[2 * i + 1] = ws_.WEX(2, r);
            }
        });
    }
    void start_next() {
        if (next_ > n_) return;
        const int slot = 1 - cur_;
        const int32_t first = next_;
        try {
            worker_ = std::thread([this, slot, first] { gather(slot, first); });
        } catch (const std::system_error&) {  // no thread to be had: gathered here
            gather(slot, first);
        }
    }
    // on to the next chunk, once it is gathered
    void advance() {
        if (worker_.joinable()) worker_.join();
        cur_ = 1 - cur_;
        first_ = next_;
        next_ = first_ + chunk_;
        start_next();
    }
    const Workspace& ws_;
    const int32_t n_;
    const int parts_;
    const int32_t chunk_;  // entries: a 64th of the list, within 4096 and 2^18 (the buffers at most 8 MB)
    std::vector<double> buf_[2];
    int cur_ = 0;
    int32_t first_ = 1, next_ = 1;
    std::thread worker_;
};

}  // namespace

int CUMHAZ(Run& run, std::vector<HazardRow>* rows) {
    Workspace& ws = run.ws;
    Writer& print = run.files.print;
    const int32_t p = run.m.NBETA;
    const int32_t n = run.d.NENTRY;
    const bool page = run.m.IPRNTH == 1;
    const bool records = run.m.IOUTH == 1;
    static const Layout head(
        R"~("1", A132, //, 1X, A132, ///, 1X, "CUMLATIVE HAZARD FUNCTION:", //, 4X, "BLOCK", 13X, "TIME", 6X, "NULL HAZARD", 5X, "BASELINE HAZ", 3X, "# AT RISK", 5X, "# EVENT", 3X, "SUMWGT AT RISK", 5X, "SUMWGT EVENT")~");
    static const Layout empty(R"~(())~");
    static const Layout line(R"~(1X, I8, 3(1X, F16.8), 2(1X, I11), 2(1X, 1P E16.6))~");
    static const Layout record(R"~(I3, 1X, I8, 3(1X, E15.8), 2(1X, I8), 2(1X, E15.8))~");
    if (page) head.write(print, {run.m.TITLE, run.HEADING});

    Writer* haz = nullptr;  // had on the first record
    double H0 = 0.0, H = 0.0, SRISK = 0.0, WRISK = 0.0, WEVT = 0.0, WATRSK = 0.0, TGROUP = 0.0;
    int32_t NRISK = 0, NEVT = 0, NATRSK = 0;
    bool mark = false;
    const bool efron = run.opt.ties == TIES_EFRON;
    int32_t left = 0, ntied = 1, kth = 0;  // Efron: the events of the group still to come, its count, the place
    double WD = 0.0, SD = 0.0, meanwt = 0.0;
    // each record's weight and exponential, formed beforehand in parallel (the
    // exponential of a record with w > 0 is EXPXB(r), kept beside its weight)
    RECTERMS(p, run.d.NREC, ws, run.nthreads);
    // the list's weights and exponentials fetched chunk by chunk, in list
    // order, by all threads at once (each record's pair lies in its column,
    // the columns all over the list), the next chunk while this one is walked
    EntryChunks chunks(ws, n, run.nthreads);
    for (int32_t e = 1; e <= n; ++e) {
        const int32_t b = ws.EBLOCK(e);
        const double t = ws.ETIME(e);
        const int32_t k = ws.ETYPE(e);
        const auto [w, ex] = chunks.at(e);
        bool first = true;  // first entry of a time group
        if (e == 1 || b != ws.EBLOCK(e - 1)) {
            if (page) empty.write(print, {});
            H0 = 0.0;
            H = 0.0;
            SRISK = 0.0;
            WRISK = 0.0;
            NRISK = 0;
            NEVT = 0;
            WEVT = 0.0;
            mark = true;  // the first group of a block is output
        } else if (t != ws.ETIME(e - 1)) {
            mark = false;
            NEVT = 0;
            WEVT = 0.0;
        } else {
            first = false;
        }
        if (first) {
            TGROUP = t;
            NATRSK = NRISK;
            WATRSK = WRISK;
        }
        if (k == 1) mark = true;
        if (w > 0.0) {
            if (k == 1 && efron) {
                if (left == 0) {  // the group's events with w > 0, each in list order
                    ntied = 0;
                    WD = SD = 0.0;
                    for (int32_t g = e; g <= n && ws.ETYPE(g) == 1 && ws.EBLOCK(g) == b && ws.ETIME(g) == t; ++g) {
                        const int32_t rg = ws.EREC(g);
                        const double wg = ws.WEX(1, rg);
                        if (!(wg > 0.0)) continue;
                        ++ntied;
                        WD = WD + wg;
                        SD = SD + wg * ws.WEX(2, rg);
                    }
                    left = ntied;
                    kth = 0;
                    meanwt = WD / double(ntied);
                }
                --left;
            }
            if (k == 1 && efron && ntied > 1) {
                const double tk = double(kth++) / double(ntied);
                H0 = H0 + meanwt / (WRISK - tk * WD);
                H = H + meanwt / (SRISK - tk * SD);
                NEVT = NEVT + 1;
                WEVT = WEVT + w;
            } else if (k == 1) {
                H0 = H0 + w / WRISK;
                H = H + w / SRISK;  // not finite when every exponential at risk underflowed
                NEVT = NEVT + 1;
                WEVT = WEVT + w;
            } else if (k == 2) {
                SRISK = SRISK - w * ex;  // EXPXB(r), beside the weight
                NRISK = NRISK - 1;
                WRISK = WRISK - w;
            } else if (k == 3) {
                SRISK = SRISK + w * ex;
                NRISK = NRISK + 1;
                WRISK = WRISK + w;
            }
        }
        const bool last_of_block = e == n || ws.EBLOCK(e + 1) != b;
        if (last_of_block) mark = true;
        if ((last_of_block || ws.ETIME(e + 1) != t) && mark) {
            if (page) line.write(print, {b, TGROUP, H0, H, NATRSK, NEVT, WATRSK, WEVT});
            if (records) {
                if (haz == nullptr && (haz = hazard_file(run)) == nullptr) return output_file_error(run, "FOR021");
                record.write(*haz, {run.IMODEL, b, TGROUP, H0, H, NATRSK, NEVT, WATRSK, WEVT});
            }
            if (rows != nullptr) rows->push_back({b, TGROUP, H0, H, NATRSK, NEVT, WATRSK, WEVT});
            mark = false;
        }
    }
    if (haz != nullptr) haz->flush();
    return ST_OK;
}

}  // namespace cox
