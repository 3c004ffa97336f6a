# Edge selection: posterior inclusion probabilities of every edge, from the calibrated normal
# approximation of the full model's posterior (Savage-Dickey ratios), by enumeration of the
# graphs when there are few pairs and by a Gibbs sampler over edge indicators otherwise.

#' Prior on the edges of the network
#'
#' `"bernoulli"`: every edge is present independently with probability `probability`.
#' `"beta-bernoulli"`: the edges share one inclusion probability with a beta(`shape1`,
#' `shape2`) prior, so the prior is on the number of edges (with `shape1 = shape2 = 1`, every
#' number of edges is equally likely), which adjusts for the number of pairs tested.
#'
#' @param type `"bernoulli"` or `"beta-bernoulli"`.
#' @param shape1,shape2 Positive, finite shapes of the beta prior (`"beta-bernoulli"`).
#' @param probability Prior inclusion probability of each edge, strictly between 0 and 1
#'   (`"bernoulli"`).
#' @return An object of class `"omrf_edge_prior"`: `type`, `probability` (the prior
#'   inclusion probability of one edge), `shape1` and `shape2`; `as.data.frame()` gives them
#'   as one row.
#' @seealso [omrf_select()]
#' @examples
#' omrf_edge_prior("bernoulli", probability = 0.2)
#' omrf_edge_prior("beta-bernoulli", 1, 1)
#' @export
omrf_edge_prior <- function(type = c("bernoulli", "beta-bernoulli"), shape1 = 1, shape2 = 1,
                            probability = 0.5) {
    type <- match_choice(type, c("bernoulli", "beta-bernoulli"), "type")
    if (type == "bernoulli") {
        if (!missing(shape1) || !missing(shape2)) {
            stop("`shape1` and `shape2` apply to type = \"beta-bernoulli\"; a Bernoulli edge prior takes `probability`.",
                 call. = FALSE)
        }
        check_edge_probability(probability, "probability")
        return(new_edge_prior("bernoulli", probability, 1, 1))
    }
    if (!missing(probability)) {
        stop("`probability` applies to type = \"bernoulli\"; a beta-Bernoulli edge prior takes `shape1` and `shape2`.",
             call. = FALSE)
    }
    prior <- new_edge_prior("beta-bernoulli", beta_mean(shape1, shape2), shape1, shape2)
    validate_edge_prior(prior, prefix = "")
}

new_edge_prior <- function(type, probability, shape1, shape2) {
    structure(list(type = type, probability = as.double(probability),
                   shape1 = as.double(shape1), shape2 = as.double(shape2)),
              class = "omrf_edge_prior")
}

#' @rdname omrf_edge_prior
#' @param x An `"omrf_edge_prior"` object.
#' @param ... Ignored.
#' @export
print.omrf_edge_prior <- function(x, ...) {
    cat(edge_prior_label(x), "\n", sep = "")
    invisible(x)
}

#' @rdname omrf_edge_prior
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_edge_prior <- function(x, row.names = NULL, optional = FALSE, ...) {
    as.data.frame(unclass(x), stringsAsFactors = FALSE)
}

edge_prior_label <- function(edge_prior) {
    if (edge_prior$type == "bernoulli") {
        sprintf("Edge prior: independent Bernoulli(%s)", format(edge_prior$probability))
    } else {
        sprintf("Edge prior: beta-Bernoulli(%s, %s) on the number of edges",
                format(edge_prior$shape1), format(edge_prior$shape2))
    }
}

# Checks an edge prior however it was built (by omrf_edge_prior() or by hand): the fields the
# selection reads, and prior odds of an edge that are finite and nonzero in double precision,
# since the Bayes factors divide by them. `prefix` names the fields in messages: "edge_prior$"
# for the argument of omrf_select(), "" for the arguments of omrf_edge_prior().
validate_edge_prior <- function(edge_prior, prefix = "edge_prior$") {
    fields <- c("type", "probability", "shape1", "shape2")
    if (!is.list(edge_prior) || !all(fields %in% names(edge_prior))) {
        stop(sprintf("`edge_prior` must hold %s; build it with omrf_edge_prior().",
                     paste0("`", fields, "`", collapse = ", ")), call. = FALSE)
    }
    type <- edge_prior$type
    if (!is.character(type) || length(type) != 1L || !type %in% c("bernoulli", "beta-bernoulli")) {
        stop("`edge_prior$type` must be \"bernoulli\" or \"beta-bernoulli\".", call. = FALSE)
    }
    if (type == "bernoulli") {
        check_edge_probability(edge_prior$probability, paste0(prefix, "probability"))
        return(invisible(edge_prior))
    }
    shape1 <- edge_prior$shape1
    shape2 <- edge_prior$shape2
    check_number(shape1, paste0(prefix, "shape1"), positive = TRUE)
    check_number(shape2, paste0(prefix, "shape2"), positive = TRUE)
    mean <- beta_mean(shape1, shape2)
    if (!representable_odds(mean)) {
        stop(sprintf("`%sshape1` = %s and `%sshape2` = %s put the prior inclusion probability shape1 / (shape1 + shape2) so close to %s that its odds are %s in double precision; give shapes whose ratio is between 1e-15 and 1e15.",
                     prefix, format(shape1), prefix, format(shape2),
                     if (mean > 0.5) "1" else "0", if (mean > 0.5) "infinite" else "zero"),
             call. = FALSE)
    }
    probability <- edge_prior$probability
    if (!is.numeric(probability) || length(probability) != 1L ||
        !isTRUE(all.equal(probability, mean))) {
        stop(sprintf("`edge_prior$probability` must be shape1 / (shape1 + shape2) = %s for a beta-Bernoulli prior; build it with omrf_edge_prior().",
                     format(mean)), call. = FALSE)
    }
    invisible(edge_prior)
}

# A Bernoulli edge prior's probability: strictly between 0 and 1, and not so small that
# 1 - probability rounds to 1, where its odds would vanish.
check_edge_probability <- function(probability, name) {
    check_level(probability, name)
    if (!representable_odds(probability)) {
        stop(sprintf("`%s` is %s: 1 - %s rounds to 1 in double precision, so the prior odds of an edge vanish; give a probability of at least 1e-15.",
                     name, format(probability), name), call. = FALSE)
    }
    invisible(probability)
}

# p / (1 - p) is finite and nonzero, and neither p nor 1 - p is lost to rounding.
representable_odds <- function(p) p > 0 && p < 1 && 1 - p < 1

# The prior inclusion probability of one edge under a beta(shape1, shape2) prior, also where
# the sum of two large shapes overflows.
beta_mean <- function(shape1, shape2) {
    total <- shape1 + shape2
    if (is.finite(total)) shape1 / total else 1 / (1 + shape2 / shape1)
}

# Log prior odds of one edge: for the beta-Bernoulli log(shape1 / shape2), from the shapes
# themselves, since the probability near 0 or 1 keeps few digits of its complement.
edge_prior_log_odds <- function(edge_prior) {
    if (edge_prior$type == "bernoulli") {
        return(log(edge_prior$probability) - log1p(-edge_prior$probability))
    }
    log(edge_prior$shape1) - log(edge_prior$shape2)
}

# `edge_prior` of omrf_select: a probability or an omrf_edge_prior object.
as_edge_prior <- function(edge_prior) {
    if (inherits(edge_prior, "omrf_edge_prior")) return(validate_edge_prior(edge_prior))
    ok <- is.numeric(edge_prior) && length(edge_prior) == 1L && !is.na(edge_prior) &&
        edge_prior > 0 && edge_prior < 1
    if (!ok) {
        stop("`edge_prior` must be a single number strictly between 0 and 1 (the prior inclusion probability of each edge) or an omrf_edge_prior() object.",
             call. = FALSE)
    }
    check_edge_probability(edge_prior, "edge_prior")
    new_edge_prior("bernoulli", edge_prior, 1, 1)
}

