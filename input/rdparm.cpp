/*
 * Reads one model block of the parameter file into run.m and the workspace arrays, echoes it to
 * the print file and checks it. The reads follow the fixed order of the block, and a failure at
 * any step writes its message and comes back as ST_STOP, which callers pass straight up. RDPARM is
 * called once per block, with the reader left where the last block ended, until IEND comes back as
 * 1. The read-ahead function loops over that same routine with a scratch Run, so both passes apply
 * the same rules to a block.
 */
#include "input/rdparm.h"

#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "input/datanote.h"
#include "input/parmnote.h"
#include "state/outfile.h"
#include "text/freeform.h"
#include "text/layout.h"

namespace cox {

namespace {

int format_error(Run& run) {
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN PARAMETER FILE ***", /, 1X, "PARAMETER FILE DOES NOT HAVE THE PROPER FORMAT", /, 1X, "(SEE DESCRIPTION OF PARAMETER FILE IN DOCUMENTATION)")~");
    m.write(run.files.print, {});
    return ST_STOP;
}

// A model beyond the run limits: NBETA above maxbet (which = 1), a column
// above maxvar (2).
int limit_error(Run& run, int32_t which) {
    // For limit 2 the column comes from m.NVAR, so the caller must have stored the new maximum
    // there before calling.
    run.notes.error("error in the parameter file, " + model_label(run) + ": " +
                    (which == 1 ? "NBETA = " + std::to_string(run.m.NBETA) + " is above maxbet = " +
                                      std::to_string(run.lim.maxbet)
                                : "column " + std::to_string(run.m.NVAR) + " is above maxvar = " +
                                      std::to_string(run.lim.maxvar)) +
                    ": see " + run.PRTNAM);
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN PARAMETER FILE ***", //, 1X, "PROGRAM CURRENTLY HAS THE FOLLOWING LIMITS:", //, 4X, "1.)  # COVARIATES IN MODEL (NBETA)  <= ", I10, /, 4X, "2.)  # VARIABLES IN DATA FILE       <= ", I10, //, 1X, "LIMIT ", I1, " WAS VIOLATED.")~");
    m.write(run.files.print, {run.lim.maxbet, run.lim.maxvar, which});
    return ST_STOP;
}

// A failed read: the reader's own message for an integer out of range, the
// format error otherwise; standard error names the line, field and token. A
// file that cannot be read has its own message.
int read_failed(Run& run, const ListRead& rd, int status, std::string_view field, std::string_view want) {
    // An I/O failure is settled first: it says nothing about the field being read, so neither the
    // field message nor the format text applies.
    if (status == RD_IOERR) return file_read_failure(run, run.files.param);
    run.notes.error("error in the parameter file, " + model_label(run) + ": " +
                    read_failure(run.files.param, rd, status, field, want) + ": see " + run.PRTNAM);
    // Only the text in the print file differs here; the note with line, field and token has been
    // written for both kinds of failure.
    if (status == RD_OVERFLOW) {
        write_overflow_message(run.files.print);
        return ST_STOP;
    }
    return format_error(run);
}

// A value read well that the block cannot take.
int bad_value(Run& run, long long line, std::string_view field, int32_t value, std::string_view rule) {
    run.notes.error("error in the parameter file, " + model_label(run) + ": line " + std::to_string(line) +
                    ", field " + std::string(field) + ": " + std::to_string(value) + " " + std::string(rule) +
                    ": see " + run.PRTNAM);
    return format_error(run);
}

// Pairs a field's name, used only in the failure message, with the place its value goes. The value
// is stored as it is read, so when a later field of the list fails the earlier ones already hold
// their new values.
struct IntField {
    const char* name;
    int32_t* v;
};

// One read of integers; the failed read's message written.
int read_ints(Run& run, std::initializer_list<IntField> items) {
    // One ListRead serves the whole list, so how fields are grouped into calls is part of the file
    // format: merging or splitting calls changes which values belong to one read.
    ListRead rd(run.files.param);
    for (const IntField& f : items)
        if (int s = rd.get_int(*f.v); s != RD_OK) return read_failed(run, rd, s, f.name, "an integer");
    return ST_OK;
}

// Subscripts are shown as the workspace counts them, from 1: indexed("ICTEST", 2, 3) gives
// ICTEST(2,3).
std::string indexed(const char* name, int32_t i) { return std::string(name) + "(" + std::to_string(i) + ")"; }
std::string indexed(const char* name, int32_t i, int32_t j) {
    return std::string(name) + "(" + std::to_string(i) + "," + std::to_string(j) + ")";
}

