# Methods of posterior samples: summaries, diagnostics, conversions and plots.

#' Methods for posterior samples
#'
#' Summaries, conversions and moments of the draws returned by [omrf_sample()]. `summary`
#' computes, per parameter, the mean, standard deviation, the quantiles `probs`, Monte Carlo
#' standard error of the mean, bulk and tail effective sample sizes (over all chains) and
#' the rank-normalised split R-hat with the `posterior` package, and warns (once, when it is
#' made) about R-hat and effective sample sizes as described below. `print` of the draws and
#' of their summary report the diagnostics per parameter group (thresholds, interactions): the
#' largest R-hat and the smallest effective sample sizes; the draws' print then lists the `top`
#' strongest interactions, the summary's its first `max_rows` rows.
#'
#' R-hat warning: even chains that have converged give R-hat values above 1, the more so the
#' fewer effective draws they hold and the more parameters are looked at, so a fixed 1.01
#' flags sound runs of large models. With m chains split in halves (M = 2m) and a bulk
#' effective sample size S, a converged parameter's R-hat squared is about
#' 1 + (F - 1) M / S with F a chi-squared variable on M - 1 degrees of freedom divided by
#' M - 1. The warning counts the parameters whose R-hat exceeds the value F reaches with
#' probability 0.05 / (2 x number of parameters) (two R-hats, bulk and folded, per
#' parameter), held within 1.01-1.05, names the largest excess and says how many exceed 1.01
#' in all.
#' A second warning names the parameters with a bulk effective sample size below 100 per
#' chain.
#'
#' @param object,x An `"omrf_samples"` object (or its summary, for `print`).
#' @param pars Parameter names (as in `coef()`) to keep; `NULL` keeps all.
#' @param probs Probabilities of the quantiles to report; by default the ends of the central
#'   interval of probability `level`.
#' @param level Probability of the central interval reported when `probs` is not given.
#' @param digits Significant digits (R-hat gets one more).
#' @param top Number of strongest interactions `print` lists.
#' @param ... Ignored.
#' @return `summary`: a data frame of class `"summary.omrf_samples"`, one row per parameter,
#'   with columns `mean`, `sd`, one per quantile (named like `"2.5%"`), `mcse`, `ess_bulk`,
#'   `ess_tail` and `rhat`, and attributes `chains`, `method` and `thresholds` (the names of
#'   the threshold parameters).
#'   `as.matrix`: draws x parameters, chains stacked. `as.data.frame`: the same with columns
#'   `.chain` and `.iteration`. `posterior::as_draws_array` and `coda::as.mcmc.list`: the
#'   draws in those packages' formats. `coef`: posterior means. `vcov`: posterior covariance.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, chains = 2, seed = 1)
#' samples
#' summary(samples)
#' summary(samples, level = 0.9)
#' summary(samples, probs = c(0.1, 0.5, 0.9))
#' coef(samples)
#' sqrt(diag(vcov(samples)))
#' head(as.data.frame(samples))
#' @name omrf_samples_methods
NULL

#' @rdname omrf_samples_methods
#' @export
print.omrf_samples <- function(x, digits = 3, top = 10L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    dims <- dim(x$draws)
    label <- if (x$method == "calibrated") {
        sprintf("calibrated (%s factors)", if (isTRUE(x$adapt)) "adaptive" else "fixed")
    } else x$method
    independence <- identical(x$kernel, "independence")
    kernel <- if (independence) "independence Metropolis-Hastings" else "Langevin"
    # Samples made before the schedule named its identity phase held that phase in `warmup`.
    warmup <- x$schedule$warmup + if (is.null(x$schedule$identity)) x$schedule$burnin else 0L
    spacing <- if (x$schedule$thin > 1L) {
        sprintf("1 in %d of %d iterations after %d warm-up", x$schedule$thin,
                x$schedule$iterations, warmup)
    } else {
        sprintf("after %d warm-up iterations", warmup)
    }
    cat(sprintf("Posterior draws of an ordinal MRF: method %s, %s chains, %d chain(s) x %d kept draws (%s), %d parameters\n",
                label, kernel, dims[2], dims[1], spacing, dims[3]))
    target <- if (independence) {
        sprintf("; Pareto k of the proposals' weights %s before sampling, at most %s in the chains (trusted up to %.1f)",
                format(round(x$pilot$pareto_k, 2)),
                if (all(is.na(x$pareto_k))) "n/a" else format(round(max(x$pareto_k, na.rm = TRUE), 2)),
                pareto_k_limit)
    } else " (target 0.574)"
    cat(sprintf("Acceptance per chain: %s%s\n",
                paste(format(signif(x$acceptance, digits)), collapse = ", "), target))
    cat(sprintf("Sampling time: %s s per chain; %.1f s wall clock\n",
                paste(format(signif(x$seconds, 2)), collapse = ", "), x$wall_seconds))
    table <- draws_diagnostics(x$draws)
    thresholds <- dimnames(x$draws)[[3]][seq_len(coding_sizes(x$data)$num_thresholds)]
    limits <- rhat_limit(table$ess_bulk, dims[2], nrow(table))
    print_groups(group_diagnostics(table, thresholds, limits), digits)
    strongest <- strongest_pairs(interaction_matrix(stats::coef(x), x$data), top)
    if (length(strongest$names) > 0L) {
        cat(sprintf("Strongest %d of %d interactions (posterior means, %s intervals):\n",
                    length(strongest$names), strongest$total, format_percent(0.95)))
        print_rows(summary_table(x, strongest$names, c(0.025, 0.975))[, 1:4], digits,
                   length(strongest$names), "")
    }
    cat("Every parameter with its diagnostics: summary(x); the draws: as.data.frame(x).\n")
    invisible(x)
}

