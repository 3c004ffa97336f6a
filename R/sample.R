# Posterior sampling: independent chains of the compiled samplers run through the future
# framework, with the draws returned in the names of coef().

#' Sample the posterior of an ordinal Markov random field
#'
#' Runs independent Markov chains of the package's Fisher-preconditioned Langevin samplers,
#' each started at the penalised pseudo-likelihood estimate (or at `init`), and returns their
#' draws with per-chain acceptance rates, step sizes and timings.
#'
#' Methods:
#' * `"calibrated"` (default): draws of the pseudo-posterior rescaled to the
#'   sandwich-corrected curvature, so that their spread matches the exact posterior's rather
#'   than the too-narrow pseudo-posterior's. With `adapt = FALSE` (the default, see below) the
#'   rescaling factors are computed once from the derivatives at the penalised estimate; with
#'   `adapt = TRUE` the adaptive sampler recomputes them during the warm-up at the running
#'   mean of the chain.
#' * `"pseudo"`: the pseudo-posterior itself (the penalised pseudo-likelihood times the
#'   prior). Its intervals are too narrow for the exact posterior; use it to compare.
#' * `"exact"`: the exact posterior, its normalising constant summed over every response
#'   pattern. Only for small models: a model whose pattern table would exceed `max_memory`
#'   bytes is refused.
#' * `"dmh"`: the exact posterior by double Metropolis-Hastings with simulated auxiliary data
#'   (`aux_samples` observations of `gibbs_sweeps` Gibbs sweeps per iteration).
#'
#' Warm-up: `warmup` counts every iteration before the first kept draw. The first
#' `min(100, warmup %/% 10)` (at least one) run with an identity preconditioner, which is
#' then initialised; the rest are burn-in during which the preconditioner and the step size
#' keep adapting. The kernel moves its step size by at most about 0.6% per iteration, so the
#' starting step size matters: `"pseudo"` and `"calibrated"` with fixed factors move in
#' coordinates whitened by the curvature at the estimate, where the step size starts at
#' 2.7 / d^(1/3) (d parameters), the optimal Langevin scale for a standard normal target;
#' the samplers that move in the model's own coordinates (`"exact"`, `"dmh"` and the adaptive
#' calibrated sampler) start at that value times the smallest posterior variance of the
#' normal approximation. Measured on the first ten items of `psychTools::bfi`
#' (95 parameters), the whitened samplers keep an acceptance near 0.574 with the default
#' 1,000 warm-up iterations, while samplers in the model's coordinates need about 3,000.
#' A warning is given when a chain's acceptance of its kept draws is far from 0.574.
#'
#' Thinning: after the warm-up each chain runs `iter * thin` iterations and keeps every
#' `thin`-th. Successive Langevin draws are strongly correlated (lag-one autocorrelations
#' of 0.8 to 0.9 at the optimal acceptance), so the draws in between add little: on the
#' same bfi items, 2,000 draws kept from 4,000 iterations had effective sample sizes within
#' 5% of all 4,000 draws (11-14% of the kept draws for the least efficient interaction,
#' against 4-6% for 2,000 unthinned iterations), at half the memory and summary time.
#' `thin = 1` keeps every iteration.
#'
#' Chains run through [future.apply::future_lapply()] with `future.seed = TRUE`: the draws for
#' a given `seed` are the same whatever [future::plan()] is in force (sequential, several
#' cores with `plan(multisession)`, or a cluster). With the sequential plan and
#' `progress = TRUE`, each chain shows a progress bar and can be interrupted; under other
#' plans progress is reported per finished chain through the `progressr` package.
#'
#' Missing values: with `na_action = "impute"` each chain augments the data. Before every
#' proposal each missing cell is redrawn from its full conditional given the current
#' parameters and the rest of its row (one uniform per cell), and the parameters then move
#' given the completed data; only the rows with missing cells are updated, so an iteration
#' costs one pass over those rows more. The chains start at, and the calibrated map is set
#' by, a multiple-imputation fit ([omrf_fit()] with `na_action = "impute"`): with the
#' within-imputation inverse Hessian \eqn{W_H}, sandwich \eqn{W_S} and the
#' between-imputation covariance \eqn{B}, the chain's spread is that of the pseudo-posterior
#' of a completed data set plus the spread of the imputations, \eqn{W_H + B} by the law of
#' total variance, and the calibrated draws are mapped to \eqn{W_S + B}, the sandwich with
#' the imputation spread added (the map of the complete-data sampler when nothing is
#' missing). `"exact"` imputes inside the exact sampler, which then targets the exact
#' posterior of the observed cells; `"dmh"` and the adaptive calibrated sampler do not
#' impute.
#'
#' @param data A matrix or data frame of ordinal responses (coded by [omrf_data()]), an
#'   `"omrf_data"` object, or an `"omrf_fit"` whose estimate and prior are reused.
#' @param method `"calibrated"`, `"pseudo"`, `"exact"` or `"dmh"`.
#' @param iter Kept draws per chain.
#' @param warmup Iterations before the first kept draw (at least 1).
#' @param thin Keep every `thin`-th iteration after the warm-up (see Details).
#' @param chains Number of independent chains.
#' @param prior An [omrf_prior()] object (ignored when `data` is a fit, whose prior is used).
#' @param init `NULL` (start at the penalised estimate) or a numeric vector of starting
#'   values, one per parameter in the order (and, if named, with the names) of `coef()`.
#' @param seed `NULL` (use the current random stream) or one number; the caller's stream is
#'   left as it was when a seed is given.
#' @param progress Show progress (see Details).
#' @param ... Method options: `adapt` (`"calibrated"`, default `FALSE`), `aux_samples`
#'   (default 1000) and `gibbs_sweeps` (default 2) for `"dmh"`, `max_memory` (bytes, default
#'   1e9) for the pattern table of `"exact"` and for the draws of every method (a call that
#'   would hold more is refused before it starts), `step_size` to override the starting
#'   step size. For `"dmh"` the
#'   number of auxiliary observations matters more than the sweeps, because each one starts
#'   from a data row: on a 14-parameter model with 400 observations, 200 auxiliary
#'   observations of 5 sweeps gave a smallest bulk ESS of 20 over 4,000 draws, 1,000 of 1
#'   sweep 236. `imputations` (default 10): imputed data sets of the multiple-imputation fit
#'   that starts and calibrates the chains with `na_action = "impute"`.
#' @param na_action `"listwise"` (default) or `"fail"` as in [omrf_data()], or `"impute"`:
#'   every row with an observed value is used and each chain redraws the missing cells in
#'   every iteration (see Missing values). A fit by `omrf_fit(na_action = "impute")` as
#'   `data` always imputes.
#' @return An object of class `"omrf_samples"`: a list with `draws` (array kept draws x
#'   chains x parameters, parameter names as in `coef()`), `acceptance` (per chain, over
#'   all iterations after the warm-up),
#'   `step_size` (final base step size per chain, the kernel's step before it is divided by
#'   the preconditioner's mean variance; the `step_size` option sets its start),
#'   `step_size_trace` (matrix, one column per chain), `seconds` (sampling seconds per
#'   chain), `wall_seconds`, `method`, `adapt`, `schedule` (`iterations` after the warm-up,
#'   `warmup` as asked, split into `identity`, its first iterations with an identity
#'   preconditioner, and `burnin`, the rest; and `thin`), `estimate`,
#'   `prior`, `data` (the coding) and `call`.
#' @seealso [summary.omrf_samples()], [plot.omrf_samples()], [omrf_fit()].
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, warmup = 300, chains = 2, seed = 1)
#' summary(samples)
#' @export
omrf_sample <- function(data, method = c("calibrated", "pseudo", "exact", "dmh"),
                        iter = 2000L, warmup = 1000L, chains = 4L, prior = omrf_prior(),
                        init = NULL, seed = NULL, progress = interactive(), ...,
                        thin = 2L, na_action = c("listwise", "fail", "impute")) {
    call <- match.call()
    na_action <- match_choice(na_action, c("listwise", "fail", "impute"), "na_action")
    method <- match_choice(method, c("calibrated", "pseudo", "exact", "dmh"), "method")
    iter <- check_count(iter, "iter", minimum = 1L)
    warmup <- check_count(warmup, "warmup", minimum = 1L)
    chains <- check_count(chains, "chains", minimum = 1L)
    thin <- check_count(thin, "thin", minimum = 1L)
    if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
        stop("`progress` must be TRUE or FALSE.", call. = FALSE)
    }
    check_seed(seed)
    options <- sampling_options(method, list(...))
    check_product(c(iter, thin), "`iter * thin` (iterations after the warm-up)")
    if (as.double(iter) * thin + warmup > .Machine$integer.max) {
        stop(sprintf("`iter * thin + warmup` (all iterations of a chain) is %s; it must be at most %s.",
                     format_count(as.double(iter) * thin + warmup),
                     format_count(.Machine$integer.max)), call. = FALSE)
    }
    if (inherits(data, "omrf_fit") && !missing(prior) && !identical(prior, data$prior)) {
        warning("`prior` is ignored: `data` is a fit, whose own prior is sampled. Refit with the prior you want.",
                call. = FALSE)
    }
    impute <- na_action == "impute" || inherits(data, "omrf_imputed_fit")
    fit <- if (impute) imputation_fit(data, prior, method, options, seed) else
        sampling_fit(data, prior, na_action)
    if (method == "exact") check_pattern_memory(coding_sizes(fit$data), options$max_memory)
    check_sampling_memory(fit, options$max_memory, iter, warmup, thin, chains)
    init <- check_init(init, fit)
    plan <- if (has_missing(fit$data)) {
        imputing_plan(fit, method, options, iter, warmup, thin, init)
    } else {
        sampling_plan(fit, method, options, iter, warmup, thin, init)
    }
    sequential <- inherits(future::plan(), "sequential")
    started <- proc.time()[["elapsed"]]
    runs <- with_seed(seed, run_chains(plan, chains, show_bar = progress && sequential,
                                       report = progress && !sequential))
    wall <- proc.time()[["elapsed"]] - started
    new_omrf_samples(runs, plan, fit, method, options, wall, call)
}

