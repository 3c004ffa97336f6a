# Coverage of 95% intervals for the interactions over data sets simulated from a known network:
# pseudo-posterior and calibrated draws from omrf_sample(), Wald intervals from the sandwich
# and from the inverse Hessian. Run from the package root after installing pelmora:
#   Rscript bench/coverage.R [replicates]
# Aim: calibrated coverage within 0.93-0.97, the whole study a few minutes on 2 cores.
suppressPackageStartupMessages(library(pelmora))

args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[[1]]) else 100L
p <- 8L
K <- 4L
n <- 1000L

# The known network: the bundled example's interactions (8 items, 9 edges, the rest zero) and
# three thresholds per item, low enough that every category is observed in every data set.
interactions <- as.matrix(read.csv(system.file("extdata", "example_interactions.csv",
                                               package = "pelmora", mustWork = TRUE),
                                   row.names = 1))
thresholds <- matrix(c(0, -1, -2.5), p, K - 1L, byrow = TRUE) +
    matrix(seq(-0.4, 0.4, length.out = p), p, K - 1L)
truth <- interactions[lower.tri(interactions)]

one_data_set <- function(r) {
    codes <- omrf_simulate(n, interactions, thresholds, iter = 200, seed = 1000 + r)
    if (any(apply(codes, 2, function(x) length(unique(x))) < K)) return(NULL)
    fit <- omrf_fit(codes)
    interaction_names <- names(coef(fit))[-seq_len(p * (K - 1L))]
    intervals <- function(method) {
        # Unthinned: the interval ends need 2,000 draws, not the defaults' spacing.
        draws <- suppressWarnings(omrf_sample(fit, method = method, chains = 1L, seed = r,
                                              progress = FALSE, thin = 1L))
        draws <- as.matrix(draws, pars = interaction_names)
        t(apply(draws, 2, stats::quantile, c(0.025, 0.975), names = FALSE))
    }
    wald <- function(type) {
        se <- sqrt(diag(vcov(fit, type = type)))[interaction_names]
        cbind(coef(fit)[interaction_names] - 1.96 * se, coef(fit)[interaction_names] + 1.96 * se)
    }
    all <- list(pseudo = intervals("pseudo"), calibrated = intervals("calibrated"),
                wald_sandwich = wald("sandwich"), wald_inverse_hessian = wald("hessian"))
    vapply(all, function(i) c(covered = mean(i[, 1] <= truth & truth <= i[, 2]),
                              width = mean(i[, 2] - i[, 1])), numeric(2))
}

future::plan(future::multisession, workers = 2L)
started <- proc.time()[["elapsed"]]
results <- future.apply::future_lapply(seq_len(replicates), one_data_set, future.seed = TRUE)
seconds <- proc.time()[["elapsed"]] - started
future::plan(future::sequential)

kept <- Filter(Negate(is.null), results)
covered <- Reduce(`+`, lapply(kept, function(x) x["covered", ])) / length(kept)
width <- Reduce(`+`, lapply(kept, function(x) x["width", ])) / length(kept)
cat(sprintf("Coverage of 95%% intervals for %d interactions over %d data sets (p = %d, K = %d, n = %d; %d skipped for an unobserved category)\n",
            length(truth), length(kept), p, K, n, length(results) - length(kept)))
print(data.frame(method = names(covered), coverage = round(covered, 3),
                 mean_width = round(width, 3)), row.names = FALSE)
cat(sprintf("Wall clock: %.0f s on 2 workers (plan(multisession))\n", seconds))
