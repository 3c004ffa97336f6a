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

# ---- Multiple imputation from the model ------------------------------------------------------

# Chained steps before the imputations part ways, and steps each imputation takes on its own.
imputation_burnin <- 5L
imputation_steps <- 2L

# omrf_fit(na_action = "impute"): a chain of (parameters drawn from the normal approximation
# of the current fit, missing cells drawn from the model at them, refit) started from a fit
# to the data completed from the column margins; after `imputation_burnin` chained steps the
# imputations continue independently for `imputation_steps` steps each (as replicates, so
# that the result for a seed does not depend on the plan), and their estimates and
# covariances are pooled by Rubin's rules.
fit_imputed <- function(data, prior, structure, fixed, threads, control, imputations, seed,
                        call) {
    imputations <- check_count(imputations, "imputations", minimum = 2L)
    local_seed(seed)
    coding <- omrf_data(data, na_action = "keep")
    check_prior(prior)
    threads <- check_count(threads, "threads", minimum = 1L)
    control <- omrf_control_list(control)
    if (!is.null(structure) && !is.null(fixed)) {
        stop("Give either `structure` or `fixed`, not both.", call. = FALSE)
    }
    sizes <- coding_sizes(coding)
    check_imputation_memory(imputations, coding, sizes)
    names <- parameter_names(coding$variables, coding$num_categories)
    mask <- if (is.null(structure)) NULL else structure_mask(structure, coding, sizes)
    held <- if (is.null(fixed)) NULL else fixed_positions(fixed, names)
    setup <- list(coding = coding, sizes = sizes, names = names, prior = prior,
                  control = control, threads = threads, mask = mask, held = held)
    if (!has_missing(coding)) {
        message("`data` has no missing values; fitted without imputation.")
        return(imputation_refit(coding$codes, numeric(sizes$num_parameters), setup, call))
    }
    fits <- impute_and_fit(setup, imputations, numeric(sizes$num_parameters))
    pool_imputations(fits, setup, call)
}

# The fits to `imputations` data sets completed from the model: the imputation chain on the
# codes (with their holes) of `setup$coding`, started from `start`.
impute_and_fit <- function(setup, imputations, start) {
    state <- imputation_refit(fill_from_margins(setup$coding$codes), start, setup)
    for (step in seq_len(imputation_burnin)) state <- imputation_step(state, setup)
    run_replicates(seq_len(imputations), function(m) {
        for (step in seq_len(imputation_steps)) state <- imputation_step(state, setup)
        state
    }, progress = FALSE, label = "imputation")
}

# Each imputation is a whole fit (its completed codes and three p x p derivative matrices of
# the parameters), all held until they are pooled.
check_imputation_memory <- function(imputations, coding, sizes) {
    d <- sizes$num_parameters
    per_fit <- 8 * (as.double(length(coding$codes)) + 3 * as.double(d)^2 + 10 * d) + 5000
    check_memory(as.double(imputations) * per_fit,
                 sprintf("%s imputed fits of %s rows and %d parameters",
                         format_count(imputations), format_count(nrow(coding$codes)), d),
                 result_memory_limit, "the package's limit for one result")
}

# Missing cells drawn from the observed categories of their column, in proportion.
fill_from_margins <- function(codes) {
    for (j in seq_len(ncol(codes))) {
        gap <- is.na(codes[, j])
        if (!any(gap)) next
        seen <- codes[!gap, j]
        codes[gap, j] <- seen[sample.int(length(seen), sum(gap), replace = TRUE)]
    }
    codes
}

# One step of the imputation chain from a fit: parameters from its normal approximation
# (sandwich covariance, estimated parameters only), the missing cells from the model at them,
# and the fit to the completed data, started at the previous estimate.
imputation_step <- function(fit, setup) {
    pars <- draw_near_estimate(fit)
    model <- imputation_model(threshold_matrix(pars, setup$coding),
                              interaction_matrix(pars, setup$coding),
                              setup$coding$num_categories)
    completed <- conditional_missing(setup$coding$codes, model, draws = 1L,
                                     marginals = FALSE)$draws[[1]]
    imputation_refit(completed, unname(fit$coefficients), setup)
}

