# Exact edge-selection answers for small models: every graph, every response pattern.

# Log marginal likelihood of every graph of a small model under the package's prior (beta-prime
# thresholds, Cauchy slab on present interactions, absent ones exactly zero): the normaliser
# summed over all response patterns, the integral by importance sampling from a multivariate t
# around each graph's posterior mode. Graphs in the rows of `graphs`, pairs in coef() order.
exact_graph_evidence <- function(codes, K, prior, draws = 3000, df = 5) {
    P <- t(apply(all_patterns(K), 1, pattern_stats_r, K = K))
    S <- colSums(t(apply(codes, 1, pattern_stats_r, K = K)))
    n <- nrow(codes)
    nt <- sum(K - 1)
    E <- ncol(P) - nt
    graphs <- as.matrix(expand.grid(rep(list(c(FALSE, TRUE)), E)))
    a <- prior$threshold_alpha
    b <- prior$threshold_beta
    loc <- prior$interaction_location
    sc <- prior$interaction_scale
    tix <- seq_len(nt)
    log_ml <- vapply(seq_len(nrow(graphs)), function(g) {
        keep <- c(rep(TRUE, nt), graphs[g, ])
        Pk <- P[, keep, drop = FALSE]
        Sk <- S[keep]
        k <- sum(keep)
        log_post <- function(th) {
            th <- matrix(th, ncol = k)
            eta <- th %*% t(Pk)
            m <- eta[cbind(seq_len(nrow(eta)), max.col(eta))]
            t <- th[, tix, drop = FALSE]
            s <- th[, -tix, drop = FALSE]
            drop(th %*% Sk) - n * (m + log(rowSums(exp(eta - m)))) +
                rowSums(a * t - (a + b) * (pmax(t, 0) + log1p(exp(-abs(t)))) - lbeta(a, b)) +
                rowSums(matrix(stats::dcauchy(s, loc, sc, log = TRUE), nrow(th)))
        }
        moments <- function(th) {
            eta <- drop(Pk %*% th)
            w <- exp(eta - max(eta))
            w <- w / sum(w)
            mean <- colSums(Pk * w)
            list(mean = mean, cov = crossprod(Pk * sqrt(w)) - tcrossprod(mean))
        }
        gradient <- function(th) {
            d <- th[-tix] - loc
            Sk - n * moments(th)$mean +
                c(a - (a + b) * stats::plogis(th[tix]), -2 * d / (d^2 + sc^2))
        }
        mode <- stats::optim(numeric(k), function(th) -log_post(th), function(th) -gradient(th),
                             method = "BFGS", control = list(reltol = 1e-12, maxit = 1000))$par
        q <- stats::plogis(mode[tix])
        d <- mode[-tix] - loc
        curvature <- c(-(a + b) * q * (1 - q), 2 * (d^2 - sc^2) / (d^2 + sc^2)^2)
        R <- chol(solve(n * moments(mode)$cov - diag(curvature, k)))
        z <- matrix(stats::rnorm(draws * k), draws) / sqrt(stats::rchisq(draws, df) / df)
        th <- sweep(z %*% R, 2, mode, "+")
        log_q <- lgamma((df + k) / 2) - lgamma(df / 2) - k / 2 * log(df * pi) -
            sum(log(diag(R))) - (df + k) / 2 * log1p(rowSums(z^2) / df)
        log_w <- log_post(th) - log_q
        max(log_w) + log(mean(exp(log_w - max(log_w))))
    }, numeric(1))
    list(graphs = graphs, log_ml = log_ml)
}

# Exact inclusion probabilities under independent Bernoulli(prior_inclusion) edges.
exact_inclusion <- function(evidence, prior_inclusion) {
    k <- rowSums(evidence$graphs)
    E <- ncol(evidence$graphs)
    log_post <- evidence$log_ml + k * log(prior_inclusion) + (E - k) * log(1 - prior_inclusion)
    w <- exp(log_post - max(log_post))
    colSums(evidence$graphs * (w / sum(w)))
}

# The sandwich approximation of a 5-item model (10 pairs) for the samplers' tests: its
# `approximation`, the interactions' `covariance`, `mean` and `precision`, and their number `E`.
edge_sampler_fixture <- function() {
    fit <- omrf_fit(selection_case(c(2, 2, 3, 2, 2), 600, 17))
    approximation <- pelmora:::selection_approximation(fit, "sandwich", 0)
    I <- approximation$interactions
    covariance <- approximation$covariance[I, I]
    list(approximation = approximation, covariance = covariance,
         mean = approximation$mean[I], precision = solve(covariance), E = length(I))
}

