// Information matrices of the pseudo-likelihood at an expansion point and the factors of the core samplers' map.
#ifndef PELMORA_SAMPLERS_TARGET_RESCALING_H
#define PELMORA_SAMPLERS_TARGET_RESCALING_H

#include <RcppArmadillo.h>

// Evaluates, in one pass over the distinct augmented rows (p code columns, then one
// pair column per interaction), the score variability J and the observed information
// H of the log pseudo-likelihood at `expansion_point`, adds the prior curvature D and
// writes U (U'U = H - D), L (LL' = (H J^-1 H - D)^-1) and their inverses.
// `score_information` and `observed_information` must be d x d and
// `interaction_matrix` p x p on entry; the other outputs are resized.
void update_target_rescaling(const arma::mat& identity, const arma::vec& expansion_point,
                             const arma::mat& unique_rows, const arma::vec& row_counts,
                             unsigned int num_variables, unsigned int num_unique,
                             unsigned int num_parameters, unsigned int num_thresholds,
                             const arma::Col<unsigned int>& num_categories,
                             const arma::Col<unsigned int>& lower_indices,
                             arma::mat& interaction_matrix, const arma::Mat<unsigned int>& pairs,
                             const arma::Col<unsigned int>& stat_variable,
                             const arma::vec& stat_category,
                             const arma::Col<unsigned int>& offsets, double threshold_alpha,
                             double threshold_beta, double interaction_location,
                             double interaction_scale, arma::mat& score_information,
                             arma::mat& observed_information, arma::mat& adjusted_precision,
                             arma::mat& adjusted_covariance, arma::mat& sandwich_factor,
                             arma::mat& sandwich_factor_inverse, arma::mat& hessian_factor,
                             arma::mat& hessian_factor_inverse, arma::vec& prior_curvature,
                             arma::mat& prior_curvature_matrix);

#endif
