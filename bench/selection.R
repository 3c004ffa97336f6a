# Edge selection against exact answers, in simulation and on real data. Run from the package
# root after installing pelmora:
#   Rscript bench/selection.R [section ...]
# Sections (all by default):
#   exact        gaps to the exact likelihood's inclusion probabilities on 4-item models
#                (every graph, every response pattern), for the information used by default
#                and for the sandwich and pseudo-posterior versions; then harder 4-5 item
#                cases (n = 100 and 300, weak and strong interactions, up to 5 categories)
#   calibration  100 data sets from sparse networks (p = 8, K = 2-5, n = 200-2,000): observed
#                share of present edges per inclusion decile, false inclusions of "present"
#   bfi          all 25 psychTools::bfi items: time of fit plus selection, Monte Carlo errors
#   peer         the peer's spike-and-slab selection on the same bfi data and on part of the
#                calibration sets (needs bgms in a temporary library: PEER_LIB=/path)
suppressPackageStartupMessages(library(pelmora))
source("tests/testthat/helper-pelmora.R")
source("tests/testthat/helper-select.R")

args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args) > 0) args else c("exact", "calibration", "bfi", "peer")
peer_lib <- Sys.getenv("PEER_LIB", "/tmp/peerlib")


# Mean of the peer's edge-indicator draws over chains; its raw samples are a slot or an
# element depending on how its class system was loaded.
peer_indicator_means <- function(fit) {
    raw <- tryCatch(methods::slot(fit, "raw_samples"), error = function(e) NULL) %||%
        unclass(fit)[["raw_samples"]] %||% fit[["raw_samples"]]
    colMeans(do.call(rbind, raw$indicator))
}

`%||%` <- function(x, y) if (is.null(x)) y else x

