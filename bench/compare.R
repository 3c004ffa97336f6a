# Group comparison (omrf_compare): calibration under the null, power against one differing
# edge, speed on two groups of bfi, and the Bayes factor against the exact likelihood's on a
# tiny model. Run from the package root after installing pelmora, one section at a time:
#   nice Rscript bench/compare.R null [pairs] [n]    # aims: 95% intervals cover 0 in 93-97%,
#                                                  # permutation tests reject 3-7% at 5%,
#                                                  # "different" on <= 2% of null edges
#   nice Rscript bench/compare.R power [pairs]
#   nice Rscript bench/compare.R speed [permutations]  # aims: calibrated < 10 s,
#                                                    # 1,000 permutations < 3 min on 2 cores
#   nice Rscript bench/compare.R exact
suppressPackageStartupMessages(library(pelmora))

args <- commandArgs(trailingOnly = TRUE)
section <- if (length(args) >= 1) args[[1]] else "null"
number <- function(k, default) if (length(args) >= k) as.numeric(args[[k]]) else default

# The known network: the bundled example (8 items, 9 edges) with three thresholds per item,
# as in bench/coverage.R.
p <- 8L
K <- 4L
interactions <- as.matrix(read.csv(system.file("extdata", "example_interactions.csv",
                                               package = "pelmora", mustWork = TRUE),
                                   row.names = 1))
thresholds <- matrix(c(0, -1, -2.5), p, K - 1L, byrow = TRUE) +
    matrix(seq(-0.4, 0.4, length.out = p), p, K - 1L)

# Two groups of n rows, the second from `second` (the same network by default).
pair_of_groups <- function(n, seed, second = interactions) {
    rbind(omrf_simulate(n, interactions, thresholds, iter = 200, seed = seed),
          omrf_simulate(n, second, thresholds, iter = 200, seed = seed + 50000L))
}

# Both methods and the sandwich Wald test of unpenalised fits on one pair of data sets.
compare_pair <- function(data, n, B) {
    group <- rep(1:2, each = n)
    calibrated <- suppressWarnings(omrf_compare(data, group))
    permuted <- suppressWarnings(omrf_compare(data, group, method = "permutation", B = B,
                                              seed = 1, progress = FALSE))
    wald <- tryCatch({
        fits <- lapply(1:2, function(g) suppressWarnings(omrf_fit(data[group == g, ],
                                                                  prior = NULL)))
        names <- rownames(summary(calibrated))
        z <- (coef(fits[[1]])[names] - coef(fits[[2]])[names]) /
            sqrt(diag(vcov(fits[[1]]))[names] + diag(vcov(fits[[2]]))[names])
        2 * stats::pnorm(-abs(z))
    }, error = function(e) rep(NA_real_, nrow(summary(calibrated))))
    list(calibrated = summary(calibrated), permuted = summary(permuted),
         global = permuted$global, wald = unname(wald))
}

run_pairs <- function(pairs, fun) {
    future::plan(future::multisession, workers = 2L)
    on.exit(future::plan(future::sequential))
    started <- proc.time()[["elapsed"]]
    out <- future.apply::future_lapply(seq_len(pairs), fun, future.seed = TRUE)
    attr(out, "seconds") <- proc.time()[["elapsed"]] - started
    out
}

