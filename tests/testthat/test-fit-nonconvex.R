# Fits whose penalised objective is not convex: a Cauchy slab narrow beside the data's
# spread has negative curvature away from its centre.

# Three items with 4, 2 and 3 categories, 100 rows, every pattern observed: at slab scale
# 0.05 the calibrated precision S^-1 - D is indefinite at the estimate (a genuine minimum).
narrow_grid <- expand.grid(a = 0:3, b = 0:1, c = 0:2)
narrow_counts <- c(6, 4, 2, 2, 3, 3, 2, 4, 7, 7, 3, 5, 4, 8, 3, 7, 2, 4, 2, 6, 2, 6, 1, 7)
narrow_x <- as.matrix(narrow_grid[rep(seq_len(24), narrow_counts), ])
rownames(narrow_x) <- NULL
narrow_K <- c(4L, 2L, 3L)

# Minus the log pseudo-likelihood of each distinct pattern, and the penalised objective (their
# count-weighted sum minus the log prior), in plain R.
narrow_patterns <- as.matrix(narrow_grid)
narrow_terms <- function(theta) {
    vapply(seq_len(nrow(narrow_patterns)), function(r) {
        npseudologlik_r(theta, narrow_patterns[r, , drop = FALSE], narrow_K)
    }, numeric(1))
}
narrow_objective <- function(scale) {
    function(theta) {
        sum(narrow_counts * narrow_terms(theta)) -
            log_prior_r(theta, narrow_K, 0.5, 0.5, 0, scale)
    }
}

test_that("narrow slabs fit at a minimum whose edges point as the default prior's do", {
    default <- omrf_fit(narrow_x)
    cases <- data.frame(scale = c(0.02, 0.05, 0.1),
                        form = c("calibrated", "penalised", "calibrated"))
    for (i in seq_len(nrow(cases))) {
        fit <- omrf_fit(narrow_x, prior = omrf_prior(interaction_scale = cases$scale[i]))
        theta <- unname(coef(fit))
        objective <- narrow_objective(cases$scale[i])
        expect_true(fit$convergence$converged)
        expect_identical(fit$derivatives$sandwich_form, cases$form[i])
        # Stationary on the parameters' scale: the numerical Newton step is below 1e-6.
        hessian <- numDeriv::hessian(objective, theta)
        newton <- solve(hessian, numDeriv::grad(objective, theta))
        expect_lt(max(abs(newton)), 1e-6)
        expect_equal(unname(fit$derivatives$hessian), hessian, tolerance = 1e-5)
        expect_gt(min(eigen(hessian, symmetric = TRUE, only.values = TRUE)$values), 0)
        edges <- lower.tri(fit$interactions)
        expect_identical(sign(fit$interactions[edges]), sign(default$interactions[edges]))
    }
})

test_that("where the calibrated sandwich does not exist the penalised estimator's stands in", {
    prior <- omrf_prior(interaction_scale = 0.05)
    fit <- omrf_fit(narrow_x, prior = prior)
    theta <- unname(coef(fit))
    # The core's calibrated form needs S^-1 - D positive definite; here it is not.
    expect_error(pel("zunq_deriv", theta, unname(narrow_x) + 0, 3L, narrow_K, TRUE, 1L, 0.5,
                     0.5, 0, 0.05),
                 "inv_sympd(): matrix is singular or not positive definite", fixed = TRUE)
    # (H - D)^-1 F (H - D)^-1 from numerical derivatives: F sums the rows' score products.
    hessian <- numDeriv::hessian(narrow_objective(0.05), theta)
    scores <- numDeriv::jacobian(narrow_terms, theta)
    inverse <- solve(hessian)
    expected <- inverse %*% crossprod(scores * sqrt(narrow_counts)) %*% inverse
    expect_equal(unname(vcov(fit)), expected, tolerance = 1e-5)
    # A held edge: the same construction on the estimated block.
    held <- omrf_fit(narrow_x, prior = prior, fixed = c("b--c" = 0))
    free <- names(coef(held)) != "b--c"
    d <- held$derivatives
    block <- solve(d$hessian[free, free])
    expect_equal(vcov(held)[free, free], block %*% d$information[free, free] %*% block,
                 tolerance = 1e-10)
})

# Two binary items with a strong association: under a slab of scale 0.05 the penalised
# objective has a minimum near zero and one near the data, with a saddle between them.
saddle_x <- as.matrix(expand.grid(a = 0:1, b = 0:1)[rep(1:4, c(12, 4, 4, 12)), ])
rownames(saddle_x) <- NULL

test_that("a fit started at a saddle moves on to a minimum; capped there, it warns", {
    prior <- omrf_prior(interaction_scale = 0.05)
    objective <- function(theta) {
        npseudologlik_r(theta, saddle_x, c(2L, 2L)) -
            log_prior_r(theta, c(2L, 2L), 0.5, 0.5, 0, 0.05)
    }
    coding <- omrf_data(saddle_x)
    sizes <- pelmora:::coding_sizes(coding)
    saddle <- c(-0.05, -0.05, 0.1)
    for (i in 1:30) {
        at <- pelmora:::call_pseudolikelihood_hessian(saddle, coding$codes, sizes, prior)
        saddle <- saddle - solve(at$hessian, drop(at$gradient))
    }
    expect_lt(max(abs(numDeriv::grad(objective, saddle))), 1e-6)
    expect_lt(min(eigen(numDeriv::hessian(objective, saddle), only.values = TRUE)$values), 0)

    fit <- omrf_fit(saddle_x, prior = prior, start = saddle)
    expect_true(fit$convergence$converged)
    expect_lt(fit$convergence$objective, objective(saddle) - 0.1)
    expect_gt(min(eigen(numDeriv::hessian(objective, unname(coef(fit))),
                        only.values = TRUE)$values), 0)
    # One trial step from the saddle: no minimum and no sandwich, but the estimate and a
    # warning rather than an error.
    expect_warning(capped <- omrf_fit(saddle_x, prior = prior, start = saddle,
                                      control = list(max_iterations = 1)),
                   "stopped short of a well-defined optimum")
    expect_false(capped$convergence$converged)
    expect_true(all(is.finite(coef(capped))))
})
