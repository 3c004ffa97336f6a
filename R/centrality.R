# Node centrality of a fitted, sampled, bootstrapped or selected network: one value per item
# and measure, with intervals over posterior draws or bootstrap replicates.

#' Centrality of the items of an ordinal network
#'
#' Computes, per item, how strongly and how widely it is connected in the network of
#' pairwise interactions \eqn{\sigma_{ij}} (the interaction matrix of the fit, with a zero
#' diagonal). For draws of [omrf_sample()] and replicates of [omrf_bootstrap()] each measure
#' is computed on every draw or replicate, which gives its interval.
#'
#' The measures, for item \eqn{i} with interactions \eqn{\sigma_{ij}} to the other items:
#' \describe{
#'   \item{`strength`}{\eqn{\sum_j |\sigma_{ij}|}: the total size of the item's interactions.}
#'   \item{`expected_influence`}{One-step expected influence, \eqn{EI_i = \sum_j
#'     \sigma_{ij}}: interactions with their signs, so negative ones cancel positive ones. In
#'     this model \eqn{\sigma_{ij}} is the change of the log-odds of item \eqn{j} moving one
#'     category up per category of item \eqn{i}, so \eqn{EI_i} is the summed log-odds shift
#'     that one category more on item \eqn{i} exerts on the others.}
#'   \item{`two_step_expected_influence`}{\eqn{EI_i + \sum_j \sigma_{ij} EI_j}: the one-step
#'     influence plus that of the item's neighbours, weighted by the interaction that leads to
#'     them.}
#'   \item{`closeness`}{\eqn{1 / \sum_{j \ne i} d_{ij}}, where \eqn{d_{ij}} is the length of
#'     the shortest path between \eqn{i} and \eqn{j} with edge lengths \eqn{1/|\sigma_{ij}|}
#'     (strong interactions are short; absent edges, \eqn{\sigma_{ij} = 0}, cannot be
#'     crossed). When some item cannot be reached the sum is infinite and closeness is 0, the
#'     usual convention; in networks with several components prefer strength.}
#'   \item{`betweenness`}{The number of pairs of other items, counted once per unordered pair,
#'     whose shortest path (same lengths as for closeness) passes through item \eqn{i}; when
#'     a pair has several shortest paths of the same length, the share of them through \eqn{i}.
#'     (qgraph counts each pair in both directions and so reports twice these values.)}
#'   \item{`bridge_strength`}{\eqn{\sum_{j \notin C(i)} |\sigma_{ij}|}: strength over the items
#'     outside the item's own community \eqn{C(i)}.}
#'   \item{`bridge_expected_influence`}{\eqn{\sum_{j \notin C(i)} \sigma_{ij}}: one-step
#'     expected influence on the other communities.}
#' }
#' The bridge measures need `communities`; when `measures` is left at its default and no
#' communities are given they are left out.
#'
#' What the estimate is depends on `x`:
#' * a fit ([omrf_fit()]): the measures of its interaction matrix;
#' * posterior draws ([omrf_sample()]): the posterior mean of each measure, with the
#'   equal-tailed posterior interval;
#' * a bootstrap ([omrf_bootstrap()], nonparametric or parametric): the measures of the fit
#'   the bootstrap started from, with percentile intervals over the successful replicates
#'   (a case-dropping bootstrap is summarised by [omrf_stability()] instead);
#' * a selection (an `"omrf_selection"` object): the measures of the selected network, the
#'   model-averaged interactions of the edges in its `graph` (edges outside it count as 0);
#' * a numeric symmetric matrix: taken as the interaction matrix itself.
#'
#' @param x An `"omrf_fit"`, `"omrf_samples"`, `"omrf_bootstrap"` or `"omrf_selection"`
#'   object, or a symmetric numeric matrix of interactions.
#' @param measures Names of the measures (see Details).
#' @param communities `NULL`, or the item groups for the bridge measures and for colouring
#'   plots: a vector (or factor) with one group per item, in the order of the items or named
#'   by them, or a list of character vectors of item names, one per group (named by group).
#' @param level Level of the intervals (draws and replicates only).
#' @param ... Unused; any argument here is an error.
#' @return A data frame (also of class `"omrf_centrality"`) with one row per item (row names
#'   the item names) and one column per measure, named as in `measures`; from draws or
#'   replicates also `<measure>_lower` and `<measure>_upper`. Attributes `level`, `measures`,
#'   `source` (`"estimate"`, `"draws"` or `"replicates"`) and `communities` (a factor, or
#'   `NULL`). [plot.omrf_centrality()] draws it.
#' @references Opsahl, T., Agneessens, F. and Skvoretz, J. (2010). Node centrality in
#'   weighted networks. *Social Networks*, 32, 245-251.
#'
#'   Robinaugh, D. J., Millner, A. J. and McNally, R. J. (2016). Identifying highly
#'   influential nodes in the complicated grief network. *Journal of Abnormal Psychology*,
#'   125, 747-757.
#'
#'   Jones, P. J., Ma, R. and McNally, R. J. (2021). Bridge centrality: a network approach to
#'   understanding comorbidity. *Multivariate Behavioral Research*, 56, 353-367.
#' @seealso [omrf_stability()], [omrf_difference()], [plot.omrf_centrality()]
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' sigma[2, 3] <- sigma[3, 2] <- -0.4
#' sigma[3, 4] <- sigma[4, 3] <- 0.3
#' x <- omrf_simulate(400, sigma, matrix(0, 4, 2), iter = 50, seed = 1)
#' fit <- omrf_fit(x)
#' omrf_centrality(fit)
#' omrf_centrality(fit, measures = c("strength", "bridge_strength"),
#'                 communities = c("a", "a", "b", "b"))
#' boot <- omrf_bootstrap(fit, B = 20, seed = 2)
#' omrf_centrality(boot, measures = c("strength", "expected_influence"))
#' @export
omrf_centrality <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    # No method takes more: a misspelt argument is an error, not ignored.
    check_dots(list(...), character(0))
    UseMethod("omrf_centrality")
}


