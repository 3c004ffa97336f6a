# Case-dropping bootstrap and correlation stability: subsets in R's stream, seeds under any
# plan, rare categories apart from failures, and the CS coefficient at its two extremes.

binary_network <- function(sigma, seed) {
    omrf_simulate(600, sigma, matrix(-rowSums(sigma) / 2, nrow(sigma), 1), iter = 100,
                  seed = seed)
}

test_that("a case-drop replicate is the fit on a subset drawn without replacement", {
    fit <- omrf_fit(codes4)
    problem <- pelmora:::bootstrap_problem(fit, "case_drop", 1L)
    set.seed(5)
    replicate <- pelmora:::bootstrap_replicate(problem, 300L)
    set.seed(5)
    rows <- sample.int(400, 300)
    expect_equal(replicate$estimate, unname(coef(omrf_fit(codes4[rows, ]))), tolerance = 1e-6)
})

test_that("a case-drop refit is the estimate the full derivatives give, with each restriction", {
    cases <- list(
        free = omrf_fit(codes4),
        structure = omrf_fit(codes4, structure = list(c("x1", "x2"), c("x2", "x3"),
                                                       c("x3", "x4"))),
        fixed = omrf_fit(codes4, fixed = c("x1--x2" = 0.2, "x3:1" = -0.5))
    )
    for (fit in cases) {
        problem <- pelmora:::bootstrap_problem(fit, "case_drop", 1L)
        set.seed(6)
        replicate <- pelmora:::bootstrap_replicate(problem, 200L)
        set.seed(6)
        codes <- problem$codes[sample.int(400, 200), ]
        full <- pelmora:::run_optimizer(codes, problem$start, problem$sizes, problem$prior,
                                        problem$control, 1L, problem$mask, problem$held,
                                        derivatives = "full")
        expect_identical(replicate$estimate, as.vector(full$argument))
    }
})

test_that("case-drop replicates are reproducible per seed across plans, levels interleaved", {
    fit <- omrf_fit(codes4[, 1:3])
    set.seed(1)
    before <- .Random.seed
    sequential <- omrf_bootstrap(fit, type = "case_drop", drop = c(0.2, 0.5), B = 6, seed = 9)
    expect_identical(.Random.seed, before)
    expect_s3_class(sequential, c("omrf_case_drop", "omrf_bootstrap"), exact = TRUE)
    expect_identical(sequential$drop, rep(c(0.2, 0.5), 3))
    expect_identical(sequential$kept, rep(c(320L, 200L), 3))
    old_plan <- future::plan("multisession", workers = 2)
    on.exit(future::plan(old_plan), add = TRUE)
    parallel <- omrf_bootstrap(fit, type = "case_drop", drop = c(0.5, 0.2), B = 6, seed = 9)
    expect_identical(parallel$replicates, sequential$replicates)
    expect_output(print(parallel), "6 replicates over 2 drop levels \\(n = 400\\), 0 failed")
})

test_that("a subset without a rare category keeps the coding and counts apart from failures", {
    rare <- codes4[1:150, 1:2]
    rare[1, "x1"] <- 3  # a fourth category of x1, observed once
    boot <- omrf_bootstrap(omrf_fit(rare), type = "case_drop", drop = c(0.3, 0.6), B = 20,
                           seed = 1)
    expect_identical(nrow(boot$failed), 0L)
    expect_gt(nrow(boot$absent), 0L)
    expect_true(all(boot$absent$categories == "x1 = 3"))
    expect_false(anyNA(boot$replicates))
    expect_identical(summary(boot)$absent_category,
                     as.integer(table(factor(boot$absent$drop, c(0.3, 0.6)))))
    unpenalised <- omrf_bootstrap(omrf_fit(rare, prior = NULL), type = "case_drop",
                                  drop = c(0.3, 0.6), B = 20, seed = 1)
    expect_identical(unpenalised$failed$replicate, boot$absent$replicate)
    expect_true(all(grepl("categories not in the data: x1 = 3", unpenalised$failed$reason)))
})

