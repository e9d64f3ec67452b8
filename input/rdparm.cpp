#include "input/rdparm.h"

#include <algorithm>
#include <vector>

#include "report/outfile.h"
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

int limit_error(Run& run, int32_t which) {
    static const Layout m(
        R"~(//, 1X, "*** ERROR IN PARAMETER FILE ***", //, 1X, "PROGRAM CURRENTLY HAS THE FOLLOWING LIMITS:", //, 4X, "1.)  # COVARIATES IN MODEL (NBETA)  <= ", I10, /, 4X, "2.)  # VARIABLES IN DATA FILE       <= ", I10, //, 1X, "LIMIT ", I1, " WAS VIOLATED.")~");
    m.write(run.files.print, {run.lim.maxbet, run.lim.maxvar, which});
    return ST_STOP;
}

// A failed read: the reader's own message for an integer out of range, the
// format error otherwise.
int read_failed(Run& run, int status) {
    if (status == RD_IOERR) return read_failure(run.files, run.files.param);
    if (status == RD_OVERFLOW) {
        write_overflow_message(run.files.print);
        return ST_STOP;
    }
    return format_error(run);
}

// One read of integers.
int read_ints(Reader& in, std::initializer_list<int32_t*> items) {
    ListRead rd(in);
    for (int32_t* v : items)
        if (int s = rd.get_int(*v); s != RD_OK) return s;
    return RD_OK;
}

int32_t switch_of(int32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

int RDPARM(Run& run, int32_t& IEND) {
    Model& m = run.m;
    Workspace& ws = run.ws;
    Reader& in = run.files.param;
    Writer& out = run.files.print;
    const int32_t maxbet = run.lim.maxbet;
    IEND = 0;

    {  // read 1: the title
        ListRead rd(in);
        int s = rd.get_text(m.TITLE.c, 132);
        if (s == RD_END && !rd.found_any()) {
            IEND = 1;
            return ST_OK;
        }
        if (s != RD_OK) return read_failed(run, s);
    }
    int s;
    if ((s = read_ints(in, {&m.NBETA, &m.MISCOD, &m.INIT})) != RD_OK) return read_failed(run, s);
    if ((s = read_ints(in, {&m.ICOVB, &m.ICORRB})) != RD_OK) return read_failed(run, s);
    if ((s = read_ints(in, {&m.IPRNTH, &m.IOUTH, &m.IOUTE})) != RD_OK) return read_failed(run, s);
    {
        ListRead rd(in);
        if ((s = rd.get_int(m.ITRPRT)) != RD_OK || (s = rd.get_int(m.MAXITR)) != RD_OK ||
            (s = rd.get_real(m.EPSLON)) != RD_OK)
            return read_failed(run, s);
    }
    if ((s = read_ints(in, {&m.ITIN, &m.ITOUT, &m.IEVENT})) != RD_OK) return read_failed(run, s);
    if ((s = read_ints(in, {&m.ID, &m.ISTRAT, &m.IPSU, &m.IWGT})) != RD_OK) return read_failed(run, s);
    if ((s = read_ints(in, {&m.IBLOCK, &m.ISUBP})) != RD_OK) return read_failed(run, s);

    if (m.MISCOD == 0) m.MISCOD = -9999;
    for (int32_t* v : {&m.INIT, &m.ICOVB, &m.ICORRB, &m.IPRNTH, &m.IOUTH, &m.IOUTE, &m.ITRPRT}) *v = switch_of(*v);

    static const Layout echo_a(
        R"~("1", A132, //, 1X, A132, ///, 1X, "PARAMETERS:", //, 4X, "NBETA  = ", I10, /, 4X, "MISCOD = ", I10, /, 4X, "INIT   = ", I10, //, 4X, "ICOVB  = ", I10, /, 4X, "ICORRB = ", I10, /, 4X, "IPRNTH = ", I10, /, 4X, "IOUTH  = ", I10, /, 4X, "IOUTE  = ", I10)~");
    echo_a.write(out, {m.TITLE, run.HEADING, m.NBETA, m.MISCOD, m.INIT, m.ICOVB, m.ICORRB, m.IPRNTH, m.IOUTH, m.IOUTE});
    static const Layout echo_b(
        R"~(/, 4X, "ITRPRT = ", I10, /, 4X, "MAXITR = ", I10, /, 4X, "EPSLON = ", 1P E10.1, //, 4X, "ITIN   = ", I10, /, 4X, "ITOUT  = ", I10, /, 4X, "IEVENT = ", I10, /, 4X, "ID     = ", I10, /, 4X, "ISTRAT = ", I10, /, 4X, "IPSU   = ", I10, /, 4X, "IWGT   = ", I10, /, 4X, "IBLOCK = ", I10, /, 4X, "ISUBP  = ", I10)~");
    echo_b.write(out, {m.ITRPRT, m.MAXITR, m.EPSLON, m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT,
                       m.IBLOCK, m.ISUBP});

    // the data loader reads these columns unconditionally
    if (m.ITOUT <= 0 || m.IEVENT <= 0) return format_error(run);
    if (m.NBETA > maxbet) return limit_error(run, 1);

    for (int32_t j = 1; j <= m.NBETA; ++j) {
        ListRead rd(in);
        if ((s = rd.get_int(ws.IX(j))) != RD_OK) return read_failed(run, s);
        if ((s = rd.get_text(ws.XNAME(j).c, 8)) != RD_OK) return read_failed(run, s);
        if (m.INIT == 1) {
            if ((s = rd.get_real(ws.BETA(j))) != RD_OK) return read_failed(run, s);
        } else {
            ws.BETA(j) = 0.0;
        }
    }
    for (int32_t j = 1; j <= m.NBETA; ++j)
        if (ws.IX(j) <= 0) return format_error(run);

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

    if ((s = read_ints(in, {&m.NTEST})) != RD_OK) return read_failed(run, s);
    if (m.NTEST > maxbet) return format_error(run);
    for (int32_t t = 1; t <= m.NTEST; ++t) {
        ListRead rd(in);
        if ((s = rd.get_int(ws.NCTEST(t))) != RD_OK) return read_failed(run, s);
        const int32_t k = ws.NCTEST(t);
        if (k > maxbet) return format_error(run);
        for (int32_t c = 1; c <= k; ++c)
            if ((s = rd.get_int(ws.ICTEST(t, c))) != RD_OK) return read_failed(run, s);
        for (int32_t c = 1; c <= k; ++c)
            if (ws.ICTEST(t, c) < 1 || ws.ICTEST(t, c) > m.NBETA) return format_error(run);
    }

    m.IHAZ = (m.IPRNTH == 0 && m.IOUTH == 0) ? 0 : 1;
    int32_t nvar = std::max({0, m.ITIN, m.ITOUT, m.IEVENT, m.ID, m.ISTRAT, m.IPSU, m.IWGT, m.IBLOCK, m.ISUBP});
    for (int32_t j = 1; j <= m.NBETA; ++j) nvar = std::max(nvar, ws.IX(j));
    m.NVAR = nvar;
    if (m.NVAR > run.lim.maxvar) return limit_error(run, 2);
    return ST_OK;
}

}  // namespace cox
