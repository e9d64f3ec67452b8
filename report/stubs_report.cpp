// Placeholder stages until reporting is built.
#include "report/cdf.h"
#include "report/cumhaz.h"
#include "report/estout.h"
#include "report/matlst.h"
#include "report/report.h"
#include "report/wald.h"

namespace cox {

// Each body ignores its arguments: the void stages write nothing and leave their reference outputs
// as the caller set them, the int stages return ST_OK so a run continues, and the distribution
// functions return 0.
void REPORT(Run&, int32_t, int32_t, double, double) {}
void WALD(Writer&, int32_t, RVec, RMat, RMat, int32_t, double&, double&, double&, double&, int32_t&, int32_t&,
          int32_t&) {}
void MATLST(Writer&, RMat, int32_t, int32_t, Vec<Name8>, Vec<Name8>, int32_t) {}
int ESTOUT(Run&) { return ST_OK; }
int CUMHAZ(Run&) { return ST_OK; }
double cdfchi(double, double) { return 0.0; }
double cdff(double, double, double) { return 0.0; }
double cdfnor(double) { return 0.0; }
double cdft(double, double) { return 0.0; }

}  // namespace cox
