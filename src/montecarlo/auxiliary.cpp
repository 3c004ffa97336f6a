// Auxiliary observations: a data row picked by one uniform, moved by Gibbs sweeps, and its statistics.
#include "montecarlo/auxiliary.h"
#include "model/model.h"
#include "simulate/simulate.h"

#include <Rmath.h>
#include <cmath>

// Turns a parameter vector into the matrices and buffers of a sampler, then simulates one
// observation at a time from it and reduces it to its statistics. Preparation must precede the
// first draw and be repeated whenever the parameters change, because draws read only the stored
// matrices. Each draw starts from a freshly picked data row, not from the previous result, and
// overwrites the row and statistics in place. Index maps are read through raw pointers, so callers
// must have validated them.
void prepare_auxiliary_sampler(AuxiliarySampler& sampler, const arma::vec& pars,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::Col<unsigned int>& lower_indices,
                               unsigned int num_variables, unsigned int max_thresholds,
                               unsigned int num_parameters, unsigned int num_thresholds) {
    const unsigned int p = num_variables;
    sampler.threshold_matrix.zeros(p, max_thresholds);
    thresholds_vec_to_mat(sampler.threshold_matrix, pars, num_categories, p, max_thresholds);
    sampler.interaction_matrix.zeros(p, p);
    interactions_vec_to_mat(sampler.interaction_matrix, pars, lower_indices, p, num_thresholds,
                            num_parameters);
    sampler.pairs.set_size(2, lower_indices.n_elem);
    for (arma::uword e = 0; e < lower_indices.n_elem; ++e) {
        // Splits a column-major linear index of a p x p matrix into row and column: with p = 4,
        // index 6 gives row 2 and column 1.
        sampler.pairs(0, e) = lower_indices(e) % p;
        sampler.pairs(1, e) = lower_indices(e) / p;
    }
    // One buffer sized for the largest category count among the first p variables serves them all;
    // the p = 0 case avoids taking the maximum of an empty vector.
    sampler.weights.assign(p > 0 ? num_categories.head(p).max() : 1, 0.0);
    sampler.row.set_size(p);
    sampler.stats.zeros(num_parameters);
}

void draw_auxiliary_statistics(AuxiliarySampler& sampler, const arma::mat& X,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::Col<unsigned int>& stat_variable,
                               const arma::vec& stat_category, unsigned int num_variables,
                               unsigned int num_observations, unsigned int num_thresholds,
                               unsigned int num_gibbs_sweeps) {
    // Uses R's generator, so the order of draws determines the results under a given seed. With u
    // = 0.37 and n = 10, row 3 is picked.
    const double u = Rf_runif(0.0, 1.0);
    // u * n can reach n when u rounds to 1; that mass belongs to the last row. With n = 0
    // the index wraps past the end and X.row() reports it.
    unsigned int i = static_cast<unsigned int>(std::floor(u * num_observations));
    if (i >= num_observations) {
        i = num_observations - 1;
    }
    sampler.row = gibbs_single_draw(sampler.threshold_matrix, sampler.interaction_matrix,
                                    num_categories, X.row(i), num_variables, num_gibbs_sweeps,
                                    sampler.weights);
    // Reports the approximate work of this draw; converting to double first keeps the product from
    // overflowing 32 bits.
    sampler.interrupt_poll.add(static_cast<double>(num_gibbs_sweeps) * num_variables *
                                   num_variables + static_cast<double>(sampler.stats.n_elem));

    // Taken after the assignment to sampler.row, which may replace its storage.
    const double* z = sampler.row.memptr();
    double* s = sampler.stats.memptr();
    const unsigned int* variable = stat_variable.memptr();
    const double* category = stat_category.memptr();
    for (unsigned int t = 0; t < num_thresholds; ++t) {
        s[t] = (z[variable[t]] == category[t]) ? 1.0 : 0.0;
    }
    const arma::uword num_pairs = sampler.pairs.n_cols;
    const unsigned int* pair = sampler.pairs.memptr();
    for (arma::uword e = 0; e < num_pairs; ++e) {
        // Pairs are stored column by column, so entries 2e and 2e + 1 are the two variables of
        // pair e. Codes 2 and 3 give 6.
        s[num_thresholds + e] = z[pair[2 * e]] * z[pair[2 * e + 1]];
    }
}
