// Multivariate normal draws from R's normal generator.
#include "simulate/gaussian.h"

#include <Rmath.h>

arma::mat rnorm_arma(int rows, int cols) {
    arma::mat out(rows, cols);
    for (double& v : out) {
        v = norm_rand();
    }
    return out;
}

arma::mat cpp_mvnrnd_arma(const arma::vec& mean, const arma::mat& covariance, int num_draws) {
    if (num_draws < 0) {
        Rcpp::stop("'num_draws' must be zero or positive, not %d.", num_draws);
    }
    // Draw before factorising, so a failed factorisation still advances the seed.
    arma::mat draws = rnorm_arma(static_cast<int>(mean.n_elem), num_draws);
    const arma::mat lower = arma::chol(covariance, "lower");
    arma::mat out = lower * draws;
    out.each_col() += mean;
    return out;
}
