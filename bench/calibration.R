# Calibration of edge selection over data drawn from the prior the selection assumes. Run from
# the package root after installing pelmora:
#   Rscript bench/calibration.R [p=20] [sets=60] [n=500,4000] [scales=0.05,0.25] [seed=1]
#                               [information=auto] [iter=8000] [out=file.rds]
#                               [peer_sets=0] [peer_lib=path]
# With peer_sets > 0 the peer (bgms, from the library `peer_lib`; never a dependency) also runs
# on the first peer_sets sets of each scale with the same priors (Cauchy slab of the same scale,
# beta-prime(0.5, 0.5) thresholds, Bernoulli(0.5) edges; 2 chains of 1,000 warm-up and 2,000
# kept iterations), and both tables are printed on those sets.
# Each data set: p items with 2 to 5 categories, every edge present with probability 1/2, a
# present interaction drawn from the Cauchy slab of scale s and drawn again while beyond |0.5|
# (items stay informative), thresholds around a concave sequence so that every category is
# filled; n log-uniform in the range. A set whose coding loses a category is drawn again. The
# selection runs with the same slab (omrf_prior(interaction_scale = s)) and edge_prior = 0.5.
# An exact posterior is calibrated under its prior: edges given probability q are present in
# a share q. Printed per slab scale: the deciles of q (edges, mean q, share present), the
# edge-weighted mean gap, the largest gap among deciles with 100+ edges, false inclusions among
# "present" verdicts (Bayes factor >= 10), the sets that could not be fitted or selected, and
# the time. Every set's generation depends on `seed` and its position alone.
#
# Where the error came from (slab scale 0.05, n = 500 to 4,000). On 15 four-item data sets from
# the prior, against every graph's exact evidence (importance sampling around each graph's
# likelihood mode), a normal law with the sandwich at the penalised estimate was 0.038 off on
# average (0.24 at most). The same law with the exact information instead of the sandwich was
# as far off (the two differed by 0.002 on average at six items): not the sandwich's
# small-sample bias. Each graph rescored by its Laplace approximation under the exact
# likelihood: 0.001 (0.01): the normal law's shape. Each graph rescored along the estimate's
# own sampling law N(estimate, sandwich) as the likelihood: 0.004 (0.035), so the sandwich
# holds the information and the single normal law at the penalised estimate misplaces it
# (that estimate weighs a slab narrow beside the likelihood against the pseudo-likelihood's
# Hessian, and the slab's peak at zero and heavy tails are far from its quadratic). A normal
# law at the posterior's own mode with each edge's slab integrated in one dimension, which the
# Gibbs search can carry, did as well: 0.004 (0.034); it is what the sandwich path now uses.
# At 20 items (6 sets, 950 edges): two seeds of the Gibbs search differed by 0.0008 on average
# (0.006 at most), negligible; the simulated information (10,000 draws) moved the probabilities
# by 0.014 on average against the sandwich at the same centre (0.12 at most, partly its own
# simulation error); the remedy moved them by 0.041 (0.37). The prior's handling is exact
# (Savage-Dickey with the slab's density at zero); but the data's slab is truncated at |0.5|,
# which takes 6% of a scale-0.05 slab's mass and 30% of a scale-0.25 one: under the data's own
# prior the inclusion odds are 1.07 and 1.42 times the selection's, up to 0.02 and 0.09 on a
# probability. At scale 0.25 that mismatch is most of the gap left, so the last line of each
# table compares with the truncated slab's posterior.
#
# Before (normal law at the penalised estimate) and after, edge-weighted mean gap / largest
# decile gap with 100+ edges / false inclusion, information = "sandwich":
#   p = 8, 100 sets:  0.05: 0.046 / 0.063 / 0.047 -> 0.017 / 0.036 / 0.030
#                     0.25: 0.035 / 0.066 / 0.006 -> 0.041 / 0.074 / 0.004
#                           (truncated slab's posterior: 0.017 / 0.030 -> 0.012 / 0.014)
#   p = 20, 40 sets:  0.05: 0.041 / 0.126 / 0.029 -> 0.016 / 0.048 / 0.027
#                     0.25: 0.033 / 0.059 / 0.007 -> 0.038 / 0.069 / 0.009
#                           (truncated slab's posterior: see the printed line)
#   p = 40, 30 sets:  0.05: 0.047 / 0.156 / 0.083; 0.25: 0.057 / 0.113 / 0.033 (not yet
#                     calibrated: the gap grows with d / n, 0.030 / 0.055 / 0.026 on the sets
#                     with n >= 2,000; not the score information's noise, which shrinking it
#                     toward the Hessian left as it was)
#   Peer (bgms), p = 20, slab 0.05, its first 4 sets: 0.078 / 0.114 / 0.091 in 711 s per
#   set; pelmora on the same sets 0.039 / 0.087 / 0.000 in 0.8 s.
suppressPackageStartupMessages(library(pelmora))

