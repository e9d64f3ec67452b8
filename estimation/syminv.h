#pragma once
#include <cstdint>

#include "base/views.h"

namespace cox {

// Invert the symmetric matrix of order n held in the upper triangle of A into B
// (B may be A). ifail = 1 on a zero pivot or a negative determinant.
void SYMINV(int32_t n, RMat A, RMat B, double& logdet, int32_t& ifail);

}  // namespace cox
