# Growth with the number of items: omrf_fit() with its defaults (prior, default threads) on binary
# items simulated from a sparse network, n = 10,000, p = 20, 40, 60, 80, 100; elapsed and CPU
# seconds and the rise of the peak resident memory of each fit in a fresh R process, as
# ratios to the fit at p = 40, and where the time of a fit goes (CPU seconds, each part timed
# again after the fit): the trust-region iteration from zero (value, gradient and Hessian
# only), the one evaluation of the score information and the sandwich at the estimate
# (zunq_deriv), and the rest (Newton polish, the R layer); with one Hessian evaluation and one
# Cholesky factorisation (the compiled Newton step) as the units the iteration is made of.
# The parts are timed again after the fit, and each re-timing varies by several per cent, so
# where the rest is small it is within that noise and can come out negative.
# Then omrf_select() from the same data, its fit included, in a fresh process per p: elapsed
# and CPU seconds, the peak memory rise, the sampler the defaults chose and the largest Monte
# Carlo error of an inclusion probability.
# Aims (issue "A hundred items in a minute"): p = 100 within 60 s and 2 GB, p = 60 within 15 s,
# the selection at p = 100 within 2 minutes.
# Then the SAPA personality inventory, omrf_fit(psychTools::spi[, 11:145]) (135 six-category
# items, n = 4,000, all rows distinct, 9,720 parameters), beside its floor: one Cholesky
# factorisation of a 9,720 x 9,720 matrix with the package's own kernels. Aim (issue "135
# items"): 120 s and 4 GB. The fit runs with its default threads (the physical cores, at most
# 4); its CPU seconds say what one core would take.
# Run from the package root after installing:  Rscript bench/scale.R [p ...] [spi]
# (no arguments: p = 20 to 100 and the spi row).
# On a shared machine compare the CPU column: elapsed time counts the other users' load.
suppressPackageStartupMessages(library(pelmora))
source("bench/peak-memory.R")  # peak_memory_rise()

arguments <- commandArgs(trailingOnly = TRUE)
run_spi <- length(arguments) == 0 || "spi" %in% arguments
sizes <- as.integer(setdiff(arguments, "spi"))
if (length(arguments) == 0) sizes <- c(20L, 40L, 60L, 80L, 100L)

# The data of one size, simulated in the fresh process: the lines below.
simulation_lines <- function(p, n) {
    c(sprintf('p <- %d; n <- %d', p, n),
      'set.seed(2026)',
      'thresholds <- matrix(rnorm(p, -0.5, 0.3), p, 1)',
      'sigma <- matrix(0, p, p)',
      'edges <- which(lower.tri(sigma) & matrix(runif(p * p) < 0.1, p, p))',
      'sigma[edges] <- runif(length(edges), -0.2, 0.4)',
      'sigma <- sigma + t(sigma)',
      'x <- omrf_simulate(n, sigma, thresholds, iter = 200, seed = 2026)')
}

# One fit in a fresh process. The data are simulated there (thresholds around -0.5, 10% of
# the edges present with interactions in [-0.2, 0.4]); `extra` reports the fit's CPU seconds,
# then the parts above, the number of parameters and distinct rows, and the largest Newton
# step left at the estimate.
fit_in_fresh_process <- function(p, n = 10000) {
    peak_memory_rise(c(
        simulation_lines(p, n),
        'cpu <- NA; fit <- NULL',
        'call <- function() cpu <<- system.time(fit <<- omrf_fit(x))[["user.self"]]',
        'extra <- function() {',
        '    ns <- asNamespace("pelmora")',
        '    codes <- fit$data$codes; sizes <- ns$coding_sizes(fit$data); pr <- fit$prior',
        '    user <- function(expr) system.time(expr)[["user.self"]]',
        '    th <- fit$threads',
        '    iterate <- user(ns$call_optimize_hessian(codes, numeric(sizes$num_parameters),',
        '        sizes, pr, fit$control, th, ns$objective_scale(codes, sizes)))',
        '    final <- user(ns$call_zunq_deriv(unname(fit$coefficients), codes, sizes, pr, th))',
        '    h <- NULL',
        '    hessian <- user(h <- ns$call_pseudolikelihood_hessian(unname(fit$coefficients),',
        '        codes, sizes, pr, th))',
        '    newton <- user(ns$call_newton_step(h$hessian, h$gradient, th))',
        '    c(cpu, iterate, final, hessian, newton, length(fit$coefficients),',
        '      nrow(unique(codes)), fit$convergence$max_newton_step)',
        '}'
    ))
}

