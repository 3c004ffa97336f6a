// .Call wrappers of point estimation: the trust-region optimiser and its restricted variants.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "optimize/optimize.h"

// Runs the trust-region optimiser from R, unrestricted, under a structure vector, with chosen
// parameters held at given values, or for a reduced final evaluation. Each optimiser wrapper
// converts the data, the starting parameters and the restriction first, then reads the settings
// they share through one OptimizerTailArgs object and forwards its members one by one. The refit
// wrapper picks among the same three optimiser functions by looking at which restriction is NULL.
// The last wrapper stands apart and exposes a single step for a given Hessian and gradient.
extern "C" SEXP _pelmora_cpp_optimize(SEXP X, SEXP pars, SEXP num_categories,
                                      SEXP num_variables, SEXP value_tolerance,
                                      SEXP predicted_tolerance, SEXP max_iterations,
                                      SEXP initial_radius, SEXP max_radius, SEXP use_prior,
                                      SEXP reserved, SEXP num_threads, SEXP threshold_alpha,
                                      SEXP threshold_beta, SEXP interaction_location,
                                      SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    // Reads the twelve trailing handles in one go, from the tolerances to the interaction scale.
    // The four optimiser wrappers list them in the same order, so a new setting has to be added to
    // each of these argument lists and to the call below it.
    const OptimizerTailArgs tail(value_tolerance, predicted_tolerance, max_iterations,
                                 initial_radius, max_radius, use_prior, reserved, num_threads,
                                 threshold_alpha, threshold_beta, interaction_location,
                                 interaction_scale);
    return scope.keep(cpp_optimize(
        data, theta, K, p, tail.value_tolerance, tail.predicted_tolerance, tail.max_iterations,
        tail.initial_radius, tail.max_radius, tail.use_prior, tail.reserved, tail.num_threads,
        tail.prior.threshold_alpha, tail.prior.threshold_beta, tail.prior.interaction_location,
        tail.prior.interaction_scale));
    END_RCPP
}

// Differs from the plain optimiser by one argument, `structure`, which sits third in the R call
// and third in the C++ call.
extern "C" SEXP _pelmora_cpp_optimize_with_structure(
    SEXP X, SEXP pars, SEXP structure, SEXP num_categories, SEXP num_variables,
    SEXP value_tolerance, SEXP predicted_tolerance, SEXP max_iterations, SEXP initial_radius,
    SEXP max_radius, SEXP use_prior, SEXP reserved, SEXP num_threads, SEXP threshold_alpha,
    SEXP threshold_beta, SEXP interaction_location, SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    // Converted without a NULL test, as the structure is a required argument of this routine; the
    // refit routine is the one that treats NULL as no restriction.
    VecArg mask(structure);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const OptimizerTailArgs tail(value_tolerance, predicted_tolerance, max_iterations,
                                 initial_radius, max_radius, use_prior, reserved, num_threads,
                                 threshold_alpha, threshold_beta, interaction_location,
                                 interaction_scale);
    return scope.keep(cpp_optimize_with_structure(
        data, theta, mask, K, p, tail.value_tolerance, tail.predicted_tolerance,
        tail.max_iterations, tail.initial_radius, tail.max_radius, tail.use_prior, tail.reserved,
        tail.num_threads, tail.prior.threshold_alpha, tail.prior.threshold_beta,
        tail.prior.interaction_location, tail.prior.interaction_scale));
    END_RCPP
}

// Takes the restriction as two parallel inputs, the indices of the held parameters and their
// values. Their lengths are not compared here, and both go to the optimiser as given.
extern "C" SEXP _pelmora_cpp_optimize_profile(
    SEXP X, SEXP pars, SEXP fixed_indices, SEXP fixed_values, SEXP num_categories,
    SEXP num_variables, SEXP value_tolerance, SEXP predicted_tolerance, SEXP max_iterations,
    SEXP initial_radius, SEXP max_radius, SEXP use_prior, SEXP reserved, SEXP num_threads,
    SEXP threshold_alpha, SEXP threshold_beta, SEXP interaction_location,
    SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    // Indices are passed on with no shift between R's counting from one and C++'s counting from
    // zero, so whoever changes the convention must look at the caller and the optimiser together.
    const arma::Col<unsigned int> held = unsigned_vector_arg(fixed_indices, "fixed_indices");
    VecArg held_values(fixed_values);
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const OptimizerTailArgs tail(value_tolerance, predicted_tolerance, max_iterations,
                                 initial_radius, max_radius, use_prior, reserved, num_threads,
                                 threshold_alpha, threshold_beta, interaction_location,
                                 interaction_scale);
    return scope.keep(cpp_optimize_profile(
        data, theta, held, held_values, K, p, tail.value_tolerance, tail.predicted_tolerance,
        tail.max_iterations, tail.initial_radius, tail.max_radius, tail.use_prior, tail.reserved,
        tail.num_threads, tail.prior.threshold_alpha, tail.prior.threshold_beta,
        tail.prior.interaction_location, tail.prior.interaction_scale));
    END_RCPP
}

