# Trial points of the trust-region optimisers: value, gradient and Hessian only; the whole
# derivative list once, at the point returned.

set.seed(401)
K4 <- rep(3, 4)
X4 <- pel("cpp_gibbs_sampler_omrf", threshold_matrix_from(rep(list(c(0.3, -0.5)), 4)),
          interaction_matrix_from(c(0.8, 0, 0.5, 0, 0, 0.6), 4), K4, 200, 4, 20, NULL, FALSE)$X
m4 <- 14

fit_from <- function(pars, iterations, scale, radius = 1, tolerance = 0) {
    pel("cpp_optimize", X4, pars, K4, 4, tolerance, tolerance, iterations, radius, 10, TRUE, 0,
        1L, 1, 1, 0, scale)
}
derivatives_at <- function(pars, scale) {
    pel("zunq_deriv", pars, X4, 4, K4, TRUE, 1L, 1, 1, 0, scale)
}

test_that("a trial point whose prior-adjusted sandwich does not exist no longer ends the fit", {
    # With a Cauchy scale of 0.05 the prior's curvature turns positive once an interaction
    # passes 0.05, and the adjusted sandwich of the early iterates is indefinite: stopping
    # after one trial returns such a point, whose whole list cannot be formed.
    expect_error(fit_from(numeric(m4), 1, 0.05),
                 "inv_sympd(): matrix is singular or not positive definite", fixed = TRUE)
    fit <- fit_from(numeric(m4), 100, 0.05, tolerance = 1e-10)
    expect_identical(fit$utils, derivatives_at(drop(fit$argument), 0.05))
    expect_lt(max(abs(fit$utils$gradient)), 1e-6)
})

test_that("trial evaluations give the iteration zunq_deriv's value, gradient and Hessian", {
    # Near the optimum with a wide radius every trial is an accepted Newton step, so the
    # iterates are those of Newton's method on zunq_deriv's elements.
    optimum <- drop(fit_from(numeric(m4), 100, 2.5, tolerance = 1e-12)$argument)
    start <- optimum + seq(-0.1, 0.1, length.out = m4)
    theta <- start
    for (k in 1:3) {
        at <- derivatives_at(theta, 2.5)
        theta <- theta - drop(solve(at$hessian, at$gradient))
        fit <- fit_from(start, k, 2.5, radius = 10)
        expect_equal(drop(fit$argument), theta, tolerance = 1e-10)
        expect_identical(fit$utils, derivatives_at(drop(fit$argument), 2.5))
    }
})
