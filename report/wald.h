#pragma once
#include <cstdint>

#include "base/files.h"
#include "base/views.h"

namespace cox {

// Wald test that the N coefficients B are zero against covariance V; V is
// inverted into W (which may be V). True when the F was made (V inverted, and
// N, D and D - N + 1 all positive); otherwise WALDF stays 0 and WALDPF 1.
bool WALD(Writer& print, int32_t N, RVec B, RMat V, RMat W, int32_t D, double& WALDX2, double& WALDP,
          double& WALDF, double& WALDPF, int32_t& NDF1, int32_t& NDF2, int32_t& IWERR);

}  // namespace cox
