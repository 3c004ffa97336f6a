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
    structure(out, class = "omrf_comparison")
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
    interactions <- sizes$num_thresholds + seq_len(sizes$num_interactions)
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

# ---- Permutation tests -----------------------------------------------------------------------

permutation_tests <- function(coding, labels, fits, selected, prior, control, B, seed,
                              progress, level, adjust) {
    problem <- permutation_problem(coding, labels, prior, control)
    observed <- one_step_estimates(problem, problem$index)
    if (is.null(observed$estimates)) {
        stop(sprintf("The one-step refits of the observed groups failed: %s", observed$reason),
             call. = FALSE)
    }
    observed_statistics <- permutation_statistics(observed$estimates, selected, problem)
    results <- run_replicates(seq_len(B), function(b) {
        one_step_estimates(problem, sample(problem$index))
    }, seed = seed, progress = progress, label = "permutation",
    on_failure = function(reason) list(estimates = NULL, reason = reason))
    ok <- !vapply(results, function(r) is.null(r$estimates), logical(1))
    reasons <- vapply(results[!ok], `[[`, character(1), "reason")
    if (!any(ok)) {
        stop(sprintf("Every permutation's refit failed (first: %s).", reasons[1]), call. = FALSE)
    }
    null <- lapply(results[ok], function(r) permutation_statistics(r$estimates, selected,
                                                                   problem))
    exceed <- function(part) {
        counts <- Reduce(`+`, lapply(null, function(s) {
            s[[part]] >= observed_statistics[[part]] * (1 - 1e-12)
        }))
        (1 + counts) / (1 + sum(ok))
    }
    p_parameters <- exceed("parameters")
    p_global <- exceed("global")
    table <- permutation_table(fits, selected, p_parameters, level, adjust)
    global <- data.frame(test = rep(c("max_difference", "global_strength"),
                                    each = length(observed_statistics$contrasts)),
                         contrast = rep(observed_statistics$contrasts, 2L),
                         statistic = as.vector(observed_statistics$global),
                         p_value = as.vector(p_global))
    if (length(fits) == 2L) global$contrast <- NULL
    strength <- strength_table(fits, problem, exceed("strength"), adjust)
    list(table = table, global = global, strength = strength, B = B,
         failed = data.frame(permutation = which(!ok), reason = reasons),
         workers = replicate_workers())
}

# Every permutation's group estimates (parameters x groups) and statistics are held until the
# p-values are counted; lists and seeds add about 2.5 kB to each (3.2 kB measured per
# permutation of 14 parameters).
check_permutation_memory <- function(B, sizes, num_groups, selected) {
    contrasts <- choose(num_groups, 2) + (num_groups > 2L)
    per_permutation <- 8 * (sizes$num_parameters * num_groups +
                                (length(selected) + sizes$num_variables + 2) * contrasts) + 2500
    check_memory(as.double(B) * per_permutation,
                 sprintf("%s permutations of %d groups' %d parameters", format_count(B),
                         num_groups, sizes$num_parameters),
                 result_memory_limit, "the package's limit for one result")
}

# Everything a permutation needs: the codes, the group of each row, and the unpenalised
# derivatives of the pooled data at the pooled estimate, from which the largest group's
# derivatives follow by subtraction.
permutation_problem <- function(coding, labels, prior, control) {
    sizes <- coding_sizes(coding)
    codes <- unname(coding$codes)
    pooled <- run_optimizer(codes, numeric(sizes$num_parameters), sizes, prior, control, 1L,
                            NULL, NULL, derivatives = "hessian")
    start <- as.vector(pooled$argument)
    derivatives <- call_pseudolikelihood_hessian(start, codes, sizes, NULL)
    index <- as.integer(labels)
    counts <- tabulate(index, nlevels(labels))
    list(codes = codes, index = index, sizes = sizes, start = start,
         pooled_gradient = as.vector(derivatives$gradient),
         pooled_hessian = derivatives$hessian,
         prior_gradient = prior_gradient(start, sizes$num_thresholds, prior),
         prior_curvature = prior_curvature(start, sizes$num_thresholds, prior),
         num_groups = nlevels(labels), largest = which.max(counts),
         incidence = node_incidence(sizes$num_variables))
}

# Variables x pairs 0/1 matrix: a variable's strength is its row times the absolute
# interactions.
node_incidence <- function(p) {
    pairs <- which(lower.tri(diag(p)), arr.ind = TRUE)
    out <- matrix(0, p, nrow(pairs))
    out[cbind(pairs[, "row"], seq_len(nrow(pairs)))] <- 1
    out[cbind(pairs[, "col"], seq_len(nrow(pairs)))] <- 1
    out
}

