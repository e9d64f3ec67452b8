#include "plot/curves.h"

#include <algorithm>
#include <cmath>

namespace coxplot {

namespace g = curves_geom;

void block_colour(int k, double rgb[3]) {
    // Colours that stay apart for readers with the common colour-vision deficiencies.
    static const unsigned char pal[8][3] = {{0, 114, 178},  {213, 94, 0},  {0, 158, 115}, {204, 121, 167},
                                            {230, 159, 0},  {86, 180, 233}, {0, 0, 0},    {140, 110, 20}};
    const unsigned char* c = pal[k % 8];
    for (int i = 0; i < 3; ++i) rgb[i] = c[i] / 255.0;
}

namespace {

constexpr double kLegendGap = 26;   // heading to the legend's baseline
constexpr double kLegendLine = 20;
constexpr double kPanelsGap = 38;   // legend to the top of the plot areas
constexpr double kTickLength = 5;

// The colour of the k-th block, and after its first eight colours a dash.
void set_block_style(cairo_t* cr, int k) {
    double rgb[3];
    block_colour(k, rgb);
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    if ((k / 8) % 2 == 1) {
        double d[2] = {6, 3};
        cairo_set_dash(cr, d, 2, 0);
    }
}

}  // namespace

CurvesLayout curves_layout(cairo_t* cr, int model, const std::string& title, std::vector<HazardCurve> curves) {
    CurvesLayout lay;
    long long events = 0;
    double tmin = INFINITY, tmax = -INFINITY, hmax = 0;
    std::vector<std::string> notes;
    for (const HazardCurve& c : curves) {
        bool broken = false;
        for (const HazardRecord& r : c.points) {
            events += r.events;
            tmin = std::min(tmin, r.time);
            tmax = std::max(tmax, r.time);
            for (double h : {r.null_hazard, r.baseline_hazard}) {
                if (std::isfinite(h)) hmax = std::max(hmax, h);
                else if (!broken) {
                    notes.push_back("Block " + std::to_string(c.block) + ": a hazard the file could not hold from time " +
                                    tick_label(r.time) + " on; its curve ends there");
                    broken = true;
                }
            }
        }
    }
    if (!std::isfinite(tmin)) tmin = tmax = 0;
    std::vector<std::string> info;
    std::vector<bool> alert;
    std::string line = "Model " + std::to_string(model) + "  \u00b7  cumulative hazards by block  \u00b7  " +
                       std::to_string(curves.size()) + (curves.size() == 1 ? " block" : " blocks") + "  \u00b7  " +
                       std::to_string(events) + (events == 1 ? " event" : " events");
    info.push_back(line);
    alert.push_back(false);
    for (const std::string& n : notes) {
        info.push_back(n);
        alert.push_back(true);
    }
    lay.heading = make_heading(cr, title, info, alert, g::width);

    // The legend, in rows across the page.
    set_font(cr, 12);
    double x = kMargin, y = lay.heading.bottom + kLegendGap;
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const HazardCurve& c = curves[k];
        long long ev = 0;
        for (const HazardRecord& r : c.points) ev += r.events;
        LegendEntry e;
        e.label = "Block " + std::to_string(c.block) + " (" + std::to_string(ev) + (ev == 1 ? " event)" : " events)");
        double w = 30 + text_width(cr, e.label);
        if (x > kMargin && x + w > g::width - kMargin) {
            x = kMargin;
            y += kLegendLine;
        }
        e.x = x;
        e.y = y;
        e.colour = int(k);
        lay.legend.push_back(e);
        x += w + 26;
    }
    lay.top = y + kPanelsGap;
    lay.bottom = g::height - g::bottom;
    lay.curves = std::move(curves);