# ---- Arguments -------------------------------------------------------------------------------

sampling_options <- function(method, dots) {
    known <- c("adapt", "aux_samples", "gibbs_sweeps", "max_memory", "step_size",
               "imputations")
    if (length(dots) > 0L && (is.null(names(dots)) || any(names(dots) == ""))) {
        stop("Arguments in `...` must be named (one of: ", paste(known, collapse = ", "), ").",
             call. = FALSE)
    }
    unknown <- setdiff(names(dots), known)
    if (length(unknown) > 0L) {
        stop(sprintf("Unknown argument(s) in `...`: %s; known: %s.",
                     paste(unknown, collapse = ", "), paste(known, collapse = ", ")),
             call. = FALSE)
    }
    adapt <- dots$adapt %||% FALSE
    if (!is.logical(adapt) || length(adapt) != 1L || is.na(adapt)) {
        stop("`adapt` must be TRUE or FALSE.", call. = FALSE)
    }
    if (adapt && method != "calibrated") {
        stop("`adapt` applies to method = \"calibrated\" only.", call. = FALSE)
    }
    step_size <- dots$step_size
    if (!is.null(step_size)) check_number(step_size, "step_size", positive = TRUE)
    max_memory <- dots$max_memory %||% 1e9
    check_number(max_memory, "max_memory", positive = TRUE)
    list(adapt = adapt,
         aux_samples = check_count(dots$aux_samples %||% 1000L, "aux_samples", minimum = 1L),
         gibbs_sweeps = check_count(dots$gibbs_sweeps %||% 2L, "gibbs_sweeps", minimum = 1L),
         max_memory = max_memory,
         step_size = step_size,
         imputations = check_count(dots$imputations %||% 10L, "imputations", minimum = 2L))
}

