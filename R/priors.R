# The prior of penalised fits and posterior sampling: beta-prime on thresholds, Cauchy on
# interactions.

#' Prior for ordinal Markov random field parameters
#'
#' Every threshold gets a beta-prime prior on the logistic scale, with shapes
#' `threshold_alpha` and `threshold_beta`; every interaction gets a Cauchy prior with
#' location `interaction_location` and scale `interaction_scale`. Pass `prior = NULL` to
#' the fitting functions for no prior, that is the unpenalised pseudo-likelihood.
#'
#' @param threshold_alpha,threshold_beta Shapes of the beta-prime prior on the thresholds,
#'   between 1e-6 and 1e6.
#' @param interaction_location Location of the Cauchy prior on the interactions, between -1e6
#'   and 1e6.
#' @param interaction_scale Scale of the Cauchy prior on the interactions, between 1e-6 and
#'   1e6. Outside these bounds the computations lose their precision, so they are refused.
#' @return An object of class `"omrf_prior"`: a list of the four values; `as.data.frame()`
#'   gives them as one row.
#' @seealso [omrf_fit()]
#' @examples
#' omrf_prior()
#' omrf_prior(threshold_alpha = 1, threshold_beta = 1, interaction_scale = 1)
#' @export
omrf_prior <- function(threshold_alpha = 0.5, threshold_beta = 0.5, interaction_location = 0,
                       interaction_scale = 2.5) {
    values <- list(threshold_alpha = threshold_alpha, threshold_beta = threshold_beta,
                   interaction_location = interaction_location,
                   interaction_scale = interaction_scale)
    for (name in names(values)) check_prior_value(values[[name]], name)
    validate_omrf_prior(structure(lapply(values, as.double), class = "omrf_prior"), prefix = "")
}

# Where the prior's numerics hold: a Cauchy scale below 1e-6 overflows its standardised
# distance, a location beyond 1e6 (or shapes beyond 1e6) leave the thresholds or
# interactions where the pseudo-likelihood's curvature is lost in the prior's.
prior_bounds <- list(threshold_alpha = c(1e-6, 1e6), threshold_beta = c(1e-6, 1e6),
                     interaction_location = c(-1e6, 1e6), interaction_scale = c(1e-6, 1e6))

check_prior_value <- function(value, name, prefix = "") {
    bounds <- prior_bounds[[name]]
    positive <- bounds[1] > 0
    check_number(value, paste0(prefix, name), positive = positive)
    if (value < bounds[1] || value > bounds[2]) {
        stop(sprintf("`%s%s` is %s; it must be between %s and %s, where the computations hold.",
                     prefix, name, format(value), format(bounds[1]), format(bounds[2])),
             call. = FALSE)
    }
    invisible(value)
}

#' @rdname omrf_prior
#' @param x An `"omrf_prior"` object.
#' @param ... Ignored.
#' @export
print.omrf_prior <- function(x, ...) {
    labels <- prior_labels(x, named = TRUE)
    cat("Prior for an ordinal MRF\n")
    cat(sprintf("  thresholds:   %s\n", labels[["thresholds"]]))
    cat(sprintf("  interactions: %s\n", labels[["interactions"]]))
    invisible(x)
}

# The prior's two laws as every printer shows them, with (`named`) or without the names of
# their parameters.
prior_labels <- function(prior, named = FALSE) {
    names <- if (named) c("alpha = ", "beta = ", "location = ", "scale = ") else character(4)
    c(thresholds = sprintf("beta-prime(%s%s, %s%s)", names[1], format(prior$threshold_alpha),
                           names[2], format(prior$threshold_beta)),
      interactions = sprintf("Cauchy(%s%s, %s%s)", names[3], format(prior$interaction_location),
                             names[4], format(prior$interaction_scale)))
}

#' @rdname omrf_prior
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_prior <- function(x, row.names = NULL, optional = FALSE, ...) {
    as.data.frame(unclass(x))
}

# `prior` argument of the entry points: an omrf_prior object or NULL.
check_prior <- function(prior) {
    if (is.null(prior)) return(invisible(prior))
    if (!inherits(prior, "omrf_prior")) {
        stop("`prior` must be an omrf_prior() object or NULL (no prior).", call. = FALSE)
    }
    validate_omrf_prior(prior)
}

