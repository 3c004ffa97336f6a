# The sandwich covariance when the score information is too thin to invert: with fewer
# distinct response patterns than parameters the summed score outer products F have rank at
# most the number of patterns, and H^-1 F H^-1 is singular. F is then shrunk toward the
# unpenalised Hessian H, which estimates the same information under the model, by the weight
# that minimises the expected squared error of the shrunk estimate (Ledoit and Wolf's rule for
# a fixed target), computed from the rows' score norms without forming the scores.

# Distinct complete rows of a coding: the rank the score information can have at most.
distinct_rows <- function(coding) {
    codes <- coding$codes
    nrow(unique(codes[stats::complete.cases(codes), , drop = FALSE]))
}

# Squared Euclidean norm of each distinct row's pseudo-likelihood score at `pars`, with the
# rows' counts: ||s||^2 = sum over items and categories of (indicator - probability)^2 plus
# sum over pairs of (x_b r_a + x_a r_b)^2, r = x - E(x | rest), the pair sum in closed form.
score_norms <- function(pars, coding) {
    codes <- coding$codes
    codes <- codes[stats::complete.cases(codes), , drop = FALSE]
    key <- do.call(paste, c(as.data.frame(codes), sep = "\r"))
    first <- !duplicated(key)
    counts <- tabulate(match(key, key[first]), sum(first))
    x <- codes[first, , drop = FALSE]
    storage.mode(x) <- "double"
    K <- coding$num_categories
    thresholds <- threshold_matrix(pars, coding, pad = 0)
    rest <- x %*% interaction_matrix(pars, coding)
    residual <- x
    indicator_part <- numeric(nrow(x))
    for (j in seq_along(K)) {
        k <- seq_len(K[j] - 1L)
        eta <- outer(rest[, j], k) + rep(thresholds[j, k], each = nrow(x))
        top <- pmax(0, apply(eta, 1L, max))
        weights <- exp(eta - top)
        prob <- weights / (exp(-top) + rowSums(weights))
        residual[, j] <- x[, j] - drop(prob %*% k)
        observed <- outer(x[, j], k, "==")
        indicator_part <- indicator_part + rowSums((observed - prob)^2)
    }
    pair_part <- rowSums(x^2) * rowSums(residual^2) + rowSums(x * residual)^2 -
        2 * rowSums(x^2 * residual^2)
    list(norms = indicator_part + pair_part, counts = counts)
}

# Shrinkage weight of F toward H: the estimation variance of F / n over its squared distance
# from H / n, both in the Frobenius norm, clipped to [0, 1].
information_shrinkage <- function(information, hessian, norms, counts) {
    # Sums of the d x d matrices as they are, scaled afterwards: one d x d temporary each,
    # 756 MB apiece at 135 items.
    n <- sum(counts)
    spread <- (sum(counts * norms^2) / n - sum(information^2) / n^2) / n
    distance <- sum((information - hessian)^2) / n^2
    if (!is.finite(spread) || !is.finite(distance)) return(1)
    if (distance <= 0) return(0)
    min(1, max(0, spread / distance))
}

# The prior-adjusted sandwich of a fit with its score information shrunk toward the
# unpenalised Hessian: (H F~^-1 H - D)^-1 with F~ = (1 - w) F + w H, D the prior curvature,
# or the penalised form where that precision is indefinite.
# Returns the covariance with the weight w as attribute "shrinkage" and, from the calibrated
# form, the interactions' precision as attribute "trailing_precision".
regularised_sandwich <- function(fit) {
    pars <- fit$coefficients
    num_thresholds <- count_thresholds(fit$data$num_categories)
    curvature <- prior_curvature(pars, num_thresholds, fit$prior)
    hessian <- unname(fit$derivatives$hessian)
    diag(hessian) <- diag(hessian) + curvature
    weight <- information_weight(fit, hessian)
    shrunk <- (1 - weight) * unname(fit$derivatives$information) + weight * hessian
    threads <- fit$threads %||% 1L
    # The interactions' precision comes from the same factorisation, at a third of the cost
    # of inverting their block of the covariance.
    covariance <- call_information_sandwich(hessian, shrunk, -curvature, threads,
                                            trailing = num_thresholds)
    if (is.null(covariance)) {
        # The calibrated precision is indefinite (a slab narrow beside the spreads): the
        # penalised estimator's sandwich (H - D)^-1 F~ (H - D)^-1, as the fit does.
        diag(hessian) <- diag(hessian) - curvature
        covariance <- call_information_sandwich(hessian, shrunk, numeric(length(pars)),
                                                threads)
    }
    if (is.null(covariance)) return(NULL)
    # Set in place: structure() would copy the d x d matrix.
    attr(covariance, "shrinkage") <- weight
    covariance
}

minimum_shrinkage <- 0.01

# The weight of the unpenalised Hessian `hessian` in a fit's shrunk score information; at
# least a small share, so that the shrunk information is invertible even when the rule's
# estimate says almost no shrinkage is needed.
information_weight <- function(fit, hessian) {
    norms <- score_norms(fit$coefficients, fit$data)
    weight <- information_shrinkage(unname(fit$derivatives$information), hessian, norms$norms,
                                    norms$counts)
    max(weight, minimum_shrinkage)
}

# The score information shrunk toward the unpenalised Hessian, with the weight as attribute
# "shrinkage".
shrunk_information <- function(fit) {
    num_thresholds <- count_thresholds(fit$data$num_categories)
    hessian <- unname(fit$derivatives$hessian)
    diag(hessian) <- diag(hessian) +
        prior_curvature(fit$coefficients, num_thresholds, fit$prior)
    weight <- information_weight(fit, hessian)
    shrunk <- (1 - weight) * unname(fit$derivatives$information) + weight * hessian
    attr(shrunk, "shrinkage") <- weight
    shrunk
}
