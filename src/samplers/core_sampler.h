// Fisher-MALA sampler of the pseudo-posterior in coordinates rescaled by caller-given factors.
#ifndef PELMORA_SAMPLERS_CORE_SAMPLER_H
#define PELMORA_SAMPLERS_CORE_SAMPLER_H

#include <RcppArmadillo.h>

// The chain moves in z = c + L U (theta - c), with c = `center`, U = `hessian_factor` and
// L = `sandwich_factor`; the target is the pseudo-posterior of theta. List "draws" (the z
// states, num_iterations x d), "acceptance", "seconds_elapsed", "sigma2" (total x 1).
Rcpp::List cpp_core_sampler(const arma::mat& X, const arma::vec& pars,
                            const arma::Col<unsigned int>& num_categories,
                            const arma::vec& center, const arma::mat& hessian_factor,
                            const arma::mat& sandwich_factor, unsigned int num_iterations,
                            unsigned int num_burnin, unsigned int num_warmup, double sigma2,
                            double threshold_alpha, double threshold_beta,
                            double interaction_location, double interaction_scale, bool verbose,
                            bool display_progress);

#endif
