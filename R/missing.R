# Missing responses: the mask kept by omrf_data(na_action = "keep"), the conditional
# distribution of missing cells given the observed ones (prediction), multiple imputation
# from the model, and the inputs of the samplers that impute inside each chain.

# ---- The coding with missing cells -----------------------------------------------------------

# Rows to keep under na_action = "keep": those with at least one observed variable.
observed_rows <- function(columns) {
    empty <- Reduce(`&`, lapply(columns, is.na))
    if (any(empty)) {
        message(sprintf("Removed %d of %d rows with every variable missing.", sum(empty),
                        length(empty)))
    }
    !empty
}

missing_mask <- function(codes) if (anyNA(codes)) is.na(codes) else NULL

has_missing <- function(coding) !is.null(coding$missing)

# A coding that kept missing cells, brought to `na_action`: "keep" leaves it, "listwise"
# drops its incomplete rows (with the message omrf_data gives), "fail" stops.
apply_na_action <- function(coding, na_action) {
    if (!has_missing(coding) || na_action == "keep") return(coding)
    incomplete <- rowSums(coding$missing) > 0L
    if (na_action == "fail") {
        first <- coding$variables[colSums(coding$missing) > 0L][1]
        stop(sprintf("`data` has missing values (first in column `%s`) and `na_action` is \"fail\".",
                     first), call. = FALSE)
    }
    if (all(incomplete)) {
        stop("`data` has no rows left after removing missing values.", call. = FALSE)
    }
    message(sprintf("Removed %d of %d rows with missing values.", sum(incomplete),
                    length(incomplete)))
    kept <- which(!incomplete)
    # Row indices of the original data stay the reference of `dropped_rows`.
    original <- setdiff(seq_len(nrow(coding$codes) + length(coding$dropped_rows)),
                        coding$dropped_rows)
    coding$codes <- coding$codes[kept, , drop = FALSE]
    coding$dropped_rows <- sort(c(coding$dropped_rows, original[incomplete]))
    coding["missing"] <- list(NULL)
    coding
}

print_missing_summary <- function(coding) {
    if (!has_missing(coding)) return(invisible())
    cells <- sum(coding$missing)
    rows <- sum(rowSums(coding$missing) > 0L)
    cat(sprintf("  %d missing cells (%.1f%%) in %d incomplete rows, kept\n", cells,
                100 * cells / length(coding$missing), rows))
    invisible()
}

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
    for (group in missing_patterns(mask)) {
        M <- group$variables
        exact <- prod(as.double(K[M])) <= max_patterns
        result <- if (exact) {
            enumerate_missing(codes[group$rows, , drop = FALSE], M, model, draws, marginals)
        } else {
            gibbs_missing(codes[group$rows, , drop = FALSE], M, model, draws, marginals, sweeps)
        }
        if (marginals) for (m in seq_along(M)) probs[[M[m]]][group$rows, ] <- result$marginals[[m]]
        for (d in seq_len(draws)) completed[[d]][group$rows, M] <- result$draws[[d]]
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

# Gibbs sweeps over the missing variables M (rows in parallel): 20 sweeps from a start at
# zero are discarded, then `sweeps` more (at least `draws`) average the full conditionals
# (Rao-Blackwellised marginals) and supply the draws, evenly spaced.
gibbs_missing <- function(rows, M, model, draws, marginals, sweeps, burnin = 20L) {
    K <- model$num_categories
    state <- rows
    state[, M] <- 0
    kept <- max(as.integer(sweeps), draws, 1L)
    keep_at <- if (draws > 0L) round(seq(kept / draws, kept, length.out = draws)) else integer()
    out_marginals <- lapply(K[M], function(k) matrix(0, nrow(rows), k))
    out_draws <- list()
    for (sweep in seq_len(burnin + kept)) {
        for (m in seq_along(M)) {
            j <- M[m]
            probability <- conditional_probabilities(state, j, model)
            if (sweep > burnin && marginals) {
                out_marginals[[m]] <- out_marginals[[m]] + probability / kept
            }
            state[, j] <- draw_categories(probability)
        }
        if ((sweep - burnin) %in% keep_at) out_draws[[length(out_draws) + 1L]] <- state[, M, drop = FALSE]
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

row_cumsum <- function(m) {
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

fit_imputed <- function(data, prior, structure, fixed, threads, control, imputations, call) {
    stop("na_action = \"impute\" is not available yet.", call. = FALSE)
}