all_measures <- c("strength", "expected_influence", "two_step_expected_influence",
                  "closeness", "betweenness", "bridge_strength", "bridge_expected_influence")

#' @rdname omrf_centrality
#' @export
omrf_centrality.default <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    weights <- check_weight_matrix(x)
    request <- centrality_request(measures, communities, rownames(weights),
                            missing(measures))
    values <- node_centrality(weights, request)
    centrality_frame(values, NULL, request, level)
}

#' @rdname omrf_centrality
#' @export
omrf_centrality.omrf_fit <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    request <- centrality_request(measures, communities, x$data$variables, missing(measures))
    centrality_frame(node_centrality(x$interactions, request), NULL, request, level)
}

#' @rdname omrf_centrality
#' @export
omrf_centrality.omrf_selection <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    weights <- network_weights(x)
    request <- centrality_request(measures, communities, rownames(weights), missing(measures))
    centrality_frame(node_centrality(weights, request), NULL, request, level)
}

#' @rdname omrf_centrality
#' @export
omrf_centrality.omrf_samples <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    check_level(level)
    request <- centrality_request(measures, communities, x$data$variables, missing(measures))
    per_draw <- centrality_draws(interaction_draws(x), request)
    estimate <- apply(per_draw, c(2, 3), mean)
    centrality_frame(estimate, per_draw, request, level, source = "draws")
}

#' @rdname omrf_centrality
#' @export
omrf_centrality.omrf_bootstrap <- function(x,
    measures = c("strength", "expected_influence", "closeness", "betweenness",
                 "bridge_strength", "bridge_expected_influence"),
    communities = NULL, level = 0.95, ...) {
    check_level(level)
    if (identical(x$type, "case_drop")) {
        stop(paste("`x` is a case-dropping bootstrap, whose subsets are smaller than the data:",
                   "its spread is not an interval for the centralities. Use omrf_stability(x),",
                   "or a nonparametric bootstrap for intervals."), call. = FALSE)
    }
    request <- centrality_request(measures, communities, x$data$variables, missing(measures))
    per_replicate <- centrality_draws(interaction_draws(x), request)
    estimate <- node_centrality(network_weights(x), request)
    centrality_frame(estimate, per_replicate, request, level, source = "replicates")
}

# ---- The network behind each kind of object ----------------------------------------------------

# The p x p interaction matrix (named by the items) that a point summary of `x` describes: one
# method beside each result class, so a new class gets centralities, layouts, plots, qgraph and
# difference tests from it. Anything else must be a symmetric matrix of interactions.
network_weights <- function(x) UseMethod("network_weights")

#' @exportS3Method network_weights default
network_weights.default <- function(x) check_weight_matrix(x)

# Draws x pairs matrix of interactions (pairs in the order of coef()) of draws or replicates,
# failed replicates left out, with the items as attribute: one method beside each class that
# holds draws.
interaction_draws <- function(x) UseMethod("interaction_draws")

#' @exportS3Method interaction_draws default
interaction_draws.default <- function(x) {
    stop("`x` must be an omrf_sample() or omrf_bootstrap() result.", call. = FALSE)
}

