// Robbins-Monro search for the full-likelihood posterior mode with Monte-Carlo gradients.
#ifndef PELMORA_MONTECARLO_ROBBINS_MONRO_H
#define PELMORA_MONTECARLO_ROBBINS_MONRO_H

#include <RcppArmadillo.h>

// List "pars" (final iterate, d x 1), "pars_iterations" (N + 1 iterates, first `pars`),
// "hessian" (Monte-Carlo Hessian at the final iterate).
Rcpp::List cpp_compute_robbins_monro(const arma::mat& X, const arma::vec& pars,
                                     const arma::Col<unsigned int>& num_categories,
                                     double threshold_alpha, double threshold_beta,
                                     double interaction_location, double interaction_scale,
                                     unsigned int num_aux_samples, unsigned int num_gibbs_sweeps,
                                     unsigned int num_rm_iterations);

#endif
