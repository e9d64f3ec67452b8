// 1-based, column-major views over workspace storage, and fixed-length texts.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// A text of exactly N characters, blank-padded on the right.
template <int N>
struct Text {
    char c[N];
    void set(std::string_view s) {
        std::size_t n = s.size() < std::size_t(N) ? s.size() : std::size_t(N);
        if (n > 0) std::memcpy(c, s.data(), n);
        std::memset(c + n, ' ', N - n);
    }
    void clear() { std::memset(c, ' ', N); }
    bool blank() const {
        for (char ch : c)
            if (ch != ' ') return false;
        return true;
    }
    std::string_view sv() const { return std::string_view(c, N); }
    // The text without its trailing blanks (for opening files by name).
    std::string trimmed() const {
        std::size_t n = N;
        while (n > 0 && c[n - 1] == ' ') --n;
        return std::string(c, n);
    }
};

using Name8 = Text<8>;

}  // namespace cox
