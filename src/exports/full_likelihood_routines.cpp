// .Call wrappers of the full-likelihood samplers: double Metropolis-Hastings and exact.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "samplers/kernel.h"

// Runs the two full-likelihood samplers on arguments that come from R. Each wrapper opens the
// random-number scope, converts its arguments from first to last, and passes the plain values on
// by position. The data, starting parameters, category counts and closing tail are handled alike;
// between them one wrapper reads two additional counts and the other an additional matrix. An
// error in any conversion leaves before the sampler starts, and the scope still closes on the way
// out.
extern "C" SEXP _pelmora_cpp_dmh_sampler(SEXP X, SEXP pars, SEXP num_categories,
                                         SEXP num_iterations, SEXP num_burnin,
                                         SEXP num_aux_samples, SEXP num_gibbs_sweeps,
                                         SEXP num_warmup, SEXP sigma2, SEXP threshold_alpha,
                                         SEXP threshold_beta, SEXP interaction_location,
                                         SEXP interaction_scale, SEXP verbose,
                                         SEXP display_progress) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg X_(X);
    VecArg pars_(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    // These five counts share one type, so the compiler cannot notice two of them swapped in the
    // call below; their order there has to match the sampler's parameters.
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int burnin = unsigned_arg(num_burnin, "num_burnin");
    const unsigned int samples = unsigned_arg(num_aux_samples, "num_aux_samples");
    const unsigned int sweeps = unsigned_arg(num_gibbs_sweeps, "num_gibbs_sweeps");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    // Built after the counts, so a bad sigma2 is reported only once all five counts have passed.
    const SamplerTailArgs tail(sigma2, threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale, verbose, display_progress);
    return scope.keep(cpp_dmh_sampler(
        X_, pars_, K, iterations, burnin, samples, sweeps, warmup, tail.sigma2,
        tail.prior.threshold_alpha, tail.prior.threshold_beta, tail.prior.interaction_location,
        tail.prior.interaction_scale, tail.verbose, tail.display_progress));
    END_RCPP
}

// Has 14 arguments, one fewer than the wrapper above: one matrix in place of two counts.
extern "C" SEXP _pelmora_cpp_exact_sampler(SEXP X, SEXP pars, SEXP num_categories,
                                           SEXP pattern_stats, SEXP num_iterations,
                                           SEXP num_burnin, SEXP num_warmup, SEXP sigma2,
                                           SEXP threshold_alpha, SEXP threshold_beta,
                                           SEXP interaction_location, SEXP interaction_scale,
                                           SEXP verbose, SEXP display_progress) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg X_(X);
    VecArg pars_(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    // A view that may point into R's own memory, so it is read-only; an integer matrix is first
    // coerced to a double one, which the view keeps alive until the wrapper returns.
    MatArg patterns(pattern_stats);
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int burnin = unsigned_arg(num_burnin, "num_burnin");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const SamplerTailArgs tail(sigma2, threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale, verbose, display_progress);
    // The tail goes over as six separate values in the order sigma2, four prior values, two flags;
    // the five doubles among them would also swap unnoticed.
    return scope.keep(cpp_exact_sampler(
        X_, pars_, K, patterns, iterations, burnin, warmup, tail.sigma2, tail.prior.threshold_alpha,
        tail.prior.threshold_beta, tail.prior.interaction_location, tail.prior.interaction_scale,
        tail.verbose, tail.display_progress));
    END_RCPP
}
