# The main job on the bundled example (a known network over 8 items and 1,000 observations
# simulated from it): checks the simulator against the data, fits penalised pseudo-likelihood
# estimates with standard errors, then samples the pseudo-posterior from the estimates.
# Run from the package root after installing pelmora:  Rscript tools/example.R
suppressPackageStartupMessages(library(pelmora))

pel <- function(routine, ...) .Call(paste0("_pelmora_", routine), ..., PACKAGE = "pelmora")
extdata <- function(file) system.file("extdata", file, package = "pelmora", mustWork = TRUE)

num_categories <- read.csv(extdata("example_categories.csv"))$num_categories
threshold_table <- read.csv(extdata("example_thresholds.csv"))
true_interactions <- as.matrix(read.csv(extdata("example_interactions.csv"), row.names = 1))
data <- as.matrix(read.csv(extdata("example_data.csv")))

p <- length(num_categories)
items <- colnames(data)
num_thresholds <- sum(num_categories - 1)
num_parameters <- num_thresholds + p * (p - 1) / 2
true_pars <- c(threshold_table$threshold, true_interactions[lower.tri(true_interactions)])
labels <- c(unlist(lapply(seq_len(p), function(j) paste0(items[j], ":", seq_len(num_categories[j] - 1)))),
            unlist(lapply(seq_len(p - 1), function(b) paste0(items[(b + 1):p], "-", items[b]))))

cat(sprintf("Bundled example: %d observations of %d ordinal items (categories: %s)\n\n",
            nrow(data), p, paste(num_categories, collapse = ", ")))

# 1. Simulation: a fresh data set from the bundled network.
threshold_matrix <- matrix(0, p, max(num_categories) - 1)
threshold_matrix[cbind(threshold_table$variable, threshold_table$category)] <- threshold_table$threshold
set.seed(1)
simulated <- pel("cpp_gibbs_sampler_omrf", threshold_matrix, true_interactions, num_categories,
                 nrow(data), p, 200L, NULL, FALSE)$X
frequencies <- function(x, k) as.numeric(table(factor(x, levels = 0:(k - 1)))) / length(x)
cat("1. Category frequencies: bundled data vs. a fresh simulation from the bundled network\n")
for (j in seq_len(p)) {
    bundled <- frequencies(data[, j], num_categories[j])
    fresh <- frequencies(simulated[, j], num_categories[j])
    cat(sprintf("  %-6s bundled %s\n         fresh   %s   (max abs difference %.3f)\n", items[j],
                paste(sprintf("%.3f", bundled), collapse = " "),
                paste(sprintf("%.3f", fresh), collapse = " "), max(abs(bundled - fresh))))
}

# 2. Penalised estimates: beta-prime(1, 1) on thresholds, Cauchy(0, 2.5) on interactions.
prior <- c(threshold_alpha = 1, threshold_beta = 1, interaction_location = 0, interaction_scale = 2.5)
fit <- pel("cpp_optimize", data, numeric(num_parameters), num_categories, p,
           1e-10, 1e-10, 100L, 1, 10, TRUE, 0, 1L, prior[1], prior[2], prior[3], prior[4])
estimate <- drop(fit$argument)
standard_error <- sqrt(diag(fit$utils$HW))
cat(sprintf("\n2. Penalised pseudo-likelihood estimates (objective %.4f, largest gradient entry %.1e)\n",
            fit$utils$value, max(abs(fit$utils$gradient))))
cat("   Thresholds: estimate (standard error), value in the simulating network\n")
position <- 0
for (j in seq_len(p)) {
    cells <- character(0)
    for (k in seq_len(num_categories[j] - 1)) {
        position <- position + 1
        cells <- c(cells, sprintf("%6.3f (%.3f) true %5.2f", estimate[position],
                                  standard_error[position], true_pars[position]))
    }
    cat(sprintf("  %-6s %s\n", items[j], paste(cells, collapse = " | ")))
}
to_matrix <- function(values) {
    S <- matrix(0, p, p, dimnames = list(items, items))
    S[lower.tri(S)] <- values
    S + t(S)
}
cat("\n   Interaction matrix (estimates)\n")
print(round(to_matrix(estimate[-seq_len(num_thresholds)]), 3))
cat("\n   Standard errors of the interactions\n")
print(round(to_matrix(standard_error[-seq_len(num_thresholds)]), 3))

# 3. Pseudo-posterior sampling from the estimates, with the progress bar.
cat("\n3. Pseudo-posterior sampling (progress bar on the console)\n")
set.seed(2)
run <- pel("cpp_pseudo_sampler", data, estimate, num_categories,
           5000L, 1000L, 500L,   # retained, burn-in and warm-up iterations
           0.01,                 # initial step size
           prior[1], prior[2], prior[3], prior[4],
           FALSE, TRUE)          # verbose, display_progress
summary <- data.frame(parameter = labels, true = true_pars, estimate = estimate,
                      std_error = standard_error, posterior_mean = colMeans(run$draws),
                      posterior_sd = apply(run$draws, 2, sd))
cat(sprintf("\n   acceptance %.3f, %.2f s sampling, %d retained draws\n\n", run$acceptance,
            run$seconds_elapsed, nrow(run$draws)))
print(format(summary, digits = 3), row.names = FALSE)
