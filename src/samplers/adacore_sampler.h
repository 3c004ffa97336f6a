// Fisher-MALA sampler of the pseudo-posterior in coordinates rescaled by its own, adapted factors.
#ifndef PELMORA_SAMPLERS_ADACORE_SAMPLER_H
#define PELMORA_SAMPLERS_ADACORE_SAMPLER_H

#include <RcppArmadillo.h>

// The core sampler with L and U from the target rescaling: first at `center`, then during
// warm-up at the running mean whenever the preconditioner has drifted by more than
// 3 / sqrt(n). X is the augmented data (p code columns, then one pair column 2 x_a x_b per
// interaction). List "draws", "acceptance", "seconds_elapsed", "counter_update", "sigma2".
Rcpp::List cpp_adacore_sampler(const arma::mat& X, const arma::vec& pars,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::vec& center, unsigned int num_iterations,
                               unsigned int num_burnin, unsigned int num_warmup, double sigma2,
                               double threshold_alpha, double threshold_beta,
                               double interaction_location, double interaction_scale,
                               bool verbose, bool display_progress);

#endif
