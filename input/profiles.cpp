/*
 * Reads the profile file line by line into run.profiles, checking lines against the covariate
 * counts of the models read ahead. read_profiles gathers those counts first; split then cuts a
 * line into fields and number converts the unquoted ones. The first bad line is reported through
 * fail and ends the loop, so that the file is closed in one place. Profiles taken before the bad
 * line stay in run.profiles even when the result is false.
 */
#include "input/profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/rdparm.h"
#include "text/freeform.h"

namespace cox {

namespace {

struct Field {
    std::string text;
    bool quoted = false;
};

// The fields of a line: blanks or a comma end an unquoted field; a quoted one
// runs to its closing quote (a doubled quote stands for one). False when a
// quote is not closed.
bool split(const std::string& line, std::vector<Field>& out) {
    out.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // At most one comma is taken between fields: in 1,,2 the second one begins a field with
        // empty text, which number refuses. A single comma at either end of the line adds no
        // field.
        if (i < n && line[i] == ',') ++i;
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= n) break;
        Field f;
        if (line[i] == '\'' || line[i] == '"') {
            const char q = line[i++];
            f.quoted = true;
            for (;;) {
                if (i >= n) return false;
                if (line[i] == q && i + 1 < n && line[i + 1] == q) {
                    f.text += q;
                    i += 2;
                } else if (line[i] == q) {
                    ++i;
                    break;
                } else {
                    f.text += line[i++];
                }
            }
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != '\r') f.text += line[i++];
        }
        out.push_back(std::move(f));
    }
    return true;
}

// The whole text must convert, so 12x is refused, while 1.5D3 is read as 1500. The finite test
// turns away inf, nan and values that overflow, such as 1E999.
bool number(const std::string& s, double& v) {
    if (s.empty()) return false;
    std::string t = s;
    for (char& c : t)
        if (c == 'd' || c == 'D') c = 'E';  // the Fortran exponent letter
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(v);
}

}  // namespace

bool read_profiles(Run& run) {
    const std::string& name = run.opt.predict;
    auto fail = [&](long long line, std::size_t field, const std::string& what) {
        run.notes.error("error in the profile file '" + name + "', line " + std::to_string(line) + ", field " +
                        std::to_string(field) + ": " + what);
        return false;
    };
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        run.notes.error("error: unable to open the profile file '" + name + "'");
        return false;
    }
    bool complete = false;
    std::vector<int32_t> sizes;
    // Entry k - 1 holds the count for model k; a negative NBETA counts as 0.
    for (const ModelBlock& b : read_models_ahead(run, complete)) sizes.push_back(std::max(b.m.NBETA, 0));
    std::string line;
    std::vector<Field> fields;
    long long number_of_line = 0;
    bool ok = true;
    for (int ch = 0; ok && ch != EOF;) {
        line.clear();
        while ((ch = std::fgetc(f)) != EOF && ch != '\n') line.push_back(char(ch));
        // Nothing after the final newline is no line; a last line without a newline is still
        // taken, and ends the loop afterwards.
        if (ch == EOF && line.empty()) break;
        ++number_of_line;
        if (!split(line, fields)) {
            // The unclosed field was not added to fields, so its number is one past those that
            // were.
            ok = fail(number_of_line, fields.size() + 1, "a quoted label is not closed");
            break;
        }
        if (fields.empty()) continue;
        double m = 0.0;
        if (fields[0].quoted || !number(fields[0].text, m) || m != double(int32_t(m)) || m < 1) {
            ok = fail(number_of_line, 1, "'" + fields[0].text + "' is not a model number (1 or more)");
            break;
        }
        const int32_t model = int32_t(m);
        const bool known = model <= int32_t(sizes.size());
        if (!known && complete) {
            ok = fail(number_of_line, 1,
                      "model " + std::to_string(model) + " does not exist (the parameter file has " +
                          std::to_string(sizes.size()) + " model" + (sizes.size() == 1 ? "" : "s") + ")");
            break;
        }
        if (fields.size() < 2 || !fields[1].quoted) {
            ok = fail(number_of_line, 2, "a quoted label is needed");
            break;
        }
        Profile p;
        p.model = model;
        p.label = fields[1].text;
        p.line = number_of_line;
        for (std::size_t i = 2; i < fields.size(); ++i) {
            double v = 0.0;
            if (fields[i].quoted || !number(fields[i].text, v)) {
                ok = fail(number_of_line, i + 1, "'" + fields[i].text + "' is not a number");
                break;
            }
            p.x.push_back(v);
        }
        // The break above leaves only the loop over the values; this one keeps a partly filled
        // profile from being stored.
        if (!ok) break;
        if (known && int32_t(p.x.size()) != sizes[std::size_t(model - 1)]) {
            const int32_t want = sizes[std::size_t(model - 1)];
            // The values begin at field 3, so this names the first missing or surplus one: with 3
            // wanted, 2 given points to field 5 and 5 given to field 6.
            ok = fail(number_of_line, std::min(p.x.size(), std::size_t(want)) + 3,
                      "model " + std::to_string(model) + " has " + std::to_string(want) + " covariate" +
                          (want == 1 ? "" : "s") + " (NBETA), the line " + std::to_string(p.x.size()) + " value" +
                          (p.x.size() == 1 ? "" : "s"));
            break;
        }
        run.profiles.push_back(std::move(p));
    }
    std::fclose(f);
    return ok;
}

}  // namespace cox
