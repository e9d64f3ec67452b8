// Text helpers the readers and the pictures share.
#pragma once
#include <string>
#include <vector>

namespace coxplot {

// The words of s: its runs of characters other than the blank.
inline std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) words.push_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

}  // namespace coxplot
