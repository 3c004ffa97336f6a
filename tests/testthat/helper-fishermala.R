# Plain R re-computation of the Fisher-MALA kernel and the sampler frame. It draws R's random
# numbers in the order the compiled samplers do, so after the same set.seed both must agree.

fm_propose_r <- function(x, g, R, s) {
    eps <- rnorm(length(x))
    drift <- R %*% crossprod(R, g)
    as.vector(drift * (0.5 * s) + x + (R %*% eps) * sqrt(s))
}

# New sigma2 and the step size it gives under R.
fm_step_size_r <- function(sigma2, R, lr) {
    sigma2 <- sigma2 * ((exp(lr) - 0.574) * 0.015 + 1)
    list(sigma2 = sigma2, step_size = sigma2 / (sum(R^2) / nrow(R)))
}

# The preconditioner after iteration j; attribute "term" is what (R R^T)^-1 gained.
fm_precondition_r <- function(R, lr, g_current, g_proposal, j, warmup, lambda = 10) {
    if (any(!is.finite(g_proposal)) || j < warmup) return(structure(R, term = NULL))
    if (j == warmup) {
        g <- g_proposal
        kappa <- sum(g^2)
        r <- 1 / (1 + sqrt(lambda / (kappa + lambda)))
        out <- (diag(length(g)) - tcrossprod(g) * r / (kappa + lambda)) / sqrt(lambda)
        return(structure(out, term = lambda * diag(length(g)) + tcrossprod(g)))
    }
    s <- sqrt(exp(lr)) * (g_proposal - g_current)
    phi <- as.vector(crossprod(R, s))
    kappa <- sum(phi^2)
    r <- 1 / (sqrt(1 / (kappa + 1)) + 1)
    structure(R - tcrossprod(R %*% phi, phi) / (kappa + 1) * r, term = tcrossprod(s))
}

log_beta_prime_r <- function(x, a, b) a * x - (a + b) * log1p(exp(x)) - lbeta(a, b)
log_dcauchy_r <- function(x, m, s) dcauchy(x, m, s, log = TRUE)

# Clipped log ratio: Langevin terms on (lx, ly), statistics and priors on (tx, ty).
fm_log_ratio_r <- function(lx, ly, tx, ty, gx, gy, R, suff, N, s, T, hyper) {
    d <- length(tx)
    A <- R %*% crossprod(R, gx)
    B <- R %*% crossprod(R, gy)
    forward <- sum((lx - ly - s / 4 * B) * gy)
    backward <- sum((ly - lx - s / 4 * A) * gx)
    th <- seq_len(T)
    ia <- (T + 1):d
    P <- sum(log_beta_prime_r(ty[th], hyper[1], hyper[2]) - log_beta_prime_r(tx[th], hyper[1], hyper[2])) +
        sum(log_dcauchy_r(ty[ia], hyper[3], hyper[4]) - log_dcauchy_r(tx[ia], hyper[3], hyper[4]))
    lr <- sum((ty - tx) * suff) + N + P + (forward - backward) / 2
    if (is.nan(lr)) -Inf else min(lr, 0)
}

# The frame. `target` is a list of functions: gradient(theta, reference) -> list(gradient,
# normalizer), ratio(x, y, gx, gy, R, N, s) -> lr. Returns what the compiled sampler returns
# plus the preconditioner and the terms its inverse gathered.
fm_frame_r <- function(pars, target, num_iterations, num_burnin, num_warmup, sigma2) {
    d <- length(pars)
    total <- num_iterations + num_burnin + num_warmup
    first <- num_burnin + num_warmup
    R <- diag(d)
    step <- sigma2
    trace <- numeric(total)
    trace[1] <- sigma2
    draws <- matrix(0, num_iterations, d)
    x <- pars
    gx <- target$gradient(x, x)$gradient
    accepted <- 0
    rejected <- 0
    terms <- list()
    status <- data.frame(accepted = integer(0), seen = integer(0), iteration = integer(0),
                         acceptance = numeric(0), sigma2 = numeric(0))
    for (j in seq_len(total - 1)) {
        y <- fm_propose_r(x, gx, R, step)
        gy_all <- target$gradient(y, x)
        gy <- gy_all$gradient
        lr <- target$ratio(x, y, gx, gy, R, gy_all$normalizer, step)
        R <- fm_precondition_r(R, lr, gx, gy, j, num_warmup)
        if (!is.null(attr(R, "term"))) terms[[length(terms) + 1]] <- attr(R, "term")
        attr(R, "term") <- NULL
        update <- fm_step_size_r(sigma2, R, lr)
        sigma2 <- update$sigma2
        step <- update$step_size
        trace[j + 1] <- sigma2
        if (runif(1) < exp(lr)) {
            x <- y
            gx <- gy
            if (j >= first) accepted <- accepted + 1
        } else if (j >= first) {
            rejected <- rejected + 1
        }
        if (j >= first) draws[j - first + 1, ] <- x
        status[j, ] <- list(accepted, accepted + rejected, j, exp(lr), sigma2)
    }
    list(draws = draws, acceptance = accepted / (accepted + rejected), sigma2 = trace,
         preconditioner = R, terms = terms, status = status)
}

