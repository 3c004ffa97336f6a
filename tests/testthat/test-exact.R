# Exact-likelihood gradient and sampler: normaliser summed over every listed response pattern.

list2env(full_likelihood_fixture(), environment())  # K, hyper, X, theta
Z <- unname(t(apply(all_patterns(K), 1, pattern_stats_r, K = K)))

run_exact <- function(X, pars, K, Z, iterations, burnin, warmup, sigma2, prior = hyper) {
    pel("cpp_exact_sampler", X, pars, K, Z, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], FALSE, FALSE)
}

# Gradient of the exact log posterior, evaluated in R with a stable softmax.
exact_gradient_r <- function(pars, X, K, Z, hyper) {
    scores <- drop(Z %*% pars)
    prob <- exp(scores - max(scores))
    prob <- prob / sum(prob)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    unname(prior_gradient_r(pars, sum(K - 1), hyper) + suff - nrow(X) * colSums(Z * prob))
}

# The gradient the sampler used at `pars`: one iteration with a tiny step accepts the
# Langevin proposal pars + (sigma2 / 2) g + sqrt(sigma2) eps, whose eps R can replay.
gradient_seen_by_sampler <- function(X, pars, K, Z, seed, sigma2 = 1e-6) {
    set.seed(seed)
    out <- run_exact(X, pars, K, Z, 1, 0, 1, sigma2)
    set.seed(seed)
    eps <- rnorm(length(pars))
    stopifnot(out$acceptance == 1)
    2 * (drop(out$draws) - pars - sqrt(sigma2) * eps) / sigma2
}

test_that("the exact gradient equals numerical derivatives of the enumerated log posterior", {
    g <- gradient_seen_by_sampler(X, theta, K, Z, 1)
    numeric_g <- numDeriv::grad(exact_log_posterior_r, theta, X = X, K = K, Z = Z, hyper = hyper)
    expect_equal(g, numeric_g, tolerance = 1e-5)
    expect_equal(g, exact_gradient_r(theta, X, K, Z, hyper), tolerance = 1e-6)
})

test_that("very large pattern scores do not overflow the normaliser", {
    big <- c(400, 380, 390, 410, 0.5, -0.4, 0.3)
    expect_gt(max(Z %*% big), 1000)
    g <- gradient_seen_by_sampler(X, big, K, Z, 2)
    expect_true(all(is.finite(g)))
    expect_equal(g, exact_gradient_r(big, X, K, Z, hyper), tolerance = 1e-6)
})

test_that("a single pattern row gives prior gradient + statistics - n times its statistics", {
    single <- Z[5, , drop = FALSE]
    g <- gradient_seen_by_sampler(X, theta, K, single, 3)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    expected <- unname(prior_gradient_r(theta, 4, hyper) + suff - nrow(X) * single[1, ])
    expect_equal(g, expected, tolerance = 1e-6)
})

# The exact posterior as a target of the R frame: the normaliser term is L(x) - L(y).
exact_target_r <- function(X, K, Z, hyper) {
    T <- sum(K - 1)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    log_z <- function(pars) {
        scores <- drop(Z %*% pars)
        max(scores) + log(sum(exp(scores - max(scores))))
    }
    list(
        gradient = function(pars, reference) list(
            gradient = exact_gradient_r(pars, X, K, Z, hyper),
            normalizer = nrow(X) * (log_z(reference) - log_z(pars))),
        ratio = function(x, y, gx, gy, R, N, s) fm_log_ratio_r(x, y, x, y, gx, gy, R, suff, N, s, T, hyper)
    )
}

test_that("a short exact run equals the R re-computation and draws d normals and one uniform per iteration", {
    set.seed(8)
    out <- run_exact(X, theta, K, Z, 30, 5, 5, 0.2)
    seed_after_run <- .Random.seed
    set.seed(8)
    ref <- fm_frame_r(theta, exact_target_r(X, K, Z, hyper), 30, 5, 5, 0.2)
    expect_named(out, c("draws", "acceptance", "seconds_elapsed", "sigma2"))
    expect_equal(out$draws, ref$draws, tolerance = 1e-10)
    expect_equal(as.vector(out$sigma2), ref$sigma2, tolerance = 1e-10)
    expect_equal(out$acceptance, ref$acceptance)
    expect_gt(out$acceptance, 0)

    set.seed(8)
    for (j in 1:39) {
        rnorm(length(theta))
        runif(1)
    }
    expect_identical(seed_after_run, .Random.seed)
})

test_that("a long run on a 2 x 2 table matches the numerically integrated posterior means", {
    K2 <- c(2, 2)
    Z2 <- rbind(c(0, 0, 0), c(1, 0, 0), c(0, 1, 0), c(1, 1, 1))
    expect_identical(Z2, unname(t(apply(all_patterns(K2), 1, pattern_stats_r, K = K2))))
    X2 <- cbind(rep(c(0, 1, 0, 1), c(9, 5, 4, 12)), rep(c(0, 0, 1, 1), c(9, 5, 4, 12)))
    set.seed(9)
    out <- run_exact(X2, c(0, 0, 0), K2, Z2, 20000, 500, 500, 0.5)

    # Grid integration around the mode, wide enough for the tails to be negligible.
    log_post <- function(pars) exact_log_posterior_r(pars, X2, K2, Z2, hyper)
    mode <- optim(c(0, 0, 0), log_post, control = list(fnscale = -1))$par
    axis <- seq(-5, 5, length.out = 61) * 0.6
    grid <- as.matrix(expand.grid(axis + mode[1], axis + mode[2], axis * 1.5 + mode[3]))
    scores <- grid %*% t(Z2)
    suff <- colSums(t(apply(X2, 1, pattern_stats_r, K = K2)))
    log_density <- drop(grid %*% suff) - nrow(X2) * log(rowSums(exp(scores))) +
        rowSums(log_beta_prime_r(grid[, 1:2], hyper[1], hyper[2])) +
        log_dcauchy_r(grid[, 3], hyper[3], hyper[4])
    weight <- exp(log_density - max(log_density))
    truth <- colSums(grid * weight) / sum(weight)

    batches <- apply(out$draws, 2, function(x) colMeans(matrix(x, ncol = 50)))
    mcse <- apply(batches, 2, sd) / sqrt(50)
    expect_true(all(abs(colMeans(out$draws) - truth) < 4 * mcse + 0.01))
    expect_gt(out$acceptance, 0.3)
})

test_that("bad input ends the exact sampler with an R error", {
    cases <- list(
        list(Z = Z[0, ], message = "Mat::max(): object has no elements"),
        list(Z = Z[, -7], message = "matrix multiplication"),
        list(pars = theta[-7], message = "'pars' has 6 entries but 'num_categories' gives 4 thresholds and 3 interactions"),
        list(X = replace(X, 1, 5), message = "'X'[1, 1] = 5 is not a category code of variable 1"),
        list(K = c(2, 3), message = "'num_categories' has 2 entries but 'X' has 3 columns")
    )
    for (case in cases) {
        expect_error(run_exact(if (is.null(case$X)) X else case$X,
                               if (is.null(case$pars)) theta else case$pars,
                               if (is.null(case$K)) K else case$K,
                               if (is.null(case$Z)) Z else case$Z, 5, 2, 2, 0.1),
                     case$message, fixed = TRUE)
    }
})
