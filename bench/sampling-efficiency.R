# Efficiency of omrf_sample()'s default sampler at 10 and 25 items, against its Langevin
# chain and against the peer's NUTS sampler, with the calibration checks that must not move.
# Run from the package root after installing pelmora:
#   Rscript bench/sampling-efficiency.R [defaults] [peer] [kernels] [exact]
# (no argument runs every section). The peer, bgms, is looked for in /tmp/peerlib (installed
# from CRAN for the benchmark only); without it its section says so and reports ours alone.
# Each section prints its figures as ratios measured in this one run.
suppressPackageStartupMessages(library(pelmora))
if (dir.exists("/tmp/peerlib")) .libPaths(c("/tmp/peerlib", .libPaths()))

bfi_items <- function(p) as.matrix(psychTools::bfi[, seq_len(p)])

# Wall clock and the CPU time of this process (which, on a machine shared with other jobs,
# is what the wall clock of a one-chain run would be on an idle core).
elapsed <- function(expr) {
    started <- proc.time()
    value <- force(expr)
    used <- proc.time() - started
    list(value = value, seconds = used[["elapsed"]],
         cpu = used[["user.self"]] + used[["sys.self"]])
}

cat(sprintf("Load average at the start: %s\n", paste(scan("/proc/loadavg", what = "", n = 3,
                                                          quiet = TRUE), collapse = " ")))

# Smallest bulk ESS over the interactions of an iterations x chains x parameters array.
min_interaction_ess <- function(draws) {
    interactions <- grep("--", dimnames(draws)[[3]], fixed = TRUE)
    min(vapply(interactions, function(j) posterior::ess_bulk(draws[, , j]), numeric(1)))
}

# ---------------------------------------------------------------------------------------------
# Section: defaults
# All 25 bfi items (425 parameters), the defaults, 4 chains on 2 workers (plan(multisession)),
# the clock covering the fit, the kernel check and the chains.
# Aims: every R-hat <= 1.01, every bulk and tail ESS >= 400 in total, wall clock <= 60 s.
# ---------------------------------------------------------------------------------------------
defaults_section <- function() {
    future::plan(future::multisession, workers = 2L)
    on.exit(future::plan(future::sequential))
    # Start the workers before the clock: a session pays that once, not per call.
    invisible(future::value(future::future(NULL)))
    run <- elapsed(omrf_sample(bfi_items(25), seed = 1, progress = FALSE))
    table <- summary(run$value)
    cat("\nDefaults on all 25 bfi items, 4 chains, 2 workers\n")
    print(data.frame(kernel = run$value$kernel, max_rhat = round(max(table$rhat), 4),
                     min_ess_bulk = round(min(table$ess_bulk)),
                     min_ess_tail = round(min(table$ess_tail)),
                     wall_seconds = round(run$seconds, 1),
                     ess_vs_aim = round(min(table$ess_bulk, table$ess_tail) / 400, 2),
                     wall_vs_aim = round(run$seconds / 60, 2)), row.names = FALSE)
}

# ---------------------------------------------------------------------------------------------
# Section: peer
# Smallest interaction bulk ESS per second of wall clock (fit, warm-up and sampling
# included), one chain with the defaults, against bgms::bgm() with its defaults and one chain.
# Aim: at least 10 times the peer on bfi 10 and 25 items.
# ---------------------------------------------------------------------------------------------
peer_section <- function() {
    have_peer <- requireNamespace("bgms", quietly = TRUE)
    # PEER_ITEMS=25 runs one size only (the peer takes long at 25 items).
    sizes <- as.integer(strsplit(Sys.getenv("PEER_ITEMS", "10,25"), ",")[[1]])
    rows <- lapply(sizes, function(p) {
        x <- bfi_items(p)
        ours <- elapsed(omrf_sample(x, chains = 1L, seed = 1, progress = FALSE))
        ess <- min_interaction_ess(ours$value$draws)
        row <- data.frame(items = p, ours_ess = round(ess), ours_seconds = round(ours$seconds, 1),
                          ours_cpu = round(ours$cpu, 1),
                          ours_ess_per_s = round(ess / ours$seconds, 1))
        if (have_peer) {
            complete <- stats::na.omit(x)
            peer <- elapsed(suppressMessages(suppressWarnings(run_peer(complete))))
            peer_ess <- min_interaction_ess(peer_interaction_draws(peer$value))
            row$peer_ess <- round(peer_ess)
            row$peer_seconds <- round(peer$seconds, 1)
            row$peer_cpu <- round(peer$cpu, 1)
            row$peer_ess_per_s <- signif(peer_ess / peer$seconds, 3)
            row$ratio <- signif((ess / ours$seconds) / (peer_ess / peer$seconds), 3)
        }
        row
    })
    cat("\nSmallest interaction bulk ESS per second, one chain, defaults (aim: ratio >= 10)\n")
    print(do.call(rbind, rows), row.names = FALSE)
    if (!have_peer) cat("bgms is not installed in /tmp/peerlib yet: the peer's figures are pending.\n")
}

