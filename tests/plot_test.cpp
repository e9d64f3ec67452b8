// The plotting program: where its PNGs put the reference line, the interval
// ends and the hazard steps (read back through cairo) at a chosen size and
// resolution; the labels and numbers of its SVGs, read as <text> elements
// with an XML parser; the legend of many blocks; its PDF pages; its messages
// on bad options and input; and the readers of the results, hazard and
// labels files.
#include <cairo.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/curves.h"
#include "plot/forest.h"
#include "plot/hazard.h"
#include "plot/phplot.h"
#include "plot/residuals.h"
#include "plot/results.h"
#include "plot/style.h"
#include "plot/survival.h"
#include "tests/support.h"

using namespace coxtest;

namespace {

ProgramRun plot(const TempDir& d, const std::vector<std::string>& args) {
    return run_command(COXSURVEY_PLOT_BIN, d, args);
}

std::string fixture(const std::string& name) { return source_path("tests/plot/" + name).string(); }

// A page of 960 points, text of 12 points (the layout's own unit, em 1) and
// a PNG of one pixel a point: the geometry below is in those units.
const std::vector<std::string> kUnit = {"--width=960pt", "--font-size=12"};
std::vector<std::string> unit_args(std::vector<std::string> args, bool png = false) {
    std::vector<std::string> a = kUnit;
    if (png) a.push_back("--dpi=72");
    a.insert(a.end(), args.begin(), args.end());
    return a;
}

// A PNG read back through cairo.
struct Image {
    cairo_surface_t* s = nullptr;
    int w = 0, h = 0;
    explicit Image(const std::string& path) {
        s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            w = cairo_image_surface_get_width(s);
            h = cairo_image_surface_get_height(s);
        }
    }
    ~Image() { cairo_surface_destroy(s); }
    void rgb(int x, int y, int c[3]) const {
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        c[0] = int((p >> 16) & 255), c[1] = int((p >> 8) & 255), c[2] = int(p & 255);
    }
    bool blue(int x, int y) const {  // the colour of the intervals, or a blend of it with white
        int c[3];
        rgb(x, y, c);
        return c[2] - c[0] > 40;
    }
    bool near(int x, int y, const int want[3]) const {
        int c[3];
        rgb(x, y, c);
        return std::abs(c[0] - want[0]) + std::abs(c[1] - want[1]) + std::abs(c[2] - want[2]) < 60;
    }
    long non_white() const {
        long n = 0;
        int c[3];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgb(x, y, c);
                n += c[0] + c[1] + c[2] < 3 * 250;
            }
        return n;
    }
};

// Widths of texts as the plotter measures them (DejaVu Sans, unhinted).
double width_of(const std::string& s, double size, bool bold = false) {
    cairo_t* cr = coxplot::measuring_context();
    coxplot::set_font(cr, size, bold);
    double w = coxplot::text_width(cr, s);
    cairo_destroy(cr);
    return w;
}

// The plot area of a forest page, from its columns: the names (the widest
// name or the bold header "Covariate", at most 35 % of the width inside the
// margins less the gap of 16) after the margin of 24 and before a gap of 16;
// the numbers (the widest row or the bold header "HR (95% CI)") after
// a gap of 16 and before the right margin. All at em 1 on a page 960 wide.
struct PlotArea {
    double px0, px1;
};
PlotArea forest_area(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    double n = width_of("Covariate", 12, true), v = width_of("HR (95% CI)", 12, true);
    for (const auto& s : names) n = std::max(n, width_of(s, 12));
    for (const auto& s : values) v = std::max(v, width_of(s, 12));
    n = std::min(n, 0.35 * (960 - 48) - 16);
    return {24 + n + 16, 960 - 24 - v - 16};
}

// The forest page of tests/plot/forest.json, model 1, worked by hand. The
// robust values, with two decimals in each column (the smallest hazard ratio
// 0.5 and the smallest end 0.1 show two digits with two):
const std::vector<std::string> kNames = {"AGE50", "MALE", "SBP10", "SMOKE", "DIAB"};
const std::vector<std::string> kValues = {"0.50 (0.20, 1.25)", "3.00 (1.50, 10.00)", "0.70 (0.10, 5.00)",
                                          "1.20 (0.90, inf)", "1.10 (interval undefined)"};
// The rows reach 0.1 .. 10, and none alone takes half the axis: the axis is
// 0.1 .. 10 (ticks 1-2-5, the finest set of at most 11 ticks), so
// x(v) = px0 + (log10 v + 1) / 2 x (px1 - px0). The heading has one title
// line and one line of information (baselines 34, 54); the rows begin 40
// below at 94 and are 26 high, so row i has its centre at 107 + 26 i; the
// page is 94 + 5 x 26 + 54 = 278 high.
const PlotArea kForest = forest_area(kNames, kValues);
double fx(double v) { return kForest.px0 + (std::log10(v) + 1) / 2 * (kForest.px1 - kForest.px0); }
int row_y(int i) { return 107 + 26 * i; }

// Leftmost and rightmost columns of the interval colour in row y.
std::pair<int, int> blue_extent(const Image& im, int y) {
    int lo = -1, hi = -1;
    for (int x = 0; x < im.w; ++x)
        if (im.blue(x, y)) {
            if (lo < 0) lo = x;
            hi = x;
        }
    return {lo, hi};
}

// The centre of the grey-to-black reference line in row y, weighted by how
// dark each column is, between x0 and x1.
double dark_centre(const Image& im, int y, int x0, int x1) {
    double sum = 0, at = 0;
    for (int x = x0; x < x1; ++x) {
        int c[3];
        im.rgb(x, y, c);
        if (std::abs(c[0] - c[2]) > 20) continue;  // not grey
        double d = 255 - c[0];
        sum += d;
        at += d * (x + 0.5);
    }
    return sum > 0 ? at / sum : -1;
}

TEST(PlotForest, PngPlacesTheReferenceLineAndTheIntervalEndsOnTheAxisMapping) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({"--model=1", fixture("forest.json"), "-o", "f.png"}, true));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f.png\n");
    Image im((d / "f.png").string());
    ASSERT_EQ(im.w, 960);
    ASSERT_EQ(im.h, 278);
    EXPECT_GT(im.non_white(), 5000);

    // The reference line at 1, 1.5 wide, seen below the last row's square,
    // where no interval runs.
    EXPECT_NEAR(dark_centre(im, 221, int(fx(1)) - 6, int(fx(1)) + 7), fx(1), 0.2);

    struct Row {
        int i;
        double lo, hi;
    };
    // AGE50 [0.2, 1.25], MALE [1.5, 10], SBP10 [0.1, 5]; SMOKE [0.9, infinity]
    // runs to the plot area's right edge and ends in an arrow.
    for (Row w : {Row{0, fx(0.2), fx(1.25)}, Row{1, fx(1.5), fx(10)}, Row{2, fx(0.1), fx(5)},
                  Row{3, fx(0.9), kForest.px1}}) {
        auto [lo, hi] = blue_extent(im, row_y(w.i));
        EXPECT_NEAR(lo + 0.5, w.lo, 1.0) << "row " << w.i;
        EXPECT_NEAR(hi + 0.5, w.hi, 1.0) << "row " << w.i;
    }
    // SMOKE's arrow: 9 high 8 before the edge, a line 2 high before it.
    EXPECT_TRUE(im.blue(int(kForest.px1) - 5, row_y(3) - 3));
    EXPECT_FALSE(im.blue(int(kForest.px1) - 25, row_y(3) - 3));
    // DIAB, interval undefined: the square alone, 9 wide about x(1.1).
    auto [lo, hi] = blue_extent(im, row_y(4));
    EXPECT_NEAR(lo + 0.5, fx(1.1) - 4.5, 1);
    EXPECT_NEAR(hi + 0.5, fx(1.1) + 4.5, 1);
}

TEST(PlotForest, ThePngOfTheDefaultSizeIsSevenInchesAtThreeHundredDpi) {
    // 504 points at 300 dpi: 2100 pixels, 300 / 72 a point. Text of 9 points
    // scales the layout by 0.75: heading baselines 25.5 and 40.5, the rows
    // from 70.5, 19.5 high; the page 70.5 + 5 x 19.5 + 40.5 = 208.5, so 209
    // points and 871 pixels.
    TempDir d;
    ProgramRun r = plot(d, {"--model=1", fixture("forest.json"), "-o", "f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "f.png").string());
    ASSERT_EQ(im.w, 2100);
    ASSERT_EQ(im.h, int(std::ceil(209 * 300 / 72.0)));
    const double px = 300 / 72.0, em = 0.75;
    double n = width_of("Covariate", 9, true), v = width_of("HR (95% CI)", 9, true);
    for (const auto& s : kNames) n = std::max(n, width_of(s, 9));
    for (const auto& s : kValues) v = std::max(v, width_of(s, 9));
    const double px0 = (24 + 16) * em + n, px1 = 504 - (24 + 16) * em - v;
    auto x = [&](double hr) { return px * (px0 + (std::log10(hr) + 1) / 2 * (px1 - px0)); };
    // AGE50 [0.2, 1.25] in the first row, MALE [1.5, 10] in the second.
    for (auto [row, a, b] : {std::tuple{0, 0.2, 1.25}, std::tuple{1, 1.5, 10.0}}) {
        auto [lo, hi] = blue_extent(im, int(px * (70.5 + (row + 0.5) * 19.5)));
        EXPECT_NEAR(lo + 0.5, x(a), 2.0) << row;
        EXPECT_NEAR(hi + 0.5, x(b), 2.0) << row;
    }
}

TEST(PlotForest, ClassicalIntervalsOnRequest) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({"--classical", "--model=1", fixture("forest.json"), "-o", "c.png"}, true));
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "c.png").string());
    // The classical values run 0.25 .. 5: the axis is 0.2 .. 5 (ticks 1-2-5)
    // and x(v) = px0 + (log10 v - log10 0.2) / log10 25 x (px1 - px0).
    PlotArea a = forest_area(kNames, {"0.50 (0.25, 1.00)", "3.00 (2.00, 5.00)", "0.70 (0.30, 2.00)",
                                      "1.20 (0.80, 1.80)", "1.10 (0.60, 2.00)"});
    auto cx = [&](double v) { return a.px0 + (std::log10(v) - std::log10(0.2)) / std::log10(25.0) * (a.px1 - a.px0); };
    auto [lo, hi] = blue_extent(im, row_y(0));  // AGE50 [0.25, 1]
    EXPECT_NEAR(lo + 0.5, cx(0.25), 1.0);
    EXPECT_NEAR(hi + 0.5, cx(1), 1.0);
    std::tie(lo, hi) = blue_extent(im, row_y(4));  // DIAB [0.6, 2]: defined this time
    EXPECT_NEAR(lo + 0.5, cx(0.6), 1.0);
    EXPECT_NEAR(hi + 0.5, cx(2), 1.0);
}

// ---- SVG: every label is a <text> element with its font family and size.

struct Label {
    std::string text;
    double x = 0, y = 0;
    std::string anchor;  // "start", "middle", "end"
    double size = 0;
    bool bold = false;
    std::string family, transform;
};

struct SvgDoc {
    std::vector<Label> labels;
    bool in_text = false;
    double width = 0, height = 0;  // of the viewBox
};

const char* attr(const char** a, const char* name) {
    for (; *a; a += 2)
        if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
}