# Groups by one Newton step of the penalised objective from the pooled estimate: a list
# with `estimates` (parameters x groups) or, when a group's Hessian is singular, `reason`.
one_step_estimates <- function(problem, index) {
    groups <- seq_len(problem$num_groups)
    gradient <- problem$pooled_gradient
    hessian <- problem$pooled_hessian
    parts <- vector("list", problem$num_groups)
    for (g in setdiff(groups, problem$largest)) {
        rows <- problem$codes[index == g, , drop = FALSE]
        parts[[g]] <- call_pseudolikelihood_hessian(problem$start, rows, problem$sizes, NULL)
        gradient <- gradient - as.vector(parts[[g]]$gradient)
        hessian <- hessian - parts[[g]]$hessian
    }
    parts[[problem$largest]] <- list(gradient = gradient, hessian = hessian)
    estimates <- matrix(NA_real_, length(problem$start), problem$num_groups)
    for (g in groups) {
        step <- newton_step(as.vector(parts[[g]]$gradient) - problem$prior_gradient,
                            parts[[g]]$hessian - diag(problem$prior_curvature))
        if (is.null(step)) {
            return(list(estimates = NULL, reason = "a group's penalised Hessian is not positive definite"))
        }
        estimates[, g] <- problem$start - step
    }
    list(estimates = estimates, reason = NULL)
}

# Statistics of one set of group estimates: per selected parameter and contrast the absolute
# difference (the range over groups first when there are more than two), and per contrast
# the largest absolute interaction difference and the absolute global-strength difference.
permutation_statistics <- function(estimates, selected, problem) {
    pairs <- group_pairs(problem$num_groups)
    interactions <- problem$sizes$num_thresholds + seq_len(problem$sizes$num_interactions)
    absolute <- abs(estimates[, pairs[1, ], drop = FALSE] - estimates[, pairs[2, ], drop = FALSE])
    strength <- colSums(abs(estimates[interactions, , drop = FALSE]))
    strength_difference <- abs(strength[pairs[1, ]] - strength[pairs[2, ]])
    largest <- apply(absolute[interactions, , drop = FALSE], 2L, max)
    parameters <- absolute[selected, , drop = FALSE]
    nodes <- problem$incidence %*% abs(estimates[interactions, , drop = FALSE])
    node_difference <- abs(nodes[, pairs[1, ], drop = FALSE] - nodes[, pairs[2, ], drop = FALSE])
    contrasts <- contrast_labels(seq_len(problem$num_groups))
    if (problem$num_groups > 2L) {
        range <- apply(estimates, 1L, function(v) diff(range(v)))
        parameters <- cbind(range[selected], parameters)
        largest <- c(max(range[interactions]), largest)
        strength_difference <- c(diff(range(strength)), strength_difference)
        node_difference <- cbind(apply(nodes, 1L, function(v) diff(range(v))), node_difference)
        contrasts <- c("all equal", contrasts)
    }
    list(parameters = parameters, global = cbind(largest, strength_difference),
         strength = node_difference, contrasts = contrasts)
}

# Node strengths (sums of absolute interactions) per contrast: the fits' difference and the
# permutation p-value.
strength_table <- function(fits, problem, p_values, adjust) {
    interactions <- problem$sizes$num_thresholds + seq_len(problem$sizes$num_interactions)
    nodes <- vapply(fits, function(fit) {
        drop(problem$incidence %*% abs(fit$coefficients[interactions]))
    }, numeric(problem$sizes$num_variables))
    pairs <- group_pairs(length(fits))
    difference <- nodes[, pairs[1, ], drop = FALSE] - nodes[, pairs[2, ], drop = FALSE]
    if (length(fits) > 2L) difference <- cbind(NA_real_, difference)
    variables <- fits[[1]]$data$variables
    comparison_frame(variables, names(fits),
                     list(difference = as.vector(difference), p_value = as.vector(p_values),
                          p_adjusted = as.vector(adjust_columns(p_values, adjust))))
}

permutation_table <- function(fits, selected, p_values, level, adjust) {
    parts <- group_differences(fits, selected, level, required = FALSE)
    p_adjusted <- as.vector(adjust_columns(p_values, adjust))
    comparison_frame(parts$names, names(fits),
                     c(parts$columns, list(p_value = as.vector(p_values),
                                           p_adjusted = p_adjusted,
                                           verdict = ifelse(p_adjusted < 1 - level, "different",
                                                            "inconclusive"))))
}

