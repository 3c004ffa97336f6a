# Penalised pseudo-likelihood fits: the full model, a fixed edge structure, or parameters held
# at given values.

#' Fit an ordinal Markov random field by penalised pseudo-likelihood
#'
#' Estimates the thresholds and pairwise interactions of an ordinal Markov random field by
#' maximising the pseudo-likelihood (the product of every variable's full conditional) times
#' the prior, with a trust-region Newton optimiser.
#'
#' With `structure`, absent edges are pinned at zero and only the others are estimated. With
#' `fixed`, the named parameters are held at the given values and the rest are optimised (the
#' profile of the objective). Both may not be given together.
#'
#' The pseudo-likelihood is not a likelihood, so no `logLik` method is provided: its value is
#' not comparable with likelihoods of other models and information criteria built from it are
#' not valid. The default standard errors come from the sandwich covariance, which stays valid
#' when the pseudo-likelihood is misspecified; `vcov(fit, type = "hessian")` gives the inverse
#' Hessian instead.
#'
#' The cost is set by the number of parameters d = sum(K_j - 1) + p(p - 1) / 2, which grows
#' with the square of the number of items p and only linearly with the categories, and by the
#' number of distinct response patterns u (at most n; rows beyond the distinct ones add
#' nothing). Per iteration of the optimiser one Hessian evaluation costs about u p^3 / 2
#' multiply-adds and one Cholesky factorisation d^3 / 6. Past 4,000 parameters the Newton
#' step at a new point is found by conjugate gradients preconditioned with the previous
#' point's factor, to a residual of 1e-5 of the gradient (as good as an exact step for the
#' iteration), so only the first two or three iterations factorise. At the estimate the score
#' information costs d^2 u / 2, and the sandwich one factorisation and about 2.5 d^2 u more
#' when u < d (about 2 d^3 otherwise); the Newton step that checks the estimate is solved with
#' the same factor. The dense steps run on the package's own packed kernels, on `threads`
#' threads, whatever BLAS R uses. The fit holds three d x d matrices (Hessian, sandwich,
#' information; 8 d^2 bytes each) and needs about a third more at its peak.
#'
#' At 135 six-category items with 4,000 distinct rows (`psychTools::spi[, 11:145]`,
#' d = 9,720) one factorisation takes about 18 s on one core of the machine of
#' `bench/scale.R`'s last run, and the fit about 220 s of CPU, twelve factorisations' worth:
#' three factorisations and ten Hessian evaluations with their conjugate-gradient products in
#' the iterations (about 100 s), and the evaluation at the estimate (about 120 s: the
#' information and the sandwich's solves and products). Its peak memory is 2.9 GB. With the
#' default two threads on two cores the dense steps share out, and the fit takes about two
#' thirds of its CPU time in elapsed time. Beyond a hundred items the evaluation at the
#' estimate, not the iterations, dominates: it grows as d^2 u, about p^4 u, the iterations as
#' p^6 / 48 per factorisation plus u p^3 per Hessian evaluation.
#'
#' The fit reports its phases (iterations, Newton step at the estimate, sandwich) through
#' \pkg{progressr}: wrap the call in `progressr::with_progress()` to see them.
#'
#' @section Large item pools:
#' The dense Hessian takes 8 d^2 bytes: 0.76 GB at 135 six-category items, 16 GB at 300
#' binary items (d = 45,150) and 2 TB at 1,000 (d = 500,500); a fit needs about four such
#' matrices at its peak, and a factorisation d^3 / 6 multiply-adds (at 300 items about 30
#' minutes of one core, at 1,000 items weeks). On a machine with 24 GB the largest fit is about
#' d = 25,000 (some 220 items, binary or six-category alike). For pools beyond that:
#' * What the package offers today: fit blocks of items (scales or subscales) separately,
#'   `omrf_fit(x[, block])`, each with its own d, the edges between blocks not estimated; a
#'   selection per block finds the edges within it.
#' * A nodewise approximation (each item's full conditional as an ordinal regression on the
#'   others, p + K - 1 parameters, the two estimates of each pair combined) would cost p small
#'   fits and no d x d matrix, but it is not offered: its standard errors would not account for
#'   the pairing, and it has not been checked against the joint fit.
#' * What would have to change for the joint fit: the iterations can run without a dense
#'   Hessian (its product with a vector costs about u p^2 through the full conditionals, and
#'   conjugate gradients need no factor), but the sandwich, the selection's normal
#'   approximation and the calibrated draws are dense d x d objects; they would need a sparse
#'   or low-rank form (the sandwich of a block of parameters at a time, or the information
#'   through its u scores).
#'
#' @param data A matrix or data frame of ordinal responses, or an [omrf_data()] object.
#' @param prior An [omrf_prior()] object, or `NULL` for the unpenalised pseudo-likelihood.
#' @param structure `NULL` (all edges), a p x p logical or 0/1 matrix whose nonzero
#'   off-diagonal entries mark the edges present, a list of variable-name pairs (character
#'   vectors of length 2) naming the edges present, or an [omrf_select()] result (its
#'   `$graph`).
#' @param fixed `NULL`, or a named numeric vector of parameter values to hold, named as in
#'   `coef()` (for example `c("item1--item2" = 0, "item3:1" = -0.5)`).
#' @param threads Number of threads for the pseudo-likelihood derivatives and the dense
#'   factorisations and products; results do not depend on it. The default is the option
#'   `pelmora.threads` when set, otherwise the number of physical cores, at most 4.
#' @param control A list of optimiser settings; see Details of [omrf_control()].
#' @param na_action Handling of missing values: `"listwise"` or `"fail"` as in
#'   [omrf_data()], or `"impute"` for multiple imputation from the model (see
#'   [omrf_imputed_fit_methods]): every row with an observed value is used.
#' @param start Starting values: `NULL` (all zero), another fit of the same model (its
#'   estimates), or one number per parameter in the order of `coef()` (matched by name when
#'   named). Held parameters take their `fixed` values and pinned edges zero whatever the
#'   start. A start near the optimum saves iterations, as in [omrf_bootstrap()]. Not with
#'   `na_action = "impute"`, whose refits start from the one before.
#' @param imputations Number of imputed data sets for `na_action = "impute"` (at least 2).
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#'   Used by `na_action = "impute"` only.
#' @return An object of class `"omrf_fit"`, a list with
#'   \describe{
#'     \item{coefficients}{the estimates, named as described in [coef.omrf_fit()];}
#'     \item{thresholds}{p x max(K_j - 1) matrix of thresholds, `NA` where a variable has
#'       fewer categories;}
#'     \item{interactions}{p x p symmetric matrix of interactions, zero diagonal;}
#'     \item{derivatives}{the objective at the estimate: `value`, `gradient`, `hessian`,
#'       `sandwich` (the sandwich covariance), `information` (summed score outer
#'       products) and `sandwich_form` (`"calibrated"` or `"penalised"`, see
#'       [vcov.omrf_fit()]);}
#'     \item{convergence}{`converged`, `objective`, `max_gradient` (largest gradient entry),
#'       `max_newton_step` (largest entry of the Newton step from the estimate),
#'       `max_iterations` and a `message`;}
#'     \item{data}{the [omrf_data()] coding;}
#'     \item{prior, structure, fixed, control, threads, call}{the settings of the fit.}
#'   }
#' @seealso [summary.omrf_fit()], [predict.omrf_fit()], [simulate.omrf_fit()],
#'   [plot.omrf_fit()], [omrf_simulate()].
#' @examples
#' set.seed(1)
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.6
#' sigma[3, 4] <- sigma[4, 3] <- -0.4
#' x <- omrf_simulate(300, sigma, thresholds = matrix(0, 4, 2), iter = 100)
#' fit <- omrf_fit(x)
#' fit
#' coef(fit)
#' # Only the two true edges
#' sparse <- omrf_fit(x, structure = list(c("V1", "V2"), c("V3", "V4")))
#' sparse$interactions
#' # The edge V1--V2 held at zero
#' held <- omrf_fit(x, fixed = c("V1--V2" = 0))
#' @export
omrf_fit <- function(data, prior = omrf_prior(), structure = NULL, fixed = NULL,
                     threads = default_threads(),
                     control = list(), na_action = c("listwise", "fail", "impute"),
                     start = NULL, imputations = 5L, seed = NULL) {
    call <- match.call()
    na_action <- match_choice(na_action, c("listwise", "fail", "impute"), "na_action")
    check_seed(seed)
    if (na_action == "impute") {
        if (!is.null(start)) {
            stop("`start` applies to na_action = \"listwise\" or \"fail\"; an imputing fit starts each refit from the one before.",
                 call. = FALSE)
        }
        return(fit_imputed(data, prior, structure, fixed, threads, control, imputations, seed,
                           call))
    }
    coding <- omrf_data(data, na_action = na_action)
    settings <- fit_settings(prior, threads, control, structure, fixed)
    threads <- settings$threads
    control <- settings$control
    sizes <- coding_sizes(coding)
    names <- parameter_names(coding$variables, coding$num_categories)
    start <- start_values(start, names)
    mask <- if (is.null(structure)) NULL else structure_mask(structure, coding, sizes)
    held <- if (is.null(fixed)) NULL else fixed_positions(fixed, names)
    progress <- progressr::progressor(steps = length(fit_phases))
    report <- function(phase) progress(message = fit_phases[[phase]])
    # The optimiser's list goes straight to new_omrf_fit(), which takes its d x d matrices
    # over: bound here as well, each would be copied when it is named (2.3 GB at 135 items).
    new_omrf_fit(run_optimizer(coding$codes, start, sizes, prior, control, threads, mask, held,
                               report = report, names = names),
                 coding, sizes, names, prior, control, threads, mask, held, call)
}