if (section == "null") {
    pairs <- number(2, 200)
    n <- number(3, 300)
    B <- 200L
    results <- run_pairs(pairs, function(r) compare_pair(pair_of_groups(n, 1000L + r), n, B))
    calibrated <- do.call(rbind, lapply(results, `[[`, "calibrated"))
    permuted <- do.call(rbind, lapply(results, `[[`, "permuted"))
    global <- do.call(rbind, lapply(results, `[[`, "global"))
    wald <- unlist(lapply(results, `[[`, "wald"))
    cat(sprintf("Null: %d pairs of groups from one network (p = %d, K = %d, n = %d per group), %d null edge differences; %d permutations per pair\n",
                pairs, p, K, n, nrow(calibrated), B))
    rate <- function(x) sprintf("%.2f%% (%d of %d)", 100 * mean(x), sum(x), length(x))
    cat("  calibrated 95% intervals covering 0:      ", rate(calibrated$lower <= 0 & calibrated$upper >= 0), "  aim 93-97%\n")
    cat("  calibrated verdict \"different\":           ", rate(calibrated$verdict == "different"), "  aim <= 2%\n")
    cat("  calibrated verdict \"equal\":               ", rate(calibrated$verdict == "equal"), "\n")
    cat("  permutation max-difference test p < 0.05: ", rate(global$p_value[global$test == "max_difference"] < 0.05), "  aim 3-7%\n")
    cat("  permutation global-strength test p < 0.05:", rate(global$p_value[global$test == "global_strength"] < 0.05), "  aim 3-7%\n")
    cat("  permutation per-edge tests p < 0.05:      ", rate(permuted$p_value < 0.05), "\n")
    cat("  sandwich Wald (unpenalised) p < 0.05:     ", rate(stats::na.omit(wald) < 0.05), "\n")
    cat(sprintf("  wall clock %.0f s on 2 workers\n", attr(results, "seconds")))
}

if (section == "power") {
    pairs <- number(2, 100)
    n <- 500L
    B <- 200L
    for (delta in c(0.5, 0.15)) {
        # item3--item4 (0.2 in the first group) differs by `delta` in the second.
        second <- interactions
        second["item3", "item4"] <- second["item4", "item3"] <- 0.2 + delta
        results <- run_pairs(pairs, function(r) {
            compare_pair(pair_of_groups(n, 2000L + r, second), n, B)
        })
        edge <- "item3--item4"
        pick <- function(part) vapply(results, function(x) {
            table <- x[[part]]
            row <- table[edge, ]
            c(different = row$verdict == "different", excludes = row$lower > 0 || row$upper < 0,
              p = if (is.null(row$p_value)) NA else row$p_value < 0.05)
        }, numeric(3))
        calibrated <- pick("calibrated")
        permuted <- pick("permuted")
        wald <- vapply(results, function(x) x$wald[match(edge, rownames(x$calibrated))], 1)
        global <- vapply(results, function(x) x$global$p_value[1] < 0.05, logical(1))
        others <- unlist(lapply(results, function(x) x$calibrated$verdict[rownames(x$calibrated) != edge] == "different"))
        cat(sprintf("Power: item3--item4 differs by %.2f, n = %d per group, %d pairs (%.0f s)\n",
                    delta, n, pairs, attr(results, "seconds")))
        cat(sprintf("  calibrated verdict \"different\" (BF <= 1/10): %.2f\n", mean(calibrated["different", ])))
        cat(sprintf("  calibrated 95%% interval excludes 0:          %.2f\n", mean(calibrated["excludes", ])))
        cat(sprintf("  permutation edge test p < 0.05:             %.2f\n", mean(permuted["p", ])))
        cat(sprintf("  permutation max-difference test p < 0.05:   %.2f\n", mean(global)))
        cat(sprintf("  sandwich Wald test (unpenalised) p < 0.05:  %.2f\n", mean(wald < 0.05, na.rm = TRUE)))
        cat(sprintf("  \"different\" on the %d equal edges:         %.4f\n", length(others) / pairs, mean(others)))
    }
}

