# Edge selection: posterior inclusion probabilities of every edge, from the calibrated normal
# approximation of the full model's posterior (Savage-Dickey ratios), by enumeration of the
# graphs when there are few pairs and by a Gibbs sampler over edge indicators otherwise.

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
#'   the weight as `shrinkage`. Either way the estimate's sampling law, normal with the
#'   unpenalised sandwich \eqn{H_0^{-1} F H_0^{-1}}, is taken as the likelihood (up to 2,500
#'   parameters; beyond, the normal law stays at the penalised estimate): the normal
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
#' error of the information. The chains of the joint sampler (below) run in compiled code on
#' the fit's `threads`, each from its own random stream seeded from R's; those of the
#' indicator sampler run through [future.apply::future_lapply()] with `future.seed = TRUE`.
#' Either way the results for a given `seed` depend neither on [future::plan()] nor on the
#' number of threads.
#'
#' Two samplers target the same posterior over graphs (`sampler`):
#' * `"indicators"` (the default up to 100 pairs) samples the indicators alone, each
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
#'   alike) trade places in one step. Even so it reaches a given Monte Carlo error faster:
#'   on data drawn from the prior about 4 times at 20 items and 8 times at 40 items, its two
#'   chains on two threads. On the 57 binary epi items (1,596 pairs) its largest Monte Carlo
#'   error with the defaults was 0.019 (single-edge visits: 0.052), two seeds agreed within
#'   0.06 on every edge, in 15 to 18 s on two cores (the fit: 2 s).
#'
#' At 100 binary items (4,950 pairs, n = 10,000) the fit and the selection together take
#' one to two minutes on one core, depending on the processor (55 s, of which the fit 32 s,
#' on the machine of `bench/scale.R`'s last run). At 135 six-category items with 4,000
#' distinct rows (`psychTools::spi[, 11:145]`, 9,720 parameters, 9,045 pairs) the selection on
#' the fit took 210 to 320 s on two otherwise idle cores (the machine's speed varied by a
#' factor 1.4 over the day; 460 s of CPU): 80 to 115 s for the normal approximation (the
#' information, singular with fewer distinct rows than parameters, is shrunk toward the
#' Hessian, and the sandwich of the result costs about 3.3 d^3 multiply-adds), the rest for
#' the two chains side by side; its largest Monte Carlo error with the defaults was 0.064
#' (each chain's error falls with the square root of `iter`), and its peak memory 6.7 GB,
#' the fit's three d x d matrices included.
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
    num_pairs <- count_pairs(length(fit$data$variables))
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