#' @rdname omrf_samples_methods
#' @export
summary.omrf_samples <- function(object, pars = NULL, probs = NULL, level = 0.95, ...) {
    if (is.null(probs)) {
        check_level(level)
        probs <- c((1 - level) / 2, (1 + level) / 2)
    }
    ok <- is.numeric(probs) && length(probs) >= 1L && all(!is.na(probs)) &&
        all(probs >= 0 & probs <= 1)
    if (!ok) stop("`probs` must be numbers between 0 and 1.", call. = FALSE)
    pars <- select_pars(object, pars)
    out <- summary_table(object, pars, probs)
    diagnostics <- draws_diagnostics(object[["draws"]][, , pars, drop = FALSE], mcse = TRUE)
    out <- cbind(out, diagnostics)
    thresholds <- dimnames(object$draws)[[3]][seq_len(coding_sizes(object$data)$num_thresholds)]
    chains <- dim(object$draws)[2]
    # The run's diagnostics are judged once, here, rather than on every print.
    warn_rhat(out$rhat, rhat_limit(out$ess_bulk, chains, nrow(out)), rownames(out))
    low_ess <- sum(out$ess_bulk < 100 * chains, na.rm = TRUE)
    if (low_ess > 0L) {
        warning(sprintf("%d parameter(s) have a bulk effective sample size below 100 per chain (%d); intervals may be unreliable, run longer.",
                        low_ess, 100L * chains), call. = FALSE)
    }
    structure(out, class = c("summary.omrf_samples", "data.frame"),
              chains = chains, method = object$method, thresholds = thresholds)
}

# Mean, sd and the quantiles `probs` of the parameters `pars` over all chains.
summary_table <- function(object, pars, probs) {
    draws <- object[["draws"]][, , pars, drop = FALSE]
    matrix <- matrix(draws, prod(dim(draws)[1:2]), dim(draws)[3])
    quantiles <- t(apply(matrix, 2, stats::quantile, probs = probs, names = FALSE))
    if (length(probs) == 1L) quantiles <- t(quantiles)
    out <- data.frame(mean = colMeans(matrix), sd = apply(matrix, 2, stats::sd),
                      quantiles, row.names = pars, check.names = FALSE)
    names(out)[2L + seq_along(probs)] <- paste0(format(100 * probs, trim = TRUE, digits = 3),
                                                "%")
    out
}

#' @rdname omrf_samples_methods
#' @param max_rows Largest number of rows printed (`Inf` for all).
#' @export
print.summary.omrf_samples <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    chains <- attr(x, "chains")
    cat(sprintf("Posterior summary (%s, %d chain(s)): %d parameters\n", attr(x, "method"),
                chains, nrow(x)))
    limits <- rhat_limit(x$ess_bulk, chains, nrow(x))
    if (!is.null(attr(x, "thresholds"))) {
        print_groups(group_diagnostics(x, attr(x, "thresholds"), limits), digits)
    }
    table <- x
    class(table) <- "data.frame"
    attr(table, "thresholds") <- NULL
    table$ess_bulk <- round(table$ess_bulk)
    table$ess_tail <- round(table$ess_tail)
    table$rhat <- format_signif(table$rhat, digits + 1L)
    print_rows(table, digits, max_rows, "print(x, max_rows = Inf); x is a data frame")
    invisible(x)
}