# Log pseudo-likelihood of every observation's full conditionals, with log Z per variable.
pseudo_loglik_r <- function(theta, X, K) {
    p <- ncol(X)
    T <- sum(K - 1)
    mu <- split(theta[seq_len(T)], rep(seq_len(p), K - 1))
    sigma <- interaction_matrix_from(theta[-seq_len(T)], p)
    rest <- X %*% sigma
    value <- 0
    log_norm <- 0
    for (k in seq_len(p)) {
        eta <- outer(rest[, k], seq_len(K[k] - 1)) + matrix(mu[[as.character(k)]], nrow(X), K[k] - 1, byrow = TRUE)
        lz <- log1p(rowSums(exp(eta)))
        own <- ifelse(X[, k] > 0, eta[cbind(seq_len(nrow(X)), pmax(X[, k], 1))], 0)
        value <- value + sum(own - lz)
        log_norm <- log_norm + sum(lz)
    }
    list(value = value, log_norm = log_norm)
}

log_pseudo_posterior_r <- function(theta, X, K, hyper) {
    T <- sum(K - 1)
    pseudo_loglik_r(theta, X, K)$value +
        sum(log_beta_prime_r(theta[seq_len(T)], hyper[1], hyper[2])) +
        sum(log_dcauchy_r(theta[-seq_len(T)], hyper[3], hyper[4]))
}

# Sufficient statistics with pair weight 2, in the `pars` layout.
pseudo_suff_stats_r <- function(X, K) {
    counts <- unlist(lapply(seq_along(K), function(j) vapply(seq_len(K[j] - 1), function(k) sum(X[, j] == k), 0)))
    cross <- crossprod(X)
    c(counts, 2 * cross[lower.tri(cross)])
}

# Analytic gradient of the log pseudo-posterior, one observation at a time, and the
# normaliser difference to `reference`.
pseudo_gradient_r <- function(theta, reference, X, K, hyper) {
    p <- ncol(X)
    T <- sum(K - 1)
    d <- length(theta)
    starts <- c(0, cumsum(K - 1))[seq_len(p)]
    sigma <- interaction_matrix_from(theta[-seq_len(T)], p)
    grad <- pseudo_suff_stats_r(X, K)
    th <- theta[seq_len(T)]
    e <- exp(th)
    grad[seq_len(T)] <- grad[seq_len(T)] + hyper[1] - (hyper[1] + hyper[2]) * e / (1 + e)
    dev <- theta[-seq_len(T)] - hyper[3]
    grad[-seq_len(T)] <- grad[-seq_len(T)] - 2 * dev / (dev^2 + hyper[4]^2)
    expected <- matrix(0, nrow(X), p)
    for (i in seq_len(nrow(X))) {
        x <- X[i, ]
        for (k in seq_len(p)) {
            idx <- starts[k] + seq_len(K[k] - 1)
            w <- exp(seq_len(K[k] - 1) * sum(x * sigma[, k]) + theta[idx])
            prob <- w / (1 + sum(w))
            grad[idx] <- grad[idx] - prob
            expected[i, k] <- sum(seq_len(K[k] - 1) * prob)
        }
    }
    M <- crossprod(expected, X)
    pair <- (M + t(M))
    grad[-seq_len(T)] <- grad[-seq_len(T)] - pair[lower.tri(pair)]
    normalizer <- pseudo_loglik_r(reference, X, K)$log_norm - pseudo_loglik_r(theta, X, K)$log_norm
    list(gradient = grad, normalizer = normalizer)
}

# The pseudo-posterior as a target of fm_frame_r.
pseudo_target_r <- function(X, K, hyper) {
    T <- sum(K - 1)
    suff <- pseudo_suff_stats_r(X, K)
    list(
        gradient = function(theta, reference) pseudo_gradient_r(theta, reference, X, K, hyper),
        ratio = function(x, y, gx, gy, R, N, s) fm_log_ratio_r(x, y, x, y, gx, gy, R, suff, N, s, T, hyper)
    )
}

# The small model the pseudo-posterior sampler tests share: K3 = (2, 3, 4), 60 observations X3
# simulated from it, the prior `hyper` and a starting vector pars3 of length d3. Files bind
# these with list2env(sampler_fixture(), environment()).
sampler_fixture <- function() {
    K3 <- c(2, 3, 4)
    X3 <- simulate_omrf_data(K3, list(-0.3, c(0.2, -0.5), c(0.4, 0, -0.6)), c(0.4, -0.2, 0.3),
                             60, 1)
    d3 <- sum(K3 - 1) + 3
    list(K3 = K3, X3 = X3, hyper = c(0.5, 0.5, 0, 2.5), d3 = d3,
         pars3 = seq(-0.2, 0.2, length.out = d3))
}

# The model the full-likelihood tests share: K = (2, 3, 2), 25 simulated observations X, the
# prior `hyper` and a parameter vector theta.
full_likelihood_fixture <- function() {
    K <- c(2, 3, 2)
    list(K = K, hyper = c(1, 1, 0, 2.5),
         X = simulate_omrf_data(K, list(-0.2, c(0.3, -0.4), 0.1), c(0.5, -0.3, 0.4), 25, 11),
         theta = c(-0.3, 0.2, -0.1, 0.4, 0.5, -0.4, 0.3))
}

# Simulated ordinal data through the package's own Gibbs sampler.
simulate_omrf_data <- function(K, thresholds, sigma, n, seed, sweeps = 50) {
    set.seed(seed)
    p <- length(K)
    out <- pel("cpp_gibbs_sampler_omrf", threshold_matrix_from(thresholds),
               interaction_matrix_from(sigma, p), K, n, p, sweeps, NULL, FALSE)
    out$X
}
