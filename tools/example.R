# The main job on the bundled example: reads the known network and the data simulated from it,
# simulates a fresh data set from the network and compares category frequencies.
suppressPackageStartupMessages(library(pelmora))

extdata <- function(file) system.file("extdata", file, package = "pelmora", mustWork = TRUE)
categories <- read.csv(extdata("example_categories.csv"))
threshold_table <- read.csv(extdata("example_thresholds.csv"))
interactions <- as.matrix(read.csv(extdata("example_interactions.csv"), row.names = 1))
data <- as.matrix(read.csv(extdata("example_data.csv")))

num_categories <- categories$num_categories
p <- length(num_categories)
threshold_matrix <- matrix(0, p, max(num_categories) - 1)
threshold_matrix[cbind(threshold_table$variable, threshold_table$category)] <- threshold_table$threshold

cat(sprintf("Bundled example: %d observations of %d ordinal items (categories: %s)\n\n",
            nrow(data), p, paste(num_categories, collapse = ", ")))

set.seed(1)
simulated <- .Call("_pelmora_cpp_gibbs_sampler_omrf", threshold_matrix, interactions,
                   num_categories, nrow(data), p, 200L, NULL, FALSE, PACKAGE = "pelmora")$X

frequencies <- function(x, k) as.numeric(table(factor(x, levels = 0:(k - 1)))) / length(x)
cat("Category frequencies: bundled data vs. a fresh simulation from the bundled network\n")
for (j in seq_len(p)) {
    bundled <- frequencies(data[, j], num_categories[j])
    fresh <- frequencies(simulated[, j], num_categories[j])
    cat(sprintf("  %-6s bundled %s\n         fresh   %s   (max abs difference %.3f)\n",
                colnames(data)[j], paste(sprintf("%.3f", bundled), collapse = " "),
                paste(sprintf("%.3f", fresh), collapse = " "), max(abs(bundled - fresh))))
}
