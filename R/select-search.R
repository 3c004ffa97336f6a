# The Gibbs search over edge indicators and the runner of its chains.

# Inclusion probabilities, their Monte Carlo errors and the model-averaged parameters.
run_selection <- function(approximation, edge_prior, search, options, progress) {
    interactions <- approximation$interactions
    # The precision of the interactions' marginal, when the approximation did not bring it
    # from its own factorisation; the compiled inverse: R's chol() runs on the reference BLAS
    # by default.
    precision <- approximation$interaction_precision %||%
        call_symmetric_inverse(approximation$covariance[interactions, interactions, drop = FALSE],
                               approximation$threads %||% 1L)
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
# change of an interaction O(pairs). On data drawn from the prior the joint chains reached a
# given Monte Carlo error about 4 times faster at 20 items (190 pairs) and 8 times faster at
# 40 (780 pairs), its two chains on two threads; on few pairs both take a fraction of a
# second.
indicator_sampler_limit <- 100L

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
        period <- visit_periods(screen, absent, present, precision)
        chains <- if (chain_sampler(options$sampler, num_pairs) == "joint") {
            run_blocked_chains(precision, approximation$mean[interactions], slab, edge_prior,
                               options, progress, start, period,
                               approximation$threads %||% 1L)
        } else {
            run_edge_chains(sample_edges, slab, edge_prior, options, progress, start, period)
        }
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
    sampler <- chain_sampler(sampler, length(mean))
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
# A clear edge whose interaction's partial correlation with an edge visited every sweep
# reaches `block_threshold` (from `precision`) is visited every sweep too: the blocks join
# only edges visited alike, and on real data an edge sampled every 8th sweep slowed its
# uncertain partner most of all.
visit_periods <- function(screen, absent, present, precision = NULL) {
    period <- rep(1L, length(absent))
    if (!is.null(screen)) {
        steady <- as.vector(screen$sd_probability) < clear_spread
        extreme <- as.vector(screen$max_probability) < clear_probability |
            as.vector(screen$min_probability) > 1 - clear_probability
        period[steady & extreme] <- clear_period
    }
    period[absent | present] <- 0L
    clear <- which(period == clear_period)
    busy <- which(period == 1L)
    if (!is.null(precision) && length(clear) > 0L && length(busy) > 0L) {
        scale <- 1 / sqrt(diag(precision))
        # By rows of a thousand clear edges: the whole matrix of strengths would be d x d.
        chunks <- split(clear, (seq_along(clear) - 1L) %/% 1000L)
        partnered <- unlist(lapply(chunks, function(rows) {
            strength <- abs(precision[rows, busy, drop = FALSE]) *
                outer(scale[rows], scale[busy])
            rows[rowSums(strength >= block_threshold) > 0]
        }), use.names = FALSE)
        period[partnered] <- 1L
    }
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

# The sampler that `sampler` ("auto", "indicators" or "joint") means for this many pairs.
chain_sampler <- function(sampler, num_pairs) {
    if (sampler != "auto") return(sampler)
    if (num_pairs <= indicator_sampler_limit) "indicators" else "joint"
}

# The blocked sampler's chains run in compiled code on the fit's threads, each from its own
# stream seeded from R's: a chain's result depends on the seed alone, not on the threads or
# the future plan.
run_blocked_chains <- function(precision, mean, slab, edge_prior, options, progress, start,
                               period, threads) {
    seeds <- floor(stats::runif(2L * options$chains) * 2^32)
    run <- function() {
        tick <- if (isFALSE(progress)) function(...) NULL else
            progressr::progressor(steps = options$chains)
        result <- call_edge_blocked_chains(
            precision, drop(precision %*% mean), mean, slab, edge_prior, options$iter,
            options$warmup, options$batches, start, period, seeds, threads,
            max_block = block_size, threshold = block_threshold, relaxation = block_relaxation)
        for (chain in seq_len(options$chains)) tick(sprintf("chain %d finished", chain))
        result$chains
    }
    if (isTRUE(progress)) progressr::with_progress(run()) else run()
}

run_edge_chains <- function(sample_edges, slab, edge_prior, options, progress, start,
                            period) {
    run_replicates(seq_len(options$chains), function(chain) {
        sample_edges(slab, edge_prior, options$iter, options$warmup, options$batches, start,
                     period)
    }, progress = progress, label = "chain")
}
