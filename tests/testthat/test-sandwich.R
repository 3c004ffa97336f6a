# The sandwich when there are fewer distinct rows than parameters: the score information is
# singular, and is shrunk toward the unpenalised Hessian.

thin_fit <- local({
    p <- 8L
    sigma <- matrix(0, p, p)
    sigma[cbind(1:(p - 1L), 2:p)] <- 0.4
    sigma <- sigma + t(sigma)
    x <- omrf_simulate(40, sigma, lapply(seq_len(p), function(j) c(0.5, -0.5, -1.5)),
                       iter = 50, seed = 5)
    omrf_fit(x)
})

test_that("the rows' score norms add up to the trace of the score information", {
    norms <- pelmora:::score_norms(thin_fit$coefficients, thin_fit$data)
    expect_equal(sum(norms$counts * norms$norms),
                 sum(diag(thin_fit$derivatives$information)), tolerance = 1e-10)
    expect_equal(sum(norms$counts), nrow(thin_fit$data$codes))
})

test_that("the shrinkage weight follows its definition and stays in [0, 1]", {
    info <- thin_fit$derivatives$information
    norms <- pelmora:::score_norms(thin_fit$coefficients, thin_fit$data)
    n <- sum(norms$counts)
    target <- info * 1.1
    spread <- (sum(norms$counts * norms$norms^2) / n - sum((info / n)^2)) / n
    expected <- min(1, spread / sum((info / n - target / n)^2))
    expect_equal(pelmora:::information_shrinkage(info, target, norms$norms, norms$counts),
                 expected)
    expect_identical(pelmora:::information_shrinkage(info, info, norms$norms, norms$counts), 0)
})

test_that("the regularised sandwich is (H F~^-1 H - D)^-1 and positive definite", {
    fit <- thin_fit
    expect_lt(min(eigen(vcov(fit), symmetric = TRUE, only.values = TRUE)$values), 1e-8)
    out <- pelmora:::regularised_sandwich(fit)
    w <- attr(out, "shrinkage")
    expect_true(w > 0 && w <= 1)
    d <- length(fit$coefficients)
    curvature <- pelmora:::prior_curvature(fit$coefficients,
                                           sum(fit$data$num_categories - 1L), fit$prior)
    H <- unname(fit$derivatives$hessian) + diag(curvature)
    shrunk <- (1 - w) * unname(fit$derivatives$information) + w * H
    direct <- solve(H %*% solve(shrunk, H) - diag(curvature))
    expect_equal(unname(out[, ]), direct, tolerance = 1e-8, ignore_attr = TRUE)
    expect_gt(min(eigen(direct, symmetric = TRUE, only.values = TRUE)$values), 0)
    # The interactions' precision from the same factorisation: the inverse of their block.
    interactions <- seq_len(d) > sum(fit$data$num_categories - 1L)
    expect_equal(attr(out, "trailing_precision"), solve(direct[interactions, interactions]),
                 tolerance = 1e-8)
    expect_true(isSymmetric(attr(out, "trailing_precision"), tol = 0))
})

test_that("selection on a fit with fewer distinct rows than parameters runs and says so", {
    sel <- omrf_select(thin_fit, information = "sandwich", iter = 400, seed = 1)
    expect_gt(sel$shrinkage, 0)
    expect_true(all(sel$inclusion[lower.tri(sel$inclusion)] >= 0))
    expect_output(print(sel), "Score information shrunk toward the Hessian")
    # The normal law sits at the posterior's own mode under the shrunk information, with the
    # slab's shape corrections, as it does on thick data.
    shrunk <- pelmora:::shrunk_information(thin_fit)
    w <- attr(shrunk, "shrinkage")
    expect_equal(w, sel$shrinkage)
    curvature <- pelmora:::prior_curvature(thin_fit$coefficients,
                                           sum(thin_fit$data$num_categories - 1L),
                                           thin_fit$prior)
    H <- unname(thin_fit$derivatives$hessian) + diag(curvature)
    expect_equal(unname(shrunk[, ]), (1 - w) * unname(thin_fit$derivatives$information) + w * H,
                 ignore_attr = TRUE)
    approximation <- pelmora:::selection_approximation(thin_fit, "sandwich", 0)
    at_mode <- pelmora:::calibrated_mode(thin_fit, information = unname(shrunk))
    expect_true(approximation$slab_shape)
    expect_equal(approximation$mean, at_mode$mean)
    expect_false(isTRUE(all.equal(approximation$mean, unname(thin_fit$coefficients))))
})

test_that("calibrated draws of a fit with fewer distinct rows than parameters are scaled by the shrunk sandwich", {
    # The fit's own sandwich has rank at most the number of distinct rows: no factor exists.
    expect_null(pelmora:::call_cholesky(unname(thin_fit$derivatives$sandwich)))
    shrunk <- pelmora:::sampling_sandwich(thin_fit, "calibrated")
    expect_equal(shrunk, unname(pelmora:::regularised_sandwich(thin_fit)[, ]),
                 ignore_attr = TRUE)
    expect_null(attributes(shrunk)[c("shrinkage", "trailing_precision")][[1]])
    draws <- omrf_sample(thin_fit, chains = 1L, iter = 50L, warmup = 20L, seed = 1,
                         progress = FALSE)
    expect_true(all(is.finite(as.matrix(draws))))
    expect_identical(pelmora:::sampling_sandwich(thin_fit, "pseudo"),
                     unname(thin_fit$derivatives$sandwich))
})
