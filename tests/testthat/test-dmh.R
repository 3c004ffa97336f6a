# Double Metropolis-Hastings sampler: Monte-Carlo gradient and normaliser ratio at every proposal.

list2env(full_likelihood_fixture(), environment())  # K, hyper, X, theta

run_dmh <- function(X, pars, K, iterations, burnin, num_aux, sweeps, warmup, sigma2,
                    prior = hyper) {
    pel("cpp_dmh_sampler", X, pars, K, iterations, burnin, num_aux, sweeps, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], FALSE, FALSE)
}

# The DMH target of the R frame: auxiliary rows simulated at the proposal, ratio against x.
dmh_target_r <- function(X, K, num_aux, sweeps, hyper) {
    T <- sum(K - 1)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    list(
        gradient = function(pars, reference) {
            est <- mc_gradient_r(X, pars, reference, K, num_aux, sweeps, hyper)
            list(gradient = unname(est$gradient), normalizer = est$log_normalizer_term)
        },
        ratio = function(x, y, gx, gy, R, N, s) fm_log_ratio_r(x, y, x, y, gx, gy, R, suff, N, s, T, hyper)
    )
}

test_that("a short DMH run equals the R re-computation from the same seed", {
    for (sweeps in c(0, 2)) {
        set.seed(30 + sweeps)
        out <- run_dmh(X, theta, K, 20, 3, 6, sweeps, 3, 0.2)
        seed_after_run <- .Random.seed
        set.seed(30 + sweeps)
        ref <- fm_frame_r(theta, dmh_target_r(X, K, 6, sweeps, hyper), 20, 3, 3, 0.2)
        expect_identical(seed_after_run, .Random.seed)
        expect_named(out, c("draws", "acceptance", "seconds_elapsed", "sigma2"))
        expect_equal(out$draws, ref$draws, tolerance = 1e-10)
        expect_equal(as.vector(out$sigma2), ref$sigma2, tolerance = 1e-10)
        expect_equal(out$acceptance, ref$acceptance)
        expect_gt(out$acceptance, 0)
    }
})

test_that("without auxiliary samples every proposal is rejected and sigma2 shrinks", {
    set.seed(12)
    out <- run_dmh(X, theta, K, 6, 2, 0, 3, 2, 0.3)
    expect_identical(out$draws, matrix(theta, 6, 7, byrow = TRUE))
    expect_identical(out$acceptance, 0)
    expect_equal(as.vector(out$sigma2), 0.3 * (1 - 0.015 * 0.574)^(0:9), tolerance = 1e-14)
})

test_that("a long run on a 2 x 2 table lands near the exact posterior means", {
    K2 <- c(2, 2)
    Z2 <- rbind(c(0, 0, 0), c(1, 0, 0), c(0, 1, 0), c(1, 1, 1))
    X2 <- cbind(rep(c(0, 1, 0, 1), c(9, 5, 4, 12)), rep(c(0, 0, 1, 1), c(9, 5, 4, 12)))
    set.seed(13)
    exact <- pel("cpp_exact_sampler", X2, c(0, 0, 0), K2, Z2, 20000, 500, 500, 0.5,
                 hyper[1], hyper[2], hyper[3], hyper[4], FALSE, FALSE)
    dmh <- run_dmh(X2, c(0, 0, 0), K2, 8000, 500, 100, 5, 500, 0.5)
    expect_lt(max(abs(colMeans(dmh$draws) - colMeans(exact$draws))), 0.1)
    expect_lt(max(abs(log(apply(dmh$draws, 2, sd) / apply(exact$draws, 2, sd)))), 0.25)
})

test_that("bad input ends the DMH sampler with an R error", {
    cases <- list(
        list(X = X[, 0], K = integer(0), pars = numeric(0),
             message = "max(): object has no elements"),
        list(X = X[, 1, drop = FALSE], K = 2, pars = 0.1,
             message = "trimatl_ind(): requested diagonal is out of bounds"),
        list(X = X[0, ], message = "Mat::row(): index out of bounds"),
        list(X = replace(X, 3, 4), message = "'X'[3, 1] = 4 is not a category code of variable 1"),
        list(pars = theta[-7], message = "Mat::elem(): size mismatch")
    )
    for (case in cases) {
        expect_error(run_dmh(if (is.null(case$X)) X else case$X,
                             if (is.null(case$pars)) theta else case$pars,
                             if (is.null(case$K)) K else case$K, 5, 2, 3, 1, 2, 0.1),
                     case$message, fixed = TRUE)
    }
})