# The settings every fit checks: the prior, `threads`, `control` (completed) and that
# `structure` and `fixed` are not both given.
fit_settings <- function(prior, threads, control, structure, fixed) {
    check_prior(prior)
    threads <- check_count(threads, "threads", minimum = 1L)
    control <- omrf_control_list(control)
    if (!is.null(structure) && !is.null(fixed)) {
        stop("Give either `structure` or `fixed`, not both.", call. = FALSE)
    }
    list(threads = threads, control = control)
}

# Threads a fit uses unless told: the option `pelmora.threads`, else the physical cores (at
# most 4: the dense steps of a large fit gain little beyond, and a shared machine keeps the rest).
default_threads <- function() {
    chosen <- getOption("pelmora.threads")
    if (!is.null(chosen)) return(check_count(chosen, "options(pelmora.threads)", minimum = 1L))
    cores <- suppressWarnings(parallel::detectCores(logical = FALSE))
    if (is.na(cores) || cores < 1L) 1L else min(as.integer(cores), 4L)
}

# The phases of a fit as its progress reports them, each when it is done: at a hundred items
# and more each takes from seconds to a minute or two.
fit_phases <- c(iterations = "trust-region iterations done",
                newton = "Newton step at the estimate done",
                sandwich = "score information and sandwich done")

