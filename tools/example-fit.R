# Penalised point estimates on the bundled example: fits the data with cpp_optimize and prints
# the thresholds per variable and the interaction matrix with standard errors from the sandwich
# ("HW"), next to the network the data were simulated from.
# Run from the package root after installing pelmora:  Rscript tools/example-fit.R
suppressPackageStartupMessages(library(pelmora))

extdata <- function(file) system.file("extdata", file, package = "pelmora")

if (nzchar(extdata("example_data.csv"))) {
    data <- as.matrix(read.csv(extdata("example_data.csv")))
    num_categories <- read.csv(extdata("example_categories.csv"))$num_categories
    threshold_table <- read.csv(extdata("example_thresholds.csv"))
    true_interactions <- as.matrix(read.csv(extdata("example_interactions.csv"), row.names = 1))
    source_note <- "bundled example"
} else {
    # Without the bundled files: a small network of the same kind, simulated here.
    num_categories <- c(2, 3, 4, 5, 2, 3)
    threshold_table <- data.frame(
        variable = rep(seq_along(num_categories), num_categories - 1),
        category = unlist(lapply(num_categories, function(k) seq_len(k - 1))),
        threshold = c(-0.2, 0.3, -0.4, 0.5, 0.1, -0.8, 0.4, 0.2, -0.3, -1.2, 0.6, -0.1, -0.7))
    true_interactions <- matrix(0, 6, 6)
    true_interactions[cbind(c(2, 3, 5, 6), c(1, 2, 1, 4))] <- c(0.45, 0.25, 0.5, 0.3)
    true_interactions <- true_interactions + t(true_interactions)
    threshold_matrix <- matrix(0, 6, max(num_categories) - 1)
    threshold_matrix[cbind(threshold_table$variable, threshold_table$category)] <-
        threshold_table$threshold
    set.seed(20261213)
    data <- .Call("_pelmora_cpp_gibbs_sampler_omrf", threshold_matrix, true_interactions,
                  num_categories, 1000L, 6L, 200L, NULL, FALSE, PACKAGE = "pelmora")$X
    colnames(data) <- paste0("item", seq_len(6))
    source_note <- "simulated stand-in (bundled files not installed)"
}

p <- ncol(data)
num_thresholds <- sum(num_categories - 1)
num_parameters <- num_thresholds + p * (p - 1) / 2

# Beta-prime(1, 1) on thresholds, Cauchy(0, 2.5) on interactions.
fit <- .Call("_pelmora_cpp_optimize", data, numeric(num_parameters), num_categories, p,
             1e-10, 1e-10, 100L, 1, 10, TRUE, 0, 1L, 1, 1, 0, 2.5, PACKAGE = "pelmora")
estimate <- drop(fit$argument)
standard_error <- sqrt(diag(fit$utils$HW))

cat(sprintf("Penalised pseudo-likelihood estimates, %s: %d observations of %d items\n",
            source_note, nrow(data), p))
cat(sprintf("Objective %.4f, largest gradient entry %.1e\n\n", fit$utils$value,
            max(abs(fit$utils$gradient))))

cat("Thresholds (estimate, standard error, value in the simulating network)\n")
position <- 0
for (j in seq_len(p)) {
    cat(sprintf("  %s\n", colnames(data)[j]))
    for (k in seq_len(num_categories[j] - 1)) {
        position <- position + 1
        truth <- threshold_table$threshold[threshold_table$variable == j &
                                           threshold_table$category == k]
        cat(sprintf("    category %d  %7.3f  (%.3f)  true %6.2f\n", k, estimate[position],
                    standard_error[position], truth))
    }
}

lower <- lower.tri(diag(p))
to_matrix <- function(values) {
    S <- matrix(0, p, p, dimnames = list(colnames(data), colnames(data)))
    S[lower] <- values
    S + t(S)
}
interactions <- to_matrix(estimate[-seq_len(num_thresholds)])
interaction_se <- to_matrix(standard_error[-seq_len(num_thresholds)])
cat("\nInteraction matrix (estimates)\n")
print(round(interactions, 3))
cat("\nStandard errors of the interactions\n")
print(round(interaction_se, 3))
cat("\nInteractions of the simulating network\n")
print(round(true_interactions, 3))
