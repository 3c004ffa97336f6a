// Conversion of .Call arguments into the kinds the native routines take.
#include "exports/boundary.h"
#include "model/validate.h"

#include <cmath>

namespace {

// 2^32: the first value that no longer fits a 32-bit count.
const double unsigned_limit = 4294967296.0;

// The range is tested before the cast: 2.7 gives 2 and 4294967295.5 gives 4294967295, but -0.5 is
// refused although truncation would make it 0. `index` counts from 0 and is used only when
// `scalar` is false.
unsigned int checked_unsigned(double value, const char* name, R_xlen_t index, bool scalar) {
    // NaN compares false with every bound, so it needs a test of its own; infinity is caught by
    // the upper one. Casting NaN or a value of 2^32 or more would be undefined behaviour.
    if (std::isnan(value) || value < 0.0 || value >= unsigned_limit) {
        // R counts positions from 1, so index 2 of num_categories is reported as
        // 'num_categories'[3].
        const std::string where =
            scalar ? std::string("'") + name + "'"
                   : std::string("'") + name + "'[" + std::to_string(index + 1) + "]";
        if (std::isnan(value)) {
            Rcpp::stop("%s is NA; it must be a non-negative whole number.", where);
        }
        Rcpp::stop("%s is %s; it must be a whole number in 0 ... 4294967295.", where,
                   r_number(value));
    }
    return static_cast<unsigned int>(value);
}

}  // namespace

arma::Col<unsigned int> unsigned_vector_arg(SEXP x, const char* name) {
    // Integer input is coerced to double here, which turns an integer NA into a NaN that the check
    // can see.
    const Rcpp::NumericVector values(x);
    arma::Col<unsigned int> out(values.size());
    for (R_xlen_t i = 0; i < values.size(); ++i) {
        out[i] = checked_unsigned(values[i], name, i, false);
    }
    return out;
}

unsigned int unsigned_arg(SEXP x, const char* name) {
    // Rcpp::as stops with its own error unless x has length one; the index 0 is a filler.
    return checked_unsigned(Rcpp::as<double>(x), name, 0, true);
}

int int_arg(SEXP x) {
    return Rcpp::as<int>(x);
}

double double_arg(SEXP x) {
    return Rcpp::as<double>(x);
}

bool bool_arg(SEXP x) {
    return Rcpp::as<bool>(x);
}

PriorArgs::PriorArgs(SEXP alpha, SEXP beta, SEXP location, SEXP scale)
    : threshold_alpha(double_arg(alpha)),
      threshold_beta(double_arg(beta)),
      interaction_location(double_arg(location)),
      interaction_scale(double_arg(scale)) {}

SamplerTailArgs::SamplerTailArgs(SEXP step, SEXP alpha, SEXP beta, SEXP location, SEXP scale,
                                 SEXP verbose_, SEXP display)
    : sigma2(double_arg(step)),
      prior(alpha, beta, location, scale),
      verbose(bool_arg(verbose_)),
      display_progress(bool_arg(display)) {}

// Only the iteration count goes through the range check, so its error names the argument. The four
// prior values are converted last, after `threads`.
OptimizerTailArgs::OptimizerTailArgs(SEXP value_tol, SEXP predicted_tol, SEXP iterations,
                                     SEXP radius, SEXP radius_cap, SEXP prior_flag, SEXP unused,
                                     SEXP threads, SEXP alpha, SEXP beta, SEXP location,
                                     SEXP scale)
    : value_tolerance(double_arg(value_tol)),
      predicted_tolerance(double_arg(predicted_tol)),
      max_iterations(unsigned_arg(iterations, "max_iterations")),
      initial_radius(double_arg(radius)),
      max_radius(double_arg(radius_cap)),
      use_prior(bool_arg(prior_flag)),
      reserved(double_arg(unused)),
      num_threads(int_arg(threads)),
      prior(alpha, beta, location, scale) {}