# bgms::bgm() with its defaults but one chain, quiet and seeded where this version allows.
run_peer <- function(x) {
    known <- names(formals(bgms::bgm))
    args <- list(x = x)
    if ("chains" %in% known) args$chains <- 1L
    if ("display_progress" %in% known) args$display_progress <- "none"
    if ("seed" %in% known) args$seed <- 1L
    do.call(bgms::bgm, args)
}

# The peer's interaction draws as an iterations x 1 x interactions array named like ours.
peer_interaction_draws <- function(fit) {
    draws <- fit$raw_samples$pairwise
    if (is.list(draws)) draws <- draws[[1]]
    if (!is.matrix(draws)) {
        stop("bgms stores its draws differently in this version: adapt peer_interaction_draws().",
             call. = FALSE)
    }
    array(draws, c(nrow(draws), 1L, ncol(draws)),
          dimnames = list(NULL, NULL, paste0("pair", seq_len(ncol(draws)), "--")))
}

# ---------------------------------------------------------------------------------------------
# Section: kernels
# The independence sampler against the Langevin chain on bfi 10 and 25 items, one chain each
# with its own defaults; the ESS per second includes the fit.
# ---------------------------------------------------------------------------------------------
kernels_section <- function() {
    rows <- list()
    for (p in c(10L, 25L)) {
        fit <- suppressMessages(omrf_fit(bfi_items(p)))
        for (kernel in c("independence", "langevin")) {
            run <- elapsed(suppressWarnings(omrf_sample(fit, chains = 1L, seed = 1,
                                                        progress = FALSE, kernel = kernel)))
            ess <- min_interaction_ess(run$value$draws)
            rows[[length(rows) + 1L]] <- data.frame(
                items = p, kernel = kernel, acceptance = round(run$value$acceptance, 3),
                min_interaction_ess = round(ess), seconds = round(run$seconds, 1),
                cpu = round(run$cpu, 1),
                ess_per_second = round(ess / run$seconds, 1))
        }
    }
    table <- do.call(rbind, rows)
    cat("\nKernels, one chain with each kernel's defaults (fit reused, not timed)\n")
    print(table, row.names = FALSE)
    speedup <- table$ess_per_second[table$kernel == "independence"] /
        table$ess_per_second[table$kernel == "langevin"]
    cat(sprintf("ESS per second, independence / Langevin: %s (10, 25 items)\n",
                paste(round(speedup, 1), collapse = ", ")))
}

# ---------------------------------------------------------------------------------------------
# Section: exact
# Calibrated interaction spreads against the exact posterior's on 8 binary items of
# psychTools::ability (complete cases), 4 chains of 2,000 draws each.
# Aim: every ratio within 0.9-1.1.
# ---------------------------------------------------------------------------------------------
exact_section <- function() {
    x <- stats::na.omit(as.matrix(psychTools::ability[, 1:8]))
    fit <- suppressMessages(omrf_fit(x))
    spread <- function(method) {
        s <- omrf_sample(fit, method = method, seed = 1, progress = FALSE)
        apply(as.matrix(s, pars = grep("--", names(coef(fit)), value = TRUE)), 2, stats::sd)
    }
    ratio <- spread("calibrated") / spread("exact")
    cat(sprintf("\nCalibrated / exact interaction sd on 8 binary ability items (n = %d, 28 interactions): range %.3f-%.3f, median %.3f (aim 0.9-1.1)\n",
                nrow(x), min(ratio), max(ratio), stats::median(ratio)))
}

sections <- list(defaults = defaults_section, peer = peer_section, kernels = kernels_section,
                 exact = exact_section)
chosen <- commandArgs(trailingOnly = TRUE)
if (length(chosen) == 0L) chosen <- names(sections)
for (name in chosen) sections[[name]]()
