// Monte-Carlo estimate of the full-likelihood log-posterior gradient and of a normaliser ratio.
#ifndef PELMORA_MONTECARLO_APPROXIMATE_GRADIENT_H
#define PELMORA_MONTECARLO_APPROXIMATE_GRADIENT_H

#include <RcppArmadillo.h>

#include "model/gradient_result.h"
#include "montecarlo/auxiliary.h"

// `gradient`: suff_stats - n * (mean statistics of the auxiliary rows) + prior gradient at
// `pars`; `log_normalizer_term`: n * log(mean of exp((reference - pars) . s(z))), the
// estimate of n * log(Z(reference) / Z(pars)). Auxiliary rows are simulated at `pars`.
GradientResult compute_approximate_gradient(
    const arma::vec& suff_stats, const arma::mat& X, const arma::vec& pars,
    const arma::vec& reference, const arma::Col<unsigned int>& num_categories,
    const arma::Col<unsigned int>& stat_variable, const arma::Col<unsigned int>& lower_indices,
    const arma::vec& stat_category, unsigned int num_aux_samples, unsigned int num_variables,
    unsigned int num_observations, unsigned int max_thresholds, unsigned int num_parameters,
    unsigned int num_thresholds, unsigned int num_gibbs_sweeps, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale);

// Same, into `out`, reusing a caller-owned workspace so that a sampler calling it every
// iteration allocates its buffers once.
void compute_approximate_gradient(
    GradientResult& out, const arma::vec& suff_stats, const arma::mat& X, const arma::vec& pars,
    const arma::vec& reference, const arma::Col<unsigned int>& num_categories,
    const arma::Col<unsigned int>& stat_variable, const arma::Col<unsigned int>& lower_indices,
    const arma::vec& stat_category, unsigned int num_aux_samples, unsigned int num_variables,
    unsigned int num_observations, unsigned int max_thresholds, unsigned int num_parameters,
    unsigned int num_thresholds, unsigned int num_gibbs_sweeps, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale,
    AuxiliarySampler& workspace);

#endif
