K4 <- c(2, 3, 4, 3)

npl <- function(pars, X, prior = FALSE, threads = 1L, K = K4, h = c(1, 1, 0, 2.5)) {
    pel("cpp_npseudologlik", pars, X, length(K), K, prior, threads, h[1], h[2], h[3], h[4])
}

set.seed(21)
X101 <- random_codes(101, K4)
Xa <- with_pair_columns(X101)
pars14 <- rnorm(14, sd = 0.4)

test_that("the three routines and a plain R computation agree on the value", {
    h <- c(0.5, 2, 0.1, 1.5)
    plain <- npseudologlik_r(pars14, X101, K4)
    for (prior in c(FALSE, TRUE)) {
        expected <- plain - prior * log_prior_r(pars14, K4, h[1], h[2], h[3], h[4])
        value <- npl(pars14, Xa, prior, h = h)
        expect_equal(value, expected, tolerance = 1e-12)
        expect_equal(value, pel("zunq_deriv", pars14, Xa, 4, K4, prior, 1L,
                                h[1], h[2], h[3], h[4])$value, tolerance = 1e-12)
        expect_equal(value, pel("cpp_npseudologlik_draws", cbind(pars14), X101, K4, prior,
                                h[1], h[2], h[3], h[4])[1, 1], tolerance = 1e-12)
    }
})

test_that("zero parameters, zero rows and an unused prior give the expected values", {
    expect_equal(npl(numeric(14), Xa), 101 * sum(log(K4)), tolerance = 1e-12)
    expect_identical(npl(pars14, Xa[0, ]), 0)
    expect_equal(npl(pars14, Xa[0, ], TRUE), -log_prior_r(pars14, K4, 1, 1, 0, 2.5),
                 tolerance = 1e-12)
    expect_identical(npl(pars14, Xa, FALSE, h = c(7, 3, 2, 9)), npl(pars14, Xa))
    # Columns after the pair columns are ignored; a variable with one category is allowed.
    expect_identical(npl(pars14, cbind(Xa, 99)), npl(pars14, Xa))
    K1 <- c(2, 1, 3)
    X1 <- random_codes(20, K1)
    pars1 <- c(0.2, -0.3, 0.1, 0.3, -0.2, 0.4)
    expect_equal(npl(pars1, with_pair_columns(X1), K = K1), npseudologlik_r(pars1, X1, K1),
                 tolerance = 1e-12)
})

test_that("large rest scores give the log-sum-exp value instead of an overflow", {
    X <- cbind(c(0, 1, 2, 1, 0, 2), c(1, 0, 1, 1, 0, 0))
    K <- c(3, 2)
    draws <- cbind(c(800, 1, 0.5, 0.3), c(-1, 2, 0.5, 400), c(0.2, -0.1, 0.3, -0.4))
    expected <- vapply(1:3, function(i) npseudologlik_r(draws[, i], X, K), 0)
    expect_equal(expected[1], 3202.665026, tolerance = 1e-9)
    for (i in 1:3) {
        expect_equal(npl(draws[, i], with_pair_columns(X), K = K), expected[i], tolerance = 1e-12)
    }
    expect_equal(pel("cpp_npseudologlik_draws", draws, X, K, FALSE, 1, 1, 0, 2.5)[, 1],
                 expected, tolerance = 1e-12)
})

test_that("thread counts 0, 1, 2 and 8 give identical values", {
    one <- npl(pars14, Xa, TRUE)
    for (threads in c(0L, 2L, 8L, -3L)) {
        expect_identical(npl(pars14, Xa, TRUE, threads), one)
    }
})

test_that("bad input is an R error with a clear message", {
    next_block <- Xa
    next_block[4, 2] <- 3                     # would land on variable 3's first threshold
    cases <- list(
        list(X = next_block, msg = "X[4, 2] = 3 is not a category code of variable 2: codes must lie in 0 ... 2."),
        list(X = replace(Xa, 2, NA), msg = "is not a category code of variable 1"),
        list(X = Xa[, 1:9], msg = "X has 9 columns but needs at least 10 (one code column per variable, then one pair column per interaction)."),
        list(X = Xa, K = K4[1:3], msg = "'num_categories' has 3 entries but the data have 4 variables."),
        list(X = Xa, K = c(2, 0, 4, 3), msg = "'num_categories'[2] is 0; every variable needs at least one category."),
        list(X = Xa, pars = c(pars14, 0), msg = "Mat::elem(): size mismatch"),
        list(X = Xa, pars = pars14[1:8], msg = "Col::subvec(): indices out of bounds or incorrectly used")
    )
    for (case in cases) {
        K <- if (is.null(case$K)) K4 else case$K
        pars <- if (is.null(case$pars)) pars14 else case$pars
        expect_error(pel("cpp_npseudologlik", pars, case$X, 4, K, FALSE, 2L, 1, 1, 0, 1),
                     case$msg, fixed = TRUE)
    }
})
