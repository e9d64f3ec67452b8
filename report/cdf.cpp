// The four distribution functions as lower-tail probabilities, and the t
// quantile of the robust intervals, over Boost.Math. Nothing throws: the callers
// pass positive degrees of freedom, and a statistic or degrees of freedom that
// is not a number gives a probability that is not a number (it prints as
// asterisks).
#include "report/cdf.h"

#include <cmath>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

namespace cox {

namespace {

namespace bp = boost::math::policies;
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;

bool usable_df(double df) { return std::isfinite(df) && df > 0.0; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double cdfchi(double x, double df) {
    if (std::isnan(x) || !usable_df(df)) return kNaN;
    if (x <= 0.0) return 0.0;
    if (std::isinf(x)) return 1.0;
    return boost::math::cdf(boost::math::chi_squared_distribution<double, Quiet>(df), x);
}

double cdff(double f, double dfn, double dfd) {
    if (std::isnan(f) || !usable_df(dfn) || !usable_df(dfd)) return kNaN;
    if (f <= 0.0) return 0.0;
    if (std::isinf(f)) return 1.0;
    return boost::math::cdf(boost::math::fisher_f_distribution<double, Quiet>(dfn, dfd), f);
}

double cdfnor(double x) {
    if (std::isnan(x)) return kNaN;
    if (std::isinf(x)) return x > 0.0 ? 1.0 : 0.0;
    return boost::math::cdf(boost::math::normal_distribution<double, Quiet>(0.0, 1.0), x);
}

double cdft(double t, double df) {
    if (std::isnan(t) || !usable_df(df)) return kNaN;
    if (std::isinf(t)) return t > 0.0 ? 1.0 : 0.0;
    return boost::math::cdf(boost::math::students_t_distribution<double, Quiet>(df), t);
}

// Boost's default policy: the quantile at 0.975 meets no error for df of 1 or
// more, and under another policy type its last bit differs for some df (4229,
// 17932, ...), which would change the intervals of the results file.
double robust_quantile(int32_t df) {
    if (df <= 0) return kNormal975;
    return boost::math::quantile(boost::math::students_t_distribution<double>(double(df)), 0.975);
}

}  // namespace cox