# Bulk and tail effective sample sizes and R-hat (and, if asked, the Monte Carlo standard
# error of the mean) of every parameter of an iterations x chains x parameters array.
draws_diagnostics <- function(draws, mcse = FALSE) {
    one <- function(m) {
        c(if (mcse) posterior::mcse_mean(m), posterior::ess_bulk(m), posterior::ess_tail(m),
          posterior::rhat(m))
    }
    values <- vapply(seq_len(dim(draws)[3]), function(j) one(draws[, , j]),
                     numeric(3L + mcse))
    out <- as.data.frame(t(values))
    names(out) <- c(if (mcse) "mcse", "ess_bulk", "ess_tail", "rhat")
    rownames(out) <- dimnames(draws)[[3]]
    out
}

# Largest R-hat and smallest effective sample sizes of the thresholds and the interactions;
# `thresholds` names the threshold parameters, `limits` the R-hat limit of every row.
group_diagnostics <- function(table, thresholds, limits) {
    is_threshold <- rownames(table) %in% thresholds
    groups <- list(thresholds = is_threshold, interactions = !is_threshold)
    groups <- groups[vapply(groups, any, logical(1))]
    rows <- lapply(groups, function(g) {
        data.frame(parameters = sum(g), max_rhat = max(table$rhat[g]),
                   above_1.01 = sum(table$rhat[g] > 1.01, na.rm = TRUE),
                   above_chance = sum(table$rhat[g] > limits[g], na.rm = TRUE),
                   min_ess_bulk = min(table$ess_bulk[g]),
                   min_ess_tail = min(table$ess_tail[g]))
    })
    do.call(rbind, rows)
}

print_groups <- function(groups, digits) {
    cat("Diagnostics by parameter group (rank-normalised split R-hat; ESS over all chains):\n")
    shown <- data.frame(n = groups$parameters,
                        `R-hat max` = format(signif(groups$max_rhat, digits + 1L),
                                             nsmall = digits),
                        `> 1.01` = groups$above_1.01,
                        `ESS bulk min` = round(groups$min_ess_bulk),
                        `ESS tail min` = round(groups$min_ess_tail),
                        row.names = rownames(groups), check.names = FALSE)
    print(shown)
}

# The R-hat a converged parameter exceeds with probability 0.05 / (2 parameters), from its
# bulk effective sample size over `chains` chains split in halves; kept within 1.01-1.05 (the
# approximation is loose at the few effective draws where the upper cap binds).
rhat_limit <- function(ess_bulk, chains, parameters) {
    halves <- 2 * chains
    quantile <- stats::qchisq(1 - 0.05 / (2 * parameters), halves - 1) / (halves - 1)
    limit <- sqrt(1 + (quantile - 1) * halves / ess_bulk)
    limit[!is.finite(limit)] <- 1.05
    pmin(pmax(1.01, limit), 1.05)
}

warn_rhat <- function(rhat, limit, names) {
    high <- which(rhat > limit)
    if (length(high) == 0L) return(invisible(NULL))
    worst <- high[which.max(rhat[high] - limit[high])]
    warning(sprintf("%d of %d parameter(s) have an R-hat above what converged chains of this length reach by chance (largest excess: %s, R-hat %.3f against %.3f; %d above 1.01 in all): the chains disagree, run longer or with more warm-up.",
                    length(high), length(rhat), names[worst], rhat[worst], limit[worst],
                    sum(rhat > 1.01, na.rm = TRUE)), call. = FALSE)
}

#' @rdname omrf_samples_methods
#' @export
as.matrix.omrf_samples <- function(x, pars = NULL, ...) {
    draws <- x$draws[, , select_pars(x, pars), drop = FALSE]
    dims <- dim(draws)
    matrix(draws, dims[1] * dims[2], dims[3], dimnames = list(NULL, dimnames(draws)[[3]]))
}

#' @rdname omrf_samples_methods
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_samples <- function(x, row.names = NULL, optional = FALSE, pars = NULL,
                                       ...) {
    dims <- dim(x$draws)
    out <- as.data.frame(as.matrix(x, pars = pars), check.names = FALSE)
    cbind(.chain = rep(seq_len(dims[2]), each = dims[1]),
          .iteration = rep(seq_len(dims[1]), dims[2]), out)
}

