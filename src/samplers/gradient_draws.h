// Gradient of the log pseudo-posterior at every column of a draws matrix.
#ifndef PELMORA_SAMPLERS_GRADIENT_DRAWS_H
#define PELMORA_SAMPLERS_GRADIENT_DRAWS_H

#include <RcppArmadillo.h>

// Column i of the result (num_parameters x D) is the gradient of the log pseudo-likelihood
// plus the log priors at column i of `parameter_draws`, the gradient the samplers follow.
// `X` holds the category codes only. Single-threaded; checks for an interrupt before every
// draw.
arma::mat cpp_pseudo_gradient_draws(const arma::mat& parameter_draws, const arma::mat& X,
                                    const arma::Col<unsigned int>& num_categories,
                                    double threshold_alpha, double threshold_beta,
                                    double interaction_location, double interaction_scale);

#endif
