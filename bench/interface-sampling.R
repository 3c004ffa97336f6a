# Sampling sections of the R interface's benchmark (sourced by bench/interface.R, or run on its
# own from the package root after installing pelmora:  Rscript bench/interface-sampling.R
# [ess] [parallel] [overhead]).
# Each section prints its figures as ratios measured in this one run.
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})
source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper

bfi_items <- function() as.matrix(psychTools::bfi[, 1:10])

# ---------------------------------------------------------------------------------------------
# Section: effective sample size per second with the defaults
# One chain of 2,000 kept draws (one in two of 4,000 iterations) after 1,000 warm-up iterations
# on bfi items 1-10 (95 parameters); the clock covers the fit, the warm-up and the sampling.
# Aim: smallest interaction bulk ESS at least 10% of the kept draws and at least 20 per second.
# ---------------------------------------------------------------------------------------------
ess_section <- function() {
    data <- suppressMessages(omrf_data(bfi_items()))
    rows <- lapply(c("pseudo", "calibrated"), function(method) {
        started <- proc.time()[["elapsed"]]
        samples <- omrf_sample(data, method = method, chains = 1L, seed = 1, progress = FALSE)
        seconds <- proc.time()[["elapsed"]] - started
        table <- summary(samples)
        ess <- min(table$ess_bulk[grepl("--", rownames(table))])
        data.frame(method = method, acceptance = round(samples$acceptance, 3),
                   min_interaction_ess = round(ess), ess_share = round(ess / 2000, 3),
                   seconds = round(seconds, 1), ess_per_second = round(ess / seconds, 1))
    })
    cat("\nSmallest interaction bulk ESS with the defaults, bfi items 1-10, one chain\n")
    print(do.call(rbind, rows), row.names = FALSE)
    ceiling <- mala_ceiling(d = 95, watched = 45)
    cat("\nThe same share for an ideal chain of the same kernel: Langevin proposals with a",
        "Metropolis correction on an exactly normal, perfectly whitened target of 95",
        "dimensions (the best the calibrated chain can approach), smallest of 45 coordinates,",
        "2,000 unthinned iterations after 1,000, mean of 3 seeds, by fixed step size:\n",
        fill = 92)
    print(ceiling, row.names = FALSE)
    best <- ceiling[which.max(ceiling$smallest_share), ]
    cat(sprintf("Best over step sizes: %.3f of the iterations at acceptance %.2f, below the 10%% aim; the defaults keep\none in two iterations (thin = 2), which nearly doubles the share of the kept draws.\n",
                best$smallest_share, best$acceptance))
}

# Metropolis-adjusted Langevin chains on N(0, I_d) with a fixed step size h (proposal
# (1 - h/2) x + sqrt(h) z), a small re-computation in R: the smallest bulk ESS share over the
# first `watched` coordinates, averaged over seeds, for each step size.
mala_ceiling <- function(d, watched, kept = 2000, warmup = 1000,
                         steps = seq(0.3, 1.1, by = 0.1), seeds = 1:3) {
    one_run <- function(h, seed) {
        set.seed(seed)
        x <- stats::rnorm(d)
        out <- matrix(0, kept, watched)
        accepted <- 0
        for (i in seq_len(warmup + kept)) {
            mean_x <- (1 - h / 2) * x
            y <- mean_x + sqrt(h) * stats::rnorm(d)
            mean_y <- (1 - h / 2) * y
            log_ratio <- (sum(x^2) - sum(y^2)) / 2 +
                (sum((y - mean_x)^2) - sum((x - mean_y)^2)) / (2 * h)
            if (log(stats::runif(1)) < log_ratio) {
                x <- y
                if (i > warmup) accepted <- accepted + 1
            }
            if (i > warmup) out[i - warmup, ] <- x[seq_len(watched)]
        }
        c(accepted / kept, min(apply(out, 2, posterior::ess_bulk)) / kept)
    }
    do.call(rbind, lapply(steps, function(h) {
        runs <- rowMeans(sapply(seeds, function(seed) one_run(h, seed)))
        data.frame(step = h, acceptance = round(runs[1], 3), smallest_share = round(runs[2], 3))
    }))
}

