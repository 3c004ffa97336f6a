// Fisher-MALA samplers that redraw the data's missing cells in every iteration.
#ifndef PELMORA_SAMPLERS_IMPUTING_SAMPLER_H
#define PELMORA_SAMPLERS_IMPUTING_SAMPLER_H

#include <RcppArmadillo.h>

// Data augmentation inside the core sampler: before each proposal the missing cells
// (`cells`, one per row as 1-based (row, variable) of X; X holds their starting values) are
// redrawn from the model's full conditionals at the current parameters, one uniform per
// cell, then the chain moves as cpp_core_sampler on the completed data. The list of
// cpp_core_sampler with "imputed" (the cells' final values, in the order of `cells`),
// "statistics" (the final statistics, pair weight 2) and "gradient" (the final gradient in
// theta, kept incrementally) appended.
Rcpp::List cpp_imputing_core_sampler(
    const arma::mat& X, const arma::mat& cells, const arma::vec& pars,
    const arma::Col<unsigned int>& num_categories, const arma::vec& center,
    const arma::mat& hessian_factor, const arma::mat& sandwich_factor,
    unsigned int num_iterations, unsigned int num_burnin, unsigned int num_warmup,
    double sigma2, double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, bool verbose, bool display_progress);

// The same inside the exact sampler (statistics with pair weight 1).
Rcpp::List cpp_imputing_exact_sampler(
    const arma::mat& X, const arma::mat& cells, const arma::vec& pars,
    const arma::Col<unsigned int>& num_categories, const arma::mat& pattern_stats,
    unsigned int num_iterations, unsigned int num_burnin, unsigned int num_warmup,
    double sigma2, double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, bool verbose, bool display_progress);

#endif
