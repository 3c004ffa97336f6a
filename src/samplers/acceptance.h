// Clipped log Metropolis-Hastings ratios of the Fisher-MALA kernel for the four targets.
#ifndef PELMORA_SAMPLERS_ACCEPTANCE_H
#define PELMORA_SAMPLERS_ACCEPTANCE_H

#include "samplers/fishermala.h"

#include <RcppArmadillo.h>

// Every routine returns min(0, lr), with NaN mapped to -Inf, where
// lr = (S + N) + P + (B - A) / 2: S the statistics term, N the normaliser term, P the log
// prior ratio and (B - A) / 2 the Langevin correction. Given the chain's workspace right
// after fishermala_propose with the same R and current gradient, they reuse its products
// and leave those of the proposal for the preconditioner update.

// N is the pseudo-likelihood normaliser difference at y with reference x.
double fishermala_pseudo_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double log_normalizer_term,
    double step_size, unsigned int num_thresholds, unsigned int num_parameters,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, FisherMalaWorkspace* workspace = nullptr);

// The same expression; N is a Monte-Carlo estimate of the joint normaliser ratio.
double fishermala_dmh_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double log_normalizer_term,
    double step_size, unsigned int num_thresholds, unsigned int num_parameters,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, FisherMalaWorkspace* workspace = nullptr);

// N = L_x - L_y, the exact log normalisers of the whole data set at x and y.
double fishermala_exact_log_acceptance_ratio(
    const arma::vec& x, const arma::vec& y, const arma::vec& g_x, const arma::vec& g_y,
    const arma::mat& R, const arma::vec& suff_stats, double L_x, double L_y, double step_size,
    unsigned int num_thresholds, unsigned int num_parameters, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale,
    FisherMalaWorkspace* workspace = nullptr);

// Langevin terms on the rescaled states z with their gradients h; statistics and priors on
// the model states theta.
double fishermala_core_log_acceptance_ratio(
    const arma::vec& z_x, const arma::vec& z_y, const arma::vec& theta_x,
    const arma::vec& theta_y, const arma::vec& h_x, const arma::vec& h_y, const arma::mat& R,
    const arma::vec& suff_stats, double log_normalizer_term, double step_size,
    unsigned int num_thresholds, unsigned int num_parameters, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale,
    FisherMalaWorkspace* workspace = nullptr);

#endif