draw_near_estimate <- function(fit) {
    pars <- unname(fit$coefficients)
    free <- fit$free
    covariance <- stats::vcov(fit)[free, free, drop = FALSE]
    factor <- positive_factor(covariance, "sandwich covariance")
    pars[free] <- pars[free] + drop(crossprod(factor, stats::rnorm(sum(free))))
    pars
}

imputation_refit <- function(codes, start, setup, call = NULL) {
    coding <- setup$coding
    coding$codes <- codes
    coding["missing"] <- list(NULL)
    raw <- run_optimizer(codes, start, setup$sizes, setup$prior, setup$control, setup$threads,
                         setup$mask, setup$held)
    new_omrf_fit(raw, coding, setup$sizes, setup$names, setup$prior, setup$control,
                 setup$threads, setup$mask, setup$held, call)
}

# Rubin's rules: the mean of the estimates, within-imputation covariance W (the mean of the
# fits' covariances), between-imputation covariance B, total W + (1 + 1/m) B, for the
# sandwich and the inverse Hessian alike.
pool_imputations <- function(fits, setup, call) {
    m <- length(fits)
    names <- setup$names
    free <- fits[[1]]$free
    estimates <- t(vapply(fits, function(f) unname(f$coefficients), numeric(length(names))))
    colnames(estimates) <- names
    pooled <- colMeans(estimates)
    between <- name_square(stats::cov(estimates), names)
    within <- lapply(c(sandwich = "sandwich", hessian = "hessian"), function(type) {
        Reduce(`+`, lapply(fits, stats::vcov, type = type)) / m
    })
    total <- lapply(within, function(w) w + (1 + 1 / m) * between)
    share <- stats::setNames(rep(NA_real_, length(names)), names)
    share[free] <- ((1 + 1 / m) * diag(between) / diag(total$sandwich))[free]
    convergence <- fits[[1]]$convergence
    converged <- vapply(fits, function(f) f$convergence$converged, logical(1))
    convergence$converged <- all(converged)
    convergence$objective <- mean(vapply(fits, function(f) f$convergence$objective, numeric(1)))
    convergence$max_gradient <- max(vapply(fits, function(f) f$convergence$max_gradient, 0))
    convergence$max_newton_step <- max(vapply(fits, function(f) f$convergence$max_newton_step,
                                              0))
    if (!all(converged)) {
        convergence$message <- sprintf("%d of %d imputed fits did not converge: %s",
                                       sum(!converged), m,
                                       fits[[which(!converged)[1]]]$convergence$message)
    }
    structure(list(coefficients = stats::setNames(pooled, names),
                   thresholds = threshold_matrix(pooled, setup$coding),
                   interactions = interaction_matrix(pooled, setup$coding),
                   derivatives = list(sandwich = total$sandwich, hessian = NULL),
                   convergence = convergence,
                   data = setup$coding,
                   prior = setup$prior,
                   structure = setup$mask,
                   fixed = fits[[1]]$fixed,
                   free = free,
                   control = setup$control,
                   threads = setup$threads,
                   call = call,
                   imputation = list(imputations = m, estimates = estimates,
                                     within = within, between = between, total = total,
                                     between_share = share,
                                     df = rubin_df(share, m))),
              class = c("omrf_imputed_fit", "omrf_fit"))
}

# Degrees of freedom of Rubin's t reference, (m - 1) / lambda^2 with lambda the between share.
rubin_df <- function(share, m) (m - 1) / pmax(share, 1e-12)^2

