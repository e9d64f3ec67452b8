#pragma once
#include <cstdint>

namespace cox {

// The normal distribution's 97.5 % quantile.
constexpr double kNormal975 = 1.959963984540054;

// Lower-tail probabilities P of the four distributions.
double cdfchi(double x, double df);
double cdff(double f, double dfn, double dfd);
double cdfnor(double x);
double cdft(double t, double df);

// The 97.5 % quantile for the robust interval: Student's t with df degrees of
// freedom, the normal one when df <= 0.
double robust_quantile(int32_t df);

}  // namespace cox
