# The prior of penalised fits and posterior sampling: beta-prime on thresholds, Cauchy on
# interactions.

#' Prior for ordinal Markov random field parameters
#'
#' Every threshold gets a beta-prime prior on the logistic scale, with shapes
#' `threshold_alpha` and `threshold_beta`; every interaction gets a Cauchy prior with
#' location `interaction_location` and scale `interaction_scale`. Pass `prior = NULL` to
#' the fitting functions for no prior, that is the unpenalised pseudo-likelihood.
#'
#' @param threshold_alpha,threshold_beta Positive, finite shapes of the beta-prime prior on
#'   the thresholds.
#' @param interaction_location Finite location of the Cauchy prior on the interactions.
#' @param interaction_scale Positive, finite scale of the Cauchy prior on the interactions.
#' @return An object of class `"omrf_prior"`: a list of the four values.
#' @seealso [omrf_fit()]
#' @examples
#' omrf_prior()
#' omrf_prior(threshold_alpha = 1, threshold_beta = 1, interaction_scale = 1)
#' @export
omrf_prior <- function(threshold_alpha = 0.5, threshold_beta = 0.5, interaction_location = 0,
                       interaction_scale = 2.5) {
    check_number(threshold_alpha, "threshold_alpha", positive = TRUE)
    check_number(threshold_beta, "threshold_beta", positive = TRUE)
    check_number(interaction_location, "interaction_location", positive = FALSE)
    check_number(interaction_scale, "interaction_scale", positive = TRUE)
    structure(list(threshold_alpha = as.double(threshold_alpha),
                   threshold_beta = as.double(threshold_beta),
                   interaction_location = as.double(interaction_location),
                   interaction_scale = as.double(interaction_scale)),
              class = "omrf_prior")
}

#' @rdname omrf_prior
#' @param x An `"omrf_prior"` object.
#' @param ... Ignored.
#' @export
print.omrf_prior <- function(x, ...) {
    cat("Prior for an ordinal MRF\n")
    cat(sprintf("  thresholds:   beta-prime(alpha = %s, beta = %s)\n",
                format(x$threshold_alpha), format(x$threshold_beta)))
    cat(sprintf("  interactions: Cauchy(location = %s, scale = %s)\n",
                format(x$interaction_location), format(x$interaction_scale)))
    invisible(x)
}

# `prior` argument of the entry points: an omrf_prior object or NULL.
check_prior <- function(prior) {
    if (!is.null(prior) && !inherits(prior, "omrf_prior")) {
        stop("`prior` must be an omrf_prior() object or NULL (no prior).", call. = FALSE)
    }
    invisible(prior)
}

# One finite number; `positive` also requires it to be above zero.
check_number <- function(value, name, positive = FALSE) {
    ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
        (!positive || value > 0)
    if (!ok) {
        expected <- if (positive) "a single positive, finite number" else "a single finite number"
        stop(sprintf("`%s` must be %s.", name, expected), call. = FALSE)
    }
    invisible(value)
}
