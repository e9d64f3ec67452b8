// 1-based, column-major views over workspace storage.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>

// <cerrno> defines ETIME as an error number; the event-time list owns the name.
#ifdef ETIME
#undef ETIME
#endif

namespace cox {

// Vector view: v(1) is the first element.
template <class T>
struct Vec {
    T* p = nullptr;
    T& operator()(std::ptrdiff_t i) const { return p[i - 1]; }
};

// Matrix view stored by columns with leading dimension ld: a(i, j).
template <class T>
struct Mat {
    T* p = nullptr;
    std::ptrdiff_t ld = 0;
    T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const { return p[(i - 1) + (j - 1) * ld]; }
};

using IVec = Vec<int32_t>;
using RVec = Vec<double>;
using RMat = Mat<double>;
using IMat = Mat<int32_t>;

}  // namespace cox
