#include "input/sortev.h"

namespace cox {

// Diminishing-increment insertion sort with the increments h -> (5h - 1) / 11.
// Each pass takes entry i from the right end towards the left and inserts it
// into the ordered chain i + h, i + 2h, ... to its right; an entry equal in all
// three keys stops in front of the one it meets. The later sums run in list
// order, so the relative order of such ties is part of the result.
void SORTEV(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE) {
    (void)MSIZE;  // the declared length; entries beyond N are not touched
    int32_t* const blk = EBLOCK.p - 1;
    double* const tim = ETIME.p - 1;
    int32_t* const typ = ETYPE.p - 1;
    int32_t* const rec = EREC.p - 1;
    int64_t h = N;
    for (;;) {
        h = h < 5 ? 1 : (5 * h - 1) / 11;
        for (int64_t i = int64_t(N) - h; i >= 1; --i) {
            const int32_t tb = blk[i], tk = typ[i], tr = rec[i];
            const double tt = tim[i];
            int64_t j = i + h;
            while (j <= N) {
                const int32_t b = blk[j], k = typ[j];
                const double t = tim[j];
                // T is after entry j: by block, then time, then kind (no branch per key)
                const bool after = (tb > b) | ((tb == b) & ((tt > t) | ((tt == t) & (tk > k))));
                if (!after) break;
                blk[j - h] = b;
                tim[j - h] = t;
                typ[j - h] = k;
                rec[j - h] = rec[j];
                j += h;
            }
            blk[j - h] = tb;
            tim[j - h] = tt;
            typ[j - h] = tk;
            rec[j - h] = tr;
        }
        if (h == 1) return;
    }
}

}  // namespace cox
