// Negative log pseudo-likelihood of data given with pair columns, one term per observation.
#ifndef PELMORA_MODEL_PSEUDOLIKELIHOOD_H
#define PELMORA_MODEL_PSEUDOLIKELIHOOD_H

#include <RcppArmadillo.h>

// `X` holds the p code columns followed by one pair column per interaction (the caller
// fills 2 x_a x_b for the pseudo-likelihood); further columns are ignored.
double cpp_npseudologlik(const arma::vec& pars, const arma::mat& X,
                         const unsigned int& num_variables,
                         const arma::Col<unsigned int>& num_categories, const bool& use_prior,
                         const int& num_threads, const double& threshold_alpha,
                         const double& threshold_beta, const double& interaction_location,
                         const double& interaction_scale);

#endif
