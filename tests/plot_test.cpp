// The plotting program: where its PNGs put the reference line, the interval
// ends and the hazard steps (read back through cairo); the labels of its SVGs,
// decoded glyph by glyph with an XML parser; its PDF pages; its messages on
// bad input; and the readers of the results and hazard files.
#include <cairo-svg.h>
#include <cairo.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <cctype>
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
    // the page objects: "/Type /Page", not the "/Type /Pages" of their tree
    int pages = 0;
    for (std::size_t at = pdf.find("/Type"); at != std::string::npos; at = pdf.find("/Type", at + 1)) {
        std::size_t k = at + 5;
        while (k < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[k]))) ++k;
        pages += pdf.compare(k, 5, "/Page") == 0 && k + 5 < pdf.size() && pdf[k + 5] != 's';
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
