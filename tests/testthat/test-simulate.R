# Gibbs simulation and Gaussian draws, checked against plain R re-computations.

# The same systematic-scan Gibbs sampler in R, consuming uniforms in the same order.
gibbs_r <- function(thresholds, interactions, K, n, iterations, start = NULL) {
    p <- length(K)
    if (is.null(start)) {
        X <- matrix(0, n, p)
        for (j in seq_len(p)) for (i in seq_len(n)) X[i, j] <- min(floor(K[j] * runif(1)), K[j] - 1)
    } else {
        X <- start
    }
    for (t in seq_len(iterations)) for (j in seq_len(p)) for (i in seq_len(n)) {
        rest <- sum(X[i, ] * interactions[, j])
        k <- seq_len(K[j] - 1)
        w <- c(1, exp(thresholds[j, k] + k * rest))
        cumulative <- cumsum(w / sum(w))
        X[i, j] <- which(runif(1) <= cumulative)[1] - 1
    }
    X
}

fixture <- local({
    K <- c(3, 2, 4)
    list(K = K,
         thresholds = threshold_matrix_from(list(c(0.3, -0.5), 0.2, c(0.1, -0.2, -0.8))),
         interactions = interaction_matrix_from(c(0.4, -0.3, 0.25), 3))
})

test_that("Gibbs draws equal an R re-computation after the same seed", {
    f <- fixture
    set.seed(11)
    got <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 7, 3, 4, NULL, FALSE)
    set.seed(11)
    expect_equal(got$X, gibbs_r(f$thresholds, f$interactions, f$K, 7, 4))
    expect_named(got, "X")

    start <- matrix(c(0L, 1L, 2L, 1L, 0L, 1L, 0L, 1L, 3L), 3)
    set.seed(12)
    got <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 3, 3, 5, start, FALSE)
    after <- .Random.seed
    set.seed(12)
    expect_equal(got$X, gibbs_r(f$thresholds, f$interactions, f$K, 3, 5, start))
    expect_identical(.Random.seed, after)
})

test_that("X_iter holds the state at the start of every iteration", {
    f <- fixture
    start <- matrix(c(0L, 1L, 2L, 1L, 0L, 1L, 3L, 2L, 0L), 3)
    set.seed(3)
    got <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 3, 3, 2, start, TRUE)
    expect_named(got, c("X", "X_iter"))
    expect_equal(dim(got$X_iter), c(3, 3, 2))
    expect_equal(got$X_iter[, , 1], start + 0)
    set.seed(3)
    one <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 3, 3, 1, start, FALSE)
    expect_equal(got$X_iter[, , 2], one$X)
    none <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 3, 3, 0, start, TRUE)
    expect_equal(dim(none$X_iter), c(3, 3, 0))
    expect_equal(none$X, start + 0)
})

test_that("a single-category variable stays 0 but still consumes its uniform", {
    K <- c(1, 3)
    th <- threshold_matrix_from(list(numeric(0), c(0.5, -0.5)))
    S <- interaction_matrix_from(0.7, 2)
    set.seed(5)
    got <- pel("cpp_gibbs_sampler_omrf", th, S, K, 50, 2, 3, NULL, FALSE)
    expect_true(all(got$X[, 1] == 0))
    set.seed(5)
    expect_equal(got$X, gibbs_r(th, S, K, 50, 3))
})

test_that("without interactions the categories follow the closed form", {
    K <- c(3, 4)
    thresholds <- list(c(0.8, -0.4), c(-0.3, 0.5, -1))
    th <- threshold_matrix_from(thresholds)
    set.seed(99)
    X <- pel("cpp_gibbs_sampler_omrf", th, matrix(0, 2, 2), K, 20000, 2, 2, NULL, FALSE)$X
    for (j in 1:2) {
        expected <- c(1, exp(thresholds[[j]]))
        expected <- expected / sum(expected)
        observed <- as.numeric(table(factor(X[, j], levels = 0:(K[j] - 1)))) / 20000
        # Binomial standard errors are below 0.0036 here; a wrong weight moves a cell by far more.
        expect_lt(max(abs(observed - expected)), 0.012)
    }
})