// Negative values count as on too: -3 gives 1.
int32_t switch_of(int32_t v) { return v != 0 ? 1 : 0; }

// A count read below 0 is taken as 0, with a warning naming the field; the
// echo has shown the value as read.
void negative_count(Run& run, long long line, const std::string& field, int32_t& count, const char* as_zero) {
    // The caller's own count is changed, so a later loop from 1 to the count simply does not run.
    // A value of -2 is named in the warning and then becomes 0.
    if (count >= 0) return;
    model_warning(run, "line " + std::to_string(line) + ", field " + field + ": " + std::to_string(count) +
                           " is below 0: taken as 0 (" + as_zero + ")");
    count = 0;
}

}  // namespace

// The single parameters are read first, then echoed, and only then checked, so a refused value can
// be seen in the print file. Covariate and test lines follow, because their number depends on
// NBETA and NTEST. On ST_STOP the model is left partly filled.
int RDPARM(Run& run, int32_t& IEND) {
    Model& m = run.m;
    Workspace& ws = run.ws;
    Reader& in = run.files.param;
    Writer& out = run.files.print;
    const int32_t maxbet = run.lim.maxbet;
    IEND = 0;

    m.TITLE.clear();  // an earlier model's title is not this one's
    {  // read 1: the title
        ListRead rd(in);
        int s = rd.get_text(m.TITLE.c, 132);
        // End of file counts as the end of the models only when nothing of a title was found. A
        // file that breaks off inside the title goes on to the failure below.
        if (s == RD_END && !rd.found_any()) {
            IEND = 1;
            return ST_OK;
        }
        if (s != RD_OK) return read_failed(run, rd, s, "TITLE", "a quoted text");
    }
    if (read_ints(run, {{"NBETA", &m.NBETA}, {"MISCOD", &m.MISCOD}, {"INIT", &m.INIT}}) != ST_OK) return ST_STOP;
    // The line number is taken now because the reads that follow move it on, while NBETA is judged
    // only after the echo. times_line below is kept for the same reason.
    const long long nbeta_line = in.line_number();
    if (read_ints(run, {{"ICOVB", &m.ICOVB}, {"ICORRB", &m.ICORRB}}) != ST_OK) return ST_STOP;
    if (read_ints(run, {{"IPRNTH", &m.IPRNTH}, {"IOUTH", &m.IOUTH}, {"IOUTE", &m.IOUTE}}) != ST_OK) return ST_STOP;
    {
        ListRead rd(in);
        if (int s = rd.get_int(m.ITRPRT); s != RD_OK) return read_failed(run, rd, s, "ITRPRT", "an integer");
        if (int s = rd.get_int(m.MAXITR); s != RD_OK) return read_failed(run, rd, s, "MAXITR", "an integer");
        if (int s = rd.get_real(m.EPSLON); s != RD_OK) return read_failed(run, rd, s, "EPSLON", "a number");
    }
    if (read_ints(run, {{"ITIN", &m.ITIN}, {"ITOUT", &m.ITOUT}, {"IEVENT", &m.IEVENT}}) != ST_OK) return ST_STOP;
    const long long times_line = in.line_number();
    if (read_ints(run, {{"ID", &m.ID}, {"ISTRAT", &m.ISTRAT}, {"IPSU", &m.IPSU}, {"IWGT", &m.IWGT}}) != ST_OK)
        return ST_STOP;
    if (read_ints(run, {{"IBLOCK", &m.IBLOCK}, {"ISUBP", &m.ISUBP}}) != ST_OK) return ST_STOP;

    // A missing code of 0 cannot be asked for: it selects -9999. This happens before the echo, so
    // the listing shows the code in force.
    if (m.MISCOD == 0) m.MISCOD = -9999;
    // Later code compares with exactly 0 or 1. Without this step an INIT of 2 would fail the test
    // for 1 below, and the starting values on the covariate lines would not be read.
    for (int32_t* v : {&m.INIT, &m.ICOVB, &m.ICORRB, &m.IPRNTH, &m.IOUTH, &m.IOUTE, &m.ITRPRT}) *v = switch_of(*v);

    static const Layout echo_a(
        R"~("1", A132, //, 1X, A132, ///, 1X, "PARAMETERS:", //, 4X, "NBETA  = ", I10, /, 4X, "MISCOD = ", I10, /, 4X, "INIT   = ", I10, //, 4X, "ICOVB  = ", I10, /, 4X, "ICORRB = ", I10, /, 4X, "IPRNTH = ", I10, /, 4X, "IOUTH  = ", I10, /, 4X, "IOUTE  = ", I10)~");
    echo_a.write(out, {m.TITLE, run.HEADING, m.NBETA, m.MISCOD, m.INIT, m.ICOVB, m.ICORRB, m.IPRNTH, m.IOUTH, m.IOUTE});
    static const Layout echo_b(
        R"~(/, 4X, "ITRPRT = ", I10, /, 4X, "MAXITR = ", I10, /, 4X, "EPSLON = ", 1P E10.1, //, 4X, "ITIN   = ", I10, /, 4X, "ITOUT  = ", I10, /, 4X, "IEVENT = ", I10, /, 4X, "ID     = ", I10, /, 4X, "ISTRAT = ", I10, /, 4X, "IPSU   = ", I10, /, 4X, "IWGT   = ", I10, /, 4X, "IBLOCK = ", I10, /, 4X, "ISUBP  = ", I10)~");
    echo_b.write(out, {m.ITRPRT, m.MAXITR, m.EPSLON, m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT,
                       m.IBLOCK, m.ISUBP});

    // the data loader reads these columns unconditionally
    if (m.ITOUT <= 0) return bad_value(run, times_line, "ITOUT", m.ITOUT, "is not a column number (1 or more)");
    if (m.IEVENT <= 0) return bad_value(run, times_line, "IEVENT", m.IEVENT, "is not a column number (1 or more)");
    // This must come before the covariate loop, which uses NBETA as the bound for indexing IX,
    // XNAME and BETA; read_models_ahead sizes those arrays by maxbet.
    if (m.NBETA > maxbet) return limit_error(run, 1);
    negative_count(run, nbeta_line, "NBETA", m.NBETA, "no covariate lines are read");

    // A bad column does not stop the loop, it is only remembered. A covariate line further down
    // that cannot be read is therefore reported in preference to it.
    int32_t bad_ix = 0;  // the first covariate without a column, and its line
    long long bad_ix_line = 0;
    for (int32_t j = 1; j <= m.NBETA; ++j) {
        ListRead rd(in);
        if (int s = rd.get_int(ws.IX(j)); s != RD_OK) return read_failed(run, rd, s, indexed("IX", j), "an integer");
        if (int s = rd.get_text(ws.XNAME(j).c, 8); s != RD_OK)
            return read_failed(run, rd, s, indexed("XNAME", j), "a quoted text");
        if (m.INIT == 1) {
            if (int s = rd.get_real(ws.BETA(j)); s != RD_OK)
                return read_failed(run, rd, s, indexed("BETA", j), "a number");
        } else {
            // The workspace array still holds what an earlier block put there, so the start value
            // has to be set even when none is read.
            ws.BETA(j) = 0.0;
        }
        if (ws.IX(j) <= 0 && bad_ix == 0) bad_ix = j, bad_ix_line = in.line_number();
    }
    if (bad_ix > 0)
        return bad_value(run, bad_ix_line, indexed("IX", bad_ix), ws.IX(bad_ix), "is not a column number (1 or more)");

    if (m.NBETA > 0) {  // one write: the header, then the group once per covariate
        static const Layout cov(R"~(/, 4X, "IX", 4X, "XNAME", 10X, "BETA", //, (1X, I5, 4X, A8, 1X, F10.4))~");
        std::vector<Val> v;
        v.reserve(3 * std::size_t(m.NBETA));
        for (int32_t j = 1; j <= m.NBETA; ++j) {
            v.emplace_back(ws.IX(j));
            v.emplace_back(ws.XNAME(j));
            v.emplace_back(ws.BETA(j));
        }
        cov.write(out, v.data(), v.size());
    }

    if (read_ints(run, {{"NTEST", &m.NTEST}}) != ST_OK) return ST_STOP;
    negative_count(run, in.line_number(), "NTEST", m.NTEST, "no test lines are read");
    // NTEST and each NCTEST are held to maxbet before they are used as subscripts, since the test
    // arrays are maxbet long and ICTEST is maxbet by maxbet in the read-ahead.
    if (m.NTEST > maxbet) return bad_value(run, in.line_number(), "NTEST", m.NTEST, "is above maxbet");
    for (int32_t t = 1; t <= m.NTEST; ++t) {
        ListRead rd(in);
        if (int s = rd.get_int(ws.NCTEST(t)); s != RD_OK) return read_failed(run, rd, s, indexed("NCTEST", t), "an integer");
        negative_count(run, in.line_number(), indexed("NCTEST", t), ws.NCTEST(t), "the test has no covariates");
        const int32_t k = ws.NCTEST(t);
        if (k > maxbet) return bad_value(run, in.line_number(), indexed("NCTEST", t), k, "is above maxbet");
        for (int32_t c = 1; c <= k; ++c)
            if (int s = rd.get_int(ws.ICTEST(t, c)); s != RD_OK)
                return read_failed(run, rd, s, indexed("ICTEST", t, c), "an integer");
        // The range check waits until the whole line has been read, so an unreadable entry is
        // reported before one out of range. Entries are positions in the covariate list, not data
        // columns: with NBETA = 3 an entry of 4 is refused, and with NBETA = 0 any entry is.
        for (int32_t c = 1; c <= k; ++c)
            if (ws.ICTEST(t, c) < 1 || ws.ICTEST(t, c) > m.NBETA)
                return bad_value(run, in.line_number(), indexed("ICTEST", t, c), ws.ICTEST(t, c),
                                 "is not a covariate number (1 to NBETA)");
    }

    m.IHAZ = (m.IPRNTH == 0 && m.IOUTH == 0) ? 0 : 1;
    // The highest column in use decides NVAR. The leading 0 keeps unused or negative column fields
    // from counting: ITIN = 0, ITOUT = 3, IEVENT = 4 and covariates in columns 5 and 7 give 7.
    int32_t nvar = std::max({0, m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT, m.IBLOCK, m.ISUBP});
    for (int32_t j = 1; j <= m.NBETA; ++j) nvar = std::max(nvar, ws.IX(j));
    nvar = std::max(nvar, run.opt.var.max_column());  // the variance options' columns
    m.NVAR = nvar;
    if (m.NVAR > run.lim.maxvar) return limit_error(run, 2);
    return ST_OK;
}

