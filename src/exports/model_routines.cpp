// .Call wrappers of the model core: statistics, pseudo-likelihood and its derivatives.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "model/model.h"

extern "C" SEXP _pelmora_cpp_build_permutations_stats(SEXP patterns, SEXP num_parameters,
                                                      SEXP num_thresholds,
                                                      SEXP num_categories) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg Z(patterns);
    const unsigned int m = unsigned_arg(num_parameters, "num_parameters");
    const unsigned int t = unsigned_arg(num_thresholds, "num_thresholds");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    return Rcpp::wrap(cpp_build_permutations_stats(Z, m, t, K));
    END_RCPP
}

extern "C" SEXP _pelmora_zunq_deriv(SEXP pars, SEXP X, SEXP num_variables, SEXP num_categories,
                                    SEXP use_prior, SEXP num_threads, SEXP threshold_alpha,
                                    SEXP threshold_beta, SEXP interaction_location,
                                    SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    VecArg theta(pars);
    MatArg data(X);
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const bool use_prior_ = bool_arg(use_prior);
    const int threads = int_arg(num_threads);
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    return zunq_deriv(theta, data, p, K, use_prior_, threads, prior.threshold_alpha,
                      prior.threshold_beta, prior.interaction_location,
                      prior.interaction_scale);
    END_RCPP
}

// Value, gradient and Hessian only: the evaluation of zunq_deriv without the score information
// and the sandwich, for callers that take Newton steps and never need the covariance.
extern "C" SEXP _pelmora_pseudolikelihood_hessian(SEXP pars, SEXP X, SEXP num_variables,
                                                  SEXP num_categories, SEXP use_prior,
                                                  SEXP num_threads, SEXP threshold_alpha,
                                                  SEXP threshold_beta, SEXP interaction_location,
                                                  SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    VecArg theta(pars);
    MatArg data(X);
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const bool use_prior_ = bool_arg(use_prior);
    const int threads = int_arg(num_threads);
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    const PseudoLikelihoodDerivatives result = pseudolikelihood_value_gradient_hessian(
        theta, data, p, K, use_prior_, threads, prior.threshold_alpha, prior.threshold_beta,
        prior.interaction_location, prior.interaction_scale);
    return Rcpp::List::create(Rcpp::Named("value") = result.value,
                              Rcpp::Named("gradient") = result.gradient,
                              Rcpp::Named("hessian") = result.hessian);
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_npseudologlik(SEXP pars, SEXP X, SEXP num_variables,
                                           SEXP num_categories, SEXP use_prior,
                                           SEXP num_threads, SEXP threshold_alpha,
                                           SEXP threshold_beta, SEXP interaction_location,
                                           SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    VecArg theta(pars);
    MatArg data(X);
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const bool use_prior_ = bool_arg(use_prior);
    const int threads = int_arg(num_threads);
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    return Rcpp::wrap(cpp_npseudologlik(theta, data, p, K, use_prior_, threads,
                                        prior.threshold_alpha, prior.threshold_beta,
                                        prior.interaction_location, prior.interaction_scale));
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_npseudologlik_draws(SEXP parameter_draws, SEXP X,
                                                 SEXP num_categories, SEXP use_prior,
                                                 SEXP threshold_alpha, SEXP threshold_beta,
                                                 SEXP interaction_location,
                                                 SEXP interaction_scale) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg draws(parameter_draws);
    MatArg data(X);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const bool use_prior_ = bool_arg(use_prior);
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    return Rcpp::wrap(cpp_npseudologlik_draws(draws, data, K, use_prior_, prior.threshold_alpha,
                                              prior.threshold_beta, prior.interaction_location,
                                              prior.interaction_scale));
    END_RCPP
}
