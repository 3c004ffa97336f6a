# Bootstrap of a fit: refits on resampled rows or on data simulated from the fit, run through
# the future framework so the same call uses one core, several, or a cluster.

#' Bootstrap a fitted ordinal network
#'
#' Refits the model `B` times, on rows resampled with replacement (`"nonparametric"`), on
#' data sets simulated from the fit (`"parametric"`), or on subsets of the rows drawn without
#' replacement after dropping a share `drop` of them (`"case_drop"`, for
#' [omrf_stability()]), with the fit's prior, restriction and
#' settings, and starting from its estimate. Replicates keep the fit's coding (the categories
#' of the full data), so a resample that misses a rare category still gives a replicate when
#' the prior identifies that threshold. A replicate whose refit fails or does not converge is
#' recorded as failed with its reason instead of stopping the bootstrap.
#'
#' A fit by multiple imputation (`omrf_fit(na_action = "impute")`) is bootstrapped with its
#' missing cells: a nonparametric or case-dropping replicate draws rows of the incomplete
#' data, a parametric replicate simulates complete data from the pooled fit and removes the
#' cells that were missing in the fitted data. Each replicate then imputes its missing cells
#' from the model and refits as the fit did, with as many imputations, and records the
#' pooled estimate; a replicate therefore costs about as much as the imputing fit.
#'
#' Replicates run through [future.apply::future_lapply()] on whatever [future::plan()] is in
#' force (sequential by default; `future::plan("multisession")` uses the cores of this
#' machine). Random numbers come from parallel-safe streams derived from `seed`, so a given
#' `seed` gives the same replicates under every plan. Progress is reported through
#' \pkg{progressr}: wrap the call in `progressr::with_progress()` to see it.
#'
#' @param fit An `"omrf_fit"` object.
#' @param B Number of replicates.
#' @param type `"nonparametric"` (resample rows), `"parametric"` (simulate from the fit) or
#'   `"case_drop"` (subsets without replacement).
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#' @param iter Gibbs sweeps per simulated data set (parametric bootstrap only).
#' @param drop Shares of cases dropped (case-dropping bootstrap only): `B` counts all
#'   replicates, spread evenly over these levels.
#' @return An object of class `"omrf_bootstrap"`: a list with `replicates` (B x parameters
#'   matrix of estimates, named as `coef(fit)`, `NA` rows for failed replicates), `failed` (a
#'   data frame of the failed replicates and their reasons), `estimate` (the fit's
#'   estimates), `data` (the fit's coding), `type`, `B`, `seed` and `workers` (the number of
#'   workers of the plan).
#'   A case-dropping bootstrap is of class `c("omrf_case_drop", "omrf_bootstrap")` and also
#'   holds, per replicate, `drop` (its level), `kept` (cases kept) and `share_dropped`;
#'   `absent` lists the successful replicates whose subset lacked a category of the full
#'   data (refitted in the full data's coding, the prior identifying that threshold) apart
#'   from `failed`, the replicates whose refit failed; and `seconds`, the wall time.
#' @seealso [summary.omrf_bootstrap()], [plot.omrf_bootstrap()]
#' @examples
#' x <- omrf_simulate(200, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), B = 20, seed = 2)
#' summary(boot)
#' @export
omrf_bootstrap <- function(fit, B = 1000L, type = c("nonparametric", "parametric", "case_drop"),
                           seed = NULL, iter = 200L, drop = seq(0.1, 0.9, by = 0.1)) {
    if (!inherits(fit, "omrf_fit")) {
        stop("`fit` must be an omrf_fit() result.", call. = FALSE)
    }
    B <- check_count(B, "B", minimum = 1L)
    type <- match_choice(type, c("nonparametric", "parametric", "case_drop"), "type")
    iter <- check_count(iter, "iter", minimum = 1L)
    check_seed(seed)
    check_memory(3 * 8 * as.double(B) * length(fit$coefficients),
                 sprintf("%s replicates of %d parameters", format_count(B),
                         length(fit$coefficients)),
                 result_memory_limit, "the package's limit for one result")
    n <- nrow(fit$data$codes)
    if (type == "case_drop") {
        drop <- check_drop(drop)
        level <- drop_levels(drop, B, n)
        size <- as.integer(round((1 - level) * n))
    } else {
        size <- rep(n, B)
    }
    problem <- bootstrap_problem(fit, type, iter)
    started <- proc.time()[["elapsed"]]
    results <- run_replicates(size, function(size) bootstrap_replicate(problem, size),
                              seed = seed, on_failure = failed_replicate)
    out <- if (type == "case_drop") {
        new_omrf_case_drop(results, fit, level, size, n, seed)
    } else {
        new_omrf_bootstrap(results, fit, type, B, seed)
    }
    if (type == "case_drop") out$seconds <- proc.time()[["elapsed"]] - started
    out$workers <- replicate_workers()
    out
}