#' Which edges exist: Bayesian edge selection with calibrated evidence
#'
#' Posterior probabilities that each pair of variables interacts (the edge is present) or is
#' conditionally independent (the interaction is exactly zero), with inclusion Bayes factors,
#' model-averaged estimates and verdicts.
#'
#' Under a graph with absent edges \eqn{A}, the present interactions keep the prior's Cauchy
#' slab and the absent ones are exactly zero. The Bayes factor of such a graph against the
#' full one is the Savage-Dickey ratio: the full model's posterior density of
#' \eqn{\theta_A} at zero over the slab's density at zero. That posterior is approximated by
#' a normal distribution at the penalised pseudo-likelihood estimate, with one of these
#' covariances (`information`):
#' * `"exact"`: the inverse of the full likelihood's information plus the prior's curvature,
#'   the information being \eqn{n\,\mathrm{Cov}(s)} of the response-pattern statistics
#'   \eqn{s} under the fitted model, summed over every response pattern. Used by default when
#'   there are at most 65,536 patterns.
#' * `"sandwich"`: the sandwich covariance of [vcov.omrf_fit()], which has the exact
#'   posterior's spreads (the calibrated posterior of [omrf_sample()]). Used by default for
#'   larger models: it costs nothing beyond the fit. With fewer distinct complete rows than
#'   parameters (135 six-category items answered by 4,000 people, say) the summed score outer
#'   products have rank below the number of parameters and the sandwich is singular; the
#'   selection then shrinks that information toward the unpenalised Hessian, which estimates
#'   the same information under the model, by the weight that minimises the shrunk estimate's
#'   expected squared error (Ledoit and Wolf's rule, from the rows' score norms), and reports
#'   the weight as `shrinkage`. Otherwise the estimate's sampling law, normal with the
#'   unpenalised sandwich \eqn{H_0^{-1} F H_0^{-1}}, is taken as the likelihood: the normal
#'   law sits at the mode of its product with the priors (not at the penalised estimate,
#'   which weighs the priors against \eqn{H_0}), and each edge's Cauchy slab is integrated
#'   in one dimension against the likelihood's normal for that edge, given the other edges
#'   of the screening run's median probability graph (a slab narrow beside the likelihood
#'   holds mass at zero and in its tails that a normal law misses). Over 40 data sets of
#'   20 items drawn from the prior (slab scale 0.05), every inclusion decile was within
#'   0.05 of the share of edges present, 0.016 on average, against 0.13 and 0.041 for a
#'   normal law at the penalised estimate (`bench/calibration.R`).
#' * `"simulated"`: as `"exact"` with the covariance estimated from `simulations` patterns
#'   drawn from the fitted model (Gibbs runs of 20 sweeps from resampled data rows). Its
#'   simulation error is not in the reported Monte Carlo errors and grows with the number of
#'   parameters: on the 25 bfi items (425 parameters) two seeds moved an inclusion
#'   probability by 0.65 with 10,000 simulations, so it is not the default.
#' * `"pseudo"`: the inverse Hessian of the pseudo-posterior, for comparison only: it is too
#'   narrow and makes the evidence overconfident.
#'
#' The sandwich matches the exact posterior's spreads but has the correlations of the
#' pseudo-likelihood estimator, which graphs with many absent edges condition on; the exact
#' information has the posterior's own.
#'
#' A single normal law misjudges the density at zero of an interaction several posterior
#' spreads from its estimate, where the posterior is skewed (small samples, strong
#' interactions). When every response pattern can be summed (`information = "exact"`), each
#' graph that carries weight (within 25 log units of the best) is therefore rescored by the
#' Laplace approximation of its own marginal likelihood under the full likelihood, at its own
#' mode, with each present interaction's Cauchy slab integrated in one dimension (the
#' curvature alone understates its tails when the likelihood is as wide as the slab); when
#' too many graphs remain for that, each undecided edge's Bayes factor is corrected by the
#' same comparison at the median probability graph. On 16 binary and 16 mixed 4-item
#' models with 500 observations every inclusion probability was within 0.006 of the exact
#' likelihood's (the single normal law: 94% of the models within 0.05, up to 0.12 off; the
#' sandwich 78%; the pseudo-posterior 16%; `bench/selection.R`).
#'
#' With at most 10 pairs every graph is enumerated. Otherwise a Gibbs sampler visits the edges
#' in turn; each conditional inclusion probability is a ratio of normal densities at zero, and
#' the inclusion probabilities are averages of these conditionals (Rao-Blackwellised). A
#' screening run of `warmup` sweeps over every edge, from the graph of the edges whose own
#' Bayes factor favours them, first finds the edges whose conditional probability never
#' leaves (1e-8, 1 - 1e-8); these are held (the absent ones at zero, the present ones
#' integrated out) while the chains sample the others, starting from the screening's median
#' probability graph. Edges whose conditional probability varied little in the screening run
#' (standard deviation below 0.05) and stayed below 0.3 or above 0.7 change state rarely and
#' are visited every 8th sweep. With the exact information and at
#' most 12 undecided edges, their graphs are enumerated instead of sampled. The Monte Carlo
#' standard errors come from batch means over the chains; they do not include the simulation
#' error of the information. Chains run through [future.apply::future_lapply()] with
#' `future.seed = TRUE`: the results for a given `seed` do not depend on [future::plan()].
#'
#' Two samplers target the same posterior over graphs (`sampler`):
#' * `"indicators"` (the default up to 1,000 pairs) samples the indicators alone, each
#'   interaction integrated out. A visit costs O(k^2) for the k edges whose state differs
#'   from a reference graph, and the reference moves (O(pairs^2 k)) when k grows too large;
#'   k grows with the number of weak edges, about 250 at 100 items.
#' * `"joint"` (the default beyond) samples the indicators together with the present
#'   interactions, by blocks of up to four edges whose interactions' partial correlation is
#'   at least 0.15: a block's graphs are weighed with its interactions integrated out given
#'   the others, then its present interactions are drawn jointly (over-relaxed while its
#'   graph stays). A visit costs O(1) and each new value of an interaction O(pairs). Its
#'   conditionals depend on the other interactions' draws, so it mixes more slowly than the
#'   other per sweep; the blocks let two edges that stand in for each other (items answered
#'   alike) trade places in one step. On the 57 binary epi items (1,596 pairs) its largest
#'   Monte Carlo error with the defaults was 0.022 (single-edge visits: 0.052), two seeds
#'   agreed within 0.05 on every edge, in about 25 s on one core (the fit: 5 s).
#'
#' At 100 binary items (4,950 pairs, n = 10,000) the fit and the selection together take
#' one to two minutes on one core, depending on the processor (55 s, of which the fit 32 s,
#' on the machine of `bench/scale.R`'s last run).
#'
#' Options in `...`:
#' * `iter` (default 8000): kept sweeps per chain; `warmup` (default 200): sweeps discarded;
#'   `chains` (default 2); `batches` (default 25) per chain for the Monte Carlo errors.
#' * `search`: `"auto"` (default), `"enumerate"` (at most 12 pairs) or `"gibbs"`.
#' * `sampler`: `"auto"` (default), `"indicators"` or `"joint"` (see above).
#' * `information`: `"auto"` (default: `"exact"` when the patterns can be enumerated,
#'   `"sandwich"` otherwise), `"exact"`, `"sandwich"`, `"simulated"` or `"pseudo"` (see
#'   above); `simulations` (default 10000) for `"simulated"`.
#' * `scales`: multiples of the prior's interaction scale for a prior-sensitivity view, e.g.
#'   `c(0.5, 1, 2)`. Each refits nothing: the normal approximation is moved to the other
#'   slab by one Newton step and the search is repeated; the result has `$sensitivity`.
#'
#' @param data A matrix or data frame of ordinal responses, an [omrf_data()] object, or an
#'   [omrf_fit()] of the full model with a prior, whose estimate and prior are reused.
#' @param prior An [omrf_prior()] object; its Cauchy is the slab of present interactions.
#'   Ignored (with a warning when given) when `data` is a fit.
#' @param edge_prior The prior inclusion probability of each edge (one number strictly
#'   between 0 and 1), or an [omrf_edge_prior()] object.
#' @param ... Options, see Details.
#' @param seed `NULL` (default) to use the session's random-number stream, which the call
#'   advances, or a whole number: the result then depends on this number alone (not on earlier
#'   draws, [RNGkind()], the [future::plan()] or its number of workers), and the session's
#'   generator kinds and stream are left as they were.
#' @param progress Report finished chains through the `progressr` package.
#' @return An object of class `"omrf_selection"`, a list with
#'   \describe{
#'     \item{inclusion}{p x p symmetric matrix of posterior inclusion probabilities, `NA`
#'       diagonal;}
#'     \item{bayes_factor}{p x p inclusion Bayes factors (posterior odds over prior odds),
#'       `NA` diagonal;}
#'     \item{graph}{p x p logical, inclusion above 0.5, `FALSE` diagonal;}
#'     \item{mcse}{p x p Monte Carlo standard errors of the inclusion probabilities (zero
#'       when enumerated);}
#'     \item{coefficients}{model-averaged posterior means of every parameter, named as in
#'       `coef(fit)`;}
#'     \item{interactions}{p x p matrix of the model-averaged interactions;}
#'     \item{sensitivity}{with `scales`: a data frame with one row per pair and scale
#'       (`pair`, `scale`, `inclusion`, `bayes_factor`, `verdict`);}
#'     \item{fit, data, prior, edge_prior, search, information, options, seconds, call}{the
#'       fit used, its coding, the priors, the search used (`"enumerate"` or `"gibbs"`), the
#'       information used, the options and the elapsed seconds;}
#'     \item{shrinkage}{the weight by which the score information was shrunk toward the
#'       Hessian (0 unless there are fewer distinct rows than parameters).}
#'   }
#' @seealso [summary.omrf_selection()], [omrf_edge_prior()], [omrf_fit()] (`structure = `
#'   accepts a selection).
#' @examples
#' set.seed(1)
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' sigma[3, 4] <- sigma[4, 3] <- -0.6
#' x <- omrf_simulate(500, sigma, thresholds = matrix(0, 4, 1), iter = 100)
#' sel <- omrf_select(x)
#' sel
#' summary(sel)
#' omrf_fit(x, structure = sel)$interactions
#' @export
omrf_select <- function(data, prior = omrf_prior(), edge_prior = 0.5, ..., seed = NULL,
                        progress = interactive()) {
    call <- match.call()
    started <- proc.time()[["elapsed"]]
    edge_prior <- as_edge_prior(edge_prior)
    options <- selection_options(list(...))
    check_flag(progress, "progress")
    local_seed(seed)
    fit <- selection_fit(data, prior, prior_given = !missing(prior))
    num_pairs <- length(fit$coefficients) - sum(fit$data$num_categories - 1L)
    if (num_pairs == 0L) {
        stop("`data` has a single variable, so there are no edges to select.", call. = FALSE)
    }
    search <- selection_search(options$search, num_pairs)
    check_scales(options$scales, fit$prior)
    check_selection_memory(options, fit, num_pairs)
    result <- with_seed(seed, {
        approximation <- selection_approximation(fit, options$information,
                                                 options$simulations)
        main <- run_selection(approximation, edge_prior, search, options, progress)
        sensitivity <- if (is.null(options$scales)) NULL else
            lapply(options$scales, function(scale) {
                moved <- rescale_slab(approximation, fit, scale)
                c(run_selection(moved, edge_prior, search, options, progress = FALSE),
                  list(scale = scale))
            })
        list(main = main, sensitivity = sensitivity, approximation = approximation)
    })
    new_omrf_selection(result, result$approximation, fit, edge_prior, search, options,
                       proc.time()[["elapsed"]] - started, call)
}

