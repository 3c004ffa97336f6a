# Methods of fitted networks: estimates, uncertainty, summaries and prediction.

#' Print a fitted ordinal network
#'
#' A compact view that stays short at any number of items: the sizes of the fit, its
#' convergence, and the interaction matrix when there are at most `max_matrix` variables,
#' otherwise the `top` strongest interactions, with where to find the rest.
#'
#' @param x An `"omrf_fit"` object.
#' @param digits Significant digits.
#' @param top Number of strongest interactions listed for a larger network.
#' @param max_matrix Largest number of variables whose interaction matrix and thresholds
#'   are printed whole.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' print(fit)
#' @export
print.omrf_fit <- function(x, digits = 3, top = 10L, max_matrix = 8L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    max_matrix <- check_count(max_matrix, "max_matrix", minimum = 0L)
    coding <- x$data
    p <- length(coding$variables)
    cat(sprintf("Ordinal MRF, %s pseudo-likelihood fit: %d observations, %d variables, %d parameters (%d thresholds, %d interactions)\n",
                if (is.null(x$prior)) "unpenalised" else "penalised", nobs(x), p,
                length(x$coefficients), sum(coding$num_categories - 1L), p * (p - 1L) / 2L))
    print_convergence(x$convergence)
    if (p <= max_matrix) {
        cat("\nInteractions:\n")
        print_signif_matrix(x$interactions, digits)
        cat("\nThresholds:\n")
        print_signif_matrix(x$thresholds, digits, na.print = "")
    } else {
        strongest <- strongest_interactions(x$interactions, top)
        cat(sprintf("\nStrongest %d of %d interactions:\n", nrow(strongest), p * (p - 1L) / 2L))
        print(format_table(strongest, digits), row.names = FALSE, quote = FALSE)
    }
    cat("Every parameter with standard error, z and p-value: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

# The `top` interactions of largest absolute value, as a table of pairs.
strongest_interactions <- function(interactions, top) {
    strongest <- strongest_pairs(interactions, top)
    data.frame(pair = strongest$names, interaction = strongest$values)
}

print_convergence <- function(convergence) {
    if (convergence$converged) {
        cat(sprintf("Converged: objective %s, largest gradient entry %s, Newton step %s\n",
                    format(convergence$objective, digits = 8),
                    format(signif(convergence$max_gradient, 2)),
                    format(signif(convergence$max_newton_step, 2))))
    } else {
        cat("NOT CONVERGED: ", convergence$message, "\n", sep = "")
    }
}

#' Estimates, covariance and intervals of a fitted ordinal network
#'
#' `coef()` returns the estimates in the model's parameter order: first the thresholds,
#' named `"<variable>:<k>"` for category k = 1..K_j-1 (category 0 is the reference), variable
#' by variable; then the interactions, named `"<variable a>--<variable b>"` with a the earlier
#' column, pairs taken column by column of the lower triangle (V1--V2, V1--V3, ..., V2--V3,
#' ...). `vcov()` gives the sandwich covariance by default, which stays valid when the
#' pseudo-likelihood is misspecified, or the inverse Hessian of the penalised objective.
#' Parameters pinned by `structure` or held by `fixed` were not estimated and get `NA`
#' variances.
#'
#' With a prior, the sandwich is calibrated: \eqn{(S^{-1} - D)^{-1}}, the pseudo-likelihood
#' sandwich \eqn{S = H_0^{-1} F H_0^{-1}} (unpenalised Hessian \eqn{H_0}, score information
#' \eqn{F}) combined with the prior's curvature \eqn{D}. A Cauchy slab that is narrow beside
#' an interaction's spread curves the penalised objective downwards away from zero, and
#' \eqn{S^{-1} - D} can then be indefinite at an estimate that is a genuine minimum. There
#' the sandwich of the penalised estimator, \eqn{(H_0 - D)^{-1} F (H_0 - D)^{-1}}, is given
#' instead; it exists at every minimum. `fit$derivatives$sandwich_form` says which
#' (`"calibrated"` or `"penalised"`); without a prior the two agree.
#'
#' @param object An `"omrf_fit"` object.
#' @param type `"sandwich"` (default) or `"hessian"`.
#' @param parm Parameters (names or positions); all by default.
#' @param level Confidence level.
#' @param ... Ignored.
#' @return `coef()`: a named numeric vector. `vcov()`: a matrix with dimnames
#'   `names(coef(object))`. `confint()`: a matrix of Wald limits, one row per parameter.
#'   `nobs()`: the number of observations used.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' confint(fit, level = 0.9)
#' nobs(fit)
#' @name omrf_fit_methods
NULL

#' @rdname omrf_fit_methods
#' @importFrom stats coef
#' @export
coef.omrf_fit <- function(object, ...) object$coefficients

#' @rdname omrf_fit_methods
#' @importFrom stats vcov
#' @export
vcov.omrf_fit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match_choice(type, c("sandwich", "hessian"), "type")
    free <- object$free
    names <- names(object$coefficients)
    out <- matrix(NA_real_, length(names), length(names), dimnames = list(names, names))
    if (!any(free)) return(out)  # everything held: nothing was estimated
    out[free, free] <- if (type == "sandwich") {
        curvature <- prior_curvature(object$coefficients, sum(object$data$num_categories - 1L),
                                     object$prior)
        restricted_sandwich(object$derivatives, free, curvature)
    } else {
        inverse_hessian(object$derivatives$hessian[free, free, drop = FALSE])
    }
    out
}

# The core's sandwich covers every parameter; with pinned or held ones it is rebuilt on the
# estimated block the way the fit builds it: H0^-1 F H0^-1 from the unpenalised Hessian H0,
# then (S^-1 - D)^-1 with the prior curvature D when there is a prior, or, where that
# precision is not positive definite (a slab narrower than the sandwich's spread), the
# penalised estimator's sandwich (H - D)^-1 F (H - D)^-1 (see full_derivatives()).
restricted_sandwich <- function(derivatives, free, prior_curvature) {
    if (all(free)) return(derivatives$sandwich)
    curvature <- prior_curvature[free]
    hessian <- derivatives$hessian[free, free, drop = FALSE]
    information <- derivatives$information[free, free, drop = FALSE]
    unpenalised <- hessian + diag(curvature, sum(free))
    h_inv <- inverse_hessian(unpenalised)
    out <- h_inv %*% information %*% h_inv
    if (any(curvature != 0)) {
        calibrated <- call_symmetric_inverse(inverse_hessian(out) - diag(curvature, sum(free)))
        if (is.null(calibrated)) {
            p_inv <- inverse_hessian(hessian)
            out <- p_inv %*% information %*% p_inv
        } else {
            out <- calibrated
        }
    }
    out
}

# The compiled factorisation: chol() and chol2inv() run on R's reference BLAS by default,
# about 40 s at 5,050 parameters against a few seconds.
inverse_hessian <- function(hessian) {
    out <- call_symmetric_inverse(hessian)
    if (is.null(out)) {
        stop("The Hessian at the estimate is not positive definite, so no covariance is available; refit with a prior or check the data.",
             call. = FALSE)
    }
    dimnames(out) <- dimnames(hessian)
    out
}

#' @rdname omrf_fit_methods
#' @importFrom stats confint
#' @export
confint.omrf_fit <- function(object, parm, level = 0.95, type = c("sandwich", "hessian"),
                             ...) {
    check_level(level)
    estimate <- object$coefficients
    names <- names(estimate)
    if (!missing(parm)) {
        ok <- length(parm) > 0L && ((is.character(parm) && all(parm %in% names)) ||
            (is.numeric(parm) && all(parm %in% seq_along(names))))
        if (!ok) stop("`parm` must name parameters of coef(object) or give their positions.",
                      call. = FALSE)
        names <- if (is.character(parm)) parm else names[parm]
    }
    se <- sqrt(diag(stats::vcov(object, type = type)))[names]
    z <- stats::qnorm(1 - (1 - level) / 2)
    tail <- format_percent(c((1 - level) / 2, 1 - (1 - level) / 2))
    out <- cbind(estimate[names] - z * se, estimate[names] + z * se)
    dimnames(out) <- list(names, tail)
    out
}

#' @rdname omrf_fit_methods
#' @importFrom stats nobs
#' @export
nobs.omrf_fit <- function(object, ...) nrow(object$data$codes)

format_percent <- function(probs) paste(format(100 * probs, trim = TRUE, digits = 3), "%")

# ---- Summary ---------------------------------------------------------------------------------

#' Summarise a fitted ordinal network
#'
#' A table with the estimate, standard error, z value, two-sided p-value and Wald interval
#' of every parameter, with the convergence information of the fit. The p-values and
#' intervals use the same reference distribution as [confint()]: the standard normal, or for
#' a fit by multiple imputation Student's t with Rubin's degrees of freedom (then `df` is a
#' column of the table). `print()` shows the first `max_rows` rows of the part `type`
#' chooses, so that a network of 25 items can be read a part at a time; the table in the
#' returned object always holds every parameter, and `as.data.frame()` of the fit gives it
#' with the parameter names as a column.
#'
#' @param object An `"omrf_fit"` object.
#' @param type Which parameters to print: `"all"` (default), `"interactions"` or
#'   `"thresholds"`. For compatibility, `"sandwich"` or `"hessian"` here set `se` instead.
#' @param level Confidence level of the intervals.
#' @param se Standard errors from the `"sandwich"` (default) or the inverse `"hessian"`.
#' @param x A `"summary.omrf_fit"` object, or for `as.data.frame()` an `"omrf_fit"` object.
#' @param digits Significant digits.
#' @param max_rows Largest number of rows printed (`Inf` for all).
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored; for `as.data.frame()`, passed to `summary()` (`level`, `se`).
#' @return `summary()`: an object of class `"summary.omrf_fit"` with the table
#'   `coefficients` (a data frame with columns `estimate`, `std_error`, `z`, `p_value`,
#'   `lower`, `upper` (and `df` for an imputed fit) and row names as in `coef()`, every
#'   parameter whatever `type`), `convergence`, `type`, `se`, `level`, `nobs`, and the
#'   prior. Parameters pinned or held by the fit have `NA` uncertainty. `as.data.frame()`:
#'   the same table with a first column `parameter` instead of row names.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' summary(fit)
#' summary(fit, type = "interactions", se = "hessian", level = 0.9)
#' as.data.frame(fit)
#' @export
summary.omrf_fit <- function(object, type = c("all", "interactions", "thresholds"),
                             level = 0.95, se = c("sandwich", "hessian"), ...) {
    if (is.character(type) && length(type) == 1L && type %in% c("sandwich", "hessian")) {
        se <- type
        type <- "all"
    }
    type <- match_choice(type, c("all", "interactions", "thresholds"), "type")
    se <- match_choice(se, c("sandwich", "hessian"), "se")
    check_level(level)
    estimate <- object$coefficients
    std_error <- sqrt(diag(stats::vcov(object, type = se)))
    z <- estimate / std_error
    # An imputed fit's reference is Rubin's t, as in its confint(); df = Inf is the normal.
    df <- if (inherits(object, "omrf_imputed_fit")) object$imputation$df else Inf
    quantile <- stats::qt(1 - (1 - level) / 2, df = df)
    table <- data.frame(estimate = estimate, std_error = std_error, z = z,
                        p_value = 2 * stats::pt(-abs(z), df = df),
                        lower = estimate - quantile * std_error,
                        upper = estimate + quantile * std_error,
                        row.names = names(estimate))
    if (inherits(object, "omrf_imputed_fit")) table$df <- unname(df)
    structure(list(coefficients = table, convergence = object$convergence, type = type,
                   se = se, level = level, nobs = nobs(object),
                   variables = object$data$variables,
                   num_thresholds = sum(object$data$num_categories - 1L),
                   prior = object$prior, call = object$call,
                   reference = if (all(is.infinite(df))) "normal" else "t"),
              class = "summary.omrf_fit")
}

#' @rdname summary.omrf_fit
#' @export
print.summary.omrf_fit <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    table <- x$coefficients
    cat(sprintf("Ordinal MRF fit: %d observations, %d variables, %d parameters\n", x$nobs,
                length(x$variables), nrow(table)))
    if (is.null(x$prior)) {
        cat("Unpenalised pseudo-likelihood\n")
    } else {
        cat(sprintf("Prior: thresholds beta-prime(%s, %s), interactions Cauchy(%s, %s)\n",
                    format(x$prior$threshold_alpha), format(x$prior$threshold_beta),
                    format(x$prior$interaction_location), format(x$prior$interaction_scale)))
    }
    print_convergence(x$convergence)
    # Objects from before `se` existed kept the standard-error choice in `type`.
    se <- x$se %||% x$type
    type <- if (is.null(x$se)) "all" else x$type
    cat(sprintf("Standard errors: %s; intervals: %s Wald; p-values: two-sided, %s\n",
                if (se == "sandwich") "sandwich" else "inverse Hessian",
                format_percent(x$level),
                if (identical(x$reference, "t")) "Student t with Rubin's df" else "normal"))
    thresholds <- seq_len(x$num_thresholds %||% 0L)
    rows <- switch(type, all = seq_len(nrow(table)), thresholds = thresholds,
                   interactions = setdiff(seq_len(nrow(table)), thresholds))
    if (type != "all") {
        cat(sprintf("%s (%d of %d parameters; type = \"all\" shows every one):\n",
                    if (type == "thresholds") "Thresholds" else "Interactions", length(rows),
                    nrow(table)))
    }
    print_rows(table[rows, , drop = FALSE], digits, max_rows,
               "print(x, max_rows = Inf), or x$coefficients")
    invisible(x)
}

