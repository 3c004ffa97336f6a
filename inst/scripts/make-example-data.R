# Builds the bundled example: a known ordinal network over 8 variables with 2 to 5
# categories, and a data set of 1,000 observations simulated from it by Gibbs sampling.
# Run from the package root after installing pelmora:  Rscript inst/scripts/make-example-data.R
library(pelmora)

num_categories <- c(2, 3, 4, 5, 2, 3, 4, 5)
p <- length(num_categories)

# Thresholds fall with the category, so higher categories are rarer.
thresholds <- list(
    c(-0.2),
    c(0.3, -0.4),
    c(0.5, 0.1, -0.8),
    c(0.4, 0.2, -0.3, -1.2),
    c(0.6),
    c(-0.1, -0.7),
    c(0.2, -0.2, -1.0),
    c(0.6, 0.3, -0.2, -0.9)
)

# A sparse network: a chain, a few cross links, and one negative edge.
interactions <- matrix(0, p, p)
edges <- rbind(c(2, 1, 0.45), c(3, 2, 0.25), c(4, 3, 0.20), c(5, 4, 0.15), c(6, 5, 0.40),
               c(7, 6, 0.20), c(8, 7, 0.15), c(5, 1, 0.50), c(8, 4, 0.10), c(7, 3, -0.15))
for (e in seq_len(nrow(edges))) {
    interactions[edges[e, 1], edges[e, 2]] <- edges[e, 3]
    interactions[edges[e, 2], edges[e, 1]] <- edges[e, 3]
}

threshold_matrix <- t(vapply(thresholds, function(th) c(th, rep(0, 4 - length(th))), numeric(4)))

set.seed(20261213)
simulated <- .Call("_pelmora_cpp_gibbs_sampler_omrf", threshold_matrix, interactions,
                   num_categories, 1000, p, 200, NULL, FALSE, PACKAGE = "pelmora")
data <- simulated$X
colnames(data) <- paste0("item", seq_len(p))

out <- file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
threshold_table <- data.frame(
    variable = rep(seq_len(p), num_categories - 1),
    category = unlist(lapply(num_categories, function(k) seq_len(k - 1))),
    threshold = unlist(thresholds)
)
write.csv(threshold_table, file.path(out, "example_thresholds.csv"), row.names = FALSE)
interaction_table <- interactions
dimnames(interaction_table) <- list(colnames(data), colnames(data))
write.csv(interaction_table, file.path(out, "example_interactions.csv"))
write.csv(data.frame(variable = colnames(data), num_categories = num_categories),
          file.path(out, "example_categories.csv"), row.names = FALSE)
write.csv(data, file.path(out, "example_data.csv"), row.names = FALSE)
