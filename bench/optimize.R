# Time to a penalised estimate and objective evaluations: cpp_optimize against nlminb (value,
# gradient and Hessian from zunq_deriv) and optim's BFGS (value and gradient from zunq_deriv),
# all from zero to the same objective within 1e-6, on p = 20 variables with 5 categories and
# n = 5,000 observations simulated from a known sparse network (aim: cpp_optimize at most 0.7x
# nlminb's time); trials from zero by starting radius; growth with the number of items.
# Run from the package root after installing:  Rscript bench/optimize.R [sections]
# Sections: newton, bfgs, radius, growth (all by default).
suppressPackageStartupMessages(library(pelmora))
sections <- commandArgs(trailingOnly = TRUE)
if (length(sections) == 0) sections <- c("newton", "bfgs", "radius", "growth")

source("tests/testthat/helper-pelmora.R")  # pel(), the shared .Call helper
source("bench/peak-memory.R")  # peak_memory_rise()

# n rows simulated from a sparse network over p items with 5 categories.
simulate_items <- function(p, n = 5000, seed = 2026) {
    set.seed(seed)
    thresholds <- t(replicate(p, c(0.3, 0, -0.6, -1.5) + rnorm(4, sd = 0.1)))
    interactions <- matrix(0, p, p)
    edges <- which(lower.tri(interactions) & matrix(runif(p * p) < 0.15, p, p))
    interactions[edges] <- runif(length(edges), -0.15, 0.3)
    interactions <- interactions + t(interactions)
    pel("cpp_gibbs_sampler_omrf", thresholds, interactions, rep(5, p), n, p, 50, NULL,
                 FALSE)$X
}

p <- 20
K <- rep(5, p)
n <- 5000
X <- simulate_items(p, n)
m <- sum(K - 1) + p * (p - 1) / 2
start <- numeric(m)
prior <- c(1, 1, 0, 2.5)

trust_region <- function(iterations = 100, radius = 1) {
    pel("cpp_optimize", X, start, K, p, 1e-8, 1e-8, iterations, radius, 10, TRUE, 0,
                 1L, prior[1], prior[2], prior[3], prior[4])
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
trust_region_evaluations <- function(full, radius = 1) {
    lower <- 0
    upper <- 100
    while (upper - lower > 1) {
        middle <- (lower + upper) %/% 2
        if (identical(trust_region(middle, radius)$argument, full$argument)) upper <- middle
        else lower <- middle
    }
    upper + 1
}

# The two Newton-type runs take seconds and are timed three times; BFGS takes minutes, once.
if ("newton" %in% sections) {
    results <- list()
    runs <- list(cpp_optimize = function() trust_region(), nlminb = run_nlminb)
    if ("bfgs" %in% sections) runs$optim_BFGS <- run_bfgs
    seconds <- sapply(names(runs), function(name) {
        iterations <- if (name == "optim_BFGS") 1 else 3
        timing <- bench::mark({results[[name]] <<- runs[[name]](); NULL}, iterations = iterations,
                              check = FALSE, memory = FALSE)
        as.numeric(timing$median)
    })
    values <- c(cpp_optimize = results$cpp_optimize$utils$value,
                sapply(results[-1], function(r) r$value))
    evaluations <- c(cpp_optimize = trust_region_evaluations(results$cpp_optimize),
                     sapply(results[-1], function(r) r$evaluations))
    cat(sprintf("p = %d, K = %d, n = %d, %d parameters, %d distinct rows\n", p, K[1], n, m,
                nrow(unique(X))))
    print(data.frame(seconds = signif(seconds, 3), evaluations = evaluations,
                     objective_minus_best = signif(values - min(values), 3),
                     time_ratio = signif(seconds / seconds["cpp_optimize"], 3),
                     evaluation_ratio = signif(evaluations / evaluations["cpp_optimize"], 3)))
    cat(sprintf("cpp_optimize / nlminb time: %.2f (aim <= 0.7)\n",
                seconds["cpp_optimize"] / seconds["nlminb"]))
    if (any(values - min(values) > 1e-6)) cat("Not all runs reached the same objective within 1e-6.\n")
}

# Evaluations from zero by the starting radius the caller passes (growth and shrink rules fixed).
if ("radius" %in% sections) {
    radii <- c(0.25, 0.5, 1, 2, 4, 8)
    table <- do.call(rbind, lapply(radii, function(radius) {
        fit <- trust_region(100, radius)
        took <- as.numeric(bench::mark(trust_region(100, radius), iterations = 1,
                                       check = FALSE, memory = FALSE)$median)
        data.frame(initial_radius = radius, evaluations = trust_region_evaluations(fit, radius),
                   seconds = signif(took, 3), objective = fit$utils$value)
    }))
    table$objective <- signif(table$objective - min(table$objective), 3)
    cat("\ncpp_optimize from zero by starting radius (max_radius 10; objective minus the best)\n")
    print(table, row.names = FALSE)
}

# Growth with the number of items: K = 5, n = 5,000 simulated rows, 2 threads, from zero with
# the prior (aim: p = 40 in at most 10 s); peak memory of zunq_deriv at p = 40 in a fresh R
# process (a fork would reuse memory this process's heap already holds).
if ("growth" %in% sections) {
    # The starting and largest radius omrf_fit() passes: what a user's fit pays.
    control <- omrf_control()
    growth <- do.call(rbind, lapply(c(10, 20, 40), function(items) {
        Xp <- simulate_items(items)
        Kp <- rep(5, items)
        mp <- 4 * items + items * (items - 1) / 2
        fit_time <- as.numeric(bench::mark(
            pel("cpp_optimize", Xp, numeric(mp), Kp, items, 1e-8, 1e-8, 100L,
                control$initial_radius, control$max_radius, TRUE, 0, 2L, prior[1], prior[2],
                prior[3], prior[4]),
            iterations = 1, check = FALSE, memory = FALSE)$median)
        deriv_time <- as.numeric(bench::mark(
            pel("zunq_deriv", numeric(mp), Xp, items, Kp, TRUE, 2L, prior[1], prior[2],
                         prior[3], prior[4]),
            iterations = 3, check = FALSE, memory = FALSE)$median)
        data.frame(p = items, parameters = mp, distinct_rows = nrow(unique(Xp)),
                   cpp_optimize_s = signif(fit_time, 3), zunq_deriv_s = signif(deriv_time, 3))
    }))
    growth$optimize_growth <- signif(growth$cpp_optimize_s / c(NA, head(growth$cpp_optimize_s, -1)), 3)
    cat(sprintf("\nGrowth with the number of items (K = 5, n = 5,000, 2 threads, starting radius %g as omrf_fit; aim: p = 40 <= 10 s)\n",
                control$initial_radius))
    print(growth, row.names = FALSE)

    peak <- peak_memory_rise(c(
        'set.seed(2026)',
        'X <- vapply(1:40, function(j) sample.int(5, 5000, replace = TRUE) - 1, numeric(5000))',
        'call <- function() .Call("_pelmora_zunq_deriv", numeric(940), X, 40, rep(5, 40), TRUE,',
        '                         2L, 1, 1, 0, 2.5, PACKAGE = "pelmora")'
    ))[1]
    cat(sprintf("zunq_deriv peak memory rise at p = 40 (940 parameters, 5,000 rows): %.0f MB\n", peak))
}