# ---------------------------------------------------------------------------------------------
# Section: chains on two cores
# Four chains of "calibrated" on p = 10, K = 5, n = 2,000 under plan(multisession, workers = 2)
# against plan(sequential); workers are started and have loaded the package before the clock runs.
# Aim: at least 1.7x faster in wall clock.
# ---------------------------------------------------------------------------------------------
parallel_section <- function() {
    interactions <- matrix(0, 10, 10)
    interactions[lower.tri(interactions)] <- rep(c(0.3, 0, -0.15, 0, 0.2), 9)
    interactions <- interactions + t(interactions)
    codes <- omrf_simulate(2000, interactions, matrix(c(0.5, 0, -0.5, -1.5), 10, 4,
                                                     byrow = TRUE), iter = 200, seed = 1)
    fit <- omrf_fit(codes)
    run <- function() omrf_sample(fit, chains = 4L, seed = 1, progress = FALSE)
    # What the machine itself gives: four equal pieces of pure arithmetic (products of
    # 100 x 100 matrices, in cache) through the same plans. A shared virtual machine can hand
    # out cores of unequal speed; this ratio is the ceiling for the chains.
    arithmetic <- function() {
        future.apply::future_lapply(1:4, function(i) {
            x <- matrix(seq_len(1e4) / 1e4, 100)
            for (k in 1:1500) x <- x %*% x / 100
            sum(x)
        }, future.seed = TRUE)
    }
    # Five runs each: on a shared 2-core machine a single run can lose a second to a
    # neighbour, so the median and the best run are both shown.
    future::plan(future::sequential)
    sequential <- mark(run(), iterations = 5, check = FALSE, memory = FALSE)
    sequential_arithmetic <- mark(arithmetic(), iterations = 5, check = FALSE, memory = FALSE)
    future::plan(future::multisession, workers = 2L)
    run()  # the workers load the package once, as they would in any session
    multisession <- mark(run(), iterations = 5, check = FALSE, memory = FALSE)
    multisession_arithmetic <- mark(arithmetic(), iterations = 5, check = FALSE, memory = FALSE)
    future::plan(future::sequential)
    speed_up <- function(a, b, what) as.numeric(a[[what]]) / as.numeric(b[[what]])
    cat(sprintf("\n4 chains of \"calibrated\", p = 10, K = 5, n = 2000: sequential %.2f s, multisession (2 workers) %.2f s (medians of 5), speed-up %.2fx; best runs %.2f s and %.2f s, %.2fx (aim >= 1.7x)\n",
                as.numeric(sequential$median), as.numeric(multisession$median),
                speed_up(sequential, multisession, "median"),
                as.numeric(sequential$min), as.numeric(multisession$min),
                speed_up(sequential, multisession, "min")))
    cat(sprintf("Pure arithmetic through the same plans, the machine's ceiling: %.2fx (median), %.2fx (best)\n",
                speed_up(sequential_arithmetic, multisession_arithmetic, "median"),
                speed_up(sequential_arithmetic, multisession_arithmetic, "min")))
}

# ---------------------------------------------------------------------------------------------
# Section: the interface's overhead per chain
# omrf_sample() for one chain on a fit against the bare compiled call it makes (same factors,
# schedule and step size: 2,000 draws kept from 4,000 iterations), on bfi items 1-10.
# Aim: at most 5% extra.
# ---------------------------------------------------------------------------------------------
overhead_section <- function() {
    fit <- suppressMessages(omrf_fit(bfi_items()))
    estimate <- unname(coef(fit))
    factor <- chol(unname(fit$derivatives$hessian))
    d <- length(estimate)
    p <- fit$prior
    bare <- function() {
        set.seed(1)
        pel("cpp_core_sampler", fit$data$codes, estimate,
              as.integer(fit$data$num_categories), estimate, factor, diag(d), 4000L, 900L, 100L,
              2.7 / d^(1 / 3), p$threshold_alpha, p$threshold_beta, p$interaction_location,
              p$interaction_scale, FALSE, FALSE)
    }
    interface <- function() omrf_sample(fit, chains = 1L, seed = 1, progress = FALSE)
    # Interleaved, so that a machine whose speed drifts over the run charges both alike.
    elapsed <- function(f) system.time(f())[["elapsed"]]
    timing <- t(replicate(5, c(bare = elapsed(bare), interface = elapsed(interface))))
    medians <- apply(timing, 2, stats::median)
    cat(sprintf("\nOne chain on bfi items 1-10 (medians of 5 interleaved runs): bare routine %.2f s, omrf_sample %.2f s, overhead %+.1f%% (aim <= 5%%)\n",
                medians[["bare"]], medians[["interface"]],
                100 * (medians[["interface"]] / medians[["bare"]] - 1)))
}

# Sections by name when run on its own (Rscript bench/interface-sampling.R parallel); all of
# them when sourced by bench/interface.R.
sampling_sections <- if (sys.nframe() == 0L) commandArgs(trailingOnly = TRUE) else character()
if (length(sampling_sections) == 0L) sampling_sections <- c("ess", "parallel", "overhead")
if ("ess" %in% sampling_sections) ess_section()
if ("parallel" %in% sampling_sections) parallel_section()
if ("overhead" %in% sampling_sections) overhead_section()
