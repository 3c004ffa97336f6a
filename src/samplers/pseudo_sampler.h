// Fisher-MALA sampler of the pseudo-posterior of the ordinal MRF.
#ifndef PELMORA_SAMPLERS_PSEUDO_SAMPLER_H
#define PELMORA_SAMPLERS_PSEUDO_SAMPLER_H

#include <RcppArmadillo.h>

// List "draws" (num_iterations x d), "acceptance", "seconds_elapsed", "sigma2" (total x 1).
Rcpp::List cpp_pseudo_sampler(const arma::mat& X, const arma::vec& pars,
                              const arma::Col<unsigned int>& num_categories,
                              unsigned int num_iterations, unsigned int num_burnin,
                              unsigned int num_warmup, double sigma2, double threshold_alpha,
                              double threshold_beta, double interaction_location,
                              double interaction_scale, bool verbose, bool display_progress);

#endif
