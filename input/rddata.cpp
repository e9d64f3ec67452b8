#include "input/rddata.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/datanote.h"
#include "input/memory.h"
#include "input/repdesign.h"
#include "input/summary.h"
#include "state/outfile.h"
#include "state/workspace.h"
#include "text/freeform.h"
#include "text/layout.h"

namespace cox {

namespace {

void data_note(Run& run, int64_t record, const std::string& what) {
    run.notes.error("error in the data file, " + model_label(run) + ", record " + std::to_string(record) + ": " + what +
                    ": see " + run.PRTNAM);
}

// An unreadable record; `field` names the column whose value is no integer in
// range, null when a token is not a number.
int read_error(Run& run, int64_t record, const char* field = nullptr, int32_t column = 0) {
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "INPUT ERROR TRYING TO READ RECORD", I8, /, 1X, "POSSIBLE PROBLEM: NON-NUMERIC DATA IN FILE.")~");
    m.write(run.files.print, {int32_t(record)});
    std::string what;
    if (field) {
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", run.ws.DREC(column));
        what = "column " + std::to_string(column) + " (" + field + ") holds " + value +
               ", outside the integer range";
    } else {
        what = unreadable_record(run.files.data, run.ws.DREC.p, run.m.NVAR, record);
        if (what.empty()) what = "not a number";
    }
    data_note(run, record, what);
    return ST_STOP;
}

int requirement_error(Run& run, int32_t which, int32_t record) {
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "PROGRAM REQUIRES THE FOLLOWING:", //, 4X, "1.)  STRATUM ID VARIABLE CANNOT BE MISSING", /, 4X, "2.)  PSU ID VARIABLE CANNOT BE MISSING", /, 4X, "3.)  SUBJECT ID VARIABLE CANNOT BE MISSING", /, 4X, "4.)  EVENT >= 0", /, 4X, "5.)  TIME IN < TIME OUT", //, 1X, "REQUIREMENT", I2, " WAS VIOLATED FOR DATA RECORD", I8)~");
    m.write(run.files.print, {which, record});
    static const char* const what[] = {"", "the stratum (ISTRAT) is missing", "the PSU (IPSU) is missing",
                                       "the subject (ID) is missing", "the event count (IEVENT) is below 0",
                                       "the time in (ITIN) is not below the time out (ITOUT)"};
    data_note(run, record, what[which]);
    return ST_STOP;
}

// A record with more than one event under Efron's approximation, which has
// no term for it (a record counted twice at one time, alone at risk, would
// leave a risk set of nothing for its second event).
int efron_count_error(Run& run, int32_t record, int32_t event) {
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "EVENT COUNT ABOVE 1 WITH --ties=efron IN DATA RECORD", I8)~");
    m.write(run.files.print, {record});
    data_note(run, record,
              "the event count (IEVENT, column " + std::to_string(run.m.IEVENT) + ") is " + std::to_string(event) +
                  ": with --ties=efron a record has 0 or 1 events (give tied events a record each, or use "
                  "--ties=breslow)");
    return ST_STOP;
}

// What in the data is unusual so far, said before a limit that it may
// explain (a status coded 1/2 fills the event list; a model reading beyond the
// file's columns reads records across lines).
struct Unusual {
    Tally layout, events;
};

int limit_error(Run& run, int32_t which, const Unusual& so_far) {
    const Tally& layout = so_far.layout;
    data_warnings(run, {tally_text(layout, "records read across lines"), tally_text(so_far.events, "records like it")},
                  false);
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN DATA FILE ***", //, 1X, "PROGRAM CURRENTLY HAS THE FOLLOWING LIMITS:", //, 4X, "1.)  # RECORDS IN DATA FILE  <= ", I10, /, 4X, "2.)  # EVENTS  IN DATA FILE  <= ", I10, //, 1X, "LIMIT ", I1, " WAS VIOLATED.")~");
    m.write(run.files.print, {run.lim.maxdat, run.lim.maxevt, which});
    run.notes.error("error in the data file, " + model_label(run) + ": " +
                    (which == 1 ? "more records than maxdat = " + std::to_string(run.lim.maxdat)
                                : "more events than maxevt = " + std::to_string(run.lim.maxevt) +
                                      " allows (the list holds maxevt + 2 maxdat entries)") +
                    ": raise the run limit: see " + run.PRTNAM);
    return ST_STOP;
}

