/*
 * Takes the program from its command line to an exit status: options are parsed and cross-checked,
 * then guarded_run wraps run_program, which reads the parameter file header, opens the files in
 * header order, allocates the arrays and hands over to DRIVER. One Run object carries the files,
 * limits, options and notes through this. A step that fails writes its message and returns 1, and
 * exceptions become a status too, so startup can still finish and close the files after a failed
 * run. Failed writes are looked for again after closing; they can raise the status to 1, and
 * nothing lowers it.
 */
#include "run/startup.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "base/parallel.h"
#include "input/parmnote.h"
#include "input/profiles.h"
#include "report/checkout.h"
#include "report/results.h"
#include "run/driver.h"
#include "run/varopts.h"
#include "state/context.h"
#include "state/outfile.h"
#include "text/freeform.h"
#include "text/layout.h"
#include "base/signals.h"

namespace cox {

namespace {

struct Stamp {
    int hour, minute, second, month, day, year;
};

Stamp clock_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts months from 0 and years from 1900, so tm_mon = 0 and tm_year = 125 become
    // month 1 of 2025.
    return Stamp{tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900};
}

// For a file that must already exist: the parameter file and the data file. The name goes through
// an A55 field although it can hold 80 characters; open_failed puts the trimmed name on standard
// error as well.
void message_a(Writer& scr, const Text<80>& name) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to open file = ", A55)~");
    m.write(scr, {name});
}

// The counterpart of message_a for files opened with open_new, where an existing file of that name
// is itself a reason to fail.
void message_b(Writer& scr, const Text<80>& name) {
    static const Layout m(
        R"~(/, 1X, "*** ERROR ***", /, 1X, "Unable to open file = ", A55, /, 1X, "(program will not overwrite an existing file)")~");
    m.write(scr, {name});
}

void format_message(Writer& scr) {
    static const Layout m(
        R"~(/, 1X, "*** ERROR ***", /, 1X, "Parameter file does not have the proper format", /, 1X, "(see description of parameter file in documentation)")~");
    m.write(scr, {});
}

// A header field that did not read (status s): the reader's message for a
// value out of range, the format message otherwise, and the line on standard
// error; a file that cannot be read has its own message.
void header_failed(Run& run, const ListRead& rd, int s, const char* field, const char* want) {
    if (s == RD_IOERR) {
        file_read_failure(run, run.files.param);
        return;
    }
    if (s == RD_OVERFLOW) write_overflow_message(run.files.screen);
    else format_message(run.files.screen);
    run.notes.error("error in the parameter file header: " + read_failure(run.files.param, rd, s, field, want));
}

// One header record: a quoted name. False after writing the reader's message.
bool read_name(Run& run, Text<80>& name, const char* field) {
    ListRead rd(run.files.param);
    int s = rd.get_text(name.c, 80);
    if (s == RD_OK) return true;
    header_failed(run, rd, s, field, "a quoted text");
    return false;
}

void open_failed(Run& run, const char* what, const std::string& name, bool is_new) {
    run.notes.error(std::string("error: unable to ") + (is_new ? "create the " : "open the ") + what + " '" + name +
                    (is_new ? "' (it exists already, or the directory cannot be written)" : "'"));
}

