# The parameter layout in R, the counterpart of the compiled core's: where each threshold and
# interaction sits in the parameter vector, the pair order, names from a coding, and pairs to a
# matrix and back.

coding_sizes <- function(coding) model_sizes(coding$num_categories)

# Names in the core's parameter order: "<variable>:<k>" for thresholds, then
# "<earlier variable>--<later variable>" per pair.
parameter_names <- function(variables, num_categories) {
    thresholds <- unlist(lapply(seq_along(variables), function(j) {
        if (num_categories[j] > 1L) paste0(variables[j], ":", seq_len(num_categories[j] - 1L))
    }), use.names = FALSE)
    pairs <- which(lower.tri(diag(length(variables))), arr.ind = TRUE)
    c(thresholds, paste0(variables[pairs[, "col"]], "--", variables[pairs[, "row"]]))
}

# Thresholds as p x max(K_j - 1), NA beyond a variable's own categories.
threshold_matrix <- function(pars, coding, pad = NA_real_) {
    K <- coding$num_categories
    width <- max(K - 1L)
    out <- matrix(pad, length(K), width, dimnames = list(coding$variables, seq_len(width)))
    start <- cumsum(c(0L, K - 1L))
    for (j in seq_along(K)) out[j, seq_len(K[j] - 1L)] <- pars[start[j] + seq_len(K[j] - 1L)]
    out
}

# Interactions as the symmetric p x p matrix with a zero diagonal.
interaction_matrix <- function(pars, coding) {
    p <- length(coding$variables)
    out <- matrix(0, p, p, dimnames = list(coding$variables, coding$variables))
    out[lower.tri(out)] <- pars[sum(coding$num_categories - 1L) + seq_len(p * (p - 1L) / 2L)]
    out + t(out)
}

name_square <- function(m, names) {
    dimnames(m) <- list(names, names)
    m
}