#' @rdname summary.omrf_fit
#' @export
as.data.frame.omrf_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
    with_name_column(summary(x, ...)$coefficients, "parameter")
}

# ---- Prediction ------------------------------------------------------------------------------

#' Predict each variable from the others
#'
#' Uses the model's full conditionals: for every observation and variable, the distribution of
#' that variable's categories given the observed values of all the others.
#'
#' @param object An `"omrf_fit"` object.
#' @param newdata `NULL` for the fitted data, or a matrix or data frame with the fitted
#'   variables as columns, in the labels of the fitted data (levels or values).
#' @param type `"prob"`: a list with one matrix per variable, observations by categories
#'   (columns named by the category labels), rows summing to one; `"class"`: a data frame of
#'   the most probable categories as ordered factors with the fitted labels; `"expected"`: a
#'   matrix of expected scores on the code scale 0..K_j-1; `"impute"`: the missing cells
#'   (`NA` in `newdata`, or those kept by `na_action = "keep"`) given the observed cells of
#'   their row, see Details.
#' @param ... For `type = "impute"`: `output` (`"prob"`, `"class"` or `"draws"`), `draws`
#'   (number of completed data sets, default 5), `max_patterns` (default 4096), `sweeps`
#'   (default 200) and `seed` (`NULL` or a whole number, as for [omrf_fit()]). Ignored
#'   otherwise.
#' @details With `type = "impute"` every row's missing items get their joint conditional
#'   distribution given the row's observed items under the fitted model. It is computed
#'   exactly, by summing over every completion, for rows whose missing items have at most
#'   `max_patterns` completions, and by Gibbs sampling over the missing items otherwise
#'   (20 sweeps discarded, then `sweeps` sweeps whose full conditionals are averaged).
#'   `output = "prob"` gives, like `type = "prob"`, one matrix per variable with the
#'   marginal probabilities of each cell's categories (an observed cell has probability one
#'   on its category); `"class"` the data with every missing cell set to its most probable
#'   category; `"draws"` a list of `draws` completed data sets drawn from the joint
#'   conditional. The result carries the attribute `"missing"`, the mask of the cells that
#'   were missing.
#' @return As described for `type`. Except for `type = "impute"`, the result carries the
#'   attribute `"predictability"`, the data frame of [omrf_predictability()] for the same
#'   data.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 1, 1, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' probabilities <- predict(fit, type = "prob")
#' head(probabilities$V1)
#' head(predict(fit, type = "class"))
#' attr(predict(fit, type = "expected"), "predictability")
#' @importFrom stats predict
#' @export
predict.omrf_fit <- function(object, newdata = NULL,
                             type = c("prob", "class", "expected", "impute"), ...) {
    type <- match_choice(type, c("prob", "class", "expected", "impute"), "type")
    if (type == "impute") return(predict_missing(object, newdata, ...))
    codes <- prediction_codes(object, newdata)
    probabilities <- full_conditionals(object, codes)
    out <- switch(type,
                  prob = probabilities,
                  class = most_probable(probabilities, object$data),
                  expected = expected_scores(probabilities, codes))
    attr(out, "predictability") <- predictability_table(probabilities, codes, object$data)
    out
}