void XMLCALL svg_start(void* ud, const char* el, const char** a) {
    SvgDoc* doc = static_cast<SvgDoc*>(ud);
    auto get = [&](const char* n) { return attr(a, n) ? std::string(attr(a, n)) : std::string(); };
    if (std::strcmp(el, "svg") == 0) {
        std::sscanf(get("viewBox").c_str(), "0 0 %lf %lf", &doc->width, &doc->height);
    } else if (std::strcmp(el, "text") == 0) {
        Label l;
        l.x = std::atof(get("x").c_str());
        l.y = std::atof(get("y").c_str());
        l.anchor = get("text-anchor").empty() ? "start" : get("text-anchor");
        l.size = std::atof(get("font-size").c_str());
        l.bold = get("font-weight") == "bold";
        l.family = get("font-family");
        l.transform = get("transform");
        doc->labels.push_back(l);
        doc->in_text = true;
    }
}
void XMLCALL svg_end(void* ud, const char* el) {
    if (std::strcmp(el, "text") == 0) static_cast<SvgDoc*>(ud)->in_text = false;
}
void XMLCALL svg_chars(void* ud, const char* s, int n) {
    SvgDoc* doc = static_cast<SvgDoc*>(ud);
    if (doc->in_text) doc->labels.back().text.append(s, std::size_t(n));
}

SvgDoc parse_svg(const std::string& text) {
    SvgDoc doc;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &doc);
    XML_SetElementHandler(p, svg_start, svg_end);
    XML_SetCharacterDataHandler(p, svg_chars);
    EXPECT_EQ(XML_Parse(p, text.data(), int(text.size()), 1), XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    return doc;
}

std::vector<Label> svg_labels(const std::string& svg) { return parse_svg(svg).labels; }

const Label* find_label(const std::vector<Label>& ls, const std::string& text) {
    for (const Label& l : ls)
        if (l.text == text) return &l;
    return nullptr;
}

TEST(PlotForest, SvgHoldsTheNamesTheTickLabelsAndTheValuesAsText) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({"--model=1", fixture("forest.json"), "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    SvgDoc doc = parse_svg(read_file(d / "f.svg"));
    EXPECT_EQ(doc.width, 960);
    EXPECT_EQ(doc.height, 278);
    const std::vector<Label>& ls = doc.labels;
    for (const Label& l : ls) {  // renderers without the font take another
        EXPECT_EQ(l.family, "DejaVu Sans, sans-serif") << l.text;
        EXPECT_GT(l.size, 0) << l.text;
    }
    const Label* title = find_label(ls, "FIXTURE: FIVE COVARIATES ON AN AXIS FROM 0.1 TO 10");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size, 16);
    EXPECT_TRUE(title->bold);
    for (std::size_t k = 0; k < kNames.size(); ++k) {
        const Label* l = find_label(ls, kNames[k]);
        ASSERT_TRUE(l) << kNames[k];
        EXPECT_EQ(l->x, 24);
        EXPECT_EQ(l->y, row_y(int(k)) + 4);
        EXPECT_EQ(l->anchor, "start");
        const Label* v = find_label(ls, kValues[k]);
        ASSERT_TRUE(v) << kValues[k];
        EXPECT_NEAR(v->x, kForest.px1 + 16, 0.001);
        EXPECT_EQ(v->y, row_y(int(k)) + 4);
    }
    // Each tick label centred under its tick, 19 below the rows.
    for (double v : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        const Label* l = find_label(ls, coxplot::tick_label(v));
        ASSERT_TRUE(l) << v;
        EXPECT_EQ(l->anchor, "middle");
        EXPECT_NEAR(l->x, fx(v), 0.001) << v;
        EXPECT_EQ(l->y, 94 + 5 * 26 + 19);
    }
    EXPECT_TRUE(find_label(ls, "Hazard ratio (log scale)"));
    EXPECT_TRUE(find_label(ls, "HR (95% CI)"));
}

TEST(PlotForest, LongNamesTwentyRowsAndManyDecadesStayReadable) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({fixture("wide.json"), "-o", "w.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "w.svg"));
    // The name column grows to its limit, 35 % of 912 less the gap.
    const double names = 0.35 * 912 - 16;
    int rows = 0;
    bool cut = false;
    for (const Label& l : ls) {
        if (l.x != 24 || l.y < 110) continue;  // the names, under the column headers
        ++rows;
        EXPECT_LE(width_of(l.text, 12), names + 0.001) << l.text;
        if (l.text.rfind("A_VERY_LONG_COVARIATE", 0) == 0) {
            cut = true;
            EXPECT_EQ(l.text.substr(l.text.size() - 3), "...");
        }
    }
    EXPECT_EQ(rows, 20);
    EXPECT_TRUE(cut);
    // 0.001 .. 640, no row alone half the axis: a tick each decade, 0.001 ..
    // 1000, labels at least 8 apart.
    std::vector<const Label*> ticks;
    for (double v : {0.001, 0.01, 0.1, 1.0, 10.0, 100.0, 1000.0}) {
        ticks.push_back(find_label(ls, coxplot::tick_label(v)));
        ASSERT_TRUE(ticks.back()) << v;
    }
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GT(ticks[i]->x - ticks[i - 1]->x,
                  (width_of(ticks[i]->text, 10) + width_of(ticks[i - 1]->text, 10)) / 2 + 8);
    // The long title on two lines within the page.
    int title_lines = 0;
    for (const Label& l : ls)
        if (l.y < 60 && l.x == 24 && l.bold) {
            ++title_lines;
            EXPECT_LE(width_of(l.text, l.size, true), 960 - 48 + 0.001);
        }
    EXPECT_EQ(title_lines, 2);
    // The ends' smallest, 0.001, takes four decimals; the ratios' 0.2 two.
    EXPECT_TRUE(find_label(ls, "1.00 (interval undefined)"));
    EXPECT_TRUE(find_label(ls, "40.00 (2.5000, 640.0000)"));
    EXPECT_TRUE(find_label(ls, "1.05 (1.0300, 1.0700)"));
}

// A results file of one model with the given covariates: name, hazard ratio
// and its robust interval.
struct Cov {
    const char* name;
    double hr, lo, hi;
};
std::string results_json(const std::vector<Cov>& covs, const char* title = "T") {
    std::string s = "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"title\": \"" +
                    std::string(title) + "\", \"covariates\": [";
    for (std::size_t k = 0; k < covs.size(); ++k) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s{\"name\": \"%s\", \"estimate\": %.17g, \"hazard_ratio\": %.17g, "
                      "\"hr_ci_robust\": [%.17g, %.17g]}", k ? ", " : "", covs[k].name, std::log(covs[k].hr),
                      covs[k].hr, covs[k].lo, covs[k].hi);
        s += buf;
    }
    return s + "]}]}";
}

