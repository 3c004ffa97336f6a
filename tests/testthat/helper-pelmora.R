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
            total <- total + eta[x[j] + 1] - log(sum(exp(eta)))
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