validate_omrf_prior <- function(prior, prefix = "prior$") {
    absent <- setdiff(names(prior_bounds), names(prior))
    if (length(absent) > 0L) {
        stop(sprintf("`prior` lacks %s; build it with omrf_prior() rather than by hand.",
                     paste0("`", absent, "`", collapse = ", ")), call. = FALSE)
    }
    for (name in names(prior_bounds)) check_prior_value(prior[[name]], name, prefix = prefix)
    invisible(prior)
}

# ---- The prior's math: log density, gradient and curvature, written once -------------------

# The log prior density up to a constant at `pars`.
prior_log_density <- function(pars, num_thresholds, prior) {
    thresholds <- seq_len(num_thresholds)
    t <- pars[thresholds]
    a <- prior$threshold_alpha
    b <- prior$threshold_beta
    sum(a * t - (a + b) * (pmax(t, 0) + log1p(exp(-abs(t))))) +
        sum(stats::dcauchy(pars[-thresholds], prior$interaction_location,
                           prior$interaction_scale, log = TRUE))
}

# Gradient of the log prior at `pars` (zero without a prior).
prior_gradient <- function(pars, num_thresholds, prior) {
    if (is.null(prior)) return(numeric(length(pars)))
    thresholds <- seq_len(num_thresholds)
    c(prior$threshold_alpha - (prior$threshold_alpha + prior$threshold_beta) *
          stats::plogis(pars[thresholds]),
      cauchy_gradient(pars[-thresholds], prior))
}

# Gradient of the Cauchy log density at the interactions `x`.
cauchy_gradient <- function(x, prior) {
    d <- x - prior$interaction_location
    -2 * d / (d^2 + prior$interaction_scale^2)
}

# Diagonal second derivatives of the log prior at `pars` (zero without a prior).
prior_curvature <- function(pars, num_thresholds, prior) {
    if (is.null(prior)) return(numeric(length(pars)))
    thresholds <- seq_len(num_thresholds)
    q <- stats::plogis(pars[thresholds])
    d <- pars[-thresholds] - prior$interaction_location
    s2 <- prior$interaction_scale^2
    c(-(prior$threshold_alpha + prior$threshold_beta) * q * (1 - q),
      2 * (d^2 - s2) / (d^2 + s2)^2)
}

# ---- The interactions' slab --------------------------------------------------------------------

# The slab's density (the Cauchy prior of one interaction) at `x`.
slab_density <- function(x, prior, log = FALSE) {
    stats::dcauchy(x, prior$interaction_location, prior$interaction_scale, log = log)
}

# The prior with a slab `scale` times as wide.
widen_slab <- function(prior, scale) {
    prior$interaction_scale <- prior$interaction_scale * scale
    prior
}

# The slabs of the sensitivity view stay where the prior's computations hold.
check_scales <- function(scales, prior) {
    if (is.null(scales)) return(invisible(scales))
    bounds <- prior_bounds$interaction_scale
    moved <- prior$interaction_scale * scales
    outside <- moved < bounds[1] | moved > bounds[2]
    if (any(outside)) {
        stop(sprintf("`scales` must keep the slab's scale (%s times each) between %s and %s, where the computations hold; %s gives %s.",
                     format(prior$interaction_scale), format(bounds[1]), format(bounds[2]),
                     format(scales[outside][1]), format(moved[outside][1])), call. = FALSE)
    }
    invisible(scales)
}

# The integral of the slab's Cauchy density against N(centre, sd^2), split at the slab's
# centre so that the quadrature sees its peak; NA when the quadrature fails.
normal_cauchy_integral <- function(centre, sd, prior) {
    location <- prior$interaction_location
    scale <- prior$interaction_scale
    integrand <- function(z) stats::dnorm(z) * stats::dcauchy(centre + sd * z, location, scale)
    split <- (location - centre) / sd
    tryCatch(stats::integrate(integrand, -Inf, split, rel.tol = 1e-8)$value +
                 stats::integrate(integrand, split, Inf, rel.tol = 1e-8)$value,
             error = function(e) NA_real_)
}
