// Exact log-posterior gradient and log normaliser by summation over listed response patterns.
#ifndef PELMORA_SAMPLERS_EXACT_GRADIENT_H
#define PELMORA_SAMPLERS_EXACT_GRADIENT_H

#include <RcppArmadillo.h>

#include "model/gradient_result.h"

// Caller-owned, so the pattern-long vector is allocated once per sampler run. Holds the
// pattern probabilities at the last parameter vector after a call.
struct ExactGradientWorkspace {
    arma::vec pattern_scores;
    arma::vec prior_gradient[2];  // prior derivatives of the two blocks, reused
};

// `gradient`: prior gradient + suff_stats - n * E[S(z)]; `log_normalizer_term`:
// n * log Z (or Z^n when `log_scale` is false), with log Z evaluated max-shifted.
GradientResult compute_exact_gradient(const arma::mat& pattern_stats, const arma::vec& suff_stats,
                                      const arma::vec& pars, unsigned int num_thresholds,
                                      unsigned int num_observations, unsigned int num_parameters,
                                      bool log_scale, double threshold_alpha,
                                      double threshold_beta, double interaction_location,
                                      double interaction_scale,
                                      ExactGradientWorkspace& workspace);

// Same, into `out`, so that a sampler reuses its gradient vectors across iterations.
void compute_exact_gradient(GradientResult& out, const arma::mat& pattern_stats,
                            const arma::vec& suff_stats, const arma::vec& pars,
                            unsigned int num_thresholds, unsigned int num_observations,
                            unsigned int num_parameters, bool log_scale, double threshold_alpha,
                            double threshold_beta, double interaction_location,
                            double interaction_scale, ExactGradientWorkspace& workspace);

#endif