if (section == "speed") {
    # CPU seconds are given beside the wall clock: on a shared machine the wall clock also
    # measures the other users (the load average is printed).
    B <- number(2, 1000)
    items <- psychTools::bfi[, 1:25]
    keep <- stats::complete.cases(items)
    items <- items[keep, ]
    gender <- c("male", "female")[psychTools::bfi$gender[keep]]
    load <- function() readLines("/proc/loadavg")
    timed <- function(expr, repeats = 1L) {
        code <- substitute(expr)
        env <- parent.frame()
        times <- system.time(for (i in seq_len(repeats)) eval(code, env))
        c(cpu = (times[["user.self"]] + times[["sys.self"]]) / repeats,
          wall = times[["elapsed"]] / repeats)
    }
    cat(sprintf("bfi, 25 items, by gender: %s; load average %s\n",
                paste(names(table(gender)), table(gender), sep = " = ", collapse = ", "),
                load()))
    calibrated <- timed(omrf_compare(items, gender))
    cat(sprintf("  calibrated comparison: %.1f s CPU, %.1f s wall (aim < 10 s)\n",
                calibrated[["cpu"]], calibrated[["wall"]]))
    coding <- omrf_data(items)
    male <- gender == "male"
    fit_time <- timed(omrf_fit(items[male, ]))
    problem <- pelmora:::permutation_problem(coding, factor(gender), omrf_prior(), omrf_control())
    sizes <- pelmora:::coding_sizes(coding)
    codes <- unname(coding$codes)
    warm <- timed({
        shuffled <- sample(problem$index)
        for (g in 1:2) pelmora:::run_optimizer(codes[shuffled == g, ], problem$start, sizes,
                                                omrf_prior(), omrf_control(), 1L, NULL, NULL,
                                                derivatives = "hessian")
    }, 3L)
    one_step <- timed(pelmora:::one_step_estimates(problem, sample(problem$index)), 20L)
    cat(sprintf("  CPU s: one fit of the smaller group from zero %.2f; per permutation, full warm-start refits of both groups %.2f, one-step refits %.3f (%.0fx cheaper than warm refits, %.0fx than one fit from zero)\n",
                fit_time[["cpu"]], warm[["cpu"]], one_step[["cpu"]],
                warm[["cpu"]] / one_step[["cpu"]], fit_time[["cpu"]] / one_step[["cpu"]]))
    future::plan(future::multisession, workers = 2L)
    started <- load()
    permutation <- timed(omrf_compare(items, gender, method = "permutation", B = B, seed = 1,
                                      progress = FALSE))
    future::plan(future::sequential)
    cat(sprintf("  %d permutations on 2 workers: %.0f s wall (aim < 180 s for 1,000); load average before %s, after %s\n",
                B, permutation[["wall"]], started, load()))
}

