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
