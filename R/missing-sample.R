# The inputs of the samplers that impute the missing cells inside each chain.

# ---- Data augmentation inside the samplers ---------------------------------------------------

# The fit that starts and calibrates imputing chains: the given multiple-imputation fit, or
# one computed (with its own stream, derived from `seed` when there is one).
imputation_fit <- function(data, prior, method, options, seed) {
    if (method == "dmh" || options$adapt) {
        stop("na_action = \"impute\" works with method = \"calibrated\" (with adapt = FALSE), \"pseudo\" or \"exact\".",
             call. = FALSE)
    }
    if (inherits(data, "omrf_imputed_fit")) {
        if (!is.null(data$structure) || !is.null(data$fixed)) {
            stop("`data` is a fit with a fixed structure or held parameters; sampling uses the full model, so pass the data instead.",
                 call. = FALSE)
        }
        return(data)
    }
    if (inherits(data, "omrf_fit")) data <- data$data
    if (is.null(prior)) {
        stop("`prior` must be an omrf_prior() object; sampling needs a proper prior, not NULL.",
             call. = FALSE)
    }
    fit_seed <- if (is.null(seed)) NULL else with_seed(seed, sample.int(.Machine$integer.max, 1L))
    omrf_fit(data, prior = prior, na_action = "impute", imputations = options$imputations,
             seed = fit_seed)
}

# What every imputing chain needs: the sampling plan's fields, the missing cells and the
# calibration from the multiple-imputation fit. Under the normal approximation the chain's
# parameters spread as the pseudo-posterior of a completed data set (W_H) plus the spread of
# the completions (B), so the whitening takes W_H + B to the identity and the calibrated map
# takes it to W_S + B.
imputing_plan <- function(fit, method, options, iter, warmup, thin, init) {
    sizes <- coding_sizes(fit$data)
    d <- sizes$num_parameters
    info <- fit$imputation
    chain_covariance <- info$within$hessian + info$between
    cells <- which(fit$data$missing, arr.ind = TRUE)
    storage.mode(cells) <- "double"
    plan <- list(codes = fit$data$codes, cells = unname(cells), sizes = sizes,
                 prior = fit$prior, init = init, center = unname(fit$coefficients),
                 method = method, adapt = FALSE, kernel = "langevin",
                 schedule = langevin_schedule(iter, warmup, thin),
                 model = imputation_model(fit$thresholds, fit$interactions,
                                          fit$data$num_categories))
    langevin_scale <- 2.7 / d^(1 / 3)
    if (method == "exact") {
        plan$kind <- "imputing_exact"
        plan$pattern_stats <- pattern_statistics(sizes, options$max_memory)
        sigma2 <- langevin_scale * min(diag(chain_covariance))
    } else {
        plan$kind <- "imputing_whitened"
        plan$hessian_factor <- positive_factor(solve(unname(chain_covariance)),
                                               "imputed chains' precision")
        plan$sandwich_factor <- t(positive_factor(unname(info$within$sandwich + info$between),
                                                  "imputed sandwich covariance"))
        sigma2 <- langevin_scale
    }
    plan$sigma2 <- options$step_size %||% sigma2
    plan
}

# One imputing chain: its missing cells start from a draw of their conditional at the
# estimate (in the chain's own stream), then the compiled sampler redraws them every
# iteration.
run_imputing_chain <- function(plan, show_bar) {
    start <- conditional_missing(plan$codes, plan$model, draws = 1L,
                                 marginals = FALSE)$draws[[1]]
    if (plan$kind == "imputing_exact") {
        return(call_imputing_exact_sampler(start, plan$cells, plan$init, plan$sizes,
                                           plan$prior, plan$pattern_stats, plan$schedule,
                                           plan$sigma2, progress = show_bar))
    }
    # The chain moves in the whitened coordinates; the calibrated map is applied to its draws.
    call_imputing_core_sampler(start, plan$cells, plan$init, plan$sizes, plan$prior,
                               plan$center, plan$hessian_factor,
                               diag(plan$sizes$num_parameters), plan$schedule, plan$sigma2,
                               progress = show_bar)
}
