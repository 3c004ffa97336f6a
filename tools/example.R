# The main job on the bundled example (a known network over 8 items and 1,000 observations
# simulated from it), through the package's R interface only: code the data, fit penalised
# pseudo-likelihood estimates with sandwich standard errors, read the network against the one
# that generated the data, predict every item from the others, and simulate a data set from
# the fit.
# Run from the package root after installing pelmora:  Rscript tools/example.R
suppressPackageStartupMessages(library(pelmora))

extdata <- function(file) system.file("extdata", file, package = "pelmora", mustWork = TRUE)
responses <- read.csv(extdata("example_data.csv"))
true_interactions <- as.matrix(read.csv(extdata("example_interactions.csv"), row.names = 1))

# 1. Coding: the items are whole-number codes; each keeps its observed categories.
coded <- omrf_data(responses)
print(coded)

# 2. Penalised fit: beta-prime(1, 1) on thresholds, Cauchy(0, 2.5) on interactions.
fit <- omrf_fit(coded, prior = omrf_prior(threshold_alpha = 1, threshold_beta = 1))
cat("\n")
print(summary(fit))

# 3. The network against the one that generated the data.
estimate <- fit$interactions[lower.tri(fit$interactions)]
truth <- true_interactions[lower.tri(true_interactions)]
limits <- confint(fit)[-seq_len(sum(coded$num_categories - 1)), ]
cat(sprintf("\nInteractions: correlation with the generating network %.3f; %d of %d 95%% intervals contain the true value\n",
            cor(estimate, truth), sum(limits[, 1] <= truth & truth <= limits[, 2]),
            length(truth)))

# 4. Predictability: each item from the others, through the model's full conditionals.
cat("\nPredictability (accuracy of the most probable category; baseline = most frequent category)\n")
print(omrf_predictability(fit), digits = 3, row.names = FALSE)

# 5. A data set simulated from the fit, in the coding of the data.
simulated <- simulate(fit, seed = 1, iter = 200)
frequencies <- function(x, k) tabulate(x + 1, k) / length(x)
cat("\nCategory frequencies: bundled data vs. a data set simulated from the fit\n")
for (item in coded$variables) {
    k <- coded$num_categories[[item]]
    cat(sprintf("  %-6s data %s | simulated %s\n", item,
                paste(sprintf("%.3f", frequencies(coded$codes[, item], k)), collapse = " "),
                paste(sprintf("%.3f", frequencies(simulated[, item], k)), collapse = " ")))
}

# 6. Which edges exist: the edge selection's verdicts against the generating network.
selection <- omrf_select(fit, seed = 1)
cat("\nEdge selection (Bayes factor >= 10 present, <= 1/10 absent) against the generating network\n")
print(table(verdict = summary(selection)$verdict,
            generating = ifelse(truth != 0, "edge", "no edge")))
