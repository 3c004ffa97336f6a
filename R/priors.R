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

#' Summarise and plot a prior
#'
#' `summary()` gives each law of the prior with its median and central prior interval:
#' a threshold \eqn{\tau} is the log odds of a beta(`threshold_alpha`, `threshold_beta`)
#' probability, so its quantiles are those of the beta mapped by [stats::qlogis()]; an
#' interaction's are those of its Cauchy. `plot()` draws the two densities side by side over
#' their central intervals of probability `coverage`: the threshold density
#' \eqn{e^{\alpha\tau} / ((1 + e^\tau)^{\alpha + \beta} B(\alpha, \beta))} and the
#' interactions' Cauchy slab.
#'
#' @param object,x An `"omrf_prior"` object (or its summary, for `print`).
#' @param level Probability of the central prior intervals.
#' @param coverage Probability of the central interval each panel spans.
#' @param colour Colour of the curves.
#' @param main Overall title, or `NULL` for none.
#' @param digits Significant digits.
#' @param ... Ignored by `summary()` and `print()`; `plot()` takes no other arguments.
#' @return `summary()`: a data frame (also of class `"summary.omrf_prior"`) with one row per
#'   component (`"thresholds"`, `"interactions"`) and columns `component`, `distribution`,
#'   `median`, `lower`, `upper`. `plot()`: invisibly, the curves drawn, a data frame with
#'   columns `component`, `value` and `density`.
#' @seealso [omrf_prior()]
#' @examples
#' prior <- omrf_prior(interaction_scale = 1)
#' summary(prior)
#' plot(prior)
#' @name omrf_prior_methods
NULL

#' @rdname omrf_prior_methods
#' @export
summary.omrf_prior <- function(object, level = 0.95, ...) {
    check_level(level)
    probs <- c(0.5, (1 - level) / 2, 1 - (1 - level) / 2)
    quantiles <- rbind(threshold_quantile(probs, object), slab_quantile(probs, object))
    out <- data.frame(component = c("thresholds", "interactions"),
                      distribution = unname(prior_labels(object, named = TRUE)),
                      median = quantiles[, 1], lower = quantiles[, 2], upper = quantiles[, 3],
                      stringsAsFactors = FALSE)
    structure(out, class = c("summary.omrf_prior", "data.frame"), level = level)
}

#' @rdname omrf_prior_methods
#' @export
print.summary.omrf_prior <- function(x, digits = 3, ...) {
    cat(sprintf("Prior for an ordinal MRF: medians and central %s prior intervals\n",
                format_percent(attr(x, "level"))))
    print_summary_rows(x, check_digits(digits), Inf, row.names = FALSE)
}

#' @rdname omrf_prior_methods
#' @export
plot.omrf_prior <- function(x, coverage = 0.99, colour = "#0072B2",
                            main = "Prior densities", ...) {
    check_plot_dots(list(...), character(0))
    check_level(coverage, "coverage")
    check_colours(colour, "colour")
    check_title(main)
    tails <- c((1 - coverage) / 2, 1 - (1 - coverage) / 2)
    # A quantile at 0 or 1 of a beta with tiny shapes maps to an infinite log odds.
    thresholds <- grid_over(pmin(pmax(threshold_quantile(tails, x), -50), 50))
    interactions <- grid_over(slab_quantile(tails, x))
    curves <- rbind(
        data.frame(component = "thresholds", value = thresholds,
                   density = threshold_density(thresholds, x)),
        data.frame(component = "interactions", value = interactions,
                   density = slab_density(interactions, x)))
    labels <- prior_labels(x)
    local_par(mfrow = c(1L, 2L), oma = c(0, 0, if (is.null(main)) 0 else 2, 0),
              mar = c(4.1, 4.1, 2.6, 1.1), layout = TRUE)
    for (component in c("thresholds", "interactions")) {
        curve <- curves[curves$component == component, ]
        graphics::plot.new()
        graphics::plot.window(xlim = range(curve$value), ylim = c(0, max(curve$density)))
        graphics::lines(curve$value, curve$density, col = colour, lwd = 2)
        graphics::axis(1)
        graphics::axis(2, las = 1)
        graphics::box()
        graphics::title(main = labels[[component]], font.main = 1, cex.main = 0.9,
                        xlab = if (component == "thresholds") "threshold (log odds)" else
                            "interaction", ylab = "density")
    }
    if (!is.null(main)) graphics::mtext(main, side = 3, outer = TRUE, line = 0.5, font = 2)
    invisible(curves)
}

# 401 points from the first to the second of `limits`.
grid_over <- function(limits) seq(limits[1], limits[2], length.out = 401L)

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

# ---- One threshold's law ----------------------------------------------------------------------

# The normalised density of one threshold: the log odds of a beta(alpha, beta) probability.
threshold_density <- function(t, prior) {
    a <- prior$threshold_alpha
    b <- prior$threshold_beta
    exp(a * t - (a + b) * (pmax(t, 0) + log1p(exp(-abs(t)))) - lbeta(a, b))
}

# Quantiles of one threshold at the probabilities `p`.
threshold_quantile <- function(p, prior) {
    stats::qlogis(stats::qbeta(p, prior$threshold_alpha, prior$threshold_beta))
}

# ---- The interactions' slab --------------------------------------------------------------------

# The slab's density (the Cauchy prior of one interaction) at `x`.
slab_density <- function(x, prior, log = FALSE) {
    stats::dcauchy(x, prior$interaction_location, prior$interaction_scale, log = log)
}

# Quantiles of the slab at the probabilities `p`.
slab_quantile <- function(p, prior) {
    stats::qcauchy(p, prior$interaction_location, prior$interaction_scale)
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