# One fit: the optimiser that matches the restriction asked for, then Newton steps that the
# core's stopping rule may have left undone. A failure of the core becomes a condition of class
# "pelmora_fit_error" whose message is built from the data, never from the core's text.
# `derivatives`: "full" returns the sandwich and score information with the estimate's value,
# gradient and Hessian; "hessian" only these three, for refits that never read the others
# (the estimate is the same: the iterations do not depend on it). The iterations and the
# polish read value, gradient and Hessian only; the score information and the sandwich, a
# product of the size of the data and cubic in the parameters, are evaluated once, at the
# point returned (value, gradient and Hessian are bit for bit those of the lean evaluation).
# `report`: NULL, or a function called with the name of each phase of fit_phases once it is
# done.
run_optimizer <- function(codes, start, sizes, prior, control, threads, mask, held,
                          derivatives = c("full", "hessian"), report = NULL, names = NULL) {
    derivatives <- match.arg(derivatives)
    if (is.null(report)) report <- function(phase) invisible(NULL)
    scale <- objective_scale(codes, sizes)
    fail <- function(e) fit_failure(e, codes, sizes, prior)
    raw <- tryCatch(optimizer_call(codes, start, sizes, prior, control, threads, mask, held,
                                   scale),
                    error = fail)
    report("iterations")
    free <- free_parameters(sizes, mask, held)
    if (derivatives == "full" && all(free) && sizes$num_parameters >= finish_min_parameters) {
        # The optimiser's Hessian is let go first, so the evaluation's d x d matrices are the
        # only ones held; the polish, if it comes to that, has it evaluated again.
        theta <- as.vector(raw$argument)
        raw$utils <- NULL
        invisible(gc(verbose = FALSE))
        finished <- finish_at_estimate(raw$argument, codes, sizes, prior, threads, names)
        if (!is.null(finished)) {
            report("newton")
            report("sandwich")
            return(finished)
        }
        raw$utils <- tryCatch(call_pseudolikelihood_hessian(theta, codes, sizes, prior,
                                                            threads),
                              error = fail)
    }
    polished <- polish_estimate(raw, codes, sizes, prior, threads, free)
    report("newton")
    if (derivatives == "hessian") return(polished)
    # Only the points are read from here on: their Hessians are let go, and collected, before
    # the final evaluation allocates its own d x d matrices outside R's heap, where they would
    # not prompt a collection (at 135 items each matrix takes 756 MB).
    raw <- list(argument = raw$argument)
    polished$utils <- NULL
    invisible(gc(verbose = FALSE))
    full <- function(r) full_derivatives(as.vector(r$argument), codes, sizes, prior, threads)
    # A polished point whose sandwich cannot be formed falls back to the optimiser's own.
    utils <- tryCatch(full(polished), error = function(e) NULL)
    if (is.null(utils)) {
        polished <- raw
        utils <- tryCatch(full(raw), error = fail)
    }
    report("sandwich")
    polished$utils <- utils
    polished
}

