# One internal caller per compiled routine. The rest of the package passes named arguments and
# the prior and sizes records here, so no other file builds a positional argument list.

#' pelmora: ordinal Markov random fields
#'
#' Penalised pseudo-likelihood fits of ordinal Markov random fields (psychometric network
#' models for ordinal items), prediction from the full conditionals and simulation of data.
#' Start with [omrf_data()], [omrf_fit()] and [omrf_simulate()].
#'
#' @useDynLib pelmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @keywords internal
"_PACKAGE"

# Flat prior values for the core: `NULL` switches the prior off. The placeholder values are
# never read by the routines that take a switch.
prior_values <- function(prior) {
    if (is.null(prior)) {
        return(list(use_prior = FALSE, threshold_alpha = 1, threshold_beta = 1,
                    interaction_location = 0, interaction_scale = 1))
    }
    list(use_prior = TRUE,
         threshold_alpha = prior$threshold_alpha,
         threshold_beta = prior$threshold_beta,
         interaction_location = prior$interaction_location,
         interaction_scale = prior$interaction_scale)
}

# The samplers and Monte-Carlo routines always include the prior.
required_prior_values <- function(prior) {
    if (is.null(prior)) {
        stop("`prior` must be an omrf_prior() object for this routine, not NULL.", call. = FALSE)
    }
    prior_values(prior)
}

# Codes with one pair column 2 x_a x_b per interaction, pairs in parameter order.
with_pair_columns <- function(x) {
    pairs <- pair_table(ncol(x))
    cbind(x, 2 * x[, pairs[, "row"], drop = FALSE] * x[, pairs[, "col"], drop = FALSE])
}

# Optimiser settings record with the values the core reads: the tolerances of `control` are
# relative to `scale`, the size of the objective, and the core's are absolute.
optimizer_values <- function(control, scale = 1) {
    list(value_tolerance = as.double(control$value_tolerance * scale),
         predicted_tolerance = as.double(control$predicted_tolerance * scale),
         max_iterations = as.integer(control$max_iterations),
         initial_radius = as.double(control$initial_radius),
         max_radius = as.double(control$max_radius))
}

# ---- Point estimation ------------------------------------------------------------------------

call_optimize <- function(x, pars, sizes, prior, control, threads = 1L, scale = 1) {
    h <- prior_values(prior)
    o <- optimizer_values(control, scale)
    .Call(`_pelmora_cpp_optimize`, x, pars, sizes$num_categories, sizes$num_variables,
          o$value_tolerance, o$predicted_tolerance, o$max_iterations, o$initial_radius,
          o$max_radius, h$use_prior, 0, as.integer(threads), h$threshold_alpha,
          h$threshold_beta, h$interaction_location, h$interaction_scale)
}

# The same iterations as call_optimize(), restricted by `structure` (one entry per parameter,
# 0 pins it at zero) or `fixed_positions` with `fixed_values`, or neither; "utils" holds
# value, gradient and Hessian only, what every fit and refit reads.
call_optimize_hessian <- function(x, pars, sizes, prior, control, threads = 1L, scale = 1,
                                  structure = NULL, fixed_positions = NULL,
                                  fixed_values = NULL) {
    h <- prior_values(prior)
    o <- optimizer_values(control, scale)
    if (!is.null(structure)) structure <- as.double(structure)
    if (!is.null(fixed_positions)) fixed_positions <- as.integer(fixed_positions) - 1L
    if (!is.null(fixed_values)) fixed_values <- as.double(fixed_values)
    .Call(`_pelmora_cpp_optimize_hessian`, x, pars, structure, fixed_positions, fixed_values,
          sizes$num_categories, sizes$num_variables, o$value_tolerance, o$predicted_tolerance,
          o$max_iterations, o$initial_radius, o$max_radius, h$use_prior, 0, as.integer(threads),
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale)
}

# ---- Pseudo-likelihood -----------------------------------------------------------------------

