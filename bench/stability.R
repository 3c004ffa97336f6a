# Case-dropping stability on the bfi items: wall time of the whole routine (bootstrap, CS
# coefficients, centrality) under plan(multisession) on two workers, against the aims, and the
# cost of one replicate against one fit. Run from the package root after installing pelmora:
#   Rscript bench/stability.R [share]
# `share` (default 1) scales the replicate counts down on a busy machine; the times are then
# also extrapolated to the full counts, and the printout says so.
suppressPackageStartupMessages(library(pelmora))

args <- commandArgs(trailingOnly = TRUE)
share <- if (length(args) > 0L) as.numeric(args[1]) else 1
stopifnot(is.finite(share), share > 0, share <= 1)
items <- psychTools::bfi[, 1:25]

# ---------------------------------------------------------------------------------------------
# Section: one replicate against one fit
# The full-data fit from zero, and replicates at the middle drop level (half the cases), which
# start from the full-data estimate, timed sequentially in this process (CPU seconds, which a
# busy machine disturbs less than the wall clock).
# ---------------------------------------------------------------------------------------------
replicate_cost <- function(p, count = 20L) {
    fit <- suppressMessages(omrf_fit(items[, seq_len(p)]))
    started <- proc.time()[["user.self"]]
    for (k in 1:3) omrf_fit(fit$data)
    fit_cpu <- (proc.time()[["user.self"]] - started) / 3
    problem <- pelmora:::bootstrap_problem(fit, "nonparametric", 1L)
    set.seed(1)
    levels <- round((1 - seq(0.1, 0.9, 0.1)) * nrow(fit$data$codes))
    started <- proc.time()[["user.self"]]
    for (k in seq_len(count)) pelmora:::case_drop_replicate(problem, levels[(k - 1) %% 9 + 1])
    per_replicate <- (proc.time()[["user.self"]] - started) / count
    data.frame(items = p, n = nrow(fit$data$codes), fit_seconds = round(as.numeric(fit_cpu), 3),
               replicate_cpu_seconds = round(per_replicate, 3),
               ratio = round(per_replicate / as.numeric(fit_cpu), 2))
}

# ---------------------------------------------------------------------------------------------
# Section: the whole routine under plan(multisession, workers = 2)
# Aims: 17 items, 2,500 replicates over nine drop levels, within 120 s; 25 items, 1,000
# replicates, within 180 s. The clock covers the bootstrap (workers started beforehand), the
# CS coefficients of edges, strength and expected influence, and the centrality table.
# ---------------------------------------------------------------------------------------------
routine <- function(p, B, aim) {
    fit <- suppressMessages(omrf_fit(items[, seq_len(p)]))
    B_run <- max(9L, as.integer(round(B * share)))
    started <- proc.time()[["elapsed"]]
    boot <- omrf_bootstrap(fit, type = "case_drop", B = B_run, seed = 1)
    boot_seconds <- proc.time()[["elapsed"]] - started
    stability <- omrf_stability(boot)
    seconds <- proc.time()[["elapsed"]] - started
    full <- seconds * B / B_run
    cat(sprintf("\n%d items (n = %d), %d replicates: bootstrap %.1f s, with CS coefficients %.1f s",
                p, boot$nobs, B_run, boot_seconds, seconds))
    if (B_run < B) cat(sprintf("; extrapolated to %d replicates: %.0f s", B, full))
    cat(sprintf(" (aim %d s: %s)\n", aim, if (full <= aim) "met" else "not met"))
    cat(sprintf("  failed %d, succeeded without a category of the full data %d\n",
                nrow(boot$failed), nrow(boot$absent)))
    print(round(stability$cs, 2))
}

cat(sprintf("Load average when starting: %s (2 cores)\n",
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat("\nOne replicate against one fit (sequential, CPU seconds; replicates at the nine levels in turn)\n")
print(rbind(replicate_cost(17), replicate_cost(25)), row.names = FALSE)

old_plan <- future::plan(future::multisession, workers = 2)
invisible(future::value(future::future(NULL)))  # start the workers outside the clock
if (share < 1) cat(sprintf("\nReplicate counts scaled by %s for a busy machine\n", format(share)))
routine(17, 2500, 120)
routine(25, 1000, 180)
future::plan(old_plan)
