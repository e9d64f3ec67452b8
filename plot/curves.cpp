/*
 * Lays out and draws a page with two panels of cumulative hazard step curves, one curve per block
 * in each panel. curves_layout does the measuring and choosing and reports errors: it builds the
 * heading, picks the highlighted blocks, places the legend and sets up panels and axes.
 * draw_curves then only reads the finished CurvesLayout and can draw it on any Canvas. The layout
 * takes over the curves, and its colour list runs parallel to them, with -1 for a block drawn in
 * grey.
 */
#include "plot/curves.h"

#include <algorithm>
#include <cmath>

namespace coxplot {

namespace g = curves_geom;

namespace {

constexpr double kLegendGap = 26;   // heading to the legend's baseline
constexpr double kLegendLine = 20;
constexpr double kGrey = 0.72;      // the curves of the blocks not highlighted
constexpr int kMaxNotes = 3;        // blocks named in the heading for a hazard the file could not hold

long long block_events(const HazardCurve& c) {
    long long ev = 0;
    for (const HazardRecord& r : c.points) ev += r.events;
    return ev;
}

std::string events_text(long long ev) { return std::to_string(ev) + (ev == 1 ? " event" : " events"); }

}  // namespace

// Fills out with positions in curves, not block numbers, in ascending order. Blocks asked for by
// number are used as given; otherwise the blocks with the most events are taken, up to
// max_colours.
int highlighted_blocks(const std::vector<HazardCurve>& curves, const std::vector<int>& chosen, int model,
                       std::vector<std::size_t>& out, std::string& err) {
    out.clear();
    if (!chosen.empty()) {
        for (std::size_t k = 0; k < curves.size(); ++k)
            if (std::find(chosen.begin(), chosen.end(), curves[k].block) != chosen.end()) out.push_back(k);
        // Each requested block must exist in this model, so a mistyped number is an error rather
        // than a silently missing curve. Duplicates in chosen do no harm, since the loop above
        // goes over the curves.
        for (int b : chosen) {
            bool found = false;
            for (const HazardCurve& c : curves) found = found || c.block == b;
            if (!found) {
                err = "--blocks: model " + std::to_string(model) + " has no block " + std::to_string(b);
                return 1;
            }
        }
        return 0;
    }
    for (std::size_t k = 0; k < curves.size(); ++k) out.push_back(k);
    if (out.size() <= std::size_t(g::max_colours)) return 0;
    std::vector<long long> ev;
    for (const HazardCurve& c : curves) ev.push_back(block_events(c));
    // Stable, so of blocks with equal counts the earlier one wins. With room for two and counts 5,
    // 9, 5 the order is 1, 0, 2, and positions 1 and 0 stay.
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return ev[a] > ev[b]; });
    out.resize(g::max_colours);
    // Back to the order of the curves, so colours and legend entries follow that order and not the
    // event counts.
    std::sort(out.begin(), out.end());
    return 0;
}

