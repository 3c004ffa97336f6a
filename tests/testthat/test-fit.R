# Fits through the interface against the bare optimiser routines on the same codes.

K4 <- network4$num_categories
X4 <- unname(omrf_data(codes4)$codes)
m4 <- sum(K4 - 1) + 6

test_that("coef and vcov name the parameters in the core's order", {
    fit <- omrf_fit(codes4)
    expected <- c("x1:1", "x1:2", "x2:1", "x3:1", "x3:2", "x3:3", "x4:1", "x4:2",
                  "x1--x2", "x1--x3", "x1--x4", "x2--x3", "x2--x4", "x3--x4")
    expect_identical(names(coef(fit)), expected)
    expect_identical(dimnames(vcov(fit)), list(expected, expected))
    expect_identical(dimnames(fit$interactions), list(paste0("x", 1:4), paste0("x", 1:4)))
    expect_identical(dim(fit$thresholds), c(4L, 3L))
    expect_true(is.na(fit$thresholds["x2", 2]))
    expect_identical(nobs(fit), 400L)
})

test_that("estimates, vcov and matrices equal the optimiser routine's, with and without prior", {
    for (prior in list(omrf_prior(), omrf_prior(1, 1, 0.1, 1), NULL)) {
        fit <- omrf_fit(codes4, prior = prior)
        raw <- do.call(pel, c(list("cpp_optimize", X4, numeric(m4), K4, 4L),
                                  default_tail(prior = prior)))
        expect_equal(unname(coef(fit)), drop(raw$argument), tolerance = 1e-7)
        expect_equal(unname(vcov(fit)), raw$utils$HW, tolerance = 1e-6)
        expect_equal(unname(vcov(fit, type = "hessian")), solve(raw$utils$hessian),
                     tolerance = 1e-7)
        sigma <- matrix(0, 4, 4)
        sigma[lower.tri(sigma)] <- drop(raw$argument)[9:14]
        expect_equal(unname(fit$interactions), sigma + t(sigma))
        expect_equal(fit$thresholds["x3", ], c(`1` = raw$argument[4], `2` = raw$argument[5],
                                               `3` = raw$argument[6]))
        expect_true(fit$convergence$converged)
    }
})

test_that("threads do not change the fit", {
    expect_identical(coef(omrf_fit(codes4, threads = 2)), coef(omrf_fit(codes4)))
})

test_that("structure pins absent edges at zero; matrix and name-pair forms agree", {
    edges <- matrix(0, 4, 4)
    edges[1, 2] <- edges[2, 1] <- edges[3, 4] <- edges[4, 3] <- 1
    by_matrix <- omrf_fit(codes4, structure = edges)
    by_names <- omrf_fit(codes4, structure = list(c("x1", "x2"), c("x4", "x3")))
    expect_identical(coef(by_names), coef(by_matrix))
    mask <- c(rep(1, 8), 1, 0, 0, 0, 0, 1)
    raw <- do.call(pel, c(list("cpp_optimize_with_structure", X4, numeric(m4), mask, K4, 4L),
                              default_tail()))
    expect_equal(unname(coef(by_matrix)), drop(raw$argument), tolerance = 1e-7)
    expect_true(all(coef(by_matrix)[c("x1--x3", "x1--x4", "x2--x3", "x2--x4")] == 0))
    expect_true(all(is.na(vcov(by_matrix)["x1--x3", ])))
})

test_that("fixed holds named parameters through the profile optimiser", {
    fit <- omrf_fit(codes4, fixed = c("x2--x3" = 0, "x1:2" = -1))
    raw <- do.call(pel, c(list("cpp_optimize_profile", X4, numeric(m4), c(11, 1),
                                   c(0, -1), K4, 4L), default_tail()))
    expect_equal(unname(coef(fit)), drop(raw$argument), tolerance = 1e-7)
    expect_identical(coef(fit)[c("x2--x3", "x1:2")], c("x2--x3" = 0, "x1:2" = -1))
    expect_identical(fit$fixed, c("x2--x3" = 0, "x1:2" = -1))
})

test_that("the sandwich of a restricted fit is the core's construction on the free block", {
    fit <- omrf_fit(codes4, fixed = c("x2--x3" = 0))
    free <- names(coef(fit)) != "x2--x3"
    theta <- unname(coef(fit))
    with_prior <- pel("zunq_deriv", theta, X4, 4L, K4, TRUE, 1L, 0.5, 0.5, 0, 2.5)
    without <- pel("zunq_deriv", theta, X4, 4L, K4, FALSE, 1L, 0.5, 0.5, 0, 2.5)
    curvature <- diag(without$hessian - with_prior$hessian)[free]  # log-prior second derivatives
    h0 <- without$hessian[free, free]
    inner <- solve(h0) %*% without$FisherInfo[free, free] %*% solve(h0)
    expected <- solve(solve(inner) - diag(curvature))
    expect_equal(unname(vcov(fit)[free, free]), expected, tolerance = 1e-8)
})

test_that("summary and confint agree with vcov; a capped run warns", {
    fit <- omrf_fit(codes4)
    table <- summary(fit, level = 0.9)$coefficients
    se <- sqrt(diag(vcov(fit)))
    expect_equal(table$std_error, unname(se))
    expect_equal(table$z, unname(coef(fit) / se))
    expect_equal(unname(as.matrix(table[, c("lower", "upper")])),
                 unname(confint(fit, level = 0.9)))
    expect_identical(colnames(confint(fit)), c("2.5 %", "97.5 %"))
    expect_output(print(summary(fit)), "Standard errors: sandwich; intervals: 95 % Wald")
    expect_warning(capped <- omrf_fit(codes4, control = list(max_iterations = 1)),
                   "stopped short of a well-defined optimum")
    expect_false(capped$convergence$converged)
    expect_output(print(capped), "NOT CONVERGED")
})

test_that("large beta-prime shapes give a finite penalised fit", {
    fit <- omrf_fit(codes4, prior = omrf_prior(threshold_alpha = 200, threshold_beta = 300))
    expect_true(is.finite(fit$convergence$objective))
    expect_true(all(is.finite(coef(fit))))
})
