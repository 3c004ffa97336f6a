// .Call wrappers of data simulation: Gibbs sampling and Gaussian draws.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "simulate/simulate.h"

// Simulates data for R, either ordinal observations by Gibbs sampling or multivariate normal
// draws. Each routine converts its handles, calls one simulation function and returns the result
// through the scope; the two share no state. The dimensions of the matrices are not compared with
// the stated counts at this level.
extern "C" SEXP _pelmora_cpp_gibbs_sampler_omrf(SEXP threshold_matrix, SEXP interaction_matrix,
                                                SEXP num_categories, SEXP num_observations,
                                                SEXP num_variables, SEXP num_iterations,
                                                SEXP initial_state, SEXP keep_iterations) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg thresholds(threshold_matrix);
    MatArg interactions(interaction_matrix);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int n = unsigned_arg(num_observations, "num_observations");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    // Nullable holds the handle without converting it, so NULL can pass through as "no initial
    // state" and the sampler can test for it.
    Rcpp::Nullable<arma::Mat<int> > start(initial_state);
    const bool keep = bool_arg(keep_iterations);
    return scope.keep(
        cpp_gibbs_sampler_omrf(thresholds, interactions, K, n, p, iterations, start, keep));
    END_RCPP
}

// Takes the mean, the covariance and a signed number of draws. The draws return as a C++ object
// and are wrapped for R.
extern "C" SEXP _pelmora_cpp_mvnrnd_arma(SEXP mean, SEXP covariance, SEXP num_draws) {
    BEGIN_RCPP
    RoutineScope scope;
    VecArg mu(mean);
    MatArg sigma(covariance);
    const int draws = int_arg(num_draws);
    return scope.keep(Rcpp::wrap(cpp_mvnrnd_arma(mu, sigma, draws)));
    END_RCPP
}
