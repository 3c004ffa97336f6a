# Samplers in rescaled coordinates: the core sampler with caller-given factors and the
# adaptive core sampler, against plain R re-computations, numerical derivatives of the
# pseudo-likelihood and the pseudo-posterior sampler.

list2env(sampler_fixture(), environment())  # K3, X3, hyper, d3, pars3

# Well-conditioned triangular factors with a positive diagonal.
random_factors <- function(d, seed) {
    set.seed(seed)
    L <- diag(runif(d, 0.7, 1.3))
    L[lower.tri(L)] <- rnorm(d * (d - 1) / 2, sd = 0.1)
    U <- diag(runif(d, 0.7, 1.3))
    U[upper.tri(U)] <- rnorm(d * (d - 1) / 2, sd = 0.1)
    list(L = L, U = U)
}

run_core <- function(X = X3, pars = pars3, K = K3, center = rep(0, d3), U = diag(d3),
                     L = diag(d3), iterations = 30, burnin = 5, warmup = 5, sigma2 = 0.1,
                     verbose = FALSE, progress = FALSE, prior = hyper) {
    pel("cpp_core_sampler", X, pars, K, center, U, L, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], verbose, progress)
}

run_adacore <- function(X = with_pair_columns(X3), pars = pars3, K = K3, center = pars3,
                        iterations = 30, burnin = 5, warmup = 5, sigma2 = 0.02,
                        verbose = FALSE, progress = FALSE, prior = hyper) {
    pel("cpp_adacore_sampler", X, pars, K, center, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], verbose, progress)
}

# ---- plain R re-computation ------------------------------------------------------------

omrf_layout_r <- function(K) {
    p <- length(K)
    list(p = p, K = K, T = sum(K - 1), pairs = which(lower.tri(diag(p)), arr.ind = TRUE),
         var_of = rep(seq_len(p), K - 1))
}

# Distinct rows in first-occurrence order with their counts.
distinct_rows_r <- function(X) {
    key <- apply(X, 1, paste, collapse = ",")
    first <- !duplicated(key)
    list(rows = X[first, , drop = FALSE],
         counts = as.vector(table(factor(key, levels = key[first]))))
}

# Columns m = 0 ... K_v - 1: the derivative of the linear predictor of category m of
# variable v's full conditional with respect to theta, given the row x.
category_features_r <- function(x, v, lay) {
    Fm <- matrix(0, lay$T + nrow(lay$pairs), lay$K[v])
    for (m in seq_len(lay$K[v] - 1)) {
        Fm[which(lay$var_of == v)[m], m + 1] <- 1
        for (e in which(lay$pairs[, 1] == v | lay$pairs[, 2] == v)) {
            other <- lay$pairs[e, lay$pairs[e, ] != v]
            Fm[lay$T + e, m + 1] <- m * x[other]
        }
    }
    Fm
}

# J = sum w s s' and H = sum w Cov(features) over distinct rows: the score variability and
# the observed information of the log pseudo-likelihood.
information_r <- function(theta, rows, counts, lay) {
    d <- length(theta)
    J <- matrix(0, d, d)
    H <- matrix(0, d, d)
    for (i in seq_len(nrow(rows))) {
        x <- rows[i, ]
        s <- numeric(d)
        for (v in seq_len(lay$p)) {
            Fm <- category_features_r(x, v, lay)
            pr <- exp(drop(crossprod(Fm, theta)))
            pr <- pr / sum(pr)
            mean_f <- drop(Fm %*% pr)
            s <- s + Fm[, x[v] + 1] - mean_f
            H <- H + counts[i] * (Fm %*% (pr * t(Fm)) - tcrossprod(mean_f))
        }
        J <- J + counts[i] * tcrossprod(s)
    }
    list(J = J, H = H)
}

prior_curvature_r <- function(theta, T, prior) {
    q <- plogis(theta[seq_len(T)])
    dev <- theta[-seq_len(T)] - prior[3]
    c(-(prior[1] + prior[2]) * q * (1 - q), 2 * (dev^2 - prior[4]^2) / (dev^2 + prior[4]^2)^2)
}