# ---- Arguments -------------------------------------------------------------------------------

selection_options <- function(dots) {
    known <- c("iter", "warmup", "chains", "batches", "search", "scales", "information",
               "simulations", "sampler")
    check_dots(dots, known)
    scales <- dots$scales
    if (!is.null(scales)) {
        ok <- is.numeric(scales) && length(scales) >= 1L && !anyNA(scales) &&
            all(is.finite(scales)) && all(scales > 0)
        if (!ok) {
            stop("`scales` must be positive, finite multiples of the prior's interaction scale, e.g. c(0.5, 1, 2).",
                 call. = FALSE)
        }
    }
    list(iter = check_count(dots$iter %||% 8000L, "iter", minimum = 1L),
         warmup = check_count(dots$warmup %||% 200L, "warmup", minimum = 0L),
         chains = check_count(dots$chains %||% 2L, "chains", minimum = 1L),
         batches = check_count(dots$batches %||% 25L, "batches", minimum = 2L),
         search = match_choice(dots$search %||% "auto", c("auto", "enumerate", "gibbs"),
                               "search"),
         sampler = match_choice(dots$sampler %||% "auto", c("auto", "indicators", "joint"),
                                "sampler"),
         scales = if (is.null(scales)) NULL else as.double(scales),
         information = match_choice(dots$information %||% "auto",
                                    c("auto", "exact", "simulated", "sandwich", "pseudo"),
                                    "information"),
         simulations = check_count(dots$simulations %||% 10000L, "simulations",
                                   minimum = 100L))
}

# The slabs of the sensitivity view stay where the prior's computations hold.
check_scales <- function(scales, prior) {
    if (is.null(scales)) return(invisible(scales))
    bounds <- prior_bounds$interaction_scale
    moved <- prior$interaction_scale * scales
    outside <- moved < bounds[1] | moved > bounds[2]
    if (any(outside)) {
        stop(sprintf("`scales` must keep the slab's scale (%s times each) between %s and %s, where the computations hold; %s gives %s.",
                     format(prior$interaction_scale), format(bounds[1]), format(bounds[2]),
                     format(scales[outside][1]), format(moved[outside][1])), call. = FALSE)
    }
    invisible(scales)
}

# What the options make grow: the simulated patterns with their statistics (information
# "simulated"), and each chain's batch means of every edge, held until the chains are pooled.
check_selection_memory <- function(options, fit, num_pairs) {
    p <- length(fit$data$variables)
    d <- length(fit$coefficients)
    if (options$information == "simulated") {
        check_memory(8 * as.double(options$simulations) * (3 * p + 3 * d),
                     sprintf("%s simulated patterns of %d parameters' statistics",
                             format_count(options$simulations), d),
                     result_memory_limit, "the package's limit for one result")
    }
    batches <- min(options$batches, options$iter)
    check_memory(8 * as.double(num_pairs) * batches * (options$chains + 2) +
                     1000 * as.double(options$chains),
                 sprintf("%s chain(s) keeping %s batch means of %d edges",
                         format_count(options$chains), format_count(batches), num_pairs),
                 result_memory_limit, "the package's limit for one result")
}

# Enumeration is exact for the approximation and cheap up to 2^10 graphs.
selection_search <- function(search, num_pairs) {
    if (search == "auto") return(if (num_pairs <= 10L) "enumerate" else "gibbs")
    if (search == "enumerate" && num_pairs > 12L) {
        stop(sprintf("search = \"enumerate\" is limited to 12 pairs (2^12 graphs); the data have %d pairs, use search = \"gibbs\".",
                     num_pairs), call. = FALSE)
    }
    search
}

# The full model's penalised fit: reused when given, computed otherwise.
selection_fit <- function(data, prior, prior_given) {
    if (inherits(data, "omrf_fit")) {
        if (is.null(data$prior)) {
            stop("`data` is a fit without a prior; edge selection needs the prior's slab (refit with `prior = omrf_prior()`).",
                 call. = FALSE)
        }
        if (!is.null(data$structure) || !is.null(data$fixed)) {
            stop("`data` is a fit with a fixed structure or held parameters; edge selection starts from the full model, so pass the data instead.",
                 call. = FALSE)
        }
        if (prior_given) {
            warning("`prior` is ignored: `data` is a fit, whose prior is used.", call. = FALSE)
        }
        return(data)
    }
    if (is.null(prior)) {
        stop("`prior` must be an omrf_prior() object; its Cauchy is the slab of present edges, so it cannot be NULL.",
             call. = FALSE)
    }
    check_prior(prior)
    omrf_fit(data, prior = prior)
}

# ---- The normal approximation ----------------------------------------------------------------