# A fit whose every parameter is free gets its sandwich and the Newton step at the optimiser's
# point from one evaluation, the step solved with the factor the sandwich needs: where that
# step is within `finish_target`, no digit a fit reports would change by polishing, and the
# point is the estimate. Polishing would cost a factorisation, and a second evaluation with the
# sandwich at the polished point (at 135 six-category items 20 s and a minute or more of one
# core). NULL otherwise (a longer step, no step, or no calibrated sandwich there): the fit is
# then polished and evaluated as any other. The matrices come named by `names`: named in R
# once shared, each 756 MB matrix at 135 items would be copied.
finish_target <- 1e-8
# Only where factorisations dominate a fit (from the size at which the optimiser's steps reuse
# the previous factor); smaller fits are polished as before, and their estimates are unchanged.
finish_min_parameters <- 4000L

finish_at_estimate <- function(argument, codes, sizes, prior, threads, names = NULL) {
    utils <- tryCatch(call_estimate_derivatives(as.vector(argument), codes, sizes, prior,
                                                threads, names),
                      error = function(e) NULL)
    step <- utils$newton_step
    if (is.null(step) || !(max(abs(step)) <= finish_target)) return(NULL)
    utils$newton_step <- NULL
    utils$sandwich_form <- "calibrated"
    list(argument = argument, utils = utils, newton = list(step = step))
}

