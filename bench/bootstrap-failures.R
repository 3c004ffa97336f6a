# False failures of the nonparametric bootstrap on the 25 bfi items: every replicate is a
# resample of complete rows whose refit has a finite optimum (the prior identifies every
# threshold), so every replicate counted failed is a false failure. Aim: 0 of 500.
# Run: R_LIBS=<library> Rscript bench/bootstrap-failures.R [B]

library(pelmora)
args <- commandArgs(trailingOnly = TRUE)
B <- if (length(args) > 0L) as.integer(args[1]) else 500L
items <- psychTools::bfi[, 1:25]
fit <- suppressMessages(omrf_fit(items))
started <- proc.time()[["elapsed"]]
boot <- omrf_bootstrap(fit, B = B, seed = 1)
elapsed <- proc.time()[["elapsed"]] - started
cat(sprintf("%d replicates, %d failed, %.1f s per replicate\n", B, nrow(boot$failed),
            elapsed / B))
if (nrow(boot$failed) > 0L) print(boot$failed)
