// .Call wrappers of the samplers in rescaled coordinates: core and adaptive core sampler.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "samplers/kernel.h"

// Turns the R arguments of two samplers into native types, runs the sampler and hands its result
// back to R. Both wrappers take the same path: matrix and vector views and the category counts
// first, then the checked run lengths, then the tail shared by the samplers, which is unpacked
// again for the call. Conversion follows the argument list, so with several bad arguments the
// first one is reported. The random-number scope is opened before anything is converted and
// therefore closes last.
extern "C" SEXP _pelmora_cpp_adacore_sampler(SEXP X, SEXP pars, SEXP num_categories,
                                             SEXP center, SEXP num_iterations, SEXP num_burnin,
                                             SEXP num_warmup, SEXP sigma2, SEXP threshold_alpha,
                                             SEXP threshold_beta, SEXP interaction_location,
                                             SEXP interaction_scale, SEXP verbose,
                                             SEXP display_progress) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg X_(X);
    VecArg pars_(pars);
    // A copy is needed here, unlike for the views around it, because R has no unsigned vector type
    // to point into.
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    VecArg center_(center);
    // With num_iterations = -1 and num_warmup = NA the error names num_iterations, as it is
    // converted first.
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int burnin = unsigned_arg(num_burnin, "num_burnin");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const SamplerTailArgs tail(sigma2, threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale, verbose, display_progress);
    // A temporary returned by the sampler lives until the end of this statement, and by then
    // keep() holds the result.
    return scope.keep(cpp_adacore_sampler(
        X_, pars_, K, center_, iterations, burnin, warmup, tail.sigma2, tail.prior.threshold_alpha,
        tail.prior.threshold_beta, tail.prior.interaction_location, tail.prior.interaction_scale,
        tail.verbose, tail.display_progress));
    END_RCPP
}

// Takes two matrices more than the wrapper above, hence 16 arguments in the registration table
// against 14.
extern "C" SEXP _pelmora_cpp_core_sampler(SEXP X, SEXP pars, SEXP num_categories, SEXP center,
                                          SEXP hessian_factor, SEXP sandwich_factor,
                                          SEXP num_iterations, SEXP num_burnin, SEXP num_warmup,
                                          SEXP sigma2, SEXP threshold_alpha,
                                          SEXP threshold_beta, SEXP interaction_location,
                                          SEXP interaction_scale, SEXP verbose,
                                          SEXP display_progress) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg X_(X);
    VecArg pars_(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    VecArg center_(center);
    // Both factors are read before the run lengths, matching their place in the argument list; a
    // value without dimensions stops here with "Not a matrix."
    MatArg hessian_(hessian_factor);
    MatArg sandwich_(sandwich_factor);
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int burnin = unsigned_arg(num_burnin, "num_burnin");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const SamplerTailArgs tail(sigma2, threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale, verbose, display_progress);
    return scope.keep(cpp_core_sampler(
        X_, pars_, K, center_, hessian_, sandwich_, iterations, burnin, warmup, tail.sigma2,
        tail.prior.threshold_alpha, tail.prior.threshold_beta, tail.prior.interaction_location,
        tail.prior.interaction_scale, tail.verbose, tail.display_progress));
    END_RCPP
}