#' Methods for fits by multiple imputation
#'
#' `omrf_fit(na_action = "impute")` returns an `"omrf_imputed_fit"`, which is an
#' `"omrf_fit"` whose estimates are the means over the imputed data sets and whose
#' covariance is Rubin's total \eqn{W + (1 + 1/m) B}: the mean within-imputation covariance
#' (sandwich or inverse Hessian) plus the between-imputation covariance of the estimates.
#' `confint()` uses Student's t with Rubin's degrees of freedom \eqn{(m - 1)/\lambda^2},
#' \eqn{\lambda} being the between-imputation share of the variance; `print()` reports that
#' share.
#'
#' The imputations come from the model itself. The missing cells are first filled from their
#' columns' observed categories and the model is fitted; then a chain alternates three moves:
#' parameters drawn from the normal approximation of the current fit (estimate and sandwich
#' covariance), every missing cell drawn from the model at those parameters given the
#' observed cells of its row (exactly, by enumerating the row's completions, when there are
#' at most 4096 of them, by Gibbs sweeps otherwise), and a refit to the completed data. After
#' five chained steps the `m` imputations continue independently for two steps each (through
#' [future.apply::future_lapply()], so the result for a seed is the same on any
#' [future::plan()]); the last fit of each is pooled. Rows with every variable missing are
#' dropped, all others are used.
#'
#' @param object,x An `"omrf_imputed_fit"` object.
#' @param type `"sandwich"` (default) or `"hessian"`: the within-imputation covariance.
#' @param parm,level As for [confint.omrf_fit()].
#' @param digits Significant digits.
#' @param ... Ignored.
#' @return `vcov()`: the pooled covariance matrix (`NA` for pinned or held parameters).
#'   `confint()`: a matrix of limits. `print()`: `x`, invisibly.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' x[sample(length(x), 60)] <- NA
#' fit <- omrf_fit(x, na_action = "impute", imputations = 5)
#' fit
#' confint(fit)
#' @name omrf_imputed_fit_methods
NULL

#' @rdname omrf_imputed_fit_methods
#' @export
vcov.omrf_imputed_fit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match_choice(type, c("sandwich", "hessian"), "type")
    out <- object$imputation$total[[type]]
    out[!object$free, ] <- NA_real_
    out[, !object$free] <- NA_real_
    out
}

#' @rdname omrf_imputed_fit_methods
#' @export
confint.omrf_imputed_fit <- function(object, parm, level = 0.95,
                                     type = c("sandwich", "hessian"), ...) {
    check_level(level)
    estimate <- object$coefficients
    names <- names(estimate)
    if (!missing(parm)) {
        ok <- (is.character(parm) && all(parm %in% names)) ||
            (is.numeric(parm) && all(parm %in% seq_along(names)))
        if (!ok) stop("`parm` must name parameters of coef(object) or give their positions.",
                      call. = FALSE)
        names <- if (is.character(parm)) parm else names[parm]
    }
    se <- sqrt(diag(stats::vcov(object, type = type)))[names]
    quantile <- stats::qt(1 - (1 - level) / 2, df = object$imputation$df[names])
    out <- cbind(estimate[names] - quantile * se, estimate[names] + quantile * se)
    dimnames(out) <- list(names, format_percent(c((1 - level) / 2, 1 - (1 - level) / 2)))
    out
}

#' @rdname omrf_imputed_fit_methods
#' @export
print.omrf_imputed_fit <- function(x, digits = 3, ...) {
    digits <- check_digits(digits)
    share <- x$imputation$between_share
    missing <- x$data$missing
    cat(sprintf("Multiple imputation from the model: %d imputed data sets; %d missing cells in %d of %d rows\n",
                x$imputation$imputations, sum(missing), sum(rowSums(missing) > 0L),
                nrow(missing)))
    cat(sprintf("Between-imputation share of the variance: median %s, largest %s (%s)\n",
                format(signif(stats::median(share, na.rm = TRUE), digits)),
                format(signif(max(share, na.rm = TRUE), digits)),
                names(share)[which.max(share)]))
    NextMethod()
}

# ---- Data augmentation inside the samplers ---------------------------------------------------

