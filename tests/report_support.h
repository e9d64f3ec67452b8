// Test helpers of the reporting stages: a Run with a small workspace whose
// print, estimates and hazard files are new files in a temporary directory,
// the reference values computed by R, and pieces of expected text.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/syminv.h"
#include "state/context.h"
#include "tests/support.h"

namespace coxtest {

struct ReportRun {
    TempDir dir;
    std::unique_ptr<cox::Run> run = std::make_unique<cox::Run>();
    cox::Workspace& ws;

    // open_est / open_haz false: the header named no such file.
    explicit ReportRun(int32_t maxbet = 4, int32_t maxdat = 16, bool open_est = true, bool open_haz = true)
        : ws(run->ws) {
        run->lim.maxdat = maxdat;
        run->lim.maxevt = maxdat;
        run->lim.maxvar = 4;
        run->lim.maxbet = maxbet;
        run->lim.MSIZE = 3 * int64_t(maxdat);
        EXPECT_TRUE(cox::allocate_workspace(run->lim, run->ws));
        EXPECT_TRUE(run->files.print.open_new((dir / "print.out").string()));
        if (open_est) { EXPECT_TRUE(run->files.est.open_new((dir / "est.out").string())); }
        if (open_haz) { EXPECT_TRUE(run->files.haz.open_new((dir / "haz.out").string())); }
        run->IMODEL = 1;
        run->m.TITLE.set("Reporting test model");
        run->HEADING.set("TIME-DEPENDENT COX REGRESSION FOR SURVEY DATA,  MODEL  1:");
    }
    ~ReportRun() {
        run->files.print.close();
        run->files.est.close();
        run->files.haz.close();
        cox::free_workspace(run->ws);
    }
    std::string file(std::string_view name, cox::Writer& w) {
        w.flush();
        return read_file(dir / name);
    }
    std::string print() { return file("print.out", run->files.print); }
    std::string est() { return file("est.out", run->files.est); }
    std::string haz() { return file("haz.out", run->files.haz); }
    void names(std::initializer_list<const char*> xs) {
        int32_t i = 1;
        for (const char* x : xs) ws.XNAME(i++).set(x);
    }
};

// "1" + TITLE, an empty line, " " + HEADING: the three lines that begin a page.
inline std::string page_header(const cox::Run& run) {
    return '1' + std::string(run.m.TITLE.sv()) + "\n\n " + std::string(run.HEADING.sv()) + "\n";
}

// s right-aligned in w columns.
inline std::string rj(std::string_view s, std::size_t w) {
    return s.size() >= w ? std::string(s) : std::string(w - s.size(), ' ') + std::string(s);
}

// An 8-character label.
inline std::string name8(std::string_view s) {
    std::string t(s);
    t.resize(8, ' ');
    return t;
}

// Expected matrix listing in bands of 8 columns: the label line (unless the
// first column label is blank), an empty line, and a line per row with the
// 15-column fields cell(i, j) (1-based).
inline std::string listing(const std::vector<std::string>& rows, const std::vector<std::string>& cols,
                           const std::function<std::string(int, int)>& cell) {
    std::string s;
    const int nc = int(cols.size());
    const bool labels = !cols.empty() && cols[0].find_first_not_of(' ') != std::string::npos;
    for (int j1 = 1; j1 <= nc; j1 += 8) {
        const int j2 = j1 + 7 < nc ? j1 + 7 : nc;
        if (labels) {
            s += '\n' + std::string(10, ' ');
            for (int j = j1; j <= j2; ++j) s += std::string(7, ' ') + name8(cols[std::size_t(j - 1)]);
            s += "\n";
        }
        s += "\n";
        for (int i = 1; i <= int(rows.size()); ++i) {
            s += ' ' + name8(rows[std::size_t(i - 1)]) + " ";
            for (int j = j1; j <= j2; ++j) s += rj(cell(i, j), 15);
            s += "\n";
        }
    }
    return s;
}

// The values that a script under tests/reference/report wrote, one "key value"
// a line; the value is the rest of the line after the key's blank.
class Reference {
public:
    explicit Reference(std::string_view file) {
        std::ifstream in(source_path("tests/reference/report/" + std::string(file)));
        std::string line;
        while (std::getline(in, line)) {
            std::size_t sp = line.find(' ');
            if (sp != std::string::npos) v_[line.substr(0, sp)] = line.substr(sp + 1);
        }
    }
    const std::string& operator[](const std::string& key) const {
        auto it = v_.find(key);
        if (it == v_.end()) {
            ADD_FAILURE() << "no reference value " << key;
            static const std::string none;
            return none;
        }
        return it->second;
    }
    bool empty() const { return v_.empty(); }

private:
    std::map<std::string, std::string> v_;
};

// Works in `dir` for its lifetime (the default output files go to the working
// directory), then returns to where it was.
struct InDir {
    std::filesystem::path old = std::filesystem::current_path();
    explicit InDir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(old); }
};

}  // namespace coxtest