# Value, gradient, Hessian, score information and sandwich at `theta`, with `sandwich_form`
# saying which sandwich. With a prior the core forms the calibrated one, (S^-1 - D)^-1 for the
# pseudo-likelihood sandwich S and the prior's curvature D. A Cauchy slab narrower than an
# interaction's sandwich spread has D up to 1 / (4 scale^2) beyond the slab's centre, and the
# calibrated precision S^-1 - D can then be indefinite at a genuine minimum of the penalised
# objective, whose Hessian H - D is positive definite there: the calibrated posterior is not
# concave at the estimate. The penalised estimator's own sandwich, (H - D)^-1 F (H - D)^-1,
# exists at every such minimum and stands in; this fails only where the unpenalised Hessian
# is not positive definite.
full_derivatives <- function(theta, codes, sizes, prior, threads) {
    if (is.null(prior)) {
        utils <- call_zunq_deriv(theta, codes, sizes, NULL, threads)
        utils$sandwich_form <- "calibrated"
        return(utils)
    }
    utils <- tryCatch(call_zunq_deriv(theta, codes, sizes, prior, threads),
                      error = function(e) NULL)
    if (!is.null(utils)) {
        utils$sandwich_form <- "calibrated"
        return(utils)
    }
    information <- call_zunq_deriv(theta, codes, sizes, NULL, threads)$FisherInfo
    utils <- call_pseudolikelihood_hessian(theta, codes, sizes, prior, threads)
    utils$HW <- penalised_sandwich(utils$hessian, information, threads)
    utils$FisherInfo <- information
    utils$sandwich_form <- "penalised"
    utils
}

# (H - D)^-1 F (H - D)^-1 from the penalised Hessian. Where that is not positive definite the
# point is no minimum (an iteration capped on its way), which the convergence test reports;
# no sandwich exists there, and it is NA rather than an error that would hide the estimate.
penalised_sandwich <- function(hessian, information, threads = 1L) {
    inverse <- call_symmetric_inverse(hessian, threads)
    if (is.null(inverse)) return(matrix(NA_real_, nrow(hessian), ncol(hessian)))
    out <- inverse %*% information %*% inverse
    (out + t(out)) / 2
}

# The unpenalised objective at zero, n * sum(log K_j): every full conditional is uniform there.
# It sets the scale of the optimiser's value tolerances.
objective_scale <- function(codes, sizes) {
    max(1, nrow(codes) * sum(log(sizes$num_categories)))
}

# The core stops once a step changes the objective by less than its tolerance, which at an
# objective of 1e5 is below what the sum's rounding resolves: the last Newton step can then be
# rejected on rounding noise with the gradient still at 1e-4. The gradient has no such
# cancellation, so up to `polish_steps` Newton steps are taken while they shrink it. Only close
# to the optimum (steps within `polish_reach`), so a parameter running off to infinity is not
# chased. The Newton step of the point returned, when it was computed, is kept as
# `newton = list(step)` for assess_convergence(), which would otherwise factorise the same
# Hessian again.
polish_steps <- 3L
polish_reach <- 0.01
polish_target <- 1e-9

polish_estimate <- function(raw, codes, sizes, prior, threads, free) {
    for (i in seq_len(polish_steps)) {
        gradient <- as.vector(raw$utils$gradient)[free]
        step <- newton_step(gradient, free_block(raw$utils$hessian, free), threads)
        raw$newton <- list(step = step)
        if (is.null(step) || length(step) == 0L || max(abs(step)) <= polish_target ||
            max(abs(step)) > polish_reach) {
            break
        }
        theta <- as.vector(raw$argument)
        theta[free] <- theta[free] - step
        utils <- tryCatch(call_pseudolikelihood_hessian(theta, codes, sizes, prior, threads),
                          error = function(e) NULL)
        value <- raw$utils$value
        better <- !is.null(utils) && is.finite(utils$value) &&
            all(is.finite(utils$gradient)) &&
            max(abs(utils$gradient[free])) < max(abs(gradient)) &&
            utils$value <= value + 1e-10 * max(1, abs(value))
        if (!better) break
        raw <- list(argument = matrix(theta), utils = utils)
    }
    raw
}

# The rows and columns of the estimated parameters; the matrix itself when all are, since a
# subset copies it (200 MB at 5,000 parameters).
free_block <- function(m, free) {
    if (all(free)) m else m[free, free, drop = FALSE]
}

