# The joint edge sampler by blocks of correlated edges: its posterior over graphs, its
# partition and its argument checks.

# Inclusion probabilities of every graph under the normal approximation N(mean, covariance):
# prior x N(0_A; mean_A, covariance_AA) / slab(0)^|A| for absent set A.
normal_graph_inclusion <- function(covariance, mean, log_slab, log_prior) {
    E <- length(mean)
    graphs <- as.matrix(expand.grid(rep(list(0:1), E)))
    log_weight <- apply(graphs, 1, function(g) {
        absent <- which(g == 0)
        value <- log_prior(sum(g))
        if (length(absent) == 0L) return(value)
        factor <- chol(covariance[absent, absent, drop = FALSE])
        z <- backsolve(factor, mean[absent], transpose = TRUE)
        value - length(absent) / 2 * log(2 * pi) - sum(log(diag(factor))) - sum(z^2) / 2 -
            sum(log_slab[absent])
    })
    weight <- exp(log_weight - max(log_weight))
    colSums(graphs * weight) / sum(weight)
}

test_that("the blocked sampler's inclusion probabilities are the enumerated ones", {
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    slab <- approximation$log_slab_at_zero
    priors <- list(bernoulli = list(omrf_edge_prior("bernoulli", probability = 0.3),
                                    function(k) k * log(0.3) + (E - k) * log(0.7)),
                   beta = list(omrf_edge_prior("beta-bernoulli", 1, 2),
                               function(k) lbeta(1 + k, 2 + E - k)))
    # A low threshold, so that blocks of up to four edges form; draws fresh and over-relaxed.
    cases <- expand.grid(prior = names(priors), relaxation = c(0, -0.9),
                         stringsAsFactors = FALSE)
    for (i in seq_len(nrow(cases))) {
        prior <- priors[[cases$prior[i]]]
        exact <- normal_graph_inclusion(covariance, mean, slab, prior[[2]])
        set.seed(i)
        run <- pelmora:::call_edge_blocked(precision, precision %*% mean, mean, slab,
                                           prior[[1]], 20000, 500, 20,
                                           start = rep(c(0, 1), length.out = E),
                                           threshold = 0.01,
                                           relaxation = cases$relaxation[i])
        expect_gt(max(tabulate(run$block)), 2)
        mcse <- apply(run$batch_inclusion, 1, stats::sd) / sqrt(20)
        label <- paste(cases$prior[i], cases$relaxation[i])
        expect_true(all(abs(as.vector(run$inclusion) - exact) <= 5 * mcse + 2e-3), label = label)
    }
})

test_that("blocks join the most correlated edges first, up to the size bound", {
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    period <- rep(c(1L, 1L, 1L, 0L, 8L), length.out = E)
    # The same rule in R: pairs of equal positive period by decreasing |partial correlation|.
    partition <- function(max_block, threshold) {
        scale <- 1 / sqrt(diag(precision))
        strength <- abs(precision) * outer(scale, scale)
        pairs <- which(lower.tri(strength) & strength >= threshold &
                           outer(period, period, "==") & outer(period > 0, period > 0, "&"),
                       arr.ind = TRUE)
        pairs <- pairs[order(-strength[pairs]), , drop = FALSE]
        root <- seq_len(E)
        size <- rep(1L, E)
        find <- function(e) { while (root[e] != e) e <- root[e]; e }
        for (k in seq_len(nrow(pairs))) {
            a <- find(pairs[k, 1])
            b <- find(pairs[k, 2])
            if (a == b || size[a] + size[b] > max_block) next
            root[b] <- a
            size[a] <- size[a] + size[b]
        }
        roots <- vapply(seq_len(E), find, 1L)
        match(roots, unique(roots))
    }
    for (case in list(c(2, 0.05), c(4, 0.02), c(6, 0.01), c(3, 0.99))) {
        set.seed(1)
        run <- pelmora:::call_edge_blocked(precision, precision %*% mean, mean,
                                           approximation$log_slab_at_zero,
                                           omrf_edge_prior(), 5, 0, 1, period = period,
                                           max_block = case[1], threshold = case[2])
        expect_equal(run$block, partition(case[1], case[2]), label = paste(case, collapse = " "))
        expect_true(all(tabulate(run$block) <= case[1]))
        expect_true(all(tabulate(run$block)[run$block[period == 0]] == 1))
    }
})

test_that("wrong blocked-sampler settings stop with an error naming them", {
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    call <- function(...) {
        pelmora:::call_edge_blocked(precision, precision %*% mean, mean,
                                    approximation$log_slab_at_zero, omrf_edge_prior(), 5, 0, 1,
                                    ...)
    }
    expect_error(call(relaxation = -1), "`relaxation` must be in (-1, 0].", fixed = TRUE)
    expect_error(call(relaxation = 0.5), "`relaxation` must be in (-1, 0].", fixed = TRUE)
    expect_error(call(max_block = 7), "`max_block` must be between 1 and 6", fixed = TRUE)
    expect_error(call(threshold = 0), "`threshold` positive", fixed = TRUE)
})

test_that("chains on threads hit the enumerated probabilities, each from its own seed", {
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    slab <- approximation$log_slab_at_zero
    prior <- omrf_edge_prior("beta-bernoulli", 1, 2)
    exact <- normal_graph_inclusion(covariance, mean, slab,
                                    function(k) lbeta(1 + k, 2 + E - k))
    run <- function(seeds, threads) {
        pelmora:::call_edge_blocked_chains(precision, precision %*% mean, mean, slab, prior,
                                           20000, 500, 20, rep(c(0, 1), length.out = E),
                                           rep(1L, E), seeds, threads, threshold = 0.01)
    }
    seeds <- c(0, 17, 4294967295, 123456789)
    two <- run(seeds, 2L)
    expect_length(two$chains, 2L)
    for (chain in two$chains) {
        mcse <- apply(chain$batch_inclusion, 1, stats::sd) / sqrt(20)
        expect_true(all(abs(as.vector(chain$inclusion) - exact) <= 5 * mcse + 2e-3))
    }
    # The same chains on one thread, and in the other order with their seeds swapped.
    expect_identical(run(seeds, 1L)$chains, two$chains)
    swapped <- run(seeds[c(3, 4, 1, 2)], 2L)$chains
    expect_identical(swapped[[1]], two$chains[[2]])
    expect_false(identical(two$chains[[1]]$inclusion, two$chains[[2]]$inclusion))
    expect_error(run(c(1, 2, 3), 1L), "`seeds` must hold two numbers per chain.", fixed = TRUE)
    expect_error(run(c(1, 2^32), 1L), "`seeds` must hold whole numbers in [0, 2^32).",
                 fixed = TRUE)
})

test_that("a joint selection does not depend on the fit's threads", {
    fixture <- edge_sampler_fixture()
    approximation <- fixture$approximation
    options <- pelmora:::selection_options(list(iter = 300, warmup = 50, sampler = "joint"))
    select <- function(threads) {
        approximation$threads <- threads
        set.seed(11)
        pelmora:::run_selection(approximation, omrf_edge_prior(), "gibbs", options,
                                progress = FALSE)
    }
    expect_identical(select(1L), select(2L))
})