// Returns 1 with err for an unknown block or too small a page height; lay is then only partly
// filled and must not be drawn.
int curves_layout(cairo_t* cr, int model, const std::string& title, std::vector<HazardCurve> curves,
                  const Style& st, CurvesLayout& lay, std::string& err) {
    lay = CurvesLayout{};
    const double em = st.em();
    lay.em = em;
    lay.width = st.width;
    lay.time_label = st.time_label;
    long long events = 0;
    // The hazard maxima start at 0 because the vertical axes begin there. They are kept per panel,
    // index 0 for the null hazard and 1 for the baseline hazard.
    double tmin = INFINITY, tmax = -INFINITY, hmax[2] = {0, 0};
    std::vector<int> broken_blocks;
    std::vector<double> broken_at;
    for (const HazardCurve& c : curves) {
        bool broken = false;
        for (const HazardRecord& r : c.points) {
            events += r.events;
            tmin = std::min(tmin, r.time);
            tmax = std::max(tmax, r.time);
            double h[2] = {r.null_hazard, r.baseline_hazard};
            for (int p = 0; p < 2; ++p) {
                // Infinite or NaN hazards are kept out of the maximum, as they would ruin the
                // axis. Only the first one in a block is noted, so each block appears once in the
                // heading.
                if (std::isfinite(h[p])) hmax[p] = std::max(hmax[p], h[p]);
                else if (!broken) {
                    broken_blocks.push_back(c.block);
                    broken_at.push_back(r.time);
                    broken = true;
                }
            }
        }
    }
    // Without points the range is still infinite; both ends become 0 so that the axis gets finite
    // numbers.
    if (!std::isfinite(tmin)) tmin = tmax = 0;
    std::vector<std::string> info;
    std::vector<bool> alert;
    info.push_back("Model " + std::to_string(model) + "  \u00b7  cumulative hazards by block  \u00b7  " +
                   std::to_string(curves.size()) + (curves.size() == 1 ? " block" : " blocks") + "  \u00b7  " +
                   events_text(events));
    alert.push_back(false);
    // Up to three affected blocks get a line each; from four on, one line with their number keeps
    // the heading from pushing the panels down.
    if (broken_blocks.size() > std::size_t(kMaxNotes)) {
        info.push_back(std::to_string(broken_blocks.size()) +
                       " blocks: a hazard the file could not hold; their curves end there");
        alert.push_back(true);
    } else
        for (std::size_t i = 0; i < broken_blocks.size(); ++i) {
            info.push_back("Block " + std::to_string(broken_blocks[i]) + ": a hazard the file could not hold from time " +
                           tick_label(broken_at[i]) + " on; its curve ends there");
            alert.push_back(true);
        }
    lay.heading = make_heading(cr, title, info, alert, st.width, em);

    // The colours, then the legend in rows across the page: at most 8 blocks
    // and the others as one entry.
    std::vector<std::size_t> hl;
    if (highlighted_blocks(curves, st.blocks, model, hl, err)) return 1;
    lay.colour.assign(curves.size(), -1);
    // The rank in hl is the colour index, and the legend entries below use the same rank, so curve
    // and legend agree.
    for (std::size_t i = 0; i < hl.size(); ++i) lay.colour[hl[i]] = int(i);
    std::vector<LegendEntry> entries;
    for (std::size_t i = 0; i < hl.size(); ++i) {
        const HazardCurve& c = curves[hl[i]];
        entries.push_back({clean_text(st.labels.block(c.block)) + " (" + events_text(block_events(c)) + ")", 0, 0, int(i)});
    }
    if (hl.size() < curves.size())
        entries.push_back({"other blocks (" + std::to_string(curves.size() - hl.size()) + ")", 0, 0, -1});
    // Returns the baseline of the last legend row, from which the panels are placed. The first row
    // starts 26 em below the heading.
    double y = place_legend(cr, entries, st.width, em, lay.heading.bottom + kLegendGap * em, lay.legend_size);
    lay.legend = std::move(entries);
    // The moves come last because the legend labels and counts are still read from curves above;
    // the parameter must not be used after this.
    lay.curves = std::move(curves);

    // The panels: their size follows from the width alone, unless a page
    // height is asked for.
    const bool stacked = st.width < g::side_by_side;
    const double left = g::left * em, right = g::right * em, bottom = g::bottom * em, ptitle = g::panel_title * em;
    // Side by side, the two panels and the gap share what the outer margins leave; stacked, each
    // panel takes that whole width.
    const double pw = stacked ? st.width - left - right : (st.width - left - g::gap * em - right) / 2;
    const double top = y + (kLegendLine - 12) * em + ptitle;  // the legend's last line, then the panel titles
    double ph = pw * (stacked ? g::stacked_aspect : g::aspect);
    if (st.height > 0) {
        // Solves the page height for the panel height. Stacked, the page holds top, two panels
        // each with a bottom margin, and a second panel title, so what remains is halved.
        ph = stacked ? (st.height - top - 2 * bottom - ptitle) / 2 : st.height - top - bottom;
        const double least = 60 * em;
        if (ph < least) {
            double need = stacked ? top + 2 * (least + bottom) + ptitle : top + least + bottom;
            char buf[160];
            std::snprintf(buf, sizeof buf, "--height: the hazard page of model %d needs at least %.2f in", model,
                          std::ceil(need / 72 * 100) / 100);
            err = buf;
            return 1;
        }
    }
    for (int p = 0; p < 2; ++p) {
        // Side by side both tops are equal, and draw_curves relies on that to put the vertical
        // axis title only once.
        lay.top[p] = stacked && p == 1 ? lay.top[0] + ph + bottom + ptitle : top;
        lay.bottom[p] = lay.top[p] + ph;
    }
    // Panel 1 is the lower one when stacked and level with panel 0 otherwise, so its bottom edge
    // fits both cases.
    lay.height = st.height > 0 ? st.height : std::ceil(lay.bottom[1] + bottom);

    // Must come before the axes are made, because tw measures with whatever font is set on cr at
    // that moment.
    set_font(cr, 11 * em);
    TextWidth tw = [cr](const std::string& s) { return text_width(cr, s); };
    // The vertical axis: label heights, not widths, must keep apart.
    const double label_height = 11 * em;
    TextWidth th = [label_height](const std::string&) { return label_height; };
    for (int p = 0; p < 2; ++p) {
        double px0 = left + (stacked ? 0 : p * (pw + g::gap * em));
        // Both panels get the same time range, so a time lies at the same place in each of them.
        lay.time[p] = linear_axis(tmin, tmax, px0, px0 + pw, tw, 10 * em);
        double hm = st.shared_scale ? std::max(hmax[0], hmax[1]) : hmax[p];
        // The lower edge is passed as the position of 0 and the upper edge as that of the maximum,
        // because y grows downwards on the page. A maximum of 0.5 gives an axis up to 0.52.
        lay.hazard[p] = linear_axis(0, hm * 1.04, lay.bottom[p], lay.top[p], th, 6 * em);  // room above the highest step
    }
    return 0;
}

