# Pattern statistics: layout of the thresholds and pairs blocks, and bad codes.

test_that("pattern statistics follow the parameter layout", {
    expect_equal(pel("cpp_build_permutations_stats", matrix(c(2, 1), 1), 4, 3, c(3, 2)),
                 matrix(c(0, 1, 1, 2), 1))
    K <- c(3, 2, 4)
    patterns <- all_patterns(K)
    stats <- pel("cpp_build_permutations_stats", patterns, 9, 6, K)
    expect_equal(dim(stats), c(prod(K), 9))
    expected <- t(apply(patterns, 1, pattern_stats_r, K = K))
    expect_equal(unname(stats), unname(expected))
})

test_that("summed pattern rows give the data statistics with pair weight 1", {
    X <- rbind(c(0, 1), c(1, 1), c(2, 0))
    stats <- pel("cpp_build_permutations_stats", X, 4, 3, c(3, 2))
    expect_equal(colSums(stats), c(1, 1, 2, 1))
})

test_that("extra columns stay zero, no rows give an empty matrix", {
    stats <- pel("cpp_build_permutations_stats", matrix(c(1, 1), 1), 5, 2, c(2, 2))
    expect_equal(stats, matrix(c(1, 1, 1, 0, 0), 1))
    expect_equal(dim(pel("cpp_build_permutations_stats", matrix(0, 0, 2), 3, 2, c(2, 2))),
                 c(0, 3))
})

test_that("codes outside the categories are errors naming row, column and range", {
    bad <- list(c(0, 2), c(-1, 0), c(NA, 0), c(Inf, 1))
    for (row in bad) {
        expect_error(pel("cpp_build_permutations_stats", rbind(c(1, 1), row), 3, 2, c(2, 2)),
                     "patterns[2, ", fixed = TRUE)
    }
    expect_error(pel("cpp_build_permutations_stats", rbind(c(1, 3)), 5, 3, c(2, 3)),
                 "patterns[1, 2] = 3 is not a category code of variable 2: codes must lie in 0 ... 2.",
                 fixed = TRUE)
    expect_error(pel("cpp_build_permutations_stats", rbind(c(1, 1)), 3, 1, c(2, 2)),
                 "index out of bounds")
})