arguments <- function(defaults) {
    given <- commandArgs(trailingOnly = TRUE)
    for (a in given) {
        key <- sub("=.*", "", a)
        if (!key %in% names(defaults)) stop("unknown argument ", key, call. = FALSE)
        value <- sub("^[^=]*=", "", a)
        defaults[[key]] <- if (is.character(defaults[[key]])) value else
            as.numeric(strsplit(value, ",")[[1]])
    }
    defaults
}

settings <- arguments(list(p = 20, sets = 60, n = c(500, 4000), scales = c(0.05, 0.25),
                           seed = 1, information = "auto", iter = 8000, out = "",
                           peer_sets = 0, peer_lib = ""))

# The peer's inclusion probabilities on the same data with the same priors, and its seconds.
peer_inclusion <- function(codes, scale, seed) {
    lib <- if (nzchar(settings$peer_lib)) settings$peer_lib else NULL
    suppressPackageStartupMessages(library(bgms, lib.loc = lib))
    started <- proc.time()[["elapsed"]]
    fit <- bgms::bgm(codes, interaction_prior = bgms::cauchy_prior(scale = scale),
                     threshold_prior = bgms::beta_prime_prior(alpha = 0.5, beta = 0.5),
                     edge_prior = bgms::bernoulli_prior(0.5), iter = 2000, warmup = 1000,
                     chains = 2, cores = 2, seed = seed, display_progress = "none",
                     verbose = FALSE)
    list(inclusion = S7::prop(fit, "posterior_mean_indicator"),
         seconds = proc.time()[["elapsed"]] - started)
}

# A Cauchy draw of scale `scale`, drawn again while beyond |0.5|.
draw_slab <- function(count, scale, limit = 0.5) {
    out <- stats::rcauchy(count, 0, scale)
    while (any(big <- abs(out) > limit)) out[big] <- stats::rcauchy(sum(big), 0, scale)
    out
}

# One data set and its true graph, from its own seed.
calibration_set <- function(p, n_range, scale, set_seed) {
    set.seed(set_seed)
    K <- sample(2:5, p, replace = TRUE)
    n <- round(exp(stats::runif(1, log(n_range[1]), log(n_range[length(n_range)]))))
    sigma <- matrix(0, p, p)
    lower <- which(lower.tri(sigma))
    present <- stats::runif(length(lower)) < 0.5
    sigma[lower[present]] <- draw_slab(sum(present), scale)
    sigma <- sigma + t(sigma)
    # Category k's threshold k (K - 1 - k) / 2 - k m, m the item's expected interaction sum
    # at mid-scale, plus noise: every category is reachable whatever the neighbours.
    midpoint <- (K - 1) / 2
    thresholds <- lapply(seq_len(p), function(j) {
        k <- seq_len(K[j] - 1L)
        shift <- sum(sigma[j, ] * midpoint)
        k * (K[j] - 1 - k) / 2 - k * shift + stats::rnorm(K[j] - 1L, 0, 0.5)
    })
    for (attempt in 1:20) {
        codes <- omrf_simulate(n, sigma, thresholds, iter = 100)
        coded <- suppressWarnings(omrf_data(codes))
        if (all(coded$num_categories == K)) break
    }
    list(sigma = sigma, n = n, K = K, data = coded, ok = all(coded$num_categories == K))
}

# Deciles of q with at least one edge, the edge-weighted mean gap and the largest gap among
# deciles with 100+ edges, false inclusions among "present" verdicts.
calibration_table <- function(inclusion, truth, bayes_factor) {
    bins <- cut(inclusion, seq(0, 1, 0.1), include.lowest = TRUE)
    edges <- tapply(inclusion, bins, length)
    keep <- !is.na(edges)
    table <- data.frame(q = names(edges)[keep], edges = as.vector(edges[keep]),
                        mean_q = as.vector(tapply(inclusion, bins, mean)[keep]),
                        share_present = as.vector(tapply(truth, bins, mean)[keep]))
    gap <- abs(table$share_present - table$mean_q)
    verdict <- bayes_factor >= 10
    list(table = table,
         mean_gap = sum(table$edges * gap) / sum(table$edges),
         largest_gap = if (any(table$edges >= 100)) max(gap[table$edges >= 100]) else NA,
         present_verdicts = sum(verdict),
         false_inclusion = sum(verdict & !truth) / max(1, sum(verdict)))
}

print_calibration <- function(result, label) {
    cat(sprintf("\n-- %s --\n", label))
    t <- result$table
    shown <- rbind(edges = format(t$edges), `mean q` = sprintf("%.3f", t$mean_q),
                   `share present` = sprintf("%.3f", t$share_present))
    colnames(shown) <- t$q
    print(noquote(shown))
    cat(sprintf("Edge-weighted mean gap %.4f; largest gap (deciles with 100+ edges) %.3f\n",
                result$mean_gap, result$largest_gap))
    cat(sprintf("False inclusions among %d \"present\" verdicts: %.3f\n",
                result$present_verdicts, result$false_inclusion))
}

