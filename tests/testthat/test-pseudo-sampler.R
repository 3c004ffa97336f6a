# Pseudo-posterior sampler: the compiled chain against a plain R re-computation of the same
# kernel and frame, the target against numerical derivatives, then output, schedule and failures.

list2env(sampler_fixture(), environment())  # K3, X3, hyper, d3, pars3

run_pseudo <- function(X = X3, pars = pars3, K = K3, iterations = 30, burnin = 5, warmup = 5,
                       sigma2 = 0.1, verbose = FALSE, progress = FALSE, prior = hyper) {
    pel("cpp_pseudo_sampler", X, pars, K, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], verbose, progress)
}

test_that("short runs equal the R re-computation for every phase of the schedule", {
    schedules <- list(c(30, 5, 5), c(10, 0, 1), c(12, 3, 0), c(4, 2, 20))
    for (s in schedules) {
        set.seed(7)
        out <- run_pseudo(iterations = s[1], burnin = s[2], warmup = s[3])
        set.seed(7)
        ref <- fm_frame_r(pars3, pseudo_target_r(X3, K3, hyper), s[1], s[2], s[3], 0.1)
        expect_equal(out$draws, ref$draws, tolerance = 1e-10, info = toString(s))
        expect_equal(out$sigma2, matrix(ref$sigma2), tolerance = 1e-10, info = toString(s))
        expect_equal(out$acceptance, ref$acceptance, info = toString(s))
        expect_named(out, c("draws", "acceptance", "seconds_elapsed", "sigma2"))
        expect_true(out$seconds_elapsed >= 0 && out$seconds_elapsed < 5)
    }
})

test_that("the chain mixes accepts and rejects and advances the seed by d normals and one uniform per iteration", {
    set.seed(7)
    out <- run_pseudo()
    after <- .Random.seed
    expect_gt(out$acceptance, 0.2)
    expect_lt(out$acceptance, 1)
    set.seed(7)
    for (j in 1:39) {
        rnorm(d3)
        runif(1)
    }
    expect_identical(after, .Random.seed)
})

test_that("the preconditioner of the re-computed run keeps (R R^T)^-1 = 10 I + g g^T + sum s s^T", {
    set.seed(3)
    ref <- fm_frame_r(pars3, pseudo_target_r(X3, K3, hyper), 20, 5, 5, 0.1)
    expect_length(ref$terms, 25)  # initialisation at iteration 5, rank-one steps 6 ... 29
    expect_equal(solve(tcrossprod(ref$preconditioner)), Reduce(`+`, ref$terms), tolerance = 1e-8)
})

# The R gradient is the reference of the chain tests above, so it is vouched for here.
test_that("the R gradient and normaliser term match numerical derivatives and log normalisers", {
    for (theta in list(pars3, rev(pars3) * 2, rep(0, d3))) {
        g <- pseudo_gradient_r(theta, theta, X3, K3, hyper)
        expect_equal(g$gradient, numDeriv::grad(log_pseudo_posterior_r, theta, X = X3, K = K3, hyper = hyper),
                     tolerance = 1e-7)
        expect_identical(g$normalizer, 0)
        other <- theta + 0.3
        n <- pseudo_gradient_r(other, theta, X3, K3, hyper)$normalizer
        # The log pseudo-likelihood is linear in the statistics apart from its normalisers.
        expect_equal(pseudo_loglik_r(other, X3, K3)$value - pseudo_loglik_r(theta, X3, K3)$value,
                     sum((other - theta) * pseudo_suff_stats_r(X3, K3)) + n, tolerance = 1e-12)
    }
})

test_that("one iteration's acceptance probability is the MALA ratio of the log pseudo-posterior", {
    # With R = I in iteration 1, the sigma2 trace reveals exp(lr); the proposal, the gradients
    # and the target difference are rebuilt from numerical derivatives alone.
    lpp <- function(theta) log_pseudo_posterior_r(theta, X3, K3, hyper)
    # Seeds and steps chosen so that the ratio is neither clipped nor negligible.
    cases <- list(list(theta = pars3, s = 0.01, seed = 20), list(theta = pars3, s = 0.03, seed = 16),
                  list(theta = rep(0.1, d3), s = 0.02, seed = 12))
    for (cs in cases) {
        set.seed(cs$seed)
        out <- run_pseudo(pars = cs$theta, iterations = 1, burnin = 0, warmup = 1, sigma2 = cs$s)
        set.seed(cs$seed)
        x <- cs$theta
        gx <- numDeriv::grad(lpp, x)
        y <- x + cs$s / 2 * gx + sqrt(cs$s) * rnorm(d3)
        gy <- numDeriv::grad(lpp, y)
        log_q <- function(to, from, g) -sum((to - from - cs$s / 2 * g)^2) / (2 * cs$s)
        lr <- min(0, lpp(y) - lpp(x) + log_q(x, y, gy) - log_q(y, x, gx))
        observed <- (out$sigma2[2] / cs$s - 1) / 0.015 + 0.574
        expect_true(observed > 0.1 && observed < 0.9)
        expect_equal(observed, exp(lr), tolerance = 1e-6)
        expect_equal(out$draws[1, ], if (runif(1) < exp(lr)) y else x, tolerance = 1e-6)
    }
})

test_that("the chain depends on the distinct rows in first-occurrence order and their counts only", {
    regrouped <- rbind(unique(X3), X3[duplicated(X3), , drop = FALSE])
    set.seed(5)
    a <- run_pseudo()
    set.seed(5)
    b <- run_pseudo(X = regrouped)
    expect_identical(a$draws, b$draws)
    expect_identical(a$sigma2, b$sigma2)
})

test_that("a long run centres on the penalised pseudo-likelihood mode with acceptance near 0.574", {
    K <- c(3, 3, 3, 3)
    X <- simulate_omrf_data(K, rep(list(c(0.3, -0.4)), 4), c(0.3, 0, 0.2, -0.25, 0, 0.35), 1000, 21)
    d <- 8 + 6
    objective <- function(theta) -log_pseudo_posterior_r(theta, X, K, hyper)
    gradient <- function(theta) -pseudo_gradient_r(theta, theta, X, K, hyper)$gradient
    fit <- optim(rep(0, d), objective, gradient, method = "BFGS", hessian = TRUE,
                 control = list(reltol = 1e-12, maxit = 500))
    set.seed(42)
    out <- run_pseudo(X = X, pars = fit$par, K = K, iterations = 6000, burnin = 500, warmup = 500,
                      sigma2 = 0.05)
    batches <- apply(out$draws, 2, function(v) colMeans(matrix(v, ncol = 50)))
    mcse <- apply(batches, 2, sd) / sqrt(50)
    post_sd <- apply(out$draws, 2, sd)
    expect_true(all(abs(colMeans(out$draws) - fit$par) < 4 * mcse + 0.1 * post_sd))
    # The curvature at the mode gives the posterior spread for n = 1,000.
    ratio <- post_sd / sqrt(diag(solve(fit$hessian)))
    expect_true(all(ratio > 0.8 & ratio < 1.25))
    expect_gt(out$acceptance, 0.45)
    expect_lt(out$acceptance, 0.70)
})
