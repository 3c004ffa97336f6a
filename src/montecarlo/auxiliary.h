// Auxiliary observations: a data row picked by one uniform, moved by Gibbs sweeps, and its statistics.
#ifndef PELMORA_MONTECARLO_AUXILIARY_H
#define PELMORA_MONTECARLO_AUXILIARY_H

#include <RcppArmadillo.h>

#include "model/interrupt.h"

#include <vector>

// Everything one auxiliary draw needs, built once per call and reused by every draw.
struct AuxiliarySampler {
    arma::mat threshold_matrix;            // p x max_thresholds
    arma::mat interaction_matrix;          // p x p
    arma::Mat<unsigned int> pairs;         // row 0: larger index, row 1: smaller, pars order
    std::vector<double> weights;           // Gibbs category weights
    arma::rowvec row;                      // the simulated observation
    arma::vec stats;                       // its statistics, pars layout, pair weight 1
    arma::vec mean_stats;                  // running mean of the statistics
    arma::vec prior_gradient[2];           // prior derivatives of the two blocks, reused
    InterruptPoll interrupt_poll;          // looked at after every auxiliary observation
};

// Model matrices of `pars` and the pair table read off `lower_indices`.
void prepare_auxiliary_sampler(AuxiliarySampler& sampler, const arma::vec& pars,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::Col<unsigned int>& lower_indices,
                               unsigned int num_variables, unsigned int max_thresholds,
                               unsigned int num_parameters, unsigned int num_thresholds);

// Draws one auxiliary observation (one uniform for the row of X, then the Gibbs sweeps)
// and leaves its statistics in `sampler.stats`.
void draw_auxiliary_statistics(AuxiliarySampler& sampler, const arma::mat& X,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::Col<unsigned int>& stat_variable,
                               const arma::vec& stat_category, unsigned int num_variables,
                               unsigned int num_observations, unsigned int num_thresholds,
                               unsigned int num_gibbs_sweeps);

#endif
