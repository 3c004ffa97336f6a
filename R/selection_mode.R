# The sandwich normal law of edge selection, placed at the mode of the posterior it stands for
# and corrected for the slab's shape edge by edge.
#
# The pseudo-likelihood estimate has the sampling law N(theta, S), S = H0^-1 F H0^-1 (its
# unpenalised Hessian H0 and score information F). Taken as the likelihood of the data, it
# gives with the priors a posterior that is calibrated under them. The penalised estimate
# balances the priors against H0, not against S^-1, so a normal law there with precision
# S^-1 - D is not that posterior's: on 4-item models from the prior with a slab of scale 0.05
# its inclusion probabilities were 0.04 off on average (up to 0.24). At the posterior's own
# mode, with each edge's Cauchy slab integrated in one dimension against the likelihood's
# normal, they were within 0.005 on average (0.035 at most) of the exact likelihood's.

# Each step of the mode's search factorises a matrix of this many parameters squared (a
# few seconds at 2,500 on one core); larger models keep the penalised estimate.
calibrated_mode_limit <- 2500L

# The normal law at the mode of N(estimate; theta, S) times the priors, every edge present:
# list(mean, covariance), or NULL when the score information cannot be inverted or no mode
# with a positive definite curvature is found. `information`: the fit's score information, or
# its shrunk form when it is singular.
calibrated_mode <- function(fit, information = unname(fit$derivatives$information),
                            max_iterations = 50L, tolerance = 1e-10) {
    prior <- fit$prior
    estimate <- unname(fit$coefficients)
    if (length(estimate) > calibrated_mode_limit) return(NULL)
    num_thresholds <- count_thresholds(fit$data$num_categories)
    hessian <- unname(fit$derivatives$hessian)
    diag(hessian) <- diag(hessian) + prior_curvature(estimate, num_thresholds, prior)
    information_inverse <- call_symmetric_inverse(information)
    if (is.null(information_inverse)) return(NULL)
    # With r = H0 (theta - estimate) + g(estimate), g the prior's gradient, the likelihood's
    # log density is -r' F^-1 r / 2 and its gradient -H0 F^-1 r.
    anchor <- prior_gradient(estimate, num_thresholds, prior)
    evaluate <- function(theta) {
        r <- drop(hessian %*% (theta - estimate)) + anchor
        solved <- drop(information_inverse %*% r)
        list(value = -sum(r * solved) / 2 + prior_log_density(theta, num_thresholds, prior),
             gradient = -drop(hessian %*% solved) +
                 prior_gradient(theta, num_thresholds, prior))
    }
    covariance_at <- function(theta, concave = FALSE) {
        shift <- -prior_curvature(theta, num_thresholds, prior)
        # A slab narrow beside the likelihood curves the log posterior upwards in its tails;
        # the steps then leave that curvature out, which keeps them ascending.
        if (concave) shift <- pmax(shift, 0)
        call_information_sandwich(hessian, information, shift)
    }
    theta <- estimate
    current <- evaluate(theta)
    for (iteration in seq_len(max_iterations)) {
        covariance <- covariance_at(theta) %||% covariance_at(theta, concave = TRUE)
        if (is.null(covariance)) return(NULL)
        step <- drop(covariance %*% current$gradient)
        moved <- halving_step(theta, step, evaluate, current$value, shortest = 1e-8)
        if (is.null(moved)) break
        theta <- moved$theta
        current <- moved$evaluation
        if (max(abs(moved$length * step)) < tolerance) break
    }
    covariance <- covariance_at(theta)
    if (is.null(covariance)) return(NULL)
    list(mean = theta, covariance = symmetric(covariance))
}

# Per edge in `edges`: the normal law's log Bayes factor of "absent" against "present" minus
# the same with the edge's slab integrated exactly, both for the edge's law given the other
# edges absent in the graph `star` (the present ones integrated out). The normal law carries
# the slab's local quadratic at its mean; taking it out leaves the likelihood's normal for the
# edge, whose integral against the Cauchy is done numerically. A narrow slab beside a wide
# likelihood is far from that quadratic: its peak at zero and its tails both hold mass the
# normal law misses. Added to the log slab densities at zero, the corrections reach the Gibbs
# sampler's conditionals unchanged.
slab_shape_corrections <- function(approximation, star, edges) {
    interactions <- approximation$interactions
    covariance <- approximation$covariance[interactions, interactions, drop = FALSE]
    mean <- approximation$mean[interactions]
    absent <- which(!star)
    conditional_mean <- mean
    conditional_variance <- diag(covariance)
    if (length(absent) > 0L) {
        precision <- call_symmetric_inverse(covariance[absent, absent, drop = FALSE])
        if (is.null(precision)) return(numeric(length(edges)))
        weights <- covariance[, absent, drop = FALSE] %*% precision
        conditional_mean <- mean - drop(weights %*% mean[absent])
        conditional_variance <- diag(covariance) -
            rowSums(weights * covariance[, absent, drop = FALSE])
        # An absent edge's law given the other absent ones.
        conditional_mean[absent] <- drop(precision %*% mean[absent]) / diag(precision)
        conditional_variance[absent] <- 1 / diag(precision)
    }
    prior <- approximation$prior
    curvature <- -prior_curvature(c(0, mean), 1L, prior)[-1L]
    gradient <- cauchy_gradient(mean, prior)
    vapply(edges, function(e) {
        slab_shape_correction(conditional_mean[e], conditional_variance[e], mean[e],
                              curvature[e], gradient[e], prior)
    }, numeric(1))
}

slab_shape_correction <- function(m, v, at, curvature, gradient, prior) {
    precision <- 1 / v - curvature
    if (!is.finite(precision) || precision <= 0) return(0)
    centre <- (m / v - gradient - curvature * at) / precision
    sd <- 1 / sqrt(precision)
    total <- normal_cauchy_integral(centre, sd, prior)
    if (!is.finite(total) || total <= 0) return(0)
    normal_law <- stats::dnorm(0, m, sqrt(v), log = TRUE) -
        slab_density(0, prior, log = TRUE)
    integrated <- stats::dnorm(0, centre, sd, log = TRUE) - log(total)
    normal_law - integrated
}

# The longest of the steps `step`, `step / 2`, ... from `theta`, down to `shortest` times
# `step`, whose value under `evaluate` is finite and at least `floor`: list(theta, evaluation,
# length), or NULL when none is. The damped ascents of the mode searches share it.
halving_step <- function(theta, step, evaluate, floor, shortest) {
    length <- 1
    repeat {
        trial <- theta + length * step
        candidate <- evaluate(trial)
        if (is.finite(candidate$value) && candidate$value >= floor) {
            return(list(theta = trial, evaluation = candidate, length = length))
        }
        length <- length / 2
        if (length < shortest) return(NULL)
    }
}
