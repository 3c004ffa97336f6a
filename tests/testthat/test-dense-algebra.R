# The package's own dense products and factorisations against R's: shapes around the packed
# block sizes (8 x 6 tiles, depth 256, 128 rows, factor blocks of 128), both transposes, the
# lower triangle, the Cholesky factor, the inverse, the solves and the Newton step.

dense_check <- function(A, B, ta = FALSE, tb = FALSE, threads = 1L) {
    pel("cpp_dense_check", A, B, ta, tb, threads)
}

test_that("products equal R's for both transposes and shapes around the block sizes", {
    set.seed(3)
    shapes <- rbind(c(1, 1, 1), c(7, 5, 3), c(9, 13, 300), c(130, 7, 257), c(200, 200, 513),
                    c(3100, 20, 5))
    for (i in seq_len(nrow(shapes))) {
        m <- shapes[i, 1]
        n <- shapes[i, 2]
        k <- shapes[i, 3]
        for (ta in c(FALSE, TRUE)) for (tb in c(FALSE, TRUE)) {
            A <- if (ta) matrix(rnorm(k * m), k, m) else matrix(rnorm(m * k), m, k)
            B <- if (tb) matrix(rnorm(n * k), n, k) else matrix(rnorm(k * n), k, n)
            ref <- (if (ta) t(A) else A) %*% (if (tb) t(B) else B)
            r <- dense_check(A, B, ta, tb)
            label <- paste(c(shapes[i, ], ta, tb), collapse = " ")
            expect_equal(r$product, ref, tolerance = 1e-12, label = label)
            if (m == n) {
                expect_equal(r$lower, ref * lower.tri(ref, diag = TRUE), tolerance = 1e-12,
                             label = label)
            }
        }
    }
})

test_that("Cholesky factor, inverse and solve equal R's; no factor without definiteness", {
    set.seed(4)
    for (n in c(1, 5, 127, 128, 129, 300)) {
        X <- matrix(rnorm(n * (n + 5)), n)
        S <- tcrossprod(X) / n + diag(n)
        b <- matrix(rnorm(n * 7), n)
        r <- dense_check(S, b)
        expect_equal(r$forward, forwardsolve(t(chol(S)), b), tolerance = 1e-12,
                     label = paste("n =", n))
        expect_equal(r$backward, backsolve(chol(S), b), tolerance = 1e-12,
                     label = paste("n =", n))
        expect_equal(r$cholesky, t(chol(S)), tolerance = 1e-12, label = paste("n =", n))
        expect_identical(pelmora:::call_cholesky(S, 2L), t(r$cholesky), label = paste("n =", n))
        expect_equal(r$inverse, solve(S), tolerance = 1e-12, label = paste("n =", n))
        expect_equal(r$solve, solve(S, b[, 1]), tolerance = 1e-12, label = paste("n =", n))
    }
    # Only the lower triangle is read.
    S <- crossprod(matrix(rnorm(64), 8)) + diag(8)
    S_upper_garbage <- S
    S_upper_garbage[upper.tri(S)] <- NA_real_
    expect_equal(dense_check(S_upper_garbage, diag(8))$cholesky, t(chol(S)), tolerance = 1e-12)
    indefinite <- diag(c(1, 2, -1))
    expect_null(dense_check(indefinite, indefinite)$cholesky)
    expect_null(pelmora:::call_cholesky(indefinite))
    expect_null(dense_check(diag(c(1, 0)), diag(2))$inverse)
})

test_that("the Newton step routine equals solve() and is NULL without definiteness", {
    set.seed(5)
    H <- crossprod(matrix(rnorm(400), 20)) + diag(20)
    g <- rnorm(20)
    expect_equal(pel("cpp_newton_step", H, g, 1L), solve(H, g), tolerance = 1e-12)
    expect_null(pel("cpp_newton_step", H - diag(20) * 100, g, 1L))
    expect_error(pel("cpp_newton_step", H, g[-1], 1L), "'hessian' must be square")
})

test_that("a team of threads gives the single thread's result to the bit", {
    # Sizes spanning several factor blocks (128), lower blocks (192) and solve chunks (256).
    set.seed(6)
    for (n in c(130, 450)) {
        X <- matrix(rnorm(n * (n + 9)), n)
        S <- tcrossprod(X) / n + diag(n)
        b <- matrix(rnorm(n * 600), n)
        one <- dense_check(S, b, threads = 1L)
        two <- dense_check(S, b, threads = 2L)
        for (part in c("cholesky", "forward", "backward", "inverse")) {
            expect_identical(two[[part]], one[[part]], label = paste(part, "n =", n))
        }
        square <- matrix(rnorm(n * 300), n)
        expect_identical(dense_check(square, t(square), threads = 2L)$lower,
                         dense_check(square, t(square), threads = 1L)$lower)
    }
})

test_that("the sandwich's trailing precision inverts its trailing block, for any team", {
    # 450 parameters: the trailing 400 span three column blocks of 192.
    set.seed(7)
    d <- 450
    H <- crossprod(matrix(rnorm(d * (d + 20)), d + 20)) / d + diag(d)
    F <- crossprod(matrix(rnorm(d * (d + 40)), d + 40)) / d + diag(d)
    shift <- runif(d, 0, 0.5)
    one <- pel("cpp_information_sandwich", H, F, shift, 1L, 50L)
    two <- pel("cpp_information_sandwich", H, F, shift, 2L, 50L)
    expect_identical(two, one)
    direct <- solve(H %*% solve(F, H) + diag(shift))
    expect_equal(one[, ], direct, tolerance = 1e-8, ignore_attr = TRUE)
    expect_equal(attr(one, "trailing_precision"), solve(direct[51:d, 51:d]), tolerance = 1e-8)
    expect_null(attr(pel("cpp_information_sandwich", H, F, shift, 1L, -1L),
                     "trailing_precision"))
})