# Mean and covariance of the normal approximation of the posterior, the positions of the
# interactions and each edge's log slab density at zero.
selection_approximation <- function(fit, information, simulations) {
    num_thresholds <- sum(fit$data$num_categories - 1L)
    mean <- unname(fit$coefficients)
    d <- length(mean)
    num_patterns <- prod(as.double(fit$data$num_categories))
    enumerable <- num_patterns <= enumerated_patterns_limit &&
        num_patterns * d^2 <= enumerated_work_limit
    if (information == "auto") information <- if (enumerable) "exact" else "sandwich"
    if (information == "exact" && !enumerable) {
        stop(sprintf("information = \"exact\" sums over every response pattern; this model has %s, too many (use \"simulated\").",
                     format(num_patterns, big.mark = ",", scientific = FALSE)), call. = FALSE)
    }
    exact <- if (information == "exact") enumerated_model(fit) else NULL
    shrinkage <- 0
    at_mode <- NULL
    interactions <- num_thresholds + seq_len(d - num_thresholds)
    covariance <- if (information == "sandwich") {
        # Fewer distinct rows than parameters leave the score information singular and the
        # sandwich with it: the information is then shrunk toward the Hessian.
        sandwich <- if (all(fit$free) && distinct_rows(fit$data) < d) regularised_sandwich(fit)
        if (!is.null(sandwich)) shrinkage <- attr(sandwich, "shrinkage")
        # The posterior's own mode (see calibrated_mode()); kept at the estimate when the
        # score information had to be shrunk or no such mode is found.
        at_mode <- if (is.null(sandwich)) calibrated_mode(fit)
        if (!is.null(at_mode)) mean <- at_mode$mean
        at_mode$covariance %||% symmetric(unname(sandwich %||% stats::vcov(fit)))
    } else if (information == "pseudo") {
        symmetric(unname(stats::vcov(fit, type = "hessian")))
    } else {
        observed <- if (information == "exact") enumerated_information(exact, mean) else
            simulated_information(fit, simulations)
        inverse_hessian(observed - diag(prior_curvature(mean, num_thresholds, fit$prior), d))
    }
    prior <- fit$prior
    log_slab <- stats::dcauchy(0, prior$interaction_location, prior$interaction_scale,
                               log = TRUE)
    list(mean = mean, covariance = unname(covariance), interactions = interactions,
         prior = prior, information = information, shrinkage = shrinkage,
         slab_shape = !is.null(at_mode),
         log_slab_at_zero = rep(log_slab, length(interactions)),
         exact = if (!is.null(exact) && !is.null(exact$sufficient)) exact)
}

# The covariances come from products that leave rounding asymmetries; the sampler's
# factorisations need an exactly symmetric matrix.
symmetric <- function(m) (m + t(m)) / 2

# Models this small have their information summed over every response pattern.
enumerated_patterns_limit <- 2^16
enumerated_work_limit <- 5e8

# Every response pattern's statistics, the data's sufficient statistics and the number of rows:
# what the full likelihood of a model this small needs.
enumerated_model <- function(fit) {
    coding <- fit$data
    sizes <- coding_sizes(coding)
    grid <- as.matrix(expand.grid(lapply(sizes$num_categories, function(k) seq_len(k) - 1)))
    storage.mode(grid) <- "double"
    codes <- coding$codes
    sufficient <- if (anyNA(codes)) NULL else
        colSums(pattern_statistics_matrix(codes, coding$num_categories))
    list(statistics = call_build_permutations_stats(unname(grid), sizes),
         sufficient = sufficient, n = nrow(codes),
         num_thresholds = sum(coding$num_categories - 1L))
}

# The full likelihood's information at `theta`, n Cov(s), summed over every response pattern.
enumerated_information <- function(model, theta) {
    statistics <- model$statistics
    eta <- drop(statistics %*% theta)
    weights <- exp(eta - max(eta))
    weights <- weights / sum(weights)
    mean <- colSums(statistics * weights)
    model$n * (crossprod(statistics * sqrt(weights)) - tcrossprod(mean))
}

# The full likelihood's information at the estimate, n Cov(s), with s the statistics of one
# response pattern, estimated from `simulations` patterns drawn from the fitted model by Gibbs
# runs started at resampled data rows. Its covariance has the correlations of the exact
# posterior, which the sandwich (the pseudo-likelihood estimator's covariance) matches in
# spread only; graphs with many absent edges condition on those correlations. The sample
# covariance is scaled so that its inverse is unbiased.
simulated_information <- function(fit, simulations, sweeps = 20L) {
    coding <- fit$data
    codes <- coding$codes
    start <- codes[sample.int(nrow(codes), simulations, replace = TRUE), , drop = FALSE]
    storage.mode(start) <- "integer"
    thresholds <- threshold_matrix(fit$coefficients, coding, pad = 0)
    patterns <- call_gibbs_sampler(thresholds, fit$interactions, coding_sizes(coding),
                                   simulations, sweeps, initial_state = start)$X
    statistics <- pattern_statistics_matrix(patterns, coding$num_categories)
    centred <- sweep(statistics, 2L, colMeans(statistics))
    d <- ncol(statistics)
    unbiased <- (simulations - 1) / max(simulations - d - 2, 1)
    nrow(codes) * unbiased * crossprod(centred) / (simulations - 1)
}

# Statistics of each row in the parameter order: category indicators, then pair products.
pattern_statistics_matrix <- function(patterns, num_categories) {
    indicators <- do.call(cbind, lapply(seq_along(num_categories), function(j) {
        outer(patterns[, j], seq_len(num_categories[j] - 1L), "==") * 1
    }))
    pairs <- which(lower.tri(diag(length(num_categories))), arr.ind = TRUE)
    cbind(indicators, patterns[, pairs[, "col"], drop = FALSE] *
              patterns[, pairs[, "row"], drop = FALSE])
}

# The approximation under a slab `scale` times as wide: one Newton step of its
# quadratic from the estimate, with the prior's curvature and gradient swapped for the new one.
rescale_slab <- function(approximation, fit, scale) {
    old <- approximation$prior
    new <- old
    new$interaction_scale <- old$interaction_scale * scale
    interactions <- approximation$interactions
    mean <- approximation$mean
    num_thresholds <- interactions[1L] - 1L
    precision <- inverse_hessian(approximation$covariance)
    curvature_change <- prior_curvature(mean, num_thresholds, old) -
        prior_curvature(mean, num_thresholds, new)
    gradient_change <- numeric(length(mean))
    gradient_change[interactions] <- cauchy_gradient(mean[interactions], new) -
        cauchy_gradient(mean[interactions], old)
    covariance <- call_symmetric_inverse(precision + diag(curvature_change))
    if (is.null(covariance)) {
        stop(sprintf("With `scales` = %s the normal approximation, moved to that slab by one Newton step, has no positive definite covariance; use scales closer to 1.",
                     format(scale)), call. = FALSE)
    }
    moved <- approximation
    moved$mean <- drop(mean + covariance %*% gradient_change)
    moved$covariance <- covariance
    moved$prior <- new
    log_slab <- stats::dcauchy(0, new$interaction_location, new$interaction_scale, log = TRUE)
    moved$log_slab_at_zero <- rep(log_slab, length(interactions))
    moved
}

# ---- Searching the graphs --------------------------------------------------------------------

# Inclusion probabilities, their Monte Carlo errors and the model-averaged parameters.
run_selection <- function(approximation, edge_prior, search, options, progress) {
    interactions <- approximation$interactions
    covariance <- approximation$covariance[interactions, interactions, drop = FALSE]
    # The compiled factorisation: R's chol() runs on the reference BLAS by default.
    precision <- call_symmetric_inverse(covariance)
    if (is.null(precision)) {
        stop(sprintf("The %s covariance of the interactions is not positive definite, so no Savage-Dickey ratio exists; fit with a stronger prior or choose another `information`.",
                     approximation$information), call. = FALSE)
    }
    if (search == "enumerate") {
        all <- seq_along(interactions)
        none <- rep(FALSE, length(all))
        if (isTRUE(approximation$slab_shape)) {
            star <- enumerate_search(approximation, edge_prior, all, none)$inclusion > 0.5
            approximation$log_slab_at_zero <- approximation$log_slab_at_zero +
                slab_shape_corrections(approximation, star, all)
        }
        return(enumerate_search(approximation, edge_prior, all, none))
    }
    gibbs_search(approximation, precision, edge_prior, options, progress)
}

