# The independence sampler of the whitened pseudo-posterior: its draws against quadrature,
# the Pareto-tail check of its weights, and the fallback when its proposal does not fit.

test_that("independence draws have the pseudo-posterior's moments computed by quadrature", {
    # Two binary variables (3 parameters): the pseudo-posterior on a grid in the whitened
    # coordinates, evaluated by the draws routine, gives means and spreads to quadrature error.
    x <- omrf_simulate(150, matrix(c(0, 0.8, 0.8, 0), 2), matrix(-0.3, 2, 1), iter = 50,
                       seed = 2)
    fit <- omrf_fit(x)
    sizes <- pelmora:::coding_sizes(fit$data)
    U <- chol(unname(fit$derivatives$hessian))
    nodes <- seq(-7, 7, length.out = 45)
    grid <- t(as.matrix(expand.grid(nodes, nodes, nodes)))
    theta <- unname(coef(fit)) + backsolve(U, grid)
    log_density <- -pelmora:::call_npseudologlik_draws(theta, fit$data$codes, sizes, fit$prior)
    w <- exp(log_density - max(log_density))
    w <- w / sum(w)
    exact_mean <- drop(theta %*% w)
    exact_sd <- sqrt(drop((theta - exact_mean)^2 %*% w))

    s <- omrf_sample(fit, method = "pseudo", iter = 2500, chains = 2, seed = 3,
                     progress = FALSE)
    expect_identical(s$kernel, "independence")
    table <- summary(s)
    expect_true(all(abs(table$mean - exact_mean) < 4 * table$mcse))
    # The sd of a sample sd of ~ESS near-normal draws is about sd / sqrt(2 ESS).
    expect_true(all(abs(table$sd - exact_sd) < 4 * exact_sd / sqrt(2 * table$ess_bulk)))
    expect_true(all(s$acceptance > 0.5))
    expect_null(s$step_size_trace)
})

test_that("the Pareto shape recovers known tails of the weights", {
    # Weights u^(-xi) with u uniform have a generalised Pareto tail of shape xi.
    set.seed(1)
    u <- stats::runif(4000)
    for (xi in c(0.2, 0.5, 0.9)) {
        expect_equal(pelmora:::pareto_k(-xi * log(u)), xi, tolerance = 0.15, label = xi)
    }
    expect_lt(pelmora:::pareto_k(stats::rnorm(4000, sd = 0.1)), 0.2)  # near-equal weights
    expect_identical(pelmora:::pareto_k(rep(0, 100)), 0)
})

test_that("a proposal too narrow for the target is refused and the Langevin chain runs", {
    fit <- sample_fixture()
    # Whitening by three times the curvature gives a proposal a third as wide as the target:
    # its weights have the heavy tail the check looks for.
    narrow <- fit
    narrow$derivatives$hessian <- 9 * fit$derivatives$hessian
    expect_message(s <- suppressWarnings(omrf_sample(narrow, iter = 20, warmup = 10,
                                                     chains = 1, seed = 1, progress = FALSE)),
                   "fits the pseudo-posterior poorly \\(Pareto k of its importance weights")
    expect_identical(s$kernel, "langevin")
    expect_gt(s$pilot$pareto_k, 0.7)
    expect_warning(forced <- omrf_sample(narrow, iter = 20, warmup = 10, chains = 1, seed = 1,
                                         progress = FALSE, kernel = "independence"),
                   "its chains may stick")
    expect_identical(forced$kernel, "independence")
    # The fitted proposal passes.
    good <- omrf_sample(fit, iter = 20, warmup = 10, chains = 1, seed = 1, progress = FALSE)
    expect_identical(good$kernel, "independence")
    expect_lt(good$pilot$pareto_k, 0.7)
})

test_that("the gradient over draws is minus the penalised pseudo-likelihood's gradient", {
    fit <- sample_fixture()
    sizes <- pelmora:::coding_sizes(fit$data)
    set.seed(5)
    draws <- unname(coef(fit)) + matrix(stats::rnorm(14 * 3, sd = 0.2), 14, 3)
    gradient <- pelmora:::call_pseudo_gradient_draws(draws, fit$data$codes, sizes, fit$prior)
    for (i in 1:3) {
        reference <- pelmora:::call_zunq_deriv(draws[, i], fit$data$codes, sizes, fit$prior)
        expect_equal(gradient[, i], -drop(reference$gradient), tolerance = 1e-8)
    }
    expect_identical(dim(pelmora:::call_pseudo_gradient_draws(draws[, 0], fit$data$codes,
                                                              sizes, fit$prior)), c(14L, 0L))
    expect_error(pelmora:::call_pseudo_gradient_draws(draws[-1, ], fit$data$codes, sizes,
                                                      fit$prior),
                 "'parameter_draws' must have 14 rows (one per parameter), not 13.",
                 fixed = TRUE)
})