// Everything up to the stop text; returns the exit status.
int run_program(Run& run, const char* parfile, std::FILE* console) {
    Writer& scr = run.files.screen;
    static const Layout title(R"~(/, 1X, A78)~");
    Text<80> buf;
    buf.set("Cox Regression for Survey Data:");
    title.write(scr, {buf});

    // A null parfile means none was given. It becomes an empty text, so an empty argument and a
    // missing one both lead to the prompt.
    buf.set(parfile ? std::string_view(parfile) : std::string_view());
    if (buf.blank()) {
        static const Layout prompt(R"~(/, 1X, "Enter Parameter File: ", $)~");
        prompt.write(scr, {});
        scr.flush();
        std::string answer;
        if (console) {
            int c;
            while ((c = std::fgetc(console)) != EOF && c != '\n') answer.push_back(char(c));
            // An answer ended by CR LF still has its CR, which would become part of the file name.
            // End of input or a null console gives an empty answer.
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        }
        buf.set(answer);
    }
    // A blank answer is not asked for again: this text goes to open as the name, and into the
    // messages if that fails.
    if (buf.blank()) buf.set("(parameter file)");

    // Taken after the prompt, so the time spent waiting for a name is not part of the run.
    const Stamp start = clock_now();

    run.PARNAM = buf.trimmed();
    if (!run.files.param.open(buf.trimmed())) {
        message_a(scr, buf);
        open_failed(run, "parameter file", buf.trimmed(), false);
        return 1;
    }
    if (!read_name(run, buf, "the data file name")) return 1;
    run.DATNAM = buf.trimmed();
    if (!run.files.data.open(buf.trimmed())) {
        message_a(scr, buf);
        open_failed(run, "data file", buf.trimmed(), false);
        return 1;
    }
    if (!read_name(run, buf, "the print file name")) return 1;
    run.PRTNAM = buf.trimmed();
    if (!run.files.print.open_new(buf.trimmed())) {
        message_b(scr, buf);
        open_failed(run, "print file", buf.trimmed(), true);
        return 1;
    }
    static const Layout print_to(R"~(/, 1X, "Print to File: ", A55)~");
    print_to.write(scr, {buf});
    if (!read_name(run, buf, "the estimates file name")) return 1;
    // A blank name means the run does without this file, and likewise the hazard file below; the
    // print file has no such test and must be created.
    if (!buf.blank() && !run.files.est.open_new(buf.trimmed())) {
        message_b(scr, buf);
        open_failed(run, "estimates file", buf.trimmed(), true);
        return 1;
    }
    if (!read_name(run, buf, "the cumulative hazard file name")) return 1;
    if (!buf.blank() && !run.files.haz.open_new(buf.trimmed())) {
        message_b(scr, buf);
        open_failed(run, "cumulative hazard file", buf.trimmed(), true);
        return 1;
    }
    {
        // One ListRead serves all four limits, unlike the names, which have one each. lim and
        // names must keep the same order as the header: a failure on the third value is reported
        // as maxvar.
        ListRead rd(run.files.param);
        int32_t* lim[4] = {&run.lim.maxdat, &run.lim.maxevt, &run.lim.maxvar, &run.lim.maxbet};
        const char* names[4] = {"maxdat", "maxevt", "maxvar", "maxbet"};
        for (int i = 0; i < 4; ++i) {
            if (int s = rd.get_int(*lim[i]); s != RD_OK) {
                header_failed(run, rd, s, names[i], "an integer");
                return 1;
            }
        }
    }
    // This waits until maxvar is known, as the options were parsed before the header was read.
    // With maxvar = 20, column 20 is accepted and 21 refused; a result of 0 or below skips the
    // test.
    if (const int32_t c = run.opt.var.max_column(); c > 0 && c > run.lim.maxvar) {
        run.notes.error("error: column " + std::to_string(c) + " of the variance options is above maxvar = " +
                        std::to_string(run.lim.maxvar) + " (the parameter file header)");
        return 1;
    }
    // File i belongs to name i. parse_options accepts one name of each form, so there are two at
    // most.
    for (std::size_t i = 0; i < run.opt.results.size(); ++i) {
        if (!run.results_file[i].open_staged(run.opt.results[i])) {
            open_failed(run, "results file", run.opt.results[i], true);
            return 1;
        }
    }
    if (!run.opt.predict.empty() && !read_profiles(run)) return 1;
    // Created after the profiles were read, so a profile file that is refused leaves no new curves
    // file behind.
    if (!run.opt.curves.empty() && !run.curves_file.open_new(run.opt.curves)) {
        open_failed(run, "curves file", run.opt.curves, true);
        return 1;
    }
    if (!run.opt.residuals.empty() && !run.residuals_file.open_new(run.opt.residuals)) {
        open_failed(run, "residuals file", run.opt.residuals, true);
        return 1;
    }
    // Both limits are widened before the arithmetic: with maxdat = 1500000000, twice that is
    // 3000000000, beyond an int32_t. It is set before run.lim goes to workspace_size and
    // allocate_workspace.
    run.lim.MSIZE = int64_t(run.lim.maxevt) + 2 * int64_t(run.lim.maxdat);

    static const Layout limits(
        R"~(/, 1X, "maxdat =", I7, ", maxevt =", I7, ", maxvar =", I4, ", maxbet =", I4, /, 1X, "Allocating dynamic arrays (", I12, " bytes) ...")~");
    limits.write(scr, {run.lim.maxdat, run.lim.maxevt, run.lim.maxvar, run.lim.maxbet, workspace_size(run.lim)});
    // If the workspace fails, the design arrays are not tried. Whatever was obtained is left to
    // startup, which calls free_workspace and free_design on this path too.
    if (!allocate_workspace(run.lim, run.ws) || !allocate_design(run.lim.maxdat, run.opt.var, run.ds)) {
        static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Not enough memory to allocate dynamic arrays!")~");
        m.write(scr, {});
        run.notes.error("error: not enough memory for the arrays the run limits ask for");
        return 1;
    }
    static const Layout allocated(R"~(1X, "Dynamic arrays allocated.")~");
    static const Layout running(R"~(/, 1X, "running ...")~");
    allocated.write(scr, {});
    running.write(scr, {});
    scr.flush();

    if (DRIVER(run) != ST_OK) return 1;  // the stage has said what failed

    static const Layout tstart(R"~(/, 1X, "Time Start: ", I2.2, ":", I2.2, ":", I2.2, " ", I2.2, "/", I2.2, "/", I4)~");
    static const Layout tstop(R"~(1X, "Time Stop:  ", I2.2, ":", I2.2, ":", I2.2, " ", I2.2, "/", I2.2, "/", I4)~");
    // The start time is written here, after the last model, from the stamp taken earlier. A run
    // stopped by DRIVER has already returned and shows neither time.
    tstart.write(scr, {start.hour, start.minute, start.second, start.month, start.day, start.year});
    tstart.write(run.files.print, {start.hour, start.minute, start.second, start.month, start.day, start.year});
    const Stamp stop = clock_now();
    tstop.write(scr, {stop.hour, stop.minute, stop.second, stop.month, stop.day, stop.year});
    tstop.write(run.files.print, {stop.hour, stop.minute, stop.second, stop.month, stop.day, stop.year});
    return 0;
}