// The data file must be read again, from its start, and cannot be: a pipe,
// whose numbers were to be held for the run and could not be.
int not_rereadable(Run& run, const NumberStore& store) {
    const Reader& in = run.files.data;
    if (in.error() != ESPIPE) return file_read_failure(run, in);
    const std::string bytes = std::to_string(store.wanted());
    return file_read_failure(
        run, in,
        store.long_line()
            ? "a pipe cannot be read twice, and its numbers are not held in memory: a line is longer than " + bytes +
                  " bytes"
            : "a pipe cannot be read twice, and holding its numbers needed more than " + bytes +
                  " bytes of memory, which could not be had");
}

// A value that comes back after another one, in a file that must keep the
// records of each stratum, PSU and subject together. Each value ever left is
// kept with the last record of its latest run, within the current stratum
// (PSUs) or PSU (subjects), so that no more is held than one of them has:
// while the values ascend, in a sorted list (the common file costs one append
// per change); after the first that does not, in a hash map.
struct Grouping {
    Grouping(const char* f, const char* w, int32_t c) : field(f), what(w), column(c) {}
    const char* field;
    const char* what;
    int32_t column;
    std::vector<std::pair<int32_t, int32_t>> runs;  // ascending values
    std::unordered_map<int32_t, int32_t> seen;     // once they stop ascending
    bool ascending = true;
    Tally tally;
    void restart() {
        runs.clear();
        if (!seen.empty()) std::unordered_map<int32_t, int32_t>().swap(seen);
        ascending = true;
    }
    void left(int32_t value, int32_t last) {
        if (ascending && (runs.empty() || value > runs.back().first)) {
            runs.emplace_back(value, last);
            return;
        }
        if (ascending) {
            ascending = false;
            for (const auto& [v, l] : runs) seen.emplace(v, l);
            runs.clear();
        }
        seen[value] = last;
    }
    // the last record of an earlier run of value; 0 when there was none
    int32_t earlier(int32_t value) const {
        if (!ascending) {
            const auto it = seen.find(value);
            return it == seen.end() ? 0 : it->second;
        }
        if (runs.empty() || value > runs.back().first) return 0;
        const auto it = std::lower_bound(runs.begin(), runs.end(), std::make_pair(value, INT32_MIN));
        return it != runs.end() && it->first == value ? it->second : 0;
    }
    // A run of value begins at record r, after a run of prev (when had_prev).
    void change(int32_t value, int32_t prev, bool had_prev, int32_t r) {
        if (column <= 0) return;
        if (had_prev) left(prev, r - 1);
        const int32_t before = earlier(value);
        if (before > 0 && tally.add())
            tally.first = std::string("the file is not grouped by ") + field + " (column " + std::to_string(column) +
                          "): " + what + " " + std::to_string(value) + " of record " + std::to_string(r) +
                          " appeared before, up to record " + std::to_string(before);
    }
};

// Truncation toward zero of a column value into a 32-bit integer; false when
// the truncated value lies outside the range.
inline bool truncate(double v, int32_t& out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = int32_t(v);
    return true;
}

}  // namespace