# The Gibbs sampler over edges recomputed naively in R: each conditional from the Gaussian
# law of theta_e given the other absent interactions at zero, one uniform per visit; edge e
# visited in sweep s when (s + e) %% period[e] == 0 (both counted from 0), the chain started
# at `start`. Also the mean over kept sweeps of Sigma_AA^-1 mu_A for the absent set A.
edge_gibbs_r <- function(covariance, mean, log_slab, log_prior_odds, iterations, warmup,
                         start = rep(TRUE, length(mean)), period = rep(1L, length(mean))) {
    E <- length(mean)
    present <- as.logical(start)
    inclusion <- numeric(E)
    visits <- numeric(E)
    weights <- numeric(E)
    for (sweep in seq_len(warmup + iterations)) {
        for (e in seq_len(E)) {
            if (period[e] == 0 || (sweep + e - 2) %% period[e] != 0) next
            others <- setdiff(which(!present), e)
            m <- mean[e]
            v <- covariance[e, e]
            if (length(others) > 0) {
                solved <- solve(covariance[others, others, drop = FALSE],
                                cbind(mean[others], covariance[others, e]))
                m <- m - sum(covariance[e, others] * solved[, 1])
                v <- v - sum(covariance[e, others] * solved[, 2])
            }
            log_odds <- log_prior_odds + log_slab[e] - stats::dnorm(0, m, sqrt(v), log = TRUE)
            probability <- stats::plogis(log_odds)
            if (sweep > warmup) {
                inclusion[e] <- inclusion[e] + probability
                visits[e] <- visits[e] + 1
            }
            present[e] <- stats::runif(1) < probability
        }
        absent <- which(!present)
        if (sweep > warmup && length(absent) > 0) {
            weights[absent] <- weights[absent] +
                solve(covariance[absent, absent, drop = FALSE], mean[absent])
        }
    }
    list(inclusion = inclusion / visits, present = present, absent_weight = weights / iterations)
}

# The joint sampler over indicators and present interactions recomputed naively in R: edge
# e's indicator from theta_e's law given the other interactions, then theta_e from it when
# present (one uniform, then one normal); a held edge (period 0) has its interaction drawn
# every 8 sweeps when present. Also Q (mu - theta-bar) for the Rao-Blackwellised means.
edge_augmented_r <- function(covariance, mean, log_slab, log_prior_odds, iterations, warmup,
                             start, period) {
    precision <- solve(covariance)
    E <- length(mean)
    present <- as.logical(start)
    theta <- ifelse(present, mean, 0)
    inclusion <- numeric(E)
    visits <- numeric(E)
    theta_sum <- numeric(E)
    theta_visits <- numeric(E)
    for (sweep in seq_len(warmup + iterations)) {
        for (e in seq_len(E)) {
            held <- period[e] == 0
            every <- if (held) 8L else period[e]
            if ((sweep + e - 2) %% every != 0 || (held && !present[e])) next
            v <- 1 / precision[e, e]
            m <- mean[e] - v * sum(precision[e, -e] * (theta[-e] - mean[-e]))
            probability <- 1
            if (!held) {
                log_odds <- log_prior_odds + log_slab[e] -
                    stats::dnorm(0, m, sqrt(v), log = TRUE)
                probability <- stats::plogis(log_odds)
                if (sweep > warmup) {
                    inclusion[e] <- inclusion[e] + probability
                    visits[e] <- visits[e] + 1
                }
                present[e] <- stats::runif(1) < probability
            }
            if (sweep > warmup) {
                theta_sum[e] <- theta_sum[e] + probability * m
                theta_visits[e] <- theta_visits[e] + 1
            }
            theta[e] <- if (present[e]) m + sqrt(v) * stats::rnorm(1) else 0
        }
    }
    visited <- theta_visits > 0
    theta[visited] <- theta_sum[visited] / theta_visits[visited]
    list(inclusion = inclusion / visits, present = present,
         absent_weight = drop(precision %*% (mean - theta)))
}

# Data from a random sparse network over items with K categories: half the pairs interact, with
# strengths uniform in `strength` and random signs.
selection_case <- function(K, n, seed, strength = c(0.2, 0.6)) {
    set.seed(seed)
    p <- length(K)
    sigma <- matrix(0, p, p)
    lower <- which(lower.tri(sigma))
    on <- sample(lower, ceiling(length(lower) / 2))
    sigma[on] <- stats::runif(length(on), strength[1], strength[2]) *
        sample(c(-1, 1), length(on), TRUE)
    sigma <- sigma + t(sigma)
    thresholds <- lapply(K, function(k) stats::rnorm(k - 1, -0.3, 0.5))
    omrf_data(omrf_simulate(n, sigma, thresholds, iter = 200))
}