# Bytes a call will hold at its peak, refused beyond `max_memory` before anything is allocated:
# each chain's sampler keeps every post-warm-up iteration and one step size per iteration,
# and the main process gathers the kept draws of all chains (twice, while they are copied into
# the array). Auxiliary data of "dmh" are drawn one row at a time and need no room.
check_sampling_memory <- function(fit, max_memory, iter, warmup, thin, chains) {
    d <- length(fit$coefficients)
    per_chain <- 8 * (as.double(iter) * thin * d + (as.double(iter) * thin + warmup))
    bytes <- as.double(chains) * (per_chain + 2 * 8 * as.double(iter) * d)
    check_memory(bytes, sprintf("%s chain(s) of %s kept draws of %d parameters",
                                format_count(chains), format_count(iter), d),
                 max_memory, "`max_memory` (an option in `...`)")
}

# Refuses a request whose estimated size is beyond `limit` bytes, before it is allocated.
check_memory <- function(bytes, what, limit, setting) {
    if (bytes > limit) {
        stop(sprintf("This call would need about %s of memory for %s, more than %s allows (%s); ask for less.",
                     format_bytes(bytes), what, setting, format_bytes(limit)), call. = FALSE)
    }
    invisible(bytes)
}

format_bytes <- function(bytes) {
    if (bytes >= 1e9) sprintf("%s GB", format(signif(bytes / 1e9, 3)))
    else sprintf("%s MB", format(signif(bytes / 1e6, 3)))
}

