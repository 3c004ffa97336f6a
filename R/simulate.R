# Data from a known network, by Gibbs sampling in R's random-number stream.

#' Simulate ordinal data from a known network
#'
#' Draws `n` independent observations from an ordinal Markov random field by systematic-scan
#' Gibbs sampling started from uniformly random categories. Random numbers come from R's
#' generator, so `set.seed()` (or `seed`) makes the result reproducible.
#'
#' @param n Number of observations.
#' @param interactions Symmetric p x p numeric matrix of interactions (the diagonal is
#'   ignored). Its dimnames, if any, name the variables (otherwise `V1`, `V2`, ...).
#' @param thresholds Either a list of p numeric vectors, variable j's holding its K_j - 1
#'   thresholds, or a p x max(K_j - 1) matrix padded with `NA` where a variable has fewer
#'   categories (K_j - 1 is then the number of non-missing entries of row j).
#' @param iter Number of Gibbs sweeps.
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#' @return An integer matrix of codes 0..K_j-1, n x p, with the variable names as column
#'   names.
#' @seealso [simulate.omrf_fit()] to simulate from a fit.
#' @examples
#' sigma <- matrix(c(0, 0.5, 0.5, 0), 2, 2, dimnames = list(c("a", "b"), c("a", "b")))
#' x <- omrf_simulate(200, sigma, thresholds = list(c(0, -1), 0.5), iter = 50, seed = 1)
#' table(x[, "a"], x[, "b"])
#' @export
omrf_simulate <- function(n, interactions, thresholds, iter = 1000L, seed = NULL) {
    n <- check_count(n, "n", minimum = 1L)
    iter <- check_count(iter, "iter", minimum = 1L)
    interactions <- check_interactions(interactions)
    p <- nrow(interactions)
    variables <- rownames(interactions) %||% colnames(interactions) %||% paste0("V", seq_len(p))
    model <- check_thresholds(thresholds, p)
    sizes <- model_sizes(model$num_categories)
    check_seed(seed)
    check_simulation_memory(n, p)
    codes <- with_seed(seed, call_gibbs_sampler(model$matrix, interactions, sizes, n, iter)$X)
    storage.mode(codes) <- "integer"
    dimnames(codes) <- list(NULL, variables)
    codes
}

# A square, symmetric, finite numeric matrix; the diagonal is set to zero.
check_interactions <- function(interactions) {
    ok <- is.matrix(interactions) && is.numeric(interactions) &&
        nrow(interactions) == ncol(interactions) && nrow(interactions) >= 2L &&
        all(is.finite(interactions))
    if (!ok) {
        stop("`interactions` must be a square numeric matrix (at least 2 x 2) of finite values.",
             call. = FALSE)
    }
    if (!isSymmetric(unname(interactions))) {
        stop("`interactions` must be symmetric.", call. = FALSE)
    }
    storage.mode(interactions) <- "double"
    diag(interactions) <- 0
    interactions
}

# Threshold matrix (zero padded, as the core reads it) and K_j from a list or NA-padded matrix.
check_thresholds <- function(thresholds, p) {
    if (is.list(thresholds) && !is.data.frame(thresholds)) {
        ok <- length(thresholds) == p &&
            all(vapply(thresholds, function(t) is.numeric(t) && length(t) >= 1L &&
                           all(is.finite(t)), logical(1)))
        if (!ok) {
            stop(sprintf("`thresholds` as a list must hold %d numeric vectors (one per variable) of at least one finite value each.",
                         p), call. = FALSE)
        }
        rows <- thresholds
    } else {
        ok <- is.matrix(thresholds) && is.numeric(thresholds) && nrow(thresholds) == p &&
            ncol(thresholds) >= 1L
        rows <- if (ok) lapply(seq_len(p), function(j) thresholds[j, ]) else NULL
        ok <- ok && all(vapply(rows, function(t) {
            known <- !is.na(t)
            any(known) && all(is.finite(t[known])) && all(cumsum(!known) == 0 | !known)
        }, logical(1)))
        if (!ok) {
            stop(sprintf("`thresholds` must be a list of %d numeric vectors or a %d-row numeric matrix padded with NA at the end of each row.",
                         p, p), call. = FALSE)
        }
        rows <- lapply(rows, function(t) t[!is.na(t)])
    }
    num_categories <- lengths(rows) + 1L
    out <- matrix(0, p, max(num_categories) - 1L)
    for (j in seq_len(p)) out[j, seq_along(rows[[j]])] <- rows[[j]]
    list(matrix = out, num_categories = num_categories)
}

#' Simulate data sets from a fitted network
#'
#' Draws data sets of the fitted size from the estimated network by Gibbs sampling, in the
#' labels and types of the fitted data: ordered factors stay ordered factors with their
#' levels, logical columns logical, and numeric columns the user's own numbers, so that the
#' result can be passed to [predict.omrf_fit()] or refitted as it is.
#'
#' @param object An `"omrf_fit"` object.
#' @param nsim Number of data sets.
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#' @param n Observations per data set; the fitted number by default.
#' @param iter Number of Gibbs sweeps.
#' @param codes `FALSE` (default) for the fitted data's labels, `TRUE` for the integer codes
#'   0..K_j-1 the model works with.
#' @param ... Ignored.
#' @return With `nsim = 1`, one data set: a numeric matrix when every fitted column was
#'   numeric, otherwise a data frame (with `codes = TRUE`, an integer matrix of codes);
#'   otherwise a list of `nsim` such data sets. The result carries the attribute `"seed"` as
#'   [stats::simulate()] documents.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' head(simulate(fit, seed = 2))
#' head(simulate(fit, seed = 2, codes = TRUE))
#' @importFrom stats simulate
#' @export
simulate.omrf_fit <- function(object, nsim = 1, seed = NULL, n = nobs(object), iter = 1000L,
                              codes = FALSE, ...) {
    nsim <- check_count(nsim, "nsim", minimum = 1L)
    n <- check_count(n, "n", minimum = 1L)
    iter <- check_count(iter, "iter", minimum = 1L)
    check_flag(codes, "codes")
    check_seed(seed)
    coding <- object$data
    sizes <- coding_sizes(coding)
    check_simulation_memory(n, sizes$num_variables, nsim)
    thresholds <- threshold_matrix(object$coefficients, coding, pad = 0)
    seed_state <- seed_attribute(seed)
    as_codes <- codes
    draws <- with_seed(seed, lapply(seq_len(nsim), function(i) {
        out <- call_gibbs_sampler(thresholds, object$interactions, sizes, n, iter)$X
        storage.mode(out) <- "integer"
        dimnames(out) <- list(NULL, coding$variables)
        if (as_codes) out else decode_codes(out, coding)
    }))
    out <- if (nsim == 1L) draws[[1]] else draws
    attr(out, "seed") <- seed_state
    out
}

# Simulated data sets are held as doubles by the sampler, then as the result.
check_simulation_memory <- function(n, p, nsim = 1L) {
    bytes <- 3 * 8 * as.double(n) * p * nsim
    check_memory(bytes, sprintf("%s data set(s) of %s rows and %d variables",
                                format_count(nsim), format_count(n), p),
                 result_memory_limit, "the package's limit for one result")
}

# The "seed" attribute stats::simulate methods return: the stream state before simulating.
seed_attribute <- function(seed) {
    if (!is.null(seed)) {
        return(structure(seed, kind = as.list(unname(seed_kinds))))
    }
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

`%||%` <- function(x, y) if (is.null(x)) y else x
