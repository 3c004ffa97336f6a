# Posterior sampling: independent chains of the compiled samplers run through the future
# framework, with the draws returned in the names of coef().

#' Sample the posterior of an ordinal Markov random field
#'
#' Runs independent Markov chains, each started at the penalised pseudo-likelihood estimate
#' (or at `init`), and returns their draws with per-chain acceptance rates and timings.
#'
#' Methods:
#' * `"calibrated"` (default): draws of the pseudo-posterior rescaled to the
#'   sandwich-corrected curvature, so that their spread matches the exact posterior's rather
#'   than the too-narrow pseudo-posterior's. With `adapt = FALSE` (the default, see below) the
#'   rescaling factors are computed once from the derivatives at the penalised estimate; with
#'   `adapt = TRUE` the adaptive sampler recomputes them during the warm-up at the running
#'   mean of the chain. With fewer distinct response patterns than parameters the score
#'   information, and the sandwich with it, is singular; the rescaling then uses the sandwich
#'   of the information shrunk toward the Hessian, as [omrf_select()] does.
#' * `"pseudo"`: the pseudo-posterior itself (the penalised pseudo-likelihood times the
#'   prior). Its intervals are too narrow for the exact posterior; use it to compare.
#' * `"exact"`: the exact posterior, its normalising constant summed over every response
#'   pattern. Only for small models: a model whose pattern table would exceed `max_memory`
#'   bytes is refused.
#' * `"dmh"`: the exact posterior by double Metropolis-Hastings with simulated auxiliary data
#'   (`aux_samples` observations of `gibbs_sweeps` Gibbs sweeps per iteration).
#'
#' Kernels of `"pseudo"` and `"calibrated"` (fixed factors): both sample the pseudo-posterior
#' in coordinates whitened by its curvature at the estimate, where it is close to a standard
#' normal; the calibrated draws are then mapped by the fixed affine rescaling.
#' * `kernel = "auto"` (default): an independence Metropolis-Hastings sampler whose
#'   proposals come from a multivariate t (4 d degrees of freedom for d parameters) centred
#'   at the pseudo-posterior's mean, estimated from the gradient at 40 points. Proposals are
#'   evaluated in blocks by the pseudo-likelihood routine over draws, so an iteration costs
#'   one pass over the distinct rows and no gradient. Before the chains start, 400
#'   proposals are drawn and a generalised Pareto distribution is fitted to the tail of
#'   their importance weights: if its shape k exceeds 0.7 the proposal is not trusted and
#'   the Langevin chain runs instead (with a message). Each chain's k over all its proposals
#'   is kept (`pareto_k`) and a warning is given when one exceeds 0.7. On all 25 items of
#'   `psychTools::bfi` (425 parameters) the proposals were accepted about 77% of the time
#'   and the smallest bulk effective sample size was 40% of the kept draws.
#' * `kernel = "langevin"`: the Fisher-preconditioned Langevin chain (also used by
#'   `"exact"`, `"dmh"` and the adaptive calibrated sampler).
#' * `kernel = "independence"`: the independence sampler even when its check fails (with a
#'   warning).
#'
#' Warm-up and thinning defaults follow the kernel: the independence sampler forgets its
#' start within a few accepted proposals and its successive draws are nearly independent,
#' so it discards 100 iterations and keeps every one (`warmup = 100`, `thin = 1`); the
#' Langevin chain uses `warmup = 1000` and `thin = 2` (below).
#'
#' Langevin warm-up: `warmup` counts every iteration before the first kept draw. The first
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
#' A warning is given when a Langevin chain's acceptance of its kept draws is far from 0.574.
#'
#' Langevin thinning: after the warm-up each chain runs `iter * thin` iterations and keeps
#' every `thin`-th. Successive Langevin draws are strongly correlated (lag-one
#' autocorrelations of 0.8 to 0.9 at the optimal acceptance), so the draws in between add
#' little: on the same bfi items, 2,000 draws kept from 4,000 iterations had effective sample
#' sizes within 5% of all 4,000 draws (11-14% of the kept draws for the least efficient
#' interaction, against 4-6% for 2,000 unthinned iterations), at half the memory and summary
#' time. `thin = 1` keeps every iteration.
#'
#' Cost: the setup (the factors of the Hessian and the sandwich, and for the independence
#' sampler its proposal's centre and check) is a few dense factorisations of d x d matrices;
#' each iteration then costs a pass over the distinct rows and products with the factors. At
#' 135 six-category items with 4,000 distinct rows (`psychTools::spi[, 11:145]`, d = 9,720,
#' whose sandwich is regularised as above) one chain with the defaults took about 320 s of CPU
#' for the setup and 0.2 s per iteration, 10 to 15 minutes in all on one core of a shared
#' machine, with a peak memory of 8 GB with the fit loaded.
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
#' @param warmup Iterations before the first kept draw (at least 1); `NULL` chooses by
#'   kernel (100 for the independence sampler, 1000 for the Langevin chain).
#' @param thin Keep every `thin`-th iteration after the warm-up; `NULL` chooses by kernel (1
#'   for the independence sampler, 2 for the Langevin chain; see Details).
#' @param chains Number of independent chains.
#' @param prior An [omrf_prior()] object (ignored when `data` is a fit, whose prior is used).
#' @param init `NULL` (start at the penalised estimate) or a numeric vector of starting
#'   values, one per parameter in the order (and, if named, with the names) of `coef()`.
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#' @param progress Show progress (see Details).
#' @param ... Method options: `kernel` (`"auto"`, `"independence"` or `"langevin"`, for
#'   `"pseudo"` and `"calibrated"` with fixed factors), `adapt` (`"calibrated"`, default
#'   `FALSE`), `aux_samples`
#'   (default 1000) and `gibbs_sweeps` (default 2) for `"dmh"`, `max_memory` (bytes, default
#'   1e9) for the pattern table of `"exact"` and for the draws of every method (a call that
#'   would hold more is refused before it starts), `step_size` to override the starting
#'   step size of the Langevin chain (which it selects under `kernel = "auto"`). For `"dmh"` the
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
#'   the preconditioner's mean variance; `NA` for the independence sampler),
#'   `step_size_trace` (matrix, one column per chain; `NULL` for the independence sampler),
#'   `seconds` (sampling seconds per chain), `wall_seconds`, `method`, `adapt`, `kernel`
#'   (`"independence"` or `"langevin"`), `pilot` (Pareto k and weight efficiency of the
#'   check before sampling, or `NULL`), `pareto_k` (per chain, or `NULL`), `schedule`
#'   (`iterations` after the warm-up, `warmup` as run, split into `identity`, its first
#'   iterations with an identity preconditioner, and `burnin`, the rest; and `thin`),
#'   `estimate`,
#'   `prior`, `data` (the coding) and `call`.
#' @seealso [summary.omrf_samples()], [plot.omrf_samples()], [omrf_fit()].
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, chains = 2, seed = 1)
#' summary(samples)
#' @export
omrf_sample <- function(data, method = c("calibrated", "pseudo", "exact", "dmh"),
                        iter = 2000L, warmup = NULL, chains = 4L, prior = omrf_prior(),
                        init = NULL, seed = NULL, progress = interactive(), ...,
                        thin = NULL, na_action = c("listwise", "fail", "impute")) {
    call <- match.call()
    na_action <- match_choice(na_action, c("listwise", "fail", "impute"), "na_action")
    method <- match_choice(method, c("calibrated", "pseudo", "exact", "dmh"), "method")
    iter <- check_count(iter, "iter", minimum = 1L)
    if (!is.null(warmup)) warmup <- check_count(warmup, "warmup", minimum = 1L)
    chains <- check_count(chains, "chains", minimum = 1L)
    if (!is.null(thin)) thin <- check_count(thin, "thin", minimum = 1L)
    check_flag(progress, "progress")
    local_seed(seed)
    options <- sampling_options(method, list(...))
    # Checked with the Langevin chain's defaults, the larger of the two kernels'.
    planned_thin <- thin %||% 2L
    planned_warmup <- warmup %||% 1000L
    check_product(c(iter, planned_thin), "`iter * thin` (iterations after the warm-up)")
    if (as.double(iter) * planned_thin + planned_warmup > .Machine$integer.max) {
        stop(sprintf("`iter * thin + warmup` (all iterations of a chain) is %s; it must be at most %s.",
                     format_count(as.double(iter) * planned_thin + planned_warmup),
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
    check_sampling_memory(fit, options$max_memory, iter, planned_warmup, planned_thin, chains)
    init <- check_init(init, fit)
    plan <- if (has_missing(fit$data)) {
        imputing_plan(fit, method, options, iter, warmup %||% 1000L, thin %||% 2L, init)
    } else {
        sampling_plan(fit, method, options, init)
    }
    sequential <- sequential_plan()
    started <- proc.time()[["elapsed"]]
    # The kernel check draws proposals, so it runs in the same seeded stream as the chains.
    out <- with_seed(seed, {
        if (is.null(plan$schedule)) {
            plan <- choose_kernel(plan, options$kernel)
            plan$schedule <- sampling_schedule(plan$kernel, iter, warmup, thin)
        }
        list(plan = plan, runs = run_chains(plan, chains, show_bar = progress && sequential,
                                            report = progress && !sequential))
    })
    wall <- proc.time()[["elapsed"]] - started
    new_omrf_samples(out$runs, out$plan, fit, method, options, wall, call)
}

# ---- Arguments -------------------------------------------------------------------------------

sampling_options <- function(method, dots) {
    known <- c("adapt", "aux_samples", "gibbs_sweeps", "imputations", "kernel", "max_memory",
               "step_size")
    check_dots(dots, known)
    adapt <- dots$adapt %||% FALSE
    check_flag(adapt, "adapt")
    if (adapt && method != "calibrated") {
        stop("`adapt` applies to method = \"calibrated\" only.", call. = FALSE)
    }
    kernel <- match_choice(dots$kernel %||% "auto", c("auto", "independence", "langevin"),
                           "kernel")
    whitened <- method == "pseudo" || (method == "calibrated" && !adapt)
    if (kernel == "independence" && !whitened) {
        stop("`kernel = \"independence\"` applies to methods \"pseudo\" and \"calibrated\" (without `adapt`) only.",
             call. = FALSE)
    }
    if (!whitened) kernel <- "langevin"
    step_size <- dots$step_size
    if (!is.null(step_size)) {
        check_number(step_size, "step_size", positive = TRUE)
        if (kernel == "independence") {
            stop("`step_size` is the Langevin chain's; the independence sampler has none.",
                 call. = FALSE)
        }
        kernel <- "langevin"  # a step size only means something to the Langevin chain
    }
    max_memory <- dots$max_memory %||% 1e9
    check_number(max_memory, "max_memory", positive = TRUE)
    list(adapt = adapt,
         kernel = kernel,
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
sampling_plan <- function(fit, method, options, init) {
    sizes <- coding_sizes(fit$data)
    estimate <- unname(fit$coefficients)
    d <- sizes$num_parameters
    threads <- fit$threads %||% 1L
    hessian <- unname(fit$derivatives$hessian)
    hessian_factor <- positive_factor(hessian, "Hessian", threads)
    sandwich <- sampling_sandwich(fit, method)
    plan <- list(codes = fit$data$codes, sizes = sizes, prior = fit$prior, init = init,
                 center = estimate, method = method, adapt = options$adapt,
                 aux_samples = options$aux_samples, gibbs_sweeps = options$gibbs_sweeps)
    # Optimal Langevin scale for a standard normal target; in the model's own coordinates it
    # is shrunk to the narrowest direction, which the identity preconditioner must fit first.
    langevin_scale <- 2.7 / d^(1 / 3)
    whitened <- method == "pseudo" || (method == "calibrated" && !options$adapt)
    if (whitened) {
        plan$hessian_factor <- hessian_factor
        plan$sandwich_factor <- t(positive_factor(sandwich, "sandwich covariance", threads))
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

# The kernel of the whitened chains: the independence sampler when the check of its
# proposal passes (or when asked for), the Langevin chain otherwise and for other methods.
choose_kernel <- function(plan, requested) {
    if (plan$kind != "whitened" || requested == "langevin") {
        plan$kernel <- "langevin"
        return(plan)
    }
    plan$proposal_df <- proposal_df(plan$sizes$num_parameters)
    plan$proposal_mean <- proposal_centre(plan)
    plan$pilot <- independence_pilot(plan)
    k <- plan$pilot$pareto_k
    trusted <- !is.na(k) && k <= pareto_k_limit
    plan$kernel <- if (trusted || requested == "independence") "independence" else "langevin"
    if (!trusted) {
        what <- sprintf("The independence proposal fits the pseudo-posterior poorly (Pareto k of its importance weights %s, above %.1f)",
                        format(round(k, 2)), pareto_k_limit)
        if (requested == "independence") {
            warning(what, "; its chains may stick, check their diagnostics.", call. = FALSE)
        } else {
            message(what, "; sampling with the Langevin chain instead.")
        }
    }
    plan
}

# Iterations of each kernel. The independence sampler forgets its start within a few
# accepted proposals and its draws are nearly uncorrelated; the Langevin chain needs its
# preconditioner and step size adapted and keeps one in two iterations.
sampling_schedule <- function(kernel, iter, warmup, thin) {
    if (kernel == "independence") {
        warmup <- warmup %||% 100L
        thin <- thin %||% 1L
        return(list(iterations = iter * thin, warmup = warmup, identity = 0L, burnin = 0L,
                    thin = thin))
    }
    warmup <- warmup %||% 1000L
    thin <- thin %||% 2L
    langevin_schedule(iter, warmup, thin)
}

# The Langevin chain's warm-up: its first iterations with an identity preconditioner, the rest
# burn-in while the preconditioner and the step size adapt.
langevin_schedule <- function(iter, warmup, thin) {
    identity <- min(100L, max(1L, warmup %/% 10L))
    list(iterations = iter * thin, warmup = warmup, identity = identity,
         burnin = warmup - identity, thin = thin)
}

# The calibrated chains' covariance: the fit's sandwich, or, with fewer distinct rows than
# parameters, where the score information and the sandwich with it are singular, the sandwich
# of the information shrunk toward the Hessian that the selection uses.
sampling_sandwich <- function(fit, method) {
    d <- length(fit$coefficients)
    if (method == "calibrated" && all(fit$free) && distinct_rows(fit$data) < d) {
        shrunk <- regularised_sandwich(fit)
        if (!is.null(shrunk)) {
            attr(shrunk, "shrinkage") <- NULL
            attr(shrunk, "trailing_precision") <- NULL
            return(shrunk)
        }
    }
    unname(fit$derivatives$sandwich)
}

# The upper Cholesky factor of m, or an error naming `what`: by chol() below
# `compiled_factor_min` rows, where it takes under a second and keeps the draws of a seed as
# they were, by the compiled factorisation on `threads` above (chol() on the reference BLAS
# takes minutes at 9,720 parameters).
compiled_factor_min <- 2000L

positive_factor <- function(m, what, threads = 1L) {
    factor <- if (nrow(m) < compiled_factor_min) {
        tryCatch(chol(m), error = function(e) NULL)
    } else {
        call_cholesky(m, threads)
    }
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
    if (plan$kernel == "independence") {
        run <- run_independence_chain(plan, show_bar)
        run$draws <- from_whitened(run$draws, plan)
        return(run)
    }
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
    run_replicates(seq_len(chains), function(chain) run_chain(plan, show_bar),
                   progress = report, label = "chain")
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
    chain_names <- dimnames(draws)$chain
    independence <- plan$kernel == "independence"
    if (independence) {
        trace <- NULL
        step_size <- stats::setNames(rep(NA_real_, chains), chain_names)
    } else {
        trace <- vapply(runs, function(r) as.vector(r$sigma2), numeric(nrow(runs[[1]]$sigma2)))
        trace <- matrix(trace, ncol = chains, dimnames = list(NULL, chain_names))
        step_size <- trace[nrow(trace), ]
    }
    pareto <- if (independence) {
        stats::setNames(vapply(runs, function(r) r$pareto_k, numeric(1)), chain_names)
    }
    out <- structure(list(draws = draws,
                          acceptance = stats::setNames(acceptance, chain_names),
                          step_size = step_size,
                          step_size_trace = trace,
                          seconds = stats::setNames(vapply(runs, function(r) r$seconds_elapsed,
                                                           numeric(1)), dimnames(draws)$chain),
                          wall_seconds = wall,
                          method = method,
                          adapt = options$adapt,
                          kernel = plan$kernel,
                          pilot = plan$pilot,
                          pareto_k = pareto,
                          schedule = plan$schedule,
                          initial_step_size = if (independence) NA_real_ else plan$sigma2,
                          estimate = fit$coefficients,
                          prior = fit$prior,
                          data = fit$data,
                          call = call),
                     class = "omrf_samples")
    validate_omrf_samples(out)
    if (independence) warn_pareto(pareto) else warn_acceptance(out$acceptance)
    out
}

validate_omrf_samples <- function(x) {
    validate_object(x, "omrf_samples", c("draws", "method", "data"), function(x) {
        list("`draws` is iterations x chains x parameters of `data`" =
                 length(dim(x$draws)) == 3L &&
                 dim(x$draws)[3] == coding_sizes(x$data)$num_parameters)
    })
}

warn_pareto <- function(pareto) {
    bad <- !is.na(pareto) & pareto > pareto_k_limit  # NA: too few proposals to judge
    if (any(bad)) {
        warning(sprintf("The importance weights of the independence proposals have a heavy tail in %s (Pareto k %s, above %.1f): the chains may have stuck; rerun with `kernel = \"langevin\"`.",
                        paste(names(pareto)[bad], collapse = ", "),
                        paste(format(round(pareto[bad], 2)), collapse = ", "), pareto_k_limit),
                call. = FALSE)
    }
    invisible(pareto)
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
