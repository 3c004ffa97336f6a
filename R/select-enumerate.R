# Enumeration of the graphs with Savage-Dickey ratios and their Laplace rescoring.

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
    curvature <- -prior_curvature(c(0, mode), 1L, prior)[-1L]
    sum(vapply(seq_along(mode), function(k) {
        precision <- 1 / variance[k] - curvature[k]
        if (!is.finite(precision) || precision <= 0) return(0)
        sd <- 1 / sqrt(precision)
        centre <- mode[k] - cauchy_gradient(mode[k], prior) / precision
        total <- normal_cauchy_integral(centre, sd, prior)
        if (!is.finite(total) || total <= 0) return(0)
        laplace <- stats::dnorm(mode[k], centre, sd, log = TRUE) +
            slab_density(mode[k], prior, log = TRUE) +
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