// The optimiser whose "utils" hold value, gradient and Hessian only, for refits. The
// restriction is that of the routine above with the same arguments: `structure`, or
// `fixed_indices` with `fixed_values`, or neither (NULL), every parameter moving.
extern "C" SEXP _pelmora_cpp_optimize_hessian(
    SEXP X, SEXP pars, SEXP structure, SEXP fixed_indices, SEXP fixed_values,
    SEXP num_categories, SEXP num_variables, SEXP value_tolerance, SEXP predicted_tolerance,
    SEXP max_iterations, SEXP initial_radius, SEXP max_radius, SEXP use_prior, SEXP reserved,
    SEXP num_threads, SEXP threshold_alpha, SEXP threshold_beta, SEXP interaction_location,
    SEXP interaction_scale) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg data(X);
    VecArg theta(pars);
    // Only R's NULL counts as not given. A vector of length zero is not NULL, so an empty
    // `fixed_indices` still selects the profile branch.
    const bool pinned = !Rf_isNull(structure);
    const bool held = !Rf_isNull(fixed_indices);
    // Without this test the structure branch below would win and the fixed indices would be
    // dropped silently.
    if (pinned && held) {
        Rcpp::stop("Give 'structure' or 'fixed_indices', not both; the other must be NULL.");
    }
    // Equality here means that exactly one of the two is missing. With indices given and values
    // NULL, both sides are true and the call stops; with indices NULL and values given, both are
    // false and it stops as well. Two given or two NULL make the sides differ and pass. It also
    // rejects `structure` combined with stray `fixed_values`.
    if (held == Rf_isNull(fixed_values)) {
        Rcpp::stop("'fixed_indices' and 'fixed_values' must both be given or both be NULL.");
    }
    // The conversion runs only when the structure was given, so Rcpp::as does not meet a NULL.
    // Otherwise the vector stays empty, and the branches below leave it unused. The positions and
    // values follow the same pattern.
    const arma::vec mask = pinned ? Rcpp::as<arma::vec>(structure) : arma::vec();
    const arma::Col<unsigned int> positions =
        held ? unsigned_vector_arg(fixed_indices, "fixed_indices") : arma::Col<unsigned int>();
    const arma::vec values = held ? Rcpp::as<arma::vec>(fixed_values) : arma::vec();
    const arma::Col<unsigned int> K = unsigned_vector_arg(num_categories, "num_categories");
    const unsigned int p = unsigned_arg(num_variables, "num_variables");
    const OptimizerTailArgs tail(value_tolerance, predicted_tolerance, max_iterations,
                                 initial_radius, max_radius, use_prior, reserved, num_threads,
                                 threshold_alpha, threshold_beta, interaction_location,
                                 interaction_scale);
    // Passed as one extra last argument to whichever optimiser is chosen. The wrappers above leave
    // it out, and that is the only difference between their calls and the ones below.
    const FinalEvaluation what = FinalEvaluation::Hessian;
    // The checks above leave three cases: pinned, held or neither. Pinned and held cannot both be
    // true, so the order of the two tests does not affect the result.
    if (pinned) {
        return scope.keep(cpp_optimize_with_structure(
            data, theta, mask, K, p, tail.value_tolerance, tail.predicted_tolerance,
            tail.max_iterations, tail.initial_radius, tail.max_radius, tail.use_prior,
            tail.reserved, tail.num_threads, tail.prior.threshold_alpha, tail.prior.threshold_beta,
            tail.prior.interaction_location, tail.prior.interaction_scale, what));
    }
    if (held) {
        return scope.keep(cpp_optimize_profile(
            data, theta, positions, values, K, p, tail.value_tolerance, tail.predicted_tolerance,
            tail.max_iterations, tail.initial_radius, tail.max_radius, tail.use_prior,
            tail.reserved, tail.num_threads, tail.prior.threshold_alpha, tail.prior.threshold_beta,
            tail.prior.interaction_location, tail.prior.interaction_scale, what));
    }
    // Reached when all three restriction handles are NULL, so every parameter is free to move.
    return scope.keep(cpp_optimize(
        data, theta, K, p, tail.value_tolerance, tail.predicted_tolerance, tail.max_iterations,
        tail.initial_radius, tail.max_radius, tail.use_prior, tail.reserved, tail.num_threads,
        tail.prior.threshold_alpha, tail.prior.threshold_beta, tail.prior.interaction_location,
        tail.prior.interaction_scale, what));
    END_RCPP
}

// Evaluates one step in isolation, with no data, prior or optimiser settings. The solver is chosen
// by a string, which is forwarded without being checked here. Unlike the other wrappers in this
// group it creates no RoutineScope and returns the step's result directly.
extern "C" SEXP _pelmora_cpp_trust_region_step(SEXP hessian, SEXP gradient, SEXP radius,
                                               SEXP solver) {
    BEGIN_RCPP
    MatArg H(hessian);
    VecArg g(gradient);
    return cpp_trust_region_step(H, g, double_arg(radius), Rcpp::as<std::string>(solver));
    END_RCPP
}