call_zunq_deriv <- function(pars, x, sizes, prior, threads = 1L) {
    h <- prior_values(prior)
    .Call(`_pelmora_zunq_deriv`, pars, x, sizes$num_variables, sizes$num_categories,
          h$use_prior, as.integer(threads), h$threshold_alpha, h$threshold_beta,
          h$interaction_location, h$interaction_scale)
}

# call_zunq_deriv()'s list with `newton_step`, the penalised Newton step H^-1 g at `pars`
# (NULL when it could not be formed); the matrices carry `names` as dimnames.
call_estimate_derivatives <- function(pars, x, sizes, prior, threads = 1L, names = NULL) {
    h <- prior_values(prior)
    .Call(`_pelmora_cpp_estimate_derivatives`, pars, x, sizes$num_variables,
          sizes$num_categories, h$use_prior, as.integer(threads), h$threshold_alpha,
          h$threshold_beta, h$interaction_location, h$interaction_scale, names)
}

# Value, gradient and Hessian of the same evaluation as call_zunq_deriv(), without the score
# information and the sandwich.
call_pseudolikelihood_hessian <- function(pars, x, sizes, prior, threads = 1L) {
    h <- prior_values(prior)
    .Call(`_pelmora_pseudolikelihood_hessian`, pars, x, sizes$num_variables,
          sizes$num_categories, h$use_prior, as.integer(threads), h$threshold_alpha,
          h$threshold_beta, h$interaction_location, h$interaction_scale)
}

# -H^-1 g's opposite, H^-1 g, by the compiled Cholesky factorisation; NULL when H is not
# positive definite.
call_newton_step <- function(hessian, gradient, threads = 1L) {
    .Call(`_pelmora_cpp_newton_step`, hessian, as.double(gradient), as.integer(threads))
}

# `draws`: one parameter vector per column. Returns a plain vector, one value per draw.
call_npseudologlik_draws <- function(draws, x, sizes, prior) {
    h <- prior_values(prior)
    drop(.Call(`_pelmora_cpp_npseudologlik_draws`, draws, x, sizes$num_categories, h$use_prior,
               h$threshold_alpha, h$threshold_beta, h$interaction_location,
               h$interaction_scale))
}

# Gradient of the log pseudo-posterior (prior included) at every column of `draws`, one
# column per draw; `x` holds the codes only.
call_pseudo_gradient_draws <- function(draws, x, sizes, prior) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_pseudo_gradient_draws`, draws, x, sizes$num_categories,
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale)
}

call_build_permutations_stats <- function(patterns, sizes) {
    .Call(`_pelmora_cpp_build_permutations_stats`, patterns, sizes$num_parameters,
          sizes$num_thresholds, sizes$num_categories)
}

# ---- Samplers --------------------------------------------------------------------------------
# `schedule`: list(iterations, burnin, identity); draws start after the identity phase (the
# first warm-up iterations, identity preconditioner) and the burn-in (the rest of the warm-up).

call_exact_sampler <- function(x, pars, sizes, prior, pattern_stats, schedule, sigma2,
                               verbose = FALSE, progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_exact_sampler`, x, pars, sizes$num_categories, pattern_stats,
          schedule$iterations, schedule$burnin, schedule$identity, sigma2, h$threshold_alpha,
          h$threshold_beta, h$interaction_location, h$interaction_scale, verbose, progress)
}

call_dmh_sampler <- function(x, pars, sizes, prior, schedule, aux_samples, gibbs_sweeps, sigma2,
                             verbose = FALSE, progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_dmh_sampler`, x, pars, sizes$num_categories, schedule$iterations,
          schedule$burnin, aux_samples, gibbs_sweeps, schedule$identity, sigma2,
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale,
          verbose, progress)
}

# Draws are returned in the rescaled coordinates z = center + L U (theta - center).
call_core_sampler <- function(x, pars, sizes, prior, center, hessian_factor, sandwich_factor,
                              schedule, sigma2, verbose = FALSE, progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_core_sampler`, x, pars, sizes$num_categories, center, hessian_factor,
          sandwich_factor, schedule$iterations, schedule$burnin, schedule$identity, sigma2,
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale,
          verbose, progress)
}