if (section == "exact") {
    # Two groups of three items with three categories (9 parameters per group). The
    # reference Bayes factor of invariance for each interaction uses the exact likelihood
    # (normaliser summed over all 27 response patterns) under the documented prior: common
    # level flat, difference Cauchy(0, 1), the other parameters with the fit's prior. The
    # other eight parameters of each group are integrated out by Laplace's method on the exact
    # posterior, the common level and the difference by quadrature on a grid.
    Kt <- c(3L, 3L, 3L)
    patterns <- as.matrix(expand.grid(0:2, 0:2, 0:2))
    statistics <- t(apply(patterns, 1, function(z) {
        c(unlist(lapply(1:3, function(j) as.numeric(z[j] == 1:2))), z[1] * z[2], z[1] * z[3],
          z[2] * z[3])
    }))
    prior <- omrf_prior()
    log_prior <- function(theta, drop) {
        keep <- setdiff(seq_along(theta), drop)
        thresholds <- keep[keep <= 6]
        pairs <- keep[keep > 6]
        sum(prior$threshold_alpha * theta[thresholds] - (prior$threshold_alpha + prior$threshold_beta) *
                log1p(exp(theta[thresholds]))) + sum(stats::dcauchy(theta[pairs], 0, prior$interaction_scale, log = TRUE))
    }
    prior_derivatives <- function(theta, drop) {
        grad <- c(prior$threshold_alpha - (prior$threshold_alpha + prior$threshold_beta) * stats::plogis(theta[1:6]),
                  -2 * theta[7:9] / (theta[7:9]^2 + prior$interaction_scale^2))
        curv <- c(-(prior$threshold_alpha + prior$threshold_beta) * stats::plogis(theta[1:6]) * (1 - stats::plogis(theta[1:6])),
                  2 * (theta[7:9]^2 - prior$interaction_scale^2) / (theta[7:9]^2 + prior$interaction_scale^2)^2)
        grad[drop] <- 0
        curv[drop] <- 0
        list(gradient = grad, curvature = curv)
    }
    # log of the exact likelihood times the nuisance prior, integrated over the nuisance by
    # Laplace's method, with parameter `e` held at `value`.
    log_profile_evidence <- function(total, n, e, value, start) {
        theta <- start
        theta[e] <- value
        free <- setdiff(1:9, e)
        objective <- function(theta) {
            scores <- drop(statistics %*% theta)
            sum(total * theta) - n * (max(scores) + log(sum(exp(scores - max(scores))))) +
                log_prior(theta, e)
        }
        for (iteration in 1:100) {
            scores <- drop(statistics %*% theta)
            prob <- exp(scores - max(scores))
            prob <- prob / sum(prob)
            mean_stat <- colSums(statistics * prob)
            covariance <- crossprod(statistics * sqrt(prob)) - tcrossprod(mean_stat)
            pd <- prior_derivatives(theta, e)
            gradient <- (total - n * mean_stat + pd$gradient)[free]
            hessian <- (n * covariance - diag(pd$curvature))[free, free]
            step <- solve(hessian, gradient)
            if (max(abs(step)) < 1e-10) break
            # Damped Newton: halve the step until the objective does not decrease.
            current <- objective(theta)
            length <- 1
            repeat {
                trial <- theta
                trial[free] <- theta[free] + length * step
                if (objective(trial) >= current - 1e-12 || length < 1e-8) break
                length <- length / 2
            }
            theta <- trial
        }
        objective(theta) + 0.5 * length(free) * log(2 * pi) -
            0.5 * determinant(hessian)$modulus[1]
    }
    exact_bayes_factor <- function(codes_1, codes_2, e, start_1, start_2, centre, se) {
        grid <- seq(centre - 10 * se, centre + 10 * se, length.out = 241)
        step <- grid[2] - grid[1]
        total <- function(codes) colSums(statistics[drop(codes %*% c(1, 3, 9)) + 1, ])
        l1 <- vapply(grid, function(a) log_profile_evidence(total(codes_1), nrow(codes_1), e, a, start_1), 1)
        l2 <- vapply(grid, function(a) log_profile_evidence(total(codes_2), nrow(codes_2), e, a, start_2), 1)
        top <- max(l1) + max(l2)
        equal <- sum(exp(l1 + l2 - top)) * step
        kernel <- outer(grid, grid, function(a, b) stats::dcauchy(a - b, 0, 1))
        different <- sum(exp(outer(l1, l2, `+`) - top) * kernel) * step^2
        equal / different
    }
    sigma <- matrix(c(0, 0.6, 0.3, 0.6, 0, -0.4, 0.3, -0.4, 0), 3)
    th <- matrix(c(0, -0.5, 0.3, -0.8, -0.2, -1), 3, 2, byrow = TRUE)
    cat("Exact check: Bayes factor of invariance (calibrated normal approximation / exact likelihood with Laplace over the nuisance)\n")
    rows <- list()
    for (n in c(300L, 1000L)) {
        for (r in 1:4) {
            second <- sigma
            second[1, 3] <- second[3, 1] <- 0.3 + c(0, 0.15, 0.3, 0)[r]
            x1 <- omrf_simulate(n, sigma, th, iter = 200, seed = 10 * r + n)
            x2 <- omrf_simulate(n, second, th, iter = 200, seed = 10 * r + n + 5)
            comparison <- omrf_compare(rbind(x1, x2), rep(1:2, each = n))
            table <- summary(comparison)
            start_1 <- unname(coef(comparison$fits[[1]]))
            start_2 <- unname(coef(comparison$fits[[2]]))
            for (e in 7:9) {
                se <- (table$upper[e - 6] - table$lower[e - 6]) / (2 * 1.96)
                centre <- mean(c(start_1[e], start_2[e]))
                exact <- exact_bayes_factor(x1, x2, e, start_1, start_2, centre, se)
                rows[[length(rows) + 1L]] <- data.frame(
                    n = n, data_set = r, parameter = rownames(table)[e - 6],
                    z = table$difference[e - 6] / se, approximate = table$bayes_factor[e - 6],
                    exact = exact, ratio = table$bayes_factor[e - 6] / exact)
            }
        }
    }
    out <- do.call(rbind, rows)
    out[, c("z", "approximate", "exact", "ratio")] <- signif(out[, c("z", "approximate", "exact", "ratio")], 3)
    print(out, row.names = FALSE)
    cat(sprintf("ratio approximate / exact: median %.2f, range %.2f-%.2f (|z| < 2: %.2f-%.2f)\n",
                stats::median(out$ratio), min(out$ratio), max(out$ratio),
                min(out$ratio[abs(out$z) < 2]), max(out$ratio[abs(out$z) < 2])))
}