# H^-1 g over the estimated parameters; NULL when H is not positive definite or g not finite.
newton_step <- function(gradient, hessian, threads = 1L) {
    if (length(gradient) == 0L) return(numeric(0))
    if (!all(is.finite(gradient)) || !all(is.finite(hessian))) return(NULL)
    call_newton_step(hessian, gradient, threads)
}

# The compiled optimiser failed (in practice: a Hessian that is not positive definite where
# the sandwich or a step needs its inverse). The data say why; the core's own text is kept as
# the condition's `detail` for whoever debugs it.
fit_failure <- function(error, codes, sizes, prior) {
    causes <- if (is.null(prior)) identification_problems(codes, sizes) else character(0)
    why <- if (length(causes) > 0L) {
        paste0("the data do not identify every parameter (", paste(causes, collapse = "; "),
               ")")
    } else {
        paste("the pseudo-likelihood Hessian is not positive definite at a point it needed,",
              "so the data may not identify every parameter")
    }
    message <- paste0("The fit failed: ", why, ". Fit with a prior (prior = omrf_prior()) or ",
                      "with `structure` pinning the affected edges.")
    stop(structure(class = c("pelmora_fit_error", "error", "condition"),
                   list(message = message, call = NULL, detail = conditionMessage(error))))
}

# What leaves a parameter of the unpenalised pseudo-likelihood without a finite optimum:
# a category never observed (its threshold runs off), or a pair of variables never both
# above their lowest category (their interaction runs off).
identification_problems <- function(codes, sizes, variables = colnames(codes)) {
    K <- sizes$num_categories
    if (is.null(variables)) variables <- paste0("V", seq_along(K))
    absent <- unlist(lapply(seq_along(K), function(j) {
        missing <- setdiff(seq_len(K[j]) - 1L, codes[, j])
        if (length(missing) > 0L) paste0(variables[j], " = code ", missing)
    }))
    above <- codes > 0
    together <- crossprod(above)
    pairs <- which(together == 0 & upper.tri(together), arr.ind = TRUE)
    never <- if (nrow(pairs) > 0L) {
        paste0(variables[pairs[, 1]], " and ", variables[pairs[, 2]],
               " never both above their lowest category")
    }
    c(if (length(absent) > 0L) paste("categories never observed:",
                                      paste(absent, collapse = ", ")),
      never)
}

# The optimiser for the restriction asked for (`structure` pins, `held` holds, or neither),
# returning value, gradient and Hessian at its estimate.
optimizer_call <- function(codes, start, sizes, prior, control, threads, mask, held,
                           scale = 1) {
    call_optimize_hessian(codes, start, sizes, prior, control, threads, scale,
                          structure = mask,
                          fixed_positions = if (is.null(mask)) held$positions,
                          fixed_values = if (is.null(mask)) held$values)
}

# The fit object from the optimiser's raw list.
# The d x d matrices of `raw$utils` are taken out of it before they are named, so that a list
# that only this function holds gives them up without a copy.
new_omrf_fit <- function(raw, coding, sizes, names, prior, control, threads, mask, held, call) {
    estimate <- stats::setNames(as.vector(raw$argument), names)
    utils <- raw$utils
    raw$utils <- NULL
    hessian <- utils$hessian
    utils$hessian <- NULL
    if (!identical(dimnames(hessian), list(names, names))) dimnames(hessian) <- list(names, names)
    sandwich <- utils$HW
    utils$HW <- NULL
    if (!identical(dimnames(sandwich), list(names, names))) dimnames(sandwich) <- list(names, names)
    information <- utils$FisherInfo
    utils$FisherInfo <- NULL
    if (!identical(dimnames(information), list(names, names))) dimnames(information) <- list(names, names)
    derivatives <- list(value = utils$value,
                        gradient = stats::setNames(as.vector(utils$gradient), names),
                        hessian = hessian, sandwich = sandwich, information = information,
                        sandwich_form = utils$sandwich_form %||% "calibrated")
    rm(hessian, sandwich, information)
    free <- free_parameters(sizes, mask, held)
    convergence <- assess_convergence(derivatives, free, control, raw$newton)
    fit <- structure(list(coefficients = estimate,
                          thresholds = threshold_matrix(estimate, coding),
                          interactions = interaction_matrix(estimate, coding),
                          derivatives = derivatives,
                          convergence = convergence,
                          data = coding,
                          prior = prior,
                          structure = mask,
                          fixed = if (is.null(held)) NULL else
                              stats::setNames(held$values, names[held$positions]),
                          free = free,
                          control = control,
                          threads = threads,
                          call = call),
                     class = "omrf_fit")
    validate_omrf_fit(fit)
    if (!convergence$converged) warning(convergence$message, call. = FALSE)
    fit
}

