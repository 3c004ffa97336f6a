# Fits by multiple imputation from the model, pooled by Rubin's rules, and their methods.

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
    settings <- fit_settings(prior, threads, control, structure, fixed)
    threads <- settings$threads
    control <- settings$control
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
    out <- structure(list(coefficients = stats::setNames(pooled, names),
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
    validate_omrf_imputed_fit(out)
}

validate_omrf_imputed_fit <- function(x) {
    validate_omrf_fit(x)
    validate_object(x, "omrf_imputed_fit", "imputation", function(x) {
        list("`imputation$df` has one value per parameter" =
                 length(x$imputation$df) == length(x$coefficients))
    })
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
#' `summary()` is the summary of [summary.omrf_fit()] with Rubin's reference: p-values
#' and intervals from Student's t with each parameter's degrees of freedom (the intervals
#' are those of `confint()`), and per parameter the between-imputation share of the variance
#' and the fraction of missing information \eqn{\lambda + (1 - \lambda) \cdot 2 / (\nu + 3)}
#' (\eqn{\nu} the degrees of freedom), both from the sandwich covariance. Its print starts
#' with the number of imputed data sets, of missing cells and the median and largest fraction
#' of missing information, and leaves the two shares out of the table it shows. `as.data.frame()` gives that
#' table with the parameter names in a first column, and `plot()` draws the pooled network
#' as [plot.omrf_fit()] does, with `which = "significant"` judged by the t intervals.
#' `coef()` gives the pooled estimates.
#'
#' @param object,x An `"omrf_imputed_fit"` object (or its summary, for `print`).
#' @param type `"sandwich"` (default) or `"hessian"`: the within-imputation covariance.
#'   For `summary()`, which parameters to print, as for [summary.omrf_fit()].
#' @param parm,level As for [confint.omrf_fit()].
#' @param digits Significant digits.
#' @param main Title of the network plot.
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored by `vcov()`, `confint()` and `print()`; passed to the methods of
#'   `"omrf_fit"` by `summary()` (`se`), `as.data.frame()` (`level`, `se`) and `plot()`.
#' @return `vcov()`: the pooled covariance matrix (`NA` for pinned or held parameters).
#'   `confint()`: a matrix of limits. `print()`: `x`, invisibly. `summary()`: an object of
#'   class `"summary.omrf_imputed_fit"` (also `"summary.omrf_fit"`) whose `coefficients`
#'   table has the columns of [summary.omrf_fit()] and `df`, `between_share` and
#'   `missing_information`, with `imputations`, `missing_cells` and `incomplete_rows`.
#'   `as.data.frame()`: that table as a data frame. `plot()`: as [plot.omrf_fit()].
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' x[sample(length(x), 60)] <- NA
#' fit <- omrf_fit(x, na_action = "impute", imputations = 5)
#' fit
#' confint(fit)
#' summary(fit)
#' plot(fit, which = "significant")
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

#' @rdname omrf_imputed_fit_methods
#' @export
summary.omrf_imputed_fit <- function(object, type = c("all", "interactions", "thresholds"),
                                     level = 0.95, ...) {
    out <- NextMethod()
    imputation <- object$imputation
    df <- unname(imputation$df)
    share <- unname(imputation$between_share)
    table <- out$coefficients
    table$p_value <- 2 * stats::pt(-abs(table$z), df = df)
    table$df <- df
    table$between_share <- share
    # Rubin's fraction of missing information, written so that a share of 1 stays finite.
    table$missing_information <- share + (1 - share) * 2 / (df + 3)
    out$coefficients <- table
    out$reference <- "t"
    missing <- object$data$missing
    out$imputations <- imputation$imputations
    out$missing_cells <- sum(missing)
    out$incomplete_rows <- sum(rowSums(missing) > 0L)
    class(out) <- c("summary.omrf_imputed_fit", class(out))
    out
}

#' @rdname omrf_imputed_fit_methods
#' @export
print.summary.omrf_imputed_fit <- function(x, digits = 3, ...) {
    digits <- check_digits(digits)
    table <- x$coefficients
    information <- table$missing_information
    cat(sprintf("Rubin's rules over %d imputations (%d missing cells in %d rows); missing information: median %s, largest %s\n",
                x$imputations, x$missing_cells, x$incomplete_rows,
                format(signif(stats::median(information, na.rm = TRUE), digits)),
                format(signif(max(information, na.rm = TRUE), digits))))
    # The table stays as wide as a fit's: the shares are in x$coefficients.
    shown <- x
    shown$coefficients <- table[setdiff(names(table), c("between_share", "missing_information"))]
    class(shown) <- setdiff(class(x), "summary.omrf_imputed_fit")
    print(shown, digits = digits, ...)
    invisible(x)
}

#' @rdname omrf_imputed_fit_methods
#' @export
as.data.frame.omrf_imputed_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
    # The fit's conversion takes its table from summary(), which is this class's own.
    NextMethod()
}

#' @rdname omrf_imputed_fit_methods
#' @export
plot.omrf_imputed_fit <- function(x, ..., main = sprintf("Pooled network (%d imputations)",
                                                         x$imputation$imputations)) {
    NextMethod(main = main)
}
