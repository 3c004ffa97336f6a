# Group comparison of networks: differences with calibrated uncertainty and Bayes factors of
# invariance, or permutation tests whose refits are one Newton step from the pooled estimate.

#' Compare the networks of two or more groups
#'
#' Fits one ordinal network per group, all in ONE coding (the categories of the whole data, as
#' [omrf_data()] codes them), so that parameter names and numbers of categories agree across
#' groups, and compares the groups parameter by parameter.
#'
#' A category never observed in a group keeps its threshold in that group, identified by the
#' prior alone (a warning says which); without a prior that is an error.
#'
#' @section Method "calibrated":
#' Each group's penalised estimate with its sandwich covariance ([vcov.omrf_fit()]) is the
#' normal approximation of the group's calibrated posterior. Groups are independent, so the
#' difference of a parameter between groups g and h has the approximate posterior
#' \eqn{N(\hat\theta_g - \hat\theta_h, v_g + v_h)}{N(theta_g - theta_h, v_g + v_h)}, which gives `difference`, `lower` and
#' `upper`.
#'
#' The Bayes factor of invariance (the parameter equal in the groups) against a difference is
#' the Savage-Dickey ratio \eqn{p(\delta = 0 \mid y) / p(\delta = 0)}{p(delta = 0 | y) /
#' p(delta = 0)} of the difference \eqn{\delta}{delta}. The prior on the difference is documented here: the groups share a common
#' level with a flat prior, and the group effects get a Cauchy prior centred at zero under
#' which every pairwise difference is Cauchy(0, `difference_prior`) (for more than two groups
#' a multivariate Cauchy over the effects, which sum to zero). Each group's normal
#' approximation serves as the likelihood of its value of the parameter (the group's own prior
#' is weak next to the data at the sample sizes a comparison needs). The ratio is then computed
#' exactly for that Gaussian likelihood, by one-dimensional integration over the Cauchy's
#' scale mixture of normals. With more than two groups every parameter gets an omnibus row
#' (contrast `"all equal"`, the Bayes factor of all groups equal against any difference) and one
#' row per pair of groups.
#'
#' Verdicts: `"equal"` for a Bayes factor of at least 10, `"different"` for at most 1/10,
#' otherwise `"inconclusive"`.
#'
#' @section Method "permutation":
#' The group labels are permuted `B` times. Each permutation refits every group by one Newton
#' step of the penalised pseudo-likelihood from the estimate on the pooled data (the pooled
#' derivatives are computed once, so with two groups only the smaller group's derivatives are
#' computed per permutation, the other's follow by subtraction). The observed statistics are
#' computed the same way, so the test is exact for these statistics; the reported `difference`,
#' `lower` and `upper` come from the fully converged fits and their calibrated covariances.
#' Tests: per parameter the absolute difference (more than two groups: also the range over
#' groups, contrast `"all equal"`); in `$global`, `"max_difference"` (the largest absolute
#' interaction difference) and `"global_strength"` (the absolute difference of the sums of
#' absolute interactions). p-values are \eqn{(1 + c) / (1 + B)} with c the number of
#' permutations whose statistic is at least the observed one, so never 0. Node strengths (each
#' variable's sum of absolute interactions) are tested the same way, in `$strength`. Each
#' parameter's and each node strength's p-value is reported as it is (`p_value`) and adjusted
#' for multiplicity (`p_adjusted`) by [stats::p.adjust()] with method `adjust` (Holm's by
#' default), over the compared parameters (or variables) of each contrast; the two global
#' tests are single tests per contrast and are not adjusted. The verdict is `"different"` when
#' the adjusted p-value is below `1 - level`, otherwise `"inconclusive"` (a permutation test
#' cannot show equality); `print()` says how the p-values were adjusted.
#'
#' @section Measured behaviour:
#' From `bench/compare.R`, on 200 pairs of data sets drawn from one network (8 items with 4
#' categories) at 300 and again at 1,000 rows per group: the calibrated 95% intervals covered
#' the zero difference for 94.5% and 94.6% of the 5,600 edge differences, the verdict
#' `"different"` fired on 0.2% and 0.1% of them (`"equal"` on 36% and 78%), and the
#' permutation tests (200 permutations) rejected at 5% for 6.0% (largest difference) and
#' 4.5% (global strength) of the 400 pairs and for 5.1% of the edges. With one edge differing
#' by 0.15 at 500 rows per group, the calibrated interval excluded zero in 49% of 100 pairs,
#' the permutation edge test rejected in 47% and the sandwich Wald test of unpenalised fits in
#' 48%; the stricter verdict `"different"` fired in 9%. On a model of three items the Bayes
#' factor was within 6% of the exact likelihood's when \eqn{|z| < 2} and within 20% up to
#' \eqn{|z| = 3.7}.
#'
#' @section Computing:
#' Permutations run through [future.apply::future_lapply()] on the [future::plan()] in force,
#' with parallel-safe streams from `seed`: a given `seed` gives the same p-values under every
#' plan. Progress is reported through \pkg{progressr}.
#'
#' @param data A matrix or data frame of ordinal responses (with the grouping column when
#'   `group` names one), or an [omrf_data()] object.
#' @param group The name of the grouping column of `data`, or a vector or factor with one
#'   group per row of `data`. Groups are ordered by factor level, otherwise sorted; any value,
#'   the empty string too, is a group label. Rows with a missing group, and rows with missing
#'   responses (also those an [omrf_data()] object kept), are dropped with their labels and a
#'   message.
#' @param prior An [omrf_prior()] object for every group's fit, or `NULL` (no prior).
#' @param method `"calibrated"` or `"permutation"`.
#' @param B Number of permutations (`"permutation"` only).
#' @param difference_prior Scale of the Cauchy prior, centred at zero, on the difference of a
#'   parameter between two groups (`"calibrated"` only).
#' @param parameters Parameters to compare: `"interactions"` (default), `"thresholds"` or
#'   `"all"`.
#' @param level Level of the intervals; `1 - level` is the permutation tests' threshold.
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#'   Used by `"permutation"` only; the calibrated method draws no random numbers.
#' @param progress Report the permutations' progress.
#' @param control Optimiser settings, as for [omrf_fit()].
#' @param adjust Adjustment of the permutation p-values for multiplicity, one of
#'   [stats::p.adjust.methods] (`"permutation"` only): `"holm"` (default), `"hochberg"`,
#'   `"hommel"`, `"bonferroni"`, `"BH"`, `"BY"`, `"fdr"` or `"none"`.
#' @return An object of class `"omrf_comparison"`: a list with `table` (the data frame that
#'   `summary()` returns), `global` (permutation: one row per global test with `statistic` and
#'   `p_value`; `NULL` for `"calibrated"`), `strength` (permutation: per variable, the
#'   difference of the node strengths between the fits, its `p_value` and `p_adjusted`),
#'   `fits` (the
#'   groups' `"omrf_fit"` objects),
#'   `groups`, `sizes` (rows per group), `method`, `B`, `failed` (permutations whose refit
#'   failed, excluded from the counts), `workers`, `difference_prior`, `level`, `adjust`,
#'   `prior`,
#'   `data` (the shared coding), `seed` and `call`.
#' @seealso [summary.omrf_comparison()], [plot.omrf_comparison()], [omrf_fit()].
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.6
#' sigma[3, 4] <- sigma[4, 3] <- 0.4
#' a <- omrf_simulate(400, sigma, matrix(0, 4, 2), iter = 50, seed = 1)
#' sigma[3, 4] <- sigma[4, 3] <- -0.2
#' b <- omrf_simulate(400, sigma, matrix(0, 4, 2), iter = 50, seed = 2)
#' both <- data.frame(rbind(a, b), group = rep(c("a", "b"), each = 400))
#' comparison <- omrf_compare(both, "group")
#' comparison
#' summary(comparison)
#' permuted <- omrf_compare(both, "group", method = "permutation", B = 100, seed = 1)
#' permuted$global
#' plot(comparison)
#' @export
omrf_compare <- function(data, group, prior = omrf_prior(),
                         method = c("calibrated", "permutation"), B = 1000L,
                         difference_prior = 1, parameters = c("interactions", "thresholds", "all"),
                         level = 0.95, seed = NULL, progress = interactive(), control = list(),
                         adjust = "holm") {
    call <- match.call()
    if (missing(group)) {
        stop("`group` is missing: give the name of the grouping column of `data` or a vector with one group per row.",
             call. = FALSE)
    }
    method <- match_choice(method, c("calibrated", "permutation"), "method")
    parameters <- match_choice(parameters, c("interactions", "thresholds", "all"), "parameters")
    check_prior(prior)
    B <- check_count(B, "B", minimum = 1L)
    check_number(difference_prior, "difference_prior", positive = TRUE)
    if (difference_prior < 1e-6 || difference_prior > 1e6) {
        stop(sprintf("`difference_prior` is %s; it must be between 1e-06 and 1e+06, where the Bayes factors' integrals hold.",
                     format(difference_prior)), call. = FALSE)
    }
    check_level(level)
    check_seed(seed)
    check_flag(progress, "progress")
    adjust <- match_choice(adjust, stats::p.adjust.methods, "adjust")
    control <- omrf_control_list(control)
    local_seed(seed)
    split <- split_groups(data, group)
    coding <- omrf_data(split$data)
    dropped <- incomplete_rows(split$data, coding)
    labels <- if (length(dropped) > 0L) droplevels(split$group[-dropped]) else split$group
    sizes <- coding_sizes(coding)
    check_group_sizes(labels, sizes$num_parameters)
    selected <- selected_parameters(parameters, sizes)
    if (method == "permutation") check_permutation_memory(B, sizes, nlevels(labels), selected)
    check_group_categories(coding, labels, prior)
    fits <- lapply(stats::setNames(levels(labels), levels(labels)), function(g) {
        fit_group(coding, labels == g, g, prior, control, call)
    })
    out <- list(method = method, groups = levels(labels), sizes = c(table(labels)), fits = fits,
                global = NULL, strength = NULL, B = NULL, failed = NULL, workers = NULL,
                difference_prior = difference_prior, parameters = parameters, level = level,
                adjust = if (method == "permutation") adjust, prior = prior, data = coding,
                seed = seed, call = call)
    if (method == "calibrated") {
        out$table <- calibrated_table(fits, selected, difference_prior, level)
    } else {
        permuted <- permutation_tests(coding, labels, fits, selected, prior, control, B, seed,
                                      progress, level, adjust)
        out[names(permuted)] <- permuted
    }
    validate_omrf_comparison(structure(out, class = "omrf_comparison"))
}

