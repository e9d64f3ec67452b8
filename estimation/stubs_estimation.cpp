// Placeholder stages until estimation is built.
#include "estimation/newrap.h"
#include "estimation/plike.h"
#include "estimation/robvar.h"
#include "estimation/syminv.h"

namespace cox {

void SYMINV(int32_t, RMat, RMat, double&, int32_t& ifail) { ifail = 0; }
int PLIKE(int32_t, int32_t, const DataCounts&, Workspace&, double& XLOGL, int32_t& ISING) {
    XLOGL = 0.0;
    ISING = 0;
    return AR_OK;
}
int NEWRAP(Run& run) {
    run.f.ICONV = 1;
    run.f.NITER = 1;
    return AR_OK;
}
// This file and the estimation sources define SYMINV and ROBVAR with the same signatures in the
// same namespace, so a program can link one set or the other, not both.
void ROBVAR(int32_t, int32_t, Workspace&, Writer&, int32_t& IDSGN) { IDSGN = 0; }

}  // namespace cox
