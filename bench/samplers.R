# Speed of the posterior samplers. Run from the package root after installing pelmora:
#   Rscript bench/samplers.R
# Each section prints its figures as ratios measured in this one run.
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})

source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper

# n_u distinct rows of p variables with K categories each, in a data set of 2 n_u rows.
distinct_data <- function(n_u, p, K, seed) {
    set.seed(seed)
    rows <- unique(matrix(sample.int(K, 3 * n_u * p, replace = TRUE) - 1, ncol = p))
    rows <- rows[seq_len(n_u), , drop = FALSE]
    rows[c(seq_len(n_u), sample.int(n_u, n_u, replace = TRUE)), , drop = FALSE]
}

seconds <- function(mark) as.numeric(mark$median)

# ---------------------------------------------------------------------------------------------
# Section: cpp_pseudo_sampler
# Per-iteration time against one pass of cpp_npseudologlik_draws over the same data (its cost
# per draw is one evaluation of every full conditional, as is the sampler's gradient pass).
# Aim: at most 2x, and linear growth in the number of distinct rows.
# ---------------------------------------------------------------------------------------------
pseudo_sampler_section <- function() {
    K <- 5
    has_draws <- is.loaded("_pelmora_cpp_npseudologlik_draws", PACKAGE = "pelmora")
    rows <- list()
    for (p in c(10, 30)) {
        for (n_u in c(100, 1000, 10000)) {
            X <- distinct_data(n_u, p, K, seed = n_u + p)
            categories <- rep(K, p)
            d <- p * (K - 1) + p * (p - 1) / 2
            set.seed(1)
            pars <- c(rep(-0.5, p * (K - 1)), rnorm(p * (p - 1) / 2, 0, 0.02))
            # Setup (de-duplication, statistics, first gradient) is paid once per call: timing a
            # long and a short call and dividing the difference leaves the loop alone.
            long <- max(40, round(4e6 / (n_u * p)))
            short <- long %/% 4
            sampler_time <- function(total) {
                seconds(bench::mark(
                    pel("cpp_pseudo_sampler", X, pars, categories, total - 10, 5, 5, 0.01, 1, 1, 0, 2.5,
                        FALSE, FALSE),
                    min_iterations = 3, check = FALSE, filter_gc = FALSE))
            }
            per_iteration <- (sampler_time(long) - sampler_time(short)) / (long - short)
            per_draw <- NA_real_
            if (has_draws) {
                draws_time <- function(D) {
                    draws <- matrix(pars, d, D)
                    seconds(bench::mark(pel("cpp_npseudologlik_draws", draws, X, categories, TRUE, 1, 1, 0, 2.5),
                                        min_iterations = 3, check = FALSE, filter_gc = FALSE))
                }
                per_draw <- (draws_time(40) - draws_time(10)) / 30
            }
            rows[[length(rows) + 1]] <- data.frame(
                p = p, d = d, n_u = n_u,
                ms_per_iteration = 1e3 * per_iteration,
                ms_per_draw = 1e3 * per_draw,
                ratio_to_draws = per_iteration / per_draw)
        }
    }
    out <- do.call(rbind, rows)
    out$growth_vs_previous_n_u <- ave(out$ms_per_iteration, out$p, FUN = function(t) c(NA, t[-1] / t[-length(t)]))
    cat("\n== cpp_pseudo_sampler: per-iteration time (K = 5) ==\n")
    if (!has_draws) cat("(cpp_npseudologlik_draws is not registered in this build: no ratio)\n")
    print(format(out, digits = 3), row.names = FALSE)
    cat("ratio_to_draws: sampler iteration / one cpp_npseudologlik_draws draw (aim <= 2)\n")
    cat("growth_vs_previous_n_u: time ratio for 10x more distinct rows (linear = 10)\n")
    invisible(out)
}

