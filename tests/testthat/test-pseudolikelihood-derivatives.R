K4 <- c(2, 3, 4, 3)
hyper <- c(1, 1, 0, 2.5)

zunq <- function(pars, X, prior = FALSE, threads = 1L, K = K4, h = hyper) {
    pel("zunq_deriv", pars, X, length(K), K, prior, threads, h[1], h[2], h[3], h[4])
}

set.seed(11)
X80 <- random_codes(80, K4)
pars14 <- rnorm(14, sd = 0.3)

test_that("gradient and hessian are the derivatives of value, with and without the prior", {
    for (prior in c(FALSE, TRUE)) {
        r <- zunq(pars14, X80, prior)
        expect_equal(as.vector(r$gradient),
                     numDeriv::grad(function(th) zunq(th, X80, prior)$value, pars14),
                     tolerance = 1e-7)
        expect_equal(r$hessian,
                     numDeriv::jacobian(function(th) as.vector(zunq(th, X80, prior)$gradient),
                                        pars14),
                     tolerance = 1e-7)
        expect_identical(r$hessian, t(r$hessian))
    }
})

test_that("value is minus the log pseudo-likelihood; all-zero parameters give n sum(log K)", {
    r <- zunq(pars14, X80)
    expect_named(r, c("value", "gradient", "hessian", "HW", "FisherInfo"))
    expect_equal(dim(r$gradient), c(14L, 1L))
    expect_equal(r$value, npseudologlik_r(pars14, X80, K4), tolerance = 1e-12)
    expect_equal(zunq(numeric(14), X80)$value, 80 * sum(log(K4)), tolerance = 1e-12)
})

test_that("FisherInfo sums the outer products of per-observation scores; HW is the sandwich", {
    r <- zunq(pars14, X80)
    scores <- t(apply(X80, 1, function(x) {
        numDeriv::grad(function(th) npseudologlik_r(th, matrix(x, 1), K4), pars14)
    }))
    expect_equal(r$FisherInfo, crossprod(scores), tolerance = 1e-7)
    expect_true(isSymmetric(r$FisherInfo))
    expect_gt(min(eigen(r$FisherInfo, symmetric = TRUE)$values), -1e-10)
    H_inv <- solve(r$hessian)
    expect_equal(r$HW, H_inv %*% r$FisherInfo %*% H_inv, tolerance = 1e-10)
})

test_that("duplicating every row doubles value, gradient, hessian, FisherInfo and halves HW", {
    once <- zunq(pars14, X80)
    twice <- zunq(pars14, rbind(X80, X80))
    for (name in c("value", "gradient", "hessian", "FisherInfo")) {
        expect_equal(twice[[name]], 2 * once[[name]], tolerance = 1e-12, label = name)
    }
    expect_equal(twice$HW, once$HW / 2, tolerance = 1e-10)
})

test_that("the prior shifts value, gradient and Hessian diagonal; FisherInfo is unchanged", {
    h <- c(0.5, 2, 0.1, 1.5)
    plain <- zunq(pars14, X80, FALSE, h = h)
    penalised <- zunq(pars14, X80, TRUE, h = h)
    log_prior <- function(th) log_prior_r(th, K4, h[1], h[2], h[3], h[4])
    expect_equal(penalised$value - plain$value, -log_prior(pars14), tolerance = 1e-12)
    expect_equal(as.vector(penalised$gradient - plain$gradient),
                 -numDeriv::grad(log_prior, pars14), tolerance = 1e-8)
    expect_equal(penalised$hessian - plain$hessian,
                 -numDeriv::hessian(log_prior, pars14), tolerance = 1e-6)
    expect_identical(penalised$FisherInfo, plain$FisherInfo)
    # Where HW is invertible the adjustment is the literal (HW^-1 - D)^-1.
    D <- plain$hessian - penalised$hessian
    expect_equal(penalised$HW, solve(solve(plain$HW) - D), tolerance = 1e-8)
})

test_that("with the prior, fewer distinct rows than parameters still give a PSD HW", {
    set.seed(5)
    X <- random_codes(8, K4)[rep(1:8, 1:8), ]
    plain <- zunq(pars14, X)
    expect_lt(qr(plain$FisherInfo)$rank, 14)          # HW itself is singular
    H_inv <- solve(plain$hessian)
    expect_equal(plain$HW, H_inv %*% plain$FisherInfo %*% H_inv, tolerance = 1e-10)
    # The second prior is convex at the interaction 0.32, beyond its scale.
    for (h in list(hyper, c(1, 1, 0, 0.3))) {
        penalised <- zunq(pars14, X, TRUE, h = h)
        HW <- penalised$HW
        expect_true(all(is.finite(HW)))
        expect_true(isSymmetric(HW))
        expect_gt(min(eigen(HW, symmetric = TRUE)$values), -1e-10 * max(abs(HW)))
        # The defining relation HW_p = HW + HW D HW_p, checked without inverting HW.
        D <- plain$hessian - penalised$hessian
        expect_equal((diag(14) - plain$HW %*% D) %*% HW, plain$HW, tolerance = 1e-8)
    }
    expect_gt(max(diag(D)), 0)
})

