# The conditional distribution of missing cells given the observed ones, and prediction of them.

# ---- Conditional distribution of the missing cells -------------------------------------------

# Completions of a row's missing cells are enumerated when there are at most this many.
default_max_patterns <- 4096

# The model in the form the imputation code reads: thresholds padded with zero, interactions.
imputation_model <- function(thresholds, interactions, num_categories) {
    thresholds[is.na(thresholds)] <- 0
    list(thresholds = unname(thresholds), interactions = unname(interactions),
         num_categories = as.integer(num_categories))
}

# Rows grouped by their set of missing variables: list of (rows, variables).
missing_patterns <- function(mask) {
    incomplete <- which(rowSums(mask) > 0L)
    if (length(incomplete) == 0L) return(list())
    sub <- mask[incomplete, , drop = FALSE]
    key <- do.call(paste0, lapply(seq_len(ncol(sub)), function(j) as.integer(sub[, j])))
    groups <- split(incomplete, factor(key, levels = unique(key)))
    lapply(unname(groups), function(rows) list(rows = rows, variables = which(mask[rows[1], ])))
}

# The conditional distribution of the missing cells of `codes` (NA where missing) given the
# observed cells: per-cell marginal probabilities (`marginals`, one n x K_j matrix per
# variable, the observed category with probability one) and `draws` completed code matrices
# drawn from the joint conditional. Groups of rows with at most `max_patterns` completions
# are summed exactly over them; larger ones run Gibbs sweeps over their missing cells.
conditional_missing <- function(codes, model, draws = 0L, marginals = TRUE,
                                max_patterns = default_max_patterns, sweeps = 200L) {
    mask <- is.na(codes)
    K <- model$num_categories
    n <- nrow(codes)
    probs <- if (marginals) lapply(seq_along(K), function(j) {
        out <- matrix(0, n, K[j])
        seen <- !mask[, j]
        out[cbind(which(seen), codes[seen, j] + 1L)] <- 1
        out
    }) else NULL
    completed <- replicate(draws, codes, simplify = FALSE)
    sampled <- logical(n)
    for (group in missing_patterns(mask)) {
        M <- group$variables
        if (prod(as.double(K[M])) > max_patterns) {
            sampled[group$rows] <- TRUE
            next
        }
        result <- enumerate_missing(codes[group$rows, , drop = FALSE], M, model, draws,
                                    marginals)
        if (marginals) for (m in seq_along(M)) probs[[M[m]]][group$rows, ] <- result$marginals[[m]]
        for (d in seq_len(draws)) completed[[d]][group$rows, M] <- result$draws[[d]]
    }
    if (any(sampled)) {
        rows <- which(sampled)
        result <- gibbs_missing(codes[rows, , drop = FALSE], model, draws, marginals, sweeps)
        for (j in seq_along(K)) {
            gap <- mask[rows, j]
            if (marginals) probs[[j]][rows[gap], ] <- result$marginals[[j]][gap, ]
            for (d in seq_len(draws)) completed[[d]][rows[gap], j] <- result$draws[[d]][gap, j]
        }
    }
    list(marginals = probs, draws = completed)
}

# Exact conditional of the missing variables M of rows that share them, over every
# completion c: log weight = sum_j mu_j(c_j) + sum_j c_j r_j + sum_{j<k in M} sigma_jk c_j c_k,
# with r_j the rest score from the observed cells. Rows are taken in chunks so that the
# rows x completions matrix stays near a million entries.
enumerate_missing <- function(rows, M, model, draws, marginals) {
    K <- model$num_categories[M]
    completions <- as.matrix(expand.grid(lapply(K, function(k) seq_len(k) - 1)))
    dimnames(completions) <- NULL
    own <- numeric(nrow(completions))
    for (m in seq_along(M)) {
        mu <- c(0, model$thresholds[M[m], seq_len(K[m] - 1L)])
        own <- own + mu[completions[, m] + 1]
    }
    sigma <- model$interactions[M, M, drop = FALSE]
    own <- own + 0.5 * rowSums((completions %*% sigma) * completions)
    observed <- rows
    observed[, M] <- 0
    rest <- observed %*% model$interactions[, M, drop = FALSE]
    out_marginals <- lapply(K, function(k) matrix(0, nrow(rows), k))
    out_draws <- replicate(draws, matrix(0, nrow(rows), length(M)), simplify = FALSE)
    chunk <- max(1L, floor(2^20 / nrow(completions)))
    for (first in seq(1L, nrow(rows), by = chunk)) {
        index <- first:min(nrow(rows), first + chunk - 1L)
        log_weight <- rest[index, , drop = FALSE] %*% t(completions) +
            rep(own, each = length(index))
        weight <- exp(log_weight - row_max(log_weight))
        weight <- weight / rowSums(weight)
        if (marginals) for (m in seq_along(M)) {
            indicator <- outer(completions[, m], seq_len(K[m]) - 1, `==`)
            out_marginals[[m]][index, ] <- weight %*% indicator
        }
        if (draws > 0L) {
            cumulative <- row_cumsum(weight)
            for (d in seq_len(draws)) {
                u <- stats::runif(length(index))
                chosen <- pmin(rowSums(cumulative < u) + 1L, nrow(completions))
                out_draws[[d]][index, ] <- completions[chosen, , drop = FALSE]
            }
        }
    }
    list(marginals = out_marginals, draws = out_draws)
}

