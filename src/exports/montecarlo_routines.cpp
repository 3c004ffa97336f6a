// .Call wrappers of Monte-Carlo estimation: the simulated Hessian and the Robbins-Monro search.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "montecarlo/montecarlo.h"

// Turns raw R handles into typed arguments, runs a Monte-Carlo estimator on them and hands its
// result back to R. Both entry points convert everything before the estimator is called, so an
// argument that fails to convert stops the call before any simulation starts. A C++ exception
// thrown on the way is caught at END_RCPP and becomes an R error. The four prior values travel
// together in one PriorArgs object and are unpacked again at the call.
extern "C" SEXP _pelmora_cpp_compute_mc_hessian(SEXP X, SEXP pars, SEXP num_categories,
                                                SEXP num_aux_samples, SEXP num_gibbs_sweeps,
                                                SEXP threshold_alpha, SEXP threshold_beta,
                                                SEXP interaction_location,
                                                SEXP interaction_scale) {
    // Opens the try block that END_RCPP closes. The scope is the first local inside it, so it is
    // destroyed last, after the converted arguments, on a normal return and on an exception alike.
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int samples = unsigned_arg(num_aux_samples, "num_aux_samples");
    const unsigned int sweeps = unsigned_arg(num_gibbs_sweeps, "num_gibbs_sweeps");
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    // The Hessian comes back as a C++ object, so Rcpp::wrap makes an R object of it before the
    // scope receives it.
    return scope.keep(Rcpp::wrap(cpp_compute_mc_hessian(
        data, theta, K, samples, sweeps, prior.threshold_alpha, prior.threshold_beta,
        prior.interaction_location, prior.interaction_scale)));
    END_RCPP
}

// The prior handles come before the sample and sweep counts here, the reverse of the Hessian
// routine. Every parameter is a SEXP, so a caller that mixes up the two orders still compiles.
extern "C" SEXP _pelmora_cpp_compute_robbins_monro(SEXP X, SEXP pars, SEXP num_categories,
                                                   SEXP threshold_alpha, SEXP threshold_beta,
                                                   SEXP interaction_location,
                                                   SEXP interaction_scale, SEXP num_aux_samples,
                                                   SEXP num_gibbs_sweeps,
                                                   SEXP num_rm_iterations) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    const unsigned int samples = unsigned_arg(num_aux_samples, "num_aux_samples");
    const unsigned int sweeps = unsigned_arg(num_gibbs_sweeps, "num_gibbs_sweeps");
    const unsigned int iterations = unsigned_arg(num_rm_iterations, "num_rm_iterations");
    // Samples, sweeps and iterations are adjacent unsigned values, so their order must be checked
    // by eye.
    return scope.keep(cpp_compute_robbins_monro(
        data, theta, K, prior.threshold_alpha, prior.threshold_beta, prior.interaction_location,
        prior.interaction_scale, samples, sweeps, iterations));
    END_RCPP
}