validate_omrf_fit <- function(x) {
    validate_object(x, class(x)[1], c("coefficients", "thresholds", "interactions", "derivatives",
                                      "convergence", "data", "free"), function(x) {
        p <- length(x$data$variables)
        list("`coefficients` has one value per parameter of `data`" =
                 length(x$coefficients) == coding_sizes(x$data)$num_parameters,
             "`interactions` is p x p" = identical(dim(x$interactions), c(p, p)),
             "`free` flags every parameter" = length(x$free) == length(x$coefficients))
    })
}

# Positions the optimiser moved: pinned or held parameters have no standard error.
free_parameters <- function(sizes, mask, held) {
    free <- rep(TRUE, sizes$num_parameters)
    if (!is.null(mask)) free <- mask != 0
    if (!is.null(held)) free[held$positions] <- FALSE
    free
}

# The core reports no iteration count, so convergence is judged at the estimate: the Newton
# step -H^-1 g over the estimated parameters must be within `convergence_tolerance` in every
# coordinate. Unlike the raw gradient, which grows with n, that step is on the scale of the
# parameters. With nothing estimated (everything held) the fit is trivially at its optimum.
# `newton`: list(step) with that step already computed at the estimate, or NULL.
assess_convergence <- function(derivatives, free, control, newton = NULL) {
    gradient <- as.vector(derivatives$gradient)[free]
    max_gradient <- if (length(gradient) > 0L) max(abs(gradient)) else 0
    step <- if (is.null(newton)) {
        newton_step(gradient, free_block(derivatives$hessian, free))
    } else {
        newton$step
    }
    max_step <- if (is.null(step)) NA_real_ else if (length(step) == 0L) 0 else max(abs(step))
    converged <- is.finite(derivatives$value) && !is.na(max_step) &&
        max_step <= control$convergence_tolerance
    message <- if (converged) {
        "converged"
    } else {
        sprintf(paste("The optimiser stopped short of a well-defined optimum (largest gradient",
                      "entry %s, Newton step %s): either the iteration cap",
                      "control$max_iterations = %d was reached (raise it), or the data do not",
                      "identify every parameter, such as the threshold of a category never",
                      "observed (use a prior)."),
                format(signif(max_gradient, 3)), format(signif(max_step, 3)),
                control$max_iterations)
    }
    list(converged = converged, objective = derivatives$value, max_gradient = max_gradient,
         max_newton_step = max_step, max_iterations = control$max_iterations,
         message = message)
}

