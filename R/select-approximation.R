# The normal approximation of the posterior a selection searches, its information and the slab
# rescaling.

# Mean and covariance of the normal approximation of the posterior, the positions of the
# interactions and each edge's log slab density at zero.
selection_approximation <- function(fit, information, simulations) {
    num_thresholds <- count_thresholds(fit$data$num_categories)
    mean <- unname(fit$coefficients)
    d <- length(mean)
    num_patterns <- prod(as.double(fit$data$num_categories))
    enumerable <- num_patterns <= enumerated_patterns_limit &&
        num_patterns * d^2 <= enumerated_work_limit
    if (information == "auto") information <- if (enumerable) "exact" else "sandwich"
    if (information == "exact" && !enumerable) {
        stop(sprintf("information = \"exact\" sums over every response pattern; this model has %s, too many (use \"simulated\").",
                     format(num_patterns, big.mark = ",", scientific = FALSE)), call. = FALSE)
    }
    exact <- if (information == "exact") enumerated_model(fit) else NULL
    shrinkage <- 0
    at_mode <- NULL
    interactions <- interaction_positions(fit$data$num_categories)
    interaction_precision <- NULL
    covariance <- if (information == "sandwich") {
        # Fewer distinct rows than parameters leave the score information singular and the
        # sandwich with it: the information is then shrunk toward the Hessian, at the
        # posterior's own mode (see calibrated_mode()) where that is affordable, otherwise at
        # the estimate.
        thin <- all(fit$free) && distinct_rows(fit$data) < d
        if (thin && d <= calibrated_mode_limit) {
            shrunk <- shrunk_information(fit)
            shrinkage <- attr(shrunk, "shrinkage")
            at_mode <- calibrated_mode(fit, information = unname(shrunk))
            rm(shrunk)
        }
        sandwich <- if (thin && is.null(at_mode)) regularised_sandwich(fit)
        if (!is.null(sandwich)) {
            shrinkage <- attr(sandwich, "shrinkage")
            interaction_precision <- attr(sandwich, "trailing_precision")
            # Removed in place; the compiled inverse is exactly symmetric as it is (a
            # symmetrised copy would cost three d x d temporaries, 2.3 GB at 135 items).
            attr(sandwich, "shrinkage") <- NULL
            attr(sandwich, "trailing_precision") <- NULL
        }
        # The posterior's own mode; kept at the estimate when no such mode is found.
        if (!thin) at_mode <- calibrated_mode(fit)
        if (!is.null(at_mode)) mean <- at_mode$mean
        if (!is.null(sandwich)) sandwich else
            at_mode$covariance %||% symmetric(unname(stats::vcov(fit)))
    } else if (information == "pseudo") {
        symmetric(unname(stats::vcov(fit, type = "hessian")))
    } else {
        observed <- if (information == "exact") enumerated_information(exact, mean) else
            simulated_information(fit, simulations)
        inverse_hessian(observed - diag(prior_curvature(mean, num_thresholds, fit$prior), d))
    }
    prior <- fit$prior
    log_slab <- slab_density(0, prior, log = TRUE)
    list(mean = mean, covariance = unname(covariance), interactions = interactions,
         prior = prior, information = information, shrinkage = shrinkage,
         slab_shape = !is.null(at_mode),
         log_slab_at_zero = rep(log_slab, length(interactions)),
         exact = if (!is.null(exact) && !is.null(exact$sufficient)) exact,
         threads = fit$threads %||% 1L, interaction_precision = interaction_precision)
}

# The covariances come from products that leave rounding asymmetries; the sampler's
# factorisations need an exactly symmetric matrix.
symmetric <- function(m) (m + t(m)) / 2

# Models this small have their information summed over every response pattern.
enumerated_patterns_limit <- 2^16
enumerated_work_limit <- 5e8

