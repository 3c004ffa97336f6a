# Methods of fitted networks: estimates, uncertainty, summaries and prediction.

#' Print a fitted ordinal network
#'
#' @param x An `"omrf_fit"` object.
#' @param digits Significant digits.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' print(fit)
#' @export
print.omrf_fit <- function(x, digits = 3, ...) {
    coding <- x$data
    cat(sprintf("Ordinal MRF, %s pseudo-likelihood fit: %d observations, %d variables, %d parameters\n",
                if (is.null(x$prior)) "unpenalised" else "penalised", nobs(x),
                length(coding$variables), length(x$coefficients)))
    print_convergence(x$convergence)
    cat("\nInteractions:\n")
    print(round(x$interactions, digits))
    cat("\nThresholds:\n")
    print(round(x$thresholds, digits), na.print = "")
    invisible(x)
}

print_convergence <- function(convergence) {
    if (convergence$converged) {
        cat(sprintf("Converged: objective %s, largest gradient entry %s\n",
                    format(convergence$objective, digits = 8),
                    format(signif(convergence$max_gradient, 2))))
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
#' @export
coef.omrf_fit <- function(object, ...) object$coefficients

#' @rdname omrf_fit_methods
#' @export
vcov.omrf_fit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match_choice(type, c("sandwich", "hessian"), "type")
    free <- object$free
    names <- names(object$coefficients)
    out <- matrix(NA_real_, length(names), length(names), dimnames = list(names, names))
    out[free, free] <- if (type == "sandwich") {
        restricted_sandwich(object$derivatives, free)
    } else {
        inverse_hessian(object$derivatives$hessian[free, free, drop = FALSE])
    }
    out
}

# The core's sandwich covers every parameter; with pinned or held ones it is rebuilt on the
# estimated parameters only: H^-1 F H^-1 with the penalised H and the score information F.
restricted_sandwich <- function(derivatives, free) {
    if (all(free)) return(derivatives$sandwich)
    h_inv <- inverse_hessian(derivatives$hessian[free, free, drop = FALSE])
    h_inv %*% derivatives$information[free, free, drop = FALSE] %*% h_inv
}

inverse_hessian <- function(hessian) {
    factor <- tryCatch(chol(hessian), error = function(e) NULL)
    if (is.null(factor)) {
        stop("The Hessian at the estimate is not positive definite, so no covariance is available; refit with a prior or check the data.",
             call. = FALSE)
    }
    out <- chol2inv(factor)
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
        ok <- (is.character(parm) && all(parm %in% names)) ||
            (is.numeric(parm) && all(parm %in% seq_along(names)))
        if (!ok) stop("`parm` must name parameters of coef(object) or give their positions.",
                      call. = FALSE)
        names <- if (is.character(parm)) parm else names[parm]
    }
    se <- sqrt(diag(vcov(object, type = type)))[names]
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

check_level <- function(level) {
    ok <- is.numeric(level) && length(level) == 1L && !is.na(level) && level > 0 && level < 1
    if (!ok) stop("`level` must be a single number between 0 and 1.", call. = FALSE)
    invisible(level)
}

format_percent <- function(probs) paste(format(100 * probs, trim = TRUE, digits = 3), "%")
