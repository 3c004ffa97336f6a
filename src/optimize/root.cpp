// Multiplier of the trust-region boundary step: the secular function and its bisection root.
#include "optimize/root.h"

#include <cmath>

// Finds the shift beta at which the boundary step is exactly as long as the radius. The step
// shortens as beta grows, so the function rises with beta and the bisection can close in on its
// sign change.
double beta_root_fun(double beta, double radius, double s_off, double s_min,
                     const arma::vec& shifted_eigenvalues, const arma::vec& rotated_gradient) {
    // The smallest shifted eigenvalue is 0, so the general formula would divide by zero here,
    // giving NaN when its gradient part is also 0.
    if (beta == 0.0) {
        // With a gradient part on the smallest eigenvalue the step is unbounded as beta -> 0;
        // without one it ends at length sqrt(s_off).
        return s_min > 0.0 ? -1.0 / radius : -1.0 / radius + std::sqrt(1.0 / s_off);
    }
    const double squared_length = arma::accu(
        arma::square(rotated_gradient % (1.0 / (beta + shifted_eigenvalues))));
    return -1.0 / radius + std::sqrt(1.0 / squared_length);
}

double find_root(double lower, double upper, double radius, double s_off, double s_min,
                 const arma::vec& shifted_eigenvalues, const arma::vec& rotated_gradient,
                 double tolerance, int max_iterations) {
    double f_lower = beta_root_fun(lower, radius, s_off, s_min, shifted_eigenvalues,
                                   rotated_gradient);
    const double f_upper = beta_root_fun(upper, radius, s_off, s_min, shifted_eigenvalues,
                                         rotated_gradient);
    if (f_upper * f_lower > 0.0) {
        Rcpp::stop("Function values at the bounds do not have opposite signs.");
    }
    for (int i = 0; i < max_iterations; ++i) {
        const double mid = (lower + upper) * 0.5;
        // With q = 3, x = 0, radius 1 and tolerance 1, [0, 8] shrinks to [0, 4], then [2, 4],
        // whose half-width 1 ends the search at the root 3.
        if (!((upper - lower) * 0.5 > tolerance)) {
            return mid;
        }
        const double f_mid = beta_root_fun(mid, radius, s_off, s_min, shifted_eigenvalues,
                                           rotated_gradient);
        if (f_mid == 0.0) {
            return mid;
        }
        // Opposite signs put the root in the lower half; otherwise the lower end moves up and
        // takes its function value along.
        if (f_mid * f_lower < 0.0) {
            upper = mid;
        } else {
            lower = mid;
            f_lower = f_mid;
        }
    }
    // Running out of iterations is not an error: the midpoint of the last bracket is returned.
    return (lower + upper) * 0.5;
}