#' @rdname omrf_samples_methods
#' @exportS3Method posterior::as_draws_array
as_draws_array.omrf_samples <- function(x, ...) {
    posterior::as_draws_array(x$draws)
}

#' @rdname omrf_samples_methods
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.omrf_samples <- function(x, ...) {
    if (!requireNamespace("coda", quietly = TRUE)) {
        stop("Package `coda` is needed for as.mcmc.list(); install it first.", call. = FALSE)
    }
    chains <- lapply(seq_len(dim(x$draws)[2]), function(k) coda::mcmc(x$draws[, k, ]))
    coda::mcmc.list(chains)
}

#' @rdname omrf_samples_methods
#' @export
coef.omrf_samples <- function(object, ...) colMeans(as.matrix(object))

#' @rdname omrf_samples_methods
#' @export
vcov.omrf_samples <- function(object, ...) stats::cov(as.matrix(object))

#' @exportS3Method network_weights omrf_samples
network_weights.omrf_samples <- function(x) interaction_matrix(stats::coef(x), x$data)

#' @exportS3Method interaction_draws omrf_samples
interaction_draws.omrf_samples <- function(x) pair_draws(as.matrix(x), x$data)

# Draws of a fit share its layout.
#' @exportS3Method layout_weights omrf_samples
layout_weights.omrf_samples <- function(x) {
    if (is.null(x$estimate)) return(NextMethod())
    interaction_matrix(x$estimate, x$data)
}

# Parameter names chosen by `pars`, checked against the draws.
select_pars <- function(samples, pars) {
    names <- dimnames(samples[["draws"]])[[3]]
    if (is.null(pars)) return(names)
    if (!is.character(pars) || length(pars) == 0L || anyNA(pars)) {
        stop(sprintf("`pars` must name parameters of coef(), e.g. \"%s\".", names[1]),
             call. = FALSE)
    }
    unknown <- setdiff(pars, names)
    if (length(unknown) > 0L) {
        stop(sprintf("`pars` must name parameters of coef(), e.g. \"%s\"; unknown: %s.",
                     names[1], paste0("\"", unknown, "\"", collapse = ", ")), call. = FALSE)
    }
    pars
}