std::vector<ModelBlock> read_models_ahead(const Run& run, bool& complete) {
    std::vector<ModelBlock> blocks;
    complete = false;
    auto s = std::make_unique<Run>();
    s->lim = run.lim;
    s->opt = run.opt;
    // At least one element is allotted, so the arrays are not empty even with a limit of 0.
    const std::size_t nb = std::size_t(std::max(run.lim.maxbet, 1));
    std::vector<Name8> xname(nb);
    std::vector<int32_t> ix(nb), nctest(nb), ictest(nb * nb);
    std::vector<double> beta(nb);
    Workspace& ws = s->ws;
    const std::ptrdiff_t n = std::ptrdiff_t(nb);
    // The workspace arrays are laid over the local vectors, which must therefore live as long as s
    // is used and must not be resized.
    ws.XNAME = Vec<Name8>(xname.data(), n);
    ws.IX = IVec(ix.data(), n);
    ws.BETA = RVec(beta.data(), n);
    ws.NCTEST = IVec(nctest.data(), n);
    ws.ICTEST = IMat(ictest.data(), n, n, n);
    struct stat st{};
    if (::stat(run.PARNAM.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return blocks;
    if (!s->files.param.open(run.PARNAM)) return blocks;
    for (int i = 0; i < 4; ++i) {  // the header: four names, then the limits
        ListRead rd(s->files.param);
        char name[80];
        if (rd.get_text(name, 80) != RD_OK) return blocks;
    }
    {
        // The header is read only to bring the reader to the first block. Its limits are dropped;
        // the ones in force were copied from run above.
        ListRead rd(s->files.param);
        int32_t v;
        for (int i = 0; i < 4; ++i)
            if (rd.get_int(v) != RD_OK) return blocks;
    }
    for (;;) {
        ++s->IMODEL;
        int32_t IEND = 0;
        if (RDPARM(*s, IEND) != ST_OK) return blocks;
        if (IEND == 1) break;
        // RDPARM writes each block's columns into the same ix, so they are copied out before the
        // next call. IX(1) is ix[0], hence the copy from begin(). The clamp keeps the range inside
        // the vector.
        const int32_t p = std::clamp(s->m.NBETA, 0, int32_t(nb));
        blocks.push_back(ModelBlock{s->m, std::vector<int32_t>(ix.begin(), ix.begin() + p)});
    }
    complete = true;
    return blocks;
}

}  // namespace cox
