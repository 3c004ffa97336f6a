# The parameter layout in R, the counterpart of the compiled core's: where each threshold and
# interaction sits in the parameter vector, the pair order, names from a coding, and pairs to a
# matrix and back. Every other file asks here rather than recounting.
#
# The parameter vector holds the thresholds, variable by variable (K_j - 1 each), then one
# interaction per pair, pairs taken column by column of the lower triangle: (2, 1), (3, 1), ...,
# (p, 1), (3, 2), ... The pair (a, b), a > b, is named "<variable b>--<variable a>".

# Sizes record of a model with categories `num_categories` (K_j per variable).
model_sizes <- function(num_categories) {
    num_categories <- as.integer(num_categories)
    p <- length(num_categories)
    num_thresholds <- count_thresholds(num_categories)
    num_interactions <- count_pairs(p)
    list(num_categories = num_categories,
         num_variables = p,
         num_thresholds = num_thresholds,
         num_interactions = num_interactions,
         num_parameters = num_thresholds + num_interactions,
         max_thresholds = max(num_categories - 1L, 1L))
}

coding_sizes <- function(coding) model_sizes(coding$num_categories)

# sum(K_j - 1): the length of the thresholds block.
count_thresholds <- function(num_categories) sum(num_categories - 1L)

count_pairs <- function(p) (p * (p - 1L)) %/% 2L

# Positions of the interactions in the parameter vector.
interaction_positions <- function(num_categories) {
    count_thresholds(num_categories) + seq_len(count_pairs(length(num_categories)))
}

# The pairs in parameter order: a matrix with columns "row" (the later variable) and "col"
# (the earlier one).
pair_table <- function(p) which(lower.tri(diag(p)), arr.ind = TRUE)

# "<earlier>--<later>" for every pair, in parameter order (as in coef()).
pair_names <- function(variables) {
    pairs <- pair_table(length(variables))
    paste0(variables[pairs[, "col"]], "--", variables[pairs[, "row"]])
}

# Names in the core's parameter order: "<variable>:<k>" for thresholds, then
# "<earlier variable>--<later variable>" per pair.
parameter_names <- function(variables, num_categories) {
    thresholds <- unlist(lapply(seq_along(variables), function(j) {
        if (num_categories[j] > 1L) paste0(variables[j], ":", seq_len(num_categories[j] - 1L))
    }), use.names = FALSE)
    c(thresholds, pair_names(variables))
}

# One value per pair (parameter order) from a symmetric p x p matrix, and back: the symmetric
# matrix named by `variables`, with `diagonal` on its diagonal.
matrix_to_pairs <- function(m) m[lower.tri(m)]

pairs_to_matrix <- function(values, variables, diagonal = if (is.logical(values)) FALSE else 0) {
    p <- length(variables)
    out <- matrix(values[NA_integer_], p, p, dimnames = list(variables, variables))
    out[lower.tri(out)] <- values
    out[upper.tri(out)] <- t(out)[upper.tri(out)]
    diag(out) <- diagonal
    out
}

# Variables x pairs 0/1 matrix: a variable's strength is its row times the absolute
# interactions.
node_incidence <- function(p) {
    pairs <- pair_table(p)
    out <- matrix(0, p, nrow(pairs))
    out[cbind(pairs[, "row"], seq_len(nrow(pairs)))] <- 1
    out[cbind(pairs[, "col"], seq_len(nrow(pairs)))] <- 1
    out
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
    pairs_to_matrix(pars[interaction_positions(coding$num_categories)], coding$variables)
}

name_square <- function(m, names) {
    dimnames(m) <- list(names, names)
    m
}