# The fit that starts and calibrates imputing chains: the given multiple-imputation fit, or
# one computed (with its own stream, derived from `seed` when there is one).
imputation_fit <- function(data, prior, method, options, seed) {
    if (method == "dmh" || options$adapt) {
        stop("na_action = \"impute\" works with method = \"calibrated\" (with adapt = FALSE), \"pseudo\" or \"exact\".",
             call. = FALSE)
    }
    if (inherits(data, "omrf_imputed_fit")) {
        if (!is.null(data$structure) || !is.null(data$fixed)) {
            stop("`data` is a fit with a fixed structure or held parameters; sampling uses the full model, so pass the data instead.",
                 call. = FALSE)
        }
        return(data)
    }
    if (inherits(data, "omrf_fit")) data <- data$data
    if (is.null(prior)) {
        stop("`prior` must be an omrf_prior() object; sampling needs a proper prior, not NULL.",
             call. = FALSE)
    }
    fit_seed <- if (is.null(seed)) NULL else with_seed(seed, sample.int(.Machine$integer.max, 1L))
    omrf_fit(data, prior = prior, na_action = "impute", imputations = options$imputations,
             seed = fit_seed)
}

# What every imputing chain needs: the sampling plan's fields, the missing cells and the
# calibration from the multiple-imputation fit. Under the normal approximation the chain's
# parameters spread as the pseudo-posterior of a completed data set (W_H) plus the spread of
# the completions (B), so the whitening takes W_H + B to the identity and the calibrated map
# takes it to W_S + B.
imputing_plan <- function(fit, method, options, iter, warmup, thin, init) {
    sizes <- coding_sizes(fit$data)
    d <- sizes$num_parameters
    info <- fit$imputation
    chain_covariance <- info$within$hessian + info$between
    cells <- which(fit$data$missing, arr.ind = TRUE)
    storage.mode(cells) <- "double"
    plan <- list(codes = fit$data$codes, cells = unname(cells), sizes = sizes,
                 prior = fit$prior, init = init, center = unname(fit$coefficients),
                 method = method, adapt = FALSE, kernel = "langevin",
                 schedule = langevin_schedule(iter, warmup, thin),
                 model = imputation_model(fit$thresholds, fit$interactions,
                                          fit$data$num_categories))
    langevin_scale <- 2.7 / d^(1 / 3)
    if (method == "exact") {
        plan$kind <- "imputing_exact"
        plan$pattern_stats <- pattern_statistics(sizes, options$max_memory)
        sigma2 <- langevin_scale * min(diag(chain_covariance))
    } else {
        plan$kind <- "imputing_whitened"
        plan$hessian_factor <- positive_factor(solve(unname(chain_covariance)),
                                               "imputed chains' precision")
        plan$sandwich_factor <- t(positive_factor(unname(info$within$sandwich + info$between),
                                                  "imputed sandwich covariance"))
        sigma2 <- langevin_scale
    }
    plan$sigma2 <- options$step_size %||% sigma2
    plan
}

# One imputing chain: its missing cells start from a draw of their conditional at the
# estimate (in the chain's own stream), then the compiled sampler redraws them every
# iteration.
run_imputing_chain <- function(plan, show_bar) {
    start <- conditional_missing(plan$codes, plan$model, draws = 1L,
                                 marginals = FALSE)$draws[[1]]
    if (plan$kind == "imputing_exact") {
        return(call_imputing_exact_sampler(start, plan$cells, plan$init, plan$sizes,
                                           plan$prior, plan$pattern_stats, plan$schedule,
                                           plan$sigma2, progress = show_bar))
    }
    # The chain moves in the whitened coordinates; the calibrated map is applied to its draws.
    call_imputing_core_sampler(start, plan$cells, plan$init, plan$sizes, plan$prior,
                               plan$center, plan$hessian_factor,
                               diag(plan$sizes$num_parameters), plan$schedule, plan$sigma2,
                               progress = show_bar)
}
