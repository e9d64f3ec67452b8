// The estimates file: per model a header record, the coefficients and the rows
// of the robust covariance matrix, 20 values to a record.
#include "report/estout.h"

#include "report/outfile.h"
#include "text/layout.h"

namespace cox {

namespace {

constexpr int32_t kRecord = 20;

// get(1), ..., get(n), 20 to a record.
template <class Get>
void values(Writer& out, int32_t n, Get get) {
    static const Layout l(R"~(20(1X, E15.8))~");
    Val v[kRecord] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t j = 1; j <= n;) {
        std::size_t k = 0;
        for (; j <= n && k < std::size_t(kRecord); ++j) v[k++] = Val(get(j));
        l.write(out, v, k);
    }
}

}  // namespace

int ESTOUT(Run& run) {
    const int32_t p = run.m.NBETA;
    if (run.m.IOUTE != 1 || p <= 0) return ST_OK;
    Writer* out = estimates_file(run);
    if (out == nullptr) {
        output_file_error(run.files.print, "FOR020");
        return ST_STOP;
    }
    static const Layout head(R"~(3(1X, I8))~");
    head.write(*out, {run.IMODEL, p, run.d.DFROB});
    Workspace& ws = run.ws;
    values(*out, p, [&](int32_t j) { return ws.BETA(j); });
    for (int32_t i = 1; i <= p; ++i) values(*out, p, [&](int32_t j) { return ws.RCOVB(i, j); });
    out->flush();
    return ST_OK;
}

}  // namespace cox
