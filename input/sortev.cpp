#include "input/sortev.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "state/parallel.h"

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

// block, then time, then kind, then record
inline bool before(const Key& a, const Key& b) {
    if (a.b != b.b) return a.b < b.b;
    if (a.t != b.t) return a.t < b.t;
    if ((a.rk & 3u) != (b.rk & 3u)) return (a.rk & 3u) < (b.rk & 3u);
    return a.rk < b.rk;
}

// Diminishing-increment insertion sort with the increments h -> (5h - 1) / 11.
// Each pass takes entry i from the right end towards the left and inserts it
// into the ordered chain i + h, i + 2h, ... to its right; an entry equal in all
// three keys stops in front of the one it meets. The later sums run in list
// order, so the relative order of such ties is part of the result.
//
// In a pass the entries of one residue of the index modulo h form a chain of
// their own, untouched by the others; the chains of a pass are therefore shared
// among threads (each thread a range of residues, its entries still taken from
// the right end towards the left), which leaves every comparison and move of
// every chain as it was.
template <class Entry, class After>
void shell_sort(int64_t N, Entry* a, After after, int nthreads) {  // a[1..N]
    int64_t h = N;
    for (;;) {
        h = h < 5 ? 1 : (5 * h - 1) / 11;
        const int64_t top = N - h;  // entries top, top - 1, ..., 1 are inserted
        auto insert = [&, h](int64_t i) {
            const Entry T = a[i];
            int64_t j = i + h;
            while (j <= N && after(T, a[j])) {
                a[j - h] = a[j];
                j += h;
            }
            a[j - h] = T;
        };
        const int64_t parts = std::min<int64_t>(nthreads, h / 8);
        if (parts <= 1 || top < 1) {
            for (int64_t i = top; i >= 1; --i) insert(i);
        } else {
            parallel_parts(int(parts), h, 1, [&](int64_t r0, int64_t r1, int) {
                // i - 1 = base + r with r in r0..r1-1, the rows from the last
                for (int64_t base = (top - 1) / h * h; base >= 0; base -= h)
                    for (int64_t r = r1 - 1; r >= r0; --r)
                        if (base + r + 1 <= top) insert(base + r + 1);
            });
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
    bool compact = true;
    for (int32_t e = 1; e <= N && compact; ++e)
        compact = EREC(e) >= 0 && EREC(e) < (int32_t(1) << 30) && ETYPE(e) >= 0 && ETYPE(e) <= 3 &&
                  !(ETIME(e) == 0.0 && std::signbit(ETIME(e)));
    if (!compact) {
        sort_full(N, EBLOCK, ETIME, ETYPE, EREC, nthreads);
        return;
    }
    std::unique_ptr<Key[]> a(new Key[std::size_t(N) + 1]);
    for (int32_t e = 1; e <= N; ++e)
        a[std::size_t(e)] = Key{time_key(ETIME(e)), uint32_t(EBLOCK(e)) ^ 0x80000000u,
                                uint32_t(EREC(e)) << 2 | uint32_t(ETYPE(e))};
    // T is after entry j: by block, then time, then kind (no branch per key)
    shell_sort(
        N, a.get(),
        [](const Key& T, const Key& j) {
            return (T.b > j.b) | ((T.b == j.b) & ((T.t > j.t) | ((T.t == j.t) & ((T.rk & 3u) > (j.rk & 3u)))));
        },
        nthreads);
    for (int32_t e = 1; e <= N; ++e) {
        const Key& k = a[std::size_t(e)];
        EBLOCK(e) = int32_t(k.b ^ 0x80000000u);
        ETIME(e) = key_time(k.t);
        ETYPE(e) = int32_t(k.rk & 3u);
        EREC(e) = int32_t(k.rk >> 2);
    }
}

void SORTEV_FAST(int32_t N, IVec EBLOCK, RVec ETIME, IVec ETYPE, IVec EREC, int64_t MSIZE, int nthreads) {
    if (N < 2) return;
    int32_t maxrec = 0;
    for (int32_t e = 1; e <= N; ++e) maxrec = std::max(maxrec, EREC(e));
    if (maxrec >= (int32_t(1) << 30)) {
        SORTEV(N, EBLOCK, ETIME, ETYPE, EREC, MSIZE, nthreads);
        return;
    }
    const int64_t n = N;
    std::unique_ptr<Key[]> a(new Key[std::size_t(n)]), out(new Key[std::size_t(n)]);
    parallel_parts(nthreads, n, 65536, [&](int64_t lo, int64_t hi, int) {
        for (int64_t i = lo; i < hi; ++i) {
            const int32_t e = int32_t(i + 1);
            a[std::size_t(i)] = Key{time_key(ETIME(e)), uint32_t(EBLOCK(e)) ^ 0x80000000u,
                                    uint32_t(EREC(e)) << 2 | uint32_t(ETYPE(e) & 3)};
        }
    });
    // sample sort: the splitters come from fixed positions of the list; the
    // order is total, so neither they nor the number of buckets change it
    const int buckets = int(std::max<int64_t>(1, std::min<int64_t>(nthreads, n / 65536)));
    std::vector<Key> split;
    if (buckets > 1) {
        const int64_t ns = int64_t(buckets) * 64;
        std::vector<Key> sample;
        for (int64_t i = 0; i < ns; ++i) sample.push_back(a[std::size_t(i * n / ns)]);
        std::sort(sample.begin(), sample.end(), before);
        for (int j = 1; j < buckets; ++j) split.push_back(sample[std::size_t(j * ns / buckets)]);
    }
    auto bucket_of = [&](const Key& k) {
        return int(std::upper_bound(split.begin(), split.end(), k, before) - split.begin());
    };
    // counts per part and bucket, then each part scatters into its places
    const int parts = buckets;
    std::vector<int64_t> count(std::size_t(parts) * std::size_t(buckets), 0), start(std::size_t(buckets) + 1, 0);
    auto part_lo = [&](int t) { return n / parts * t + std::min<int64_t>(t, n % parts); };
    parallel_parts(parts, parts, 1, [&](int64_t t0, int64_t t1, int) {
        for (int64_t t = t0; t < t1; ++t)
            for (int64_t i = part_lo(int(t)); i < part_lo(int(t) + 1); ++i)
                ++count[std::size_t(t) * std::size_t(buckets) + std::size_t(bucket_of(a[std::size_t(i)]))];
    });
    std::vector<int64_t> place(count.size(), 0);
    int64_t at = 0;
    for (int b = 0; b < buckets; ++b) {
        start[std::size_t(b)] = at;
        for (int t = 0; t < parts; ++t) {
            place[std::size_t(t) * std::size_t(buckets) + std::size_t(b)] = at;
            at += count[std::size_t(t) * std::size_t(buckets) + std::size_t(b)];
        }
    }
    start[std::size_t(buckets)] = at;
    parallel_parts(parts, parts, 1, [&](int64_t t0, int64_t t1, int) {
        for (int64_t t = t0; t < t1; ++t) {
            int64_t* const pl = &place[std::size_t(t) * std::size_t(buckets)];
            for (int64_t i = part_lo(int(t)); i < part_lo(int(t) + 1); ++i) {
                const Key& k = a[std::size_t(i)];
                out[std::size_t(pl[bucket_of(k)]++)] = k;
            }
        }
    });
    a.reset();
    parallel_parts(buckets, buckets, 1, [&](int64_t b0, int64_t b1, int) {
        for (int64_t b = b0; b < b1; ++b)
            std::sort(out.get() + start[std::size_t(b)], out.get() + start[std::size_t(b) + 1], before);
    });
    parallel_parts(nthreads, n, 65536, [&](int64_t lo, int64_t hi, int) {
        for (int64_t i = lo; i < hi; ++i) {
            const Key& k = out[std::size_t(i)];
            const int32_t e = int32_t(i + 1);
            EBLOCK(e) = int32_t(k.b ^ 0x80000000u);
            ETIME(e) = key_time(k.t);
            ETYPE(e) = int32_t(k.rk & 3u);
            EREC(e) = int32_t(k.rk >> 2);
        }
    });
}

}  // namespace cox
