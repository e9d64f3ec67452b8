// The estimates file: per model a header record, the coefficients and the rows
// of the robust covariance matrix, 20 values to a record.
#include "report/estout.h"

#include <vector>

#include "state/outfile.h"
#include "text/layout.h"

namespace cox {

namespace {

// get(1), ..., get(n) in one write: the layout starts again, on a new record,
// after every 20 values.
template <class Get>
void values(Writer& out, int32_t n, std::vector<Val>& v, Get get) {
    static const Layout l(R"~(20(1X, E15.8))~");
    v.clear();
    for (int32_t j = 1; j <= n; ++j) v.emplace_back(get(j));
    l.write(out, v.data(), v.size());
}

}  // namespace

int ESTOUT(Run& run) {
    const int32_t p = run.m.NBETA;
    if (run.m.IOUTE != 1 || p <= 0) return ST_OK;
    Writer* out = estimates_file(run);
    if (out == nullptr) return output_file_error(run, "FOR020");
    static const Layout head(R"~(3(1X, I8))~");
    head.write(*out, {run.IMODEL, p, run.d.DFROB});
    Workspace& ws = run.ws;
    std::vector<Val> v;
    v.reserve(std::size_t(p));
    values(*out, p, v, [&](int32_t j) { return ws.BETA(j); });
    for (int32_t i = 1; i <= p; ++i) values(*out, p, v, [&](int32_t j) { return ws.RCOVB(i, j); });
    out->flush();
    return ST_OK;
}

}  // namespace cox
