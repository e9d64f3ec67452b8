/*
 * Maps one block of memory for the per-model design arrays and lays views over it, so that
 * free_design releases them all with one munmap.
 */
#include "state/design.h"

#include <algorithm>
#include <sys/mman.h>

namespace cox {

int32_t VarianceOptions::max_column() const {
    int32_t c = fpc;
    for (int32_t r : repcols) c = std::max(c, r);
    return c;
}

// Without a variance option nothing is mapped and the views stay unset. A store must not already
// hold a block, as `base` is overwritten.
bool allocate_design(int32_t maxdat, const VarianceOptions& v, DesignStore& ds) {
    if (!v.any) return true;
    const std::size_t md = std::size_t(std::max(maxdat, 0)) + 1, nr = std::max<std::size_t>(v.repcols.size(), 1);
    // The doubles come first to keep their alignment, and REPW starts on a 64-byte boundary: with
    // maxdat 4, md is 5 and the offsets are 0, 40, 60 and 128.
    const std::size_t o_fpc = 0, o_psust = o_fpc + 8 * md, o_subpsu = o_psust + 4 * md,
                      o_repw = (o_subpsu + 4 * md + 63) & ~std::size_t(63);
    const std::size_t total = o_repw + 8 * nr * (v.supplied() ? md : 1) + 64;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    char* b = static_cast<char*>(p);
    ds.base = p;
    ds.bytes = total;
    const std::ptrdiff_t n = std::ptrdiff_t(md);
    ds.FPCST = RVec(reinterpret_cast<double*>(b + o_fpc), n);
    ds.PSUST = IVec(reinterpret_cast<int32_t*>(b + o_psust), n);
    ds.SUBPSU = IVec(reinterpret_cast<int32_t*>(b + o_subpsu), n);
    ds.REPW = RMat(reinterpret_cast<double*>(b + o_repw), std::ptrdiff_t(nr), std::ptrdiff_t(nr), v.supplied() ? n : 1);
    return true;
}

// A second call does nothing, but the views still point into the unmapped block and must not be
// used.
void free_design(DesignStore& ds) {
    if (ds.base) munmap(ds.base, ds.bytes);
    ds.base = nullptr;
    ds.bytes = 0;
}

}  // namespace cox
