// Gradient of the log pseudo-posterior and the pseudo-likelihood normaliser difference.
#ifndef PELMORA_SAMPLERS_PSEUDO_GRADIENT_H
#define PELMORA_SAMPLERS_PSEUDO_GRADIENT_H

#include "model/gradient_result.h"

#include <RcppArmadillo.h>

// Matrices one chain reuses across gradient calls; sized on first use, then only overwritten.
struct PseudoGradientWorkspace {
    arma::mat rows_t;           // p x n_u: the distinct rows, one per column
    arma::mat rest;             // p x n_u: sum_l sigma_lk x_l for every row and variable
    arma::mat rest_reference;   // the same under the reference interactions
    arma::mat weighted_scores;  // p x n_u: count times expected category score
    arma::mat cross;            // p x p: sum over rows of weighted scores times codes
    arma::mat sigma;            // p x p interaction matrices of pars and reference
    arma::mat sigma_reference;
    arma::vec category_weights;  // exp terms of one variable's categories
    arma::mat log_normalizers;   // p x n_u: log Z of every variable and row at `pars`
    arma::vec prior_gradient[2];  // prior derivatives of the two blocks, reused
    arma::Col<unsigned int> threshold_starts;  // start offset o_k of every variable
};

// gradient = suff_stats + grad log prior(pars) - expected statistics of the full
// conditionals over the distinct rows; log_normalizer_term = sum_i w_i sum_k
// [log Z_ik(reference) - log Z_ik(pars)], both from one pass over the rows.
GradientResult compute_pseudo_gradient(
    const arma::vec& suff_stats, const arma::mat& unique_rows, const arma::vec& row_counts,
    const arma::vec& pars, const arma::vec& reference,
    const arma::Col<unsigned int>& num_categories, const arma::Col<unsigned int>& lower_indices,
    const arma::Col<unsigned int>& offsets, unsigned int num_variables,
    unsigned int num_unique_rows, unsigned int num_parameters, unsigned int num_thresholds,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale);

// The same into `out`, reusing `workspace` (the distinct rows must not change between calls
// that share it), which keeps log Z at `pars` in `log_normalizers`. A chain that kept those of
// its current state passes them as `reference_log_normalizers` with `reference` = that state:
// the normalisers at the reference are then read instead of recomputed, which halves the
// exponentials.
void compute_pseudo_gradient(
    GradientResult& out, PseudoGradientWorkspace& workspace, const arma::vec& suff_stats,
    const arma::mat& unique_rows, const arma::vec& row_counts, const arma::vec& pars,
    const arma::vec& reference, const arma::Col<unsigned int>& num_categories,
    const arma::Col<unsigned int>& lower_indices, const arma::Col<unsigned int>& offsets,
    unsigned int num_variables, unsigned int num_unique_rows, unsigned int num_parameters,
    unsigned int num_thresholds, double threshold_alpha, double threshold_beta,
    double interaction_location, double interaction_scale,
    const arma::mat* reference_log_normalizers = nullptr);

#endif
