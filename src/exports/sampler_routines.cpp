// .Call wrappers of the posterior samplers.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "samplers/kernel.h"

// Gives R access to the pseudo sampler and to gradients evaluated over a matrix of parameter
// draws. Each routine converts its handles into matrices, vectors, counts and prior values, calls
// one kernel function and passes what it returns through the scope. The sampler bundles its
// variance, prior and output flags in SamplerTailArgs, while the gradient routine needs only the
// prior part. Nothing is kept between calls, so draws must be handed back in from R to get their
// gradients.
extern "C" SEXP _pelmora_cpp_pseudo_sampler(SEXP X, SEXP pars, SEXP num_categories,
                                            SEXP num_iterations, SEXP num_burnin,
                                            SEXP num_warmup, SEXP sigma2, SEXP threshold_alpha,
                                            SEXP threshold_beta, SEXP interaction_location,
                                            SEXP interaction_scale, SEXP verbose,
                                            SEXP display_progress) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg X_(X);
    VecArg pars_(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    // Iterations, burn-in and warm-up are three separate counts of the same type; the kernel
    // expects them in this order and the compiler cannot notice a swap.
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int burnin = unsigned_arg(num_burnin, "num_burnin");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const SamplerTailArgs tail(sigma2, threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale, verbose, display_progress);
    // The prior sits one level deeper, under tail.prior, while the variance and the two flags are
    // direct members of the tail.
    return scope.keep(cpp_pseudo_sampler(
        X_, pars_, K, iterations, burnin, warmup, tail.sigma2, tail.prior.threshold_alpha,
        tail.prior.threshold_beta, tail.prior.interaction_location, tail.prior.interaction_scale,
        tail.verbose, tail.display_progress));
    END_RCPP
}

// Draws come before data, and both are matrices, so exchanging them would compile and convert
// without complaint.
extern "C" SEXP _pelmora_cpp_pseudo_gradient_draws(SEXP parameter_draws, SEXP X,
                                                   SEXP num_categories, SEXP threshold_alpha,
                                                   SEXP threshold_beta,
                                                   SEXP interaction_location,
                                                   SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg draws(parameter_draws);
    MatArg data(X);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const PriorArgs prior(threshold_alpha, threshold_beta, interaction_location,
                          interaction_scale);
    // The kernel's result is a C++ object, so it is wrapped into an R object first, whereas the
    // sampler's result goes to the scope as it is.
    return scope.keep(Rcpp::wrap(
        cpp_pseudo_gradient_draws(draws, data, K, prior.threshold_alpha, prior.threshold_beta,
                                  prior.interaction_location, prior.interaction_scale)));
    END_RCPP
}