# U'U = H - D and L L' = (H J^-1 H - D)^-1 from given J, H at theta.
factors_from_r <- function(J, H, theta, T, prior) {
    D <- diag(prior_curvature_r(theta, T, prior))
    list(U = chol(H - D), L = t(chol(solve(H %*% solve(J, H) - D))))
}

# The core sampler (fixed `factors`) or the adaptive one (factors = NULL) in R, consuming
# R's random numbers in the compiled samplers' order.
core_sampler_r <- function(X, pars, K, center, iterations, burnin, warmup, sigma2, prior,
                           factors = NULL) {
    lay <- omrf_layout_r(K)
    d <- length(pars)
    codes <- X[, seq_len(lay$p), drop = FALSE]
    uniq <- distinct_rows_r(codes)
    suff <- pseudo_suff_stats_r(codes, K)
    gradient_at <- function(theta, reference) {
        # The analytic gradient is linear in the rows: weight the distinct ones.
        rows <- uniq$rows[rep(seq_len(nrow(uniq$rows)), uniq$counts), , drop = FALSE]
        pseudo_gradient_r(theta, reference, rows, K, prior)
    }
    adaptive <- is.null(factors)
    refactor <- function(at) {
        info <- information_r(at, uniq$rows, uniq$counts, lay)
        factors_from_r(info$J, info$H, at, lay$T, prior)
    }
    if (adaptive) factors <- refactor(center)
    P <- factors$L %*% factors$U
    Q <- t(solve(P))
    to_z <- function(theta) center + drop(P %*% (theta - center))
    to_theta <- function(z) center + drop(solve(P, z - center))
    total <- iterations + burnin + warmup
    first <- burnin + warmup
    theta <- pars
    z <- to_z(theta)
    h <- drop(Q %*% gradient_at(theta, theta)$gradient)
    R <- diag(d)
    R_ref <- R
    drift <- 0
    state_sum <- numeric(d)
    count <- 0
    step <- sigma2
    trace <- numeric(total)
    trace[1] <- sigma2
    draws <- matrix(0, iterations, d)
    accepted <- 0
    rejected <- 0
    for (j in seq_len(total - 1)) {
        if (adaptive && j < first) {
            state_sum <- state_sum + theta
            if (j > 1) {
                delta <- norm(R - R_ref, "F") / (norm(R_ref, "F") + 1e-12)
                drift <- 0.05 * delta + 0.95 * drift
                if (drift > 3 / sqrt(nrow(X))) {
                    factors <- refactor(state_sum / j)
                    P <- factors$L %*% factors$U
                    Q <- t(solve(P))
                    count <- count + 1
                    z <- to_z(theta)
                }
                h <- drop(Q %*% gradient_at(theta, theta)$gradient)
            }
        }
        z_new <- fm_propose_r(z, h, R, step)
        theta_new <- to_theta(z_new)
        g_new <- gradient_at(theta_new, theta)
        h_new <- drop(Q %*% g_new$gradient)
        lr <- fm_log_ratio_r(z, z_new, theta, theta_new, h, h_new, R, suff, g_new$normalizer,
                             step, lay$T, prior)
        R <- fm_precondition_r(R, lr, h, h_new, j, warmup)
        attr(R, "term") <- NULL
        update <- fm_step_size_r(sigma2, R, lr)
        sigma2 <- update$sigma2
        step <- update$step_size
        trace[j + 1] <- sigma2
        if (runif(1) < exp(lr)) {
            z <- z_new
            theta <- theta_new
            h <- h_new
            R_ref <- R
            if (j >= first) accepted <- accepted + 1
        } else if (j >= first) {
            rejected <- rejected + 1
        }
        if (j >= first) draws[j - first + 1, ] <- z
    }
    list(draws = draws, acceptance = accepted / (accepted + rejected), counter_update = count,
         sigma2 = trace)
}