# ---- Resampling rules ------------------------------------------------------------------------

# The drop level of each case-dropping replicate, interleaved over the replicates so that every
# worker's chunk holds small and large subsets alike.
drop_levels <- function(drop, B, n) {
    if (B < length(drop)) {
        stop(sprintf("`B` must be at least the number of drop levels (%d).", length(drop)),
             call. = FALSE)
    }
    level <- drop[(seq_len(B) - 1L) %% length(drop) + 1L]
    if (any(round((1 - level) * n) < 2L)) {
        stop(sprintf("`drop` leaves fewer than 2 of the %d observations; use smaller shares.", n),
             call. = FALSE)
    }
    level
}

check_drop <- function(drop) {
    ok <- is.numeric(drop) && length(drop) >= 1L && !anyNA(drop) && all(drop > 0 & drop < 1)
    if (!ok) {
        stop("`drop` must be a vector of shares of cases to drop, each above 0 and below 1.",
             call. = FALSE)
    }
    sort(unique(drop))
}

# One replicate's data set of `size` rows by the bootstrap's rule: rows drawn with replacement
# (nonparametric), simulated from the fit (parametric), or drawn without replacement
# (case_drop).
resample_codes <- function(problem, size) {
    n <- nrow(problem$codes)
    switch(problem$type,
           nonparametric = problem$codes[sample.int(n, n, replace = TRUE), , drop = FALSE],
           parametric = call_gibbs_sampler(problem$thresholds, problem$interactions,
                                           problem$sizes, n, problem$iter)$X,
           case_drop = problem$codes[sample.int(n, size), , drop = FALSE])
}

failed_replicate <- function(reason) list(estimate = NULL, reason = reason)

# Everything a replicate needs, and nothing else, so workers receive a small object.
bootstrap_problem <- function(fit, type, iter) {
    coding <- fit$data
    sizes <- coding_sizes(coding)
    held <- if (is.null(fit$fixed)) NULL else
        list(positions = match(names(fit$fixed), names(fit$coefficients)),
             values = unname(fit$fixed))
    problem <- list(codes = unname(coding$codes), sizes = sizes, type = type, iter = iter,
                    variables = coding$variables, labels = unname(coding$labels),
                    start = unname(fit$coefficients), prior = fit$prior,
                    control = fit$control, mask = fit$structure, held = held, free = fit$free,
                    thresholds = unname(threshold_matrix(fit$coefficients, coding, pad = 0)),
                    interactions = unname(fit$interactions))
    if (inherits(fit, "omrf_imputed_fit")) {
        # Its coding keeps the holes, which each replicate imputes as the fit imputed its own.
        problem$imputation <- list(
            imputations = fit$imputation$imputations, missing = unname(coding$missing),
            setup = list(coding = coding, sizes = sizes, names = names(fit$coefficients),
                         prior = fit$prior, control = fit$control, threads = 1L,
                         mask = fit$structure, held = held))
    }
    problem
}

# One refit on a data set of `size` rows drawn by the bootstrap's rule: a vector of estimates,
# or the reason it failed. A case-dropping subset is refitted in the full data's coding, and the
# categories it lacks are reported beside the estimate: with a prior their thresholds stay
# identified, so such a replicate is a success, counted apart from the failures.
bootstrap_replicate <- function(problem, size = nrow(problem$codes)) {
    codes <- resample_codes(problem, size)
    if (problem$type != "case_drop") return(refit_replicate(codes, problem))
    absent <- absent_categories(codes, problem)
    c(refit_replicate(codes, problem), list(absent = absent))
}

refit_replicate <- function(codes, problem) {
    if (!is.null(problem$imputation)) {
        if (problem$type == "parametric") codes[problem$imputation$missing] <- NA
        return(imputed_replicate(codes, problem))
    }
    raw <- tryCatch(
        run_optimizer(codes, problem$start, problem$sizes, problem$prior, problem$control,
                      1L, problem$mask, problem$held, derivatives = "hessian"),
        error = function(e) conditionMessage(e))
    if (is.character(raw)) return(list(estimate = NULL, reason = raw))
    derivatives <- list(value = raw$utils$value, gradient = as.vector(raw$utils$gradient),
                        hessian = raw$utils$hessian)
    convergence <- assess_convergence(derivatives, problem$free, problem$control, raw$newton)
    if (!convergence$converged) {
        return(list(estimate = NULL, reason = nonconvergence_reason(codes, problem)))
    }
    list(estimate = as.vector(raw$argument), reason = NULL)
}