# The penalised fit the chains start from: reused when given, computed otherwise.
sampling_fit <- function(data, prior, na_action = "listwise") {
    if (inherits(data, "omrf_fit")) {
        if (is.null(data$prior)) {
            stop("`data` is a fit without a prior; sampling needs one (refit with `prior = omrf_prior()`).",
                 call. = FALSE)
        }
        if (!is.null(data$structure) || !is.null(data$fixed)) {
            stop("`data` is a fit with a fixed structure or held parameters; sampling uses the full model, so pass the data instead.",
                 call. = FALSE)
        }
        return(data)
    }
    if (is.null(prior)) {
        stop("`prior` must be an omrf_prior() object; sampling needs a proper prior, not NULL.",
             call. = FALSE)
    }
    check_prior(prior)
    omrf_fit(data, prior = prior, na_action = na_action)
}

check_init <- function(init, fit) {
    names <- names(fit$coefficients)
    if (is.null(init)) return(unname(fit$coefficients))
    ok <- is.numeric(init) && length(init) == length(names) && all(is.finite(init))
    if (!ok) {
        stop(sprintf("`init` must be NULL or %d finite numbers, one per parameter of coef().",
                     length(names)), call. = FALSE)
    }
    if (!is.null(names(init))) {
        if (!setequal(names(init), names)) {
            stop("The names of `init` must be those of coef() (e.g. \"", names[1], "\").",
                 call. = FALSE)
        }
        init <- init[names]
    }
    unname(as.double(init))
}

# ---- What every chain runs -------------------------------------------------------------------

# Everything a chain needs, computed once in the main process: the schedule, the starting
# step size and the factors of the map between model and sampler coordinates.
sampling_plan <- function(fit, method, options, iter, warmup, thin, init) {
    sizes <- coding_sizes(fit$data)
    estimate <- unname(fit$coefficients)
    d <- sizes$num_parameters
    hessian <- unname(fit$derivatives$hessian)
    sandwich <- unname(fit$derivatives$sandwich)
    hessian_factor <- positive_factor(hessian, "Hessian")
    initialisation <- min(100L, max(1L, warmup %/% 10L))
    plan <- list(codes = fit$data$codes, sizes = sizes, prior = fit$prior, init = init,
                 center = estimate, method = method, adapt = options$adapt,
                 schedule = list(iterations = iter * thin, warmup = warmup,
                                 identity = initialisation, burnin = warmup - initialisation,
                                 thin = thin),
                 aux_samples = options$aux_samples, gibbs_sweeps = options$gibbs_sweeps)
    # Optimal Langevin scale for a standard normal target; in the model's own coordinates it
    # is shrunk to the narrowest direction, which the identity preconditioner must fit first.
    langevin_scale <- 2.7 / d^(1 / 3)
    whitened <- method == "pseudo" || (method == "calibrated" && !options$adapt)
    if (whitened) {
        plan$hessian_factor <- hessian_factor
        plan$sandwich_factor <- t(positive_factor(sandwich, "sandwich covariance"))
        sigma2 <- langevin_scale
    } else {
        narrowest <- if (method == "calibrated") diag(sandwich) else diag(chol2inv(hessian_factor))
        sigma2 <- langevin_scale * min(narrowest)
    }
    plan$sigma2 <- options$step_size %||% sigma2
    plan$kind <- if (whitened) "whitened" else method
    if (method == "exact") plan$pattern_stats <- pattern_statistics(sizes, options$max_memory)
    plan
}

positive_factor <- function(m, what) {
    factor <- tryCatch(chol(m), error = function(e) NULL)
    if (is.null(factor)) {
        stop(sprintf("The %s at the penalised estimate is not positive definite, so the sampler cannot be scaled; check the data (a variable without variation in some category?) or use a stronger prior.",
                     what), call. = FALSE)
    }
    factor
}

# Statistics of every response pattern for the exact sampler, refused when too large.
pattern_statistics <- function(sizes, max_memory) {
    check_pattern_memory(sizes, max_memory)
    grid <- as.matrix(expand.grid(lapply(sizes$num_categories, function(k) seq_len(k) - 1)))
    storage.mode(grid) <- "double"
    call_build_permutations_stats(unname(grid), sizes)
}

check_pattern_memory <- function(sizes, max_memory) {
    patterns <- prod(as.double(sizes$num_categories))
    bytes <- patterns * (sizes$num_parameters + sizes$num_variables) * 8
    if (bytes > max_memory) {
        stop(sprintf("method = \"exact\" would need a table of %s response patterns (%s GB), more than `max_memory` allows; use method = \"dmh\" for a model of this size.",
                     format(patterns, big.mark = ",", scientific = FALSE),
                     format(signif(bytes / 1e9, 3))), call. = FALSE)
    }
    invisible(bytes)
}

