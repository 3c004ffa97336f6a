# De-duplication with the category check in one pass over the data (the pseudo-likelihood
# derivatives and the values over draws), on data longer than the blocks it is read in.

set.seed(12)
K5 <- c(3, 4, 2, 5, 3)
patterns5 <- unique(random_codes(200, K5))[1:40, ]
X5 <- patterns5[sample.int(40, 5000, replace = TRUE), ]
pars5 <- c(rnorm(sum(K5 - 1), -0.4, 0.3), rnorm(10, 0, 0.2))

test_that("values over draws and derivatives on repeated rows follow the row-by-row value", {
    expected <- pel("cpp_npseudologlik", pars5, with_pair_columns(X5), 5, K5, TRUE, 1L,
                    1, 1, 0, 2.5)
    draws <- pel("cpp_npseudologlik_draws", cbind(pars5, pars5), X5, K5, TRUE, 1, 1, 0, 2.5)
    expect_equal(drop(draws), rep(expected, 2), tolerance = 1e-12)
    zunq <- pel("zunq_deriv", pars5, with_pair_columns(X5), 5, K5, TRUE, 2L, 1, 1, 0, 2.5)
    expect_equal(zunq$value, expected, tolerance = 1e-12)
    # Codes are truncated: 1.7 is category 1.
    fractional <- X5 + 0.7 * (X5 > 0 & X5 < matrix(K5 - 1, 5000, 5, byrow = TRUE))
    expect_identical(pel("cpp_npseudologlik_draws", cbind(pars5), fractional, K5, TRUE,
                         1, 1, 0, 2.5),
                     draws[1, , drop = FALSE])
})

test_that("the first entry that is not a category code is named, in column order", {
    X <- X5
    X[4500, 2] <- 4
    X[10, 3] <- NaN
    message <- "X[4500, 2] = 4 is not a category code of variable 2"
    expect_error(pel("cpp_npseudologlik_draws", cbind(pars5), X, K5, FALSE, 1, 1, 0, 2.5),
                 message, fixed = TRUE)
    expect_error(pel("zunq_deriv", pars5, X, 5, K5, FALSE, 1L, 1, 1, 0, 2.5), message,
                 fixed = TRUE)
    X[4500, 2] <- 1
    expect_error(pel("zunq_deriv", pars5, X, 5, K5, FALSE, 1L, 1, 1, 0, 2.5),
                 "X[10, 3] = NaN is not a category code of variable 3", fixed = TRUE)
})
