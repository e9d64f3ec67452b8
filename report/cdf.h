#pragma once

namespace cox {

// Lower-tail probabilities P of the four distributions.
double cdfchi(double x, double df);
double cdff(double f, double dfn, double dfd);
double cdfnor(double x);
double cdft(double t, double df);

}  // namespace cox
