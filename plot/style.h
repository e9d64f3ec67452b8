// What the command line sets for every page: its size, font size and
// resolution, the labels, the title, the hazard axes and the chosen blocks.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace coxplot {

// Display labels from a labels file: covariates by name (any case), blocks
// by number.
struct Labels {
    std::map<std::string, std::string> covariates;  // the name in upper case -> label
    std::map<int, std::string> blocks;
    // The label of covariate `name`, or the name itself.
    std::string covariate(const std::string& name) const;
    // The label of block `b`, or "Block b".
    std::string block(int b) const;
};

// Reads a labels file: lines of NAME 'display label' and block N 'label'
// (a quote inside a label doubled), empty lines and lines beginning with #
// skipped. Returns 0, or 1 with `err` naming the file, the line and what is
// wrong with it.
int read_labels(const std::string& path, Labels& labels, std::string& err);
int parse_labels(const std::string& text, const std::string& name, Labels& labels, std::string& err);

struct Style {
    double width = 504;   // points (7 in)
    double height = 0;    // points; 0: each page as high as its content
    double dpi = 300;     // of a PNG
    double font = 9;      // the size of the text, in points
    bool shared_scale = false;  // one hazard axis for both panels
    std::string time_label = "Time";
    bool title_given = false;
    std::string title;    // instead of the results file's titles
    std::vector<int> blocks;  // the highlighted blocks, or empty: chosen by events
    double xlim[2] = {0, 0};  // the hazard-ratio axis, or 0, 0: chosen
    Labels labels;
    // The unit of the layout: the page is laid out for text of 12, scaled.
    double em() const { return font / 12; }
};

// The title of a page: --title, else the results file's, else "Model N".
std::string page_title(const Style& st, const std::string& from_results, int model);

}  // namespace coxplot