# `x` holds the codes only; the pair columns the routine reads are added here.
call_adacore_sampler <- function(x, pars, sizes, prior, center, schedule, sigma2,
                                 verbose = FALSE, progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_adacore_sampler`, with_pair_columns(x), pars, sizes$num_categories,
          center, schedule$iterations, schedule$burnin, schedule$identity, sigma2,
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale,
          verbose, progress)
}

# `cells`: the missing cells of `x`, one per row as 1-based (row, variable); `x` holds their
# starting values. Draws as call_core_sampler's, with "imputed", "statistics", "gradient".
call_imputing_core_sampler <- function(x, cells, pars, sizes, prior, center, hessian_factor,
                                       sandwich_factor, schedule, sigma2, verbose = FALSE,
                                       progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_imputing_core_sampler`, x, cells, pars, sizes$num_categories, center,
          hessian_factor, sandwich_factor, schedule$iterations, schedule$burnin,
          schedule$identity, sigma2, h$threshold_alpha, h$threshold_beta,
          h$interaction_location, h$interaction_scale, verbose, progress)
}

call_imputing_exact_sampler <- function(x, cells, pars, sizes, prior, pattern_stats, schedule,
                                        sigma2, verbose = FALSE, progress = FALSE) {
    h <- required_prior_values(prior)
    .Call(`_pelmora_cpp_imputing_exact_sampler`, x, cells, pars, sizes$num_categories,
          pattern_stats, schedule$iterations, schedule$burnin, schedule$identity, sigma2,
          h$threshold_alpha, h$threshold_beta, h$interaction_location, h$interaction_scale,
          verbose, progress)
}

# ---- Simulation ------------------------------------------------------------------------------

# `thresholds`: p x max(K_j - 1) matrix; `interactions`: symmetric p x p, zero diagonal.
call_gibbs_sampler <- function(thresholds, interactions, sizes, n, iterations,
                               initial_state = NULL, keep_iterations = FALSE) {
    if (!is.null(initial_state)) storage.mode(initial_state) <- "integer"
    .Call(`_pelmora_cpp_gibbs_sampler_omrf`, thresholds, interactions, sizes$num_categories,
          n, sizes$num_variables, iterations, initial_state, keep_iterations)
}

# ---- Edge selection --------------------------------------------------------------------------

# `precision`, `linear`: Sigma^-1 and Sigma^-1 mu of the Gaussian approximation N(mu, Sigma)
# of the interactions; `log_slab_at_zero`: per edge; `edge_prior`: an omrf_edge_prior
# object. Every pair of the model is in the chain (held edges too), so none is counted as
# present outside it. `start`: the graph the chain starts from (0/1 per edge); edge e is
# visited in sweep s when (s + e - 1) %% period[e] == 0 (period 0: held at its start);
# `max_difference`: how far the graph may move from the one the dense state was built for.
call_edge_selection <- function(precision, linear, log_slab_at_zero, edge_prior, iterations,
                                warmup, batches, start = rep(1, length(linear)),
                                period = rep(1L, length(linear)),
                                max_difference = default_max_difference(length(linear))) {
    beta_bernoulli <- edge_prior$type == "beta-bernoulli"
    .Call(`_pelmora_cpp_edge_selection`, precision, as.double(linear), log_slab_at_zero,
          beta_bernoulli, edge_prior$probability, edge_prior$shape1, edge_prior$shape2,
          0L, length(linear), as.integer(iterations), as.integer(warmup), as.integer(batches),
          as.integer(start), as.integer(period), as.integer(max_difference))
}