// A failure that reached the top: its message on the screen and standard error.
int unexpected_failure(Run& run, const char* what) {
    static const Layout m(R"~(/, 1X, "*** ERROR ***", /, 1X, "Unexpected failure: ", A)~");
    m.write(run.files.screen, {what});
    run.files.screen.flush();
    run.notes.error(std::string("error: unexpected failure: ") + what);
    return 1;
}

// The run, with any failure that reaches this far (no storage to be had, a
// thread the system refuses) ending it with a message instead of an abort.
int guarded_run(Run& run, const char* parfile, std::FILE* console) {
    // bad_alloc must be caught before std::exception, its base class, or it would get the general
    // message, which builds a string. The last handler takes exceptions of other types, which
    // carry no text that could be shown.
    try {
        return run_program(run, parfile, console);
    } catch (const std::bad_alloc&) {
        // fixed texts only: building a message could need storage again
        run.files.screen.write("\r\n *** ERROR ***\r\n Not enough memory to continue the run\r\n");
        run.files.screen.flush();
        run.notes.error("error: not enough memory to continue the run");
        return 1;
    } catch (const std::exception& e) {
        return unexpected_failure(run, e.what());
    } catch (...) {
        return unexpected_failure(run, "unknown exception");
    }
}

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// file of the run takes one of them: the print file opened as descriptor 2
// would receive the lines meant for standard error.
void open_standard_descriptors() {
    // Going upwards matters: the lower descriptors have been dealt with when fd is reached, so
    // open normally returns fd itself. With 0 and 2 open and 1 closed, the call for fd = 1 gives
    // 1. dup2 covers the case of another number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);  // the lowest free: fd itself
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

// A failed write to standard output, said once at the end of the run.
void screen_failure(Notes& notes, const Writer& screen) {
    // An error number of 0 would make strerror describe success, so it gets its own wording.
    notes.error(std::string("error: cannot write to standard output: ") +
                (screen.error() != 0 ? std::strerror(screen.error()) : "unknown error"));
}

// --help or --version on an output that cannot be written.
int refuse_screen(const Writer& out) {
    // No Run exists yet while options are parsed, so the line goes through a Notes of its own,
    // attached with quiet off.
    Notes notes;
    notes.attach(false);
    screen_failure(notes, out);
    return 1;
}

// The options before the parameter file name. Returns 0 to go on, 1 after a
// refused option (message written), 2 after --help or --version.
int parse_options(int argc, char** argv, Options& opt, const char*& parfile) {
    // Also supplies the return value, so a check can end with return refuse(...). For --ties=x the
    // line reads: the ties must be breslow or efron in '--ties=x', followed by the hint to --help.
    auto refuse = [](std::string_view what, std::string_view arg) {
        Notes notes;
        notes.attach(false);
        notes.error(std::string(what) + " '" + std::string(arg) + "' (coxsurvey --help lists the options)");
        notes.stop();
        return 1;
    };
    parfile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            // A final -- with nothing after it leaves parfile null, so run_program asks for the
            // name.
            if (i + 1 < argc) parfile = argv[i + 1];
            break;
        }
        // The length test comes first, so a[0] is not read from an empty argument. A single - is
        // taken as a file name, not as an option.
        if (a.size() < 2 || a[0] != '-') {  // the parameter file; what follows is ignored
            parfile = argv[i];
            break;
        }
        // Acts as soon as it is met: a bad option before it has already been refused, and one
        // after it is not looked at.
        if (a == "--help" || a == "-h" || a == "--version") {
            Writer out;
            out.attach(STDOUT_FILENO);
            if (a == "--version") {
                out.write("coxsurvey " COXSURVEY_VERSION "\r\n");
            } else {
                out.write(
                    "Usage: coxsurvey [OPTION]... [--] [PARAMETER-FILE]\r\n"
                    "Fits Cox regression models with time-dependent covariates to complex survey data.\r\n"
                    "The parameter file names the data, print, estimates and hazard files, the run\r\n"
                    "limits and the models; without it the program asks for its name.\r\n"
                    "  --method=exact  every sum in the documented order: the same bits on every\r\n"
                    "                  machine and thread count; the score residuals cost of the\r\n"
                    "                  order of the records times the events at risk\r\n"
                    "  --method=fast   the same estimates with the residuals in linear time, from\r\n"
                    "                  compensated running sums; the fit is the same bits as\r\n"
                    "                  exact, the robust variance agrees to about 1e-14\r\n"
                    "                  relative, far below the printed digits\r\n"
                    "  --method=auto   exact for a data file of at most 100000 records, fast\r\n"
                    "                  above (the default)\r\n"
                    "  --ties=breslow  tied event times by Breslow's approximation: every tied\r\n"
                    "                  event sees the whole risk set (the default)\r\n"
                    "  --ties=efron    by Efron's: the k-th of d tied events sees the risk set\r\n"
                    "                  less k/d of the tied events' share; event counts must\r\n"
                    "                  be 0 or 1; times tie only when they are the same number\r\n"
                    "  --threads=N     threads to use (default: every core); the results never\r\n"
                    "                  depend on it\r\n"
                    "  --timings       the time of each stage on standard error\r\n"
                    "  --results=FILE.json, --results=FILE.csv\r\n"
                    "                  also write every model's tests, design summary,\r\n"
                    "                  coefficients, hazard ratios with 95% intervals, subset\r\n"
                    "                  tests and warnings to a new file, as JSON or CSV (by\r\n"
                    "                  the name's ending; one of each at most), put in place\r\n"
                    "                  when the run ends\r\n"
                    "  --residuals=FILE.csv\r\n"
                    "                  also write every record's martingale, deviance, score,\r\n"
                    "                  Schoenfeld and dfbeta residuals to a new CSV file\r\n"
                    "  --ph-test[=km|rank|identity|log]\r\n"
                    "                  test proportional hazards per covariate and globally,\r\n"
                    "                  classical and design-based, against the transform of\r\n"
                    "                  time given (default km); in the results file, and a\r\n"
                    "                  line per model on standard error\r\n"
                    "  --predict=FILE  adjusted survival curves for the covariate profiles of\r\n"
                    "                  FILE (model, 'label', NBETA values per line), with\r\n"
                    "                  design-based standard errors, in the JSON results file\r\n"
                    "  --curves=FILE.csv\r\n"
                    "                  with --predict: the curves also as a CSV table\r\n"
                    "  --curve-ci=loglog|log|plain\r\n"
                    "                  the scale of the curves' 95% intervals (default loglog)\r\n"
                    "  --quiet         standard error shows errors only, no notes or warnings\r\n"
                    "  --strict        every warning about the data file is an error: the run\r\n"
                    "                  stops as after other data-file errors\r\n");
                out.write(kVarianceHelp);
                out.write(
                    "  -h, --help      show this text and exit\r\n"
                    "  --version       show the version and exit\r\n"
                    "  --              end of the options (for a file name beginning with -)\r\n"
                    "Options come before the parameter file name. Diagnostics, notes and\r\n"
                    "warnings go to standard error, on lines beginning \"coxsurvey:\".\r\n"
                    "Exit status: 0 after a normal end, 1 after an error stop, 128 + N when\r\n"
                    "stopped by signal N (SIGINT, SIGTERM, SIGHUP).\r\n");
            }
            // Flushed before the test, because a write error may not show while the text is still
            // buffered.
            out.flush();
            if (out.failed()) return refuse_screen(out);
            return 2;
        }
        // rfind with position 0 tests for a prefix, and the number given to substr is the length
        // of that prefix, 9 for --method=, so the two must change together. A repeated --method
        // replaces the earlier value.
        if (a.rfind("--method=", 0) == 0) {
            const std::string_view v = a.substr(9);
            if (v == "auto") opt.method = METHOD_AUTO;
            else if (v == "exact") opt.method = METHOD_EXACT;
            else if (v == "fast") opt.method = METHOD_FAST;
            else return refuse("unknown method in", a);
            continue;
        }
        if (a.rfind("--ties=", 0) == 0) {
            const std::string_view v = a.substr(7);
            if (v == "breslow") opt.ties = TIES_BRESLOW;
            else if (v == "efron") opt.ties = TIES_EFRON;
            else return refuse("the ties must be breslow or efron in", a);
            continue;
        }
        if (a.rfind("--threads=", 0) == 0) {
            const std::string_view v = a.substr(10);
            int n = 0;
            auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // from_chars must use up the whole value: 8x stops at the x, an empty value and +4 do
            // not parse, and 99999999999 is out of range for an int, so all are refused. 0 and
            // 1025 parse but fail the limits.
            if (ec != std::errc() || ptr != v.data() + v.size() || n < 1 || n > 1024)
                return refuse("the number of threads must be 1 to 1024 in", a);
            opt.threads = n;
            continue;
        }
        if (a == "--timings") {
            opt.timings = true;
            continue;
        }
        if (a == "--quiet") {
            opt.quiet = true;
            continue;
        }
        if (a == "--strict") {
            opt.strict = true;
            continue;
        }
        if (a.rfind("--residuals=", 0) == 0) {
            // An empty string stands for not given, which is why an empty name has to be refused
            // below: the option would otherwise be dropped without a word.
            if (!opt.residuals.empty()) return refuse("a second residuals file in", a);
            opt.residuals = std::string(a.substr(12));
            if (opt.residuals.empty()) return refuse("a residuals file name is needed in", a);
            continue;
        }
        if (a == "--ph-test" || a.rfind("--ph-test=", 0) == 0) {
            // The bare form means km. PH_OFF coming back from ph_transform_of is treated as a
            // refusal, so the test cannot be switched off by this option.
            opt.ph_test = a == "--ph-test" ? PH_KM : ph_transform_of(a.substr(10));
            if (opt.ph_test == PH_OFF) return refuse("the transform of --ph-test must be km, rank, identity or log in", a);
            continue;
        }
        if (a.rfind("--predict=", 0) == 0 || a.rfind("--curves=", 0) == 0) {
            // One of the two prefixes has matched, and the third character tells which: p for
            // --predict=, 10 characters long, or c for --curves=, 9 long.
            const bool predict = a[2] == 'p';
            std::string& to = predict ? opt.predict : opt.curves;
            if (!to.empty()) return refuse(predict ? "a second profile file in" : "a second curves file in", a);
            to = std::string(a.substr(predict ? 10 : 9));
            if (to.empty()) return refuse("a file name is needed in", a);
            continue;
        }
        if (a.rfind("--curve-ci=", 0) == 0) {
            const std::string_view v = a.substr(11);
            if (v == "loglog") opt.curve_ci = CI_LOGLOG;
            else if (v == "log") opt.curve_ci = CI_LOG;
            else if (v == "plain") opt.curve_ci = CI_PLAIN;
            else return refuse("the scale of --curve-ci must be loglog, log or plain in", a);
            continue;
        }
        if (a.rfind("--results=", 0) == 0) {
            std::string name(a.substr(10));
            const int form = results_form(name);
            if (form == RESULTS_NONE) return refuse("the results file name must end in .json or .csv in", a);
            // a.json followed by b.json is refused, while a.json followed by b.csv is accepted and
            // kept in that order.
            for (const std::string& given : opt.results)
                if (results_form(given) == form)
                    return refuse("a second results file of one form (one .json and one .csv at most) in", a);
            opt.results.push_back(std::move(name));
            continue;
        }
        std::string why;
        // The variance options are tried after the others. VO_NOT_MINE lets the argument fall
        // through to the unknown option refusal, and why gives the reason when one is refused.
        if (const int vo = variance_option(a, opt.var, why); vo != VO_NOT_MINE) {
            if (vo == VO_REFUSED) return refuse(why + ":", a);
            continue;
        }
        return refuse("unknown option", a);
    }
    // Tested after the loop, so that --curves may stand before --predict. The argument is rebuilt
    // from the stored name because the loop's own view of it is gone.
    if (!opt.curves.empty() && opt.predict.empty()) return refuse("--curves needs --predict in", "--curves=" + opt.curves);
    return 0;
}

}  // namespace