TEST(PlotForest, OneRowThatWouldSqueezeTheOthersEndsInArrowsWithItsValues) {
    // Three rows within 0.7 .. 1.6 and one of 21.6 (5, 90): beside it the
    // three would have 0.36 of 2.11 decades. It is left to the arrows: the
    // axis covers 0.7 .. 1.6, from tick to tick 0.7 .. 2 (1-1.2-1.5-2-..., the
    // finest set that fits), the row's square a hollow arrow at the right
    // edge and its upper end printed there.
    TempDir d;
    write_file(d / "r.json", results_json({{"A", 1.0, 0.8, 1.3}, {"B", 1.2, 0.9, 1.6}, {"C", 0.9, 0.7, 1.1},
                                           {"OUT", 21.6, 5, 90}}));
    ProgramRun r = plot(d, unit_args({"r.json", "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "f.svg"));
    const std::vector<std::string> values = {"1.00 (0.80, 1.30)", "1.20 (0.90, 1.60)", "0.90 (0.70, 1.10)",
                                             "21.60 (5.00, 90.00)"};
    for (const std::string& v : values) EXPECT_TRUE(find_label(ls, v)) << v;
    PlotArea a = forest_area({"A", "B", "C", "OUT"}, values);
    const Label* end = find_label(ls, "90.00");
    ASSERT_TRUE(end);
    EXPECT_NEAR(end->x, a.px1, 0.001);
    EXPECT_EQ(end->anchor, "end");
    EXPECT_EQ(end->y, row_y(3) - 6);
    EXPECT_FALSE(find_label(ls, "5.00"));  // past the axis on the same side: no arrow of its own
    const Label* lo = find_label(ls, "0.7");
    const Label* hi = find_label(ls, "2");
    ASSERT_TRUE(lo && hi);
    EXPECT_NEAR(lo->x, a.px0, 0.001);
    EXPECT_NEAR(hi->x, a.px1, 0.001);

    // --xlim sets the axis itself, its ends those values.
    r = plot(d, unit_args({"--xlim=0.5,100", "r.json", "-o", "x.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ls = svg_labels(read_file(d / "x.svg"));
    EXPECT_FALSE(find_label(ls, "90.00"));
    for (double v : {1.0, 10.0, 100.0}) {
        const Label* t = find_label(ls, coxplot::tick_label(v));
        ASSERT_TRUE(t) << v;
        EXPECT_NEAR(t->x, a.px0 + (std::log10(v) - std::log10(0.5)) / std::log10(200.0) * (a.px1 - a.px0), 0.001);
    }
}

TEST(PlotForest, OneCovariateKeepsTheReferenceLineInside) {
    // HR 0.8 (0.7, 0.95): without room the axis would end at 1. It runs to
    // 1.25 at least (a factor 1.25 beyond 1), and its ticks enclose that.
    TempDir d;
    write_file(d / "r.json", results_json({{"A", 0.8, 0.7, 0.95}}));
    ProgramRun r = plot(d, unit_args({"r.json", "-o", "f.png"}, true));
    ASSERT_EQ(r.status, 0) << r.err;
    double vmin, vmax;
    coxplot::chosen_limits({0.8}, {0.7}, {0.95}, vmin, vmax);
    EXPECT_NEAR(vmin, 0.7, 1e-12);
    EXPECT_NEAR(vmax, 1.25, 1e-12);
    std::vector<Label> ls;
    r = plot(d, unit_args({"r.json", "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    ls = svg_labels(read_file(d / "f.svg"));
    PlotArea a = forest_area({"A"}, {"0.80 (0.70, 0.95)"});
    const Label* one = find_label(ls, "1");
    ASSERT_TRUE(one);
    EXPECT_GT(one->x, a.px0 + 0.1 * (a.px1 - a.px0));
    EXPECT_LT(one->x, a.px1 - 0.1 * (a.px1 - a.px0));
}

TEST(PlotForest, LabelsAndTitleFromTheCommandLine) {
    TempDir d;
    write_file(d / "labels.txt", "# display labels\r\nAGE50 'Age (per year over 50)'\r\nmale 'Men''s excess'\r\n\r\n"
                                 "block 2 'Women'\r\n");
    ProgramRun r = plot(d, unit_args({"--labels=labels.txt", "--title=Figure 2: CHD & <risk> \xef\xbf\xbf", "--model=1",
                                      fixture("forest.json"), "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "f.svg"));
    // XML's own characters kept; U+FFFF, which XML does not allow, a '?'.
    EXPECT_TRUE(find_label(ls, "Figure 2: CHD & <risk> ?"));
    EXPECT_FALSE(find_label(ls, "FIXTURE: FIVE COVARIATES ON AN AXIS FROM 0.1 TO 10"));
    const Label* age = find_label(ls, "Age (per year over 50)");
    ASSERT_TRUE(age);
    EXPECT_EQ(age->y, row_y(0) + 4);
    EXPECT_TRUE(find_label(ls, "Men's excess"));
    EXPECT_TRUE(find_label(ls, "SBP10"));  // no label: the name
    EXPECT_FALSE(find_label(ls, "AGE50"));
}

TEST(PlotForest, RowsTakeTwoLinesForALongLabelAndSpreadOverAGivenHeight) {
    // The label is wider than the name column's limit, 0.35 x 912 - 16: its
    // words go on two lines 14 apart about the row's centre line, and every
    // row is 38 high: row i's centre at 94 + 19 + 38 i.
    TempDir d;
    const std::string label = "Age in whole years over fifty at the time of the baseline interview";
    ASSERT_GT(width_of(label, 12), 0.35 * 912 - 16);
    write_file(d / "l.txt", "AGE50 '" + label + "'\n");
    ProgramRun r = plot(d, unit_args({"--labels=l.txt", "--model=1", fixture("forest.json"), "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    SvgDoc doc = parse_svg(read_file(d / "f.svg"));
    std::vector<const Label*> lines;
    for (const Label& l : doc.labels)
        if (l.x == 24 && l.y > 100 && l.y < 130) lines.push_back(&l);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->text + " " + lines[1]->text, label);
    EXPECT_EQ(lines[0]->y, 113 + 4 - 7);
    EXPECT_EQ(lines[1]->y, 113 + 4 + 7);
    const Label* male = find_label(doc.labels, "MALE");
    ASSERT_TRUE(male);
    EXPECT_EQ(male->y, 113 + 38 + 4);
    EXPECT_EQ(doc.height, 94 + 5 * 38 + 54);

    // A page higher than that: the rows share what the heading and the axis
    // leave, (400 - 94 - 54) / 5 = 50.4 each.
    r = plot(d, unit_args({"--height=400pt", "--model=1", fixture("forest.json"), "-o", "h.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    doc = parse_svg(read_file(d / "h.svg"));
    EXPECT_EQ(doc.height, 400);
    male = find_label(doc.labels, "MALE");
    ASSERT_TRUE(male);
    EXPECT_NEAR(male->y, 94 + 1.5 * 50.4 + 4, 0.001);
}

// ---- Hazard curves. tests/plot/hazard.haz, model 2: block 1 steps to 0.1 at
// time 2 and 0.25 at 4 (null), 0.2 and 0.5 (baseline), ends at 10; block 2
// starts at 1, steps to 0.4 at 3 and 1 at 6 (null), 0.3 and 0.75, ends at 8.
// At em 1 on 960 points: the heading's baselines 34 and 54, the legend's one
// row 26 below, the plot areas 8 + 28 below it from 116; side by side, each
// (960 - 90 - 90 - 24) / 2 = 378 wide from 90 and 558, and 0.85 x 378 =
// 321.3 high, to 437.3; the page ends 62 below, at 500. Time axis 0 .. 10
// (ticks 1), 37.8 a unit. Each panel's own hazard axis by default: the null
// hazard's 0 .. 1.2 (1.04 x the highest step, ticks 0.2; 0.1 would make 12),
// the baseline's 0 .. 0.8 (ticks 0.1); both 0 .. 1.2 with --scale=shared.
constexpr double kTop = 116, kPanel = 321.3, kBottom = kTop + kPanel;

TEST(PlotCurves, PngStepsLieWhereTheAxesPutThem) {
    for (bool shared : {false, true}) {
        TempDir d;
        std::vector<std::string> args = {"--model=2", fixture("forest.json"), fixture("hazard.haz"), "-o", "h.png"};
        if (shared) args.insert(args.begin(), "--scale=shared");
        ProgramRun r = plot(d, unit_args(args, true));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "h-forest-2.png\nh-hazard-2.png\n");
        Image im((d / "h-hazard-2.png").string());
        ASSERT_EQ(im.w, 960);
        ASSERT_EQ(im.h, 500);
        EXPECT_GT(im.non_white(), 5000);
        const int blue[3] = {0, 114, 178}, red[3] = {213, 94, 0};
        const double right_top = shared ? 1.2 : 0.8;
        struct Step {
            const int* colour;
            double x, h, axis_top;
        };
        for (Step s : {Step{blue, 90 + 37.8 * 3.5, 0.1, 1.2}, Step{red, 90 + 37.8 * 7, 1.0, 1.2},
                       Step{blue, 558 + 37.8 * 5, 0.5, right_top}, Step{red, 558 + 37.8 * 4.5, 0.3, right_top}}) {
            int x = int(s.x) + 1;  // clear of the gridline at whole times
            std::vector<int> ys;
            for (int y = 100; y < 460; ++y)
                if (im.near(x, y, s.colour)) ys.push_back(y);
            ASSERT_FALSE(ys.empty()) << s.x;
            double mid = (ys.front() + ys.back() + 1) / 2.0;
            EXPECT_NEAR(mid, kBottom - kPanel * s.h / s.axis_top, 1.0) << s.x << (shared ? " shared" : " free");
            EXPECT_LE(ys.back() - ys.front(), 2) << s.x;  // one line 2 units wide
        }
    }
}

// A PDF's pages in order: the sizes of their media boxes.
std::vector<std::string> media_boxes(const std::string& pdf) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = pdf.find("/MediaBox", at)) != std::string::npos; at += 9)
        out.push_back(pdf.substr(at + 9, pdf.find(']', at) - at - 9));
    return out;
}

TEST(PlotCurves, FourBlocksFourColoursAndAPdfOfEveryPageInOneSize) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({fixture("wide.json"), fixture("blocks4.haz"), "-o", "b.png"}, true));
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "b-hazard-3.png").string());
    // The long title on two lines: everything 20 lower than above.
    ASSERT_EQ(im.h, 520);
    int found = 0;
    for (int k = 0; k < 4; ++k) {
        double rgb[3];
        coxplot::block_colour(k, rgb);
        int want[3] = {int(std::lround(rgb[0] * 255)), int(std::lround(rgb[1] * 255)), int(std::lround(rgb[2] * 255))};
        bool seen = false;
        for (int y = int(kTop) + 24; y < int(kBottom) + 20 && !seen; ++y)
            for (int x = 560; x < 930 && !seen; ++x) seen = im.near(x, y, want);
        found += seen;
    }
    EXPECT_EQ(found, 4);

    // Three pages of different heights: in a PDF each the width asked for
    // and the height of the highest, drawn one by one as SVG.
    r = plot(d, {"--model=all", fixture("forest.json"), fixture("hazard.haz"), "-o", "all.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = plot(d, {"--model=all", fixture("forest.json"), fixture("hazard.haz"), "-o", "all.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    double highest = 0;
    std::vector<double> heights;
    for (const char* f : {"all-forest-1.svg", "all-forest-2.svg", "all-hazard-2.svg"}) {
        SvgDoc doc = parse_svg(read_file(d / f));
        EXPECT_EQ(doc.width, 504) << f;
        heights.push_back(doc.height);
        highest = std::max(highest, doc.height);
    }
    EXPECT_NE(heights[0], heights[2]);
    std::string pdf = read_file(d / "all.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    char want[64];
    std::snprintf(want, sizeof want, " [ 0 0 504 %g ", highest);
    EXPECT_EQ(media_boxes(pdf), std::vector<std::string>(3, want));
    // And at another width, in centimetres.
    r = plot(d, {"--model=all", "--width=16cm", fixture("forest.json"), fixture("hazard.haz"), "-o", "cm.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> boxes = media_boxes(read_file(d / "cm.pdf"));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].substr(0, 14), " [ 0 0 453.543");  // 16 / 2.54 x 72 = 453.5433
    EXPECT_EQ(boxes[1], boxes[0]);
    EXPECT_EQ(boxes[2], boxes[0]);
}

// A record of the hazard file as its layout writes it (I3, 1X, I8, 3(1X,
// E15.8), 2(1X, I8), 2(1X, E15.8)); a block's first record counts nothing at
// risk and no events.
std::string hazard_line(int model, int block, const char* time, int at_risk, int events,
                        const char* hazard = "0.10000000E+00") {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%3d %8d %15s %15s %15s %8d %8d %15s %15s\r\n", model, block, time, hazard, hazard,
                  at_risk, events, "0.10000000E+01", "0.10000000E+01");
    return buf;
}

// A hazard file of model 1 with n blocks; block b has e(b) events at time 2.
std::string many_blocks(int n, const std::function<int(int)>& e) {
    std::string s;
    for (int b = 1; b <= n; ++b)
        s += hazard_line(1, b, "0.00000000E+00", 0, 0) + hazard_line(1, b, "0.20000000E+01", 50, e(b), "0.20000000E+00");
    return s;
}

// The legend's entries in an SVG of the hazard page: the texts beside the
// swatches, at x = 24 + 30 + a column's width, on the legend's rows.
std::vector<std::string> legend_of(const std::vector<Label>& ls) {
    std::vector<std::string> out;
    for (const Label& l : ls)
        if (l.text.rfind("Block ", 0) == 0 || l.text.rfind("other blocks (", 0) == 0) out.push_back(l.text);
    return out;
}

// The height of each plot area: from the hazard axis's lowest tick label
// (at its 0) to its highest (at the axis's end), both right of x = 82.
std::vector<double> panel_heights(const std::vector<Label>& ls) {
    std::map<double, std::pair<double, double>> by_x;
    for (const Label& l : ls)
        if (l.anchor == "end") {
            auto [it, fresh] = by_x.try_emplace(l.x, l.y, l.y);
            it->second = {std::min(it->second.first, l.y), std::max(it->second.second, l.y)};
        }
    std::vector<double> out;
    for (auto& [x, ys] : by_x) out.push_back(ys.second - ys.first);
    return out;
}

TEST(PlotCurves, TheLegendOfTwoEightTwentyEightAndTwoHundredBlocks) {
    struct Case {
        int blocks;
        std::vector<std::string> legend;
    };
    // Events: up to 8 blocks e(b) = b; 28 and 200 blocks e(b) = (37 b mod n) + 1,
    // each count once (37 is prime to both), so the 8 with the most are
    // those of n - 7 .. n events.
    auto e = [](int n) { return [n](int b) { return n <= 8 ? b : (37 * b) % n + 1; }; };
    auto expected = [&](int n) {
        std::vector<std::pair<int, int>> ev;  // (events, block)
        for (int b = 1; b <= n; ++b) ev.push_back({e(n)(b), b});
        std::vector<std::string> out;
        std::vector<int> top;
        std::sort(ev.rbegin(), ev.rend());
        for (int k = 0; k < std::min(n, 8); ++k) top.push_back(ev[std::size_t(k)].second);
        std::sort(top.begin(), top.end());
        for (int b : top)
            out.push_back("Block " + std::to_string(b) + " (" + std::to_string(e(n)(b)) + (e(n)(b) == 1 ? " event)" : " events)"));
        if (n > 8) out.push_back("other blocks (" + std::to_string(n - 8) + ")");
        return out;
    };
    std::vector<double> panels;
    for (int n : {2, 8, 28, 200}) {
        TempDir d;
        write_file(d / "r.json", results_json({{"A", 1.5, 1.0, 2.25}}));
        write_file(d / "h.haz", many_blocks(n, e(n)));
        ProgramRun r = plot(d, unit_args({"r.json", "h.haz", "-o", "h.svg"}));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Label> ls = svg_labels(read_file(d / "h-hazard-1.svg"));
        std::vector<std::string> legend = legend_of(ls);
        EXPECT_EQ(legend, expected(n)) << n << " blocks";
        EXPECT_LE(legend.size(), 10u);
        EXPECT_EQ(legend.size(), std::size_t(std::min(n, 9)));
        // The panels keep their size, however long the legend.
        for (double h : panel_heights(ls)) EXPECT_NEAR(h, kPanel, 0.01) << n << " blocks";
    }
    // The 28 blocks' highest counts, by hand: 37 b = 9 b (mod 28), and at
    // b = 3 k, 27 k = -k (mod 28): blocks 3, 6, ..., 24 have 28, 27, ..., 21
    // events.
    std::vector<std::string> by_hand;
    for (int k = 1; k <= 8; ++k)
        by_hand.push_back("Block " + std::to_string(3 * k) + " (" + std::to_string(29 - k) + " events)");
    by_hand.push_back("other blocks (20)");
    EXPECT_EQ(expected(28), by_hand);

    // --blocks chooses the coloured ones, in the file's order.
    TempDir d;
    write_file(d / "r.json", results_json({{"A", 1.5, 1.0, 2.25}}));
    write_file(d / "h.haz", many_blocks(28, e(28)));
    write_file(d / "labels.txt", "block 7 'Region seven'\n");
    ProgramRun r = plot(d, unit_args({"--blocks=7,1,3", "--labels=labels.txt", "--time-label=Years since baseline",
                                      "r.json", "h.haz", "-o", "b.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "b-hazard-1.svg"));
    EXPECT_EQ(legend_of(ls), (std::vector<std::string>{"Block 1 (10 events)", "Block 3 (28 events)", "other blocks (25)"}));
    EXPECT_TRUE(find_label(ls, "Region seven (8 events)"));
    int time_titles = 0;
    for (const Label& l : ls) time_titles += l.text == "Years since baseline";
    EXPECT_EQ(time_titles, 2);
}

// On a narrow page (--size=single: 3.5 in, text of 8 points) the two panels
// stand one above the other, each as wide as the page allows.
TEST(PlotCurves, SingleColumnStacksThePanels) {
    TempDir d;
    ProgramRun r = plot(d, {"--size=single", "--model=2", fixture("forest.json"), fixture("hazard.haz"), "-o", "s.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    SvgDoc doc = parse_svg(read_file(d / "s-hazard-2.svg"));
    EXPECT_EQ(doc.width, 252);
    const Label* null_title = find_label(doc.labels, "Null hazard (Nelson-Aalen)");
    const Label* base_title = find_label(doc.labels, "Baseline hazard (fitted model)");
    ASSERT_TRUE(null_title && base_title);
    const double em = 8.0 / 12;
    EXPECT_NEAR(null_title->x, 90 * em, 0.001);
    EXPECT_NEAR(base_title->x, 90 * em, 0.001);
    // One plot area, its ticks and the title of the next between them.
    const double pw = 252 - (90 + 24) * em;
    EXPECT_NEAR(base_title->y - null_title->y, 0.62 * pw + (62 + 28) * em, 0.001);
}

// ---- Other renderers: librsvg draws the SVG's text in its own way, and
// poppler makes every page of a PDF the same size.
TEST(PlotRenderers, RsvgShowsTheTextAndPopplerPagesAreOneSize) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({"--model=1", fixture("forest.json"), "-o", "f.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command("/bin/sh", d, {"-c", "rsvg-convert -d 72 -p 72 -o f.png f.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "f.png").string());
    ASSERT_EQ(im.w, 960);
    ASSERT_EQ(im.h, 278);
    // Dark pixels of letters where the title (baseline 34, 16 high), a name
    // (AGE50, baseline 111) and its numbers are drawn, none above the title.
    auto dark = [&](int x0, int y0, int x1, int y1) {
        int n = 0, c[3];
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                im.rgb(x, y, c);
                n += c[0] + c[1] + c[2] < 300;
            }
        return n;
    };
    EXPECT_GT(dark(24, 20, 400, 36), 300);
    EXPECT_GT(dark(24, 101, 24 + int(width_of("AGE50", 12)), 112), 30);
    EXPECT_GT(dark(int(kForest.px1) + 16, 101, 950, 112), 60);
    EXPECT_EQ(dark(0, 0, 960, 18), 0);

    r = plot(d, {"--model=all", fixture("forest.json"), fixture("hazard.haz"), "-o", "all.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_command("/bin/sh", d, {"-c", "pdftoppm -r 72 -png all.pdf page"});
    ASSERT_EQ(r.status, 0) << r.err;
    int pages = 0;
    for (const char* f : {"page-1.png", "page-2.png", "page-3.png"}) {
        Image p((d / f).string());
        EXPECT_EQ(p.w, 504) << f;
        EXPECT_EQ(p.h, 283) << f;  // the hazard page's height, the highest
        pages += p.w > 0;
    }
    EXPECT_EQ(pages, 3);
}

// ---- Bad input: a message, exit 1, nothing written.
TEST(PlotErrors, EachGetsAMessageAndExitOne) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string file, content;  // written to the working directory first
        std::string message;
    };
    const std::string res = fixture("forest.json"), haz = fixture("hazard.haz");
    const std::string bad_record = "  2        1  0.10000000E+01  0.10000000E+00\r\n";
    std::vector<Case> cases = {
        {"no results file", {"nothere.json", "-o", "f.png"}, "", "", "nothere.json: cannot be read"},
        {"not JSON", {"r.json", "-o", "f.png"}, "r.json", "{\"program\": \"coxsurvey\", ", "r.json: not a valid JSON document"},
        {"another program's JSON", {"r.json", "-o", "f.png"}, "r.json", "{\"program\": \"other\", \"format\": 1, \"models\": []}",
         "not a coxsurvey results file"},
        {"unknown format", {"r.json", "-o", "f.png"}, "r.json", "{\"program\": \"coxsurvey\", \"format\": 2, \"models\": []}",
         "results format 2 is not known"},
        {"an interval of one number", {"r.json", "-o", "f.png"}, "r.json",
         "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"covariates\": "
         "[{\"name\": \"A\", \"estimate\": 0, \"hr_ci_robust\": [1]}]}]}",
         "model 1, covariate 1: \"hr_ci_robust\" is not a pair"},
        {"a model number that does not exist", {"--model=7", res, "-o", "f.png"}, "", "", "model 7 is not in"},
        {"no model", {"r.json", "-o", "f.png"}, "r.json", "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": []}",
         "holds no model"},
        {"no hazard file", {res, "nothere.haz", "-o", "f.png"}, "", "", "nothere.haz: cannot be read"},
        {"a short hazard record", {res, "h.haz", "-o", "f.png"}, "h.haz", bad_record,
         "h.haz: line 1: not a cumulative hazard record (4 fields, 9 expected)"},
        {"a model without hazard records", {"--model=1", res, haz, "-o", "f.png"}, "", "", "model 1 has no records in"},
        {"an unknown extension", {res, "-o", "f.jpg"}, "", "", "f.jpg: the figure's name must end in .png, .svg or .pdf"},
        {"no figure named", {res}, "", "", "no figure file named"},
        {"an existing figure", {"--model=1", res, "-o", "f.png"}, "f.png", "keep", "f.png: exists; an output file is never overwritten"},
        {"one of the pages' files exists", {res, haz, "-o", "f.png"}, "f-hazard-2.png", "keep",
         "f-hazard-2.png: exists; an output file is never overwritten"},
        {"two models numbered 1", {"r.json", "-o", "f.png"}, "r.json",
         "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"covariates\": []}, "
         "{\"model\": 2, \"covariates\": []}, {\"model\": 1, \"covariates\": []}]}",
         "r.json: model 1 appears twice (model entries 1 and 3)"},
        {"two runs appended, none chosen", {res, "h.haz", "-o", "f.png"}, "h.haz", read_file(haz) + read_file(haz),
         "h.haz: line 9: model 2, block 1 appears again (its records began at line 1): the file likely holds 2 runs"},
        {"a run the file does not hold", {"--run=2", res, haz, "-o", "f.png"}, "", "", "--run=2: the file holds 1 run"},
        {"a run without a hazard file", {"--run=1", res, "-o", "f.png"}, "", "",
         "--run=1 picks a run of a hazard file, and none is named"},
        {"a run that is not a number", {"--run=0", res, haz, "-o", "f.png"}, "", "", "--run=0: not a run number"},
        // The page, its text and its resolution.
        {"a size that is neither", {"--size=triple", res, "-o", "f.png"}, "", "", "--size=triple: single (3.5 in) or double (7 in)"},
        {"a size and a width", {"--size=single", "--width=3in", res, "-o", "f.png"}, "", "", "--size and --width exclude each other"},
        {"a width in an unknown unit", {"--width=3ft", res, "-o", "f.png"}, "", "",
         "--width=3ft: not a width of 2 to 40 in (a number and in, cm, mm or pt)"},
        {"a width too narrow", {"--width=40mm", res, "-o", "f.png"}, "", "", "--width=40mm: not a width of 2 to 40 in"},
        {"a width of nothing", {"--width=in", res, "-o", "f.png"}, "", "", "--width=in: not a width"},
        {"a height too low", {"--height=0.5", res, "-o", "f.png"}, "", "", "--height=0.5: not a height of 1 to 40 in"},
        {"a font too small", {"--font-size=2", res, "-o", "f.png"}, "", "", "--font-size=2: not a size of 4 to 36 points"},
        {"a resolution too low", {"--dpi=10", res, "-o", "f.png"}, "", "", "--dpi=10: not a resolution of 30 to 2400 dots per inch"},
        {"a resolution for an SVG", {"--dpi=300", res, "-o", "f.svg"}, "", "",
         "--dpi=300 sets the resolution of a PNG; f.svg is not one"},
        {"a PNG past cairo's limit", {"--width=40in", "--dpi=1200", res, "-o", "f.png"}, "", "",
         "dpi is more than 32767 pixels a side: lower --dpi"},
        {"a forest page higher than asked", {"--model=1", "--height=2in", res, "-o", "f.png"}, "", "",
         "--height: the forest plot of model 1 needs at least 2.90 in"},
        {"a hazard page with no room for its panels", {"--height=2.2in", "r.json", haz, "-o", "f.pdf"}, "r.json",
         "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 2, \"covariates\": []}]}",
         "--height: the hazard page of model 2 needs at least 2.48 in"},
        // Labels and axes.
        {"a scale that is neither", {"--scale=log", res, haz, "-o", "f.png"}, "", "", "--scale=log: free or shared"},
        {"blocks that are not numbers", {"--blocks=1,x", res, haz, "-o", "f.png"}, "", "",
         "--blocks=1,x: not a list of block numbers B,B,..."},
        {"nine blocks", {"--blocks=1,2,3,4,5,6,7,8,9", res, haz, "-o", "f.png"}, "", "", "at most 8 blocks in colour"},
        {"a block twice", {"--blocks=2,1,2", res, haz, "-o", "f.png"}, "", "", "--blocks=2,1,2: block 2 twice"},
        {"blocks without a hazard file", {"--blocks=1", res, "-o", "f.png"}, "", "",
         "--blocks=1 chooses blocks of the hazard curves, and no hazard file is named"},
        {"a block the model does not have", {"--blocks=1,9", res, haz, "-o", "f.png"}, "", "", "--blocks: model 2 has no block 9"},
        {"an axis without 1", {"--xlim=2,10", res, "-o", "f.png"}, "", "",
         "--xlim=2,10: LO and HI must enclose 1, the reference line"},
        {"an axis of one number", {"--xlim=0.5", res, "-o", "f.png"}, "", "", "--xlim=0.5: not two numbers LO,HI"},
        {"no labels file", {"--labels=nothere.txt", res, "-o", "f.png"}, "", "", "nothere.txt: cannot be read"},
        {"a labels option without its file", {"--labels=", res, "-o", "f.png"}, "", "", "--labels= names no labels file"},
        {"a model option without its number", {"--model=", res, "-o", "f.png"}, "", "", "--model=: not a model number"},
        {"a width option without its length", {"--width=", res, "-o", "f.png"}, "", "", "--width=: not a width"},
        {"a label without quotes", {"--labels=l.txt", res, "-o", "f.png"}, "l.txt", "AGE50 'Age'\nMALE Men\n",
         "l.txt: line 2: no label in single quotes after MALE"},
        {"a label not closed", {"--labels=l.txt", res, "-o", "f.png"}, "l.txt", "AGE50 'Age\n",
         "l.txt: line 1: the label has no closing quote"},
        {"text after a label", {"--labels=l.txt", res, "-o", "f.png"}, "l.txt", "AGE50 'Age' years\n",
         "l.txt: line 1: text after the label: years"},
        {"a name labelled twice", {"--labels=l.txt", res, "-o", "f.png"}, "l.txt", "AGE50 'Age'\n\nage50 'Years'\n",
         "l.txt: line 3: age50 has a label already (line 1)"},
        {"a block that is not a number", {"--labels=l.txt", res, "-o", "f.png"}, "l.txt", "block one 'Men'\n",
         "l.txt: line 1: the block \"one\" is not a whole number"},
        // The survival curves and the diagnostics: their inputs, and the
        // options that are not theirs.
        {"survival curves without predictions", {"--survival", res, "-o", "f.png"}, "", "",
         "--survival: " + res + " has no predictions: run coxsurvey with --predict=FILE and --results=FILE.json"},
        {"a model without predictions", {"--survival", "--model=2", "r.json", "-o", "f.png"}, "r.json",
         "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"covariates\": [], \"predictions\": "
         "[{\"profile\": 1, \"block\": 1, \"time\": [], \"survival\": [], \"std_err\": [], \"lower\": [], \"upper\": []}]}, "
         "{\"model\": 2, \"covariates\": []}]}",
         "--survival: model 2 of r.json has no predictions: run coxsurvey with --predict=FILE"},
        {"predictions of unequal lengths", {"--survival", "r.json", "-o", "f.png"}, "r.json",
         "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"covariates\": [], \"predictions\": "
         "[{\"profile\": 1, \"block\": 1, \"time\": [1], \"survival\": [], \"std_err\": [], \"lower\": [], \"upper\": []}]}]}",
         "r.json: model 1, prediction 1: \"survival\" is not an array of 1 numbers"},
        {"diagnostics without the test", {"--ph", res, fixture("resid.csv"), "-o", "f.png"}, "", "",
         "--ph: " + res + " has no proportional-hazards test: run coxsurvey with --ph-test and --results=FILE.json"},
        {"residuals without the scaled columns", {"--ph", fixture("ph.json"), "r.csv", "-o", "f.png"}, "r.csv",
         "\"model\",\"line\",\"martingale\",\"schoenfeld_AGE\"\r\n1,1,0.5,0.1\r\n",
         "--ph: r.csv has no scaled Schoenfeld residuals of model 1 (columns g_time, scaled_schoenfeld_<NAME>): run "
         "coxsurvey with --ph-test and --residuals=FILE.csv"},
        {"residuals of another model", {"--ph", fixture("ph.json"), "r.csv", "-o", "f.png"}, "r.csv",
         "\"model\",\"g_time\",\"scaled_schoenfeld_AGE\"\r\n2,0.5,0.1\r\n", "--ph: model 1 has no rows in r.csv"},
        {"diagnostics without a residuals file", {"--ph", fixture("ph.json"), "-o", "f.png"}, "", "",
         "--ph needs the results file and the residuals file"},
        {"no residuals file", {"--ph", fixture("ph.json"), "nothere.csv", "-o", "f.png"}, "", "", "nothere.csv: cannot be read"},
        {"survival curves and a hazard file", {"--survival", fixture("survival.json"), haz, "-o", "f.png"}, "", "",
         "--survival draws from the results file alone: " + haz + " is one file too many"},
        {"both figures", {"--survival", "--ph", res, "-o", "f.png"}, "", "", "--survival and --ph exclude each other"},
        {"a number-at-risk table alone", {"--risk-table=0,2,4", res, haz, "-o", "f.png"}, "", "",
         "--risk-table is the number-at-risk table of --survival"},
        {"risk-table times that go back", {"--survival", "--risk-table=0,4,2", fixture("survival.json"), "-o", "f.png"}, "",
         "", "--risk-table=0,4,2: the times must increase"},
        {"a risk-table time that is not a number", {"--survival", "--risk-table=0,x", fixture("survival.json"), "-o", "f.png"},
         "", "", "--risk-table=0,x: not a list of times T,T,..."},
        {"classical survival bands", {"--survival", "--classical", fixture("survival.json"), "-o", "f.png"}, "", "",
         "--survival: the survival bands are design-based only"},
        {"an hazard-ratio axis for the diagnostics", {"--ph", "--xlim=0.5,2", fixture("ph.json"), fixture("resid.csv"), "-o", "f.png"},
         "", "", "--xlim is the axis of the forest plot, not of --ph"},
        {"blocks for the diagnostics", {"--ph", "--blocks=1", fixture("ph.json"), fixture("resid.csv"), "-o", "f.png"}, "", "",
         "--blocks chooses the blocks of the hazard or survival curves, not of --ph"},
        {"a block without survival curves", {"--survival", "--blocks=1,9", fixture("survival.json"), "-o", "f.png"}, "", "",
         "--blocks: model 1 has no block 9 with survival curves"},
        {"a survival page higher than asked", {"--survival", "--risk-table=0,4", "--height=2in", fixture("survival.json"), "-o", "f.png"},
         "", "", "--height: the survival page of model 1 needs at least"},
        {"a diagnostics page of an existing name", {"--ph", fixture("ph.json"), fixture("resid.csv"), "-o", "f.png"}, "f.png", "keep",
         "f.png: exists; an output file is never overwritten"},
    };
    for (const Case& c : cases) {
        TempDir d;
        if (!c.file.empty()) write_file(d / c.file, c.content);
        ProgramRun r = plot(d, c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.rfind("coxsurvey-plot: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(d.path)) files += e.path().filename() != c.file;
        EXPECT_EQ(files, 0) << c.what;  // nothing created
        if (!c.file.empty()) {
            EXPECT_EQ(read_file(d / c.file), c.content) << c.what;
        }
    }
}

// Two runs of coxsurvey with empty hazard names append to the one FOR021.
// Their data, by hand: run A, block 1 has events at 2, 4, 6 with 4, 3, 2 at
// risk (null hazard 1/4 + 1/3 + 1/2 = 1.083, ends at 10), block 2 one at 3;
// run B, block 1 events at 5, 7, 12, 15 (ends at 20), block 2 at 9 and 18
// with 3 and 1 at risk (1/3 + 1 = 1.333). Model 2 pools the blocks: run B's
// six events with 8, 7, 6, 4, 3, 2 at risk give 1.518. The two runs merged
// would show 7 and 3 events in model 1 on axes to 20 and 1.4.
TEST(PlotRuns, TwoRunsAppendedToOneHazardFileAreRefusedOrDrawnOneByOne) {
    TempDir d;
    const std::string par =
        "'DATA'\n'PRINT'\n''\n''\n50 50 6 2\n"
        "'RUN R, MODEL 1: BLOCKS BY COLUMN 5'\n0 -9 0\n0 0\n0 1 0\n0 20 1.0E-8\n2 3 4\n1 0 0 0\n5 0\n0\n"
        "'RUN R, MODEL 2: ONE BLOCK'\n0 -9 0\n0 0\n0 1 0\n0 20 1.0E-8\n2 3 4\n1 0 0 0\n0 0\n0\n";
    write_file(d / "a.dat", "1 0 2 1 1\n2 0 4 1 1\n3 0 10 0 1\n4 1 6 1 1\n5 0 3 1 2\n6 0 8 0 2\n");
    write_file(d / "b.dat", "1 0 5 1 1\n2 0 12 1 1\n3 0 20 0 1\n4 2 15 1 1\n5 0 7 1 1\n6 0 9 1 2\n7 0 18 1 2\n8 3 11 0 2\n");
    for (const std::string run : {"a", "b"}) {
        std::string p = par;
        for (auto [from, to] : {std::pair<std::string, std::string>{"DATA", run + ".dat"}, {"PRINT", run + ".out"},
                                {"RUN R", "RUN " + run}})
            for (std::size_t at; (at = p.find(from)) != std::string::npos;) p.replace(at, from.size(), to);
        write_file(d / (run + ".par"), p);
        ProgramRun r = run_program(d, {"--results=" + run + ".json", run + ".par"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Run A wrote 5 + 3 records for model 1 (first, events, last time of each
    // block) and 6 for model 2: run B begins at line 15.
    ProgramRun r = plot(d, {"a.json", "FOR021", "-o", "m.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "coxsurvey-plot: FOR021: line 15: model 1 appears again (its records began at line 1): the file "
                     "likely holds 2 runs of coxsurvey appended one after another; choose one with --run=1 to --run=2\n");
    EXPECT_FALSE(file_exists(d / "m-forest-1.svg"));

    struct Want {
        const char* run;
        int model;
        std::vector<std::string> legend;
        const char *last_time, *top_hazard;  // the time axis ends at the last time; the hazard axis above 1.04 x the highest
        std::vector<std::string> absent;     // ticks of the merged runs' axes
    };
    for (const Want& w : {Want{"a", 1, {"Block 1 (3 events)", "Block 2 (1 event)"}, "10", "1.2", {"20", "1.4"}},
                          Want{"b", 1, {"Block 1 (4 events)", "Block 2 (2 events)"}, "20", "1.4", {}},
                          Want{"b", 2, {"Block 1 (6 events)"}, "20", "1.6", {}}}) {
        std::string run = w.run == std::string("a") ? "1" : "2";
        std::string out = std::string(w.run) + std::to_string(w.model) + ".svg";
        r = plot(d, {"--run=" + run, "--model=" + std::to_string(w.model), std::string(w.run) + ".json", "FOR021", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string page = std::string(w.run) + std::to_string(w.model) + "-hazard-" + std::to_string(w.model) + ".svg";
        std::vector<Label> ls = svg_labels(read_file(d / page));
        int blocks = 0;
        for (const Label& l : ls) blocks += l.text.rfind("Block ", 0) == 0;
        EXPECT_EQ(blocks, int(w.legend.size())) << page;
        for (const std::string& e : w.legend) EXPECT_TRUE(find_label(ls, e)) << page << ": " << e;
        EXPECT_TRUE(find_label(ls, w.last_time)) << page;
        EXPECT_TRUE(find_label(ls, w.top_hazard)) << page;
        for (const std::string& t : w.absent) EXPECT_FALSE(find_label(ls, t)) << page << ": " << t;
    }
}

// A page that cannot be written (here: past a file size limit, as on a full
// disk) removes every page the run wrote before it.
TEST(PlotErrors, AFailurePartWayLeavesNoFigure) {
    // Two forest pages without covariates, then the larger hazard page.
    TempDir full;
    const std::string res = (full / "r.json").string(), haz = fixture("hazard.haz");
    write_file(res, "{\"program\": \"coxsurvey\", \"format\": 1, \"models\": [{\"model\": 1, \"covariates\": []}, "
                    "{\"model\": 2, \"covariates\": []}]}");
    ProgramRun r = plot(full, {"--model=all", res, haz, "-o", "f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "f-forest-1.png\nf-forest-2.png\nf-hazard-2.png\n");
    auto size = [&](const char* n) { return long(std::filesystem::file_size(full / n)); };
    long forest = std::max(size("f-forest-1.png"), size("f-forest-2.png")), hazard = size("f-hazard-2.png");
    ASSERT_GT(hazard, forest + 1024);  // the limit falls between
    r = plot(full, {"--model=all", res, haz, "-o", "f.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    long pdf = size("f.pdf");

    struct Case {
        const char* figure;
        long limit;  // bytes, in blocks of 512
        const char* message;
    };
    for (Case c : {Case{"f.png", forest, "f-hazard-2.png: cannot be written"}, Case{"f.pdf", pdf / 2, "f.pdf: cannot be written"}}) {
        TempDir d;
        // sh's ulimit -f counts blocks of 512 bytes; an ignored SIGXFSZ makes
        // the write fail instead of ending the program.
        std::string script = "ulimit -f " + std::to_string(c.limit / 512 + 1) + "; trap '' XFSZ; exec \"$0\" \"$@\"";
        r = run_command("/bin/sh", d, {"-c", script, COXSURVEY_PLOT_BIN, "--model=all", res, haz, "-o", c.figure});
        EXPECT_EQ(r.status, 1) << c.figure;
        EXPECT_EQ(r.err, std::string("coxsurvey-plot: ") + c.message + "\n") << c.figure;
        EXPECT_EQ(r.out, "") << c.figure;
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(d.path)) files += e.path().filename().string()[0] != '.';
        EXPECT_EQ(files, 0) << c.figure;
    }
}

// ---- The readers and the axes.
TEST(PlotReaders, ResultsTakeInfinityNullAndCrLf) {
    std::string text =
        "{\"program\": \"coxsurvey\", \"format\": 1,\r\n \"models\": [{\"model\": 4, \"title\": \"T\",\r\n"
        " \"design\": {\"events\": 3, \"design_df\": 0},\r\n \"covariates\": [\r\n"
        "  {\"name\": \"A\", \"estimate\": 0.5, \"hazard_ratio\": 1.6487212707001282,"
        " \"hr_ci_classical\": [\"-Infinity\", \"Infinity\"], \"hr_ci_robust\": [null, 2.5]}]}]}\r\n";
    coxplot::Results res;
    std::string err;
    ASSERT_EQ(coxplot::parse_results(text, "r.json", res, err), 0) << err;
    ASSERT_EQ(res.models.size(), 1u);
    const auto& m = res.models[0];
    EXPECT_EQ(m.model, 4);
    EXPECT_EQ(m.events, 3);
    EXPECT_EQ(m.design_df, 0);
    const auto& c = m.covariates.at(0);
    EXPECT_EQ(c.ci_classical[0], -INFINITY);
    EXPECT_EQ(c.ci_classical[1], INFINITY);
    EXPECT_TRUE(std::isnan(c.ci_robust[0]));
    EXPECT_EQ(c.ci_robust[1], 2.5);
}

TEST(PlotReaders, HazardRecordsInEveryFormTheWriterUses) {
    // E15.8 with a three-digit exponent drops the letter; a value it cannot
    // write is a field of '*'; LF alone ends a line as well as CR LF.
    std::string text =
        "  1        2  0.15000000E+01  0.12345678-100  ***************       12        2  0.12000000E+02  0.20000000E+01\n"
        "  1        2  0.25000000E+01  0.26666667E+00  0.12345678+100       10        1  0.10000000E+02  0.10000000E+01\r\n";
    std::vector<coxplot::HazardRecord> recs;
    std::string err;
    ASSERT_EQ(coxplot::parse_hazard(text, "h", recs, err), 0) << err;
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].block, 2);
    EXPECT_DOUBLE_EQ(recs[0].time, 1.5);
    EXPECT_DOUBLE_EQ(recs[0].null_hazard, 0.12345678e-100);
    EXPECT_TRUE(std::isnan(recs[0].baseline_hazard));
    EXPECT_DOUBLE_EQ(recs[1].baseline_hazard, 0.12345678e100);
    EXPECT_EQ(recs[1].at_risk, 10);
    EXPECT_EQ(coxplot::parse_hazard("  1        2  0.1E+01  x  0.1E+01  1  1  0.1E+01  0.1E+01\n", "h", recs, err), 1);
    EXPECT_EQ(err, "h: line 1: the null hazard \"x\" is not a number");
}

TEST(PlotReaders, AppendedRunsAreToldApartWhereTheOrderStartsAgain) {
    // Blocks of a few records: a first record at time 0, then events.
    auto block = [](int m, int b, std::vector<const char*> times) {
        std::string s = hazard_line(m, b, "0.00000000E+00", 0, 0);
        for (const char* t : times) s += hazard_line(m, b, t, 5, 1);
        return s;
    };
    const char *t2 = "0.20000000E+01", *t3 = "0.30000000E+01", *t4 = "0.40000000E+01";
    const std::string one_run = block(1, 1, {t2, t4}) + block(1, 2, {t3}) + block(2, 1, {t2});  // lines 1-7
    const std::string again = "the file likely holds 2 runs of coxsurvey appended one after another; "
                              "choose one with --run=1 to --run=2";
    struct Case {
        std::string what, text;
        int run;
        std::string err;        // expected message, or "" for success
        long first, last;       // lines of the records kept
    };
    const std::vector<Case> cases = {
        {"one run", one_run, 0, "", 1, 7},
        {"one run, asked for", one_run, 1, "", 1, 7},
        {"one run, a second asked for", one_run, 2, "h: --run=2: the file holds 1 run", 0, 0},
        {"a model seen again", one_run + block(1, 1, {t3}), 0,
         "h: line 8: model 1 appears again (its records began at line 1): " + again, 0, 0},
        {"a model seen again, the first run", one_run + block(1, 1, {t3}), 1, "", 1, 7},
        {"a model seen again, the second run", one_run + block(1, 1, {t3}), 2, "", 8, 9},
        {"the same model and block again", block(3, 1, {t2, t4}) + block(3, 1, {t3}), 0,
         "h: line 4: model 3, block 1: the time goes back from 4 to 0: " + again, 0, 0},
        {"the same model and block, the second run", block(3, 1, {t2, t4}) + block(3, 1, {t3}), 2, "", 4, 5},
        {"a lower model number", block(2, 1, {t2}) + block(1, 1, {t2}), 0,
         "h: line 3: model 1 follows model 2 (a run writes its models in increasing order): " + again, 0, 0},
        {"a block seen again", block(1, 1, {t2}) + block(1, 2, {t2}) + block(1, 1, {t2}), 0,
         "h: line 5: model 1, block 1 appears again (its records began at line 1): " + again, 0, 0},
        {"a lower block", block(1, 2, {t2}) + block(1, 1, {t2}), 0,
         "h: line 3: model 1, block 1 follows block 2 (a run writes a model's blocks in increasing order): " + again, 0,
         0},
        {"three runs, the middle one", one_run + block(1, 1, {t3}) + block(1, 1, {t2}), 2, "", 8, 9},
        {"three runs, the last one", one_run + block(1, 1, {t3}) + block(1, 1, {t2}), 3, "", 10, 11},
        {"three runs, a fourth asked for", one_run + block(1, 1, {t3}) + block(1, 1, {t2}), 4,
         "h: --run=4: the file holds 3 runs", 0, 0},
    };
    const std::string mid_block = "h: line 3: model 1, block 1: the time goes back from 4 to 3 within a block "
                                  "(the record counts 5 at risk and 1 event; a block's first record counts none): "
                                  "the file is neither one run's records nor whole runs appended one after another";
    std::vector<Case> all = cases;
    for (int run : {0, 1}) all.push_back({"the time goes back within a block", block(1, 1, {t4, t3}), run, mid_block, 0, 0});
    for (const Case& c : all) {
        std::vector<coxplot::HazardRecord> recs;
        std::string err;
        ASSERT_EQ(coxplot::parse_hazard(c.text, "h", recs, err), 0) << c.what << ": " << err;
        int rc = coxplot::select_run(recs, "h", c.run, err);
        if (!c.err.empty()) {
            EXPECT_EQ(rc, 1) << c.what;
            EXPECT_EQ(err, c.err) << c.what;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.what << ": " << err;
        ASSERT_FALSE(recs.empty()) << c.what;
        EXPECT_EQ(recs.front().line, c.first) << c.what;
        EXPECT_EQ(recs.back().line, c.last) << c.what;
        EXPECT_EQ(recs.size(), std::size_t(c.last - c.first + 1)) << c.what;
    }
}

TEST(PlotAxis, TicksFromTheFinestSetThatFits) {
    cairo_t* cr = coxplot::measuring_context();
    coxplot::set_font(cr, 11);
    coxplot::TextWidth tw = [cr](const std::string& s) { return coxplot::text_width(cr, s); };
    struct Case {
        double vmin, vmax;
        std::vector<std::string> ticks;
    };
    for (const Case& c : std::vector<Case>{
             {0.15, 10, {"0.1", "0.2", "0.5", "1", "2", "5", "10"}},
             {0.2, 10, {"0.2", "0.5", "1", "2", "5", "10"}},
             {1, 8, {"1", "1.2", "1.5", "2", "2.5", "3", "4", "5", "6", "7", "8"}},
             {1.04, 2.96, {"1", "1.2", "1.5", "2", "2.5", "3"}},
             {1, 30, {"1", "2", "5", "10", "20", "50"}},  // 1 .. 9, 10, 20, 30 would be 12
             {0.001, 640, {"0.001", "0.01", "0.1", "1", "10", "100", "1000"}},
             {0.95, 1.07, {"0.95", "0.96", "0.97", "0.98", "0.99", "1", "1.1"}},
             {1e-8, 1e8, {"1e-8", "1e-6", "0.0001", "0.01", "1", "100", "10000", "1e6", "1e8"}},
             {1, 1, {"0.5", "0.6", "0.7", "0.8", "0.9", "1", "1.2", "1.5", "2"}},  // a model without covariates
         }) {
        coxplot::Axis ax = coxplot::log_axis(c.vmin, c.vmax, 174, 726, tw, 10);
        std::vector<std::string> got;
        for (const auto& t : ax.ticks) got.push_back(t.label);
        EXPECT_EQ(got, c.ticks) << c.vmin << " .. " << c.vmax;
        EXPECT_EQ(ax.map(ax.lo), 174);
        EXPECT_EQ(ax.map(ax.hi), 726);
    }
    coxplot::Axis lin = coxplot::linear_axis(0, 1.04, 538, 118, tw, 6);
    EXPECT_EQ(lin.lo, 0);
    EXPECT_DOUBLE_EQ(lin.hi, 1.2);
    EXPECT_EQ(lin.ticks.size(), 7u);
    cairo_destroy(cr);
}

TEST(PlotNumbers, OneNumberOfDecimalsPerColumn) {
    struct Case {
        std::vector<double> column;
        int decimals;
        std::vector<std::string> shown;
    };
    for (const Case& c : std::vector<Case>{
             {{0.977, 1.04}, 2, {"0.98", "1.04"}},         // the mixed column of three digits each
             {{21.6, 3, 0.5}, 2, {"21.60", "3.00", "0.50"}},
             {{0.0523, 2}, 3, {"0.052", "2.000"}},        // two digits of the smallest
             {{0.0096, 1.5}, 3, {"0.010", "1.500"}},      // rounded to 0.010: two digits
             {{0.0095, 1.5}, 4, {"0.0095", "1.5000"}},    // just below 0.0095 as a double: 0.009
             {{0.00123, 640}, 4, {"0.0012", "640.0000"}},
             {{1e-6, 2}, 4, {"1.00e-6", "2.0000"}},       // beyond four decimals: the e form
             {{0, 1.5, INFINITY, NAN}, 2, {"0.00", "1.50", "inf", "undefined"}},  // 0 and the rest do not count
             {{250000, 0.8}, 2, {"2.50e5", "0.80"}},
         }) {
        EXPECT_EQ(coxplot::column_decimals(c.column), c.decimals) << c.shown[0];
        for (std::size_t k = 0; k < c.column.size(); ++k)
            EXPECT_EQ(coxplot::fmt_value(c.column[k], c.decimals), c.shown[k]);
    }
}

TEST(PlotAxis, TheChosenLimitsLeaveNoRowToSqueezeTheRest) {
    struct Case {
        const char* what;
        std::vector<double> hr, lo, hi;
        double vmin, vmax;
    };
    for (const Case& c : std::vector<Case>{
             // One row: never left out, 1 inside with a factor 1.25 of room.
             {"one wide row", {10}, {0.5}, {200}, 0.5, 200},
             {"one row below 1", {0.8}, {0.7}, {0.95}, 0.7, 1.25},
             // Two rows: the other alone is no rest to squeeze.
             {"two rows", {1, 10}, {0.9, 0.5}, {1.2, 200}, 0.5, 200},
             // The rest 0.7 .. 1.6 (0.36 decades) beside 0.7 .. 90 (2.11).
             {"one row far out", {1, 1.2, 0.9, 21.6}, {0.8, 0.9, 0.7, 5}, {1.3, 1.6, 1.1, 90}, 0.7, 1.6},
             // Beside 0.5 .. 2 (0.60 decades) the row to 6 makes 1.08: kept; to
             // 10 it would make 1.30, more than twice the rest.
             {"one row further but not far", {1, 1.2, 0.9, 2}, {0.5, 0.9, 0.7, 1.1}, {1.3, 2, 1.1, 6}, 0.5, 6},
             {"the same row further", {1, 1.2, 0.9, 2}, {0.5, 0.9, 0.7, 1.1}, {1.3, 2, 1.1, 10}, 0.5, 2},
             // 0 and infinite ends lie off any axis; the axis is the rest's.
             {"ends off any axis", {1.2, 0.7, 1.1}, {0.9, 0, 0.8}, {INFINITY, 1.1, 1.5}, 0.7, 1.5},
         }) {
        double vmin = 0, vmax = 0;
        coxplot::chosen_limits(c.hr, c.lo, c.hi, vmin, vmax);
        EXPECT_NEAR(std::log10(vmin), std::log10(c.vmin), 1e-12) << c.what;
        EXPECT_NEAR(std::log10(vmax), std::log10(c.vmax), 1e-12) << c.what;
    }
}

TEST(PlotReaders, LabelsOfCovariatesAndBlocks) {
    coxplot::Labels l;
    std::string err;
    ASSERT_EQ(coxplot::parse_labels("# labels\r\n  AGE50   'Age, years over 50'  \r\nsbp10 'It''s the pressure'\n"
                                    "block -3 'Clinic ''C'''\nBLOCK 12 'Men'\nblock 'A covariate named BLOCK'\n",
                                    "l", l, err),
              0)
        << err;
    EXPECT_EQ(l.covariate("AGE50"), "Age, years over 50");
    EXPECT_EQ(l.covariate("Sbp10"), "It's the pressure");
    EXPECT_EQ(l.covariate("BLOCK"), "A covariate named BLOCK");
    EXPECT_EQ(l.covariate("MALE"), "MALE");
    EXPECT_EQ(l.block(-3), "Clinic 'C'");
    EXPECT_EQ(l.block(12), "Men");
    EXPECT_EQ(l.block(1), "Block 1");
    EXPECT_EQ(coxplot::parse_labels("block 2 'a'\nblock 2 'b'\n", "l", l, err), 1);
    EXPECT_EQ(err, "l: line 2: block 2 has a label already (line 1)");
}

// ---- Survival curves (tests/plot/survival.json). Block 1 has events at 1,
// 3 (two) and 5 and ends at 8; block 2 events at 2 and 4 and ends at 6.
// Profile 1 ("Low risk") in block 1: S = 0.9, 0.7, 0.6 at 1, 3, 5 with the
// band (0.8, 0.95), (0.5, 0.85) and none at 5; profile 2 ("High risk") 0.8,
// 0.5, 0.4 without a band.
coxplot::SurvivalLayout survival_page(const std::vector<int>& blocks, const std::vector<double>& times) {
    coxplot::Results res;
    std::string err;
    EXPECT_EQ(coxplot::read_results(fixture("survival.json"), res, err), 0) << err;
    coxplot::Style st;
    st.width = 960;
    st.font = 12;
    st.blocks = blocks;
    coxplot::SurvivalLayout lay;
    cairo_t* cr = coxplot::measuring_context();
    EXPECT_EQ(coxplot::survival_layout(cr, res.models.at(0), "T", times, st, lay, err), 0) << err;
    cairo_destroy(cr);
    return lay;
}

TEST(PlotSurvival, PngStepsAndTheBandLieWhereTheAxesPutThem) {
    TempDir d;
    ProgramRun r = plot(d, unit_args({"--survival", "--blocks=1", fixture("survival.json"), "-o", "s.png"}, true));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "s.png\n");
    // One panel across the page: the plot area from 90 to 960 - 24, half
    // its width high; time 0 .. 8 (block 1's follow-up); survival from the
    // tick below 0.4 less 2 % of 0.6 (0.388): 0.3 .. 1 by 0.1.
    const coxplot::SurvivalLayout lay = survival_page({1}, {});
    ASSERT_EQ(lay.panels.size(), 1u);
    const coxplot::SurvivalPanel& p = lay.panels[0];
    EXPECT_EQ(p.time.px0, 90);
    EXPECT_EQ(p.time.px1, 936);
    EXPECT_EQ(p.time.lo, 0);
    EXPECT_EQ(p.time.hi, 8);
    EXPECT_DOUBLE_EQ(p.survival.lo, 0.3);
    EXPECT_EQ(p.survival.hi, 1);
    EXPECT_NEAR(p.bottom - p.top, 0.5 * 846, 1e-9);
    auto x_of = [&](double t) { return 90 + t / 8 * 846; };
    auto y_of = [&](double s) { return p.bottom - (s - 0.3) / 0.7 * (p.bottom - p.top); };
    Image im((d / "s.png").string());
    ASSERT_EQ(im.w, 960);
    ASSERT_EQ(im.h, int(std::ceil(lay.height)));
    const int blue[3] = {0, 114, 178}, orange[3] = {213, 94, 0};
    struct Step {
        const int* colour;
        double t, s;  // a time between two events, the survival there
    };
    for (Step st : {Step{blue, 1.5, 0.9}, Step{blue, 4.5, 0.7}, Step{blue, 7.5, 0.6}, Step{orange, 2.5, 0.8},
                    Step{orange, 4.5, 0.5}, Step{orange, 6.5, 0.4}}) {
        int x = int(x_of(st.t));
        std::vector<int> ys;
        for (int y = int(p.top); y < int(p.bottom); ++y)
            if (im.near(x, y, st.colour)) ys.push_back(y);
        ASSERT_FALSE(ys.empty()) << st.t;
        EXPECT_NEAR((ys.front() + ys.back() + 1) / 2.0, y_of(st.s), 1.0) << st.t;
        EXPECT_LE(ys.back() - ys.front(), 2) << st.t;
    }
    // The step of profile 1 at 3, from 0.9 down to 0.7: at the height of
    // 0.85 the blue line stands at x(3) (the orange one steps there from 0.8).
    int y = int(y_of(0.85));
    std::vector<int> xs;
    for (int x = int(x_of(2)); x < int(x_of(4)); ++x)
        if (im.near(x, y, blue)) xs.push_back(x);
    ASSERT_FALSE(xs.empty());
    EXPECT_NEAR((xs.front() + xs.back() + 1) / 2.0, x_of(3), 1.0);
    // The band of profile 1 from 1 to 3 is a light blue from 0.8 to 0.95,
    // white just outside; from 5 on, without a band, white above the curve.
    auto tinted = [&](double t, double s) {
        int c[3];
        im.rgb(int(x_of(t)), int(y_of(s)), c);
        return c[2] > c[0] + 15 && c[0] < 240;
    };
    EXPECT_TRUE(tinted(2.2, 0.83));
    EXPECT_TRUE(tinted(2.2, 0.93));
    EXPECT_FALSE(tinted(2.2, 0.97));
    EXPECT_FALSE(tinted(2.2, 0.77));
    EXPECT_TRUE(tinted(4.2, 0.55));
    EXPECT_FALSE(tinted(6.2, 0.65));
}

TEST(PlotSurvival, TheRiskTableCountsTheFirstEventTimeAtOrAfterEachTime) {
    // By hand from the hazard rows: at 0 the first event time is 1 (block 1)
    // and 2 (block 2); at 2, block 1's row at 2 has no event, so 3; past the
    // last event (5, 4) nothing is known.
    coxplot::Results res;
    std::string err;
    ASSERT_EQ(coxplot::read_results(fixture("survival.json"), res, err), 0) << err;
    const auto& rows = res.models.at(0).cumulative_hazard;
    ASSERT_EQ(rows.size(), 10u);
    struct Want {
        int block;
        double t;
        bool known;
        long long records;
        double weighted;
    };
    for (Want w : {Want{1, 0, true, 10, 12.5}, Want{1, 1, true, 10, 12.5}, Want{1, 1.5, true, 7, 9.3},
                   Want{1, 2, true, 7, 9.3}, Want{1, 5, true, 4, 5.5}, Want{1, 6, false, 0, 0}, Want{2, 0, true, 6, 6.6},
                   Want{2, 3, true, 3, 3.3}, Want{2, 4.5, false, 0, 0}, Want{3, 0, false, 0, 0}}) {
        coxplot::AtRisk a = coxplot::at_risk(rows, w.block, w.t);
        EXPECT_EQ(a.known, w.known) << w.block << " " << w.t;
        EXPECT_EQ(a.records, w.records) << w.block << " " << w.t;
        EXPECT_EQ(a.weighted, w.weighted) << w.block << " " << w.t;
    }
    EXPECT_EQ(coxplot::weight_text(1452.6528, 0), "1453");

    // In the SVG: two panels side by side, each (960 - 90 - 24 - 84) / 2 =
    // 381 wide on one time axis 0 .. 8, the second from 90 + 381 + 84; each
    // number centred at its time, the rows named at their left.
    TempDir d;
    write_file(d / "l.txt", "block 1 'Men'\nblock 2 'Women'\n");
    ProgramRun r = plot(d, unit_args({"--survival", "--risk-table=0,2,3,6", "--labels=l.txt", "--title=Adjusted survival",
                                      "--time-label=Years", fixture("survival.json"), "-o", "s.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Label> ls = svg_labels(read_file(d / "s.svg"));
    for (const char* t : {"Adjusted survival", "Men (4 events)", "Women (2 events)", "Low risk", "High risk", "Years",
                          "Survival", "Number at risk", "Records", "Weighted"})
        EXPECT_TRUE(find_label(ls, t)) << t;
    const double x0[2] = {90, 90 + 381 + 84};
    const std::vector<std::vector<std::string>> want = {{"10", "7", "7", "-", "12.5", "9.3", "9.3", "-"},
                                                        {"6", "6", "3", "-", "6.6", "6.6", "3.3", "-"}};
    const double times[4] = {0, 2, 3, 6};
    for (int panel = 0; panel < 2; ++panel)
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < 4; ++k) {
                const std::string& text = want[std::size_t(panel)][std::size_t(row * 4 + k)];
                const double x = x0[panel] + times[k] / 8 * 381;
                bool found = false;
                for (const Label& l : ls)
                    found = found || (l.text == text && l.anchor == "middle" && std::fabs(l.x - x) < 0.01);
                EXPECT_TRUE(found) << "panel " << panel + 1 << ", row " << row + 1 << ", time " << times[k] << ": " << text;
            }
}

// ---- Proportional-hazards diagnostics (tests/plot/ph.json, resid.csv).
TEST(PlotPh, TheSmoothIsTheNaturalSplineFitOfR) {
    // Expected values from R (tests/plot/smooth.R): lm on ns() with knots at
    // the thirds of x and its range, predict(se.fit = TRUE).
    const std::vector<double> x = {0.02, 0.05, 0.05, 0.11, 0.16, 0.2, 0.26, 0.31, 0.37,
                                   0.42, 0.5,  0.55, 0.61, 0.7,  0.78, 0.85, 0.9, 0.97};
    const std::vector<double> noise = {0.3, -0.2, 0.1, 0, -0.4, 0.25, 0.1, -0.15, 0.2,
                                       -0.3, 0.05, 0.35, -0.1, 0, 0.15, -0.25, 0.1, -0.05};
    std::vector<double> y;
    for (std::size_t i = 0; i < x.size(); ++i) y.push_back(std::sin(6 * x[i]) + noise[i]);
    coxplot::Smooth s;
    ASSERT_EQ(coxplot::spline_smooth(x, y, 4, {0.02, 0.3, 0.6, 0.97}, s), 0);
    EXPECT_EQ(s.df, 4);
    const double fit[4] = {0.133838143313025, 0.974463489359733, -0.428355158095493, -0.746835080360766};
    const double se[4] = {0.159989261712853, 0.12154024074274, 0.127943676478954, 0.189846774825888};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.fit[std::size_t(i)], fit[i], 1e-10) << i;
        EXPECT_NEAR(s.se[std::size_t(i)], se[i], 1e-10) << i;
    }
    // A straight line is fitted exactly, with no band; too few points for
    // the spline give a line; fewer than 3 points or one x, none.
    std::vector<double> line;
    for (double v : x) line.push_back(2 + 3 * v);
    ASSERT_EQ(coxplot::spline_smooth(x, line, 4, {0.1, 0.9}, s), 0);
    EXPECT_NEAR(s.fit[0], 2.3, 1e-12);
    EXPECT_NEAR(s.fit[1], 4.7, 1e-12);
    EXPECT_LT(s.se[1], 1e-6);
    ASSERT_EQ(coxplot::spline_smooth({0, 1, 2, 3}, {1, 0, 1, 2}, 4, {1.5}, s), 0);
    EXPECT_EQ(s.df, 2);
    EXPECT_NEAR(s.fit[0], 1.0, 1e-12);  // a least-squares line passes through the means, (1.5, 1)
    EXPECT_EQ(coxplot::spline_smooth({0, 1}, {1, 2}, 4, {0.5}, s), 1);
    EXPECT_EQ(coxplot::spline_smooth({1, 1, 1}, {1, 2, 3}, 4, {1}, s), 1);
}

TEST(PlotPh, SvgHoldsTheLabelsAndPValuesAsText) {
    TempDir d;
    write_file(d / "l.txt", "AGE 'Age (years)'\n");
    ProgramRun r = plot(d, unit_args({"--ph", "--labels=l.txt", fixture("ph.json"), fixture("resid.csv"), "-o", "p.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "p.svg\n");
    const std::vector<Label> ls = svg_labels(read_file(d / "p.svg"));
    // Two significant digits, at least two decimals; the design-based test
    // of SEX is null; the global design-based p below 0.0001.
    for (const char* t : {"PH FIXTURE", "Age (years)", "SEX", "p = 0.048 classical, 0.078 design",
                          "p = 0.75 classical, n/a design", "Global test p = 0.13 classical, < 0.0001 design-based",
                          "1 - Kaplan-Meier at t", "\u03b2(t)"})
        EXPECT_TRUE(find_label(ls, t)) << t;
    bool twelve = false;
    for (const Label& l : ls) twelve = twelve || l.text.find("of 12 event records") != std::string::npos;
    EXPECT_TRUE(twelve);  // the censored record and the one outside the fit are no points
    EXPECT_EQ(coxplot::p_text(0.0012), "0.0012");
    EXPECT_EQ(coxplot::p_text(1), "1.00");
}

TEST(PlotPh, TheResidualsReaderTakesEachModelsColumns) {
    // The column line again before a model of other covariates; model 2
    // without --ph-test's columns.
    const std::string text = "\"model\",\"line\",\"g_time\",\"scaled_schoenfeld_A\"\r\n1,1,0.5,2\r\n1,2,,\r\n1,3,0.7,3\r\n"
                             "\"model\",\"line\",\"schoenfeld_B\"\r\n2,1,0.4\r\n";
    std::vector<coxplot::ScaledResiduals> out;
    std::string err;
    ASSERT_EQ(coxplot::parse_residuals(text, "r.csv", out, err), 0) << err;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].scaled);
    EXPECT_EQ(out[0].covariates, std::vector<std::string>{"A"});
    EXPECT_EQ(out[0].g, (std::vector<double>{0.5, 0.7}));
    EXPECT_EQ(out[0].residual.at(0), (std::vector<double>{2, 3}));
    EXPECT_FALSE(out[1].scaled);
    EXPECT_EQ(coxplot::parse_residuals("\"model\",\"g_time\"\n1,0.5,3\n", "r.csv", out, err), 1);
    EXPECT_EQ(err, "r.csv: line 2: 3 fields, the column line has 2");
    EXPECT_EQ(coxplot::parse_residuals("1,0.5\n", "r.csv", out, err), 1);
    EXPECT_EQ(err, "r.csv: line 1: no column line (\"model\",\"line\",...) before the first row");
}

// Both figures in every format: the PNG, the SVG through librsvg and the
// PDF through poppler, one size per figure, with ink in each.
TEST(PlotRenderers, SurvivalAndDiagnosticsInEveryFormat) {
    struct Fig {
        std::vector<std::string> args;
        std::string stem;
    };
    for (const Fig& f : {Fig{{"--survival", "--risk-table=0,4", fixture("survival.json")}, "s"},
                         Fig{{"--ph", fixture("ph.json"), fixture("resid.csv")}, "p"}}) {
        TempDir d;
        int h = 0;
        for (const char* ext : {".png", ".svg", ".pdf"}) {
            std::vector<std::string> a = f.args;
            a.insert(a.end(), {"-o", f.stem + ext});
            if (std::string(ext) == ".png") a.insert(a.begin(), "--dpi=72");
            ProgramRun r = plot(d, a);
            ASSERT_EQ(r.status, 0) << f.stem << ext << ": " << r.err;
        }
        ProgramRun r = run_command("/bin/sh", d, {"-c", "rsvg-convert -d 72 -p 72 -o svg.png " + f.stem +
                                                            ".svg && pdftoppm -r 72 -png " + f.stem + ".pdf pdf"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& png : {f.stem + ".png", std::string("svg.png"), std::string("pdf-1.png")}) {
            Image im((d / png).string());
            EXPECT_EQ(im.w, 504) << f.stem << " " << png;
            if (h == 0) h = im.h;
            EXPECT_NEAR(im.h, h, 1) << f.stem << " " << png;
            EXPECT_GT(im.non_white(), 3000) << f.stem << " " << png;
        }
    }
}

// The bundled example's own figures, from its results file. The program
// gains the results file in its own change; until then the test is skipped.
TEST(PlotExample, FiguresOfTheBundledExample) {
    TempDir d;
    ProgramRun help = run_program(d, {"--help"});
    if (help.out.find("--results=") == std::string::npos) GTEST_SKIP() << "coxsurvey writes no results file yet";
    for (const char* f : {"cohort.par", "cohort.dat"})
        std::filesystem::copy_file(source_path(std::string("examples/") + f), d / f);
    ProgramRun r = run_program(d, {"--results=cohort.json", "cohort.par"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = plot(d, {"--model=all", "cohort.json", "cohort.haz", "-o", "cohort.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cohort-forest-1.png\ncohort-forest-2.png\ncohort-forest-3.png\ncohort-hazard-2.png\ncohort-hazard-3.png\n");
    // Five, four and four covariates, each title on one line, at the default
    // size: 7 in at 300 dpi, text of 9 points (em 0.75). A forest page is
    // 111 + 19.5 x rows points high (above), rounded up; the hazard pages
    // have one row of legend, their panels (504 - 67.5 - 67.5 - 18) / 2 =
    // 175.5 wide and 0.85 of that high, from 87 (heading 40.5, legend 19.5
    // below, 27 more) to 236.175, and 46.5 below: 283 points.
    auto pixels = [](double pt) { return int(std::ceil(pt * 300 / 72 - 1e-6)); };
    struct Fig {
        const char* name;
        double height;
    };
    for (Fig f : {Fig{"cohort-forest-1.png", std::ceil(111 + 5 * 19.5)}, Fig{"cohort-forest-2.png", 111 + 4 * 19.5},
                  Fig{"cohort-forest-3.png", 111 + 4 * 19.5}, Fig{"cohort-hazard-2.png", 283},
                  Fig{"cohort-hazard-3.png", 283}}) {
        Image im((d / f.name).string());
        EXPECT_EQ(im.w, 2100) << f.name;
        EXPECT_EQ(im.h, pixels(f.height)) << f.name;
        EXPECT_GT(im.non_white(), 5000) << f.name;
    }

    // The survival curves and the diagnostics from the files the program
    // writes with --predict, --ph-test and --residuals.
    write_file(d / "p.txt", "2 'age 50, non-smoker' 0 0 0 0\n2 'age 60, smoker' 10 1 1 0\n");
    for (const char* f : {"cohort.prt", "cohort.est", "cohort.haz"}) std::filesystem::remove(d / f);  // a second run writes them
    r = run_program(d, {"--results=checks.json", "--predict=p.txt", "--ph-test", "--residuals=r.csv", "cohort.par"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = plot(d, {"--survival", "--risk-table=0,4,8", "checks.json", "-o", "s.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "s.png\n");  // model 2 alone has profiles
    r = plot(d, {"--ph", "--model=2", "checks.json", "r.csv", "-o", "ph.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "ph.svg"));
    for (const char* name : {"AGE50", "SBP10", "SMOKE", "DIAB"}) EXPECT_TRUE(find_label(ls, name)) << name;
    r = plot(d, {"--survival", "cohort.json", "-o", "none.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("run coxsurvey with --predict=FILE"), std::string::npos) << r.err;
}

}  // namespace