# p-values adjusted for multiplicity within each contrast (a column: the compared parameters
# or variables of one pair of groups, or of the omnibus test).
adjust_columns <- function(p_values, adjust) {
    p_values <- as.matrix(p_values)
    p_values[] <- apply(p_values, 2L, stats::p.adjust, method = adjust)
    p_values
}

# ---- Methods ---------------------------------------------------------------------------------

#' Summarise, print and plot a group comparison
#'
#' `summary()` returns the comparison table: a data frame (also of class
#' `"summary.omrf_comparison"`) with one row per compared parameter
#' (row names as in `coef()` of a fit; with more than two groups one row per parameter and
#' contrast, with columns `parameter` and `contrast` and the omnibus `"all equal"` first),
#' and columns `difference` (first group minus second), `lower`, `upper` (the calibrated
#' normal interval of the difference), `bayes_factor` (`"calibrated"`: invariance against a
#' difference) or `p_value` and `p_adjusted` (`"permutation"`), and `verdict` (`"different"`,
#' `"equal"` or `"inconclusive"`; see [omrf_compare()]). `as.data.frame()` gives the same table
#' with the parameter names in a first column `parameter`. `print()` of the comparison lists
#' the `top` largest differences whose verdict is `"different"`; `print()` of the summary its
#' first `max_rows` rows.
#'
#' `plot()` draws, with the package's network plot ([plot.omrf_fit()]), either the
#' difference network (one panel per pair of groups; edges whose verdict is not `"different"`
#' are left out unless `edges = "all"`) or the groups' networks side by side, on a common
#' scale of edge widths.
#'
#' @param object,x An `"omrf_comparison"` object (or its summary, for `print`).
#' @param digits Significant digits.
#' @param top Number of differing rows `print()` lists.
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @param row.names,optional Ignored (present for the generic).
#' @param type `"difference"` or `"groups"`.
#' @param edges `"different"` (only the differences with that verdict) or `"all"`.
#' @param layout `"spring"` (from the groups' average network), `"circle"` or a p x 2 matrix
#'   of positions, shared by every panel.
#' @param max_width Line width of the strongest edge over all panels.
#' @param communities `NULL`, or item groups that colour the nodes of every panel (as in
#'   [plot.omrf_fit()]).
#' @param legend Draw one legend for all panels at the right: the communities, the edge signs
#'   (for differences, the group whose interaction is larger), sample widths and, with
#'   `edges = "all"`, the verdicts' line types (different solid, inconclusive dashed, equal
#'   dotted).
#' @param ... Ignored by `summary()`, `as.data.frame()` and `print()`; `plot()` takes no other
#'   arguments.
#' @return `summary()` and `as.data.frame()`: a data frame. `print()`: `x`, invisibly.
#'   `plot()`: invisibly, the pictures' geometry as for [plot.omrf_fit()]: `nodes` (the same
#'   in every panel), `edges` of every panel (a column `panel` names it), `layout` and
#'   `legend`, the shared legend's entries.
#' @examples
#' sigma <- matrix(0, 3, 3)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' a <- omrf_simulate(300, sigma, matrix(0, 3, 1), iter = 50, seed = 1)
#' sigma[1, 2] <- sigma[2, 1] <- 0
#' b <- omrf_simulate(300, sigma, matrix(0, 3, 1), iter = 50, seed = 2)
#' comparison <- omrf_compare(rbind(a, b), group = rep(1:2, each = 300))
#' comparison
#' summary(comparison)
#' plot(comparison, type = "groups")
#' @export
summary.omrf_comparison <- function(object, ...) {
    structure(object$table, class = c("summary.omrf_comparison", "data.frame"),
              method = object$method, groups = object$groups)
}