# Edges whose conditional inclusion probability stays beyond this in a screening run are held
# at their state while the chains sample the others; a held edge's own error is below this.
decided_probability <- 1e-8

# Edges whose conditional inclusion probability varied by less than this (standard deviation)
# in the screening run, and stayed within `clear_probability` of 0 or 1, change state rarely,
# move the other edges' conditionals little and need few visits for their own average: the
# chains visit them every `clear_period` sweeps, which on large networks saves most of each
# sweep. Their share of the Monte Carlo error stays below 0.05 sqrt(8 / iter) per chain. A
# steady probability away from 0 and 1 is no sign of a clear edge: it toggles often, and on
# real data a short screening run met such edges stuck beside a correlated partner.
clear_spread <- 0.05
clear_probability <- 0.3
clear_period <- 8L

# Up to this many pairs the chains sample the indicators alone, each visit O(k^2) in the k
# edges in doubt; beyond it, jointly with the present interactions, each visit O(1) and each
# change of an interaction O(pairs).
indicator_sampler_limit <- 1000L

# The joint sampler visits blocks of edges whose interactions' partial correlation reaches
# `block_threshold`, at most `block_size` edges each, weighing the block's graphs jointly:
# single-edge visits swap two such edges only through an improbable graph with both or
# neither. Draws within an unchanged graph are over-relaxed by `block_relaxation`. On the 57
# epi items, blocks halved the largest Monte Carlo error per sweep and over-relaxation cut it
# by a further tenth.
block_size <- 4L
block_threshold <- 0.15
block_relaxation <- -0.9

# A short screening chain over every edge finds the decided ones; the chains then sample the
# rest from the screening's median probability graph, the decided ones held.
gibbs_search <- function(approximation, precision, edge_prior, options, progress) {
    interactions <- approximation$interactions
    num_pairs <- length(interactions)
    slab <- approximation$log_slab_at_zero
    sample_edges <- edge_sampler(options$sampler, precision, approximation$mean[interactions])
    start <- evidence_start(approximation, edge_prior)
    # Without a screening run no edge is decided.
    screen <- NULL
    absent <- present <- rep(FALSE, num_pairs)
    inclusion <- numeric(num_pairs)
    if (options$warmup > 0L) {
        screen <- sample_edges(slab, edge_prior, options$warmup, options$warmup, 2L, start,
                               rep(1L, num_pairs))
        absent <- as.vector(screen$max_probability) < decided_probability
        present <- as.vector(screen$min_probability) > 1 - decided_probability
        inclusion <- as.vector(screen$inclusion)
    }
    active <- which(!absent & !present)
    if (!is.null(approximation$exact) && length(active) <= enumerated_active_limit) {
        run <- enumerate_search(approximation, edge_prior, active, absent)
        inclusion[active] <- run$inclusion
        return(list(inclusion = inclusion, mcse = numeric(num_pairs),
                    coefficients = run$coefficients, chain_inclusion = NULL, active = active))
    }
    if (length(active) > 0L && affordable_corrections(approximation, length(active))) {
        star <- inclusion > 0.5
        slab[active] <- slab[active] - edge_corrections(approximation, star, active)
    } else if (length(active) > 0L && isTRUE(approximation$slab_shape)) {
        slab[active] <- slab[active] +
            slab_shape_corrections(approximation, inclusion > 0.5, active)
    }
    mcse <- numeric(num_pairs)
    chain_inclusion <- NULL
    if (length(active) == 0L) {
        coefficients <- condition_on_zero(approximation$mean, approximation$covariance,
                                          interactions[absent])$mean
    } else {
        if (!is.null(screen)) start <- as.numeric(inclusion > 0.5)
        period <- visit_periods(screen, absent, present)
        chains <- run_edge_chains(sample_edges, slab, edge_prior, options, progress, start,
                                  period)
        per_chain <- function(name) {
            matrix(vapply(chains, function(chain) as.vector(chain[[name]]), numeric(num_pairs)),
                   num_pairs)
        }
        chain_inclusion <- per_chain("inclusion")[active, , drop = FALSE]
        inclusion[active] <- rowMeans(chain_inclusion)
        batches <- do.call(cbind, lapply(chains, function(chain) {
            chain$batch_inclusion[active, , drop = FALSE]
        }))
        # An edge visited every few sweeps may have no visit in a short batch.
        mcse[active] <- apply(batches, 1L, stats::sd, na.rm = TRUE) /
            sqrt(rowSums(!is.na(batches)))
        absent_weight <- rowMeans(per_chain("absent_weight"))
        coefficients <- approximation$mean -
            drop(approximation$covariance[, interactions, drop = FALSE] %*% absent_weight)
    }
    coefficients[interactions[absent]] <- 0
    list(inclusion = inclusion, mcse = mcse, coefficients = coefficients,
         chain_inclusion = chain_inclusion, active = active)
}

# One chain of the sampler chosen for this many pairs, as a function of what varies between
# the screening run and the chains.
edge_sampler <- function(sampler, precision, mean) {
    if (sampler == "auto") {
        sampler <- if (length(mean) <= indicator_sampler_limit) "indicators" else "joint"
    }
    linear <- drop(precision %*% mean)
    if (sampler == "indicators") {
        return(function(slab, edge_prior, iterations, warmup, batches, start, period) {
            call_edge_selection(precision, linear, slab, edge_prior, iterations, warmup,
                                batches, start = start, period = period)
        })
    }
    function(slab, edge_prior, iterations, warmup, batches, start, period) {
        call_edge_blocked(precision, linear, mean, slab, edge_prior, iterations, warmup,
                          batches, start = start, period = period, max_block = block_size,
                          threshold = block_threshold, relaxation = block_relaxation)
    }
}

# The screening chain's first graph: each edge present when its own Bayes factor against the
# full graph (the full model's marginal density of its interaction at zero) and the prior
# odds favour it.
evidence_start <- function(approximation, edge_prior) {
    interactions <- approximation$interactions
    variance <- diag(approximation$covariance)[interactions]
    log_density <- stats::dnorm(0, approximation$mean[interactions], sqrt(variance), log = TRUE)
    prior_odds <- edge_prior_log_odds(edge_prior)
    as.numeric(prior_odds + approximation$log_slab_at_zero - log_density > 0)
}

# Per edge: 0 for the decided ones (held), `clear_period` for the clear ones, 1 otherwise.
visit_periods <- function(screen, absent, present) {
    period <- rep(1L, length(absent))
    if (!is.null(screen)) {
        steady <- as.vector(screen$sd_probability) < clear_spread
        extreme <- as.vector(screen$max_probability) < clear_probability |
            as.vector(screen$min_probability) > 1 - clear_probability
        period[steady & extreme] <- clear_period
    }
    period[absent | present] <- 0L
    period
}

# The normal law of all parameters given that the interactions at `positions` are zero.
condition_on_zero <- function(mean, covariance, positions) {
    if (length(positions) == 0L) return(list(mean = mean, covariance = covariance))
    factor <- chol(covariance[positions, positions, drop = FALSE])
    cross <- backsolve(factor, covariance[positions, , drop = FALSE], transpose = TRUE)
    shift <- backsolve(factor, mean[positions], transpose = TRUE)
    list(mean = mean - drop(crossprod(cross, shift)),
         covariance = covariance - crossprod(cross))
}

run_edge_chains <- function(sample_edges, slab, edge_prior, options, progress, start,
                            period) {
    run_replicates(seq_len(options$chains), function(chain) {
        sample_edges(slab, edge_prior, options$iter, options$warmup, options$batches, start,
                     period)
    }, progress = progress, label = "chain")
}

