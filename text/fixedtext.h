// Fixed-length texts, blank-padded on the right.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace cox {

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