validate_omrf_comparison <- function(x) {
    validate_object(x, "omrf_comparison", c("method", "groups", "fits", "table", "data"),
                    function(x) {
        list("`fits` has one fit per group" = length(x$fits) == length(x$groups),
             "`table` is a data frame" = is.data.frame(x$table))
    })
}

# ---- Groups and the shared coding ------------------------------------------------------------

# The response columns and the group factor, rows with a missing group removed.
split_groups <- function(data, group) {
    if (!is.data.frame(data) && !is.matrix(data) && !inherits(data, "omrf_data")) {
        stop("`data` must be a matrix, a data frame or an omrf_data() object, not ",
             describe_class(data), ".", call. = FALSE)
    }
    rows <- if (inherits(data, "omrf_data")) nrow(data$codes) else NROW(data)
    if (is.character(group) && length(group) == 1L && rows != 1L) {
        if (inherits(data, "omrf_data") || is.null(colnames(data)) ||
            !group %in% colnames(data)) {
            stop(sprintf("`group` names no column of `data`: \"%s\".", group), call. = FALSE)
        }
        values <- if (is.data.frame(data)) data[[group]] else data[, group]
        data <- data[, colnames(data) != group, drop = FALSE]
    } else {
        ok <- is.atomic(group) && is.null(dim(group))
        if (!ok) {
            stop("`group` must be the name of a column of `data` or a vector with one group per row.",
                 call. = FALSE)
        }
        if (length(group) != rows) {
            stop(sprintf("`group` has %d values but `data` has %d rows; give one group per row.",
                         length(group), rows), call. = FALSE)
        }
        values <- group
    }
    if (inherits(data, "omrf_data") && anyNA(values)) {
        stop("`group` has missing values; with an omrf_data() object every row needs a group.",
             call. = FALSE)
    }
    present <- !is.na(values)
    if (!all(present)) {
        message(sprintf("Removed %d of %d rows with a missing group.", sum(!present),
                        length(present)))
        data <- data[present, , drop = FALSE]
        values <- values[present]
    }
    list(data = data, group = droplevels(as.factor(values)))
}