# The interactions of a draws x parameters matrix in the coding `coding`, as interaction_draws()
# gives them.
pair_draws <- function(all, coding) {
    out <- all[, interaction_positions(coding$num_categories), drop = FALSE]
    if (nrow(out) == 0L) {
        stop("`x` has no successful draws or replicates to compute centralities from.",
             call. = FALSE)
    }
    attr(out, "variables") <- coding$variables
    out
}

check_weight_matrix <- function(x) {
    ok <- is.matrix(x) && is.numeric(x) && nrow(x) == ncol(x) && nrow(x) >= 2L &&
        all(is.finite(x)) && isSymmetric(unname(x))
    if (!ok) {
        stop(paste("`x` must be an omrf_fit(), omrf_sample(), omrf_bootstrap() or selection",
                   "result, or a symmetric numeric matrix of interactions without NA."),
             call. = FALSE)
    }
    diag(x) <- 0
    names <- rownames(x) %||% colnames(x) %||% paste0("V", seq_len(nrow(x)))
    dimnames(x) <- list(names, names)
    x
}

# ---- Arguments ---------------------------------------------------------------------------------

# The measures asked for, checked, with the communities as a factor over the items.
centrality_request <- function(measures, communities, variables, default) {
    if (!is.character(measures) || length(measures) == 0L || anyNA(measures) ||
        !all(measures %in% all_measures)) {
        stop(sprintf("`measures` must name centrality measures among %s.",
                     paste0("\"", all_measures, "\"", collapse = ", ")), call. = FALSE)
    }
    measures <- unique(measures)
    groups <- check_communities(communities, variables)
    bridge <- grepl("^bridge_", measures)
    if (is.null(groups) && any(bridge)) {
        if (!default) {
            stop("The bridge measures need `communities` (one group per item).", call. = FALSE)
        }
        measures <- measures[!bridge]
    }
    list(measures = measures, communities = groups, variables = variables)
}

# One group per item as a factor, from a vector (ordered or named by item) or a list of item
# names per group.
check_communities <- function(communities, variables) {
    if (is.null(communities)) return(NULL)
    p <- length(variables)
    if (is.list(communities) && !is.data.frame(communities)) {
        members <- unlist(communities, use.names = FALSE)
        if (!is.character(members) || anyDuplicated(members) || !setequal(members, variables)) {
            stop(paste("`communities` as a list must hold character vectors of item names that",
                       "together name every item exactly once."), call. = FALSE)
        }
        labels <- names(communities)
        if (is.null(labels) || any(labels == "")) labels <- as.character(seq_along(communities))
        group <- rep(labels, lengths(communities))
        return(factor(group[match(variables, members)], levels = unique(labels)))
    }
    # A matrix would pass for a vector of the right length, but its unique() is by rows.
    ok <- is.atomic(communities) && length(dim(communities)) < 2L && length(communities) == p &&
        !anyNA(communities)
    if (ok && !is.null(names(communities))) {
        ok <- setequal(names(communities), variables) && !anyDuplicated(names(communities))
        if (ok) communities <- communities[variables]
    }
    if (!ok) {
        stop(sprintf(paste("`communities` must be a vector with one group per item (%d, in the",
                           "items' order or named by them) or a list of item names per group."),
                     p), call. = FALSE)
    }
    out <- if (is.factor(communities)) droplevels(communities) else
        factor(communities, levels = unique(communities))
    stats::setNames(out, variables)
}

# ---- Result ------------------------------------------------------------------------------------

centrality_frame <- function(estimate, per_draw, request, level, source = "estimate") {
    out <- data.frame(estimate[, request$measures, drop = FALSE], check.names = FALSE)
    if (!is.null(per_draw)) {
        probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
        for (measure in request$measures) {
            limits <- apply(per_draw[, , measure, drop = FALSE], 2, stats::quantile,
                            probs = probs, names = FALSE, na.rm = TRUE)
            out[[paste0(measure, "_lower")]] <- limits[1, ]
            out[[paste0(measure, "_upper")]] <- limits[2, ]
        }
        ordered <- c(rbind(request$measures, paste0(request$measures, "_lower"),
                           paste0(request$measures, "_upper")))
        out <- out[, ordered, drop = FALSE]
    }
    rownames(out) <- request$variables
    out <- structure(out, class = c("omrf_centrality", "data.frame"), level = level,
                     measures = request$measures, source = source,
                     communities = request$communities)
    validate_omrf_centrality(out)
}

validate_omrf_centrality <- function(x) {
    validate_object(x, "omrf_centrality", character(0), function(x) {
        list("it is a data frame with a column per measure" =
                 is.data.frame(x) && all(attr(x, "measures") %in% names(x)))
    })
}
