// coxsurvey-plot: draws the forest plot of the hazard ratios of each model
// from a coxsurvey results file and, given the cumulative hazard file, the
// null and baseline cumulative hazards by block, as PNG, SVG or PDF.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plot/canvas.h"
#include "plot/curves.h"
#include "plot/forest.h"
#include "plot/hazard.h"
#include "plot/phplot.h"
#include "plot/residuals.h"
#include "plot/results.h"
#include "plot/style.h"
#include "plot/survival.h"

using namespace coxplot;

namespace {

// The limits named in this text (2 to 40 in, 4 to 36 points, at most 8 blocks) are enforced
// separately by number in main, so a change to one must be made in both places.
const char* kUsage =
    "Usage: coxsurvey-plot [OPTIONS] RESULTS.json [HAZARD-FILE] -o FIGURE.png|FIGURE.svg|FIGURE.pdf\n"
    "       coxsurvey-plot --survival [OPTIONS] RESULTS.json -o FIGURE\n"
    "       coxsurvey-plot --ph [OPTIONS] RESULTS.json RESIDUALS.csv -o FIGURE\n"
    "\n"
    "Draws the forest plot of the hazard ratios with their 95% intervals from the\n"
    "results file of coxsurvey --results, and with a cumulative hazard file the null\n"
    "and baseline cumulative hazards by block; with --survival the adjusted survival\n"
    "curves of the results file's predictions (coxsurvey --predict), with --ph the\n"
    "scaled Schoenfeld residuals of the residuals file against g(t) with the\n"
    "proportional-hazards test (coxsurvey --ph-test --residuals=FILE.csv).\n"
    "\n"
    "  --model=N        model N only (in every figure)\n"
    "  --model=all      every model: the forest plots and the hazard curves of each\n"
    "                   (default: the forest plot of each model, the hazard curves\n"
    "                   of the first model in the hazard file)\n"
    "  --robust         robust (design-based) intervals, t with the design df (default)\n"
    "  --classical      classical (model-based) intervals, normal quantile\n"
    "  --run=K          the K-th of the runs appended to one hazard file (two runs\n"
    "                   writing the same FOR021); a file of several runs is refused\n"
    "                   without it\n"
    "  -o FILE          the figure; its extension chooses the format. A PDF file holds\n"
    "                   every page; with PNG or SVG and more than one page, each page\n"
    "                   goes to its own file FIGURE-forest-N.ext, FIGURE-hazard-N.ext\n"
    "\n"
    "Size and text:\n"
    "  --size=double    7 in wide, text of 9 pt (default); --size=single: 3.5 in, 8 pt\n"
    "  --width=LENGTH   the page width, e.g. 6.5in, 16cm, 160mm, 468pt (a bare\n"
    "                   number is inches); 2 to 40 in\n"
    "  --height=LENGTH  every page this high (default: as high as its content; the\n"
    "                   pages of a PDF as high as the highest)\n"
    "  --font-size=PT   the size of the text in points, 4 to 36\n"
    "  --dpi=N          the resolution of a PNG (default 300)\n"
    "  --title=TEXT     this title on every page instead of the results file's\n"
    "  --labels=FILE    display labels: lines of NAME 'label' and block N 'label'\n"
    "  --time-label=TEXT  the title of the time axes (default Time)\n"
    "\n"
    "Forest plot:\n"
    "  --xlim=LO,HI     the hazard-ratio axis from LO to HI (LO < 1 < HI); ends beyond\n"
    "                   it end in an arrow with their value (default: every value,\n"
    "                   unless one interval would squeeze the others)\n"
    "\n"
    "Hazard curves:\n"
    "  --scale=free     each panel its own vertical scale (default); --scale=shared:\n"
    "                   one scale for both\n"
    "  --blocks=B,B,... the blocks drawn in colour (at most 8); the others thin and\n"
    "                   grey (default: every block up to 8, else the 8 with the most\n"
    "                   events)\n"
    "\n"
    "Survival curves and diagnostics:\n"
    "  --survival       each profile's adjusted survival with its 95% band, a panel\n"
    "                   per block (--blocks= chooses at most 8; default: up to 8, else\n"
    "                   the 8 with the most events); pages FIGURE-survival-N.ext\n"
    "  --risk-table=T,T,...  with --survival: under each panel the records and the\n"
    "                   weight at risk at the first event time at or after each T\n"
    "  --ph             per covariate the scaled Schoenfeld residuals against g(t)\n"
    "                   with a spline smooth and its 95% band, the test's classical\n"
    "                   and design-based p-values; pages FIGURE-ph-N.ext\n"
    "  -h, --help       this text;  --version  the version\n"
    "\n"
    "No output file is ever overwritten; a run that fails leaves no figure.\n"
    "Exit status 0, or 1 after a message.\n";

// Returns the exit status, so that main can write `return fail(...)` while nothing needs tidying
// up, and `status = fail(err)` inside the layout and drawing loops, where the measuring context or
// files already written must still be dealt with.
int fail(const std::string& msg) {
    std::fprintf(stderr, "coxsurvey-plot: %s\n", msg.c_str());
    return 1;
}

// One figure mixes only forest and hazard pages: --survival and --ph each make pages of their own
// kind alone.
enum class Kind { forest, hazard, survival, ph };
// The middle of a page's file name, between the stem and the model number.
const char* kind_name(Kind k) {
    return k == Kind::forest ? "-forest-" : k == Kind::hazard ? "-hazard-" : k == Kind::survival ? "-survival-" : "-ph-";
}

// `result` points into the Results that main holds, which must therefore stay unchanged while
// pages exist. It can be null only on a hazard page, when the hazard file has a model that the
// results file lacks; the other kinds dereference it without a test.
struct Page {
    Kind kind;
    int model;
    const ModelResult* result;  // the model's entry in the results file, if any
};

// The entry of `model` in the results file (each model has one), or null.
const ModelResult* find_model(const Results& res, int model) {
    for (const auto& m : res.models)
        if (m.model == model) return &m;
    return nullptr;
}

// A whole number of 1 .. 1e9 after an option's "=", or 0.
int option_number(const std::string& v) {
    // 0 serves as the refusal because no valid number is 0, so callers test with `!`. "3x" stops
    // at the x and gives 0; a number too big for long is clamped by strtol to its largest value,
    // which is above 1e9, and gives 0 too.
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return v.empty() || *end != '\0' || n < 1 || n > 1000000000 ? 0 : int(n);
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone. Any failure of the call reads as absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A real number filling `v` whole (no blanks, nothing after it).
bool real_of(const std::string& v, double& x) {
    // strtod would skip leading blanks, hence the test of the first character. It also accepts
    // "inf" and "nan", and turns "1e999" into infinity; isfinite refuses all three. `x` may be
    // overwritten even when the result is false.
    char* end = nullptr;
    if (v.empty() || std::isspace((unsigned char)v[0])) return false;
    x = std::strtod(v.c_str(), &end);
    return *end == '\0' && std::isfinite(x);
}

// A length of --width or --height: a number and a unit (in, cm, mm, pt; a
// bare number is inches), in points.
bool length_of(const std::string& v, double& pt) {
    // The trailing letters are split off as the unit, then the rest must be a number: "16cm" gives
    // 16 and "cm", so 16 / 2.54 * 72 = 453.5 points. Units are matched in lower case only, and
    // `pt` is set only on success.
    std::size_t n = v.size();
    while (n > 0 && std::isalpha((unsigned char)v[n - 1])) --n;
    std::string unit = v.substr(n);
    double x;
    if (!real_of(v.substr(0, n), x) || !(x > 0)) return false;
    if (unit.empty() || unit == "in") pt = x * 72;
    else if (unit == "cm") pt = x / 2.54 * 72;
    else if (unit == "mm") pt = x / 25.4 * 72;
    else if (unit == "pt") pt = x;
    else return false;
    return true;
}

// Whole numbers apart by commas, each 1 .. 1e9 (blocks may be 0 or
// negative: `any_sign`).
bool number_list(const std::string& v, std::vector<int>& out, bool any_sign) {
    // Splits at each comma and accepts items from 0, or from -99999999 with `any_sign`, up to
    // 99999999. An empty item fails, so "1,,2" and "1," are refused. On failure `out` may hold the
    // items read so far.
    out.clear();
    std::size_t at = 0;
    while (true) {
        std::size_t comma = v.find(',', at);
        std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        long n = std::strtol(item.c_str(), &end, 10);
        // The emptiness test comes first because the later ones read the item's first character.
        // An overflowing number is clamped by strtol to the end of long's range and so falls
        // outside the limits here.
        if (item.empty() || *end != '\0' || std::isspace((unsigned char)item[0]) || n > 99999999 ||
            n < (any_sign ? -99999999 : 0))
            return false;
        out.push_back(int(n));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// Rounds to the nearest hundredth, which can be downwards; a caller that prints a minimum must
// round it up first.
std::string inches(double pt) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f in", pt / 72);
    return buf;
}

// A PNG page in pixels: cairo's image surfaces hold at most 32767 a side.
constexpr double kMaxPixels = 32767;

}  // namespace

// Works in stages: read the options, check them against each other, read the input files, list the
// pages, lay out each page, and only then open an output file. Bad options, unreadable input and
// pages that do not fit are thus reported before anything is written.
int main(int argc, char** argv) {
    // The options with a value; given with an empty one, they are refused as any bad value.
    std::optional<std::string> model_arg, run_arg, labels_path, size_arg, width_arg, height_arg, dpi_arg, font_arg,
        scale_arg, blocks_arg, xlim_arg, time_label, table_arg;
    std::string out_path;
    bool robust_given = false, classical_given = false, survival = false, ph = false;
    Style st;
    std::vector<std::string> files;
    // Matches by prefix, and `opt` includes the "=", so "--size" without a value falls through to
    // the unknown options. Returning true means the argument is used up. An option given twice
    // keeps its last value.
    auto value = [](const std::string& a, const char* opt, std::optional<std::string>& to) {
        std::size_t n = std::strlen(opt);
        if (a.compare(0, n, opt) != 0) return false;
        to = a.substr(n);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Acts as soon as it is met: arguments after it are not looked at, but a bad option before
        // it has already failed.
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("coxsurvey-plot %s\n", COXSURVEY_VERSION);
            return 0;
        }
        if (value(a, "--model=", model_arg) || value(a, "--run=", run_arg) || value(a, "--labels=", labels_path) ||
            value(a, "--size=", size_arg) || value(a, "--width=", width_arg) || value(a, "--height=", height_arg) ||
            value(a, "--dpi=", dpi_arg) || value(a, "--font-size=", font_arg) || value(a, "--scale=", scale_arg) ||
            value(a, "--blocks=", blocks_arg) || value(a, "--xlim=", xlim_arg) ||
            value(a, "--time-label=", time_label))
            continue;
        // The title goes straight into the style, where title_given keeps an empty --title= apart
        // from no --title at all.
        std::optional<std::string> title;
        if (value(a, "--title=", title)) {
            st.title_given = true;
            st.title = *title;
        } else if (value(a, "--risk-table=", table_arg)) continue;
        else if (a == "--survival") survival = true;
        else if (a == "--ph") ph = true;
        else if (a == "--robust") robust_given = true;
        else if (a == "--classical") classical_given = true;
        else if (a == "-o" || a == "--output") {
            // The argument after -o is taken as the name whatever it looks like, even with a
            // leading dash. The joined forms -oFILE and --output=FILE are handled below.
            if (i + 1 >= argc) return fail("-o needs the name of the figure file");
            out_path = argv[++i];
        } else if (a.rfind("--output=", 0) == 0) out_path = a.substr(9);
        else if (a.rfind("-o", 0) == 0 && a.size() > 2) out_path = a.substr(2);
        else if (a.size() > 1 && a[0] == '-') return fail("unknown option " + a + " (see coxsurvey-plot --help)");
        else files.push_back(a);
    }
    // The survival curves and the diagnostics: their inputs and the options
    // that do not apply to them.
    if (survival && ph) return fail("--survival and --ph exclude each other");
    if (table_arg && !survival) return fail("--risk-table is the number-at-risk table of --survival");
    // Used only in the messages of the next block, where exactly one of the two flags is set.
    const char* figure = survival ? "--survival" : "--ph";
    if (survival || ph) {
        if (robust_given || classical_given)
            return fail(std::string(figure) + (survival ? ": the survival bands are design-based only"
                                                        : ": the panels give both p-values") +
                        "; --robust and --classical are for the forest plot");
        if (xlim_arg) return fail(std::string("--xlim is the axis of the forest plot, not of ") + figure);
        if (run_arg) return fail(std::string("--run picks a run of a hazard file, which ") + figure + " does not read");
        if (ph && blocks_arg) return fail("--blocks chooses the blocks of the hazard or survival curves, not of --ph");
    }
    // Stays empty without --risk-table, and is handed as it is to survival_layout.
    std::vector<double> risk_times;
    if (table_arg) {
        std::size_t at = 0;
        while (true) {
            std::size_t comma = table_arg->find(',', at);
            double t = 0;
            // A blank after a comma, as in "10, 20", is refused here because real_of accepts no
            // leading blank.
            if (!real_of(table_arg->substr(at, comma == std::string::npos ? std::string::npos : comma - at), t))
                return fail("--risk-table=" + *table_arg + ": not a list of times T,T,...");
            // Written as a negated "greater than", so that equal times are refused as well:
            // 10,20,20 fails at the third item.
            if (!risk_times.empty() && !(t > risk_times.back()))
                return fail("--risk-table=" + *table_arg + ": the times must increase");
            risk_times.push_back(t);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        if (risk_times.size() > 20) return fail("--risk-table=" + *table_arg + ": at most 20 times");
    }
    if (robust_given && classical_given) return fail("--robust and --classical exclude each other");
    // Robust is the default, so --robust itself changes nothing except to clash with --classical
    // and with the figures that refuse both.
    const bool robust = !classical_given;
    if (files.empty()) return fail("no results file named (see coxsurvey-plot --help)");
    // The tests specific to one figure come before the general limit of two files, so that their
    // more precise message is the one shown.
    if (survival && files.size() > 1) return fail("--survival draws from the results file alone: " + files[1] + " is one file too many");
    if (ph && files.size() < 2) return fail("--ph needs the results file and the residuals file (coxsurvey --residuals=FILE.csv --ph-test)");
    if (files.size() > 2) return fail("too many files named: " + files[2]);
    if (out_path.empty()) return fail("no figure file named: give -o FIGURE.png, .svg or .pdf");
    Format fmt;
    // format_of, like the read_, select_ and layout calls below, returns nonzero on failure,
    // whereas real_of, length_of and number_list return true on success. Mind the difference when
    // adding a check.
    if (format_of(out_path, fmt)) return fail(out_path + ": the figure's name must end in .png, .svg or .pdf");
    // `model` is 0 both for --model=all and for no --model; `all` tells them apart, and matters
    // only for the hazard pages. The forest, survival and diagnostic pages treat the two cases
    // alike.
    bool all = false;
    int model = 0;
    if (model_arg) {
        if (*model_arg == "all") all = true;
        else if (!(model = option_number(*model_arg))) return fail("--model=" + *model_arg + ": not a model number");
    }
    int run = 0;
    if (run_arg) {
        // `run` stays 0 when no --run is given; a given run is at least 1.
        if (!(run = option_number(*run_arg))) return fail("--run=" + *run_arg + ": not a run number (1, 2, ...)");
        if (files.size() < 2) return fail("--run=" + *run_arg + " picks a run of a hazard file, and none is named");
    }

    // The page and its text.
    if (size_arg) {
        if (width_arg) return fail("--size and --width exclude each other");
        // 3.5 in is 252 points. Both values are set in this one branch by the comma operator.
        // "double" sets nothing and leaves the style's defaults, and --font-size, read further
        // down, overrides the 8 points here.
        if (*size_arg == "single") st.width = 252, st.font = 8;
        else if (*size_arg != "double") return fail("--size=" + *size_arg + ": single (3.5 in) or double (7 in)");
    }
    // The limits are 2 and 40 in as points. length_of must run first, since it fills st.width for
    // the comparisons that follow it. The 1e-9 lets through a length such as 5.08cm, which is 2 in
    // but may come out of the division a hair below 144.
    if (width_arg && (!length_of(*width_arg, st.width) || st.width < 144 - 1e-9 || st.width > 2880 + 1e-9))
        return fail("--width=" + *width_arg + ": not a width of 2 to 40 in (a number and in, cm, mm or pt)");
    // A height above 0 is what marks it as given: the layouts and panel_rows test for that instead
    // of a separate flag.
    if (height_arg && (!length_of(*height_arg, st.height) || st.height < 72 - 1e-9 || st.height > 2880 + 1e-9))
        return fail("--height=" + *height_arg + ": not a height of 1 to 40 in (a number and in, cm, mm or pt)");
    if (font_arg && (!real_of(*font_arg, st.font) || st.font < 4 || st.font > 36))
        return fail("--font-size=" + *font_arg + ": not a size of 4 to 36 points");
    if (dpi_arg) {
        // The value is checked before the format, so a malformed number is reported as such even
        // for a PDF or SVG.
        if (!real_of(*dpi_arg, st.dpi) || st.dpi < 30 || st.dpi > 2400)
            return fail("--dpi=" + *dpi_arg + ": not a resolution of 30 to 2400 dots per inch");
        if (fmt != Format::png) return fail("--dpi=" + *dpi_arg + " sets the resolution of a PNG; " + out_path + " is not one");
    }
    if (scale_arg) {
        if (*scale_arg == "shared") st.shared_scale = true;
        else if (*scale_arg != "free") return fail("--scale=" + *scale_arg + ": free or shared");
    }
    if (blocks_arg) {
        // Block numbers may be 0 or negative, hence any_sign.
        if (!number_list(*blocks_arg, st.blocks, true)) return fail("--blocks=" + *blocks_arg + ": not a list of block numbers B,B,...");
        if (st.blocks.size() > 8) return fail("--blocks=" + *blocks_arg + ": at most 8 blocks in colour");
        // Compares each block with those before it; with at most 8 in the list, the double loop
        // costs nothing.
        for (std::size_t k = 0; k < st.blocks.size(); ++k)
            for (std::size_t j = 0; j < k; ++j)
                if (st.blocks[j] == st.blocks[k]) return fail("--blocks=" + *blocks_arg + ": block " + std::to_string(st.blocks[k]) + " twice");
        // Only the hazard and survival curves have blocks. --ph was refused above, which leaves
        // the plain forest plot without a second file to catch here.
        if (files.size() < 2 && !survival)
            return fail("--blocks=" + *blocks_arg + " chooses blocks of the hazard curves, and no hazard file is named");
    }
    if (xlim_arg) {
        std::size_t comma = xlim_arg->find(',');
        // Splits at the first comma only. In "0.5,2,3" the second part is "2,3", which real_of
        // refuses, so exactly two numbers pass.
        if (comma == std::string::npos || !real_of(xlim_arg->substr(0, comma), st.xlim[0]) ||
            !real_of(xlim_arg->substr(comma + 1), st.xlim[1]))
            return fail("--xlim=" + *xlim_arg + ": not two numbers LO,HI");
        // Both ends must be strictly on their own side of 1: 0.25,4 passes, while 1,4 and 2,4
        // fail.
        if (!(st.xlim[0] > 0 && st.xlim[0] < 1 && st.xlim[1] > 1 && st.xlim[1] <= 1e8 && st.xlim[0] >= 1e-8))
            return fail("--xlim=" + *xlim_arg + ": LO and HI must enclose 1, the reference line (1e-8 <= LO < 1 < HI <= 1e8)");
    }
    if (time_label) st.time_label = clean_text(*time_label);

    std::string err;
    // Tested before the read, so that an empty name gets a message of its own.
    if (labels_path && labels_path->empty()) return fail("--labels= names no labels file");
    if (labels_path && read_labels(*labels_path, st.labels, err)) return fail(err);
    // The pages hold pointers into this object, so it must not be changed after the page list is
    // begun.
    Results res;
    if (read_results(files[0], res, err)) return fail(err);
    std::vector<HazardRecord> haz;
    std::vector<ScaledResiduals> resid;
    // The second file is the residuals file with --ph and the hazard file otherwise. --survival
    // with a second file has already been refused.
    bool have_haz = files.size() == 2 && !ph;
    if (ph && read_residuals(files[1], resid, err)) return fail(err);
    if (have_haz) {
        if (read_hazard(files[1], haz, err)) return fail(err);
        if (haz.empty()) return fail(files[1] + ": holds no cumulative hazard record");
        if (select_run(haz, files[1], run, err)) return fail(err);
    }

    auto model_list = [&]() {
        std::string s;
        for (const auto& m : res.models) s += (s.empty() ? "" : ", ") + std::to_string(m.model);
        return s.empty() ? std::string("none") : s;
    };
    // The order of this list is the order of the pages in a PDF: the forest plots first, then the
    // hazard curves. The layouts, the heights and the names of separate files are matched to it by
    // index.
    std::vector<Page> pages;
    if (model > 0) {
        // A model asked for by number must be in the results file for every figure, the hazard
        // curves included.
        const ModelResult* mr = find_model(res, model);
        if (!mr) return fail("model " + std::to_string(model) + " is not in " + files[0] + " (models: " + model_list() + ")");
        if (!survival && !ph) pages.push_back({Kind::forest, model, mr});
    } else {
        if (res.models.empty()) return fail(files[0] + ": holds no model");
        if (!survival && !ph)
            for (const auto& m : res.models) pages.push_back({Kind::forest, m.model, find_model(res, m.model)});
    }
    // The survival curves of the models with predictions, the diagnostics of
    // those with a test and scaled residuals.
    const std::string predict_hint = ": run coxsurvey with --predict=FILE and --results=FILE.json";
    const std::string ph_hint = ": run coxsurvey with --ph-test and --results=FILE.json";
    const std::string resid_hint = ": run coxsurvey with --ph-test and --residuals=FILE.csv";
    // Returns a pointer into `resid`, which stays unchanged from here on, or null for a model
    // without rows.
    auto find_resid = [&](int m) -> const ScaledResiduals* {
        for (const auto& r : resid)
            if (r.model == m) return &r;
        return nullptr;
    };
    // Runs parallel to `pages`, and is filled only with --ph, where each page is of kind ph.
    std::vector<const ScaledResiduals*> page_resid;
    if (survival || ph) {
        for (const auto& m : res.models) {
            if (model > 0 && m.model != model) continue;
            // The conditional binds more loosely than &&, so with --ph both the test and at least
            // one covariate are required.
            bool has = survival ? !m.predictions.empty() : m.has_ph_test && !m.ph_test.covariates.empty();
            // Without a model number, a model lacking the needed data is passed over in silence;
            // one asked for by number is an error just below.
            if (!has && model == 0) continue;
            std::string which = "model " + std::to_string(m.model) + " of " + files[0];
            if (!has && survival) return fail("--survival: " + which + " has no predictions" + predict_hint);
            if (!has) return fail("--ph: " + which + " has no proportional-hazards test" + ph_hint);
            if (ph) {
                // A model that has the test but no usable residuals is an error even when no model
                // was named; it is not skipped like one without the test.
                const ScaledResiduals* r = find_resid(m.model);
                if (!r) return fail("--ph: model " + std::to_string(m.model) + " has no rows in " + files[1] + resid_hint);
                if (!r->scaled)
                    return fail("--ph: " + files[1] + " has no scaled Schoenfeld residuals of model " + std::to_string(m.model) +
                                " (columns g_time, scaled_schoenfeld_<NAME>)" + resid_hint);
                // The page is pushed only further down, so its index will be the present
                // pages.size(); growing to one more than that puts `r` at the same index. Moving
                // this after the push would shift the two lists against each other.
                page_resid.resize(pages.size() + 1, nullptr);
                page_resid.back() = r;
            }
            pages.push_back({survival ? Kind::survival : Kind::ph, m.model, &m});
        }
        // Reached only without a model number, when every model was passed over.
        if (pages.empty() && survival) return fail("--survival: " + files[0] + " has no predictions" + predict_hint);
        if (pages.empty()) return fail("--ph: " + files[0] + " has no proportional-hazards test" + ph_hint);
    }
    if (have_haz) {
        // The distinct models of the hazard file in order of first appearance. Its first entry is
        // the default hazard page, so it is the file's order that decides, not the smallest
        // number.
        std::vector<int> in_file;
        for (const auto& r : haz)
            if (std::find(in_file.begin(), in_file.end(), r.model) == in_file.end()) in_file.push_back(r.model);
        if (model > 0) {
            if (std::find(in_file.begin(), in_file.end(), model) == in_file.end())
                return fail("model " + std::to_string(model) + " has no records in " +
                            (run > 0 ? "run " + std::to_string(run) + " of " : std::string()) + files[1]);
            // find_model cannot give null here, because the model was found in the results file
            // above. In the next two branches it can, and the page then gets an empty title from
            // the results.
            pages.push_back({Kind::hazard, model, find_model(res, model)});
        } else if (all) {
            for (int m : in_file) pages.push_back({Kind::hazard, m, find_model(res, m)});
        } else {
            pages.push_back({Kind::hazard, in_file.front(), find_model(res, in_file.front())});
        }
    }

    // Every page laid out before any is drawn: a PDF's pages take the
    // height of the highest.
    cairo_t* mc = measuring_context();
    // Each list has a slot for every page, but only the one matching the page's kind is filled.
    // This lets one index serve the layouts and the drawing below.
    std::vector<ForestLayout> forests(pages.size());
    std::vector<CurvesLayout> curves(pages.size());
    std::vector<SurvivalLayout> survivals(pages.size());
    std::vector<PhLayout> phs(pages.size());
    std::vector<double> heights;
    // From here to the end of the layouts an error sets `status` and ends the loop instead of
    // returning, so that the measuring context is still released.
    int status = 0;
    for (std::size_t i = 0; i < pages.size() && status == 0; ++i) {
        const Page& p = pages[i];
        std::string title = page_title(st, p.result ? p.result->title : std::string(), p.model);
        if (p.kind == Kind::survival) {
            if (survival_layout(mc, *p.result, title, risk_times, st, survivals[i], err)) status = fail(err);
            heights.push_back(survivals[i].height);
        } else if (p.kind == Kind::ph) {
            if (ph_layout(mc, *p.result, *page_resid[i], title, st, phs[i], err)) status = fail(err);
            heights.push_back(phs[i].height);
        } else if (p.kind == Kind::forest) {
            forests[i] = forest_layout(mc, *p.result, robust, st);
            // forest_layout reports no error, so the height is checked here. The minimum is
            // rounded up to whole hundredths of an inch (0.72 points): 196 points is 272.2 of
            // them, so 273, and the message says 2.73 in. Plain rounding would say 2.72 in, which
            // is 195.84 points and too small.
            if (st.height > 0 && forest_min_height(forests[i]) > st.height + 1e-9)
                status = fail("--height: the forest plot of model " + std::to_string(p.model) + " needs at least " +
                              inches(std::ceil(forest_min_height(forests[i]) / 0.72) * 0.72));
            heights.push_back(forests[i].height);
        } else {
            if (curves_layout(mc, p.model, title, hazard_curves(haz, p.model), st, curves[i], err)) status = fail(err);
            heights.push_back(curves[i].height);
        }
    }
    cairo_destroy(mc);
    if (status) return status;
    // There is at least one page by now, since each way of ending up with none has returned an
    // error, so the maximum exists.
    const double pdf_height = *std::max_element(heights.begin(), heights.end());
    // Checks the size in pixels, rounded up, before any file is opened: a width of 40 in at 820
    // dpi is 2880 * 820 / 72 = 32800 pixels and is refused.
    if (fmt == Format::png)
        for (double h : heights)
            if (std::ceil(st.width * st.dpi / 72) > kMaxPixels || std::ceil(h * st.dpi / 72) > kMaxPixels)
                return fail("a page of " + inches(st.width) + " by " + inches(h) + " at " + std::to_string(int(st.dpi)) +
                            " dpi is more than 32767 pixels a side: lower --dpi");

    // The files: one for a PDF, else one per page.
    std::vector<std::string> names;
    // A single page keeps the name exactly as given, whatever the format.
    if (fmt == Format::pdf || pages.size() == 1) names.push_back(out_path);
    else {
        // The name has passed format_of, so there is a dot to split at. For fig.png the forest
        // page of model 2 becomes fig-forest-2.png; the kind in the name keeps it apart from the
        // hazard page of the same model.
        std::size_t dot = out_path.find_last_of('.');
        std::string stem = out_path.substr(0, dot), ext = out_path.substr(dot);
        for (const Page& p : pages)
            names.push_back(stem + kind_name(p.kind) + std::to_string(p.model) + ext);
    }
    // All the names are tested before the first is opened, so a clash on a later page does not
    // leave earlier pages behind.
    for (const std::string& n : names)
        if (exists(n)) return fail(n + ": exists; an output file is never overwritten");

    Output out;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < pages.size() && status == 0; ++i) {
        // A PDF is opened once, at the first page, and stays open for the rest; otherwise each
        // page opens its own file. names[i] is therefore never read beyond the single name of a
        // PDF.
        if (i == 0 || fmt != Format::pdf) {
            if (open_output(out, fmt, names[i], err)) {
                status = fail(err);
                break;
            }
            out.dpi = st.dpi;
        }
        // The pages of a PDF share the greatest height, while separate files keep the height of
        // their own layout.
        Canvas& c = begin_page(out, st.width, fmt == Format::pdf ? pdf_height : heights[i]);
        switch (pages[i].kind) {
            case Kind::forest: draw_forest(c, forests[i]); break;
            case Kind::hazard: draw_curves(c, curves[i]); break;
            case Kind::survival: draw_survival(c, survivals[i]); break;
            case Kind::ph: draw_ph(c, phs[i]); break;
        }
        if (end_page(out, err)) {
            status = fail(err);
            break;
        }
        // Only finished files are listed: a PNG or SVG once its page has ended, a PDF not until
        // close_output has succeeded.
        if (fmt != Format::pdf) written.push_back(out.path);
    }
    if (status == 0 && fmt == Format::pdf) {
        if (close_output(out, err)) status = fail(err);
        else written.push_back(out.path);
    }
    // All or nothing: a failure removes the pages already written (each a
    // file this run created; the failing one is gone already).
    for (const std::string& w : written) {
        // The names go to standard output only after the whole run has succeeded, so a caller
        // reading them never sees one that is then removed.
        if (status != 0) ::unlink(w.c_str());
        else std::printf("%s\n", w.c_str());
    }
    return status;
}