# Every graph over the `active` pairs, the pairs marked `absent` held at zero and the others
# present: inclusion probabilities of the active pairs and model-averaged parameters.
enumerate_search <- function(approximation, edge_prior, active, absent) {
    interactions <- approximation$interactions
    num_pairs <- length(interactions)
    conditioned <- condition_on_zero(approximation$mean, approximation$covariance,
                                     interactions[absent])
    positions <- interactions[active]
    fixed_present <- num_pairs - sum(absent) - length(active)
    scored <- enumerate_graphs(conditioned$covariance[positions, positions, drop = FALSE],
                               conditioned$mean[positions],
                               approximation$log_slab_at_zero[active], edge_prior,
                               fixed_present, num_pairs)
    # Each graph's parameters: the normal law's mean given its absent interactions at zero.
    estimates <- t(conditioned$mean - tcrossprod(
        conditioned$covariance[, positions, drop = FALSE], scored$absent_weights))
    if (!is.null(approximation$exact)) {
        held <- rep(TRUE, length(approximation$mean))
        held[interactions[absent]] <- FALSE
        scored <- refine_graphs(scored, estimates, approximation, edge_prior, positions, held,
                                fixed_present, num_pairs)
        estimates <- scored$estimates
    }
    probability <- exp(scored$log_posterior - max(scored$log_posterior))
    probability <- probability / sum(probability)
    coefficients <- colSums(estimates * probability)
    coefficients[interactions[absent]] <- 0
    list(inclusion = colSums(scored$graphs * probability), mcse = numeric(length(active)),
         coefficients = coefficients, chain_inclusion = NULL)
}

# Every graph's log posterior up to a constant: prior times Savage-Dickey ratio against the
# full graph. `absent_weights` holds, per graph, Sigma_AA^-1 mu_A in the absent positions, from
# which its conditional mean follows. `fixed_present` of the `total` pairs are present in every
# graph (they count in the prior on the number of edges).
enumerate_graphs <- function(covariance, mean, log_slab_at_zero, edge_prior,
                             fixed_present = 0L, total = length(mean)) {
    num_pairs <- length(mean)
    graphs <- as.matrix(expand.grid(rep(list(c(FALSE, TRUE)), num_pairs)))
    dimnames(graphs) <- NULL
    weights <- matrix(0, nrow(graphs), num_pairs)
    log_posterior <- numeric(nrow(graphs))
    log_prior <- log_graph_prior(fixed_present + 0:num_pairs, total, edge_prior)
    for (g in seq_len(nrow(graphs))) {
        absent <- !graphs[g, ]
        log_posterior[g] <- log_prior[sum(graphs[g, ]) + 1L]
        if (!any(absent)) next
        ratio <- savage_dickey(covariance, mean, log_slab_at_zero, absent)
        log_posterior[g] <- log_posterior[g] + ratio$log_ratio
        weights[g, absent] <- ratio$weights
    }
    list(graphs = graphs, log_posterior = log_posterior, absent_weights = weights)
}

# Log Savage-Dickey ratio of the graph without the `absent` interactions against the full one
# under the normal law (density of those interactions at zero over the slabs'), and
# Sigma_AA^-1 mu_A, from which the graph's conditional mean follows.
savage_dickey <- function(covariance, mean, log_slab_at_zero, absent) {
    if (!any(absent)) return(list(log_ratio = 0, weights = numeric(0)))
    factor <- chol(covariance[absent, absent, drop = FALSE])
    standardised <- backsolve(factor, mean[absent], transpose = TRUE)
    log_density <- -sum(absent) / 2 * log(2 * pi) - sum(log(diag(factor))) -
        sum(standardised^2) / 2
    list(log_ratio = log_density - sum(log_slab_at_zero[absent]),
         weights = backsolve(factor, standardised))
}

# Graphs within this many log units of the best are rescored; the rest carry less than
# exp(-25) of the posterior under either score.
refined_window <- 25

# After screening, up to this many undecided pairs are enumerated (4,096 graphs) rather than
# sampled when every response pattern can be summed.
enumerated_active_limit <- 12L

# When every response pattern can be summed, each graph that matters is rescored by the
# Laplace approximation of its own marginal likelihood under the full likelihood, at its own
# mode. A single normal law at the full model's mode misjudges the density at zero of an
# interaction several posterior spreads away from it (the posterior is skewed there); each
# graph's own Laplace approximation does not, and costs a few Newton steps per graph. The
# graphs vary the interactions at `positions`; `held` marks the parameters free in all of them.
refine_graphs <- function(scored, estimates, approximation, edge_prior, positions, held,
                          fixed_present, total) {
    graphs <- scored$graphs
    free <- function(g) {
        keep <- held
        keep[positions] <- graphs[g, ]
        keep
    }
    log_posterior <- scored$log_posterior
    candidates <- which(log_posterior >= max(log_posterior) - refined_window)
    unchanged <- c(scored, list(estimates = estimates))
    if (!affordable_corrections(approximation, length(candidates))) return(unchanged)
    full <- nrow(graphs)  # expand.grid puts the full graph last
    reference <- graph_laplace(approximation$exact, approximation$prior, free(full),
                               estimates[full, ])
    if (is.null(reference)) return(unchanged)
    log_prior <- log_graph_prior(fixed_present + 0:ncol(graphs), total, edge_prior)
    for (g in candidates) {
        laplace <- if (g == full) reference else
            graph_laplace(approximation$exact, approximation$prior, free(g), estimates[g, ])
        if (is.null(laplace)) next
        log_posterior[g] <- log_prior[sum(graphs[g, ]) + 1L] +
            laplace$log_evidence - reference$log_evidence
        estimates[g, ] <- laplace$mode
    }
    list(graphs = graphs, log_posterior = log_posterior, estimates = estimates)
}

# Laplace approximation of one graph's log marginal likelihood under the full likelihood (up
# to a constant shared by all graphs) and its posterior mode; `free` marks the thresholds and
# present interactions, the others are held at zero. Newton steps with the Hessian refreshed
# every few iterations (the start is already close); NULL when the curvature is not positive
# definite.
graph_laplace <- function(exact, prior, free, start, max_iterations = 100L,
                          refresh = 5L, tolerance = 1e-9) {
    theta <- start
    theta[!free] <- 0
    evaluation <- enumerated_log_posterior(exact, prior, theta, free)
    factor <- NULL
    for (iteration in seq_len(max_iterations)) {
        if (is.null(factor) || iteration %% refresh == 0L) {
            factor <- tryCatch(chol(evaluation$negative_hessian()), error = function(e) NULL)
            if (is.null(factor)) return(NULL)
        }
        step <- numeric(length(theta))
        step[free] <- backsolve(factor, backsolve(factor, evaluation$gradient,
                                                  transpose = TRUE))
        moved <- halving_step(theta, step,
                              function(trial) enumerated_log_posterior(exact, prior, trial, free),
                              evaluation$value - 1e-12 * abs(evaluation$value),
                              shortest = 1e-6)
        if (is.null(moved)) break
        theta <- moved$theta
        evaluation <- moved$evaluation
        if (max(abs(moved$length * step)) < tolerance) break
    }
    factor <- tryCatch(chol(evaluation$negative_hessian()), error = function(e) NULL)
    if (is.null(factor)) return(NULL)
    slab <- slab_corrections(theta, free, factor, exact$num_thresholds, prior)
    list(log_evidence = evaluation$value + sum(free) / 2 * log(2 * pi) -
             sum(log(diag(factor))) + slab,
         mode = theta)
}

# The Laplace approximation treats each present interaction's Cauchy slab by its curvature at
# the mode. When the likelihood is about as wide as the slab, the Cauchy's heavy tails hold
# more mass than that curvature says, and the graph's evidence is understated by a factor per
# present edge. Each factor is computed in one dimension: the likelihood's normal marginal for
# the interaction (the Laplace marginal with the slab's curvature taken out) integrated against
# the Cauchy, over the Laplace value of the same integral.
slab_corrections <- function(theta, free, factor, num_thresholds, prior) {
    positions <- which(free)
    interactions <- which(positions > num_thresholds)
    if (length(interactions) == 0L) return(0)
    variance <- diag(chol2inv(factor))[interactions]
    mode <- theta[positions[interactions]]
    location <- prior$interaction_location
    scale <- prior$interaction_scale
    curvature <- -prior_curvature(c(0, mode), 1L, prior)[-1L]
    sum(vapply(seq_along(mode), function(k) {
        precision <- 1 / variance[k] - curvature[k]
        if (!is.finite(precision) || precision <= 0) return(0)
        sd <- 1 / sqrt(precision)
        centre <- mode[k] - cauchy_gradient(mode[k], prior) / precision
        total <- normal_cauchy_integral(centre, sd, prior)
        if (!is.finite(total) || total <= 0) return(0)
        laplace <- stats::dnorm(mode[k], centre, sd, log = TRUE) +
            stats::dcauchy(mode[k], location, scale, log = TRUE) +
            0.5 * log(2 * pi * variance[k])
        log(total) - laplace
    }, numeric(1)))
}

