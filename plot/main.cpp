// coxsurvey-plot: draws the forest plot of the hazard ratios of each model
// from a coxsurvey results file and, given the cumulative hazard file, the
// null and baseline cumulative hazards by block, as PNG, SVG or PDF.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plot/canvas.h"
#include "plot/curves.h"
#include "plot/forest.h"
#include "plot/hazard.h"
#include "plot/results.h"

using namespace coxplot;

namespace {

const char* kUsage =
    "Usage: coxsurvey-plot [--model=N|--model=all] [--robust|--classical] [--run=K]\n"
    "                      RESULTS.json [HAZARD-FILE] -o FIGURE.png|FIGURE.svg|FIGURE.pdf\n"
    "\n"
    "Draws the forest plot of the hazard ratios with their 95% intervals from the\n"
    "results file of coxsurvey --results, and with a cumulative hazard file the null\n"
    "and baseline cumulative hazards by block.\n"
    "\n"
    "  --model=N     model N only (forest plot and hazard curves)\n"
    "  --model=all   every model: the forest plots and the hazard curves of each\n"
    "                (default: the forest plot of each model, the hazard curves\n"
    "                of the first model in the hazard file)\n"
    "  --robust      robust (design-based) intervals, t with the design df (default)\n"
    "  --classical   classical (model-based) intervals, normal quantile\n"
    "  --run=K       the K-th of the runs appended to one hazard file (two runs\n"
    "                writing the same FOR021); a file of several runs is refused\n"
    "                without it\n"
    "  -o FILE       the figure; its extension chooses the format. A PDF file holds\n"
    "                every page; with PNG or SVG and more than one page, each page\n"
    "                goes to its own file FIGURE-forest-N.ext, FIGURE-hazard-N.ext\n"
    "  -h, --help    this text;  --version  the version\n"
    "\n"
    "No output file is ever overwritten; a run that fails leaves no figure.\n"
    "Exit status 0, or 1 after a message.\n";

int fail(const std::string& msg) {
    std::fprintf(stderr, "coxsurvey-plot: %s\n", msg.c_str());
    return 1;
}

struct Page {
    bool forest;  // else the hazard curves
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
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return v.empty() || *end != '\0' || n < 1 || n > 1000000000 ? 0 : int(n);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model_arg, run_arg, out_path;
    bool robust = true, robust_given = false, classical_given = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("coxsurvey-plot %s\n", COXSURVEY_VERSION);
            return 0;
        }
        if (a.rfind("--model=", 0) == 0) model_arg = a.substr(8);
        else if (a.rfind("--run=", 0) == 0) run_arg = a.substr(6);
        else if (a == "--robust") robust_given = true;
        else if (a == "--classical") classical_given = true;
        else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) return fail("-o needs the name of the figure file");
            out_path = argv[++i];
        } else if (a.rfind("--output=", 0) == 0) out_path = a.substr(9);
        else if (a.rfind("-o", 0) == 0 && a.size() > 2) out_path = a.substr(2);
        else if (a.size() > 1 && a[0] == '-') return fail("unknown option " + a + " (see coxsurvey-plot --help)");
        else files.push_back(a);
    }
    if (robust_given && classical_given) return fail("--robust and --classical exclude each other");
    robust = !classical_given;
    if (files.empty()) return fail("no results file named (see coxsurvey-plot --help)");
    if (files.size() > 2) return fail("too many files named: " + files[2]);
    if (out_path.empty()) return fail("no figure file named: give -o FIGURE.png, .svg or .pdf");
    Format fmt;
    if (format_of(out_path, fmt)) return fail(out_path + ": the figure's name must end in .png, .svg or .pdf");
    bool all = false;
    int model = 0;
    if (!model_arg.empty()) {
        if (model_arg == "all") all = true;
        else if (!(model = option_number(model_arg))) return fail("--model=" + model_arg + ": not a model number");
    }
    int run = 0;
    if (!run_arg.empty()) {
        if (!(run = option_number(run_arg))) return fail("--run=" + run_arg + ": not a run number (1, 2, ...)");
        if (files.size() < 2) return fail("--run=" + run_arg + " picks a run of a hazard file, and none is named");
    }

    std::string err;
    Results res;
    if (read_results(files[0], res, err)) return fail(err);
    std::vector<HazardRecord> haz;
    bool have_haz = files.size() == 2;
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
    std::vector<Page> pages;
    if (model > 0) {
        const ModelResult* mr = find_model(res, model);
        if (!mr) return fail("model " + std::to_string(model) + " is not in " + files[0] + " (models: " + model_list() + ")");
        pages.push_back({true, model, mr});
    } else {
        if (res.models.empty()) return fail(files[0] + ": holds no model");
        for (const auto& m : res.models) pages.push_back({true, m.model, find_model(res, m.model)});
    }
    if (have_haz) {
        std::vector<int> in_file;
        for (const auto& r : haz)
            if (std::find(in_file.begin(), in_file.end(), r.model) == in_file.end()) in_file.push_back(r.model);
        if (model > 0) {
            if (std::find(in_file.begin(), in_file.end(), model) == in_file.end())
                return fail("model " + std::to_string(model) + " has no records in " +
                            (run > 0 ? "run " + std::to_string(run) + " of " : std::string()) + files[1]);
            pages.push_back({false, model, find_model(res, model)});
        } else if (all) {
            for (int m : in_file) pages.push_back({false, m, find_model(res, m)});
        } else {
            pages.push_back({false, in_file.front(), find_model(res, in_file.front())});
        }
    }

    // The files: one for a PDF, else one per page.
    std::vector<std::string> names;
    if (fmt == Format::pdf || pages.size() == 1) names.push_back(out_path);
    else {
        std::size_t dot = out_path.find_last_of('.');
        std::string stem = out_path.substr(0, dot), ext = out_path.substr(dot);
        for (const Page& p : pages)
            names.push_back(stem + (p.forest ? "-forest-" : "-hazard-") + std::to_string(p.model) + ext);
    }
    for (const std::string& n : names)
        if (exists(n)) return fail(n + ": exists; an output file is never overwritten");

    cairo_t* mc = measuring_context();
    Output out;
    int status = 0;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < pages.size() && status == 0; ++i) {
        const Page& p = pages[i];
        if (i == 0 || fmt != Format::pdf) {
            if (open_output(out, fmt, names[i], err)) {
                status = fail(err);
                break;
            }
        }
        const ModelResult* mr = p.result;
        cairo_t* cr;
        if (p.forest) {
            ForestLayout lay = forest_layout(mc, *mr, robust);
            cr = begin_page(out, forest_geom::width, lay.height);
            draw_forest(cr, lay);
        } else {
            std::string title = mr && !mr->title.empty() ? mr->title : "Model " + std::to_string(p.model);
            CurvesLayout lay = curves_layout(mc, p.model, title, hazard_curves(haz, p.model));
            cr = begin_page(out, curves_geom::width, curves_geom::height);
            draw_curves(cr, lay);
        }
        if (end_page(out, cr, err)) {
            status = fail(err);
            break;
        }
        if (fmt != Format::pdf) written.push_back(out.path);
    }
    if (status == 0 && fmt == Format::pdf) {
        if (close_output(out, err)) status = fail(err);
        else written.push_back(out.path);
    }
    cairo_destroy(mc);
    // All or nothing: a failure removes the pages already written (each a
    // file this run created; the failing one is gone already).
    for (const std::string& w : written) {
        if (status != 0) ::unlink(w.c_str());
        else std::printf("%s\n", w.c_str());
    }
    return status;
}
