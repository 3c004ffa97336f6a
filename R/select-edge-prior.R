# The prior on the edges of a selection: its class, checks and prior log odds.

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
    validate_omrf_edge_prior(prior, prefix = "")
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

#' Summarise and plot an edge prior
#'
#' What an edge prior says about a network with `pairs` pairs of items: the prior of one
#' edge's inclusion probability (a point for `"bernoulli"`, beta(`shape1`, `shape2`) for
#' `"beta-bernoulli"`) and of the number of edges (binomial, or beta-binomial). `summary()`
#' gives both with their means and central prior intervals; `plot()` draws the probabilities
#' of every number of edges (`type = "edges"`) or the density of the inclusion probability
#' (`type = "probability"`; a Bernoulli prior's point mass as a spike), its mean marked.
#'
#' @param object,x An `"omrf_edge_prior"` object (or its summary, for `print`).
#' @param pairs Number of pairs of items, \eqn{p(p - 1)/2} for p items; by default 45, the
#'   pairs of 10 items.
#' @param level Probability of the central prior intervals.
#' @param type `"edges"` or `"probability"`.
#' @param colour Colour of the bars or curve.
#' @param main Title, or `NULL` for none.
#' @param digits Significant digits.
#' @param ... Ignored by `summary()` and `print()`; `plot()` takes no other arguments.
#' @return `summary()`: a data frame (also of class `"summary.omrf_edge_prior"`) with rows
#'   `"inclusion probability"` and `"number of edges"` and columns `quantity`, `mean`,
#'   `lower`, `upper`. `plot()`: invisibly, what was drawn: for `"edges"` a data frame with
#'   `edges` (0 to `pairs`) and their `probability`; for `"probability"` one with `value` and
#'   `density` (a point mass has density `Inf`).
#' @seealso [omrf_edge_prior()], [omrf_select()]
#' @examples
#' prior <- omrf_edge_prior("beta-bernoulli", 1, 1)
#' summary(prior, pairs = 28)
#' plot(prior, pairs = 28)
#' plot(prior, type = "probability")
#' @name omrf_edge_prior_methods
NULL

#' @rdname omrf_edge_prior_methods
#' @export
summary.omrf_edge_prior <- function(object, pairs = 45L, level = 0.95, ...) {
    pairs <- check_pairs(pairs)
    check_level(level)
    tails <- c((1 - level) / 2, 1 - (1 - level) / 2)
    probability <- if (object$type == "bernoulli") rep(object$probability, 2L) else
        stats::qbeta(tails, object$shape1, object$shape2)
    cumulative <- cumsum(edge_count_probabilities(object, pairs))
    # The smallest count whose cumulative probability reaches each tail, allowing for the
    # rounding of the sum.
    edges <- vapply(tails, function(p) {
        which(cumulative >= p * (1 - 64 * .Machine$double.eps))[1] - 1
    }, numeric(1))
    out <- data.frame(quantity = c("inclusion probability", "number of edges"),
                      mean = object$probability * c(1, pairs),
                      lower = c(probability[1], edges[1]), upper = c(probability[2], edges[2]),
                      stringsAsFactors = FALSE)
    structure(out, class = c("summary.omrf_edge_prior", "data.frame"), pairs = pairs,
              level = level, label = edge_prior_label(object))
}

#' @rdname omrf_edge_prior_methods
#' @export
print.summary.omrf_edge_prior <- function(x, digits = 3, ...) {
    cat(sprintf("%s; %s pairs, central %s prior intervals\n", attr(x, "label"),
                format_count(attr(x, "pairs")), format_percent(attr(x, "level"))))
    print_summary_rows(x, check_digits(digits), Inf, row.names = FALSE)
}

#' @rdname omrf_edge_prior_methods
#' @export
plot.omrf_edge_prior <- function(x, pairs = 45L, type = c("edges", "probability"),
                                 colour = "#0072B2", main = NULL, ...) {
    check_plot_dots(list(...), character(0))
    pairs <- check_pairs(pairs)
    type <- match_choice(type, c("edges", "probability"), "type")
    check_colours(colour, "colour")
    check_title(main)
    main <- main %||% edge_prior_label(x)
    local_par(mar = c(4.1, 4.1, 3.1, 1.1))
    if (type == "edges") {
        drawn <- data.frame(edges = 0:pairs,
                            probability = edge_count_probabilities(x, pairs))
        graphics::plot.new()
        graphics::plot.window(xlim = c(0, pairs), ylim = c(0, max(drawn$probability)))
        # Bars while they can be told apart, a line beyond.
        if (pairs <= 200L) {
            graphics::segments(drawn$edges, 0, drawn$edges, drawn$probability, col = colour,
                               lwd = max(1, min(6, 300 / pairs)), lend = 1)
        } else {
            graphics::lines(drawn$edges, drawn$probability, col = colour, lwd = 2)
        }
        graphics::abline(v = pairs * x$probability, lty = 2, col = "grey40")
        labels <- c(sprintf("number of edges among %s pairs", format_count(pairs)),
                    "prior probability")
    } else {
        drawn <- if (x$type == "bernoulli") {
            data.frame(value = x$probability, density = Inf)
        } else {
            value <- seq(stats::qbeta(0.005, x$shape1, x$shape2),
                         stats::qbeta(0.995, x$shape1, x$shape2), length.out = 401L)
            data.frame(value = value, density = stats::dbeta(value, x$shape1, x$shape2))
        }
        graphics::plot.new()
        top <- if (x$type == "bernoulli") 1 else max(drawn$density[is.finite(drawn$density)])
        graphics::plot.window(xlim = c(0, 1), ylim = c(0, top))
        if (x$type == "bernoulli") {
            graphics::segments(x$probability, 0, x$probability, top, col = colour, lwd = 3)
        } else {
            graphics::lines(drawn$value, drawn$density, col = colour, lwd = 2)
        }
        graphics::abline(v = x$probability, lty = 2, col = "grey40")
        labels <- c("inclusion probability of an edge",
                    if (x$type == "bernoulli") "point mass" else "prior density")
    }
    graphics::axis(1)
    graphics::axis(2, las = 1)
    graphics::box()
    graphics::title(main = main, xlab = labels[1], ylab = labels[2])
    invisible(drawn)
}

check_pairs <- function(pairs) check_count(pairs, "pairs", minimum = 1L, maximum = 1e7)

# Prior probabilities of 0, 1, ..., `pairs` edges: binomial, or for a beta-Bernoulli prior
# beta-binomial.
edge_count_probabilities <- function(edge_prior, pairs) {
    edges <- 0:pairs
    if (edge_prior$type == "bernoulli") return(stats::dbinom(edges, pairs, edge_prior$probability))
    a <- edge_prior$shape1
    b <- edge_prior$shape2
    exp(lchoose(pairs, edges) + lbeta(edges + a, pairs - edges + b) - lbeta(a, b))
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
validate_omrf_edge_prior <- function(edge_prior, prefix = "edge_prior$") {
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
    if (inherits(edge_prior, "omrf_edge_prior")) return(validate_omrf_edge_prior(edge_prior))
    ok <- is.numeric(edge_prior) && length(edge_prior) == 1L && !is.na(edge_prior) &&
        edge_prior > 0 && edge_prior < 1
    if (!ok) {
        stop("`edge_prior` must be a single number strictly between 0 and 1 (the prior inclusion probability of each edge) or an omrf_edge_prior() object.",
             call. = FALSE)
    }
    check_edge_probability(edge_prior, "edge_prior")
    new_edge_prior("bernoulli", edge_prior, 1, 1)
}