# With more graphs than can be rescored one by one, the normal law's misjudgement is corrected
# edge by edge: the log Bayes factor against edge e, toggled at the graph `star` (the median
# probability graph of the screening run), from each graph's Laplace approximation under the
# full likelihood minus the same from the normal law. The correction is subtracted from the
# edge's log slab density at zero, so the Gibbs sampler's conditionals carry it unchanged.
# On 4-item models this additive form kept every inclusion probability within 0.02 of the exact
# likelihood's, where the normal law alone was off by up to 0.12.
edge_corrections <- function(approximation, star, edges) {
    interactions <- approximation$interactions
    covariance <- approximation$covariance[interactions, interactions, drop = FALSE]
    mean <- approximation$mean[interactions]
    slab <- approximation$log_slab_at_zero
    score <- function(present) {
        absent <- !present
        free <- rep(TRUE, length(approximation$mean))
        free[interactions] <- present
        start <- condition_on_zero(approximation$mean, approximation$covariance,
                                   interactions[absent])$mean
        laplace <- graph_laplace(approximation$exact, approximation$prior, free, start)
        if (is.null(laplace)) return(NULL)
        laplace$log_evidence - savage_dickey(covariance, mean, slab, absent)$log_ratio
    }
    reference <- score(star)
    if (is.null(reference)) return(numeric(length(edges)))
    vapply(edges, function(e) {
        toggled <- star
        toggled[e] <- !star[e]
        other <- score(toggled)
        if (is.null(other)) return(0)
        # Laplace minus normal law, for the log Bayes factor of "e absent" against "e present".
        if (star[e]) other - reference else reference - other
    }, numeric(1))
}

# Rescoring costs a few sums over every response pattern per graph; beyond this many
# multiply-adds (about ten seconds) the normal law is used as it is.
correction_work_limit <- 1e10

affordable_corrections <- function(approximation, num_edges) {
    exact <- approximation$exact
    if (is.null(exact)) return(FALSE)
    d <- ncol(exact$statistics)
    3 * (num_edges + 1) * nrow(exact$statistics) * d^2 <= correction_work_limit
}

# The full log posterior of a graph at `theta` (constants shared by every graph dropped), its
# gradient in the free coordinates, and a function for the negative Hessian there.
enumerated_log_posterior <- function(exact, prior, theta, free) {
    statistics <- exact$statistics
    eta <- drop(statistics %*% theta)
    top <- max(eta)
    weights <- exp(eta - top)
    total <- sum(weights)
    weights <- weights / total
    thresholds <- seq_len(exact$num_thresholds)
    present <- setdiff(which(free), thresholds)
    priored <- theta[c(thresholds, present)]
    value <- sum(theta * exact$sufficient) - exact$n * (top + log(total)) +
        prior_log_density(priored, length(thresholds), prior)
    mean <- colSums(statistics[, free, drop = FALSE] * weights)
    list(value = value,
         gradient = exact$sufficient[free] - exact$n * mean +
             prior_gradient(priored, length(thresholds), prior),
         negative_hessian = function() {
             covariance <- crossprod(statistics[, free, drop = FALSE] * sqrt(weights)) -
                 tcrossprod(mean)
             exact$n * covariance -
                 diag(prior_curvature(theta[free], length(thresholds), prior), sum(free))
         })
}

# Log prior probability of one graph with `num_present` of its `num_pairs` edges present
# (vectorised over `num_present`). The beta-Bernoulli's ratio of beta functions is a ratio of
# rising factorials, summed term by term: differences of lbeta() at large shapes lose what
# tells the graphs apart (0.4 log units between graphs at shapes 1e15 and 3e15).
log_graph_prior <- function(num_present, num_pairs, edge_prior) {
    if (edge_prior$type == "bernoulli") {
        return(num_present * log(edge_prior$probability) +
                   (num_pairs - num_present) * log1p(-edge_prior$probability))
    }
    a <- edge_prior$shape1
    b <- edge_prior$shape2
    steps <- seq_len(num_pairs) - 1
    both <- if (is.finite(a + b)) log(a + b + steps) else log(a) + log1p((b + steps) / a)
    log_rising(log(a + steps), num_present) + log_rising(log(b + steps), num_pairs - num_present) -
        sum(both)
}

# log(x (x + 1) ... (x + n - 1)) from the terms log(x + i), i = 0, 1, ...; vectorised over n.
log_rising <- function(terms, n) c(0, cumsum(terms))[n + 1]

# ---- The selection object --------------------------------------------------------------------

new_omrf_selection <- function(result, approximation, fit, edge_prior, search, options,
                               seconds, call) {
    coding <- fit$data
    main <- result$main
    interactions <- approximation$interactions
    names <- names(fit$coefficients)
    averaged <- main$coefficients
    averaged[interactions][main$inclusion == 0] <- 0
    averaged <- stats::setNames(averaged, names)
    out <- structure(list(inclusion = pair_matrix(main$inclusion, coding, NA_real_),
                          bayes_factor = pair_matrix(inclusion_bayes_factor(main$inclusion,
                                                                            edge_prior),
                                                     coding, NA_real_),
                          graph = pair_matrix(main$inclusion > 0.5, coding, FALSE),
                          mcse = pair_matrix(main$mcse, coding, NA_real_),
                          coefficients = averaged,
                          interactions = interaction_matrix(averaged, coding),
                          sensitivity = sensitivity_table(result$sensitivity, names[interactions],
                                                          edge_prior),
                          fit = fit,
                          data = coding,
                          prior = fit$prior,
                          edge_prior = edge_prior,
                          search = search,
                          information = approximation$information,
                          shrinkage = approximation$shrinkage,
                          options = options,
                          seconds = seconds,
                          call = call),
                     class = "omrf_selection")
    out
}

inclusion_bayes_factor <- function(inclusion, edge_prior) {
    prior_odds <- exp(edge_prior_log_odds(edge_prior))
    (inclusion / (1 - inclusion)) / prior_odds
}

# A symmetric p x p matrix from one value per pair (pairs in coef() order).
pair_matrix <- function(values, coding, diagonal) {
    p <- length(coding$variables)
    out <- matrix(if (is.logical(values)) FALSE else 0, p, p,
                  dimnames = list(coding$variables, coding$variables))
    out[lower.tri(out)] <- values
    out[upper.tri(out)] <- t(out)[upper.tri(out)]
    diag(out) <- diagonal
    out
}

# Verdict of each Bayes factor against the two evidence thresholds.
edge_verdict <- function(bayes_factor, present, absent) {
    out <- rep("inconclusive", length(bayes_factor))
    out[bayes_factor >= present] <- "present"
    out[bayes_factor <= absent] <- "absent"
    out
}

sensitivity_table <- function(runs, pairs, edge_prior) {
    if (is.null(runs)) return(NULL)
    do.call(rbind, lapply(runs, function(run) {
        bayes_factor <- inclusion_bayes_factor(run$inclusion, edge_prior)
        data.frame(pair = pairs, scale = run$scale, inclusion = run$inclusion,
                   bayes_factor = bayes_factor, verdict = edge_verdict(bayes_factor, 10, 0.1),
                   stringsAsFactors = FALSE)
    }))
}

# ---- Methods ---------------------------------------------------------------------------------

