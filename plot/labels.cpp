/*
 * Reads a file of display labels and supplies the names a plot shows. read_labels loads the text
 * and parse_labels fills two maps, one by covariate name and one by block number; the lookups fall
 * back to the name itself or to "Block" and the number. Covariate names are upper-cased both when
 * stored and when looked up, so case makes no difference.
 */
#include <cctype>

#include "plot/results.h"
#include "plot/style.h"
#include "plot/text.h"
#include "text/freeform.h"

namespace coxplot {

namespace {

std::string upper(std::string s) {
    // toupper is defined only for EOF and the values of unsigned char, so a negative char must be
    // cast first.
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

}  // namespace

std::string Labels::covariate(const std::string& name) const {
    auto it = covariates.find(upper(name));
    return it == covariates.end() ? name : it->second;
}

std::string Labels::block(int b) const {
    auto it = blocks.find(b);
    return it == blocks.end() ? "Block " + std::to_string(b) : it->second;
}

std::string page_title(const Style& st, const std::string& from_results, int model) {
    // A given title wins even when it is empty.
    if (st.title_given) return st.title;
    return from_results.empty() ? "Model " + std::to_string(model) : from_results;
}

int parse_labels(const std::string& text, const std::string& name, Labels& labels, std::string& err) {
    labels = Labels{};
    // The line of each first label, kept so that the message about a second one can name it.
    std::map<std::string, long> cov_line;
    std::map<int, long> block_line;
    std::size_t pos = 0;
    long line_no = 0;
    for (std::string line; next_line(text, pos, line);) {
        ++line_no;
        auto bad = [&](const std::string& what) {
            err = name + ": line " + std::to_string(line_no) + ": " + what;
            return 1;
        };
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        // The key: a word, and for a block its number.
        std::size_t j = line.find_first_of(" \t'", i);
        std::string key = line.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // When nothing follows the key, i becomes the line's size instead of npos, so the bounds
        // tests below work.
        i = j == std::string::npos ? line.size() : line.find_first_not_of(" \t", j);
        if (i == std::string::npos) i = line.size();
        bool is_block = false;
        int32_t block = 0;
        // BLOCK is a block key only when something other than a quote follows: block 3 'North'
        // labels block 3, while block 'North' labels a covariate named BLOCK.
        if (upper(key) == "BLOCK" && i < line.size() && line[i] != '\'') {
            j = line.find_first_of(" \t'", i);
            std::string num = line.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (cox::parse_int(num, block) != cox::RD_OK) return bad("the block \"" + num + "\" is not a whole number");
            is_block = true;
            i = j == std::string::npos ? line.size() : line.find_first_not_of(" \t", j);
            if (i == std::string::npos) i = line.size();
        }
        // The label in single quotes, a quote inside doubled.
        if (i >= line.size() || line[i] != '\'') return bad("no label in single quotes after " + key);
        std::string label;
        bool closed = false;
        // 'Men''s age' becomes Men's age. At the closing quote i moves one past it, where the
        // check for trailing text starts.
        for (++i; i < line.size(); ++i) {
            if (line[i] != '\'') {
                label.push_back(line[i]);
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == '\'') {
                label.push_back('\'');
                ++i;
                continue;
            }
            closed = true;
            ++i;
            break;
        }
        if (!closed) return bad("the label has no closing quote");
        if (line.find_first_not_of(" \t", i) != std::string::npos)
            return bad("text after the label: " + line.substr(line.find_first_not_of(" \t", i)));
        if (is_block) {
            // emplace leaves an existing entry alone, so it->second is still the first label's
            // line.
            auto [it, fresh] = block_line.emplace(block, line_no);
            if (!fresh) return bad("block " + std::to_string(block) + " has a label already (line " + std::to_string(it->second) + ")");
            labels.blocks[block] = label;
        } else {
            auto [it, fresh] = cov_line.emplace(upper(key), line_no);
            if (!fresh) return bad(key + " has a label already (line " + std::to_string(it->second) + ")");
            labels.covariates[upper(key)] = label;
        }
    }
    return 0;
}

int read_labels(const std::string& path, Labels& labels, std::string& err) {
    std::string text;
    return read_whole_file(path, text, err) ? 1 : parse_labels(text, path, labels, err);
}

}  // namespace coxplot
