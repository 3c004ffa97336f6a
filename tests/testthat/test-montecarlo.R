# Monte-Carlo Hessian and Robbins-Monro search under the full likelihood.

K <- c(2, 3, 2)
hyper <- c(1, 1, 0, 2.5)
X <- rbind(c(0, 0, 0), c(1, 2, 1), c(0, 1, 1), c(1, 0, 0), c(1, 1, 0))
theta <- c(-0.3, 0.2, -0.1, 0.4, 0.5, -0.4, 0.3)

mc_hessian <- function(X, pars, K, num_aux, sweeps, hyper = c(1, 1, 0, 2.5)) {
    pel("cpp_compute_mc_hessian", X, pars, K, num_aux, sweeps,
        hyper[1], hyper[2], hyper[3], hyper[4])
}
robbins_monro <- function(X, pars, K, num_aux, sweeps, iterations, hyper = c(1, 1, 0, 2.5)) {
    pel("cpp_compute_robbins_monro", X, pars, K, hyper[1], hyper[2], hyper[3], hyper[4],
        num_aux, sweeps, iterations)
}

test_that("the Monte-Carlo Hessian equals an R re-computation from the same seed", {
    cases <- expand.grid(num_aux = c(7, 150), sweeps = c(0, 3))
    for (r in seq_len(nrow(cases))) {
        set.seed(10 + r)
        H <- mc_hessian(X, theta, K, cases$num_aux[r], cases$sweeps[r])
        set.seed(10 + r)
        expected <- mc_hessian_r(X, theta, K, cases$num_aux[r], cases$sweeps[r], hyper)
        expect_equal(H, expected, tolerance = 1e-10, info = paste("case", r))
        expect_identical(H, t(H))
        expect_identical(runif(1), { set.seed(10 + r); mc_hessian_r(X, theta, K,
            cases$num_aux[r], cases$sweeps[r], hyper); runif(1) })
    }
})

test_that("without auxiliary samples the Hessian is the prior curvature and draws nothing", {
    set.seed(3)
    H <- mc_hessian(X, theta, K, 0, 5)
    expect_identical(runif(1), { set.seed(3); runif(1) })
    expect_equal(H, diag(prior_curvature_r(theta, 4, hyper)), tolerance = 1e-15)
})

test_that("with many samples the Hessian approaches minus n times the exact covariance", {
    Z <- t(apply(all_patterns(K), 1, pattern_stats_r, K = K))
    prob <- exp(drop(Z %*% theta))
    prob <- prob / sum(prob)
    mean_stats <- colSums(Z * prob)
    covariance <- crossprod(Z * sqrt(prob)) - tcrossprod(mean_stats)
    set.seed(4)
    H <- mc_hessian(X, theta, K, 20000, 10)
    estimate <- -(H - diag(prior_curvature_r(theta, 4, hyper))) / nrow(X)
    expect_lt(max(abs(estimate - covariance)), 0.03)
})

test_that("with many samples the first Robbins-Monro step follows the exact gradient", {
    # theta_1 - theta_0 = Sigma g with Sigma^-1 close to minus the exact Hessian.
    Z <- t(apply(all_patterns(K), 1, pattern_stats_r, K = K))
    prob <- exp(drop(Z %*% theta))
    prob <- prob / sum(prob)
    mean_stats <- colSums(Z * prob)
    covariance <- crossprod(Z * sqrt(prob)) - tcrossprod(mean_stats)
    n <- nrow(X)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    exact_gradient <- suff - n * mean_stats + prior_gradient_r(theta, 4, hyper)
    exact_hessian <- -n * covariance + diag(prior_curvature_r(theta, 4, hyper))
    set.seed(8)
    fit <- robbins_monro(X, theta, K, 20000, 10, 1)
    implied_gradient <- -exact_hessian %*% (drop(fit$pars) - theta)
    expect_lt(max(abs(implied_gradient - exact_gradient)), 0.1)
})