int startup(int argc, char** argv, std::FILE* console) {
    open_standard_descriptors();
    const auto t0 = std::chrono::steady_clock::now();
    Options opt;
    const char* parfile = nullptr;
    // 2 means that help or the version was shown, which is a normal end, so it becomes 0.
    if (int o = parse_options(argc, argv, opt, parfile); o != 0) return o == 2 ? 0 : 1;
    if (std::string why; !variance_options_agree(opt.var, why)) {
        Notes notes;
        notes.attach(false);
        notes.error(why + " (coxsurvey --help lists the options)");
        notes.stop();
        return 1;
    }
    Run* run = new Run();
    run->opt = opt;
    run->nthreads = thread_count(opt.threads);
    run->files.screen.attach(STDOUT_FILENO);
    run->notes.attach(opt.quiet);
    // Set up before run_program opens a file. The hold below lasts until the files are closed and
    // the workspace is freed.
    StopSignals signals;
    int status = guarded_run(*run, parfile, console);
    signals.hold();  // the files are finished as they stand
    Files& f = run->files;
    f.screen.flush();
    if (!finish_results(*run)) status = 1;
    // an output file that could not be written in full, found now or on closing
    if (write_failures(*run)) status = 1;
    // close is also called for files that were not opened, such as an estimates file with a blank
    // name. Closing may write what is still buffered, hence the second check.
    for (Writer* w : {&f.print, &f.est, &f.haz, &run->residuals_file, &run->curves_file}) w->close();
    if (write_failures(*run)) status = 1;
    // Flushed again, since write_failures may have added messages after the first flush. The
    // screen is judged after this, so that a failure on those lines counts as well.
    f.screen.flush();
    if (f.screen.report_failure()) {
        screen_failure(run->notes, f.screen);
        status = 1;
    }
    f.param.close();
    f.data.close();
    free_workspace(run->ws);
    signals.release();
    free_design(run->ds);
    if (opt.timings) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "time total %.3f s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        run->notes.timing(buf);
    }
    // stop comes after the last line for the notes, the total time, and before the Run that holds
    // them is deleted.
    run->notes.stop();
    delete run;
    return status;
}

}  // namespace cox
