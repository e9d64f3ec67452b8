#pragma once
#include <cstdint>

#include "base/files.h"
#include "base/views.h"
#include "text/fixedtext.h"

namespace cox {

// List rows 1..NR, columns 1..NC of A in bands of 8 columns; MODE 0 covariance
// form, otherwise correlation form.
void MATLST(Writer& print, RMat A, int32_t NR, int32_t NC, Vec<Name8> ROWLAB, Vec<Name8> COLLAB, int32_t MODE);

}  // namespace cox