#' Predictability of each variable in a fitted network
#'
#' How well each variable is predicted from the others by the model's full conditionals: the
#' share of observations whose observed category is the most probable one (`accuracy`),
#' compared with always predicting the most frequent category (`baseline`), and the share of
#' the possible improvement over the baseline that the network achieves
#' (`(accuracy - baseline) / (1 - baseline)`, the normalised accuracy).
#'
#' @inheritParams predict.omrf_fit
#' @return A data frame with one row per variable: `variable`, `accuracy`, `baseline`,
#'   `improvement`.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 1, 1, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' omrf_predictability(fit)
#' @export
omrf_predictability <- function(object, newdata = NULL) {
    if (!inherits(object, "omrf_fit")) {
        stop("`object` must be an omrf_fit() result.", call. = FALSE)
    }
    codes <- prediction_codes(object, newdata)
    predictability_table(full_conditionals(object, codes), codes, object$data)
}

prediction_codes <- function(object, newdata) {
    if (is.null(newdata)) {
        if (has_missing(object$data)) {
            stop("The fitted data have missing values; give complete `newdata`, or predict the missing cells with type = \"impute\".",
                 call. = FALSE)
        }
        return(object$data$codes)
    }
    if ((is.data.frame(newdata) || is.matrix(newdata)) && nrow(newdata) == 0L) {
        stop("`newdata` has no rows; give at least one observation.", call. = FALSE)
    }
    codes <- recode_like(newdata, object$data)
    if (anyNA(codes)) {
        stop("`newdata` has missing values; every variable must be observed to predict from the others.",
             call. = FALSE)
    }
    codes
}

