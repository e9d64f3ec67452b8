// 1-based, column-major views over workspace storage.
//
// Built with COXSURVEY_BOUNDS (the sanitizer builds), each view also holds its
// extent and checks every index against it: the workspace is one allocation
// carved into adjacent arrays, so an index past the end of one array would
// otherwise reach the next one unseen by the sanitizers. An index outside the
// extent stops the program with the index and the extent. In the normal build
// a view is its pointer (and leading dimension) alone; the extents given to
// it are dropped.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#ifdef COXSURVEY_BOUNDS
#include <cstdio>
#include <cstdlib>
// COX_ASAN: built with the address sanitizer (g++ says so by a macro, clang by a feature)
#if defined(__SANITIZE_ADDRESS__)
#define COX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COX_ASAN 1
#endif
#endif
#ifdef COX_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#endif

// <cerrno> defines ETIME as an error number; the event-time list owns the name.
#ifdef ETIME
#undef ETIME
#endif

namespace cox {

#ifdef COXSURVEY_BOUNDS
// An index outside its view: said on standard error with the stack (under the
// address sanitizer), then abort.
[[noreturn, gnu::cold]] inline void view_abort() {
#ifdef COX_ASAN
    __sanitizer_print_stack_trace();
#endif
    std::abort();
}
[[noreturn, gnu::cold, gnu::noinline]] inline void view_index_fault(std::ptrdiff_t i, std::ptrdiff_t n) {
    std::fprintf(stderr, "coxsurvey: view index %td outside its extent 1..%td\n", i, n);
    view_abort();
}
[[noreturn, gnu::cold, gnu::noinline]] inline void view_index_fault(std::ptrdiff_t i, std::ptrdiff_t j,
                                                                    std::ptrdiff_t rows, std::ptrdiff_t cols) {
    std::fprintf(stderr, "coxsurvey: view index (%td, %td) outside its extent (1..%td, 1..%td)\n", i, j, rows, cols);
    view_abort();
}
// true when 1 <= i <= n
constexpr bool in_extent(std::ptrdiff_t i, std::ptrdiff_t n) { return std::size_t(i - 1) < std::size_t(n); }
#endif

// Vector view: v(1) is the first element, v(n) the last.
template <class T>
struct Vec {
    T* p = nullptr;
#ifdef COXSURVEY_BOUNDS
    std::ptrdiff_t n = 0;
#endif
    Vec() = default;
    Vec(T* data, [[maybe_unused]] std::ptrdiff_t length) : p(data) {
#ifdef COXSURVEY_BOUNDS
        n = length > 0 ? length : 0;
#endif
    }
    T& operator()(std::ptrdiff_t i) const {
#ifdef COXSURVEY_BOUNDS
        if (!in_extent(i, n)) view_index_fault(i, n);
#endif
        return p[i - 1];
    }
};

// Matrix view of rows x cols stored by columns with leading dimension ld
// (ld >= rows; rows past the view's own may belong to another view): a(i, j).
template <class T>
struct Mat {
    T* p = nullptr;
    std::ptrdiff_t ld = 0;
#ifdef COXSURVEY_BOUNDS
    std::ptrdiff_t rows = 0, cols = 0;
#endif
    Mat() = default;
    Mat(T* data, std::ptrdiff_t lead, [[maybe_unused]] std::ptrdiff_t nrows, [[maybe_unused]] std::ptrdiff_t ncols)
        : p(data), ld(lead) {
#ifdef COXSURVEY_BOUNDS
        rows = nrows > 0 ? nrows : 0;
        cols = ncols > 0 ? ncols : 0;
#endif
    }
    T& operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
#ifdef COXSURVEY_BOUNDS
        if (!in_extent(i, rows) || !in_extent(j, cols)) view_index_fault(i, j, rows, cols);
#endif
        return p[(i - 1) + (j - 1) * ld];
    }
    // The first element of column j, which may hold no rows (a model
    // without covariates): only the column is checked.
    T* col(std::ptrdiff_t j) const {
#ifdef COXSURVEY_BOUNDS
        if (!in_extent(j, cols)) view_index_fault(1, j, rows, cols);
#endif
        return p + (j - 1) * ld;
    }
};

// Row view: v(i) is element (1, i) of a matrix stored by columns with
// leading dimension ld, from p (one quantity per column kept beside others).
template <class T>
struct RowView {
    Vec<T> head;  // the first element, with the row's length as its extent
    std::ptrdiff_t ld = 0;
    RowView() = default;
    RowView(T* data, std::ptrdiff_t lead, std::ptrdiff_t length) : head(data, length), ld(lead) {}
    T& operator()(std::ptrdiff_t i) const {
#ifdef COXSURVEY_BOUNDS
        if (!in_extent(i, head.n)) view_index_fault(i, head.n);
#endif
        return head.p[(i - 1) * ld];
    }
};

#ifndef COXSURVEY_BOUNDS
// views are passed by value in the hot loops: nothing beyond the pointer
static_assert(sizeof(Vec<double>) == sizeof(double*));
static_assert(sizeof(Mat<double>) == sizeof(double*) + sizeof(std::ptrdiff_t));
#endif

using IVec = Vec<int32_t>;
using RVec = Vec<double>;
using RMat = Mat<double>;
using RRow = RowView<double>;
using IMat = Mat<int32_t>;

}  // namespace cox
