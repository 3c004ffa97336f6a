# Speed of the posterior samplers. Run from the package root after installing pelmora:
#   Rscript bench/samplers.R
# Each section prints its figures as ratios measured in this one run.
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})

pel <- function(routine, ...) .Call(paste0("_pelmora_", routine), ..., PACKAGE = "pelmora")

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

pseudo_sampler_section()
