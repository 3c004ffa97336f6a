# Speed and memory of the pseudo-likelihood routines, as ratios measured in one run.
# Run with the package installed: Rscript bench/pseudolikelihood.R
suppressPackageStartupMessages({
    library(pelmora)
    library(bench)
})

source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper
source("bench/peak-memory.R")  # peak_memory_rise()
seconds <- function(marks, name) as.numeric(marks$median[as.character(marks$expression) == name])
codes <- function(n, K) vapply(K, function(k) sample.int(k, n, replace = TRUE) - 1, numeric(n))
with_pairs <- function(X) {
    pairs <- which(lower.tri(diag(ncol(X))), arr.ind = TRUE)
    cbind(X, 2 * X[, pairs[, "row"]] * X[, pairs[, "col"]])
}
zunq <- function(pars, X, K, threads) {
    pel("zunq_deriv", pars, X, length(K), K, FALSE, threads, 1, 1, 0, 2.5)
}
report <- function(label, value, aim) cat(sprintf("%-62s %7.2f   (aim %s)\n", label, value, aim))

set.seed(2024)
K <- rep(5, 20)
pars <- c(rep(-0.5, 80), rnorm(190, sd = 0.05))          # 270 parameters

# 1. zunq_deriv on 5,000 distinct rows against R's tcrossprod of a 270 x 5,000 matrix.
X_distinct <- unique(codes(6000, K))[1:5000, ]
S <- matrix(rnorm(270 * 5000), 270)
floor_marks <- mark(floor = tcrossprod(S),
                    zunq_1 = zunq(pars, X_distinct, K, 1L),
                    zunq_2 = zunq(pars, X_distinct, K, 2L),
                    check = FALSE, min_iterations = 10, filter_gc = FALSE)
cat(sprintf("tcrossprod floor: %.1f ms\n", 1000 * seconds(floor_marks, "floor")))
report("zunq_deriv (5,000 distinct rows, 1 thread) / tcrossprod floor",
       seconds(floor_marks, "zunq_1") / seconds(floor_marks, "floor"), "<= 2")
report("zunq_deriv (5,000 distinct rows, 2 threads) / tcrossprod floor",
       seconds(floor_marks, "zunq_2") / seconds(floor_marks, "floor"), "<= 2")

# 2. Thread speed-up, 2 threads over 1, on 20,000 rows (most of them distinct).
X_pairs <- with_pairs(codes(20000, K))
npl <- function(threads) {
    pel("cpp_npseudologlik", pars, X_pairs, 20, K, FALSE, threads, 1, 1, 0, 2.5)
}
thread_marks <- mark(npl_1 = npl(1L), npl_2 = npl(2L),
                     zunq_1 = zunq(pars, X_pairs, K, 1L), zunq_2 = zunq(pars, X_pairs, K, 2L),
                     check = FALSE, min_iterations = 10, filter_gc = FALSE)
report("cpp_npseudologlik (n = 20,000) speed-up, 2 threads over 1",
       seconds(thread_marks, "npl_1") / seconds(thread_marks, "npl_2"), ">= 1.85")
report("zunq_deriv (n = 20,000) speed-up, 2 threads over 1",
       seconds(thread_marks, "zunq_1") / seconds(thread_marks, "zunq_2"), ">= 1.7")

# 3. Cost follows distinct rows: 100,000 rows from 500 patterns against the 500 once.
patterns <- unique(codes(600, K))[1:500, ]
X_repeated <- patterns[c(1:500, sample.int(500, 99500, replace = TRUE)), ]
draws <- pars + matrix(rnorm(270 * 10, sd = 0.01), 270, 10)
npl_draws <- function(X) pel("cpp_npseudologlik_draws", draws, X, K, FALSE, 1, 1, 0, 2.5)
rows_marks <- mark(zunq_500 = zunq(pars, patterns, K, 1L),
                   zunq_100k = zunq(pars, X_repeated, K, 1L),
                   draws_500 = npl_draws(patterns),
                   draws_100k = npl_draws(X_repeated),
                   check = FALSE, min_iterations = 10)
report("zunq_deriv: 100,000 rows of 500 patterns / the 500 once",
       seconds(rows_marks, "zunq_100k") / seconds(rows_marks, "zunq_500"), "<= 1.5")
report("cpp_npseudologlik_draws (10 draws): 100,000 rows / the 500 once",
       seconds(rows_marks, "draws_100k") / seconds(rows_marks, "draws_500"), "<= 1.5")

# 4. Peak memory of zunq_deriv at n = 20,000, p = 30, K = 5 (555 parameters): the rise of
# the peak resident set size over the call, in a fresh R process (a fork would reuse memory
# the benchmarks above left in this process's heap).
peak <- peak_memory_rise(c(
    'set.seed(7)',
    'K <- rep(5, 30)',
    'X <- vapply(K, function(k) sample.int(k, 20000, replace = TRUE) - 1, numeric(20000))',
    'pars <- c(rep(-0.5, 120), rnorm(435, sd = 0.02))',
    'extra <- function() nrow(unique(X))',
    'call <- function() .Call("_pelmora_zunq_deriv", pars, X, 30, K, FALSE, 2L, 1, 1, 0, 2.5,',
    '                         PACKAGE = "pelmora")'
))
d <- 555
# scores d x u, conditional moments (120 + 60) x u, the patterns twice, six d x d matrices
expected <- 8 * (d * peak[3] + 180 * peak[3] + 2 * 30 * peak[3] + 6 * d^2) / 2^20
cat(sprintf("zunq_deriv peak memory rise (n = 20,000, p = 30, K = 5, %d distinct rows): %.0f MB in %.2f s\n",
            as.integer(peak[3]), peak[1], peak[2]))
cat(sprintf("  (scores d x u, conditional moments, the patterns and six d x d matrices take %.0f MB)\n",
            expected))
