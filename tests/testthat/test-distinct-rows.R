# De-duplication with the category check in one pass over the data (the pseudo-likelihood
# derivatives and the values over draws), on repeated rows.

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

# Keys of one word and of several, variables with a single category, fractional codes, on
# data longer than one block of rows; the truth is the row-by-row value of the truncated data.
# All but the last variable repeat three patterns, so that keys differ in their last word only
# and keys alike in their first words meet in the table.
wide_case <- function(K, shared, n = 20000, u = 500) {
    patterns <- random_codes(3 * u, K)
    patterns[, seq_len(shared)] <- patterns[rep(1:3, length.out = 3 * u), seq_len(shared)]
    patterns <- unique(patterns)[seq_len(u), , drop = FALSE]
    rows <- c(seq_len(u), sample.int(u, n - u, replace = TRUE))
    # Every entry moved up by a fraction below 1: truncation gives back the pattern's code.
    X <- patterns[rows, , drop = FALSE] + matrix(runif(n * length(K), 0, 0.99), n)
    list(X = X, K = K)
}

set.seed(31)
wide_cases <- list(
    one_word = wide_case(c(5, 3, 4, 2, 5, 3), shared = 0, u = 40),
    two_words = wide_case(rep(200, 7), shared = 6),                    # 201^7 > 2^53
    three_words = wide_case(c(rep(c(200, 1), 6), rep(200, 7)), shared = 18)
)

test_that("values over draws on repeated rows follow the row-by-row value for keys of any width", {
    for (name in names(wide_cases)) {
        case <- wide_cases[[name]]
        p <- length(case$K)
        pars <- c(rnorm(sum(case$K - 1), -0.4, 0.3), rnorm(p * (p - 1) / 2, 0, 0.001))
        expected <- pel("cpp_npseudologlik", pars, with_pair_columns(trunc(case$X)), p, case$K,
                        FALSE, 1L, 1, 1, 0, 2.5)
        value <- pel("cpp_npseudologlik_draws", cbind(pars), case$X, case$K, FALSE, 1, 1, 0, 2.5)
        expect_equal(drop(value), expected, tolerance = 1e-12, info = name)
    }
})

test_that("an entry that is not a code is found in any block and key word", {
    X <- wide_cases$two_words$X
    pars <- numeric(7 * 199 + 21)
    for (bad in list(-0.5, 200, NaN, NA, Inf)) {
        X_bad <- X
        X_bad[18000, 7] <- bad
        message <- sprintf("X[18000, 7] = %s is not a category code of variable 7", format(bad))
        expect_error(pel("cpp_npseudologlik_draws", cbind(pars), X_bad, rep(200, 7), FALSE,
                         1, 1, 0, 2.5), message, fixed = TRUE)
    }
})