# The sampler over indicators and present interactions jointly, for networks with many pairs;
# `mean`: mu. Same arguments and result otherwise.
call_edge_augmented <- function(precision, linear, mean, log_slab_at_zero, edge_prior,
                                iterations, warmup, batches, start = rep(1, length(linear)),
                                period = rep(1L, length(linear))) {
    beta_bernoulli <- edge_prior$type == "beta-bernoulli"
    .Call(`_pelmora_cpp_edge_augmented`, precision, as.double(linear), as.double(mean),
          log_slab_at_zero, beta_bernoulli, edge_prior$probability, edge_prior$shape1,
          edge_prior$shape2, 0L, length(linear), as.integer(iterations), as.integer(warmup),
          as.integer(batches), as.integer(start), as.integer(period))
}

# The sampler over indicators and present interactions by blocks of edges whose interactions'
# partial correlation (from `precision`) reaches `threshold`, at most `max_block` edges each;
# `relaxation` in (-1, 0] over-relaxes the draws within an unchanged graph. Same arguments
# and result otherwise, with `block` (each edge's block number).
call_edge_blocked <- function(precision, linear, mean, log_slab_at_zero, edge_prior,
                              iterations, warmup, batches, start = rep(1, length(linear)),
                              period = rep(1L, length(linear)), max_block = 4L,
                              threshold = 0.15, relaxation = -0.9) {
    beta_bernoulli <- edge_prior$type == "beta-bernoulli"
    .Call(`_pelmora_cpp_edge_blocked`, precision, as.double(linear), as.double(mean),
          as.integer(max_block), as.double(threshold), as.double(relaxation),
          log_slab_at_zero, beta_bernoulli, edge_prior$probability, edge_prior$shape1,
          edge_prior$shape2, 0L, length(linear), as.integer(iterations), as.integer(warmup),
          as.integer(batches), as.integer(start), as.integer(period))
}

# Chains of the blocked sampler on up to `threads` threads, chain c from its own stream seeded
# by seeds[2c - 1] * 2^32 + seeds[2c] (whole numbers below 2^32): each chain's draws depend
# on its seed alone. The list "chains" of results as above, and "block".
call_edge_blocked_chains <- function(precision, linear, mean, log_slab_at_zero, edge_prior,
                                     iterations, warmup, batches, start, period, seeds,
                                     threads = 1L, max_block = 4L, threshold = 0.15,
                                     relaxation = -0.9) {
    beta_bernoulli <- edge_prior$type == "beta-bernoulli"
    .Call(`_pelmora_cpp_edge_blocked_chains`, precision, as.double(linear), as.double(mean),
          as.integer(max_block), as.double(threshold), as.double(relaxation),
          log_slab_at_zero, beta_bernoulli, edge_prior$probability, edge_prior$shape1,
          edge_prior$shape2, 0L, length(linear), as.integer(iterations), as.integer(warmup),
          as.integer(batches), as.integer(start), as.integer(period), as.double(seeds),
          as.integer(threads))
}

# Between the edge sampler's rank-k moves of its dense state, each visit costs O(k^2); this
# bound keeps the moves rare while k stays at the number of edges in doubt.
default_max_difference <- function(num_edges) {
    as.integer(min(max(64, ceiling(4 * sqrt(num_edges))), 1024))
}

# The upper Cholesky factor (as chol() gives it) by the compiled factorisation; NULL when the
# matrix is not positive definite.
call_cholesky <- function(matrix, threads = 1L) {
    .Call(`_pelmora_cpp_cholesky`, matrix, as.integer(threads))
}

# The inverse of a symmetric positive definite matrix by the compiled Cholesky
# factorisation; NULL when it is not positive definite.
call_symmetric_inverse <- function(matrix, threads = 1L) {
    .Call(`_pelmora_cpp_symmetric_inverse`, matrix, as.integer(threads))
}

# (H F^-1 H + diag(shift))^-1 by the compiled factorisations; NULL when F is singular to
# working precision or the sum is not positive definite. With `trailing` (the number of
# leading parameters), the inverse of its block past them comes as attribute
# "trailing_precision".
call_information_sandwich <- function(hessian, information, shift, threads = 1L,
                                      trailing = NULL) {
    .Call(`_pelmora_cpp_information_sandwich`, hessian, information, as.double(shift),
          as.integer(threads), if (is.null(trailing)) -1L else as.integer(trailing))
}