# Log pseudo-likelihood of each observation, for numerical derivatives.
row_pseudo_loglik_r <- function(theta, X, K) {
    lay <- omrf_layout_r(K)
    mu <- split(theta[seq_len(lay$T)], lay$var_of)
    rest <- X %*% interaction_matrix_from(theta[-seq_len(lay$T)], lay$p)
    out <- numeric(nrow(X))
    for (v in seq_len(lay$p)) {
        eta <- cbind(0, outer(rest[, v], seq_len(K[v] - 1)) +
                        matrix(mu[[v]], nrow(X), K[v] - 1, byrow = TRUE))
        out <- out + eta[cbind(seq_len(nrow(X)), X[, v] + 1)] - log(rowSums(exp(eta)))
    }
    out
}

# ---- core sampler --------------------------------------------------------------------

test_that("identity factors and a zero centre give the pseudo sampler's draws", {
    set.seed(11)
    core <- run_core()
    set.seed(11)
    pseudo <- pel("cpp_pseudo_sampler", X3, pars3, K3, 30, 5, 5, 0.1, hyper[1], hyper[2],
                  hyper[3], hyper[4], FALSE, FALSE)
    expect_identical(core$draws, pseudo$draws)
    expect_identical(core$sigma2, pseudo$sigma2)
    expect_identical(core$acceptance, pseudo$acceptance)
    expect_named(core, c("draws", "acceptance", "seconds_elapsed", "sigma2"))
})

test_that("the chain starts at c + L U (pars - c), which is pars when the centre is pars", {
    f <- random_factors(d3, 2)
    centres <- list(pars3, rep(0, d3), rev(pars3))
    for (centre in centres) {
        # Steps this large are always rejected, so every draw is the starting point.
        out <- run_core(center = centre, U = f$U, L = f$L, iterations = 3, burnin = 1,
                        warmup = 0, sigma2 = 1e8)
        start <- centre + drop(f$L %*% f$U %*% (pars3 - centre))
        expect_equal(out$draws, matrix(start, 3, d3, byrow = TRUE), tolerance = 1e-14)
        expect_identical(out$acceptance, 0)
    }
    out <- run_core(center = pars3, U = f$U, L = f$L, iterations = 2, burnin = 1,
                    warmup = 0, sigma2 = 1e8)
    expect_identical(out$draws[1, ], pars3)
})

test_that("a short run with general factors equals the R re-computation", {
    f <- random_factors(d3, 5)
    centre <- seq(0.1, -0.1, length.out = d3)
    set.seed(21)
    out <- run_core(center = centre, U = f$U, L = f$L, iterations = 25, burnin = 5,
                    warmup = 6, sigma2 = 0.05)
    seed_after <- .Random.seed
    set.seed(21)
    ref <- core_sampler_r(X3, pars3, K3, centre, 25, 5, 6, 0.05, hyper, factors = f)
    expect_equal(out$draws, ref$draws, tolerance = 1e-9)
    expect_equal(as.vector(out$sigma2), ref$sigma2, tolerance = 1e-12)
    expect_identical(out$acceptance, ref$acceptance)
    expect_gt(out$acceptance, 0.2)
    expect_lt(out$acceptance, 1)
    expect_identical(seed_after, .Random.seed)
})

test_that("the core sampler reports its failures as R errors", {
    f <- random_factors(d3, 3)
    singular <- f$U
    singular[2, ] <- 0
    cases <- list(
        list(args = list(K = integer(0)), message = "max(): object has no elements"),
        list(args = list(K = c(2, 0, 4)), message = "'num_categories'[2] is 0"),
        list(args = list(L = diag(d3 + 1)), message = "matrix multiplication"),
        list(args = list(U = cbind(diag(d3), 0)), message = "inv(): given matrix must be square sized"),
        list(args = list(U = singular), message = "inv(): matrix is singular"),
        list(args = list(center = rep(0, d3 - 1)), message = "subtraction"),
        list(args = list(X = X3[, 1, drop = FALSE], K = 2, pars = 0.1, center = 0, U = diag(1), L = diag(1)),
             message = "trimatl_ind(): requested diagonal is out of bounds"),
        list(args = list(iterations = 0, burnin = 0, warmup = 0),
             message = "Mat::operator(): index out of bounds"),
        list(args = list(burnin = 0, warmup = 0), message = "'num_burnin' + 'num_warmup' is 0"),
        list(args = list(X = X3 + 1), message = "is not a category code")
    )
    for (case in cases) {
        expect_error(do.call(run_core, case$args), case$message, fixed = TRUE)
    }
})