#' @rdname summary.omrf_comparison
#' @export
print.summary.omrf_comparison <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    counts <- table(factor(x$verdict, c("different", "equal", "inconclusive")))
    cat(sprintf("Comparison of groups %s (%s): %d rows; %s\n",
                paste(attr(x, "groups"), collapse = ", "), attr(x, "method"), nrow(x),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
    print_summary_rows(x, digits, max_rows)
}

#' @rdname summary.omrf_comparison
#' @export
print.omrf_comparison <- function(x, digits = 3, top = 10L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    cat(sprintf("Comparison of %d groups' ordinal networks (%s): %s\n", length(x$groups),
                x$method, paste(sprintf("%s (n = %d)", x$groups, x$sizes), collapse = ", ")))
    table <- x$table
    if (x$method == "calibrated") {
        cat(sprintf("Calibrated normal approximation; prior on differences Cauchy(0, %s); Bayes factors of invariance against a difference (equal >= 10, different <= 1/10)\n",
                    format(x$difference_prior)))
    } else {
        cat(sprintf("Permutation tests: %d permutations (%d failed), one-step refits from the pooled estimate; different at p < %s\n",
                    x$B, nrow(x$failed), format(1 - x$level)))
        cat(adjustment_note(x), "\n", sep = "")
        print(format_table(x$global, digits), row.names = FALSE, quote = FALSE)
        strength <- x$strength
        differing <- strength[(strength$p_adjusted %||% strength$p_value) < 1 - x$level, ,
                              drop = FALSE]
        cat(sprintf("Node strengths differing at p < %s: %s\n", format(1 - x$level),
                    if (nrow(differing) == 0L) "none" else
                        paste(unique(differing$parameter %||% rownames(differing)),
                              collapse = ", ")))
    }
    counts <- table(factor(table$verdict, c("different", "equal", "inconclusive")))
    cat(sprintf("Verdicts over %d rows: %s\n", nrow(table),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
    different <- table[table$verdict == "different", , drop = FALSE]
    if (nrow(different) > 0L) {
        cat(sprintf("Largest differences (%d of %d different):\n", min(top, nrow(different)),
                    nrow(different)))
        print_rows(different[order(-abs(different$difference)), , drop = FALSE], digits, top, "")
    }
    cat("Every row: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

# How the permutation p-values were adjusted, in one line.
adjustment_note <- function(x) {
    # Comparisons made before `adjust` existed were not adjusted.
    if (is.null(x$adjust) || x$adjust == "none") return("p-values not adjusted for multiplicity (adjust = \"none\")")
    method <- switch(x$adjust, holm = "Holm's method", hochberg = "Hochberg's method",
                     hommel = "Hommel's method", bonferroni = "Bonferroni's method",
                     BH = , fdr = "the Benjamini-Hochberg method",
                     BY = "the Benjamini-Yekutieli method")
    parameters <- length(unique(x$table$parameter %||% rownames(x$table)))
    sprintf("p-values adjusted by %s over the %d compared parameters%s; verdicts use the adjusted ones",
            method, parameters, if (length(x$groups) > 2L) " of each contrast" else "")
}

#' @rdname summary.omrf_comparison
#' @export
as.data.frame.omrf_comparison <- function(x, row.names = NULL, optional = FALSE, ...) {
    table <- x$table
    if (!is.null(table$parameter)) {
        rownames(table) <- NULL
        return(table)
    }
    with_name_column(table, "parameter")
}

#' @rdname summary.omrf_comparison
#' @export
plot.omrf_comparison <- function(x, type = c("difference", "groups"),
                                 edges = c("different", "all"), layout = c("spring", "circle"),
                                 max_width = 6, ..., communities = NULL, legend = TRUE) {
    check_plot_dots(list(...), character(0))
    type <- match_choice(type, c("difference", "groups"), "type")
    edges <- match_choice(edges, c("different", "all"), "edges")
    check_number(max_width, "max_width", positive = TRUE)
    if (!is.logical(legend) || length(legend) != 1L || is.na(legend)) {
        stop("`legend` must be TRUE or FALSE.", call. = FALSE)
    }
    variables <- x$data$variables
    groups <- check_communities(communities, variables)
    colours <- node_fill(groups, length(variables), NULL)
    if (type == "groups") {
        networks <- stats::setNames(lapply(x$fits, `[[`, "interactions"),
                                    paste("Group", x$groups))
        verdicts <- NULL
        subs <- sprintf("n = %d", x$sizes)
    } else {
        differences <- difference_networks(x, edges)
        networks <- lapply(differences, `[[`, "weights")
        verdicts <- lapply(differences, `[[`, "verdict")
        subs <- vapply(differences, function(d) {
            shown <- sum(d$weights[upper.tri(d$weights)] != 0)
            if (edges == "different") sprintf("%d edges whose verdict is \"different\"", shown)
            else sprintf("all %d edges; line type by verdict", shown)
        }, character(1))
    }
    # One layout for every panel, from the groups' average network, and one width scale.
    average <- Reduce(`+`, lapply(x$fits, function(fit) abs(fit$interactions))) / length(x$fits)
    positions <- resolve_layout(layout, average)
    largest <- max(vapply(networks, function(m) max(abs(m)), numeric(1)))
    key <- if (legend) comparison_key(x, type, verdicts, groups, colours$legend)
    if (!is.null(key)) {
        key <- with_width_key(key, largest, max_width,
                              if (type == "groups") "|interaction|" else "|difference|")
    }
    saved <- local_par(layout = TRUE)
    # Panels side by side at the device's full height; the shared legend in a strip of its
    # own width at the right.
    height <- graphics::par("fin")[2]
    cex <- key_cex(key, height - 0.3)
    room <- key_size(key, cex)[1]
    count <- length(networks)
    if (is.null(key)) {
        graphics::layout(matrix(seq_len(count), 1L))
    } else {
        graphics::layout(matrix(seq_len(count + 1L), 1L),
                         widths = c(rep(1, count), graphics::lcm(2.54 * (room + 0.15))))
    }
    # layout() shrinks the characters of a page of three or more cells; the panels are large.
    graphics::par(cex = saved$cex)
    panels <- lapply(seq_along(networks), function(k) {
        lty <- if (!is.null(verdicts)) verdict_lty(verdicts[[k]]) else 1
        draw_network(networks[[k]], positions, node_colours = colours$nodes, groups = groups,
                     edge_lty = lty, main = names(networks)[k], sub = subs[k],
                     max_width = max_width, max_abs = if (largest > 0) largest else NULL)
    })
    if (!is.null(key)) {
        graphics::par(mar = c(0, 0, 0, 0))
        graphics::plot.new()
        region <- graphics::par("pin")
        graphics::plot.window(c(0, region[1]), c(0, region[2]), xaxs = "i", yaxs = "i")
        size <- key_size(key, cex)
        draw_key(key, 0.05, (region[2] + size[2]) / 2, cex)
    }
    # Panels of one size: the nodes sit alike in each.
    # A panel without edges (no difference called "different") adds no rows.
    edges <- do.call(rbind, lapply(seq_along(panels), function(k) {
        edges <- panels[[k]]$edges
        cbind(data.frame(panel = rep(names(networks)[k], nrow(edges)),
                         stringsAsFactors = FALSE), edges)
    }))
    invisible(list(nodes = panels[[1]]$nodes, edges = edges, layout = positions,
                   legend = key))
}

# Line types of a difference network by verdict: different solid, inconclusive dashed, equal
# dotted.
verdict_types <- c(different = "solid", inconclusive = "dashed", equal = "dotted")

verdict_lty <- function(verdict) {
    out <- matrix(verdict_types[verdict], nrow(verdict))
    out[is.na(out)] <- "solid"
    out
}

# The shared legend of the comparison's panels (without the width scale): communities, the
# sign of an edge (for differences: which group's interaction is larger) and, when edges of
# several verdicts are drawn, their line types.
comparison_key <- function(x, type, verdicts, groups, fills) {
    if (type == "groups") return(network_key(groups, fills))
    signs <- if (length(x$groups) == 2L) {
        sprintf("group %s - group %s %s 0", x$groups[1], x$groups[2], c(">", "<"))
    } else c("first - second > 0", "first - second < 0")
    shown <- unique(unlist(lapply(verdicts, function(v) v[upper.tri(v) & !is.na(v)])))
    lines <- intersect(names(verdict_types), shown)
    key <- network_key(groups, fills, sign_labels = signs,
                lines = if (length(lines) > 1L) lines,
                line_lty = verdict_types[lines], line_title = "Verdict")
    key$title[key$group == "sign"] <- "Sign of difference"
    key
}

# Interaction differences per pair of groups (`weights`, zero where not shown) and the verdict
# of each pair of items (`verdict`, NA where not shown).
difference_networks <- function(x, edges) {
    pairs <- group_pairs(length(x$groups))
    labels <- contrast_labels(x$groups)
    coding <- x$data
    table <- x$table
    p <- length(coding$variables)
    out <- lapply(seq_len(ncol(pairs)), function(k) {
        pars <- x$fits[[pairs[1, k]]]$coefficients - x$fits[[pairs[2, k]]]$coefficients
        matrix <- interaction_matrix(pars, coding)
        rows <- if (is.null(table$contrast)) table else
            table[table$contrast == labels[k], , drop = FALSE]
        names <- if (is.null(rows$parameter)) rownames(rows) else rows$parameter
        interactions <- names(pars)[sum(coding$num_categories - 1L) + seq_len(p * (p - 1L) / 2L)]
        verdict <- matrix(NA_character_, p, p, dimnames = dimnames(matrix))
        verdict[lower.tri(verdict)] <- rows$verdict[match(interactions, names)]
        verdict[upper.tri(verdict)] <- t(verdict)[upper.tri(verdict)]
        if (edges == "different") {
            keep <- !is.na(verdict) & verdict == "different"
            matrix[!keep] <- 0
        }
        verdict[matrix == 0] <- NA_character_
        list(weights = matrix, verdict = verdict)
    })
    stats::setNames(out, paste("Difference", labels))
}

