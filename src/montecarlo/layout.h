// Sizes and index maps shared by the Monte-Carlo estimators, built and checked once per call.
#ifndef PELMORA_MONTECARLO_LAYOUT_H
#define PELMORA_MONTECARLO_LAYOUT_H

#include <RcppArmadillo.h>

struct MonteCarloLayout {
    unsigned int num_variables;
    unsigned int num_observations;
    unsigned int num_thresholds;
    unsigned int max_thresholds;
    unsigned int num_parameters;
    arma::Col<unsigned int> lower_indices;
    arma::Col<unsigned int> stat_variable;
    arma::vec stat_category;
};

// Checks X, `pars` and `num_categories` against each other (p is the length of
// `num_categories`) before any random number is drawn, so that a bad argument ends the
// call with a clear error instead of a corrupted estimate.
MonteCarloLayout monte_carlo_layout(const arma::mat& X, const arma::vec& pars,
                                    const arma::Col<unsigned int>& num_categories);

#endif