    set_font(cr, 11);
    TextWidth tw = [cr](const std::string& s) { return text_width(cr, s); };
    for (int p = 0; p < 2; ++p) {
        double px0 = g::left + p * (g::panel_width + g::gap);
        lay.time[p] = linear_axis(tmin, tmax, px0, px0 + g::panel_width, tw, 10);
    }
    // The vertical axis: label heights, not widths, must keep apart.
    TextWidth th = [](const std::string&) { return 11.0; };
    lay.hazard = linear_axis(0, hmax * 1.04, lay.bottom, lay.top, th, 6);  // room above the highest step
    return lay;
}

void draw_curves(cairo_t* cr, const CurvesLayout& lay) {
    draw_heading(cr, lay.heading);
    set_font(cr, 12);
    for (const LegendEntry& e : lay.legend) {
        set_block_style(cr, e.colour);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, e.x, e.y - 4);
        cairo_line_to(cr, e.x + 22, e.y - 4);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_source_rgb(cr, 0, 0, 0);
        draw_text(cr, e.x + 30, e.y, e.label);
    }

    const Axis& ha = lay.hazard;
    const char* titles[2] = {"Null hazard (Nelson-Aalen, coefficients 0)", "Baseline hazard (fitted coefficients)"};
    for (int p = 0; p < 2; ++p) {
        const Axis& ta = lay.time[p];
        // Grid, frame, ticks and labels.
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        for (const Tick& t : ta.ticks) {
            cairo_move_to(cr, ta.map(t.value), lay.top);
            cairo_line_to(cr, ta.map(t.value), lay.bottom);
        }
        for (const Tick& t : ha.ticks) {
            cairo_move_to(cr, ta.px0, ha.map(t.value));
            cairo_line_to(cr, ta.px1, ha.map(t.value));
        }
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, ta.px0, lay.top, ta.px1 - ta.px0, lay.bottom - lay.top);
        for (const Tick& t : ta.ticks) {
            cairo_move_to(cr, ta.map(t.value), lay.bottom);
            cairo_line_to(cr, ta.map(t.value), lay.bottom + kTickLength);
        }
        for (const Tick& t : ha.ticks) {
            cairo_move_to(cr, ta.px0, ha.map(t.value));
            cairo_line_to(cr, ta.px0 - kTickLength, ha.map(t.value));
        }
        cairo_stroke(cr);
        set_font(cr, 11);
        for (const Tick& t : ta.ticks) draw_text(cr, ta.map(t.value), lay.bottom + 19, t.label, Align::centre);
        for (const Tick& t : ha.ticks) draw_text(cr, ta.px0 - 8, ha.map(t.value) + 4, t.label, Align::right);
        set_font(cr, 12);
        draw_text(cr, (ta.px0 + ta.px1) / 2, lay.bottom + 40, "Time", Align::centre);
        set_font(cr, 12, true);
        draw_text(cr, ta.px0, lay.top - 10, fit_text(cr, titles[p], ta.px1 - ta.px0));

        // The step functions, clipped to the plot area.
        cairo_save(cr);
        cairo_rectangle(cr, ta.px0, lay.top, ta.px1 - ta.px0, lay.bottom - lay.top);
        cairo_clip(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        for (std::size_t k = 0; k < lay.curves.size(); ++k) {
            const auto& pts = lay.curves[k].points;
            set_block_style(cr, int(k));
            bool started = false;
            for (const HazardRecord& r : pts) {
                double h = p == 0 ? r.null_hazard : r.baseline_hazard;
                if (!std::isfinite(h)) break;
                double xt = ta.map(r.time), yh = ha.map(h);
                if (!started) cairo_move_to(cr, xt, yh);
                else {
                    double cx, cy;
                    cairo_get_current_point(cr, &cx, &cy);
                    cairo_line_to(cr, xt, cy);  // flat until the next time
                    cairo_line_to(cr, xt, yh);  // the jump at it
                }
                started = true;
            }
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        cairo_restore(cr);
    }
    // The common vertical axis title, turned.
    cairo_save(cr);
    set_font(cr, 12);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_translate(cr, kMargin + 4, (lay.top + lay.bottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    draw_text(cr, 0, 0, "Cumulative hazard", Align::centre);
    cairo_restore(cr);
}

}  // namespace coxplot
