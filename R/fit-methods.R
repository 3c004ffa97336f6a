# Methods of fitted networks: estimates, uncertainty and summaries.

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
                length(x$coefficients), count_thresholds(coding$num_categories), count_pairs(p)))
    print_convergence(x$convergence)
    if (p <= max_matrix) {
        cat("\nInteractions:\n")
        print_signif_matrix(x$interactions, digits)
        cat("\nThresholds:\n")
        print_signif_matrix(x$thresholds, digits, na.print = "")
    } else {
        strongest <- strongest_interactions(x$interactions, top)
        cat(sprintf("\nStrongest %d of %d interactions:\n", nrow(strongest), count_pairs(p)))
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

#' @exportS3Method network_weights omrf_fit
network_weights.omrf_fit <- function(x) x$interactions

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
        curvature <- prior_curvature(object$coefficients,
                                     count_thresholds(object$data$num_categories), object$prior)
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
    # The intervals are those of confint(), which knows each class's reference; a class with
    # another reference than the normal (an imputed fit's t) sets its p-values in its method.
    limits <- unname(stats::confint(object, level = level, type = se))
    table <- data.frame(estimate = estimate, std_error = std_error, z = z,
                        p_value = 2 * stats::pnorm(-abs(z)),
                        lower = limits[, 1], upper = limits[, 2],
                        row.names = names(estimate))
    structure(list(coefficients = table, convergence = object$convergence, type = type,
                   se = se, level = level, nobs = nobs(object),
                   variables = object$data$variables,
                   num_thresholds = count_thresholds(object$data$num_categories),
                   prior = object$prior, call = object$call,
                   reference = "normal"),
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
        labels <- prior_labels(x$prior)
        cat(sprintf("Prior: thresholds %s, interactions %s\n", labels[["thresholds"]],
                    labels[["interactions"]]))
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

#' Plot the network of a fitted ordinal MRF
#'
#' Draws the items as nodes on a force-directed layout and one edge per interaction shown,
#' its width and opacity growing with the absolute interaction and its colour by sign. The
#' labels sit inside their nodes, scaled to fit.
#'
#' `which` chooses the edges: `"all"` (every nonzero interaction above `threshold`),
#' `"significant"` (those whose Wald interval at `level`, from the sandwich standard errors,
#' excludes zero; for posterior draws the posterior interval) or `"selected"` (the edges of
#' `selection`, an `"omrf_selection"` or a p x p logical matrix, or else the edges the fit
#' was restricted to by `structure`).
#'
#' @param x An `"omrf_fit"` object.
#' @param layout `"spring"` (default), `"circle"`, a p x 2 matrix of positions such as one
#'   of [omrf_layout()], or the value of an earlier network plot: the way to draw two
#'   networks on the same layout. The default is the layout of the fit's network, which the
#'   plots of draws, selections and bootstraps of the fit share.
#' @param communities `NULL`, or item groups that colour the nodes (a vector with one group
#'   per item, or a list of item names per group, as in [omrf_centrality()]).
#' @param which `"all"`, `"significant"` or `"selected"` (see Details).
#' @param threshold Edges with an absolute interaction at or below this are not drawn.
#' @param level Level of the intervals for `which = "significant"`.
#' @param selection For `which = "selected"`: an `"omrf_selection"` object or a p x p logical
#'   matrix of the edges kept.
#' @param max_width Line width of the strongest edge.
#' @param max_abs Absolute interaction drawn at `max_width` (default: the strongest edge
#'   shown); give two plots the same value to compare their edges.
#' @param positive,negative Colours of positive and negative edges.
#' @param node_colours Fill colours of the nodes, one per community (without communities: one
#'   colour, or one per item); by default a qualitative palette.
#' @param legend Draw a legend to the right of the network: the communities, the edge signs,
#'   sample edge widths with the absolute interaction each stands for, and the ring.
#' @param main Title.
#' @param min_abs Older name of `threshold`.
#' @param predictability Draw each item's predictability ([omrf_predictability()]: the
#'   share of observations whose category the other items predict correctly, `accuracy`) as a
#'   ring around its node, filled clockwise from the top.
#' @param ... Not used; a name not among the arguments is an error.
#' @return Invisibly, the picture's geometry in the plot's coordinates: `nodes`, a data frame
#'   (`name`, `x`, `y`, `radius`); `edges`, a data frame (`from`, `to`, `weight`, and `path`,
#'   a list of two-column matrices of points along each drawn line, straight or bent around
#'   the nodes it does not join); and `layout`, the p x 2 positions, to pass as `layout` to
#'   another plot. `nodes` also gives each node's `community` (`NA` without communities) and
#'   fill `colour`, and with `predictability = TRUE` its `predictability`. `legend` holds the
#'   legend's entries, a data frame (`group`: `"community"`, `"sign"`, `"width"`, `"line"`
#'   or `"ring"`; `title`, `label`, and the symbol's `fill`, `colour`, `lty`, `lwd`, `pch`),
#'   or `NULL` without a legend.
#' @seealso [omrf_layout()], [as_qgraph()], [omrf_centrality()]
#' @examples
#' sigma <- matrix(0, 6, 6)
#' sigma[cbind(c(1, 2, 4, 5, 3), c(2, 3, 5, 6, 4))] <- c(0.8, 0.6, 0.7, 0.5, -0.3)
#' sigma <- sigma + t(sigma)
#' fit <- omrf_fit(omrf_simulate(400, sigma, matrix(0, 6, 2), iter = 50, seed = 1))
#' picture <- plot(fit, communities = c(1, 1, 1, 2, 2, 2))
#' picture$nodes
#' plot(fit, layout = picture, which = "significant", main = "Significant edges")
#' @export
plot.omrf_fit <- function(x, layout = c("spring", "circle"), communities = NULL,
                          which = c("all", "significant", "selected"), threshold = 0,
                          level = 0.95, selection = NULL, max_width = 6, max_abs = NULL,
                          positive = "darkblue", negative = "firebrick", node_colours = NULL,
                          legend = TRUE, main = "Estimated network", min_abs = NULL, ...,
                          predictability = FALSE) {
    check_plot_dots(list(...), character(0))
    if (!is.logical(predictability) || length(predictability) != 1L || is.na(predictability)) {
        stop("`predictability` must be TRUE or FALSE.", call. = FALSE)
    }
    ring <- if (predictability) omrf_predictability(x)$accuracy
    which <- match_choice(which, c("all", "significant", "selected"), "which")
    check_level(level)
    # A selection is checked even when it is not used, so a wrong one is not silently dropped.
    if (!is.null(selection)) selected_edges(selection, x)
    significant <- if (which == "significant") {
        table <- summary(x, level = level)$coefficients
        interval_excludes_zero(table$lower, table$upper, rownames(table), x$data)
    }
    selected <- if (which == "selected") selected_edges(selection, x) else NULL
    plot_network(x$interactions, layout, communities, which, threshold %||% 0, min_abs,
                 significant, selected, max_width, max_abs, positive, negative, node_colours,
                 legend, main, level, ring = ring)
}