# A replicate of a fit by multiple imputation: its holes imputed from the model and refitted
# as the fit did (the same chain and number of imputations), and the pooled estimate.
imputed_replicate <- function(codes, problem) {
    setup <- problem$imputation$setup
    setup$coding$codes <- codes
    fits <- if (anyNA(codes)) {
        impute_and_fit(setup, problem$imputation$imputations, problem$start)
    } else {
        list(imputation_refit(codes, problem$start, setup))
    }
    converged <- vapply(fits, function(f) f$convergence$converged, logical(1))
    if (!all(converged)) {
        return(list(estimate = NULL,
                    reason = sprintf("%d of %d imputed refits did not converge",
                                     sum(!converged), length(fits))))
    }
    estimates <- vapply(fits, function(f) unname(f$coefficients), numeric(length(problem$start)))
    list(estimate = rowMeans(matrix(estimates, nrow = length(problem$start))), reason = NULL)
}

# "item = label" for every category of the coding that `codes` never shows.
absent_categories <- function(codes, problem) {
    K <- problem$sizes$num_categories
    unlist(lapply(seq_along(K), function(j) {
        seen <- tabulate(codes[, j] + 1L, K[j]) > 0L
        if (!all(seen)) paste0(problem$variables[j], " = ", problem$labels[[j]][!seen])
    }))
}

# Names the categories a replicate lacks, the usual cause when there is no prior.
nonconvergence_reason <- function(codes, problem) {
    K <- problem$sizes$num_categories
    missing <- unlist(lapply(seq_along(K), function(j) {
        absent <- setdiff(seq_len(K[j]) - 1L, codes[, j])
        if (length(absent) > 0L) {
            paste0(problem$variables[j], " = ", problem$labels[[j]][absent + 1L])
        }
    }))
    if (length(missing) == 0L) return("the refit did not converge")
    paste0("the refit did not converge (categories not in the data: ",
           paste(missing, collapse = ", "), ")")
}

# The replicates' estimates as a B x parameters matrix named as coef(fit), NA rows for the
# failed ones, and each replicate's failure reason ("" for a success).
collect_replicates <- function(results, fit) {
    names <- names(fit$coefficients)
    B <- length(results)
    replicates <- matrix(NA_real_, B, length(names), dimnames = list(NULL, names))
    reasons <- character(B)
    for (b in seq_len(B)) {
        if (is.null(results[[b]]$estimate)) {
            reasons[b] <- results[[b]]$reason
        } else {
            replicates[b, ] <- results[[b]]$estimate
        }
    }
    list(replicates = replicates, reasons = reasons)
}

new_omrf_bootstrap <- function(results, fit, type, B, seed) {
    collected <- collect_replicates(results, fit)
    replicates <- collected$replicates
    reasons <- collected$reasons
    failed <- which(reasons != "")
    out <- structure(list(replicates = replicates,
                          failed = data.frame(replicate = failed, reason = reasons[failed]),
                          estimate = fit$coefficients, data = fit$data, type = type, B = B,
                          seed = seed),
                     class = "omrf_bootstrap")
    validate_omrf_bootstrap(out)
}

validate_omrf_bootstrap <- function(x) {
    validate_object(x, class(x)[1], c("replicates", "failed", "estimate", "data", "type", "B"),
                    function(x) {
        list("`replicates` has B rows and a column per estimate" =
                 is.matrix(x$replicates) && nrow(x$replicates) == x$B &&
                 ncol(x$replicates) == length(x$estimate),
             "`estimate` has one value per parameter of `data`" =
                 length(x$estimate) == coding_sizes(x$data)$num_parameters,
             "`type` is a bootstrap type" =
                 isTRUE(x$type %in% c("nonparametric", "parametric", "case_drop")))
    })
}

