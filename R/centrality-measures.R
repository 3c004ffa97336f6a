# The centrality measures of one network or of many draws of it.

# p x measures matrix of one network.
node_centrality <- function(weights, request) {
    draws <- matrix(matrix_to_pairs(weights), nrow = 1L)
    attr(draws, "variables") <- request$variables
    matrix(centrality_draws(draws, request)[1L, , ], nrow = length(request$variables),
           dimnames = list(request$variables, request$measures))
}

# draws x items x measures array from a draws x pairs matrix (pairs in lower-triangle order).
# The linear measures are one product with the pair-to-item incidence; the path measures take
# each network in turn.
centrality_draws <- function(draws, request) {
    p <- length(request$variables)
    pairs <- pair_table(p)
    first <- pairs[, "row"]
    second <- pairs[, "col"]
    incidence <- t(node_incidence(p))
    crossing <- if (is.null(request$communities)) NULL else
        as.integer(request$communities)[first] != as.integer(request$communities)[second]
    out <- array(NA_real_, c(nrow(draws), p, length(request$measures)),
                 dimnames = list(NULL, request$variables, request$measures))
    draws <- unname(draws[, , drop = FALSE])
    one_step <- NULL
    for (measure in request$measures) {
        out[, , measure] <- switch(
            measure,
            strength = abs(draws) %*% incidence,
            expected_influence = one_step <- one_step %||% (draws %*% incidence),
            two_step_expected_influence = {
                one_step <- one_step %||% (draws %*% incidence)
                neighbours <- matrix(0, nrow(draws), p)
                reach_first <- draws * one_step[, second, drop = FALSE]
                reach_second <- draws * one_step[, first, drop = FALSE]
                for (j in seq_len(p)) {
                    neighbours[, j] <- rowSums(reach_first[, first == j, drop = FALSE]) +
                        rowSums(reach_second[, second == j, drop = FALSE])
                }
                one_step + neighbours
            },
            bridge_strength = abs(draws) %*% (incidence * crossing),
            bridge_expected_influence = draws %*% (incidence * crossing),
            closeness = path_measure(draws, p, closeness_of),
            betweenness = path_measure(draws, p, betweenness_of))
    }
    out
}

# Applies a shortest-path measure to each network (one row of `draws`).
path_measure <- function(draws, p, measure) {
    lower <- lower.tri(diag(p))
    out <- matrix(NA_real_, nrow(draws), p)
    for (d in seq_len(nrow(draws))) {
        lengths <- matrix(Inf, p, p)
        lengths[lower] <- 1 / abs(draws[d, ])
        lengths <- pmin(lengths, t(lengths))
        diag(lengths) <- 0
        out[d, ] <- measure(lengths)
    }
    out
}

# All-pairs shortest path lengths (Floyd-Warshall, one vectorised sweep per pivot).
shortest_paths <- function(lengths) {
    for (k in seq_len(nrow(lengths))) {
        lengths <- pmin(lengths, outer(lengths[, k], lengths[k, ], "+"))
    }
    lengths
}

closeness_of <- function(lengths) {
    distance <- shortest_paths(lengths)
    total <- rowSums(distance)
    ifelse(is.finite(total) & total > 0, 1 / total, 0)
}

# Betweenness from the shortest-path distances. With real-valued interactions every pair has one
# shortest path, and then item v lies on the path of s and t exactly when d(s,v) + d(v,t) =
# d(s,t): a count over all pairs at once per item. When some pair has two shortest paths (a
# target reached through two predecessors), the pairs are shared out by Brandes' algorithm.
betweenness_of <- function(lengths) {
    p <- nrow(lengths)
    distance <- shortest_paths(lengths)
    tolerance <- 1e-10 * distance
    predecessors <- matrix(0L, p, p)
    for (u in seq_len(p)) {
        through <- abs(distance[, u] + rep(lengths[u, ], each = p) - distance) <= tolerance
        through[, u] <- FALSE
        through[is.na(through)] <- FALSE
        predecessors <- predecessors + through
    }
    if (any(predecessors > 1L)) return(betweenness_brandes(lengths, distance))
    pairs <- upper.tri(distance) & is.finite(distance)
    vapply(seq_len(p), function(v) {
        on_path <- abs(outer(distance[, v], distance[v, ], "+") - distance) <= tolerance
        on_path[v, ] <- FALSE
        on_path[, v] <- FALSE
        sum(on_path & pairs, na.rm = TRUE)
    }, numeric(1))
}

# Brandes' accumulation over the shortest-path distances: paths are counted per source from the
# nearest target outward, then each target's dependency is passed back to its predecessors.
# Ties are recognised up to a relative 1e-10, so equal path lengths share the pair.
betweenness_brandes <- function(lengths, distance = shortest_paths(lengths)) {
    p <- nrow(lengths)
    score <- numeric(p)
    for (s in seq_len(p)) {
        reach <- distance[s, ]
        order <- order(reach)
        order <- order[is.finite(reach[order]) & order != s]
        paths <- numeric(p)
        paths[s] <- 1
        before <- vector("list", p)
        for (t in order) {
            tolerance <- 1e-10 * reach[t]
            via <- which(abs(reach + lengths[, t] - reach[t]) <= tolerance &
                             is.finite(lengths[, t]) & seq_len(p) != t)
            before[[t]] <- via
            paths[t] <- sum(paths[via])
        }
        dependency <- numeric(p)
        for (t in rev(order)) {
            via <- before[[t]]
            dependency[via] <- dependency[via] + paths[via] / paths[t] * (1 + dependency[t])
        }
        dependency[s] <- 0
        score <- score + dependency
    }
    score / 2
}
