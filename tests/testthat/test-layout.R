# The parameter layout in R: the order the compiled core uses, written out by hand for a small
# coding, and pairs to a matrix and back.

test_that("names and positions follow the core's order: thresholds, then pairs by column", {
    variables <- c("a", "b", "c", "d")
    K <- c(3L, 2L, 4L, 2L)
    expect_identical(pelmora:::parameter_names(variables, K),
                     c("a:1", "a:2", "b:1", "c:1", "c:2", "c:3", "d:1",
                       "a--b", "a--c", "a--d", "b--c", "b--d", "c--d"))
    expect_identical(pelmora:::count_thresholds(K), 7L)
    expect_identical(pelmora:::interaction_positions(K), 8:13)
    # The core's names for a fit: coef() names the same positions.
    fit <- omrf_fit(codes4)
    expect_identical(names(coef(fit))[pelmora:::interaction_positions(fit$data$num_categories)],
                     pelmora:::pair_names(fit$data$variables))
})

test_that("pairs go to a symmetric matrix and back, and incidence sums a node's pairs", {
    values <- c(0.5, -1, 2, 0.25, 3, -0.75)
    m <- pelmora:::pairs_to_matrix(values, c("a", "b", "c", "d"))
    expect_identical(m["c", "a"], -1)
    expect_identical(m["a", "c"], -1)
    expect_identical(m["d", "b"], 3)
    expect_identical(unname(diag(m)), rep(0, 4))
    expect_identical(pelmora:::matrix_to_pairs(m), values)
    expect_identical(pelmora:::pairs_to_matrix(values > 0, letters[1:4])["b", "a"], TRUE)
    strength <- drop(pelmora:::node_incidence(4) %*% abs(values))
    expect_equal(strength, unname(rowSums(abs(m))))
})
