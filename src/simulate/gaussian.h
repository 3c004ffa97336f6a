// Multivariate normal draws from R's normal generator.
#ifndef PELMORA_SIMULATE_GAUSSIAN_H
#define PELMORA_SIMULATE_GAUSSIAN_H

#include <RcppArmadillo.h>

// rows x cols standard normals, filled column by column.
arma::mat rnorm_arma(int rows, int cols);

// d x N matrix whose columns are draws from N(mean, covariance).
arma::mat cpp_mvnrnd_arma(const arma::vec& mean, const arma::mat& covariance, int num_draws);

#endif