test_that("the CS coefficient is high for separated centralities and low for equal ones", {
    hub <- matrix(0, 6, 6)
    hub[1, 2:6] <- c(1.2, 1, 0.8, 0.6, 0.4)
    hub[2, 3] <- 0.3
    hub <- hub + t(hub)
    ring <- matrix(0, 6, 6)
    ring[cbind(1:6, c(2:6, 1))] <- 0.5
    ring <- ring + t(ring)
    separated <- omrf_stability(omrf_bootstrap(omrf_fit(binary_network(hub, 1)),
                                               type = "case_drop", B = 180, seed = 2))
    equal_boot <- omrf_bootstrap(omrf_fit(binary_network(ring, 1)), type = "case_drop",
                                 B = 180, seed = 2)
    equal <- omrf_stability(equal_boot)
    expect_named(separated$cs, c("edge", "strength", "expected_influence"))
    expect_gte(separated$cs[["strength"]], 0.5)
    expect_gte(separated$cs[["expected_influence"]], 0.5)
    expect_lte(equal$cs[["strength"]], 0.25)
    expect_lte(equal$cs[["expected_influence"]], 0.25)
    # The table against cor() on the replicates' interactions, and the coefficient from it.
    edges <- equal_boot$replicates[, -(1:6)]
    full <- equal_boot$estimate[-(1:6)]
    correlations <- apply(edges, 1, cor, full)
    at <- equal_boot$drop == 0.4
    row <- equal$table[equal$table$statistic == "edge" & equal$table$drop == 0.4, ]
    expect_equal(row$mean, mean(correlations[at]))
    expect_equal(row$above, mean(correlations[at] >= 0.7))
    above <- tapply(correlations >= 0.7, equal_boot$drop, mean)
    expect_equal(equal$cs[["edge"]], max(c(0, as.numeric(names(above))[above >= 0.95])))
    strict <- omrf_stability(equal_boot, statistics = "edge", threshold = 0.999)
    expect_identical(strict$cs, c(edge = 0))
    values <- matrix(c(3, 1, 2, 5, 9, 4, 7, 0, 6, 8, 2, 1), 3)
    expect_equal(pelmora:::row_correlations(values, matrix(c(1, 4, 2, 3), 1), "spearman"),
                 apply(values, 1, cor, c(1, 4, 2, 3), method = "spearman"))
})

test_that("wrong case-drop and stability inputs are named", {
    fit <- omrf_fit(codes4[, 1:2])
    expect_error(omrf_bootstrap(fit, type = "case_drop", drop = c(0, 0.5)),
                 "`drop` must be a vector of shares of cases to drop", fixed = TRUE)
    expect_error(omrf_bootstrap(fit, type = "case_drop", B = 3),
                 "`B` must be at least the number of drop levels (9).", fixed = TRUE)
    expect_error(omrf_stability(omrf_bootstrap(fit, B = 2, seed = 1)),
                 "`x` must be a case-dropping bootstrap", fixed = TRUE)
    boot <- omrf_bootstrap(fit, type = "case_drop", drop = 0.5, B = 2, seed = 1)
    expect_error(omrf_stability(boot, statistics = "degree"), "`statistics` must name")
    expect_error(omrf_stability(boot, certainty = 2),
                 "`certainty` must be a single number above 0 and at most 1.", fixed = TRUE)
    expect_error(omrf_centrality(boot), "case-dropping bootstrap", fixed = TRUE)
})

test_that("a refit stopped just short of the optimum is finished by one Newton step", {
    fit <- omrf_fit(codes4)
    problem <- pelmora:::bootstrap_problem(fit, "case_drop", 1L)
    problem$control$max_iterations <- 2L  # stops with a Newton step of 7.5e-6 left
    set.seed(5)
    replicate <- pelmora:::bootstrap_replicate(problem, 300L)
    set.seed(5)
    rows <- sample.int(400, 300)
    expect_equal(replicate$estimate, unname(coef(omrf_fit(codes4[rows, ]))), tolerance = 1e-8)
    # 6.5e-3 left: the fit's own Newton finish (steps within 0.01) completes it.
    problem$control$max_iterations <- 1L
    set.seed(5)
    finished <- pelmora:::bootstrap_replicate(problem, 300L)
    expect_null(finished$reason)
    expect_equal(finished$estimate, replicate$estimate, tolerance = 1e-8)
})