test_that("huge thresholds and rest scores draw from the conditional instead of overflowing", {
    # Alone, variable 1 takes categories 1 and 2 with probability 1/2 each and never 0.
    set.seed(8)
    X <- pel("cpp_gibbs_sampler_omrf", threshold_matrix_from(list(c(1000, 1000))), matrix(0),
             3, 4000, 1, 1, NULL, FALSE)$X
    expect_equal(as.numeric(table(factor(X, levels = 0:2))) / 4000, c(0, 0.5, 0.5),
                 tolerance = 0.03)
    # x2 = 1 forces x1 = 2 (exponents 2500 and 4000), and x1 = 2 forces x2 = 1 (exponent 1000),
    # so every chain ends in (2, 1) once x1 has drawn 2 with probability 1/2 per sweep.
    th <- threshold_matrix_from(list(c(1000, 1000), -2000))
    set.seed(9)
    X <- pel("cpp_gibbs_sampler_omrf", th, interaction_matrix_from(1500, 2), c(3, 2), 100, 2,
             40, NULL, FALSE)$X
    expect_true(all(X[, 1] == 2 & X[, 2] == 1))
})

test_that("zero observations give empty states without drawing", {
    f <- fixture
    set.seed(4)
    out <- pel("cpp_gibbs_sampler_omrf", f$thresholds, f$interactions, f$K, 0, 3, 2, NULL, TRUE)
    expect_identical(dim(out$X), c(0L, 3L))
    expect_identical(dim(out$X_iter), c(0L, 3L, 2L))
    expect_identical(runif(1), { set.seed(4); runif(1) })
})

test_that("Gibbs input errors name the offending argument or entry", {
    f <- fixture
    run <- function(th = f$thresholds, S = f$interactions, K = f$K, n = 3, p = 3, start = NULL) {
        pel("cpp_gibbs_sampler_omrf", th, S, K, n, p, 1, start, FALSE)
    }
    bad_start <- matrix(c(0L, 1L, 2L, 1L, 0L, 1L, 0L, 1L, 4L), 3)
    na_start <- bad_start
    na_start[3, 3] <- NA
    cases <- list(
        list(quote(run(start = bad_start)),
             "'initial_state'[3, 3] = 4 is not a category code of variable 3: codes must lie in 0 ... 3."),
        list(quote(run(start = na_start)), "'initial_state'[3, 3] is NA"),
        list(quote(run(start = bad_start[1:2, ])), "'initial_state' is 2 x 3 but must be 3 x 3"),
        list(quote(run(start = 1:9)), "Not a matrix."),
        list(quote(run(K = c(3, 2))), "'num_categories' has 2 entries"),
        list(quote(run(K = c(3, 0, 4))), "'num_categories'[2] is 0"),
        list(quote(run(S = diag(2))), "'interaction_matrix' is 2 x 2 but must be 3 x 3"),
        list(quote(run(th = f$thresholds[1:2, ])), "'threshold_matrix' has 2 rows"),
        list(quote(run(th = f$thresholds[, 1:2])), "'threshold_matrix' has 2 columns but variable 3")
    )
    for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("Gaussian draws use the Cholesky construction on R's normals", {
    set.seed(8)
    got <- pel("cpp_mvnrnd_arma", c(0, 0, 0), diag(3), 4L)
    set.seed(8)
    expect_equal(got, matrix(rnorm(12), 3))

    Sigma <- matrix(c(4, 1.2, 1.2, 2), 2)
    set.seed(9)
    got <- pel("cpp_mvnrnd_arma", c(1, -1), Sigma, 5L)
    set.seed(9)
    expect_equal(got, t(chol(Sigma)) %*% matrix(rnorm(10), 2) + c(1, -1))

    set.seed(10)
    got <- pel("cpp_mvnrnd_arma", 2, matrix(9), 3L)
    set.seed(10)
    expect_equal(got, 2 + 3 * matrix(rnorm(3), 1))
    before <- .Random.seed
    expect_equal(dim(pel("cpp_mvnrnd_arma", c(0, 0), diag(2), 0L)), c(2, 0))
    expect_identical(.Random.seed, before)
})

test_that("Gaussian draw failures are R errors", {
    expect_error(pel("cpp_mvnrnd_arma", c(0, 0), matrix(c(1, 2, 2, 1), 2), 2L),
                 "chol(): decomposition failed", fixed = TRUE)
    expect_error(pel("cpp_mvnrnd_arma", c(0, 0), matrix(1, 2, 3), 2L),
                 "chol(): given matrix must be square sized", fixed = TRUE)
    expect_error(pel("cpp_mvnrnd_arma", c(0, 0), diag(3), 2L), "matrix multiplication")
    expect_error(pel("cpp_mvnrnd_arma", c(0, 0), diag(2), -2L),
                 "'num_draws' must be zero or positive, not -2.", fixed = TRUE)
})
