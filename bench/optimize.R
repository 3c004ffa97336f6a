# Time to a penalised estimate and objective evaluations: cpp_optimize against nlminb (value,
# gradient and Hessian from zunq_deriv) and optim's BFGS (value and gradient from zunq_deriv),
# all from zero to the same objective within 1e-6, on p = 20 variables with 5 categories and
# n = 5,000 observations simulated from a known sparse network.
# Run from the package root after installing:  Rscript bench/optimize.R
library(pelmora)

source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper

set.seed(2026)
p <- 20
K <- rep(5, p)
n <- 5000
thresholds <- t(replicate(p, c(0.3, 0, -0.6, -1.5) + rnorm(4, sd = 0.1)))
interactions <- matrix(0, p, p)
edges <- which(lower.tri(interactions) & matrix(runif(p * p) < 0.15, p, p))
interactions[edges] <- runif(length(edges), -0.15, 0.3)
interactions <- interactions + t(interactions)
X <- pel("cpp_gibbs_sampler_omrf", thresholds, interactions, K, n, p, 50, NULL,
                  FALSE)$X
m <- sum(K - 1) + p * (p - 1) / 2
start <- numeric(m)
prior <- c(1, 1, 0, 2.5)

trust_region <- function(iterations = 100) {
    pel("cpp_optimize", X, start, K, p, 1e-8, 1e-8, iterations, 1, 10, TRUE, 0, 1L,
                 prior[1], prior[2], prior[3], prior[4])
}

# One zunq_deriv per distinct point, shared by value, gradient and Hessian. Points so far
# out that zunq_deriv fails (its sandwich needs a positive definite Hessian) count as an
# infinite objective, which both R optimisers answer with a shorter step.
cached_derivatives <- function() {
    last <- NULL
    at <- NULL
    count <- 0
    list(
        get = function(x) {
            if (!identical(x, at)) {
                at <<- x
                last <<- tryCatch(
                    pel("zunq_deriv", x, X, p, K, TRUE, 1L, prior[1], prior[2],
                                 prior[3], prior[4]),
                    error = function(e) list(value = Inf, gradient = rep(NA_real_, m),
                                             hessian = matrix(NA_real_, m, m)))
                count <<- count + 1
            }
            last
        },
        count = function() count
    )
}

run_nlminb <- function() {
    d <- cached_derivatives()
    fit <- nlminb(start, function(x) d$get(x)$value, function(x) drop(d$get(x)$gradient),
                  function(x) d$get(x)$hessian,
                  control = list(rel.tol = 1e-14, eval.max = 1000, iter.max = 1000))
    list(value = fit$objective, evaluations = d$count())
}

run_bfgs <- function() {
    d <- cached_derivatives()
    fit <- optim(start, function(x) d$get(x)$value, function(x) drop(d$get(x)$gradient),
                 method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
    list(value = fit$value, evaluations = d$count())
}

# zunq_deriv calls of cpp_optimize: the fewest trials that reach its estimate (found by
# bisection on max_iterations) plus the evaluation at the start. A last trial that ends the
# iteration without improving is not seen this way, so this may undercount by one.
trust_region_evaluations <- function(full) {
    lower <- 0
    upper <- 100
    while (upper - lower > 1) {
        middle <- (lower + upper) %/% 2
        if (identical(trust_region(middle)$argument, full$argument)) upper <- middle
        else lower <- middle
    }
    upper + 1
}

# The two Newton-type runs take seconds and are timed three times; BFGS takes minutes, once.
results <- list()
newton_timing <- bench::mark(
    cpp_optimize = {results$cpp_optimize <- trust_region(); NULL},
    nlminb = {results$nlminb <- run_nlminb(); NULL},
    iterations = 3, check = FALSE, memory = FALSE)
bfgs_timing <- bench::mark(
    optim_BFGS = {results$optim_BFGS <- run_bfgs(); NULL},
    iterations = 1, check = FALSE, memory = FALSE)

values <- c(cpp_optimize = results$cpp_optimize$utils$value,
            nlminb = results$nlminb$value, optim_BFGS = results$optim_BFGS$value)
evaluations <- c(cpp_optimize = trust_region_evaluations(results$cpp_optimize),
                 nlminb = results$nlminb$evaluations,
                 optim_BFGS = results$optim_BFGS$evaluations)
seconds <- c(as.numeric(newton_timing$median), as.numeric(bfgs_timing$median))
names(seconds) <- names(values)

cat(sprintf("p = %d, K = %d, n = %d, %d parameters, %d distinct rows\n", p, K[1], n, m,
            nrow(unique(X))))
print(data.frame(seconds = signif(seconds, 3), evaluations = evaluations,
                 objective_minus_best = signif(values - min(values), 3),
                 time_ratio = signif(seconds / seconds["cpp_optimize"], 3),
                 evaluation_ratio = signif(evaluations / evaluations["cpp_optimize"], 3)))
if (any(values - min(values) > 1e-6)) cat("Not all runs reached the same objective within 1e-6.\n")