run_scale <- function(scale, set_seeds) {
    prior <- omrf_prior(interaction_scale = scale)
    started <- proc.time()[["elapsed"]]
    failures <- character(0)
    rows <- lapply(seq_along(set_seeds), function(r) {
        case <- calibration_set(settings$p, settings$n, scale, set_seeds[r])
        if (!case$ok) {
            failures <<- c(failures, sprintf("set %d (seed %d): a category stays empty",
                                             r, set_seeds[r]))
            return(NULL)
        }
        set_started <- proc.time()[["elapsed"]]
        sel <- tryCatch({
            fit <- suppressWarnings(omrf_fit(case$data, prior = prior))
            omrf_select(fit, edge_prior = 0.5, information = settings$information,
                        iter = settings$iter, seed = set_seeds[r], progress = FALSE)
        }, error = function(e) e)
        if (inherits(sel, "error")) {
            failures <<- c(failures, sprintf("set %d (seed %d, n = %d): %s", r, set_seeds[r],
                                             case$n, conditionMessage(sel)))
            return(NULL)
        }
        set_seconds <- proc.time()[["elapsed"]] - set_started
        lower <- lower.tri(case$sigma)
        peer <- if (r <= settings$peer_sets) {
            tryCatch(peer_inclusion(case$data$codes, scale, set_seeds[r]),
                     error = function(e) list(inclusion = matrix(NA, nrow(case$sigma),
                                                                 ncol(case$sigma)),
                                              seconds = NA))
        } else list(inclusion = matrix(NA, nrow(case$sigma), ncol(case$sigma)), seconds = NA)
        data.frame(set = r, n = case$n, inclusion = sel$inclusion[lower],
                   peer_inclusion = peer$inclusion[lower], peer_seconds = peer$seconds,
                   seconds = set_seconds,
                   bayes_factor = sel$bayes_factor[lower], truth = case$sigma[lower] != 0,
                   value = case$sigma[lower], mcse = sel$mcse[lower],
                   information = sel$information)
    })
    list(rows = do.call(rbind, rows), failures = failures,
         seconds = proc.time()[["elapsed"]] - started)
}

future::plan(future::sequential)
set.seed(settings$seed)
set_seeds <- sample.int(1e8, settings$sets)
cat(sprintf("Calibration at p = %d: %d sets per slab scale, n = %s, seed %d, information = %s, iter = %d\n",
            settings$p, settings$sets, paste(settings$n, collapse = " to "), settings$seed,
            settings$information, settings$iter))
saved <- list()
for (scale in settings$scales) {
    run <- run_scale(scale, set_seeds)
    saved[[format(scale)]] <- run
    sets_used <- if (is.null(run$rows)) 0L else length(unique(run$rows$set))
    if (sets_used > 0L) {
        result <- calibration_table(run$rows$inclusion, run$rows$truth, run$rows$bayes_factor)
        print_calibration(result, sprintf("slab scale %s: %d sets, %d edges, information %s",
                                          format(scale), sets_used, nrow(run$rows),
                                          paste(unique(run$rows$information), collapse = "/")))
        cat(sprintf("Largest Monte Carlo error %.4f\n", max(run$rows$mcse)))
        # The data's slab is truncated at |0.5|: where the likelihood is negligible beyond it,
        # the posterior under the data's own prior has every inclusion odds divided by the
        # slab's mass within |0.5|. The gap that remains is the method's.
        kept <- 2 / pi * atan(0.5 / scale)
        q <- run$rows$inclusion
        truncated <- calibration_table(q / (q + (1 - q) * kept), run$rows$truth,
                                       run$rows$bayes_factor)
        cat(sprintf("Against the truncated slab's posterior (odds / %.3f): mean gap %.4f, largest gap %.3f\n",
                    kept, truncated$mean_gap, truncated$largest_gap))
    }
    rows <- run$rows
    if (!is.null(rows) && any(!is.na(rows$peer_inclusion))) {
        on_both <- !is.na(rows$peer_inclusion)
        ours <- calibration_table(rows$inclusion[on_both], rows$truth[on_both],
                                  rows$bayes_factor[on_both])
        print_calibration(ours, sprintf("pelmora on the peer's %d sets",
                                        length(unique(rows$set[on_both]))))
        # The peer reports no Bayes factors; its "present" verdict is the same odds, 10:1.
        q <- rows$peer_inclusion[on_both]
        theirs <- calibration_table(q, rows$truth[on_both], q / pmax(1 - q, 1e-12))
        print_calibration(theirs, "peer (bgms) on the same sets")
        per_set <- unique(rows[on_both, c("set", "seconds", "peer_seconds")])
        cat(sprintf("Seconds per set: pelmora %.1f, peer %.1f\n", mean(per_set$seconds),
                    mean(per_set$peer_seconds, na.rm = TRUE)))
    }
    cat(sprintf("Failures: %d of %d sets%s\n", length(run$failures), settings$sets,
                if (length(run$failures)) ":" else ""))
    if (length(run$failures)) cat(paste0("  ", run$failures, "\n"), sep = "")
    cat(sprintf("Time: %.0f s (%.1f s per set)\n", run$seconds, run$seconds / settings$sets))
}
if (nzchar(settings$out)) saveRDS(list(settings = settings, runs = saved), settings$out)
