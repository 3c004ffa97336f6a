# Cost of the full-likelihood samplers against the primitives they are built from, measured
# in one run: the exact gradient against two matrix-vector products over all patterns, and
# a DMH iteration per Gibbs cell update against the Gibbs simulator's cell update.
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})
pel <- function(routine, ...) .Call(paste0("_pelmora_", routine), ..., PACKAGE = "pelmora")
seconds <- function(mark) as.numeric(mark$median)
set.seed(1)

p <- 8
K <- rep(4L, p)
T <- sum(K - 1)
d <- T + p * (p - 1) / 2
theta <- c(rnorm(T, -0.5, 0.3), rnorm(d - T, 0, 0.1))
thresholds <- matrix(theta[seq_len(T)], p, 3, byrow = TRUE)
sigma <- matrix(0, p, p)
sigma[lower.tri(sigma)] <- theta[-seq_len(T)]
sigma <- sigma + t(sigma)
X <- pel("cpp_gibbs_sampler_omrf", thresholds, sigma, K, 500L, p, 20L, NULL, FALSE)$X

# --- exact gradient: one sampler iteration is one exact gradient plus O(d^2) kernel work.
patterns <- as.matrix(expand.grid(rep(list(0:3), p)))
Z <- pel("cpp_build_permutations_stats", patterns, d, T, K)
exact_run <- function(iterations) {
    pel("cpp_exact_sampler", X, theta, K, Z, iterations, 0L, 1L, 0.01, 1, 1, 0, 2.5,
        FALSE, FALSE)
}
short <- 2L
long <- 42L
marks <- bench::mark(exact_run(short), exact_run(long), check = FALSE, min_iterations = 5)
exact_per_iteration <- (seconds(marks[2, ]) - seconds(marks[1, ])) / (long - short)

Zt <- t(Z)
probabilities <- runif(nrow(Z))
reference <- bench::mark({
    crossprod(Zt, theta)
    crossprod(Z, probabilities)
}, check = FALSE, min_iterations = 20)
two_products <- seconds(reference)

cat(sprintf("exact gradient, %d patterns x %d parameters\n", nrow(Z), d))
cat(sprintf("  sampler iteration:            %8.3f ms\n", 1e3 * exact_per_iteration))
cat(sprintf("  two crossprod() mat-vecs in R: %8.3f ms\n", 1e3 * two_products))
cat(sprintf("  ratio (aim <= 1.5):            %8.2f\n\n", exact_per_iteration / two_products))

# --- DMH: per iteration num_aux_samples x num_gibbs_sweeps x p cell updates.
num_aux <- 100L
sweeps <- 10L
dmh_run <- function(iterations) {
    pel("cpp_dmh_sampler", X, theta, K, iterations, 0L, num_aux, sweeps, 1L, 0.01,
        1, 1, 0, 2.5, FALSE, FALSE)
}
marks <- bench::mark(dmh_run(short), dmh_run(long), check = FALSE, min_iterations = 5)
dmh_per_cell <- (seconds(marks[2, ]) - seconds(marks[1, ])) /
    ((long - short) * num_aux * sweeps * p)

n <- 1000L
gibbs_iterations <- 50L
gibbs <- bench::mark(
    pel("cpp_gibbs_sampler_omrf", thresholds, sigma, K, n, p, gibbs_iterations, NULL, FALSE),
    check = FALSE, min_iterations = 5)
gibbs_per_cell <- seconds(gibbs) / (n * p * gibbs_iterations)

cat(sprintf("DMH, %d auxiliary rows x %d sweeps x %d variables per iteration\n",
            num_aux, sweeps, p))
cat(sprintf("  DMH per Gibbs cell update:     %8.1f ns\n", 1e9 * dmh_per_cell))
cat(sprintf("  Gibbs simulator per cell:      %8.1f ns\n", 1e9 * gibbs_per_cell))
cat(sprintf("  ratio (aim <= 1.5):            %8.2f\n", dmh_per_cell / gibbs_per_cell))
