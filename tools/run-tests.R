# Runs the test suite against the installed package and ends with "N passed, N failed".
args <- commandArgs(trailingOnly = TRUE)
test_dir_path <- if (length(args) >= 1) args[[1]] else "tests/testthat"
suppressPackageStartupMessages({
    library(testthat)
    library(pelmora)
})
results <- as.data.frame(testthat::test_dir(test_dir_path, package = "pelmora",
                                            load_package = "installed",
                                            reporter = "summary",
                                            stop_on_failure = FALSE))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