# One chain: the compiled sampler's raw list with the draws in model coordinates.
run_chain <- function(plan, show_bar) {
    run <- switch(plan$kind,
        whitened = call_core_sampler(plan$codes, plan$init, plan$sizes, plan$prior,
                                     plan$center, plan$hessian_factor,
                                     diag(plan$sizes$num_parameters), plan$schedule,
                                     plan$sigma2, progress = show_bar),
        calibrated = call_adacore_sampler(plan$codes, plan$init, plan$sizes, plan$prior,
                                          plan$center, plan$schedule, plan$sigma2,
                                          progress = show_bar),
        exact = call_exact_sampler(plan$codes, plan$init, plan$sizes, plan$prior,
                                   plan$pattern_stats, plan$schedule, plan$sigma2,
                                   progress = show_bar),
        dmh = call_dmh_sampler(plan$codes, plan$init, plan$sizes, plan$prior, plan$schedule,
                               plan$aux_samples, plan$gibbs_sweeps, plan$sigma2,
                               progress = show_bar),
        imputing_whitened = , imputing_exact = run_imputing_chain(plan, show_bar))
    thin <- plan$schedule$thin
    if (thin > 1L) {
        run$draws <- run$draws[seq(thin, plan$schedule$iterations, by = thin), , drop = FALSE]
    }
    if (plan$kind %in% c("whitened", "imputing_whitened")) {
        run$draws <- from_whitened(run$draws, plan)
    }
    run
}

# The whitened chain moves z = c + U (theta - c), which has identity covariance under the
# normal approximation of the pseudo-posterior; pseudo draws map back through U^-1 and
# calibrated ones forward through the sandwich factor L, i.e. c + L U (theta - c).
from_whitened <- function(z, plan) {
    centred <- sweep(z, 2L, plan$center)
    mapped <- if (plan$method == "pseudo") {
        t(backsolve(plan$hessian_factor, t(centred)))
    } else {
        centred %*% t(plan$sandwich_factor)
    }
    sweep(mapped, 2L, plan$center, "+")
}

run_chains <- function(plan, chains, show_bar, report) {
    work <- function() {
        tick <- if (report) progressr::progressor(steps = chains) else function(...) NULL
        future.apply::future_lapply(seq_len(chains), function(chain) {
            run <- run_chain(plan, show_bar)
            tick(sprintf("chain %d finished", chain))
            run
        }, future.seed = TRUE, future.packages = "pelmora")
    }
    if (report) progressr::with_progress(work()) else work()
}

# ---- The samples object ----------------------------------------------------------------------

new_omrf_samples <- function(runs, plan, fit, method, options, wall, call) {
    names <- names(fit$coefficients)
    chains <- length(runs)
    iter <- plan$schedule$iterations %/% plan$schedule$thin
    draws <- array(NA_real_, c(iter, chains, length(names)),
                   dimnames = list(iteration = NULL, chain = paste0("chain", seq_len(chains)),
                                   parameter = names))
    for (k in seq_len(chains)) draws[, k, ] <- runs[[k]]$draws
    acceptance <- vapply(runs, function(r) r$acceptance, numeric(1))
    trace <- vapply(runs, function(r) as.vector(r$sigma2), numeric(nrow(runs[[1]]$sigma2)))
    trace <- matrix(trace, ncol = chains, dimnames = list(NULL, dimnames(draws)$chain))
    out <- structure(list(draws = draws,
                          acceptance = stats::setNames(acceptance, dimnames(draws)$chain),
                          step_size = trace[nrow(trace), ],
                          step_size_trace = trace,
                          seconds = stats::setNames(vapply(runs, function(r) r$seconds_elapsed,
                                                           numeric(1)), dimnames(draws)$chain),
                          wall_seconds = wall,
                          method = method,
                          adapt = options$adapt,
                          schedule = plan$schedule,
                          initial_step_size = plan$sigma2,
                          estimate = fit$coefficients,
                          prior = fit$prior,
                          data = fit$data,
                          call = call),
                     class = "omrf_samples")
    warn_acceptance(out$acceptance)
    out
}

warn_acceptance <- function(acceptance) {
    far <- abs(acceptance - 0.574) > 0.15 | is.na(acceptance)
    if (any(far)) {
        warning(sprintf("Acceptance of the kept draws is far from the target 0.574 in %s (%s); the step size had not settled, so increase `warmup`.",
                        paste(names(acceptance)[far], collapse = ", "),
                        paste(format(round(acceptance[far], 2)), collapse = ", ")),
                call. = FALSE)
    }
    invisible(acceptance)
}
