# Pseudo-posterior sampler: the compiled chain against a plain R re-computation of the same
# kernel and frame, plus the gradient, the schedule, the output and the failures.

K3 <- c(2, 3, 4)
X3 <- simulate_omrf_data(K3, list(-0.3, c(0.2, -0.5), c(0.4, 0, -0.6)), c(0.4, -0.2, 0.3), 60, 1)
hyper <- c(0.5, 0.5, 0, 2.5)
d3 <- sum(K3 - 1) + 3
pars3 <- seq(-0.2, 0.2, length.out = d3)

run_pseudo <- function(X = X3, pars = pars3, K = K3, iterations = 30, burnin = 5, warmup = 5,
                       sigma2 = 0.1, verbose = FALSE, progress = FALSE, prior = hyper) {
    pel("cpp_pseudo_sampler", X, pars, K, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], verbose, progress)
}

test_that("a short run equals the R re-computation and draws d normals and one uniform per iteration", {
    set.seed(7)
    out <- run_pseudo()
    seed_after_run <- .Random.seed
    set.seed(7)
    ref <- fm_frame_r(pars3, pseudo_target_r(X3, K3, hyper), 30, 5, 5, 0.1)
    expect_equal(out$draws, ref$draws, tolerance = 1e-10)
    expect_equal(as.vector(out$sigma2), ref$sigma2, tolerance = 1e-10)
    expect_equal(out$acceptance, ref$acceptance)
    expect_gt(out$acceptance, 0.2)
    expect_lt(out$acceptance, 1)

    set.seed(7)
    for (j in 1:39) {
        rnorm(d3)
        runif(1)
    }
    expect_identical(seed_after_run, .Random.seed)
})