#' Plot posterior draws
#'
#' Trace plots, density plots, posterior intervals, centralities with their posterior
#' intervals, or the network of posterior-mean interactions, in base graphics.
#'
#' Trace and density plots show, by default, the four parameters that mix worst (lowest bulk
#' effective sample size); the trace's horizontal axis counts the kept draws of each chain
#' (after the warm-up and thinning), one colour per chain with a legend.
#'
#' @param x An `"omrf_samples"` object from [omrf_sample()].
#' @param type `"trace"`, `"density"` (kernel density per chain), `"intervals"` (posterior
#'   mean and equal-tailed interval per parameter, as for [plot.omrf_bootstrap()]),
#'   `"centrality"` ([plot.omrf_centrality()] of [omrf_centrality()] of the draws) or
#'   `"network"` (posterior means of the interactions, drawn as by [plot.omrf_fit()];
#'   `which = "significant"` keeps the edges whose posterior interval excludes zero).
#' @param pars Parameter names (as in `coef()`); see Details for the default.
#' @param top,order For `"intervals"`: as in [plot.omrf_bootstrap()] (`top = Inf` for all).
#' @param level Level of the intervals for `"intervals"`, `"centrality"` and
#'   `"network"`.
#' @param ... For `"network"`, arguments of [plot.omrf_fit()] (with `which` `"all"` or
#'   `"significant"`); for `"centrality"`, arguments of [omrf_centrality()] (`measures`,
#'   `communities`). Any other name is an error.
#' @return `type = "network"`: the picture's geometry, invisibly, as for [plot.omrf_fit()]
#'   (laid out as the fit's network); otherwise `x`, invisibly.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, warmup = 300, chains = 2, seed = 1)
#' plot(samples, type = "trace")
#' plot(samples, type = "density", pars = "V1--V2")
#' plot(samples, type = "intervals", pars = c("V1:1", "V2:1", "V1--V2"))
#' plot(samples, type = "network")
#' @export
plot.omrf_samples <- function(x, type = c("trace", "density", "intervals", "centrality",
                                          "network"),
                              pars = NULL, top = NULL, order = c("estimate", "abs", "name"),
                              level = 0.95, ...) {
    type <- match_choice(type, c("trace", "density", "intervals", "centrality", "network"),
                         "type")
    order <- match_choice(order, c("estimate", "abs", "name"), "order")
    check_level(level)
    if (!is.null(top)) check_top(top, Inf)
    check_plot_dots(list(...), switch(type, network = c(network_arguments, "which"),
                                      centrality = c("measures", "communities"),
                                      character(0)))
    if (type == "network") {
        dots <- list(...)
        which <- match_choice(dots$which %||% "all", c("all", "significant"), "which")
        dots$which <- NULL
        significant <- if (which == "significant") {
            limits <- draw_limits(as.matrix(x), level)
            interval_excludes_zero(limits[1, ], limits[2, ], colnames(limits), x$data)
        }
        # Laid out as the fit's network, so that it sits beside the fit's picture.
        return(invisible(network_dots(network_weights(x), dots, which, significant, level,
                                      main = "Posterior-mean network",
                                      basis = layout_weights(x))))
    }
    if (type == "centrality") {
        plot(omrf_centrality(x, level = level, ...),
             main = "Centrality")
        return(invisible(x))
    }
    if (type == "intervals") {
        draws <- as.matrix(x)
        limits <- draw_limits(draws, level)
        table <- data.frame(estimate = colMeans(draws), lower = limits[1, ],
                            upper = limits[2, ], row.names = colnames(draws))
        interactions <- colnames(draws)[interaction_positions(x$data$num_categories)]
        shown <- interval_rows(table, pars, top, order, interactions)
        draw_intervals(shown$estimate, shown$lower, shown$upper, rownames(shown),
                       xlab = sprintf("posterior mean (%s interval)", format_percent(level)),
                       main = "Posterior intervals", sub = attr(shown, "note"))
        return(invisible(x))
    }
    pars <- if (is.null(pars)) worst_mixing(x, 4L) else select_pars(x, pars)
    chains <- dim(x$draws)[2]
    if (type == "density" && dim(x$draws)[1] < 2L) {
        stop("A density plot needs at least two draws per chain; these samples have one. Use type = \"trace\" or sample more.",
             call. = FALSE)
    }
    colours <- grDevices::hcl.colors(max(chains, 2L), "Dark 3")[seq_len(chains)]
    rows <- ceiling(length(pars) / 2)
    local_par(mfrow = c(rows, min(2L, length(pars))), mar = c(4, 4, 2, 1),
              oma = c(if (chains > 1L) 1.5 else 0, 0, 0, 0), layout = TRUE)
    thin <- x$schedule$thin %||% 1L
    xlab <- if (thin > 1L) sprintf("kept draw (1 in %d iterations after warm-up)", thin) else
        "kept draw (after warm-up)"
    for (name in pars) {
        draws <- matrix(x$draws[, , name], ncol = chains)
        if (type == "trace") {
            graphics::matplot(draws, type = "l", lty = 1, col = colours, main = name,
                              xlab = xlab, ylab = "value")
        } else {
            densities <- lapply(seq_len(chains), function(k) stats::density(draws[, k]))
            graphics::plot(NULL, xlim = range(vapply(densities, function(d) range(d$x), numeric(2))),
                           ylim = c(0, max(vapply(densities, function(d) max(d$y), numeric(1)))),
                           main = name, xlab = "value", ylab = "density")
            for (k in seq_len(chains)) graphics::lines(densities[[k]], col = colours[k])
        }
    }
    if (chains > 1L) {
        graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0),
                      new = TRUE)
        graphics::plot.new()
        graphics::legend("bottom", legend = paste("chain", seq_len(chains)), col = colours,
                         lty = 1, lwd = 2, horiz = TRUE, bty = "n", cex = 0.8, xpd = NA)
    }
    invisible(x)
}

# 2 x parameters matrix of equal-tailed limits.
draw_limits <- function(draws, level) {
    probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
    apply(draws, 2, stats::quantile, probs = probs, names = FALSE)
}

# The `count` parameters with the lowest bulk effective sample size.
worst_mixing <- function(x, count) {
    names <- dimnames(x$draws)[[3]]
    ess <- vapply(names, function(name) {
        value <- tryCatch(posterior::ess_bulk(matrix(x$draws[, , name], ncol = dim(x$draws)[2])),
                          error = function(e) NA_real_)
        if (is.finite(value)) value else Inf
    }, numeric(1))
    names[order(ess)][seq_len(min(count, length(names)))]
}