test_that("Robbins-Monro equals an R re-computation from the same seed", {
    for (sweeps in c(0, 2)) {
        set.seed(20 + sweeps)
        fit <- robbins_monro(X, theta, K, 40, sweeps, 3)
        set.seed(20 + sweeps)
        H0 <- mc_hessian_r(X, theta, K, 40, sweeps, hyper)
        Sigma <- solve(-(H0 + t(H0)) / 2)
        iterates <- list(theta)
        for (j in 1:3) {
            g <- mc_gradient_r(X, iterates[[j]], iterates[[j]], K, 40, sweeps, hyper)$gradient
            iterates[[j + 1]] <- iterates[[j]] + drop(Sigma %*% g) / j
        }
        H3 <- mc_hessian_r(X, iterates[[4]], K, 40, sweeps, hyper)

        expect_named(fit, c("pars", "pars_iterations", "hessian"))
        expect_length(fit$pars_iterations, 4)
        expect_identical(dim(fit$pars), c(7L, 1L))
        expect_identical(fit$pars_iterations[[1]], matrix(theta))
        expect_identical(fit$pars_iterations[[4]], fit$pars)
        expect_equal(lapply(fit$pars_iterations, drop), iterates, tolerance = 1e-10)
        expect_equal(fit$hessian, H3, tolerance = 1e-10)
    }
    set.seed(5)
    first <- robbins_monro(X, theta, K, 10, 1, 2)
    set.seed(5)
    expect_identical(robbins_monro(X, theta, K, 10, 1, 2), first)
})

test_that("Robbins-Monro with no update returns the start and a second Hessian there", {
    set.seed(6)
    fit <- robbins_monro(X, theta, K, 25, 2, 0)
    set.seed(6)
    mc_hessian_r(X, theta, K, 25, 2, hyper)
    expected <- mc_hessian_r(X, theta, K, 25, 2, hyper)
    expect_identical(fit$pars, matrix(theta))
    expect_identical(fit$pars_iterations, list(matrix(theta)))
    expect_equal(fit$hessian, expected, tolerance = 1e-10)
})

test_that("Robbins-Monro ends near the exact posterior mode", {
    set.seed(7)
    model <- model_matrices_r(theta, K)
    data <- t(replicate(200, gibbs_single_draw_r(c(0, 0, 0), model, K, 20)))
    Z <- t(apply(all_patterns(K), 1, pattern_stats_r, K = K))
    mode <- optim(theta, exact_log_posterior_r, X = data, K = K, Z = Z, hyper = hyper,
                  method = "BFGS", control = list(fnscale = -1, reltol = 1e-12))$par
    fit <- robbins_monro(data, theta, K, 2000, 5, 60)
    expect_lt(max(abs(drop(fit$pars) - mode)), 0.08)
})

test_that("bad input ends both routines with an R error", {
    cases <- list(
        list(X = X[, 0, drop = FALSE], K = integer(0), message = "max(): object has no elements"),
        list(X = X[, 1, drop = FALSE], K = 2, pars = 0.1,
             message = "trimatl_ind(): requested diagonal is out of bounds"),
        list(X = X[0, ], message = "Mat::row(): index out of bounds"),
        list(pars = theta[-7], message = "Mat::elem(): size mismatch"),
        list(X = X * 0, K = c(1, 1, 1), pars = c(0.1, 0.2, 0.3),
             message = "Col::subvec(): indices out of bounds or incorrectly used"),
        list(X = replace(X, 2, 2), message = "'X'[2, 1] = 2 is not a category code of variable 1"),
        list(pars = replace(theta, 6, NaN), message = "'pars'[6] is not finite"),
        list(X = cbind(X, 0), message = "'X' has 4 columns but 'num_categories' describes 3")
    )
    for (case in cases) {
        data <- if (is.null(case$X)) X else case$X
        pars <- if (is.null(case$pars)) theta else case$pars
        categories <- if (is.null(case$K)) K else case$K
        expect_error(mc_hessian(data, pars, categories, 5, 1), case$message, fixed = TRUE)
        expect_error(robbins_monro(data, pars, categories, 5, 1, 2), case$message, fixed = TRUE)
    }
    # A start whose negated Hessian is not positive definite: the Cauchy curvature is
    # positive beyond one scale from the location, and no sample adds information.
    expect_error(robbins_monro(X, replace(theta, 5, 10), K, 0, 1, 2),
                 "inv_sympd(): matrix is singular or not positive definite", fixed = TRUE)
})
