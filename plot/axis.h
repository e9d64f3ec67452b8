// Axis scales: a logarithmic axis for hazard ratios and a linear one for
// times and cumulative hazards, each with ticks whose labels do not collide.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace coxplot {

struct Tick {
    double value;
    std::string label;
};

struct Axis {
    bool log = false;
    double lo = 0, hi = 1;      // data limits of the axis (values, not logs)
    double px0 = 0, px1 = 1;    // device coordinates of lo and hi
    std::vector<Tick> ticks;
    // Device coordinate of v; values outside [lo, hi] map outside [px0, px1].
    double map(double v) const;
};

// Width in device units of a tick label as it will be drawn.
using TextWidth = std::function<double(const std::string&)>;

// The hazard-ratio axis over [px0, px1] covering vmin..vmax (both > 0, the
// reference value 1 included by the caller). Its limits are the ticks that
// enclose the values; ticks are the finest set (every tenth of a decade,
// 1-1.2-1.5-2-2.5-3-4-...-9, 1-2-3-...-9, 1-2-5, 1-3, each decade, every 2, 5, 10 ... decades) that has
// at most 11 ticks and labels at least `gap` apart. With `exact` the limits
// are vmin and vmax themselves, the ticks those of the set inside them.
Axis log_axis(double vmin, double vmax, double px0, double px1, const TextWidth& width, double gap,
              bool exact = false);

// A linear axis from the nice tick at or below vmin to the one at or above
// vmax, steps 1, 2 or 5 times a power of ten, at most 11 ticks.
Axis linear_axis(double vmin, double vmax, double px0, double px1, const TextWidth& width, double gap);

// Labels: "0.5", "1", "10", "1000"; "1e5", "2e-6" outside 1e-4 .. 1e5.
std::string tick_label(double v);

// v as d.ddde-X with `decimals` digits after the point and the exponent
// unpadded; with trim_zeros the mantissa drops its trailing zeros ("2e-6").
std::string e_notation(double v, int decimals, bool trim_zeros);

}  // namespace coxplot
