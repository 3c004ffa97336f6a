# Pseudo-posterior sampling of the bundled example: starts at the penalised estimates, shows the
# progress bar, and prints posterior means and standard deviations beside the estimates.
# Run from the package root after installing pelmora:   Rscript tools/example-sample.R
library(pelmora)

pel <- function(routine, ...) .Call(paste0("_pelmora_", routine), ..., PACKAGE = "pelmora")

example_file <- function(name) {
    path <- system.file("extdata", name, package = "pelmora")
    if (!nzchar(path)) path <- file.path("inst", "extdata", name)
    if (file.exists(path)) path else NA_character_
}

# Prior hyper-parameters: beta-prime(0.5, 0.5) on thresholds, Cauchy(0, 2.5) on interactions.
prior <- c(threshold_alpha = 0.5, threshold_beta = 0.5, interaction_location = 0, interaction_scale = 2.5)

if (!is.na(example_file("example_data.csv"))) {
    X <- as.matrix(read.csv(example_file("example_data.csv")))
    num_categories <- read.csv(example_file("example_categories.csv"))$num_categories
    truth_thresholds <- read.csv(example_file("example_thresholds.csv"))$threshold
    truth_sigma <- as.matrix(read.csv(example_file("example_interactions.csv"), row.names = 1))
    truth <- c(truth_thresholds, truth_sigma[lower.tri(truth_sigma)])
} else {
    # No bundled data in this installation: simulate a small network instead.
    num_categories <- c(3, 3, 4, 2, 3)
    p <- length(num_categories)
    thresholds <- lapply(num_categories, function(k) seq(0.3, -0.6, length.out = k - 1))
    sigma <- matrix(0, p, p)
    sigma[cbind(2:p, 1:(p - 1))] <- c(0.4, 0.3, -0.2, 0.35)
    sigma <- sigma + t(sigma)
    width <- max(num_categories) - 1
    threshold_matrix <- t(vapply(thresholds, function(th) c(th, rep(0, width - length(th))), numeric(width)))
    set.seed(20261213)
    X <- pel("cpp_gibbs_sampler_omrf", threshold_matrix, sigma, num_categories, 1000, p, 200, NULL, FALSE)$X
    colnames(X) <- paste0("item", seq_len(p))
    truth <- c(unlist(thresholds), sigma[lower.tri(sigma)])
}
p <- ncol(X)
items <- colnames(X)
labels <- c(unlist(lapply(seq_len(p), function(j) paste0(items[j], ":", seq_len(num_categories[j] - 1)))),
            unlist(lapply(seq_len(p - 1), function(b) paste0(items[(b + 1):p], "-", items[b]))))

# Estimates: the penalised pseudo-likelihood optimiser where this build has it.
if (is.loaded("_pelmora_cpp_optimize", PACKAGE = "pelmora")) {
    fit <- pel("cpp_optimize", X, rep(0, length(truth)), num_categories, p, 1e-10, 1e-10, 200, 1, 100,
               TRUE, 0, 1L, prior[1], prior[2], prior[3], prior[4])
    estimate <- as.vector(fit$argument)
    estimate_label <- "estimate"
} else {
    estimate <- truth
    estimate_label <- "generating"
}

set.seed(1)
run <- pel("cpp_pseudo_sampler", X, estimate, num_categories,
           5000, 1000, 500,               # retained, burn-in, warm-up iterations
           0.01,                          # initial step size
           prior[1], prior[2], prior[3], prior[4],
           FALSE, TRUE)                   # verbose, display_progress

summary <- data.frame(parameter = labels, estimate = estimate,
                      posterior_mean = colMeans(run$draws), posterior_sd = apply(run$draws, 2, sd))
names(summary)[2] <- estimate_label
cat(sprintf("\n%d observations, %d variables, %d parameters; acceptance %.3f, %.2f s sampling\n\n",
            nrow(X), p, length(estimate), run$acceptance, run$seconds_elapsed))
print(format(summary, digits = 3), row.names = FALSE)