#' Summaries and methods of an edge selection
#'
#' `summary()` gives one row per pair with its posterior inclusion probability, inclusion
#' Bayes factor, model-averaged estimate and verdict: `"present"` when the Bayes factor is at
#' least `present`, `"absent"` when it is at most `absent`, `"inconclusive"` in between;
#' `as.data.frame()` the same table with the pair names in a first column `parameter`.
#' `print()` lists the `top` strongest edges that are not absent.
#' `coef()` gives the model-averaged posterior means of every parameter, named as in
#' `coef()` of the fit. `plot()` draws the network of present and inconclusive edges.
#'
#' @param object,x An `"omrf_selection"` object.
#' @param present,absent Bayes factor thresholds of the verdicts.
#' @param digits Significant digits.
#' @param top Number of strongest edges `print()` shows.
#' @param ... Ignored by `summary()` and `print()`; `plot()` takes no other arguments.
#' @return `summary()`: a data frame of class `"summary.omrf_selection"` with row names
#'   `"<a>--<b>"` and columns `inclusion`, `bayes_factor`, `estimate`, `verdict`.
#' @examples
#' x <- omrf_simulate(400, matrix(c(0, 0.7, 0, 0.7, 0, 0, 0, 0, 0), 3), matrix(0, 3, 1),
#'                    iter = 50, seed = 1)
#' sel <- omrf_select(x)
#' summary(sel)
#' coef(sel)
#' plot(sel)
#' @name omrf_selection_methods
NULL

#' @rdname omrf_selection_methods
#' @export
summary.omrf_selection <- function(object, present = 10, absent = 1 / 10, ...) {
    check_number(present, "present", positive = TRUE)
    check_number(absent, "absent", positive = TRUE)
    if (absent > present) {
        stop("`absent` must not exceed `present`.", call. = FALSE)
    }
    lower <- lower.tri(object$inclusion)
    interactions <- object$interactions[lower]
    out <- data.frame(inclusion = object$inclusion[lower],
                      bayes_factor = object$bayes_factor[lower],
                      estimate = interactions,
                      verdict = edge_verdict(object$bayes_factor[lower], present, absent),
                      stringsAsFactors = FALSE)
    num_thresholds <- sum(object$data$num_categories - 1L)
    rownames(out) <- names(object$coefficients)[-seq_len(num_thresholds)]
    attr(out, "thresholds") <- c(present = present, absent = absent)
    class(out) <- c("summary.omrf_selection", "data.frame")
    out
}

#' @rdname omrf_selection_methods
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @export
print.summary.omrf_selection <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    thresholds <- attr(x, "thresholds")
    counts <- table(factor(x$verdict, c("present", "absent", "inconclusive")))
    cat(sprintf("Edge selection over %d pairs: %d present, %d absent, %d inconclusive\n",
                nrow(x), counts[["present"]], counts[["absent"]], counts[["inconclusive"]]))
    cat(sprintf("Verdict \"present\" at a Bayes factor >= %s, \"absent\" at <= %s\n",
                format(thresholds[["present"]]), format(signif(thresholds[["absent"]], 3))))
    shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
    rownames(shown) <- rownames(x)
    print_rows(shown, digits, max_rows, "print(x, max_rows = Inf); x is a data frame")
    invisible(x)
}

#' @rdname omrf_selection_methods
#' @export
print.omrf_selection <- function(x, digits = 3, top = 10, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    rows <- summary(x)
    counts <- table(factor(rows$verdict, c("present", "absent", "inconclusive")))
    p <- nrow(x$inclusion)
    cat(sprintf("Edge selection over %d %s of %d variables (%s)\n", nrow(rows),
                if (nrow(rows) == 1L) "pair" else "pairs", p,
                if (x$search == "enumerate") "every graph enumerated" else
                    sprintf("Gibbs over edges: %d chains of %d sweeps", x$options$chains,
                            x$options$iter)))
    cat(edge_prior_label(x$edge_prior), "; slab: Cauchy(", format(x$prior$interaction_location),
        ", ", format(x$prior$interaction_scale), ")\n", sep = "")
    cat(sprintf("Verdicts (Bayes factor >= 10 / <= 1/10): %d present, %d absent, %d inconclusive\n",
                counts[["present"]], counts[["absent"]], counts[["inconclusive"]]))
    if (isTRUE(x$shrinkage > 0)) {
        cat(sprintf("Score information shrunk toward the Hessian by %s (fewer distinct rows than parameters)\n",
                    format(signif(x$shrinkage, 2))))
    }
    if (x$search == "gibbs") {
        cat(sprintf("Largest Monte Carlo error of an inclusion probability: %s\n",
                    format(signif(max(x$mcse, na.rm = TRUE), 2))))
    }
    shown <- rows[rows$verdict != "absent", , drop = FALSE]
    shown <- shown[order(-abs(shown$estimate)), , drop = FALSE]
    if (nrow(shown) > 0L) {
        cat(sprintf("\nStrongest edges (%d of %d not absent):\n", min(top, nrow(shown)),
                    nrow(shown)))
        shown <- as.data.frame(unclass(utils::head(shown, top)), stringsAsFactors = FALSE,
                               row.names = utils::head(rownames(shown), top))
        print_rows(shown, digits, top, "")
    }
    if (!is.null(x$sensitivity)) {
        moved <- tapply(x$sensitivity$verdict, x$sensitivity$pair,
                        function(v) length(unique(v)) > 1L)
        cat(sprintf("\nPrior sensitivity (slab scale x %s): %d of %d verdicts change\n",
                    paste(format(unique(x$sensitivity$scale)), collapse = ", "),
                    sum(moved), length(moved)))
    }
    cat("Every pair: summary(x) or as.data.frame(x); model-averaged estimates: coef(x).\n")
    invisible(x)
}

#' @rdname omrf_selection_methods
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_selection <- function(x, row.names = NULL, optional = FALSE, ...) {
    rows <- summary(x, ...)
    with_name_column(as.data.frame(unclass(rows), stringsAsFactors = FALSE,
                                   row.names = rownames(rows)), "parameter")
}

#' @rdname omrf_selection_methods
#' @export
coef.omrf_selection <- function(object, ...) object$coefficients

#' @rdname omrf_selection_methods
#' @param layout `"spring"` (a deterministic force-directed layout of the fit's network, the
#'   one the fit's own plot uses), `"circle"`, or a p x 2 matrix of positions or the value of
#'   another network plot, to compare networks on one layout.
#' @param communities `NULL`, or one group per item (node colours, with a legend).
#' @param positive,negative Colours of positive and negative edges.
#' @param max_width Line width of the strongest edge.
#' @param main Title.
#' @return `plot()`: the picture's geometry, invisibly, as for [plot.omrf_fit()] (`nodes`,
#'   `edges` with the path of each drawn line, `layout` and `legend`: communities, edge
#'   signs, sample widths, and the line types of present and inconclusive edges).
#' @export
plot.omrf_selection <- function(x, layout = c("spring", "circle"), communities = NULL,
                                present = 10, absent = 1 / 10, max_width = 6,
                                positive = "darkblue", negative = "firebrick",
                                main = "Selected network", ...) {
    check_plot_dots(list(...), character(0))
    rows <- summary(x, present = present, absent = absent)
    check_number(max_width, "max_width", positive = TRUE)
    check_colours(positive, "positive")
    check_colours(negative, "negative")
    check_title(main)
    variables <- rownames(x$inclusion)
    is_present <- pair_matrix(rows$verdict == "present", x$data, FALSE)
    shown <- pair_matrix(rows$verdict != "absent", x$data, FALSE)
    weights <- x$interactions * shown
    positions <- resolve_layout(layout, layout_weights(x))
    groups <- check_communities(communities, variables)
    colours <- node_fill(groups, length(variables), NULL)
    key <- network_key(groups, colours$legend, positive, negative,
                       lines = c("present", "inconclusive"), line_lty = c("solid", "dashed"),
                       line_title = "Verdict")
    sub <- sprintf("%d present (solid), %d inconclusive (dashed), %d absent (not drawn)",
                   sum(rows$verdict == "present"), sum(rows$verdict == "inconclusive"),
                   sum(rows$verdict == "absent"))
    draw_network(weights, positions, labels = variables, node_colours = colours$nodes,
                 groups = groups, edge_lty = ifelse(is_present, 1L, 2L),
                 max_width = max_width, positive = positive, negative = negative,
                 legend = key, width_title = "|interaction| (model-averaged)", main = main,
                 sub = sub)
}

# The graph of a selection as a `structure` for omrf_fit, checked against the data's variables.
selection_structure <- function(selection, coding) {
    if (!identical(rownames(selection$graph), coding$variables)) {
        stop("`structure` is a selection over other variables than the data's.", call. = FALSE)
    }
    selection$graph
}
