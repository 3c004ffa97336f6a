// Negative log pseudo-likelihood (optionally penalised) at every column of a draws matrix.
#ifndef PELMORA_MODEL_PSEUDOLIKELIHOOD_DRAWS_H
#define PELMORA_MODEL_PSEUDOLIKELIHOOD_DRAWS_H

#include <RcppArmadillo.h>

// One value per column of `parameter_draws`; `X` holds exactly one code column per
// entry of `num_categories`. Checks for a user interrupt before every draw.
arma::vec cpp_npseudologlik_draws(const arma::mat& parameter_draws, const arma::mat& X,
                                  const arma::Col<unsigned int>& num_categories,
                                  const bool& use_prior, const double& threshold_alpha,
                                  const double& threshold_beta,
                                  const double& interaction_location,
                                  const double& interaction_scale);

#endif
