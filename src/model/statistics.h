// Sufficient statistics, response-pattern statistics and de-duplication of data rows.
#ifndef PELMORA_MODEL_STATISTICS_H
#define PELMORA_MODEL_STATISTICS_H

#include <RcppArmadillo.h>

// Category counts on the thresholds block, pair_weight * sum x_a x_b on the pairs.
void sufficient_statistics_omrf(arma::vec& stats, const arma::mat& X,
                                const arma::Col<unsigned int>& num_categories,
                                unsigned int num_variables, unsigned int num_thresholds,
                                unsigned int num_parameters, double pair_weight);

// Statistics of single response patterns, one row per pattern, pairs unweighted.
arma::mat cpp_build_permutations_stats(const arma::mat& patterns, unsigned int num_parameters,
                                       unsigned int num_thresholds,
                                       arma::Col<unsigned int> num_categories);

// Distinct rows (codes truncated to int) in first-occurrence order, with their counts.
void get_data_unique(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X);

// The same for the first `p` columns of X when column j must hold codes 0 ... K_j - 1, in
// one pass over X that also checks them. Returns false, outputs unspecified, when some
// entry is not such a code; the caller then reports it (check_category_codes names the
// first one).
bool get_data_unique_codes(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X,
                           const arma::Col<unsigned int>& num_categories, unsigned int p);

#endif
