// Data of the full-likelihood samplers: joint statistics of X and the layout, checked once.
#ifndef PELMORA_SAMPLERS_FULL_LIKELIHOOD_DATA_H
#define PELMORA_SAMPLERS_FULL_LIKELIHOOD_DATA_H

#include <RcppArmadillo.h>

struct FullLikelihoodData {
    arma::vec suff_stats;  // pair weight 1: the joint likelihood counts each pair once
    unsigned int num_variables;
    unsigned int num_observations;
    unsigned int num_thresholds;
    unsigned int num_parameters;
    double threshold_alpha, threshold_beta, interaction_location, interaction_scale;
};

// Checks that `num_categories` describes the columns of X, that X holds category codes and
// that `pars` has one entry per threshold and per pair, then builds the statistics.
FullLikelihoodData full_likelihood_data(const arma::mat& X, const arma::vec& pars,
                                        const arma::Col<unsigned int>& num_categories,
                                        double threshold_alpha, double threshold_beta,
                                        double interaction_location, double interaction_scale);

#endif