# P(x_j = k | rest) for every row and variable, from r = x Sigma (one BLAS product) and the
# thresholds, with the largest exponent shifted out.
full_conditionals <- function(object, codes) {
    coding <- object$data
    rest <- codes %*% object$interactions
    out <- lapply(seq_along(coding$variables), function(j) {
        K <- coding$num_categories[j]
        steps <- seq_len(K - 1L)
        exponent <- cbind(0, outer(rest[, j], steps) +
                              rep(object$thresholds[j, steps], each = nrow(codes)))
        largest <- exponent[cbind(seq_len(nrow(exponent)), max.col(exponent, "first"))]
        exponent <- exponent - largest
        weights <- exp(exponent)
        probabilities <- weights / rowSums(weights)
        dimnames(probabilities) <- list(rownames(codes), coding$labels[[j]])
        probabilities
    })
    stats::setNames(out, coding$variables)
}

most_probable <- function(probabilities, coding) {
    out <- lapply(seq_along(probabilities), function(j) {
        labels <- coding$labels[[j]]
        factor(labels[max.col(probabilities[[j]], ties.method = "first")], levels = labels,
               ordered = TRUE)
    })
    as.data.frame(stats::setNames(out, names(probabilities)), optional = TRUE)
}

expected_scores <- function(probabilities, codes) {
    out <- vapply(probabilities, function(prob) drop(prob %*% (seq_len(ncol(prob)) - 1)),
                  numeric(nrow(codes)))
    matrix(out, nrow = nrow(codes), dimnames = list(rownames(codes), names(probabilities)))
}

predictability_table <- function(probabilities, codes, coding) {
    accuracy <- vapply(seq_along(probabilities), function(j) {
        mean(max.col(probabilities[[j]], ties.method = "first") - 1L == codes[, j])
    }, numeric(1))
    baseline <- vapply(seq_along(probabilities), function(j) {
        max(tabulate(codes[, j] + 1L, coding$num_categories[j])) / nrow(codes)
    }, numeric(1))
    improvement <- ifelse(baseline < 1, (accuracy - baseline) / (1 - baseline), NA_real_)
    data.frame(variable = coding$variables, accuracy = accuracy, baseline = baseline,
               improvement = improvement)
}

# ==== Posterior samples (omrf_sample) =========================================================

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
