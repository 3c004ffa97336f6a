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