#' Summarise a bootstrap of a fitted network
#'
#' Per parameter: the fit's estimate, the bootstrap mean and standard deviation, and the
#' percentile interval, all over the successful replicates; and how many replicates failed,
#' with their reasons. `print()` of the bootstrap shows the strongest `top` interactions,
#' `print()` of its summary the first `max_rows` rows; `as.data.frame()` gives the whole
#' table with the parameter names as a column, `coef()` the fit's estimates.
#'
#' @param object,x An `"omrf_bootstrap"` (for `summary`, `print`, `as.data.frame`, `coef`)
#'   or `"summary.omrf_bootstrap"` (for `print`) object.
#' @param level Level of the percentile intervals.
#' @param digits Significant digits.
#' @param top Number of strongest interactions `print()` lists.
#' @param max_rows Largest number of rows printed (`Inf` for all).
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored.
#' @return `summary()`: an object of class `"summary.omrf_bootstrap"` with `table` (a data
#'   frame with `estimate`, `boot_mean`, `boot_sd`, `lower`, `upper`, row names as in
#'   `coef()`), `level`, `B`, `num_failed`, `reasons` (a count per reason) and `type`; it
#'   warns when every replicate failed. `as.data.frame()`: `table` with a first column
#'   `parameter` instead of row names. `coef()`: the estimates of the fit.
#' @examples
#' x <- omrf_simulate(200, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), B = 20, seed = 2)
#' boot
#' summary(boot, level = 0.9)
#' as.data.frame(boot)
#' @export
summary.omrf_bootstrap <- function(object, level = 0.95, ...) {
    out <- bootstrap_summary(object, level)
    if (out$num_failed == nrow(object$replicates)) {
        warning(sprintf("All %d bootstrap replicates failed, so the bootstrap columns are NA; see `$failed` for the reasons.",
                        nrow(object$replicates)), call. = FALSE)
    }
    out
}

bootstrap_summary <- function(object, level) {
    check_level(level)
    ok <- stats::complete.cases(object$replicates)
    kept <- object$replicates[ok, , drop = FALSE]
    probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
    limits <- if (nrow(kept) > 0L) {
        apply(kept, 2, stats::quantile, probs = probs, names = FALSE)
    } else {
        matrix(NA_real_, 2, ncol(kept))
    }
    table <- data.frame(estimate = object$estimate,
                        boot_mean = if (nrow(kept) > 0L) colMeans(kept) else NA_real_,
                        boot_sd = apply(kept, 2, spread),
                        lower = limits[1, ], upper = limits[2, ],
                        row.names = names(object$estimate))
    structure(list(table = table, level = level, B = object$B, num_failed = sum(!ok),
                   reasons = table(object$failed$reason), type = object$type),
              class = "summary.omrf_bootstrap")
}

spread <- function(values) if (length(values) > 1L) stats::sd(values) else NA_real_

bootstrap_header <- function(x, parameters) {
    cat(sprintf("%s bootstrap of an ordinal MRF fit: %d replicates, %d failed; %d parameters\n",
                if (x$type == "nonparametric") "Nonparametric" else "Parametric", x$B,
                x$num_failed, parameters))
    print_failure_reasons(x$reasons)
}

# The three commonest reasons replicates failed, from a count per reason.
print_failure_reasons <- function(counts) {
    reasons <- sort(counts, decreasing = TRUE)
    for (reason in utils::head(names(reasons), 3L)) {
        cat(sprintf("  %d failed: %s\n", reasons[[reason]], reason))
    }
    if (length(reasons) > 3L) {
        cat(sprintf("  ... and %d other reasons: x$failed\n", length(reasons) - 3L))
    }
}

#' @rdname summary.omrf_bootstrap
#' @export
print.summary.omrf_bootstrap <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    bootstrap_header(x, nrow(x$table))
    cat(sprintf("Percentile intervals: %s\n", format_percent(x$level)))
    print_rows(x$table, digits, max_rows, "print(x, max_rows = Inf), or x$table")
    invisible(x)
}