# Every response pattern's statistics, the data's sufficient statistics and the number of rows:
# what the full likelihood of a model this small needs.
enumerated_model <- function(fit) {
    coding <- fit$data
    sizes <- coding_sizes(coding)
    grid <- as.matrix(expand.grid(lapply(sizes$num_categories, function(k) seq_len(k) - 1)))
    storage.mode(grid) <- "double"
    codes <- coding$codes
    sufficient <- if (anyNA(codes)) NULL else
        colSums(pattern_statistics_matrix(codes, coding$num_categories))
    list(statistics = call_build_permutations_stats(unname(grid), sizes),
         sufficient = sufficient, n = nrow(codes),
         num_thresholds = count_thresholds(coding$num_categories))
}

# The full likelihood's information at `theta`, n Cov(s), summed over every response pattern.
enumerated_information <- function(model, theta) {
    statistics <- model$statistics
    eta <- drop(statistics %*% theta)
    weights <- exp(eta - max(eta))
    weights <- weights / sum(weights)
    mean <- colSums(statistics * weights)
    model$n * (crossprod(statistics * sqrt(weights)) - tcrossprod(mean))
}

# The full likelihood's information at the estimate, n Cov(s), with s the statistics of one
# response pattern, estimated from `simulations` patterns drawn from the fitted model by Gibbs
# runs started at resampled data rows. Its covariance has the correlations of the exact
# posterior, which the sandwich (the pseudo-likelihood estimator's covariance) matches in
# spread only; graphs with many absent edges condition on those correlations. The sample
# covariance is scaled so that its inverse is unbiased.
simulated_information <- function(fit, simulations, sweeps = 20L) {
    coding <- fit$data
    codes <- coding$codes
    start <- codes[sample.int(nrow(codes), simulations, replace = TRUE), , drop = FALSE]
    storage.mode(start) <- "integer"
    thresholds <- threshold_matrix(fit$coefficients, coding, pad = 0)
    patterns <- call_gibbs_sampler(thresholds, fit$interactions, coding_sizes(coding),
                                   simulations, sweeps, initial_state = start)$X
    statistics <- pattern_statistics_matrix(patterns, coding$num_categories)
    centred <- sweep(statistics, 2L, colMeans(statistics))
    d <- ncol(statistics)
    unbiased <- (simulations - 1) / max(simulations - d - 2, 1)
    nrow(codes) * unbiased * crossprod(centred) / (simulations - 1)
}

# Statistics of each row in the parameter order: category indicators, then pair products.
pattern_statistics_matrix <- function(patterns, num_categories) {
    indicators <- do.call(cbind, lapply(seq_along(num_categories), function(j) {
        outer(patterns[, j], seq_len(num_categories[j] - 1L), "==") * 1
    }))
    pairs <- pair_table(length(num_categories))
    cbind(indicators, patterns[, pairs[, "col"], drop = FALSE] *
              patterns[, pairs[, "row"], drop = FALSE])
}

# The approximation under a slab `scale` times as wide: one Newton step of its
# quadratic from the estimate, with the prior's curvature and gradient swapped for the new one.
rescale_slab <- function(approximation, fit, scale) {
    old <- approximation$prior
    new <- widen_slab(old, scale)
    interactions <- approximation$interactions
    mean <- approximation$mean
    num_thresholds <- interactions[1L] - 1L
    precision <- inverse_hessian(approximation$covariance)
    curvature_change <- prior_curvature(mean, num_thresholds, old) -
        prior_curvature(mean, num_thresholds, new)
    gradient_change <- numeric(length(mean))
    gradient_change[interactions] <- cauchy_gradient(mean[interactions], new) -
        cauchy_gradient(mean[interactions], old)
    covariance <- call_symmetric_inverse(precision + diag(curvature_change))
    if (is.null(covariance)) {
        stop(sprintf("With `scales` = %s the normal approximation, moved to that slab by one Newton step, has no positive definite covariance; use scales closer to 1.",
                     format(scale)), call. = FALSE)
    }
    moved <- approximation
    moved$mean <- drop(mean + covariance %*% gradient_change)
    moved$covariance <- covariance
    moved$interaction_precision <- NULL   # that of the old slab
    moved$prior <- new
    log_slab <- slab_density(0, new, log = TRUE)
    moved$log_slab_at_zero <- rep(log_slab, length(interactions))
    moved
}
