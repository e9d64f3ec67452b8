// The plotting program: where its PNGs put the reference line, the interval
// ends and the hazard steps (read back through cairo); the labels of its SVGs,
// decoded glyph by glyph with an XML parser; its PDF pages; its messages on
// bad input; and the readers of the results and hazard files.
#include <cairo-svg.h>
#include <cairo.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plot/axis.h"
#include "plot/canvas.h"
#include "plot/curves.h"
#include "plot/hazard.h"
#include "plot/results.h"
#include "tests/support.h"

using namespace coxtest;

namespace {

ProgramRun plot(const TempDir& d, const std::vector<std::string>& args) {
    return run_command(COXSURVEY_PLOT_BIN, d, args);
}

std::string fixture(const std::string& name) { return source_path("tests/plot/" + name).string(); }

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

// The forest page of tests/plot/forest.json, model 1, worked by hand: the name
// column keeps its least width (150), so the plot area runs from 24 + 150 = 174
// to 960 - 24 - 210 = 726; the values 0.1 .. 10 give the axis 0.1 .. 10 (ticks
// 1-2-5), so x(v) = 174 + (log10 v + 1) x 276. The heading has one title line
// and one line of information (baselines 34, 54); the rows begin 40 below at 94
// and are 26 high, so row i has its centre at 107 + 26 i; the page is
// 94 + 5 x 26 + 58 = 282 high.
double fx(double v) { return 174 + (std::log10(v) + 1) * 276; }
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

TEST(PlotForest, PngPlacesTheReferenceLineAndTheIntervalEndsOnTheAxisMapping) {
    TempDir d;
    ProgramRun r = plot(d, {"--model=1", fixture("forest.json"), "-o", "f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f.png\n");
    Image im((d / "f.png").string());
    ASSERT_EQ(im.w, 960);
    ASSERT_EQ(im.h, 282);
    EXPECT_GT(im.non_white(), 5000);

    // The reference line at 1, x = 450, 1.5 wide: columns 449 and 450, seen
    // below the last row's square, where no interval runs.
    std::vector<int> dark;
    for (int x = 180; x < 720; ++x) {
        int c[3];
        im.rgb(x, 221, c);
        if (c[0] < 150 && std::abs(c[0] - c[2]) < 20) dark.push_back(x);
    }
    EXPECT_EQ(dark, (std::vector<int>{449, 450}));

    struct Row {
        int i;
        double lo, hi;
    };
    // AGE50 [0.2, 1.25], MALE [1.5, 10], SBP10 [0.1, 5]; SMOKE [0.9, infinity]
    // runs to the plot area's right edge and ends in an arrow.
    for (Row w : {Row{0, fx(0.2), fx(1.25)}, Row{1, fx(1.5), fx(10)}, Row{2, fx(0.1), fx(5)},
                  Row{3, fx(0.9), 726}}) {
        auto [lo, hi] = blue_extent(im, row_y(w.i));
        EXPECT_NEAR(lo + 0.5, w.lo, 1.0) << "row " << w.i;
        EXPECT_NEAR(hi + 0.5, w.hi, 1.0) << "row " << w.i;
    }
    EXPECT_NEAR(fx(0.2), 257.08, 0.01);  // the mapping itself, by hand
    EXPECT_NEAR(fx(5), 642.92, 0.01);
    // SMOKE's arrow: 9 high 8 before the edge, a line 2 high before it.
    EXPECT_TRUE(im.blue(720, row_y(3) - 3));
    EXPECT_FALSE(im.blue(700, row_y(3) - 3));
    // DIAB, interval undefined: the square alone, 9 wide about x(1.1) = 461.42.
    auto [lo, hi] = blue_extent(im, row_y(4));
    EXPECT_NEAR(lo, 457, 1);
    EXPECT_NEAR(hi, 465, 1);
}

TEST(PlotForest, ClassicalIntervalsOnRequest) {
    TempDir d;
    ProgramRun r = plot(d, {"--classical", "--model=1", fixture("forest.json"), "-o", "c.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "c.png").string());
    // The classical values run 0.25 .. 5: the axis is 0.2 .. 5 (ticks 1-2-5)
    // and x(v) = 174 + (log10 v - log10 0.2) / log10 25 x 552.
    auto cx = [](double v) { return 174 + (std::log10(v) - std::log10(0.2)) / std::log10(25.0) * 552; };
    auto [lo, hi] = blue_extent(im, row_y(0));  // AGE50 [0.25, 1]
    EXPECT_NEAR(lo + 0.5, cx(0.25), 1.0);
    EXPECT_NEAR(hi + 0.5, cx(1), 1.0);
    std::tie(lo, hi) = blue_extent(im, row_y(4));  // DIAB [0.6, 2]: defined this time
    EXPECT_NEAR(lo + 0.5, cx(0.6), 1.0);
    EXPECT_NEAR(hi + 0.5, cx(2), 1.0);
}

// ---- SVG: cairo writes every glyph as a path symbol placed by <use>, and no
// text (its tags do not reach the SVG surface). The labels are read back by
// matching each symbol's outline against the outlines of the printable
// characters drawn alone in the same font and sizes.

struct SvgDoc {
    std::map<std::string, std::string> outline;  // symbol id -> path data
    struct Use {
        std::string id;
        double x, y;
    };
    std::vector<Use> uses;
    std::string symbol;  // the symbol being read
};

const char* attr(const char** a, const char* name) {
    for (; *a; a += 2)
        if (std::strcmp(a[0], name) == 0) return a[1];
    return nullptr;
}

void XMLCALL svg_start(void* ud, const char* el, const char** a) {
    SvgDoc* doc = static_cast<SvgDoc*>(ud);
    if (std::strcmp(el, "symbol") == 0) doc->symbol = attr(a, "id") ? attr(a, "id") : "";
    else if (std::strcmp(el, "path") == 0 && !doc->symbol.empty()) doc->outline[doc->symbol] = attr(a, "d") ? attr(a, "d") : "";
    else if (std::strcmp(el, "use") == 0) {
        const char* href = attr(a, "xlink:href");
        if (href && *href == '#')
            doc->uses.push_back({href + 1, std::atof(attr(a, "x") ? attr(a, "x") : "0"),
                                 std::atof(attr(a, "y") ? attr(a, "y") : "0")});
    }
}
void XMLCALL svg_end(void* ud, const char* el) {
    if (std::strcmp(el, "symbol") == 0) static_cast<SvgDoc*>(ud)->symbol.clear();
}

SvgDoc parse_svg(const std::string& text) {
    SvgDoc doc;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &doc);
    XML_SetElementHandler(p, svg_start, svg_end);
    EXPECT_EQ(XML_Parse(p, text.data(), int(text.size()), 1), XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    return doc;
}

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int n) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
    return CAIRO_STATUS_SUCCESS;
}

struct Glyph {
    char c;
    double advance;
};

// Outline -> character for the printable characters in the plotter's sizes.
std::map<std::string, Glyph> glyph_dictionary() {
    std::map<std::string, Glyph> dict;
    struct Face {
        double size;
        bool bold;
    };
    for (Face f : {Face{11, false}, Face{12, false}, Face{12, true}, Face{13, true}, Face{14, true}, Face{15, true},
                   Face{16, true}}) {
        std::string svg;
        cairo_surface_t* s = cairo_svg_surface_create_for_stream(to_string, &svg, 2000, 50);
        cairo_t* cr = cairo_create(s);
        coxplot::set_font_options(cr);
        coxplot::set_font(cr, f.size, f.bold);
        std::string chars;
        for (char c = 33; c < 127; ++c) chars.push_back(c);
        std::vector<double> adv;
        for (char c : chars) adv.push_back(coxplot::text_width(cr, std::string(1, c)));
        cairo_move_to(cr, 10, 30);
        cairo_show_text(cr, chars.c_str());
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        SvgDoc doc = parse_svg(svg);
        EXPECT_EQ(doc.uses.size(), chars.size());
        for (std::size_t i = 0; i < doc.uses.size() && i < chars.size(); ++i)
            dict[doc.outline[doc.uses[i].id]] = Glyph{chars[i], adv[i]};
    }
    return dict;
}

struct Label {
    std::string text;
    double x0, x1, y;  // start, end of the last advance, baseline
};

// The drawn texts: glyphs on one baseline, each where the one before ended,
// belong to one label. A blank is a symbol without outline; the glyph after
// it belongs to the label when it follows within a blank's width.
std::vector<Label> svg_labels(const std::string& svg) {
    static const std::map<std::string, Glyph> dict = glyph_dictionary();
    SvgDoc doc = parse_svg(svg);
    std::vector<Label> out;
    double blank_at = -1;  // x of a blank that ended the last label, or -1
    for (const auto& u : doc.uses) {
        const std::string& outline = doc.outline[u.id];
        bool same_line = !out.empty() && std::fabs(out.back().y - u.y) < 0.01;
        if (outline.empty()) {  // a blank
            if (same_line && std::fabs(u.x - out.back().x1) < 0.05) blank_at = u.x;
            continue;
        }
        auto it = dict.find(outline);
        Glyph g = it == dict.end() ? Glyph{'?', 0} : it->second;
        if (same_line) {
            Label& l = out.back();
            bool follows = std::fabs(u.x - l.x1) < 0.05;
            bool after_blank = blank_at >= 0 && u.x > blank_at && u.x - blank_at < 6;
            if (follows || after_blank) {
                if (after_blank) l.text.push_back(' ');
                l.text.push_back(g.c);
                l.x1 = u.x + g.advance;
                blank_at = -1;
                continue;
            }
        }
        blank_at = -1;
        out.push_back({std::string(1, g.c), u.x, u.x + g.advance, u.y});
    }
    return out;
}

const Label* find_label(const std::vector<Label>& ls, const std::string& text) {
    for (const Label& l : ls)
        if (l.text == text) return &l;
    return nullptr;
}

TEST(PlotForest, SvgHoldsTheNamesTheTickLabelsAndTheValues) {
    TempDir d;
    ProgramRun r = plot(d, {"--model=1", fixture("forest.json"), "-o", "f.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "f.svg"));
    ASSERT_TRUE(find_label(ls, "FIXTURE: FIVE COVARIATES ON AN AXIS FROM 0.1 TO 10"));
    for (const char* name : {"AGE50", "MALE", "SBP10", "SMOKE", "DIAB"}) {
        const Label* l = find_label(ls, name);
        ASSERT_TRUE(l) << name;
        EXPECT_DOUBLE_EQ(l->x0, 24);
        EXPECT_LT(l->x1, 174);
    }
    // Each tick label centred under its tick.
    for (double v : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0}) {
        const Label* l = find_label(ls, coxplot::tick_label(v));
        ASSERT_TRUE(l) << v;
        EXPECT_NEAR((l->x0 + l->x1) / 2, fx(v), 0.05) << v;
        EXPECT_NEAR(l->y, 94 + 5 * 26 + 20, 0.01);
    }
    EXPECT_TRUE(find_label(ls, "0.500 (0.200, 1.25)"));
    EXPECT_TRUE(find_label(ls, "1.20 (0.900, inf)"));
    EXPECT_TRUE(find_label(ls, "1.10 (interval undefined)"));
    EXPECT_TRUE(find_label(ls, "Hazard ratio (log scale)"));
}

TEST(PlotForest, LongNamesTwentyRowsAndManyDecadesStayReadable) {
    TempDir d;
    ProgramRun r = plot(d, {fixture("wide.json"), "-o", "w.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Label> ls = svg_labels(read_file(d / "w.svg"));
    // The name column grows to its limit (300): the plot area starts at 324.
    const double px0 = 324;
    int names = 0;
    bool cut = false;
    for (const Label& l : ls) {
        if (l.x0 != 24 || l.y < 110) continue;  // the names, under the column headers
        ++names;
        EXPECT_LT(l.x1, px0 - 8) << l.text;
        if (l.text.rfind("A_VERY_LONG_COVARIATE", 0) == 0) {
            cut = true;
            EXPECT_EQ(l.text.substr(l.text.size() - 3), "...");
        }
    }
    EXPECT_EQ(names, 20);
    EXPECT_TRUE(cut);
    // 0.001 .. 640: a tick each decade, 0.001 .. 1000, labels apart.
    std::vector<const Label*> ticks;
    for (double v : {0.001, 0.01, 0.1, 1.0, 10.0, 100.0, 1000.0}) {
        ticks.push_back(find_label(ls, coxplot::tick_label(v)));
        ASSERT_TRUE(ticks.back()) << v;
    }
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GT(ticks[i]->x0, ticks[i - 1]->x1 + 10);
    // The long title on two lines within the page.
    int title_lines = 0;
    for (const Label& l : ls)
        if (l.y < 60 && l.x0 == 24) {
            ++title_lines;
            EXPECT_LE(l.x1, 960 - 24);
        }
    EXPECT_EQ(title_lines, 2);
    EXPECT_TRUE(find_label(ls, "1.00 (interval undefined)"));
}

// ---- Hazard curves. tests/plot/hazard.haz, model 2: block 1 steps to 0.1 at
// time 2 and 0.25 at 4 (null), 0.2 and 0.5 (baseline), ends at 10; block 2
// starts at 1, steps to 0.4 at 3 and 1 at 6 (null), 0.3 and 0.75, ends at 8.
// Time axis 0 .. 10 over 378 units from 90 (left panel) and 558 (right);
// hazard axis 0 .. 1.2 (1.04 x the highest step, ticks 0.2) from 538 up to
// 118 (heading 54, legend baseline 80, 38 more): y(h) = 538 - 350 h.

TEST(PlotCurves, PngStepsLieWhereTheAxesPutThem) {
    TempDir d;
    ProgramRun r = plot(d, {"--model=2", fixture("forest.json"), fixture("hazard.haz"), "-o", "h.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "h-forest-2.png\nh-hazard-2.png\n");
    Image im((d / "h-hazard-2.png").string());
    ASSERT_EQ(im.w, 960);
    ASSERT_EQ(im.h, 600);
    EXPECT_GT(im.non_white(), 5000);
    const int blue[3] = {0, 114, 178}, red[3] = {213, 94, 0};
    struct Step {
        const int* colour;
        double x, h;
    };
    for (Step s : {Step{blue, 90 + 37.8 * 3.5, 0.1}, Step{red, 90 + 37.8 * 7, 1.0}, Step{blue, 558 + 37.8 * 5, 0.5},
                   Step{red, 558 + 37.8 * 4.5, 0.3}}) {
        int x = int(s.x) + 1;  // clear of the gridline at whole times
        std::vector<int> ys;
        for (int y = 100; y < 560; ++y)
            if (im.near(x, y, s.colour)) ys.push_back(y);
        ASSERT_FALSE(ys.empty()) << s.x;
        double mid = (ys.front() + ys.back() + 1) / 2.0;
        EXPECT_NEAR(mid, 538 - 350 * s.h, 1.0) << s.x;
        EXPECT_LE(ys.back() - ys.front(), 2) << s.x;  // one line 2 units wide
    }
}

TEST(PlotCurves, FourBlocksFourColoursAndAPdfOfEveryPage) {
    TempDir d;
    ProgramRun r = plot(d, {fixture("wide.json"), fixture("blocks4.haz"), "-o", "b.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im((d / "b-hazard-3.png").string());
    ASSERT_EQ(im.h, 600);
    int found = 0;
    for (int k = 0; k < 4; ++k) {
        double rgb[3];
        coxplot::block_colour(k, rgb);
        int want[3] = {int(std::lround(rgb[0] * 255)), int(std::lround(rgb[1] * 255)), int(std::lround(rgb[2] * 255))};
        bool seen = false;
        for (int y = 140; y < 538 && !seen; ++y)
            for (int x = 560; x < 930 && !seen; ++x) seen = im.near(x, y, want);
        found += seen;
    }
    EXPECT_EQ(found, 4);

    r = plot(d, {"--model=all", fixture("forest.json"), fixture("hazard.haz"), "-o", "all.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pdf = read_file(d / "all.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    // Each page object is "/Type /Page" (blanks between), the page tree "/Type /Pages".
    int pages = 0;
    for (std::size_t at = 0; (at = pdf.find("/Type", at)) != std::string::npos;) {
        at = pdf.find_first_not_of(" \t\r\n", at + 5);
        if (at != std::string::npos && pdf.compare(at, 5, "/Page") == 0 && pdf.compare(at, 6, "/Pages") != 0) ++pages;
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

// A record of the hazard file as its layout writes it (I3, 1X, I8, 3(1X,
// E15.8), 2(1X, I8), 2(1X, E15.8)); a block's first record counts nothing at
// risk and no events.
std::string hazard_line(int model, int block, const char* time, int at_risk, int events) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%3d %8d %15s %15s %15s %8d %8d %15s %15s\r\n", model, block, time,
                  "0.10000000E+00", "0.10000000E+00", at_risk, events, "0.10000000E+01", "0.10000000E+01");
    return buf;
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
    // Five, four and four covariates, each title on one line.
    struct Fig {
        const char* name;
        int height;
    };
    for (Fig f : {Fig{"cohort-forest-1.png", 94 + 5 * 26 + 58}, Fig{"cohort-forest-2.png", 94 + 4 * 26 + 58},
                  Fig{"cohort-forest-3.png", 94 + 4 * 26 + 58}, Fig{"cohort-hazard-2.png", 600},
                  Fig{"cohort-hazard-3.png", 600}}) {
        Image im((d / f.name).string());
        EXPECT_EQ(im.w, 960) << f.name;
        EXPECT_EQ(im.h, f.height) << f.name;
        EXPECT_GT(im.non_white(), 5000) << f.name;
    }
}

}  // namespace
