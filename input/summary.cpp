#include "input/summary.h"

#include <chrono>

#include "input/sortev.h"
#include "text/layout.h"

namespace cox {

namespace {

// Subjects and events of each block, counted in one pass over the ordered list.
// A subject is counted once per block: IWORK(s) holds the index of the first
// entry of the last block that counted it, so no mark is cleared per block.
void block_table(Run& run) {
    static const Layout head(
        R"~(//, 1X, "SUMMARY OF BLOCKS:", //, 14X, "# SUBJECTS", 5X, " # EVENTS", /, 4X, "BLOCK", 5X, " IN SUBPOP", 5X, "IN SUBPOP", /)~");
    static const Layout line(R"~(1X, I8, 5X, I10, 5X, I9)~");
    Writer& out = run.files.print;
    Workspace& ws = run.ws;
    const DataCounts& d = run.d;
    head.write(out, {});
    for (int32_t s = 1; s <= d.NSUBJ; ++s) ws.IWORK(s) = 0;
    int32_t first = 1, subjects = 0, events = 0;
    for (int32_t e = 1; e <= d.NENTRY; ++e) {
        if (e == 1 || ws.EBLOCK(e) != ws.EBLOCK(e - 1)) {
            first = e;
            subjects = 0;
            events = 0;
        }
        const int32_t r = ws.EREC(e);
        if (ws.KSUBP(r) == 1) {
            if (ws.ETYPE(e) == 3) {
                int32_t& mark = ws.IWORK(ws.KSUBJ(r));
                if (mark != first) {
                    mark = first;
                    ++subjects;
                }
            } else if (ws.ETYPE(e) == 1) {
                ++events;
            }
        }
        if (e == d.NENTRY || ws.EBLOCK(e + 1) != ws.EBLOCK(e)) line.write(out, {ws.EBLOCK(e), subjects, events});
    }
}

}  // namespace

void DATSUM(Run& run) {
    static const Layout page(
        R"~("1", A132, //, 1X, A132, ///, 1X, "SUMMARY OF DATA FILE:", //, 4X, "# STRATA IN DATA FILE                    = ", I14, /, 4X, "# PSUS (CLUSTERS) IN DATA FILE           = ", I14, /, 4X, "# SUBJECTS IN DATA FILE                  = ", I14, /, 4X, "# EVENTS IN DATA FILE                    = ", I14, /, 4X, "# RECORDS IN DATA FILE                   = ", I14, /, 4X, "# RECORDS WITH MISSING DATA              = ", I14)~");
    static const Layout subpop(
        R"~(/, 4X, "# STRATA WITH SUBJECTS IN SUBPOPULATION  = ", I14, /, 4X, "# PSUS WITH SUBJECTS IN SUBPOPULATION    = ", I14, /, 4X, "# SUBJECTS IN SUBPOPULATION              = ", I14, /, 4X, "# EVENTS IN SUBPOPULATON                 = ", I14, /, 4X, "SUM OF WEIGHTS IN SUBPOPULATION          = ", E14.6, //, 4X, "D.F. FOR ROBUST VARIANCE AND T-TESTS     = ", I14)~");
    static const Layout note(
        R"~(/, 4X, "NOTE: WEIGHTS WILL BE SCALED SO THAT SUM OF ", "WEIGHTS IN", /, 10X, "SUBPOPULATION EQUALS # SUBJECTS IN SUBPOPULATION.")~");
    Writer& out = run.files.print;
    const DataCounts& d = run.d;
    Workspace& ws = run.ws;
    page.write(out, {run.m.TITLE, run.HEADING, d.NSTRAT, d.NPSU, d.NSUBJ, d.NEVENT, d.NREC, d.NMISS});
    subpop.write(out, {d.NSTRSP, d.NPSUSP, d.NSUBSP, d.NEVSP, d.SUMWSP, d.DFROB});
    if (run.m.IWGT > 0) note.write(out, {});
    const auto t0 = std::chrono::steady_clock::now();
    // both methods take the procedure's order: the running sums of the
    // likelihood add tied entries in list order, and another order of ties would
    // change them by their own rounding error
    SORTEV(d.NENTRY, ws.EBLOCK, ws.ETIME, ws.ETYPE, ws.EREC, run.lim.MSIZE, run.nthreads);
    run.TSORT = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (run.m.IBLOCK > 0) block_table(run);
}

}  // namespace cox
