# Calls a registered routine by its short name, as the R half of the package does.
pel <- function(routine, ...) {
    .Call(paste0("_pelmora_", routine), ..., PACKAGE = "pelmora")
}

# The statistics of one response pattern with unweighted pairs, computed in plain R.
pattern_stats_r <- function(z, K) {
    p <- length(K)
    thresholds <- unlist(lapply(seq_len(p), function(j) as.numeric(z[j] == seq_len(K[j] - 1))))
    pairs <- unlist(lapply(seq_len(p - 1), function(b) z[(b + 1):p] * z[b]))
    c(thresholds, pairs)
}

# All response patterns of variables with K categories, first variable fastest.
all_patterns <- function(K) {
    as.matrix(expand.grid(lapply(K, function(k) 0:(k - 1))))
}

# Threshold matrix (p x max(K) - 1) from a list of per-variable threshold vectors.
threshold_matrix_from <- function(thresholds) {
    width <- max(1, max(lengths(thresholds)))
    t(vapply(thresholds, function(th) c(th, rep(0, width - length(th))), numeric(width)))
}

# Symmetric interaction matrix with zero diagonal from its strictly lower triangle.
interaction_matrix_from <- function(sigma, p) {
    S <- matrix(0, p, p)
    S[lower.tri(S)] <- sigma
    S + t(S)
}

# Random category codes: n rows, column j uniform on 0 ... K[j] - 1.
random_codes <- function(n, K) {
    vapply(K, function(k) as.numeric(sample.int(k, n, replace = TRUE) - 1L), numeric(n))
}

# The data with one pair column 2 x_a x_b per interaction appended, in pair-table order.
with_pair_columns <- function(X) {
    p <- ncol(X)
    pairs <- which(lower.tri(diag(p)), arr.ind = TRUE)
    cbind(X, 2 * X[, pairs[, "row"], drop = FALSE] * X[, pairs[, "col"], drop = FALSE])
}

# log(sum(exp(eta))) with the largest term shifted out.
log_sum_exp <- function(eta) {
    top <- max(eta)
    top + log(sum(exp(eta - top)))
}

# Minus the log pseudo-likelihood, computed observation by observation in plain R.
npseudologlik_r <- function(pars, X, K) {
    p <- length(K)
    t <- sum(K - 1)
    start <- c(0, cumsum(K - 1))
    S <- interaction_matrix_from(pars[-seq_len(t)], p)
    total <- 0
    for (i in seq_len(nrow(X))) {
        x <- X[i, ]
        for (j in seq_len(p)) {
            eta <- c(0, pars[start[j] + seq_len(K[j] - 1)] + seq_len(K[j] - 1) * sum(S[, j] * x))
            total <- total + eta[x[j] + 1] - log_sum_exp(eta)
        }
    }
    -total
}

# Sum of the log prior densities: beta-prime (logistic scale) on thresholds, Cauchy on
# interactions, written from the densities rather than from the package's formulas.
log_prior_r <- function(pars, K, alpha, beta, location, scale) {
    t <- sum(K - 1)
    mu <- pars[seq_len(t)]
    sum(alpha * mu - (alpha + beta) * log1p(exp(mu)) - lbeta(alpha, beta)) +
        sum(dcauchy(pars[-seq_len(t)], location, scale, log = TRUE))
}

# Log prior of `pars` (beta-prime on the first `num_thresholds`, Cauchy on the rest) and
# its first and second derivatives, element by element. `hyper` = c(alpha, beta, location, scale).
log_prior_hyper_r <- function(pars, num_thresholds, hyper) {
    mu <- pars[seq_len(num_thresholds)]
    sigma <- pars[-seq_len(num_thresholds)]
    sum(hyper[1] * mu - (hyper[1] + hyper[2]) * log1p(exp(mu)) - lbeta(hyper[1], hyper[2])) +
        sum(dcauchy(sigma, hyper[3], hyper[4], log = TRUE))
}
prior_gradient_r <- function(pars, num_thresholds, hyper) {
    mu <- pars[seq_len(num_thresholds)]
    d <- pars[-seq_len(num_thresholds)] - hyper[3]
    c(hyper[1] - (hyper[1] + hyper[2]) * plogis(mu), -2 * d / (d^2 + hyper[4]^2))
}
prior_curvature_r <- function(pars, num_thresholds, hyper) {
    q <- plogis(pars[seq_len(num_thresholds)])
    d <- pars[-seq_len(num_thresholds)] - hyper[3]
    c(-(hyper[1] + hyper[2]) * q * (1 - q), 2 * (d^2 - hyper[4]^2) / (d^2 + hyper[4]^2)^2)
}

# Threshold and interaction matrices of `pars`.
model_matrices_r <- function(pars, K) {
    p <- length(K)
    ends <- cumsum(K - 1)
    thresholds <- lapply(seq_len(p), function(j) pars[seq_len(K[j] - 1) + ends[j] - (K[j] - 1)])
    list(thresholds = threshold_matrix_from(thresholds),
         interactions = interaction_matrix_from(pars[-seq_len(sum(K - 1))], p))
}

# Systematic-scan Gibbs sweeps of one observation, one runif() per update as in the library.
gibbs_single_draw_r <- function(x, model, K, sweeps) {
    for (sweep in seq_len(sweeps)) {
        for (j in seq_along(K)) {
            rest <- sum(x * model$interactions[, j])
            k <- seq_len(K[j] - 1)
            w <- c(1, exp(model$thresholds[j, k] + k * rest))
            u <- runif(1)
            x[j] <- min(which(u <= cumsum(w / sum(w))), K[j]) - 1
        }
    }
    x
}

# Statistics of `num_aux` auxiliary rows (one per row of the result): a data row chosen by
# one runif(), then `sweeps` Gibbs sweeps at `pars`.
auxiliary_stats_r <- function(X, pars, K, num_aux, sweeps) {
    model <- model_matrices_r(pars, K)
    n <- nrow(X)
    stats <- matrix(0, num_aux, length(pars))
    for (k in seq_len(num_aux)) {
        i <- min(floor(runif(1) * n), n - 1) + 1
        stats[k, ] <- pattern_stats_r(gibbs_single_draw_r(X[i, ], model, K, sweeps), K)
    }
    stats
}

# Monte-Carlo gradient (and normaliser ratio against `reference`) and Hessian, in plain R.
mc_gradient_r <- function(X, pars, reference, K, num_aux, sweeps, hyper) {
    S <- auxiliary_stats_r(X, pars, K, num_aux, sweeps)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    n <- nrow(X)
    list(gradient = suff - n * colMeans(S) + prior_gradient_r(pars, sum(K - 1), hyper),
         log_normalizer_term = n * log(mean(exp(S %*% (reference - pars)))))
}
mc_hessian_r <- function(X, pars, K, num_aux, sweeps, hyper) {
    S <- auxiliary_stats_r(X, pars, K, num_aux, sweeps)
    m <- colMeans(S)
    -nrow(X) * (crossprod(S) / num_aux - tcrossprod(m)) +
        diag(prior_curvature_r(pars, sum(K - 1), hyper), length(pars))
}

# Exact log posterior by enumeration of the patterns whose statistics are the rows of `Z`.
exact_log_posterior_r <- function(pars, X, K, Z, hyper) {
    scores <- drop(Z %*% pars)
    top <- max(scores)
    suff <- colSums(t(apply(X, 1, pattern_stats_r, K = K)))
    sum(suff * pars) - nrow(X) * (top + log(sum(exp(scores - top)))) +
        log_prior_hyper_r(pars, sum(K - 1), hyper)
}