# Rows of `data` that its coding dropped for missing responses (omrf_data() says how many), so
# that their group labels go with them. An omrf_data() object that kept missing cells loses its
# incomplete rows; its earlier drops are not among its rows.
incomplete_rows <- function(data, coding) {
    if (!inherits(data, "omrf_data")) return(coding$dropped_rows)
    if (!has_missing(data)) return(integer(0))
    which(rowSums(data$missing) > 0L)
}

check_group_sizes <- function(labels, num_parameters) {
    counts <- table(labels)
    if (length(counts) < 2L) {
        stop(sprintf("`group` must have at least two groups; it has one (\"%s\").",
                     names(counts)[1]), call. = FALSE)
    }
    small <- counts <= num_parameters
    if (any(small)) {
        stop(sprintf("Group \"%s\" has %d rows; every group needs more rows than the model's %d parameters.",
                     names(counts)[small][1], counts[small][1], num_parameters), call. = FALSE)
    }
    invisible(counts)
}

# A category never observed in a group leaves its threshold there to the prior.
check_group_categories <- function(coding, labels, prior) {
    absent <- unlist(lapply(levels(labels), function(g) {
        codes <- coding$codes[labels == g, , drop = FALSE]
        unlist(lapply(seq_along(coding$variables), function(j) {
            missing <- setdiff(seq_len(coding$num_categories[j]) - 1L, codes[, j])
            if (length(missing) > 0L) {
                sprintf("group \"%s\": %s = %s", g, coding$variables[j],
                        paste(coding$labels[[j]][missing + 1L], collapse = ", "))
            }
        }))
    }))
    if (length(absent) == 0L) return(invisible())
    if (is.null(prior)) {
        stop(sprintf("Categories never observed in a group (%s): without a prior their thresholds cannot be estimated; give a prior (prior = omrf_prior()).",
                     paste(absent, collapse = "; ")), call. = FALSE)
    }
    warning(sprintf("Categories never observed in a group (%s): their thresholds there are identified by the prior only.",
                    paste(absent, collapse = "; ")), call. = FALSE)
}

