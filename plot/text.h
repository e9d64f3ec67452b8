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

// The next line of `text` from `pos` (without its LF or CR LF) into `line`,
// `pos` moved past it; false at the end of the text.
inline bool next_line(const std::string& text, std::size_t& pos, std::string& line) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace coxplot