# Each row is printed as soon as its fit is done: the larger fits take minutes.
rows <- lapply(sizes, function(p) {
    r <- fit_in_fresh_process(p)
    row <- data.frame(p = p, parameters = r[8], distinct_rows = r[9],
                      elapsed_s = signif(r[2], 3), cpu_s = signif(r[3], 3),
                      peak_rise_mb = round(r[1]), iteration_cpu_s = signif(r[4], 3),
                      final_eval_cpu_s = signif(r[5], 3),
                      rest_cpu_s = signif(r[3] - r[4] - r[5], 3),
                      hessian_eval_cpu_s = signif(r[6], 3), cholesky_cpu_s = signif(r[7], 3),
                      max_newton_step = signif(r[10], 2))
    print(row, row.names = FALSE)
    flush.console()
    row
})
table <- do.call(rbind, rows)
if (length(sizes) > 0 && 40L %in% table$p) {
    base <- table[table$p == 40L, ]
    table$cpu_ratio_to_p40 <- signif(table$cpu_s / base$cpu_s, 3)
    table$memory_ratio_to_p40 <- signif(table$peak_rise_mb / base$peak_rise_mb, 3)
}
if (length(sizes) > 0) {
    cat("omrf_fit() defaults, binary items, n = 10,000, default threads; seconds and peak memory rise",
        "(MB) per fit in a fresh process\n")
    cat("iteration: the trust-region iteration from zero; final_eval: zunq_deriv at the estimate",
        "(score information and sandwich); rest: polish and R layer; hessian_eval, cholesky: one",
        "Hessian evaluation and one compiled Newton step\n")
    print(table, row.names = FALSE)
    for (p in intersect(c(60L, 100L), table$p)) {
        cat(sprintf("p = %d: %.1f s CPU (aim %d s), peak rise %.0f MB (aim 2048 MB at p = 100)\n", p,
                    table$cpu_s[table$p == p], if (p == 60L) 15L else 60L,
                    table$peak_rise_mb[table$p == p]))
    }
}

# omrf_select() from the data in a fresh process; `extra` reports its CPU seconds, whether the
# joint sampler ran and the largest Monte Carlo error.
select_in_fresh_process <- function(p, n = 10000) {
    peak_memory_rise(c(
        simulation_lines(p, n),
        'cpu <- NA; sel <- NULL',
        'call <- function() cpu <<- system.time(sel <<- omrf_select(x, seed = 1))[["user.self"]]',
        'extra <- function() c(cpu, choose(p, 2) > 1000, max(sel$mcse, na.rm = TRUE))'
    ))
}

selections <- do.call(rbind, lapply(sizes, function(p) {
    r <- select_in_fresh_process(p)
    row <- data.frame(p = p, pairs = choose(p, 2), elapsed_s = signif(r[2], 3),
                      cpu_s = signif(r[3], 3), peak_rise_mb = round(r[1]),
                      sampler = if (r[4] == 1) "joint" else "indicators",
                      max_mcse = signif(r[5], 2))
    print(row, row.names = FALSE)
    flush.console()
    row
}))
if (length(sizes) > 0) {
    cat("omrf_select() defaults from the data (fit included), default threads; seconds and peak",
        "memory rise (MB) per call in a fresh process\n")
    print(selections, row.names = FALSE)
}
if (100L %in% selections$p) {
    cat(sprintf("p = 100: omrf_select %.1f s elapsed (aim 120 s)\n",
                selections$elapsed_s[selections$p == 100L]))
}

# ---- The SAPA personality inventory ---------------------------------------------------------
# The fit with its defaults in a fresh process (elapsed and CPU seconds, peak memory rise), and
# the floor in another: one compiled Cholesky factorisation (the Newton step's, with its
# condition estimate and solve) of a diagonally dominant 9,720 x 9,720 matrix built there;
# then omrf_select() on that fit (elapsed and CPU seconds, largest Monte Carlo error).
if (run_spi && requireNamespace("psychTools", quietly = TRUE)) {
    spi_fit <- peak_memory_rise(c(
        'x <- psychTools::spi[, 11:145]',
        'cpu <- NA; fit <- NULL',
        'call <- function() cpu <<- system.time(fit <<- omrf_fit(x))[["user.self"]]',
        'extra <- function() {',
        '    t <- system.time(sel <- omrf_select(fit, seed = 1))',
        '    c(cpu, length(fit$coefficients), fit$convergence$converged, t[["elapsed"]],',
        '      t[["user.self"]], max(sel$mcse, na.rm = TRUE))',
        '}'
    ))
    floor_cpu <- peak_memory_rise(c(
        'd <- 9720L',
        'set.seed(1)',
        'h <- matrix(runif(d * d, -1, 1) / d, d, d)',
        'h <- h + t(h)',
        'diag(h) <- diag(h) + 10',
        'g <- rnorm(d)',
        'cpu <- NA',
        'call <- function() cpu <<- system.time(pelmora:::call_newton_step(h, g, 1L))[["user.self"]]',
        'extra <- function() cpu'
    ))[3]
    spi <- data.frame(data = "spi[, 11:145]", parameters = spi_fit[4], distinct_rows = 4000,
                      elapsed_s = signif(spi_fit[2], 3), cpu_s = signif(spi_fit[3], 3),
                      peak_rise_mb = round(spi_fit[1]),
                      factorisation_cpu_s = signif(floor_cpu, 3),
                      fit_in_factorisations = signif(spi_fit[3] / floor_cpu, 3),
                      converged = spi_fit[5] == 1,
                      select_elapsed_s = signif(spi_fit[6], 3),
                      select_cpu_s = signif(spi_fit[7], 3),
                      select_max_mcse = signif(spi_fit[8], 2))
    cat("omrf_fit() defaults on psychTools::spi[, 11:145], default threads, fresh process; the",
        "floor: one Cholesky factorisation of a 9,720 x 9,720 matrix with the package's",
        "kernels on one core\n")
    print(spi, row.names = FALSE)
    cat(sprintf("spi: %.0f s elapsed (aim 120 s), %.0f s CPU, peak rise %.0f MB (aim 4096 MB), CPU %.1f factorisations\n",
                spi$elapsed_s, spi$cpu_s, spi$peak_rise_mb, spi$fit_in_factorisations))
    cat(sprintf("spi: omrf_select(fit) %.0f s elapsed (aim 300 s), largest Monte Carlo error %.3f (aim 0.02)\n",
                spi$select_elapsed_s, spi$select_max_mcse))
}
