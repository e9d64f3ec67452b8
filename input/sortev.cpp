#include "input/sortev.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/parallel.h"

namespace cox {

namespace {

// An entry as one key: the block with its sign bit flipped, the time as an
// unsigned integer of the same order, and the record and kind.
struct Key {
    uint64_t t;
    uint32_t b;
    uint32_t rk;  // record << 2 | kind
};

inline uint64_t time_key(double x) {
    if (x == 0.0) x = 0.0;  // -0 and +0 are one time
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

inline double key_time(uint64_t u) {
    u = (u >> 63) ? u & ~(uint64_t(1) << 63) : ~u;
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Diminishing-increment insertion sort with the increments h -> (5h - 1) / 11.
// Each pass takes entry i from the right end towards the left and inserts it
// into the ordered chain i + h, i + 2h, ... to its right; an entry equal in all
// three keys stops in front of the one it meets. The later sums run in list
// order, so the relative order of such ties is part of the result.
//
// In a pass the entries of one residue of the index modulo h form a chain of
// their own, untouched by the others, and the pass is a stable sort of each
// chain: an entry never passes one it equals. The result of a pass is
// therefore the one ordering of each chain by its keys that keeps its ties
// as they came, however it is reached. Passes with many chains share the
// chains among threads (each thread a range of residues, its entries still
// taken from the right end towards the left). Passes with fewer chains than
// threads, the last ones, cut the list into pieces of whole rows of h entries: each
// thread orders every chain within its piece, and the pieces are then joined
// from the right by the same insertions across each boundary, which stop
// for a chain at its first entry that stays where it is.
template <class Entry, class After>
void shell_sort(int64_t N, Entry* a, After after, int nthreads) {  // a[1..N]
    constexpr int64_t MIN_ROWS = 64;  // rows of a piece
    int64_t h = N;
    for (;;) {
        h = h < 5 ? 1 : (5 * h - 1) / 11;
        const int64_t top = N - h;  // entries top, top - 1, ..., 1 are inserted
        // insertion of entry i into its chain, which is taken to end before
        // index end; true when the entry moved
        auto insert = [&, h](int64_t i, int64_t end) {
            const Entry T = a[i];
            int64_t j = i + h;
            while (j < end && after(T, a[j])) {
                a[j - h] = a[j];
                j += h;
            }
            a[j - h] = T;
            return j != i + h;
        };
        const int64_t parts = std::min<int64_t>(nthreads, h / 8);
        const int64_t rows = N / h;
        const int64_t pieces = std::min<int64_t>(nthreads, rows / MIN_ROWS);
        if (top < 1) {
        } else if (parts > 1 && parts >= pieces) {
            parallel_parts(int(parts), h, 1, [&](int64_t r0, int64_t r1, int) {
                // i - 1 = base + r with r in r0..r1-1, the rows from the last
                for (int64_t base = (top - 1) / h * h; base >= 0; base -= h)
                    for (int64_t r = r1 - 1; r >= r0; --r)
                        if (base + r + 1 <= top) insert(base + r + 1, N + 1);
            });
        } else if (pieces > 1) {
            // piece k holds the indices first(k) .. first(k + 1) - 1
            auto first = [&](int64_t k) { return k == pieces ? N + 1 : 1 + rows / pieces * k * h; };
            parallel_parts(int(pieces), pieces, 1, [&](int64_t k0, int64_t k1, int) {
                for (int64_t k = k0; k < k1; ++k) {
                    const int64_t lo = first(k), end = first(k + 1);
                    for (int64_t i = end - 1 - h; i >= lo; --i) insert(i, end);
                }
            });
            for (int64_t k = pieces - 1; k >= 1; --k) {
                const int64_t lo = first(k - 1), end = first(k);
                for (int64_t i0 = end - 1; i0 >= end - h; --i0)
                    for (int64_t i = i0; i >= lo && insert(i, N + 1); i -= h) {
                    }
            }
        } else {
            for (int64_t i = top; i >= 1; --i) insert(i, N + 1);
        }
        if (h == 1) return;
    }
}

// The procedure on whole entries as they stand (times compared as doubles).
struct Full {
    int32_t b;
    double t;
    int32_t k, r;
};

void sort_full(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int nthreads) {
    std::unique_ptr<Full[]> a(new Full[std::size_t(N) + 1]);
    for (int32_t e = 1; e <= N; ++e) a[std::size_t(e)] = Full{EBLOCK(e), ETIME(e), ETYPE(e), EREC(e)};
    shell_sort(
        N, a.get(),
        [](const Full& T, const Full& j) {
            return (T.b > j.b) | ((T.b == j.b) & ((T.t > j.t) | ((T.t == j.t) & (T.k > j.k))));
        },
        nthreads);
    for (int32_t e = 1; e <= N; ++e) {
        const Full& f = a[std::size_t(e)];
        EBLOCK(e) = f.b, ETIME(e) = f.t, ETYPE(e) = f.k, EREC(e) = f.r;
    }
}

}  // namespace

// The procedure on compact copies of the entries (one key and the record, 16
// bytes, so that a move and a comparison reach one place instead of four): the
// same comparisons in the same order, so the same permutation. Lists that the
// keys cannot hold exactly (a time of -0, which compares equal to 0, or record
// numbers beyond 30 bits) are ordered as whole entries.
void SORTEV(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE, int nthreads) {
    (void)MSIZE;  // the declared length; entries beyond N are not touched
    if (N < 2) return;
    constexpr int64_t GRAIN = 65536;
    std::vector<char> fits(std::size_t(std::max(nthreads, 1)), 1);
    parallel_parts(nthreads, N, GRAIN, [&](int64_t lo, int64_t hi, int t) {
        bool ok = true;
        for (int32_t e = int32_t(lo) + 1; e <= int32_t(hi) && ok; ++e)
            ok = EREC(e) >= 0 && EREC(e) < (int32_t(1) << 30) && ETYPE(e) >= 0 && ETYPE(e) <= 3 &&
                 !(ETIME(e) == 0.0 && std::signbit(ETIME(e)));
        fits[std::size_t(t)] = ok;
    });
    if (std::find(fits.begin(), fits.end(), 0) != fits.end()) {
        sort_full(N, EBLOCK, ETIME, ETYPE, EREC, nthreads);
        return;
    }
    std::unique_ptr<Key[]> a(new Key[std::size_t(N) + 1]);
    parallel_parts(nthreads, N, GRAIN, [&](int64_t lo, int64_t hi, int) {
        for (int32_t e = int32_t(lo) + 1; e <= int32_t(hi); ++e)
            a[std::size_t(e)] = Key{time_key(ETIME(e)), uint32_t(EBLOCK(e)) ^ 0x80000000u,
                                    uint32_t(EREC(e)) << 2 | uint32_t(ETYPE(e))};
    });
    // T is after entry j: by block, then time, then kind (no branch per key)
    shell_sort(
        N, a.get(),
        [](const Key& T, const Key& j) {
            return (T.b > j.b) | ((T.b == j.b) & ((T.t > j.t) | ((T.t == j.t) & ((T.rk & 3u) > (j.rk & 3u)))));
        },
        nthreads);
    parallel_parts(nthreads, N, GRAIN, [&](int64_t lo, int64_t hi, int) {
        for (int32_t e = int32_t(lo) + 1; e <= int32_t(hi); ++e) {
            const Key& k = a[std::size_t(e)];
            EBLOCK(e) = int32_t(k.b ^ 0x80000000u);
            ETIME(e) = key_time(k.t);
            ETYPE(e) = int32_t(k.rk & 3u);
            EREC(e) = int32_t(k.rk >> 2);
        }
    });
}

}  // namespace cox
