/*
 * Turns one model's predictions and hazard rows into a page in two passes. survival_layout does
 * the deciding: it gives profiles their colours, picks the blocks to show, sizes the panels, fixes
 * the axes and formats the risk table, storing the results in a SurvivalLayout. draw_survival then
 * paints from that layout alone, so it must follow a layout call that returned 0. Lengths are
 * multiples of em, apart from the page width and height, which are in points. Times within a block
 * are expected in ascending order, since first and last entries are taken as its extremes.
 */
#include "plot/survival.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/curves.h"

namespace coxplot {

namespace g = survival_geom;

namespace {

constexpr double kLegendGap = 26;  // heading to the legend's baseline
// Used less 12, so 8 units lie between the y returned by place_legend and the room for the first
// row's panel titles.
constexpr double kLegendLine = 20;

std::string events_text(long long ev) { return std::to_string(ev) + (ev == 1 ? " event" : " events"); }

// The blocks' hazard rows as curves of records, for choosing the blocks by
// their events as the hazard picture does.
std::vector<HazardCurve> block_curves(const ModelResult& m, const std::vector<int>& blocks) {
    // One curve per entry of blocks, in the same order and empty when a block has no rows, so an
    // index into the result is also an index into blocks.
    std::vector<HazardCurve> out;
    for (int b : blocks) {
        HazardCurve c{b, {}};
        for (const HazardRow& r : m.cumulative_hazard)
            if (r.block == b) {
                HazardRecord h;
                h.block = b;
                h.time = r.time;
                h.events = r.events;
                c.points.push_back(h);
            }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

// Takes the first match in row order, so a block's rows must ascend in time. With events at 5 and
// 12, t = 7 and t = 12 both give the row at 12, while t = 13 leaves known false.
AtRisk at_risk(const std::vector<HazardRow>& rows, int block, double t) {
    AtRisk a;
    for (const HazardRow& r : rows)
        if (r.block == block && r.events > 0 && r.time >= t) {
            a.known = true;
            a.records = r.at_risk;
            a.weighted = r.weighted_at_risk;
            break;
        }
    return a;
}

// Rounds as printf does, so 99.96 with one decimal reads "100.0".
std::string weight_text(double w, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, w);
    return buf;
}

int survival_layout(cairo_t* cr, const ModelResult& m, const std::string& title, const std::vector<double>& risk_times,
                    const Style& st, SurvivalLayout& lay, std::string& err) {
    // Clears what an earlier call left, as the vectors below are only appended to.
    lay = SurvivalLayout{};
    const double em = st.em();
    lay.em = em;
    lay.width = st.width;
    lay.time_label = st.time_label;
    lay.predictions = m.predictions;
    lay.risk_times = risk_times;

    // The profiles in their order, each its colour; the blocks with curves.
    std::vector<int> profiles, blocks;
    for (const Prediction& p : lay.predictions) {
        auto at = std::find(profiles.begin(), profiles.end(), p.profile);
        // Taken before the push_back, which may invalidate the iterator. For a new profile the
        // distance equals the current size, the index it is about to get: profiles 3, 1, 3 get
        // colours 0, 1, 0. The legend label comes from a profile's first prediction.
        lay.colour.push_back(int(at - profiles.begin()));
        if (at == profiles.end()) {
            profiles.push_back(p.profile);
            lay.legend.push_back({p.label.empty() ? "Profile " + std::to_string(p.profile) : clean_text(p.label), 0, 0,
                                  lay.colour.back()});
        }
        if (std::find(blocks.begin(), blocks.end(), p.block) == blocks.end()) blocks.push_back(p.block);
    }
    std::sort(blocks.begin(), blocks.end());
    // Built after the sort, so bc and blocks stay parallel; shown then holds indexes into bc.
    std::vector<HazardCurve> bc = block_curves(m, blocks);
    std::vector<std::size_t> shown;
    if (highlighted_blocks(bc, st.blocks, m.model, shown, err)) {
        err += " with survival curves";
        return 1;
    }

    std::vector<std::string> info;
    info.push_back("Model " + std::to_string(m.model) + "  \u00b7  adjusted survival of " + std::to_string(profiles.size()) +
                   (profiles.size() == 1 ? " profile" : " profiles") + " with 95% design-based bands  \u00b7  " +
                   std::to_string(blocks.size()) + (blocks.size() == 1 ? " block" : " blocks"));
    // Added only when some blocks are left out, for example "The 8 blocks with the most events of
    // 12".
    if (shown.size() < blocks.size())
        info.push_back(std::string(st.blocks.empty() ? "The " : "Blocks ") + std::to_string(shown.size()) +
                       (st.blocks.empty() ? " blocks with the most events" : " chosen") + " of " +
                       std::to_string(blocks.size()));
    lay.heading = make_heading(cr, title, info, {}, st.width, em);
    double y = place_legend(cr, lay.legend, st.width, em, lay.heading.bottom + kLegendGap * em, lay.legend_size);

    // The panels in rows of one or two; each its plot area, the time axis
    // below it and the risk table under that.
    const int n = int(shown.size());
    // The page width is compared in points, not scaled by em, so a larger font does not change the
    // number of columns. The row count rounds up: 5 panels in 2 columns take 3 rows.
    const int cols = st.width < g::side_by_side || n == 1 ? 1 : 2;
    const int rows = (n + cols - 1) / cols;
    const double left = g::left * em, right = g::right * em, ptitle = g::panel_title * em;
    // With a risk table this is 62 + 3 * 14 + 4 = 108 units: the three lines are its heading, the
    // records and the weights.
    const double below = g::bottom * em + (risk_times.empty() ? 0 : (3 * g::risk_line + 4) * em);
    // Room between the panels for the risk table's row names as well.
    const double gap = (risk_times.empty() ? g::gap : g::gap + 24) * em;
    // On the default page of 504 points with font 9 (em 0.75), two columns without a risk table
    // give (504 - 67.5 - 18 - 45) / 2 = 186.75 points each.
    const double pw = (st.width - left - right - (cols - 1) * gap) / cols;
    const double top = y + (kLegendLine - 12) * em + ptitle;
    double ph = pw * (cols == 2 ? g::aspect : st.width < g::side_by_side ? 0.6 : 0.5);
    if (panel_rows(top, rows, below, ptitle, st.height, em, "the survival page of model " + std::to_string(m.model), ph,
                   lay.height, err))
        return 1;

    // One time axis for all, over every shown block's follow-up and the
    // risk table's times.
    // The weights at risk with one decimal on every panel where any is
    // below 100, else whole.
    int decimals = 0;
    // Settled over all shown blocks before any panel is built, because the next loop already turns
    // the weights into text. Times past a block's last event have no weight and don't count.
    for (std::size_t k : shown)
        for (double t : risk_times) {
            AtRisk a = at_risk(m.cumulative_hazard, bc[k].block, t);
            if (a.known && std::fabs(a.weighted) < 100) decimals = 1;
        }
    double tmin = INFINITY, tmax = -INFINITY;
    for (int k = 0; k < n; ++k) {
        SurvivalPanel p;
        p.block = bc[shown[std::size_t(k)]].block;
        const auto& pts = bc[shown[std::size_t(k)]].points;
        long long ev = 0;
        for (const HazardRecord& r : pts) ev += r.events;
        p.title = clean_text(st.labels.block(p.block)) + " (" + events_text(ev) + ")";
        p.start = INFINITY;
        p.end = -INFINITY;
        for (std::size_t i = 0; i < lay.predictions.size(); ++i) {
            const Prediction& pr = lay.predictions[i];
            if (pr.block != p.block) continue;
            p.curves.push_back(i);
            if (!pr.time.empty()) {
                // A provisional start for a block without hazard rows: time 0, or the first event
                // time if that is negative.
                p.start = std::min(p.start, std::min(0.0, pr.time.front()));
                p.end = std::max(p.end, pr.time.back());
            }
        }
        if (!pts.empty()) {
            // The hazard rows replace the provisional start, but can only extend the end.
            p.start = pts.front().time;
            p.end = std::max(p.end, pts.back().time);
        }
        // A block with neither rows nor times still has infinite bounds here, which would spoil
        // the common time axis.
        if (!std::isfinite(p.start)) p.start = p.end = 0;
        tmin = std::min(tmin, p.start);
        tmax = std::max(tmax, p.end);
        for (double t : risk_times) {
            AtRisk a = at_risk(m.cumulative_hazard, p.block, t);
            p.records.push_back(a.known ? std::to_string(a.records) : "-");
            p.weighted.push_back(a.known ? weight_text(a.weighted, decimals) : "-");
        }
        lay.panels.push_back(std::move(p));
    }
    // Widens the axis so that every column of the risk table falls within it, even past the last
    // follow-up.
    for (double t : risk_times) tmin = std::min(tmin, t), tmax = std::max(tmax, t);
    if (!std::isfinite(tmin)) tmin = tmax = 0;

    // The survival axes: from below the lowest band (each panel's own, or
    // the lowest of all with --scale=shared) to 1.
    std::vector<double> low(lay.panels.size(), 1.0);
    for (std::size_t k = 0; k < lay.panels.size(); ++k)
        for (std::size_t i : lay.panels[k].curves) {
            const Prediction& pr = lay.predictions[i];
            for (std::size_t j = 0; j < pr.time.size(); ++j)
                for (double v : {pr.survival[j], pr.lower[j]})
                    if (std::isfinite(v)) low[k] = std::min(low[k], std::max(0.0, v));
        }
    const double lowest = *std::min_element(low.begin(), low.end());
    TextWidth tw = tick_widths(cr, em), th = tick_heights(em);
    for (int k = 0; k < n; ++k) {
        SurvivalPanel& p = lay.panels[std::size_t(k)];
        // Panels fill row by row: with two columns, k = 3 lands in row 1, column 1.
        const int r = k / cols, c = k % cols;
        p.top = top + r * (ph + below + ptitle);
        p.bottom = p.top + ph;
        const double px0 = left + c * (pw + gap);
        p.time = linear_axis(tmin, tmax, px0, px0 + pw, tw, 10 * em);
        double lo = st.shared_scale ? lowest : low[std::size_t(k)];
        // Leaves 2 % of the range free below the lowest value: lo = 0.6 starts the axis at 0.592,
        // and lo = 0 stays at 0. Bottom is passed before top so that survival rises up the page.
        p.survival = linear_axis(std::max(0.0, lo - 0.02 * (1 - lo)), 1, p.bottom, p.top, th, 6 * em);
    }
    return 0;
}

namespace {

void set_profile_style(Canvas& c, int k, double em) {
    double rgb[3];
    block_colour(k, rgb);
    c.colour(rgb[0], rgb[1], rgb[2]);
    c.line_width(2 * em);
    // Profiles 0 to 7 are solid, 8 to 15 dashed, 16 to 23 solid again. The else branch matters
    // too, as a dash set earlier would otherwise persist.
    if ((k / 8) % 2 == 1) c.dash(6 * em, 3 * em);  // the colours again, dashed
    else c.dash(0, 0);
}

}  // namespace

void draw_survival(Canvas& c, const SurvivalLayout& lay) {
    const double em = lay.em;
    const Font text{12 * em, false}, ptitle{11 * em, true}, table{10 * em, false}, table_title{10 * em, true};
    draw_heading(c, lay.heading);
    for (const LegendEntry& e : lay.legend) {
        set_profile_style(c, e.colour, em);
        // Overrides the width of 2 from set_profile_style, which must therefore come first.
        c.line_width(3 * em);
        c.move_to(e.x, e.y - 4 * em);
        c.line_to(e.x + 22 * em, e.y - 4 * em);
        c.stroke();
        c.dash(0, 0);
        c.colour(0, 0, 0);
        c.text(e.x + 30 * em, e.y, e.label, Font{lay.legend_size, false});
    }
    // Used for measuring only. Each fit_text or text_width below needs the matching set_font
    // before it, or text is measured in the previous font.
    cairo_t* mc = measuring_context();
    for (const SurvivalPanel& p : lay.panels) {
        const Axis &ta = p.time, &sa = p.survival;
        draw_axes(c, ta, sa, p.top, p.bottom, em);
        set_font(mc, text);
        c.text((ta.px0 + ta.px1) / 2, p.bottom + 40 * em, fit_text(mc, lay.time_label, ta.px1 - ta.px0), text, Align::centre);
        set_font(mc, ptitle);
        c.text(ta.px0, p.top - 10 * em, fit_text(mc, p.title, ta.px1 - ta.px0), ptitle);
        c.text(ta.px0 - 46 * em, (p.top + p.bottom) / 2, "Survival", text, Align::centre, true);

        // The bands first, then the curves over them, clipped to the plot area.
        c.clip_begin(ta.px0, p.top, ta.px1 - ta.px0, p.bottom - p.top);
        for (std::size_t i : p.curves) {
            const Prediction& pr = lay.predictions[i];
            const std::size_t n = pr.time.size();
            // A step lasts until the next time, the last one until the follow-up ends: times 3 and
            // 8 with end 12 give 3 to 8 and 8 to 12.
            auto end_of = [&](std::size_t j) { return j + 1 < n ? pr.time[j + 1] : std::max(p.end, pr.time[j]); };
            double rgb[3];
            block_colour(lay.colour[i], rgb);
            c.colour(rgb[0], rgb[1], rgb[2]);
            c.opacity(g::band_opacity);
            for (std::size_t a = 0; a < n;) {  // each run of times with a band
                if (!std::isfinite(pr.lower[a]) || !std::isfinite(pr.upper[a])) {
                    ++a;
                    continue;
                }
                // b is the last index of the run, inclusive. Limits defined at 0, 1 and 3 but not
                // at 2 give two polygons, 0 to 1 and 3 to 3.
                std::size_t b = a;
                while (b + 1 < n && std::isfinite(pr.lower[b + 1]) && std::isfinite(pr.upper[b + 1])) ++b;
                c.move_to(ta.map(pr.time[a]), sa.map(pr.upper[a]));
                for (std::size_t j = a; j <= b; ++j) {
                    c.line_to(ta.map(pr.time[j]), sa.map(pr.upper[j]));
                    c.line_to(ta.map(end_of(j)), sa.map(pr.upper[j]));
                }
                // Back along the lower edge from right to left, closing the outline begun on the
                // upper one. Testing before decrementing visits b down to a and ends correctly at
                // a = 0, where an unsigned j >= a test would never fail.
                for (std::size_t j = b + 1; j-- > a;) {
                    c.line_to(ta.map(end_of(j)), sa.map(pr.lower[j]));
                    c.line_to(ta.map(pr.time[j]), sa.map(pr.lower[j]));
                }
                c.close_path();
                c.fill();
                a = b + 1;
            }
            c.opacity(1);
        }
        for (std::size_t i : p.curves) {
            const Prediction& pr = lay.predictions[i];
            set_profile_style(c, lay.colour[i], em);
            // The level reached so far. It stops changing at the first undefined survival, and the
            // closing line_to carries it to the end.
            double s = 1;
            c.move_to(ta.map(std::min(p.start, pr.time.empty() ? p.start : pr.time.front())), sa.map(1));
            for (std::size_t j = 0; j < pr.time.size(); ++j) {
                if (!std::isfinite(pr.survival[j])) break;
                c.line_to(ta.map(pr.time[j]), sa.map(s));  // flat until the event time
                s = pr.survival[j];
                c.line_to(ta.map(pr.time[j]), sa.map(s));  // the step down at it
            }
            c.line_to(ta.map(std::max(p.end, pr.time.empty() ? p.end : pr.time.back())), sa.map(s));
            c.stroke();
            c.dash(0, 0);
        }
        // Must come before the risk table, which lies below the plot area and would be clipped
        // away.
        c.clip_end();

        // The number at risk under the time axis's title.
        if (lay.risk_times.empty()) continue;
        c.colour(0, 0, 0);
        // The heading sits 58 units below the plot area, the two rows at 72 and 86, within the 108
        // reserved by the layout.
        double y = p.bottom + (g::bottom - 4) * em;
        c.text(ta.px0, y, "Number at risk", table_title);
        // The row names right of the numbers' left ends.
        set_font(mc, table);
        double name_end = ta.px0;
        // Numbers are centred on their times, so each reaches half its width to the left. The
        // minimum over both rows gives the two names a common right edge clear of them all.
        for (std::size_t k = 0; k < lay.risk_times.size(); ++k)
            for (const std::string& s : {p.records[k], p.weighted[k]})
                name_end = std::min(name_end, ta.map(lay.risk_times[k]) - text_width(mc, s) / 2);
        const char* names[2] = {"Records", "Weighted"};
        for (int row = 0; row < 2; ++row) {
            y += g::risk_line * em;
            c.text(name_end - 6 * em, y, names[row], table, Align::right);
            for (std::size_t k = 0; k < lay.risk_times.size(); ++k)
                c.text(ta.map(lay.risk_times[k]), y, row == 0 ? p.records[k] : p.weighted[k], table, Align::centre);
        }
    }
    cairo_destroy(mc);
}

}  // namespace coxplot