# ---------------------------------------------------------------------------------------------
# Section: cpp_core_sampler and cpp_adacore_sampler
# Per-iteration time in the retained phase against cpp_pseudo_sampler on the same data
# (aim: at most 1.2x), and the time of one target rescaling at n_u = 2,000, p = 20, K = 5
# against R's tcrossprod() of a 270 x 2,000 matrix, the rank-2,000 product behind the score
# variability alone (aim: at most 1.3x), and the cost of a warm-up iteration of the adaptive
# core sampler (with its rescaling tests) against a retained one at 25 items.
# ---------------------------------------------------------------------------------------------
core_samplers_section <- function() {
    K <- 5
    # The fastest of several runs: on a shared machine it is the least disturbed one.
    fastest <- function(mark) as.numeric(mark$min)
    augment <- function(X) {
        pairs <- which(lower.tri(diag(ncol(X))), arr.ind = TRUE)
        cbind(X, 2 * X[, pairs[, 1], drop = FALSE] * X[, pairs[, 2], drop = FALSE])
    }
    triangular <- function(d, upper) {
        M <- diag(d)
        M[if (upper) upper.tri(M) else lower.tri(M)] <- rnorm(d * (d - 1) / 2, 0, 0.01)
        M
    }
    rows <- list()
    for (p in c(10, 30)) {
        n_u <- 1000
        X <- distinct_data(n_u, p, K, seed = n_u + p)
        Xa <- augment(X)
        categories <- rep(K, p)
        d <- p * (K - 1) + p * (p - 1) / 2
        set.seed(1)
        pars <- c(rep(-0.5, p * (K - 1)), rnorm(p * (p - 1) / 2, 0, 0.02))
        U <- triangular(d, TRUE)
        L <- triangular(d, FALSE)
        calls <- list(
            pseudo = function(n) pel("cpp_pseudo_sampler", X, pars, categories, n, 5, 5, 0.001,
                                     1, 1, 0, 2.5, FALSE, FALSE),
            core = function(n) pel("cpp_core_sampler", X, pars, categories, pars, U, L, n, 5, 5,
                                   0.001, 1, 1, 0, 2.5, FALSE, FALSE),
            adacore = function(n) pel("cpp_adacore_sampler", Xa, pars, categories, pars, n, 5, 5,
                                      0.001, 1, 1, 0, 2.5, FALSE, FALSE))
        # Warm-up, burn-in and setup are the same in a long and a short call (the same seed
        # makes even the warm-up's rescalings the same); the difference leaves retained
        # iterations alone.
        long <- max(60, round(4e6 / (n_u * p)))
        short <- long %/% 4
        per_iteration <- sapply(calls, function(run) {
            t_long <- fastest(bench::mark({set.seed(3); run(long)}, min_iterations = 5, check = FALSE, filter_gc = FALSE))
            t_short <- fastest(bench::mark({set.seed(3); run(short)}, min_iterations = 5, check = FALSE, filter_gc = FALSE))
            (t_long - t_short) / (long - short)
        })
        rows[[length(rows) + 1]] <- data.frame(
            p = p, d = d, n_u = n_u,
            ms_pseudo = 1e3 * per_iteration[["pseudo"]],
            ms_core = 1e3 * per_iteration[["core"]],
            ms_adacore = 1e3 * per_iteration[["adacore"]],
            core_ratio = per_iteration[["core"]] / per_iteration[["pseudo"]],
            adacore_ratio = per_iteration[["adacore"]] / per_iteration[["pseudo"]])
    }
    cat("\n== cpp_core_sampler, cpp_adacore_sampler: retained-phase time per iteration (K = 5) ==\n")
    print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
    cat("core_ratio, adacore_ratio: against cpp_pseudo_sampler on the same data (aim <= 1.2)\n")

    # One rescaling. From far off the mode the drift overshoots and proposals are rejected
    # while their gradients stay finite, so after the preconditioner's initialisation at
    # iteration 2 the drift test fires in almost every warm-up iteration; a run of as many
    # iterations without rescaling tests (burn-in plus warm-up of 2) is subtracted, leaving
    # the rescalings and the gradient refresh that follows each.
    # Augmented distinct rows and a start near zero for the adaptive core sampler.
    adacore_case <- function(p, data_seed, pars_seed) {
        X <- augment(distinct_data(n_u, p, K, seed = data_seed))
        set.seed(pars_seed)
        list(X = X, categories = rep(K, p),
             pars = c(rep(-0.5, p * (K - 1)), rnorm(p * (p - 1) / 2, 0, 0.02)))
    }
    n_u <- 2000
    case <- adacore_case(20, 7, 2)
    X <- case$X
    categories <- case$categories
    pars <- case$pars
    warm <- 22
    with_tests <- function() pel("cpp_adacore_sampler", X, pars, categories, pars, 1, warm, 2, 1e-4,
                                 1, 1, 0, 2.5, FALSE, FALSE)
    without_tests <- function() pel("cpp_adacore_sampler", X, pars, categories, pars, warm + 1, 1, 1,
                                    1e-4, 1, 1, 0, 2.5, FALSE, FALSE)
    rescalings <- with_tests()$counter_update
    stopifnot(rescalings > 0, without_tests()$counter_update == 0)
    M <- matrix(rnorm(270 * 2000), 270)
    marks <- bench::mark(with_tests(), without_tests(), tcrossprod(M), min_iterations = 5,
                         check = FALSE, filter_gc = FALSE)
    t <- fastest(marks)
    per_rescaling <- (t[1] - t[2]) / rescalings
    cat("\n== target rescaling at n_u = 2000, p = 20, K = 5 (d = 270) ==\n")
    cat(sprintf("one rescaling: %.1f ms (from %d rescalings); tcrossprod(270 x 2000): %.1f ms; ratio %.2f (aim <= 1.3)\n",
                1e3 * per_rescaling, as.integer(rescalings), 1e3 * t[3], per_rescaling / t[3]))
    # What the outputs cost beyond J itself, with the same BLAS and LAPACK: J = R'R, the
    # sandwich precision W'W with W = R^-T H, the reversed Cholesky factor of the precision,
    # its triangular inverse and L L' (both inside chol2inv), the Cholesky factor of H and
    # its inverse (a triangular solve here). A sampler runs on one thread, so J (the floor
    # itself) plus these steps bound the ratio from below.
    J <- tcrossprod(M) + diag(270)
    H <- tcrossprod(matrix(rnorm(270 * 600), 270)) + diag(270)
    reversed <- 270:1
    factor_steps <- function() {
        W <- backsolve(chol(J), H, transpose = TRUE)
        R <- chol(crossprod(W)[reversed, reversed])
        chol2inv(R)
        backsolve(chol(H), diag(270))
    }
    steps <- fastest(bench::mark(factor_steps(), min_iterations = 5, check = FALSE,
                                 filter_gc = FALSE))
    cat(sprintf("its factor steps alone: %.1f ms = %.2f x the floor, so one rescaling costs at least %.2f x the floor on one thread\n",
                1e3 * steps, steps / t[3], 1 + steps / t[3]))

    # Warm-up against retained iterations at p = 25 (d = 400), n_u = 2,000: runs of the same
    # length, all warm-up or all retained, less a run of setup alone.
    case <- adacore_case(25, 9, 4)
    X <- case$X
    categories <- case$categories
    pars <- case$pars
    warm <- 40
    run <- function(iterations, burnin, warmup) {
        set.seed(5)
        pel("cpp_adacore_sampler", X, pars, categories, pars, iterations, burnin, warmup, 1e-4,
            1, 1, 0, 2.5, FALSE, FALSE)
    }
    rescalings <- run(1, warm, 2)$counter_update
    marks <- bench::mark(run(1, warm, 2), run(warm + 1, 1, 1), run(1, 1, 1), min_iterations = 3,
                         check = FALSE, filter_gc = FALSE)
    t <- fastest(marks)
    cat(sprintf("adaptive core sampler, p = 25, n_u = 2000: warm-up iteration %.1f ms (%d rescalings in %d), retained %.2f ms, ratio %.1f\n",
                1e3 * (t[1] - t[3]) / warm, as.integer(rescalings), warm,
                1e3 * (t[2] - t[3]) / warm, (t[1] - t[3]) / (t[2] - t[3])))
    invisible(NULL)
}

# ---------------------------------------------------------------------------------------------
# Section: cpp_exact_sampler and cpp_dmh_sampler
# The exact sampler's iteration (one exact gradient plus O(d^2) kernel work) at 8 variables with
# 4 categories (65,536 patterns) against two R crossprod() matrix-vector products of the same
# sizes (aim: at most 1.5x); a DMH iteration per Gibbs cell update against the cell update of
# cpp_gibbs_sampler_omrf (aim: at most 1.5x).
# ---------------------------------------------------------------------------------------------
full_likelihood_section <- function() {
    cat("\n== cpp_exact_sampler, cpp_dmh_sampler ==\n")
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
    invisible(NULL)
}

# Sections to run: pseudo, core, full (all by default), e.g. Rscript bench/samplers.R core
sections <- commandArgs(trailingOnly = TRUE)
if (length(sections) == 0) sections <- c("pseudo", "core", "full")
if ("pseudo" %in% sections) pseudo_sampler_section()
if ("core" %in% sections) core_samplers_section()
if ("full" %in% sections) full_likelihood_section()