# ---- adaptive core sampler -------------------------------------------------------------

test_that("the first rescaling gives the factors of numerically differentiated J and H", {
    centre <- c(-0.4, 0.3, -0.6, 0.5, 0, -0.9, 0.35, -0.15, 0.25)
    T <- sum(K3 - 1)
    G <- numDeriv::jacobian(row_pseudo_loglik_r, centre, X = X3, K = K3)
    # H through the derivative of the analytic gradient: a second difference of the
    # log-likelihood itself loses too many digits for the ill-conditioned sandwich.
    log_posterior_gradient <- function(th) pseudo_gradient_r(th, th, X3, K3, hyper)$gradient
    H <- diag(prior_curvature_r(centre, T, hyper)) -
        numDeriv::jacobian(log_posterior_gradient, centre)
    f <- factors_from_r(crossprod(G), H, centre, T, hyper)
    # With burn-in plus warm-up at most 2 no test runs and the map stays the first one.
    for (schedule in list(c(1, 1), c(2, 0), c(0, 2))) {
        set.seed(4)
        ada <- run_adacore(center = centre, iterations = 20, burnin = schedule[1],
                           warmup = schedule[2], sigma2 = 0.05)
        set.seed(4)
        core <- run_core(center = centre, U = f$U, L = f$L, iterations = 20,
                         burnin = schedule[1], warmup = schedule[2], sigma2 = 0.05)
        expect_identical(ada$counter_update, 0)
        expect_equal(ada$draws, core$draws, tolerance = 1e-6)
        expect_identical(ada$acceptance, core$acceptance)
        expect_named(ada, c("draws", "acceptance", "seconds_elapsed", "counter_update", "sigma2"))
    }
})

test_that("a run with rescalings equals the R re-computation, and the same seed gives the same draws", {
    X <- with_pair_columns(X3[rep(1:60, 4), ])  # n = 240: trigger level 3 / sqrt(240)
    set.seed(1)
    out <- run_adacore(X = X, iterations = 15, burnin = 25, warmup = 5, sigma2 = 0.02)
    seed_after <- .Random.seed
    set.seed(1)
    again <- run_adacore(X = X, iterations = 15, burnin = 25, warmup = 5, sigma2 = 0.02)
    set.seed(1)
    ref <- core_sampler_r(X, pars3, K3, pars3, 15, 25, 5, 0.02, hyper)
    expect_gt(out$counter_update, 0)
    expect_identical(out$counter_update, ref$counter_update)
    expect_equal(out$draws, ref$draws, tolerance = 1e-8)
    expect_equal(as.vector(out$sigma2), ref$sigma2, tolerance = 1e-12)
    expect_identical(out$acceptance, ref$acceptance)
    expect_identical(out$draws, again$draws)
    expect_identical(seed_after, .Random.seed)  # rescalings draw nothing
})

test_that("without a retained or burn-in phase the preconditioner never moves and nothing rescales", {
    out <- run_adacore(iterations = 0, burnin = 0, warmup = 40)
    expect_identical(out$counter_update, 0)
    expect_equal(dim(out$draws), c(0, d3))
})

