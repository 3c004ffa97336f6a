# The R layer's own cost: omrf_fit() against the bare optimiser call on prepared codes
# (p = 20 variables with 5 categories, n = 5,000 observations simulated from a sparse
# network), and the trust-region steps from zero for several starting radii, which chose the
# default control$initial_radius.
# Run from the package root after installing:  Rscript bench/interface.R
library(pelmora)
source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper

set.seed(2026)
p <- 20
n <- 5000
thresholds <- t(replicate(p, c(0.3, 0, -0.6, -1.5) + rnorm(4, sd = 0.1)))
interactions <- matrix(0, p, p)
edges <- which(lower.tri(interactions) & matrix(runif(p * p) < 0.15, p, p))
interactions[edges] <- runif(length(edges), -0.15, 0.3)
interactions <- interactions + t(interactions)
raw <- omrf_simulate(n, interactions, thresholds, iter = 50, seed = 1)

# ---- Overhead of the interface ---------------------------------------------------------------
coded <- omrf_data(raw)
sizes <- pelmora:::coding_sizes(coded)
control <- omrf_control()
prior <- omrf_prior()
start <- numeric(sizes$num_parameters)
h <- pelmora:::prior_values(prior)
bare <- function() {
    pel("cpp_optimize", coded$codes, start, sizes$num_categories, p,
          control$value_tolerance, control$predicted_tolerance, control$max_iterations,
          control$initial_radius, control$max_radius, TRUE, 0, 1L, h$threshold_alpha,
          h$threshold_beta, h$interaction_location, h$interaction_scale)
}
stopifnot(all.equal(drop(bare()$argument), unname(coef(omrf_fit(raw)))))
# Whole calls, interleaved one iteration per round so that the load of a shared machine hits
# all three alike, and the R layer's own work timed apart: coding the raw data, and building
# the fit object from the optimiser's list (names, matrices, convergence check).
rounds <- sapply(seq_len(10), function(round) {
    as.numeric(bench::mark(bare = bare(), fit_raw_data = omrf_fit(raw),
                           fit_coded_data = omrf_fit(coded), iterations = 1, check = FALSE,
                           filter_gc = FALSE)$median)
})
whole <- apply(rounds, 1, stats::median)
print(data.frame(expression = c("bare", "fit_raw_data", "fit_coded_data"),
                 median_s = signif(whole, 3), ratio_to_bare = signif(whole / whole[1], 3)))
result <- bare()
names <- pelmora:::parameter_names(coded$variables, coded$num_categories)
parts <- bench::mark(
    coding = omrf_data(raw),
    fit_object = pelmora:::new_omrf_fit(result, coded, sizes, names, prior, control, 1L,
                                        NULL, NULL, NULL),
    check = FALSE, min_iterations = 20, filter_gc = FALSE)
own <- as.numeric(parts$median)
print(data.frame(expression = as.character(parts$expression), median_s = signif(own, 3),
                 ratio_to_bare = signif(own / whole[1], 3)))
cat(sprintf("R layer's own work (coding + fit object) against the bare call: %.2f%%\n",
            100 * sum(own) / whole[1]))

# ---- Starting radius -------------------------------------------------------------------------
# Trust-region steps (accepted or rejected) until the optimiser stops, found as the smallest
# iteration cap that returns the uncapped estimate.
steps_to_converge <- function(data, radius, prior) {
    coding <- suppressMessages(omrf_data(data))
    sizes <- pelmora:::coding_sizes(coding)
    run <- function(cap) {
        settings <- omrf_control(max_iterations = cap, initial_radius = radius)
        drop(pelmora:::call_optimize(coding$codes, numeric(sizes$num_parameters), sizes, prior,
                                     settings)$argument)
    }
    final <- run(500)
    low <- 0
    high <- 500
    while (high - low > 1) {
        middle <- (low + high) %/% 2
        if (identical(run(middle), final)) high <- middle else low <- middle
    }
    high
}
data_sets <- list(
    bundled = read.csv(system.file("extdata", "example_data.csv", package = "pelmora")),
    p20_K5_n5000 = raw,
    p6_K3_n300 = omrf_simulate(300, 2 * interactions[1:6, 1:6], thresholds[1:6, 1:2],
                               iter = 50, seed = 2))
if (requireNamespace("psychTools", quietly = TRUE)) {
    data_sets$bfi_items_1_10 <- stats::na.omit(psychTools::bfi[, 1:10])
}
radii <- c(0.1, 0.25, 0.5, 1, 2, 4, 10)
for (with_prior in c(TRUE, FALSE)) {
    steps <- sapply(data_sets, function(data) {
        sapply(radii, steps_to_converge, data = data, prior = if (with_prior) prior)
    })
    rownames(steps) <- paste("radius", radii)
    cat(sprintf("\nSteps from zero to the estimate, %s\n",
                if (with_prior) "default prior" else "no prior"))
    print(steps)
}

# =============================================================================================
# Sampling sections (omrf_sample): ESS per second with the defaults, chains on two cores, and
# the interface's overhead per chain. Kept in their own file so each part can run alone.
# =============================================================================================
source(file.path("bench", "interface-sampling.R"))
