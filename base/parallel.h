// Work split over threads. Every part is a fixed range of indices, so what a
// part computes never depends on how many parts there are; callers keep each
// element's sums inside one part, and results are the same bits for any count.
#pragma once
#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace cox {

// Threads to use for `want` (0 or less: every core the machine reports).
inline int thread_count(int want) {
    if (want > 0) return want;
    const unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : int(h);
}

// f(lo, hi, part) for the parts [lo, hi) of [0, n), part = 0 .. parts - 1, each
// on its own thread (part 0 on the caller's). Parts of fewer than `grain`
// elements are not worth a thread: fewer parts are made.
template <class F>
void parallel_parts(int nthreads, int64_t n, int64_t grain, F&& f) {
    if (n <= 0) return;
    int64_t parts = std::max<int64_t>(1, std::min<int64_t>(nthreads, n / std::max<int64_t>(grain, 1)));
    if (parts == 1) {
        f(int64_t(0), n, 0);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(parts - 1));
    auto bound = [&](int64_t t) { return n / parts * t + std::min(t, n % parts); };
    // a failure inside a part is passed on to the caller once every part has
    // ended; a thread the system refuses leaves its parts to the caller
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(parts));
    auto part = [&](int64_t t) {
        try {
            f(bound(t), bound(t + 1), int(t));
        } catch (...) {
            failed[std::size_t(t)] = std::current_exception();
        }
    };
    int64_t given = 1;
    try {
        for (; given < parts; ++given) pool.emplace_back(part, given);
    } catch (const std::system_error&) {
    }
    for (int64_t t = given; t < parts; ++t) part(t);
    part(0);
    for (auto& th : pool) th.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace cox