test_that("the adaptive core sampler reports its failures as R errors", {
    Xa <- with_pair_columns(X3)
    cases <- list(
        list(args = list(K = integer(0)), message = "max(): object has no elements"),
        list(args = list(X = X3[, 1:2]), message = "'X' has 2 columns but needs at least 3 (one per variable)."),
        list(args = list(X = Xa[, 1:5]), message = "Col::subvec(): indices out of bounds or incorrectly used"),
        list(args = list(X = X3[, 1, drop = FALSE], K = 2, pars = 0.1, center = 0),
             message = "trimatl_ind(): requested diagonal is out of bounds"),
        list(args = list(pars = pars3[-1]), message = "Mat::elem(): size mismatch"),
        list(args = list(center = c(pars3, 0)), message = "subtraction"),
        list(args = list(iterations = 0, burnin = 0, warmup = 0),
             message = "Mat::operator(): index out of bounds"),
        list(args = list(burnin = 0, warmup = 0), message = "'num_burnin' + 'num_warmup' is 0"),
        list(args = list(X = cbind(Xa[, 1:2], 4, Xa[, -(1:3)])), message = "is not a category code"),
        # Interactions where a narrow Cauchy prior is most convex outweigh the data.
        list(args = list(center = c(pars3[1:6], rep(sqrt(3) * 0.01, 3)), prior = c(0.5, 0.5, 0, 0.01)),
             message = "inv_sympd(): matrix is singular or not positive definite")
    )
    for (case in cases) {
        expect_error(do.call(run_adacore, case$args), case$message, fixed = TRUE)
    }
})

test_that("mapped back, the draws centre on the mode with the pseudo-posterior's covariance", {
    K <- rep(3, 4)
    T <- sum(K - 1)
    X <- simulate_omrf_data(K, rep(list(c(-0.2, -0.8)), 4), c(0.3, 0, 0.2, 0.25, 0, 0.3), 1000, 3)
    mode <- optim(rep(0, 14), function(th) -log_pseudo_posterior_r(th, X, K, hyper),
                  method = "BFGS", control = list(reltol = 1e-12))$par
    uniq <- distinct_rows_r(X)
    info <- information_r(mode, uniq$rows, uniq$counts, omrf_layout_r(K))
    D <- diag(prior_curvature_r(mode, T, hyper))
    sandwich <- solve(info$H %*% solve(info$J, info$H) - D)
    set.seed(5)
    out <- run_adacore(X = with_pair_columns(X), pars = mode, K = K, center = mode, iterations = 4000,
                       burnin = 500, warmup = 500, sigma2 = 0.01)
    expect_gt(out$acceptance, 0.3)
    z <- out$draws
    f <- factors_from_r(info$J, info$H, mode, T, hyper)
    theta <- t(mode + solve(f$L %*% f$U, t(z) - mode))
    laplace <- solve(info$H - D)
    expect_lt(max(abs(colMeans(theta) - mode) / sqrt(diag(laplace))), 0.25)
    expect_lt(norm(cov(theta) - laplace, "F") / norm(laplace, "F"), 0.15)
    # The rescaled draws themselves carry the sandwich-corrected covariance.
    expect_lt(norm(cov(z) - sandwich, "F") / norm(sandwich, "F"), 0.15)
    expect_gt(norm(sandwich - laplace, "F") / norm(laplace, "F"), 0.05)
})

test_that("the three pseudo-posterior samplers check their data before finding distinct rows", {
    x <- codes4[1:50, ]
    storage.mode(x) <- "double"
    pars <- numeric(14)
    x[3, 1] <- NaN
    message <- "'X'[3, 1] = NaN is not a category code of variable 1"
    augmented <- cbind(x, matrix(0, 50, 6))
    expect_error(pel("cpp_adacore_sampler", augmented, pars, network4$num_categories, pars, 4, 2, 2, 0.1,
                     0.5, 0.5, 0, 2.5, FALSE, FALSE), message, fixed = TRUE)
    expect_error(pel("cpp_pseudo_sampler", x, pars, network4$num_categories, 4, 2, 2, 0.1, 0.5, 0.5, 0, 2.5,
                     FALSE, FALSE), message, fixed = TRUE)
    expect_error(pel("cpp_core_sampler", x, pars, network4$num_categories, pars, diag(14), diag(14), 4, 2, 2,
                     0.1, 0.5, 0.5, 0, 2.5, FALSE, FALSE), message, fixed = TRUE)
    augmented[3, 1] <- 0
    augmented[5, 7] <- NA
    expect_error(pel("cpp_adacore_sampler", augmented, pars, network4$num_categories, pars, 4, 2, 2, 0.1,
                     0.5, 0.5, 0, 2.5, FALSE, FALSE),
                 "'X' column 7 (a pair column) holds a value that is NA, NaN or infinite.",
                 fixed = TRUE)
})
