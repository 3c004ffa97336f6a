K4 <- c(2, 3, 4, 3)

npl_draws <- function(draws, X, prior = FALSE, K = K4, h = c(1, 1, 0, 2.5)) {
    pel("cpp_npseudologlik_draws", draws, X, K, prior, h[1], h[2], h[3], h[4])
}

set.seed(31)
X90 <- random_codes(30, K4)[sample.int(30, 90, replace = TRUE), ]
draws <- matrix(rnorm(14 * 5, sd = 0.4), 14)

test_that("every draw's value matches zunq_deriv and the plain R computation", {
    h <- c(0.5, 2, 0.1, 1.5)
    for (prior in c(FALSE, TRUE)) {
        values <- npl_draws(draws, X90, prior, h = h)
        expect_equal(dim(values), c(5L, 1L))
        for (i in 1:5) {
            expected <- npseudologlik_r(draws[, i], X90, K4) -
                prior * log_prior_r(draws[, i], K4, h[1], h[2], h[3], h[4])
            expect_equal(values[i, 1], expected, tolerance = 1e-12)
            expect_equal(values[i, 1], pel("zunq_deriv", draws[, i], X90, 4, K4, prior, 1L,
                                           h[1], h[2], h[3], h[4])$value, tolerance = 1e-12)
        }
    }
})

test_that("empty, repeated, all-zero draws and an unused prior behave as expected", {
    expect_equal(dim(npl_draws(draws[, 0], X90)), c(0L, 1L))
    same <- npl_draws(draws[, c(2, 2, 2)], X90)
    expect_identical(same[2:3, 1], rep(same[1, 1], 2))
    expect_equal(as.vector(npl_draws(matrix(0, 14, 2), X90)), rep(90 * sum(log(K4)), 2),
                 tolerance = 1e-12)
    expect_identical(npl_draws(draws, X90, FALSE, h = c(7, 3, 2, 9)), npl_draws(draws, X90))
    # Without observations only the prior remains.
    expect_identical(as.vector(npl_draws(draws[, 1:2], X90[0, ])), c(0, 0))
    expect_equal(as.vector(npl_draws(draws[, 1:2], X90[0, ], TRUE, h = c(2, 3, 0.1, 1))),
                 -c(log_prior_r(draws[, 1], K4, 2, 3, 0.1, 1), log_prior_r(draws[, 2], K4, 2, 3, 0.1, 1)),
                 tolerance = 1e-12)
})

test_that("bad input is an R error with a clear message", {
    next_block <- X90
    next_block[6, 3] <- 4                     # would count as variable 4's first category
    cases <- list(
        list(X = next_block, msg = "X[6, 3] = 4 is not a category code of variable 3: codes must lie in 0 ... 3."),
        list(X = replace(X90, 3, Inf), msg = "is not a category code of variable 1: codes must lie in 0 ... 1."),
        list(X = X90[, 1:3], msg = "X has 3 columns but needs at least 4 (one per variable)."),
        list(X = cbind(X90, 0), msg = "matrix multiplication: incompatible matrix dimensions: 90x5 and 4x4"),
        list(X = X90, draws = rbind(draws, 0), msg = "Mat::elem(): size mismatch"),
        list(X = X90, draws = draws[1:8, ], msg = "Mat::operator(): indices out of bounds or incorrectly used"),
        list(X = X90[, 1], K = 2, msg = "trimatl_ind(): requested diagonal is out of bounds")
    )
    for (case in cases) {
        K <- if (is.null(case$K)) K4 else case$K
        d <- if (is.null(case$draws)) draws else case$draws
        expect_error(npl_draws(d, as.matrix(case$X), K = K), case$msg, fixed = TRUE)
    }
})

test_that("an interrupt during a long call stops it with an R interrupt, not an error", {
    skip_on_os("windows")
    set.seed(32)
    K <- rep(5, 20)
    X <- random_codes(5000, K)
    long <- matrix(0, 270, 1000)                # several seconds when left to finish
    job <- parallel::mcparallel(tryCatch({
        npl_draws(long, X, K = K)
        "finished"
    }, interrupt = function(e) "interrupt", error = function(e) conditionMessage(e)))
    Sys.sleep(0.5)
    tools::pskill(job$pid, tools::SIGINT)
    expect_identical(parallel::mccollect(job)[[1]], "interrupt")
})
