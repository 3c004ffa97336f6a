// .Call wrappers of point estimation: the trust-region optimiser and its restricted variants.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "optimize/optimize.h"

extern "C" SEXP _pelmora_cpp_optimize(SEXP X, SEXP pars, SEXP num_categories,
                                      SEXP num_variables, SEXP value_tolerance,
                                      SEXP predicted_tolerance, SEXP max_iterations,
                                      SEXP initial_radius, SEXP max_radius, SEXP use_prior,
                                      SEXP reserved, SEXP num_threads, SEXP threshold_alpha,
                                      SEXP threshold_beta, SEXP interaction_location,
                                      SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg data(X);
    VecArg theta(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const double value_tol = double_arg(value_tolerance);
    const double predicted_tol = double_arg(predicted_tolerance);
    const unsigned int iterations = unsigned_arg(max_iterations, "max_iterations");
    const double radius = double_arg(initial_radius);
    const double radius_cap = double_arg(max_radius);
    const bool prior = bool_arg(use_prior);
    const double unused = double_arg(reserved);
    const int threads = int_arg(num_threads);
    const double alpha = double_arg(threshold_alpha);
    const double beta = double_arg(threshold_beta);
    const double location = double_arg(interaction_location);
    const double scale = double_arg(interaction_scale);
    return cpp_optimize(data, theta, K, p, value_tol, predicted_tol, iterations, radius,
                        radius_cap, prior, unused, threads, alpha, beta, location, scale);
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_optimize_with_structure(
    SEXP X, SEXP pars, SEXP structure, SEXP num_categories, SEXP num_variables,
    SEXP value_tolerance, SEXP predicted_tolerance, SEXP max_iterations, SEXP initial_radius,
    SEXP max_radius, SEXP use_prior, SEXP reserved, SEXP num_threads, SEXP threshold_alpha,
    SEXP threshold_beta, SEXP interaction_location, SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg data(X);
    VecArg theta(pars);
    VecArg mask(structure);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const double value_tol = double_arg(value_tolerance);
    const double predicted_tol = double_arg(predicted_tolerance);
    const unsigned int iterations = unsigned_arg(max_iterations, "max_iterations");
    const double radius = double_arg(initial_radius);
    const double radius_cap = double_arg(max_radius);
    const bool prior = bool_arg(use_prior);
    const double unused = double_arg(reserved);
    const int threads = int_arg(num_threads);
    const double alpha = double_arg(threshold_alpha);
    const double beta = double_arg(threshold_beta);
    const double location = double_arg(interaction_location);
    const double scale = double_arg(interaction_scale);
    return cpp_optimize_with_structure(data, theta, mask, K, p, value_tol, predicted_tol,
                                       iterations, radius, radius_cap, prior, unused, threads,
                                       alpha, beta, location, scale);
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_optimize_profile(
    SEXP X, SEXP pars, SEXP fixed_indices, SEXP fixed_values, SEXP num_categories,
    SEXP num_variables, SEXP value_tolerance, SEXP predicted_tolerance, SEXP max_iterations,
    SEXP initial_radius, SEXP max_radius, SEXP use_prior, SEXP reserved, SEXP num_threads,
    SEXP threshold_alpha, SEXP threshold_beta, SEXP interaction_location,
    SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg data(X);
    VecArg theta(pars);
    const arma::Col<unsigned int> held = unsigned_vector_arg(fixed_indices, "fixed_indices");
    VecArg held_values(fixed_values);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const double value_tol = double_arg(value_tolerance);
    const double predicted_tol = double_arg(predicted_tolerance);
    const unsigned int iterations = unsigned_arg(max_iterations, "max_iterations");
    const double radius = double_arg(initial_radius);
    const double radius_cap = double_arg(max_radius);
    const bool prior = bool_arg(use_prior);
    const double unused = double_arg(reserved);
    const int threads = int_arg(num_threads);
    const double alpha = double_arg(threshold_alpha);
    const double beta = double_arg(threshold_beta);
    const double location = double_arg(interaction_location);
    const double scale = double_arg(interaction_scale);
    return cpp_optimize_profile(data, theta, held, held_values, K, p, value_tol, predicted_tol,
                                iterations, radius, radius_cap, prior, unused, threads, alpha,
                                beta, location, scale);
    END_RCPP
}
