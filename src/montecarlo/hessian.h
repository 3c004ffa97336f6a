// Monte-Carlo estimate of the full-likelihood log-posterior Hessian.
#ifndef PELMORA_MONTECARLO_HESSIAN_H
#define PELMORA_MONTECARLO_HESSIAN_H

#include <RcppArmadillo.h>

// -n * (covariance of the statistics of `num_aux_samples` auxiliary rows simulated at
// `pars`) plus the diagonal second derivatives of the priors; exactly symmetric.
arma::mat cpp_compute_mc_hessian(const arma::mat& X, const arma::vec& pars,
                                 const arma::Col<unsigned int>& num_categories,
                                 unsigned int num_aux_samples, unsigned int num_gibbs_sweeps,
                                 double threshold_alpha, double threshold_beta,
                                 double interaction_location, double interaction_scale);

#endif