#' Optimiser settings for omrf_fit
#'
#' The two stopping tolerances are relative: the optimiser receives them multiplied by the
#' scale of the objective, \eqn{n \sum_j \log K_j} (its value at zero, where every full
#' conditional is uniform). An absolute tolerance would mean something else at 200
#' observations than at 3,000 (an objective of 85,000 has rounding noise near 1e-11). Where the
#' optimiser stops short of the optimum within its rounding, `omrf_fit()` finishes with up to
#' three Newton steps, each kept only if it shrinks the gradient.
#'
#' @param value_tolerance Stop when a trial step changes the objective by less than this
#'   fraction of its scale.
#' @param predicted_tolerance Stop when the quadratic model predicts a change smaller than
#'   this fraction of the objective's scale.
#' @param max_iterations Cap on trial steps (accepted or rejected).
#' @param initial_radius Starting trust-region radius. A step on the region's boundary costs
#'   several factorisations of the Hessian, a Newton step one, so the default lets the Newton
#'   step through from the first iteration: on the data sets of `bench/interface.R` and on 40
#'   items of `psychTools::spi` it took the fewest steps from zero (or tied for fewest), and no
#'   boundary step; with a radius of 2 and a largest radius of 10, the 40 items took 12 steps,
#'   9 of them on the boundary, instead of 8. A step that the objective does not confirm
#'   quarters the radius.
#' @param max_radius Largest trust-region radius. The length of a step grows with the square
#'   root of the number of parameters: 10 held a fit of 135 items to hundreds of short steps.
#' @param convergence_tolerance The fit counts as converged when the Hessian at the estimate
#'   is positive definite and the Newton step from it, \eqn{H^{-1} g}, is at most this in
#'   every coordinate (over the estimated parameters); otherwise `omrf_fit()` warns. The
#'   core reports no iteration count, so this is how a run stopped by the iteration cap is
#'   recognised.
#' @return A list of the settings, for the `control` argument of [omrf_fit()].
#' @examples
#' omrf_control(max_iterations = 200)
#' @export
omrf_control <- function(value_tolerance = 1e-14, predicted_tolerance = 1e-14,
                         max_iterations = 100L, initial_radius = 100, max_radius = 1000,
                         convergence_tolerance = 1e-6) {
    check_number(value_tolerance, "control$value_tolerance", positive = TRUE)
    check_number(predicted_tolerance, "control$predicted_tolerance", positive = TRUE)
    max_iterations <- check_count(max_iterations, "control$max_iterations", minimum = 1L)
    check_number(initial_radius, "control$initial_radius", positive = TRUE)
    check_number(max_radius, "control$max_radius", positive = TRUE)
    check_number(convergence_tolerance, "control$convergence_tolerance", positive = TRUE)
    list(value_tolerance = value_tolerance, predicted_tolerance = predicted_tolerance,
         max_iterations = max_iterations, initial_radius = initial_radius,
         max_radius = max_radius, convergence_tolerance = convergence_tolerance)
}

# `control` of omrf_fit: a (partial) list of omrf_control() settings.
omrf_control_list <- function(control) {
    if (!is.list(control)) {
        stop("`control` must be a list of settings (see ?omrf_control).", call. = FALSE)
    }
    known <- names(formals(omrf_control))
    unknown <- setdiff(names(control), known)
    if (length(control) > 0L && (is.null(names(control)) || any(names(control) == ""))) {
        stop("`control` must be a named list (see ?omrf_control).", call. = FALSE)
    }
    if (length(unknown) > 0L) {
        stop(sprintf("`control` has unknown setting(s): %s; known: %s.",
                     paste(unknown, collapse = ", "), paste(known, collapse = ", ")),
             call. = FALSE)
    }
    do.call(omrf_control, control)
}

# `start` of omrf_fit: NULL (zeros), the estimates of another fit of the same model, or one
# finite number per parameter (matched by name when named).
start_values <- function(start, names) {
    if (is.null(start)) return(numeric(length(names)))
    if (inherits(start, "omrf_fit")) start <- start$coefficients
    ok <- is.numeric(start) && length(start) == length(names) && all(is.finite(start))
    if (!ok) {
        stop(sprintf("`start` must be NULL, a fit of the same model, or %d finite numbers (one per parameter of coef()).",
                     length(names)), call. = FALSE)
    }
    if (!is.null(names(start))) {
        if (!setequal(names(start), names)) {
            stop(sprintf("The names of `start` must be those of coef() (e.g. \"%s\"); unknown: %s.",
                         names[1], paste(utils::head(setdiff(names(start), names), 3L),
                                         collapse = ", ")), call. = FALSE)
        }
        start <- start[names]
    }
    unname(as.double(start))
}
