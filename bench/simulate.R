# Gibbs simulation speed: cell updates per second, against the exp() calls every update needs.
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})
source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper

n <- 10000
p <- 20
K <- 5
iterations <- 50
set.seed(1)
thresholds <- matrix(rnorm(p * (K - 1), sd = 0.5), p, K - 1)
interactions <- matrix(0, p, p)
interactions[lower.tri(interactions)] <- rnorm(p * (p - 1) / 2, sd = 0.05)
interactions <- interactions + t(interactions)

updates <- n * p * iterations
exponents <- rnorm(updates * (K - 1))

timing <- bench::mark(
    gibbs = pel("cpp_gibbs_sampler_omrf", thresholds, interactions, rep(K, p), n, p,
                iterations, NULL, FALSE),
    exp_floor = exp(exponents),
    iterations = 3, check = FALSE, memory = FALSE, filter_gc = FALSE
)
gibbs_time <- as.numeric(timing$median[1])
floor_time <- as.numeric(timing$median[2])
cat(sprintf("Gibbs simulation: n = %d, p = %d, K = %d, %d iterations (%.0f cell updates)\n",
            n, p, K, iterations, updates))
cat(sprintf("  time %.3f s, %.1f million cell updates per second\n", gibbs_time,
            updates / gibbs_time / 1e6))
cat(sprintf("  exp() floor: %.3f s for %.0f exp calls (%d per update)\n", floor_time,
            updates * (K - 1), K - 1))
cat(sprintf("  ratio time per update / floor per update: %.2f (aim: at most 3)\n",
            gibbs_time / floor_time))
