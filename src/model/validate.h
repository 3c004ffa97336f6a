// Input checks run on the calling thread before any numerical work, with messages for R users.
#ifndef PELMORA_MODEL_VALIDATE_H
#define PELMORA_MODEL_VALIDATE_H

#include <RcppArmadillo.h>

#include <string>

// A number as R prints it (NA, NaN, Inf, -Inf, or %g), for error messages.
std::string r_number(double value);

// `num_categories` must describe at least `num_variables` variables, each with at least
// `min_categories` categories.
void check_num_categories(const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables, unsigned int min_categories);

// Every entry of `num_categories` (not only the first p) must be at least 1: each one
// counts towards the thresholds block, and a 0 would wrap that count around.
void check_positive_num_categories(const arma::Col<unsigned int>& num_categories);

// `X` must have at least one row.
void check_has_rows(const arma::mat& X, const char* what, const char* why);

// The first `num_variables` columns of `X` must hold finite codes in 0 ... K_j - 1
// (non-integral codes are truncated, so any value in [0, K_j) is a code).
void check_category_codes(const arma::mat& X, const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables, const char* what);

// `X` must have at least `min_columns` columns.
void check_min_columns(const arma::mat& X, arma::uword min_columns, const char* what,
                       const char* why);

// The thresholds of every entry of `num_categories` and the interactions of `num_variables`
// variables must be countable in the 32-bit indices the layout uses; checked before anything
// is sized from them, since p (p - 1) / 2 wraps around for p above 92682.
void check_parameter_count(const arma::Col<unsigned int>& num_categories,
                           unsigned int num_variables);

// The prior's hyper-parameters give a proper density: positive finite beta-prime shapes, a
// finite Cauchy location and a positive finite Cauchy scale. Every routine that uses the prior
// calls this once at entry, so a bad value is an error naming it instead of a NaN result.
void check_prior_hyperparameters(double threshold_alpha, double threshold_beta,
                                 double interaction_location, double interaction_scale);

#endif