# Gibbs sweeps over the missing cells of `rows` (NA where missing), each variable updated in
# all rows that miss it at once: 20 sweeps from a start at zero are discarded; then, for
# marginals, `sweeps` more (at least `draws`) average the full conditionals
# (Rao-Blackwellised) and supply the draws, evenly spaced; for draws alone, five sweeps
# separate successive draws.
gibbs_missing <- function(rows, model, draws, marginals, sweeps, burnin = 20L) {
    K <- model$num_categories
    mask <- is.na(rows)
    state <- rows
    state[mask] <- 0
    kept <- if (marginals) max(as.integer(sweeps), draws, 1L) else 5L * draws
    keep_at <- if (draws > 0L) round(seq(kept / draws, kept, length.out = draws)) else integer()
    missing_variables <- which(colSums(mask) > 0L)
    out_marginals <- lapply(K, function(k) matrix(0, nrow(rows), k))
    out_draws <- list()
    for (sweep in seq_len(burnin + kept)) {
        for (j in missing_variables) {
            gap <- which(mask[, j])
            probability <- conditional_probabilities(state[gap, , drop = FALSE], j, model)
            if (sweep > burnin && marginals) {
                out_marginals[[j]][gap, ] <- out_marginals[[j]][gap, ] + probability / kept
            }
            state[gap, j] <- draw_categories(probability)
        }
        if ((sweep - burnin) %in% keep_at) out_draws[[length(out_draws) + 1L]] <- state
    }
    list(marginals = out_marginals, draws = out_draws)
}

# P(x_j = k | rest) for every row of `state`, rows x K_j.
conditional_probabilities <- function(state, j, model) {
    K <- model$num_categories[j]
    rest <- drop(state %*% model$interactions[, j])
    exponent <- cbind(0, outer(rest, seq_len(K - 1L)) +
                          rep(model$thresholds[j, seq_len(K - 1L)], each = length(rest)))
    weight <- exp(exponent - row_max(exponent))
    weight / rowSums(weight)
}

row_max <- function(m) m[cbind(seq_len(nrow(m)), max.col(m, "first"))]

# Cumulative sums along rows: column by column for tall matrices, row by row (in C) for wide
# ones, such as a few rows over thousands of completions.
row_cumsum <- function(m) {
    if (ncol(m) > nrow(m)) return(t(apply(m, 1L, cumsum)))
    for (k in seq_len(ncol(m))[-1L]) m[, k] <- m[, k - 1L] + m[, k]
    m
}

# One category per row from row-wise probabilities, one uniform per row.
draw_categories <- function(probability) {
    u <- stats::runif(nrow(probability))
    pmin(rowSums(row_cumsum(probability) < u), ncol(probability) - 1L)
}

# ---- predict(type = "impute") ----------------------------------------------------------------

# The missing cells of `newdata` (or of the fitted data) given their observed cells, in the
# form `output` asks for.
predict_missing <- function(object, newdata = NULL, output = c("prob", "class", "draws"),
                            draws = 5L, max_patterns = default_max_patterns, sweeps = 200L,
                            seed = NULL) {
    output <- match_choice(output, c("prob", "class", "draws"), "output")
    check_seed(seed)
    draws <- check_count(draws, "draws", minimum = 1L)
    check_number(max_patterns, "max_patterns", positive = TRUE)
    sweeps <- check_count(sweeps, "sweeps", minimum = 1L)
    coding <- object$data
    codes <- if (is.null(newdata)) coding$codes else recode_like(newdata, coding)
    model <- imputation_model(object$thresholds, object$interactions, coding$num_categories)
    result <- with_seed(seed, conditional_missing(
        codes, model, draws = if (output == "draws") draws else 0L,
        marginals = output != "draws", max_patterns = max_patterns, sweeps = sweeps))
    out <- switch(output,
        prob = stats::setNames(lapply(seq_along(coding$variables), function(j) {
            dimnames(result$marginals[[j]]) <- list(rownames(codes), coding$labels[[j]])
            result$marginals[[j]]
        }), coding$variables),
        class = {
            filled <- codes
            for (j in seq_along(coding$variables)) {
                gap <- is.na(codes[, j])
                filled[gap, j] <- max.col(result$marginals[[j]][gap, , drop = FALSE],
                                          "first") - 1
            }
            labelled_frame(filled, coding)
        },
        draws = lapply(result$draws, labelled_frame, coding = coding))
    attr(out, "missing") <- is.na(codes)
    out
}

# Codes as a data frame of ordered factors in the fitted labels.
labelled_frame <- function(codes, coding) {
    out <- lapply(seq_along(coding$variables), function(j) {
        labels <- coding$labels[[j]]
        factor(labels[codes[, j] + 1], levels = labels, ordered = TRUE)
    })
    out <- as.data.frame(stats::setNames(out, coding$variables), optional = TRUE)
    if (!is.null(rownames(codes))) rownames(out) <- rownames(codes)
    out
}