selected_parameters <- function(parameters, sizes) {
    thresholds <- seq_len(sizes$num_thresholds)
    interactions <- interaction_positions(sizes$num_categories)
    switch(parameters, interactions = interactions, thresholds = thresholds,
           all = c(thresholds, interactions))
}

# One group's fit in the shared coding, as omrf_fit() would return it.
fit_group <- function(coding, rows, name, prior, control, call) {
    coding$codes <- coding$codes[rows, , drop = FALSE]
    coding$dropped_rows <- integer(0)
    sizes <- coding_sizes(coding)
    names <- parameter_names(coding$variables, coding$num_categories)
    raw <- tryCatch(run_optimizer(coding$codes, numeric(sizes$num_parameters), sizes, prior,
                                  control, 1L, NULL, NULL),
                    error = function(e) {
                        stop(sprintf("The fit of group \"%s\" failed: %s", name,
                                     conditionMessage(e)), call. = FALSE)
                    })
    withCallingHandlers(
        new_omrf_fit(raw, coding, sizes, names, prior, control, 1L, NULL, NULL, call),
        warning = function(w) {
            warning(sprintf("Group \"%s\": %s", name, conditionMessage(w)), call. = FALSE)
            invokeRestart("muffleWarning")
        })
}

# Pairs of groups, one column each, in the order (1, 2), (1, 3), ..., (2, 3), ...
group_pairs <- function(num_groups) utils::combn(num_groups, 2L)

contrast_labels <- function(groups) {
    pairs <- group_pairs(length(groups))
    paste(groups[pairs[1, ]], "-", groups[pairs[2, ]])
}

# The comparison table: one row per parameter, or with more than two groups one row per
# parameter and contrast (the omnibus first).
comparison_frame <- function(names, groups, columns) {
    num_contrasts <- length(columns$difference) / length(names)
    if (length(groups) == 2L) {
        return(data.frame(columns, row.names = names))
    }
    contrast <- rep(c("all equal", contrast_labels(groups)), each = length(names))
    parameter <- rep(names, times = num_contrasts)
    frame <- data.frame(parameter = parameter, contrast = contrast, columns,
                        row.names = paste0(parameter, " (", contrast, ")"))
    frame[order(match(frame$parameter, names)), , drop = FALSE]
}

# ---- Calibrated comparison -------------------------------------------------------------------

calibrated_table <- function(fits, selected, scale, level) {
    parts <- group_differences(fits, selected, level, required = TRUE)
    pairs <- group_pairs(length(fits))
    log_bf <- vapply(seq_len(ncol(pairs)), function(k) {
        log_invariance_factor(parts$difference[, k], parts$spread[, k]^2, scale)
    }, numeric(length(selected)))
    log_bf <- matrix(log_bf, ncol = ncol(pairs))
    if (length(fits) > 2L) {
        omnibus <- vapply(seq_along(selected), function(e) {
            log_invariance_omnibus(parts$estimates[e, ], parts$variances[e, ], scale)
        }, numeric(1))
        log_bf <- cbind(omnibus, log_bf)
    }
    bayes_factor <- exp(as.vector(log_bf))
    comparison_frame(parts$names, names(fits),
                     c(parts$columns, list(bayes_factor = bayes_factor,
                                           verdict = bayes_verdict(bayes_factor))))
}