timed <- function(expr) {
    started <- proc.time()[["elapsed"]]
    value <- force(expr)
    list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

# ---- Exact gaps -------------------------------------------------------------------------------

if ("exact" %in% sections) {
    cat("== Largest gap to the exact likelihood's inclusion probabilities (4 items, n = 500) ==\n")
    versions <- c(ours = "auto", simulated = "simulated", sandwich = "sandwich",
                  pseudo = "pseudo")
    rows <- list()
    for (model in c("binary", "mixed")) {
        K <- if (model == "binary") c(2, 2, 2, 2) else c(2, 3, 3, 4)
        for (seed in 1:8) {
            coded <- selection_case(K, 500, seed)
            if (any(coded$num_categories != K)) next
            fit <- omrf_fit(coded)
            set.seed(100 + seed)
            evidence <- exact_graph_evidence(coded$codes, K, fit$prior)
            for (edge_prior in c(0.5, 0.2)) {
                exact <- exact_inclusion(evidence, edge_prior)
                gaps <- vapply(versions, function(information) {
                    sel <- omrf_select(fit, edge_prior = edge_prior, information = information,
                                       seed = seed)
                    max(abs(sel$inclusion[lower.tri(sel$inclusion)] - exact))
                }, numeric(1))
                rows[[length(rows) + 1]] <- data.frame(model = model, seed = seed,
                                                       edge_prior = edge_prior, t(gaps))
            }
        }
    }
    table <- do.call(rbind, rows)
    print(table, digits = 3, row.names = FALSE)
    cat("\nLargest and median gap per version and edge prior:\n")
    print(stats::aggregate(cbind(ours, simulated, sandwich, pseudo) ~ model + edge_prior,
                           data = table, FUN = function(x) c(max = max(x), median = median(x))),
          digits = 2)
    cat("Share of cases within 0.05:\n")
    print(round(colMeans(table[, names(versions)] <= 0.05), 2))

    cat("\n== Harder cases: 5 items (or 4 with up to 5 categories), n = 100 and 300, weak and strong interactions ==\n")
    conditions <- expand.grid(model = c("binary5", "mixed5", "mixed4rare"), n = c(100, 300),
                              strength = c("weak", "strong"), stringsAsFactors = FALSE)
    rows <- list()
    for (r in seq_len(nrow(conditions))) {
        condition <- conditions[r, ]
        K <- switch(condition$model, binary5 = c(2, 2, 2, 2, 2), mixed5 = c(2, 3, 2, 3, 2),
                    mixed4rare = c(3, 4, 3, 5))
        strength <- if (condition$strength == "weak") c(0.1, 0.4) else c(0.5, 1.0)
        coded <- selection_case(K, condition$n, 1000 * r + 1, strength)
        if (any(coded$num_categories != K)) next
        fit <- omrf_fit(coded)
        set.seed(r)
        evidence <- exact_graph_evidence(coded$codes, K, fit$prior, draws = 4000)
        for (edge_prior in c(0.5, 0.2)) {
            exact <- exact_inclusion(evidence, edge_prior)
            gap <- function(information) {
                timed(omrf_select(fit, edge_prior = edge_prior, information = information,
                                  seed = 1))
            }
            ours <- gap("auto")
            sandwich <- gap("sandwich")
            lower <- lower.tri(ours$value$inclusion)
            rows[[length(rows) + 1]] <- data.frame(
                condition, edge_prior = edge_prior,
                ours = max(abs(ours$value$inclusion[lower] - exact)),
                sandwich = max(abs(sandwich$value$inclusion[lower] - exact)),
                seconds = ours$seconds)
        }
    }
    hard <- do.call(rbind, rows)
    print(hard, digits = 3, row.names = FALSE)
    cat(sprintf("Largest gap: ours %.4f, sandwich %.4f; cases within 0.05: ours %.2f, sandwich %.2f\n",
                max(hard$ours), max(hard$sandwich), mean(hard$ours <= 0.05),
                mean(hard$sandwich <= 0.05)))
}

# ---- Calibration in simulation ----------------------------------------------------------------

# Calibration holds when the data come from the prior the selection assumes: every edge
# present with probability 0.5, a present interaction drawn from the slab. The slab here is a
# Cauchy of scale 0.3 (redrawn beyond |2|, which would make items near-deterministic), and the
# selections use the same scale.
calibration_scale <- 0.3

draw_slab <- function(count) {
    out <- stats::rcauchy(count, 0, calibration_scale)
    while (any(big <- abs(out) > 2)) out[big] <- stats::rcauchy(sum(big), 0, calibration_scale)
    out
}

calibration_sets <- function(count) {
    lapply(seq_len(count), function(r) {
        set.seed(5000 + r)
        p <- 8L
        K <- sample(2:5, p, replace = TRUE)
        n <- sample(c(200L, 500L, 1000L, 2000L), 1)
        sigma <- matrix(0, p, p)
        lower <- which(lower.tri(sigma))
        present <- stats::runif(length(lower)) < 0.5
        sigma[lower[present]] <- draw_slab(sum(present))
        sigma <- sigma + t(sigma)
        thresholds <- lapply(K, function(k) stats::rnorm(k - 1, -0.3, 0.5))
        # A draw where an item shows a single category is drawn again.
        repeat {
            codes <- omrf_simulate(n, sigma, thresholds, iter = 200)
            if (all(apply(codes, 2, function(x) length(unique(x))) >= 2)) break
        }
        list(sigma = sigma, n = n, data = suppressWarnings(omrf_data(codes)))
    })
}

calibration_table <- function(inclusion, truth, verdict) {
    bins <- cut(inclusion, seq(0, 1, 0.1), include.lowest = TRUE)
    table <- stats::aggregate(data.frame(mean_probability = inclusion, share_present = truth),
                              list(bin = bins), mean)
    table$edges <- as.vector(table(bins)[as.character(table$bin)])
    list(table = table,
         false_inclusion = sum(verdict == "present" & !truth) / max(1, sum(verdict == "present")),
         present_verdicts = sum(verdict == "present"))
}

if ("calibration" %in% sections) {
    cat("\n== Calibration over 100 data sets drawn from the prior (p = 8, K = 2-5, n = 200-2,000) ==\n")
    sets <- calibration_sets(100)
    collect <- function(information) {
        out <- lapply(seq_along(sets), function(r) {
            case <- sets[[r]]
            prior <- omrf_prior(interaction_scale = calibration_scale)
            fit <- tryCatch(suppressWarnings(omrf_fit(case$data, prior = prior)),
                            pelmora_fit_error = function(e) NULL)
            if (is.null(fit)) return(NULL)
            sel <- tryCatch(omrf_select(fit, information = information, seed = r),
                            error = function(e) NULL)
            if (is.null(sel)) return(NULL)
            rows <- summary(sel)
            truth <- case$sigma[lower.tri(case$sigma)] != 0
            data.frame(inclusion = rows$inclusion, truth = truth, verdict = rows$verdict,
                       seconds = sel$seconds / nrow(rows))
        })
        cat(sprintf("(%d of %d data sets could not be fitted or selected and are left out)\n",
                    sum(vapply(out, is.null, logical(1))), length(out)))
        do.call(rbind, out)
    }
    labels <- c(auto = "ours (default: the exact information on these models)",
                sandwich = "ours with the sandwich (the default for models too large to enumerate)",
                pseudo = "pseudo-posterior version")
    for (version in names(labels)) {
        run <- timed(collect(version))
        all <- run$value
        result <- calibration_table(all$inclusion, all$truth, all$verdict)
        cat(sprintf("\n-- %s (%.0f s for 100 selections) --\n", labels[[version]],
                    run$seconds))
        print(result$table, digits = 3, row.names = FALSE)
        cat(sprintf("False inclusions among %d \"present\" verdicts: %.3f\n",
                    result$present_verdicts, result$false_inclusion))
        well <- result$table$edges >= 20
        cat(sprintf("Largest gap between share present and mean probability over bins with >= 20 edges: %.3f\n",
                    max(abs(result$table$share_present - result$table$mean_probability)[well])))
    }
}

# ---- bfi -------------------------------------------------------------------------------------

bfi_items <- function() {
    data("bfi", package = "psychTools", envir = environment())
    bfi[, 1:25]
}

if ("bfi" %in% sections) {
    cat("\n== All 25 bfi items, defaults, one core ==\n")
    x <- bfi_items()
    future::plan(future::sequential)
    run <- timed({
        fit <- suppressMessages(omrf_fit(x))
        list(fit = fit, sel = omrf_select(fit, seed = 1))
    })
    fit_time <- timed(suppressMessages(omrf_fit(x)))$seconds
    sel <- run$value$sel
    cat(sprintf("Fit plus selection: %.1f s (the fit alone %.1f s; selection / fit = %.1f)\n",
                run$seconds, fit_time, (run$seconds - fit_time) / fit_time))
    cat(sprintf("Information: %s; largest Monte Carlo error %.4f, median %.5f\n",
                sel$information, max(sel$mcse, na.rm = TRUE), median(sel$mcse, na.rm = TRUE)))
    print(table(summary(sel)$verdict))
    again <- omrf_select(run$value$fit, seed = 2)
    lower <- lower.tri(sel$inclusion)
    cat(sprintf("Two seeds: largest difference of an inclusion probability %.4f\n",
                max(abs(sel$inclusion - again$inclusion)[lower])))
}

# ---- Peer ------------------------------------------------------------------------------------

if ("peer" %in% sections) {
    cat("\n== Peer spike-and-slab selection (same priors: Cauchy slab, beta-prime thresholds) ==\n")
    .libPaths(c(peer_lib, .libPaths()))
    if (!requireNamespace("bgms", quietly = TRUE)) {
        cat("bgms is not installed in", peer_lib, "- section skipped.\n")
    } else {
        # The peer's inclusion probabilities, one per pair in coef() order (its pairs run along
        # the rows of the upper triangle, the same order).
        peer_select <- function(codes, scale, ...) {
            fit <- bgms::bgm(codes, interaction_prior = bgms::cauchy_prior(scale = scale),
                             edge_selection = TRUE, display_progress = "none", cores = 1,
                             verbose = FALSE, ...)
            peer_indicator_means(fit)
        }
        # PEER_BFI=0 skips the bfi run (over 45 minutes for the peer on this machine).
        if (Sys.getenv("PEER_BFI", "1") != "0") {
            x <- bfi_items()
            complete <- x[stats::complete.cases(x), ]
            peer <- timed(peer_select(complete, 2.5))
            ours <- timed(omrf_select(suppressMessages(omrf_fit(complete)), seed = 1))
            cat(sprintf("bfi 25 items: peer (defaults, 4 chains on one core) %.1f s, ours (fit included) %.1f s, ratio %.1f\n",
                        peer$seconds, ours$seconds, peer$seconds / ours$seconds))
            lower <- lower.tri(ours$value$inclusion)
            cat(sprintf("Largest difference of an inclusion probability, peer against ours: %.3f\n",
                        max(abs(peer$value - ours$value$inclusion[lower]))))
        }
        sets <- calibration_sets(as.integer(Sys.getenv("PEER_SETS", "20")))
        peer_seconds <- 0
        rows <- lapply(seq_along(sets), function(r) {
            case <- sets[[r]]
            run <- timed(tryCatch(peer_select(case$data$codes, calibration_scale, chains = 1),
                                  error = function(e) NULL))
            peer_seconds <<- peer_seconds + run$seconds
            inclusion <- run$value
            cat(sprintf("  set %d (n = %d): peer %.0f s%s\n", r, case$n, run$seconds,
                        if (is.null(inclusion)) ", failed" else ""))
            if (is.null(inclusion)) return(NULL)
            truth <- case$sigma[lower.tri(case$sigma)] != 0
            probability <- inclusion
            bayes_factor <- probability / (1 - probability)
            data.frame(inclusion = probability, truth = truth,
                       verdict = ifelse(bayes_factor >= 10, "present",
                                        ifelse(bayes_factor <= 0.1, "absent", "inconclusive")))
        })
        all <- do.call(rbind, rows)
        result <- calibration_table(all$inclusion, all$truth, all$verdict)
        cat(sprintf("Peer calibration over the first %d calibration sets (one chain each, %.0f s per set):\n",
                    length(sets), peer_seconds / length(sets)))
        print(result$table, digits = 3, row.names = FALSE)
        cat(sprintf("False inclusions among %d \"present\" verdicts: %.3f\n",
                    result$present_verdicts, result$false_inclusion))
    }
}