int RDDATA(Run& run) {
    const Model& m = run.m;
    Workspace& ws = run.ws;
    DataCounts& d = run.d;
    Reader& in = run.files.data;
    const int32_t MISCOD = m.MISCOD;
    const double DMIS = double(MISCOD);
    const int32_t NBETA = m.NBETA;
    const int32_t maxdat = run.lim.maxdat;
    // the list's length; its count must also fit the 32-bit NENTRY
    const int64_t MSIZE = run.lim.MSIZE < INT32_MAX ? run.lim.MSIZE : INT32_MAX;

    d = DataCounts{};
    design_start(run);
    RecordKeys* const keys = run.opt.residuals.empty() ? nullptr : &run.keys;
    if (keys) {
        *keys = RecordKeys{};
        try {  // room for maxdat records, as the workspace has; pages are taken as records come
            keys->reserve(std::size_t(maxdat));
        } catch (const std::bad_alloc&) {  // the arrays then grow as they fill
        }
    }
    int64_t line = 1;  // the first line of the next record
    int64_t nevent = 0;  // the whole file's events, kept wide; stored saturated
    int32_t prev_strat = MISCOD, prev_psu = MISCOD, prev_subj = MISCOD;
    bool pend_strat = false, pend_psu = false, pend_subj = false;
    // warnings: each counted, the first case named
    Unusual unusual;
    Tally& layout = unusual.layout;
    Tally& events = unusual.events;
    Tally weights;
    int first_line = 0;  // the numbers on the file's first line
    Grouping by_strat{"ISTRAT", "stratum", m.ISTRAT};
    // without a PSU column each subject is its PSU: the subjects are looked
    // for within their stratum
    Grouping by_psu = m.IPSU > 0 ? Grouping{"IPSU", "PSU", m.IPSU} : Grouping{"ID", "subject", m.ID};
    Grouping by_subj{"ID", "subject", m.IPSU > 0 ? m.ID : 0};
    // the file's numbers are read once for the run, on the first load (for
    // every load of a large regular file); should their store not be had, the
    // file is reread record by record, which a pipe cannot be
    NumberStore& store = run.files.numbers;
    if (!store.built()) {
        // a later model reading the file again: the earlier one's records
        // make room for its numbers
        if (run.IMODEL > 1) release_records(run.lim, ws);
        MemoryGuard memory;  // refused before the data are read, or when the limit is reached while reading
        if (!memory_check(run, memory)) return ST_STOP;
        store.build(in, run.lim.maxvar, StoreBuild{.nthreads = run.nthreads, .go_on = memory.store_guard()});
        if (store.stopped()) return memory_refused(run, memory);
    }
    if (in.error() != 0) return file_read_failure(run, in);
    const bool stored = store.serves(m.NVAR);
    if (!stored && !in.rewind()) return not_rereadable(run, store);
    // the numbers are given back as the records are taken by the last model
    // (nothing but blanks left in the parameter file), and by every model when
    // they are a regular file's, too many to hold: the next model reads the
    // file again
    const bool last = run.files.param.only_blank_left();
    const bool hold = !last && (in.size_hint() == 0 || store.bytes() <= run.files.hold_at_most);
    if (stored && !hold) store.release_as_read();
    else if (!stored && last) store.clear();
    RecordCursor records(store);

    const RVec DREC = ws.DREC, ETIME = ws.ETIME;  // DREC(c) is column c
    const IVec EBLOCK = ws.EBLOCK, ETYPE = ws.ETYPE, EREC = ws.EREC;
    int64_t nentry = 0;

    // a large file's pages taken ahead of the loop by the other threads, while
    // its records keep the first one's lines
    constexpr int64_t kAheadFrom = int64_t(1) << 16;
    std::optional<PagesAhead> ahead;
    int first_lines = 0;

    RecordShape reread;  // the shape of a record read from the file
    const RecordShape& sh = stored ? records.shape() : reread;
    for (;;) {
        // the first record's line is counted whole: the warning names it
        const int s = stored ? records.next(ws.DREC.p, m.NVAR)
                             : read_reals(in, ws.DREC.p, m.NVAR, &reread, run.lim.maxvar, d.NREC == 0);
        if (s == RD_END) break;
        if (s == RD_IOERR) return file_read_failure(run, in);
        if (s != RD_OK) return read_error(run, int64_t(d.NREC) + 1);
        // a record beyond any possible maxdat: its number would not fit
        if (d.NREC == INT32_MAX) return limit_error(run, 1, unusual);

        const double tin = m.ITIN > 0 ? DREC(m.ITIN) : 0.0;
        const double tout = DREC(m.ITOUT);
        const double wgt = m.IWGT > 0 ? DREC(m.IWGT) : 1.0;
        int32_t event, subj, psu, strat, block, subp;
        const int32_t rnext = d.NREC + 1;
        if (!truncate(DREC(m.IEVENT), event)) return read_error(run, rnext, "IEVENT", m.IEVENT);
        subj = rnext;
        if (m.ID > 0 && !truncate(DREC(m.ID), subj)) return read_error(run, rnext, "ID", m.ID);
        psu = subj;
        if (m.IPSU > 0 && !truncate(DREC(m.IPSU), psu)) return read_error(run, rnext, "IPSU", m.IPSU);
        strat = 1;
        if (m.ISTRAT > 0 && !truncate(DREC(m.ISTRAT), strat)) return read_error(run, rnext, "ISTRAT", m.ISTRAT);
        block = 1;
        if (m.IBLOCK > 0 && !truncate(DREC(m.IBLOCK), block)) return read_error(run, rnext, "IBLOCK", m.IBLOCK);
        subp = 1;
        if (m.ISUBP > 0 && !truncate(DREC(m.ISUBP), subp)) return read_error(run, rnext, "ISUBP", m.ISUBP);
        subp = subp == MISCOD ? 0 : (subp != 0 ? 1 : 0);
        if (rnext == 1) {
            first_line = sh.first;
            first_lines = std::max(sh.lines, 1);
            const int64_t most = std::min<int64_t>(maxdat, store.lines() / first_lines);
            if (stored && run.nthreads > 1 && most >= kAheadFrom) ahead.emplace(ws, most, MSIZE, run.nthreads - 1);
        }
        if (ahead) {
            if (std::max(sh.lines, 1) != first_lines) ahead.reset();
            else if ((rnext & 4095) == 0) ahead->at(d.NREC, nentry);
        }
        if (sh.lines > 1 && (first_line >= m.NVAR || sh.rest || sh.uneven || sh.first != first_line) &&
            layout.add())
            layout.first = "record " + std::to_string(rnext) + " is read across " + std::to_string(sh.lines) +
                           " lines, the file's first line holding " + std::to_string(first_line) +
                           " numbers and the model reading " + std::to_string(m.NVAR) +
                           (sh.rest ? ", with numbers left unread at its end" : "") +
                           " (a column number beyond the file's columns, or short lines?)";

        const int32_t r = rnext;
        d.NREC = r;
        if (strat == MISCOD) return requirement_error(run, 1, r);
        if (psu == MISCOD) return requirement_error(run, 2, r);
        if (subj == MISCOD) return requirement_error(run, 3, r);
        if (event < 0 && event != MISCOD) return requirement_error(run, 4, r);
        if (!(tout > tin) && tin != DMIS && tout != DMIS) return requirement_error(run, 5, r);
        if (event > 1 && event != MISCOD && run.opt.ties == TIES_EFRON) return efron_count_error(run, r, event);
        if (r > maxdat) return limit_error(run, 1, unusual);
        if (keys) {
            keys->add(line, subj, strat, psu, block, event);
            line += std::max(sh.lines, 1);
        }

        bool missing = wgt == DMIS || tin == DMIS || tout == DMIS || event == MISCOD || block == MISCOD;
        for (int32_t k = 1; k <= NBETA; ++k) {
            const double x = DREC(ws.IX(k));
            ws.X(k, r) = x;
            missing = missing || x == DMIS;
        }
        if (run.opt.var.any && design_missing(run, DREC)) missing = true;
        if (missing) ++d.NMISS;
        if (event > 1 && event != MISCOD && events.add())
            events.first = "IEVENT (column " + std::to_string(m.IEVENT) + ") holds " + std::to_string(event) +
                           " at record " + std::to_string(r) +
                           ": a value above 1 counts as that many tied events (a status coded 1/2?)";
        if (!missing && subp == 1 && !(wgt > 0.0) && weights.add())
            weights.first = "the weight (IWGT, column " + std::to_string(m.IWGT) + ") of record " + std::to_string(r) +
                            " in the subpopulation is 0 or below: the record is left out of the fit";
        if (missing || !(wgt > 0.0)) subp = 0;

        // a new stratum begins a new PSU, a new PSU a new subject; PSUs are
        // looked for again within their stratum, subjects within their PSU
        bool new_psu = false, new_subj = false;
        const bool new_strat = strat != prev_strat;
        if (new_strat) {
            by_strat.change(strat, prev_strat, r > 1, r);
            by_psu.restart();
            by_subj.restart();
            ++d.NSTRAT;
            ws.NPSUST(d.NSTRAT) = 0;
            pend_strat = true;
            new_psu = true;
        } else if (psu != prev_psu) {
            by_psu.change(psu, prev_psu, true, r);
            by_subj.restart();
            new_psu = true;
        } else if (subj != prev_subj) {
            by_subj.change(subj, prev_subj, true, r);
            new_subj = true;
        }
        if (new_psu) {
            ++d.NPSU;
            ++ws.NPSUST(d.NSTRAT);
            ws.NSUBPS(d.NPSU) = 0;
            pend_psu = true;
            new_subj = true;
        }
        if (new_subj) {
            ++d.NSUBJ;
            ++ws.NSUBPS(d.NPSU);
            ws.WSUBJ(d.NSUBJ) = wgt;
            pend_subj = true;
        }
        prev_strat = strat;
        prev_psu = psu;
        prev_subj = subj;

        if (event != MISCOD) nevent += event;
        double& wsubj = ws.WSUBJ(d.NSUBJ);
        if (wsubj == DMIS) wsubj = wgt;
        ws.KSUBJ(r) = d.NSUBJ;
        ws.KSUBP(r) = subp;
        design_record(run, r, new_strat, new_subj, missing, DREC);

        if (subp == 1) {
            if (pend_strat) ++d.NSTRSP;
            if (pend_psu) ++d.NPSUSP;
            if (pend_subj) {
                ++d.NSUBSP;
                d.SUMWSP += wsubj;
            }
            pend_strat = pend_psu = pend_subj = false;
            d.NEVSP += event;

            if (nentry >= MSIZE) return limit_error(run, 2, unusual);
            ++nentry;
            EBLOCK(nentry) = block, ETIME(nentry) = tin, ETYPE(nentry) = 3, EREC(nentry) = r;
            for (int32_t k = 0; k < event; ++k) {
                if (nentry >= MSIZE) return limit_error(run, 2, unusual);
                ++nentry;
                EBLOCK(nentry) = block, ETIME(nentry) = tout, ETYPE(nentry) = 1, EREC(nentry) = r;
            }
            if (nentry >= MSIZE) return limit_error(run, 2, unusual);
            ++nentry;
            EBLOCK(nentry) = block, ETIME(nentry) = tout, ETYPE(nentry) = 2, EREC(nentry) = r;
            d.NENTRY = int32_t(nentry);
        }
    }

    ahead.reset();
    d.NEVENT = nevent > INT32_MAX ? INT32_MAX : int32_t(nevent);
    if (m.IWGT > 0) {
        double factor = 1.0;
        if (d.SUMWSP > 0.0) factor = double(d.NSUBSP) / d.SUMWSP;
        for (int32_t s = 1; s <= d.NSUBJ; ++s)
            if (ws.WSUBJ(s) != DMIS) ws.WSUBJ(s) *= factor;
    }
    d.DFROB = d.NPSUSP - d.NSTRSP;
    d.DFCLAS = d.NEVSP - NBETA;
    design_loaded(run);
    std::vector<std::string> warnings = {tally_text(layout, "records read across lines")};
    for (const Grouping* g : {&by_strat, &by_psu, &by_subj}) warnings.push_back(tally_text(g->tally, "returns in all"));
    warnings.push_back(tally_text(events, "records like it"));
    warnings.push_back(tally_text(weights, "records like it"));
    if (NBETA > 0 && d.DFROB < NBETA)
        warnings.push_back("the design leaves " + std::to_string(d.DFROB) + " degrees of freedom (" +
                           (run.opt.var.replicates() ? "the replicate weights' rank less one" : "PSUs less strata") +
                           ") for " + std::to_string(NBETA) + (NBETA == 1 ? " covariate" : " covariates") +
                           ": no robust F test" + (run.opt.var.replicates() ? "" : " (ISTRAT and IPSU swapped?)"));
    if (data_warnings(run, warnings, true) != ST_OK) return ST_STOP;

    DATSUM(run);
    return ST_OK;
}

}  // namespace cox