test_that("a prior curvature that leaves no PSD adjusted sandwich is an error", {
    X <- matrix(c(0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 1, 0, 0, 0, 0, 0, 0,
                  3, 3, 1, 1, 3, 0, 3, 3, 1, 3, 2, 1, 2, 1, 2, 0, 2, 2, 1, 2), 10)
    pars <- c(-0.145, -0.222, 0.348, 0.304, -0.022, -0.341, 0.270, 0.256, rep(0.5, 6))
    h <- c(1, 1, 0, 0.2)  # interactions beyond one scale: positive prior curvature
    plain <- zunq(pars, X, h = h)
    D <- numDeriv::hessian(function(th) log_prior_r(th, K4, h[1], h[2], h[3], h[4]), pars)
    literal <- solve(diag(14) - plain$HW %*% D, plain$HW)
    expect_lt(min(eigen(literal + t(literal), symmetric = TRUE)$values), 0)
    expect_error(zunq(pars, X, TRUE, h = h),
                 "inv_sympd(): matrix is singular or not positive definite", fixed = TRUE)
})

test_that("thread counts 0, 1, 2 and 8 give identical lists", {
    K3 <- c(2, 2, 2)
    few <- as.matrix(expand.grid(0:1, 0:1, 0:1))[rep(1:7, c(3, 1, 4, 2, 5, 1, 2)), ]
    # The last case has fewer distinct rows than parameters.
    cases <- list(list(X = X80, K = K4, pars = pars14),
                  list(X = few, K = K3, pars = c(-0.2, 0.1, 0.3, 0.4, -0.5, 0.2)),
                  list(X = X80[rep(1:9, 9:1), ], K = K4, pars = pars14))
    for (case in cases) {
        for (prior in c(FALSE, TRUE)) {
            one <- zunq(case$pars, case$X, prior, 1L, case$K)
            for (threads in c(0L, 2L, 8L)) {
                expect_identical(zunq(case$pars, case$X, prior, threads, case$K), one)
            }
        }
    }
})

test_that("bad input is an R error with a clear message", {
    next_block <- X80
    next_block[3, 1] <- 2                     # would land on variable 2's first threshold
    zero_pair <- X80
    zero_pair[, 1:2] <- 0
    cases <- list(
        list(X = X80, K = c(2, 3, 1, 3), msg = "'num_categories'[3] is 1; every variable needs at least 2 categories."),
        list(X = X80, K = K4[1:3], msg = "'num_categories' has 3 entries but the data have 4 variables."),
        list(X = next_block, msg = "X[3, 1] = 2 is not a category code of variable 1: codes must lie in 0 ... 1."),
        list(X = replace(X80, 5, NaN), msg = "is not a category code of variable 1: codes must lie in 0 ... 1."),
        list(X = replace(X80, 7, -1), msg = "X[7, 1] = -1 is not a category code"),
        list(X = X80[, 1:3], msg = "X has 3 columns but needs at least 4 (one per variable)."),
        list(X = X80[0, ], msg = "X has no rows; the pseudo-likelihood derivatives need at least one observation."),
        list(X = X80, pars = c(pars14, 0), msg = "Mat::elem(): size mismatch"),
        list(X = zero_pair, msg = "inv_sympd(): matrix is singular or not positive definite")
    )
    for (case in cases) {
        K <- if (is.null(case$K)) K4 else case$K
        pars <- if (is.null(case$pars)) pars14 else case$pars
        expect_error(pel("zunq_deriv", pars, case$X, 4, K, FALSE, 2L, 1, 1, 0, 1),
                     case$msg, fixed = TRUE)
    }
})

test_that("a forked child (as in mclapply) computes with threads instead of hanging", {
    skip_on_os("windows")
    parent <- zunq(pars14, X80, TRUE, 2L)      # the parent's OpenMP pool now exists
    job <- parallel::mcparallel(zunq(pars14, X80, TRUE, 2L))
    child <- parallel::mccollect(job, wait = FALSE, timeout = 30)
    if (is.null(child)) {
        tools::pskill(job$pid, tools::SIGKILL)
        parallel::mccollect(job, wait = FALSE)
    }
    expect_identical(child[[1]], parent)
})

test_that("the estimate's evaluation adds the penalised Newton step to the same list", {
    estimate <- function(pars, X, prior) {
        pel("cpp_estimate_derivatives", pars, X, length(K4), K4, prior, 2L, hyper[1],
            hyper[2], hyper[3], hyper[4], NULL)
    }
    # 80 rows (more distinct rows than the 14 parameters: the sandwich through the
    # information) and 9 (fewer: through the scores); with and without the prior, whose
    # curvature the step's conjugate gradients add to the unpenalised factor.
    for (rows in c(80L, 9L)) for (prior in c(FALSE, TRUE)) {
        X <- X80[seq_len(rows), ]
        r <- estimate(pars14, X, prior)
        plain <- zunq(pars14, X, prior)
        label <- paste(rows, "rows, prior", prior)
        expect_identical(r[names(plain)], plain, label = label)
        expect_equal(r$newton_step, drop(solve(plain$hessian, plain$gradient)),
                     tolerance = 1e-10, label = label)
    }
})