namespace {

// Grey curves are also thinner, 0.75 em against 2 em, so that many of them stay in the background.
void set_block_style(Canvas& c, int colour, double em) {
    if (colour < 0) {
        c.colour(kGrey, kGrey, kGrey);
        c.line_width(0.75 * em);
        return;
    }
    double rgb[3];
    block_colour(colour, rgb);
    c.colour(rgb[0], rgb[1], rgb[2]);
    c.line_width(2 * em);
}

}  // namespace

// Needs a layout for which curves_layout returned 0. Colour and line width are set again before
// each group of lines, as earlier drawing leaves its own values behind.
void draw_curves(Canvas& c, const CurvesLayout& lay) {
    const double em = lay.em;
    const Font text{12 * em, false}, ptitle{11 * em, true};
    draw_heading(c, lay.heading);
    for (const LegendEntry& e : lay.legend) {
        set_block_style(c, e.colour, em);
        // Comes after set_block_style, which sets the thinner width used for the curves; the short
        // legend line is drawn heavier to show its colour.
        c.line_width(e.colour < 0 ? 1.5 * em : 3 * em);
        c.move_to(e.x, e.y - 4 * em);
        c.line_to(e.x + 22 * em, e.y - 4 * em);
        c.stroke();
        c.colour(0, 0, 0);
        c.text(e.x + 30 * em, e.y, e.label, Font{lay.legend_size, false});
    }

    const char* titles[2] = {"Null hazard (Nelson-Aalen)", "Baseline hazard (fitted model)"};
    // Canvas offers no text measuring, and an SVG page has no cairo context, so labels are fitted
    // on a separate one, freed at the end.
    cairo_t* mc = measuring_context();
    for (int p = 0; p < 2; ++p) {
        const Axis &ta = lay.time[p], &ha = lay.hazard[p];
        const double top = lay.top[p], bottom = lay.bottom[p];
        draw_axes(c, ta, ha, top, bottom, em);
        set_font(mc, text);
        c.text((ta.px0 + ta.px1) / 2, bottom + 40 * em, fit_text(mc, lay.time_label, ta.px1 - ta.px0), text, Align::centre);
        // fit_text measures with the context's current font, so it is switched to the bold title
        // font before the panel title is fitted.
        set_font(mc, ptitle);
        c.text(ta.px0, top - 10 * em, fit_text(mc, titles[p], ta.px1 - ta.px0), ptitle);
        // The vertical axis title, turned, left of the first panel of a row.
        if (p == 0 || lay.top[1] != lay.top[0])
            c.text(24 * em + 4 * em, (top + bottom) / 2, "Cumulative hazard", text, Align::centre, true);

        // The step functions, clipped to the plot area: the grey ones first,
        // the highlighted over them.
        c.clip_begin(ta.px0, top, ta.px1 - ta.px0, bottom - top);
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t k = 0; k < lay.curves.size(); ++k) {
                // The first pass takes the curves with colour -1 and the second those with a
                // colour index; each curve is thus drawn once per panel.
                if ((lay.colour[k] >= 0) != (pass == 1)) continue;
                set_block_style(c, lay.colour[k], em);
                bool started = false;
                double cy = 0;
                for (const HazardRecord& r : lay.curves[k].points) {
                    double h = p == 0 ? r.null_hazard : r.baseline_hazard;
                    // Ends the curve at the first hazard that is not finite; the part before it is
                    // still stroked after the loop.
                    if (!std::isfinite(h)) break;
                    double xt = ta.map(r.time), yh = ha.map(h);
                    // The first point only starts the path, so no line is drawn up from zero.
                    // Points (1, 0.1) and (3, 0.4) give a level line at 0.1 from 1 to 3, then a
                    // rise to 0.4 at 3.
                    if (!started) c.move_to(xt, yh);
                    else {
                        c.line_to(xt, cy);  // flat until the next time
                        c.line_to(xt, yh);  // the jump at it
                    }
                    cy = yh;
                    started = true;
                }
                // Each curve is stroked on its own, because the next one may need another colour
                // and width, and a stroke also empties the path.
                c.stroke();
            }
        c.clip_end();
    }
    cairo_destroy(mc);
}

}  // namespace coxplot