# Estimates and calibrated variances of the selected parameters (parameters x groups), and
# per contrast the differences with their normal intervals (`columns`; with more than two
# groups the omnibus column first, empty). Without `required`, a group whose covariance does
# not exist gets NA intervals instead of an error.
group_differences <- function(fits, selected, level, required) {
    estimates <- vapply(fits, function(fit) unname(fit$coefficients[selected]),
                        numeric(length(selected)))
    # By position: a group may be labelled "", which no name lookup finds.
    variances <- vapply(seq_along(fits), function(g) {
        covariance <- tryCatch(stats::vcov(fits[[g]]), error = function(e) {
            if (required) {
                stop(sprintf("Group \"%s\": %s", names(fits)[g], conditionMessage(e)),
                     call. = FALSE)
            }
            NULL
        })
        if (is.null(covariance)) rep(NA_real_, length(selected)) else
            unname(diag(covariance)[selected])
    }, numeric(length(selected)))
    estimates <- matrix(estimates, ncol = length(fits))
    variances <- matrix(variances, ncol = length(fits))
    pairs <- group_pairs(length(fits))
    difference <- estimates[, pairs[1, ], drop = FALSE] - estimates[, pairs[2, ], drop = FALSE]
    spread <- sqrt(variances[, pairs[1, ], drop = FALSE] + variances[, pairs[2, ], drop = FALSE])
    z <- stats::qnorm(1 - (1 - level) / 2)
    shown <- difference
    shown_spread <- spread
    if (length(fits) > 2L) {
        shown <- cbind(NA_real_, difference)
        shown_spread <- cbind(NA_real_, spread)
    }
    list(names = names(fits[[1]]$coefficients)[selected], estimates = estimates,
         variances = variances, difference = difference, spread = spread,
         columns = list(difference = as.vector(shown),
                        lower = as.vector(shown - z * shown_spread),
                        upper = as.vector(shown + z * shown_spread)))
}

bayes_verdict <- function(bayes_factor) {
    ifelse(bayes_factor >= 10, "equal", ifelse(bayes_factor <= 1 / 10, "different",
                                                "inconclusive"))
}

# Log Bayes factor of delta = 0 against delta ~ Cauchy(0, scale), for estimates
# `difference` with normal variances `variance` (vectorised over parameters).
log_invariance_factor <- function(difference, variance, scale) {
    vapply(seq_along(difference), function(e) {
        -log_difference_evidence(difference[e] / sqrt(2), variance[e] / 2, scale^2 / 2)
    }, numeric(1))
}

# The omnibus version for G groups: the contrasts of the estimates on an orthonormal basis
# orthogonal to the common level, whose effects have a multivariate Cauchy prior with every
# pairwise difference Cauchy(0, scale).
log_invariance_omnibus <- function(estimates, variances, scale) {
    basis <- contrast_basis(length(estimates))
    covariance <- basis %*% (variances * t(basis))
    eigen_decomposition <- eigen(covariance, symmetric = TRUE)
    rotated <- drop(crossprod(eigen_decomposition$vectors, basis %*% estimates))
    -log_difference_evidence(rotated, eigen_decomposition$values, scale^2 / 2)
}

# Rows: an orthonormal basis of the contrasts (orthogonal to the vector of ones).
contrast_basis <- function(num_groups) {
    helmert <- stats::contr.helmert(num_groups)
    t(helmert) / sqrt(colSums(helmert^2))
}

# log of E_g[N(u; 0, diag(lambda) + g k I)] / N(u; 0, diag(lambda)) over g ~ inverse-gamma
# (1/2, 1/2), the scale mixture that makes N(0, g k I) a Cauchy of scale sqrt(k); u are
# independent coordinates with variances lambda under the null. Integrated in t = log g with
# the peak shifted out so that overwhelming evidence neither overflows nor underflows.
log_difference_evidence <- function(u, lambda, k) {
    integrand_log <- function(t) {
        g <- exp(t)
        total <- lambda %o% rep(1, length(t)) + k * rep(g, each = length(lambda))
        ratio <- colSums(matrix(-0.5 * log(total / lambda) +
                                    0.5 * (u^2 / lambda) - 0.5 * (u^2 / total),
                                nrow = length(lambda)))
        ratio - 0.5 * log(2 * pi) - 0.5 * t - 1 / (2 * g)
    }
    peak <- stats::optimize(integrand_log, c(-40, 40), maximum = TRUE)
    top <- peak$objective
    f <- function(t) exp(integrand_log(t) - top)
    lower <- stats::integrate(f, -Inf, peak$maximum, rel.tol = 1e-8)$value
    upper <- stats::integrate(f, peak$maximum, Inf, rel.tol = 1e-8)$value
    top + log(lower + upper)
}
