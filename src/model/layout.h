// Parameter layout of the ordinal MRF: counts, index maps and the matrix forms of `pars`.
#ifndef PELMORA_MODEL_LAYOUT_H
#define PELMORA_MODEL_LAYOUT_H

#include <RcppArmadillo.h>

// Sum of (K_j - 1) over every entry of `num_categories`.
unsigned int count_thresholds(const arma::Col<unsigned int>& num_categories);

// Largest (K_j - 1); an empty `num_categories` fails with Armadillo's "max()" error.
unsigned int count_max_thresholds(const arma::Col<unsigned int>& num_categories);

// End offsets: offsets(i) = sum over l <= i of (K_l - 1).
void category_offset_map(arma::Col<unsigned int>& offsets,
                         const arma::Col<unsigned int>& num_categories,
                         unsigned int num_variables);

// Start offsets o_j = sum over l < j of (K_l - 1).
void threshold_start_offsets(arma::Col<unsigned int>& offsets,
                             const arma::Col<unsigned int>& num_categories,
                             unsigned int num_variables);

// Start offsets from the end offsets of category_offset_map: o_0 = 0, o_j = end_offsets(j - 1).
// Code that reads thresholds uses start offsets only (mu_{j,k} at o_j + k - 1); routines given
// end offsets convert them once with this.
void start_offsets_from_end(arma::Col<unsigned int>& starts,
                            const arma::Col<unsigned int>& end_offsets,
                            unsigned int num_variables);

// Variable and category code named by every position of the thresholds block.
void threshold_stat_index_map(arma::Col<unsigned int>& stat_variable,
                              arma::Col<double>& stat_category,
                              const arma::Col<unsigned int>& num_categories,
                              unsigned int num_thresholds,
                              unsigned int num_variables);

// Pair table (row 0: larger index a, row 1: smaller index b) in interactions-block order.
void sigma_lower_tri_indices(arma::Mat<unsigned int>& pairs, unsigned int num_variables);

// Lower triangle including the diagonal, column-major order.
void sigma_lower_tri_indices_with_diagonal(arma::Mat<unsigned int>& pairs,
                                           unsigned int num_variables);

// Column-major linear indices of the strictly lower triangle of a p x p matrix.
arma::Col<unsigned int> lower_tri_indices(unsigned int num_variables);

// Position of the interaction of every pair (a, b) in `pars`, symmetric, diagonal unused.
void pair_index_map(arma::Mat<unsigned int>& map, unsigned int num_variables,
                    unsigned int num_thresholds);

void thresholds_vec_to_mat(arma::mat& threshold_matrix, const arma::vec& pars,
                           const arma::Col<unsigned int>& num_categories,
                           unsigned int num_variables, unsigned int max_thresholds);

void interactions_vec_to_mat(arma::mat& interaction_matrix, const arma::vec& pars,
                             const arma::Col<unsigned int>& lower_indices,
                             unsigned int num_variables, unsigned int first,
                             unsigned int end);

// `pars` split into its thresholds block, its interactions block and the
// symmetric interaction matrix with zero diagonal.
struct UnpackedPars {
    arma::vec thresholds;
    arma::vec interactions;
    arma::mat interaction_matrix;
};

UnpackedPars unpack_pars(const arma::vec& pars,
                         const arma::Col<unsigned int>& num_categories,
                         unsigned int num_variables);

#endif