#' @rdname summary.omrf_bootstrap
#' @export
print.omrf_bootstrap <- function(x, digits = 3, top = 10L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    summary <- bootstrap_summary(x, 0.95)
    table <- summary$table
    bootstrap_header(summary, nrow(table))
    interactions <- table[interaction_positions(x$data$num_categories), , drop = FALSE]
    if (nrow(interactions) > 0L) {
        shown <- utils::head(interactions[order(-abs(interactions$estimate)), , drop = FALSE],
                             top)
        cat(sprintf("Strongest %d of %d interactions (%s percentile intervals):\n",
                    nrow(shown), nrow(interactions), format_percent(0.95)))
        print_rows(shown, digits, top, "")
    }
    cat("Every parameter: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

#' @rdname summary.omrf_bootstrap
#' @export
as.data.frame.omrf_bootstrap <- function(x, row.names = NULL, optional = FALSE,
                                         level = 0.95, ...) {
    with_name_column(summary(x, level = level)$table, "parameter")
}

#' @rdname summary.omrf_bootstrap
#' @export
coef.omrf_bootstrap <- function(object, ...) object$estimate

#' @exportS3Method network_weights omrf_bootstrap
network_weights.omrf_bootstrap <- function(x) interaction_matrix(x$estimate, x$data)

#' @exportS3Method interaction_draws omrf_bootstrap
interaction_draws.omrf_bootstrap <- function(x) {
    pair_draws(x$replicates[stats::complete.cases(x$replicates), , drop = FALSE], x$data)
}

#' Plot a bootstrap of a fitted network
#'
#' `type = "intervals"`: one horizontal percentile interval per parameter with the fit's
#' estimate as a point, intervals that exclude zero drawn dark. By default the interactions;
#' when there are more than 60, the 40 with the largest absolute estimates (say `top = Inf`
#' for all), ordered by estimate. `type = "centrality"`: the centralities with their
#' intervals ([plot.omrf_centrality()]). `type = "network"`: the fit's network with only the
#' edges whose interval excludes zero. A case-dropping bootstrap draws its stability plot
#' ([plot.omrf_stability()]).
#'
#' @param x An `"omrf_bootstrap"` object.
#' @param type `"intervals"`, `"centrality"` or `"network"`.
#' @param pars Parameter names (as in `coef()`) to show, in place of the interactions.
#' @param top Show the `top` parameters with the largest absolute estimates (`Inf` for all).
#' @param order Order of the rows: by `"estimate"`, by absolute estimate (`"abs"`), or as in
#'   `coef()` (`"name"`).
#' @param level Level of the percentile intervals.
#' @param main Title.
#' @param ... For `"centrality"`, arguments of [omrf_centrality()] (`measures`,
#'   `communities`); for `"network"`, arguments of [plot.omrf_fit()]; for a case-dropping
#'   bootstrap, arguments of [omrf_stability()] and of [plot.omrf_stability()] (`colours`,
#'   `legend`). Any other name is an error.
#' @return `type = "network"`: the picture's geometry, invisibly, as for [plot.omrf_fit()];
#'   otherwise `x`, invisibly.
#' @examples
#' x <- omrf_simulate(200, matrix(c(0, 0.5, -0.3, 0.5, 0, 0, -0.3, 0, 0), 3),
#'                    matrix(0, 3, 1), iter = 50, seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), B = 20, seed = 2)
#' plot(boot)
#' plot(boot, pars = c("V1:1", "V2:1", "V3:1"))
#' plot(boot, type = "centrality", measures = c("strength", "expected_influence"))
#' @export
plot.omrf_bootstrap <- function(x, type = c("intervals", "centrality", "network"), pars = NULL,
                                top = NULL, order = c("estimate", "abs", "name"),
                                level = 0.95, main = NULL, ...) {
    dots <- list(...)
    check_title(main)
    type <- match_choice(type, c("intervals", "centrality", "network"), "type")
    order <- match_choice(order, c("estimate", "abs", "name"), "order")
    check_level(level)
    if (!is.null(top)) check_top(top, Inf)
    check_plot_dots(dots, switch(type, intervals = character(0),
                                 centrality = c("measures", "communities"),
                                 network = setdiff(network_arguments, "main")))
    if (type == "centrality") {
        plot(omrf_centrality(x, level = level, ...),
             main = main %||% "Centrality")
        return(invisible(x))
    }
    table <- summary(x, level = level)$table
    coding <- x$data
    if (type == "network") {
        weights <- interaction_matrix(x$estimate, coding)
        significant <- interval_excludes_zero(table$lower, table$upper, rownames(table), coding)
        return(invisible(network_dots(weights, list(...), which = "significant",
                                      significant = significant, level = level,
                                      main = main %||% "Edges whose bootstrap interval excludes 0")))
    }
    interactions <- rownames(table)[interaction_positions(x$data$num_categories)]
    shown <- interval_rows(table, pars, top, order, interactions)
    draw_intervals(shown$estimate, shown$lower, shown$upper, rownames(shown),
                   xlab = sprintf("estimate (%s percentile interval, %d replicates)",
                                  format_percent(level), x$B - nrow(x$failed)),
                   main = main %||% "Bootstrap intervals", sub = attr(shown, "note"))
    invisible(x)
}
