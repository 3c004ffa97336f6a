# omrf_sample: draws per method, calibration against the exact posterior, reproducibility
# across future plans, and the summaries computed from the draws.

test_that("every method returns iterations x chains x parameters named as coef()", {
    fit <- sample_fixture()
    for (method in c("calibrated", "pseudo", "exact", "dmh")) {
        s <- suppressWarnings(omrf_sample(fit, method = method, iter = 30, warmup = 20,
                                          chains = 2, seed = 1, progress = FALSE,
                                          aux_samples = if (method == "dmh") 20 else NULL))
        expect_s3_class(s, "omrf_samples")
        expect_identical(dimnames(s$draws)$parameter, names(coef(fit)), label = method)
        expect_identical(dim(s$draws), c(30L, 2L, 14L), label = method)
        expect_length(s$acceptance, 2)
        if (method %in% c("exact", "dmh")) {
            # The Langevin chain thins by 2 by default.
            expect_identical(nrow(s$step_size_trace), 2L * 30L + 20L)
        } else {
            expect_identical(s$kernel, "independence", label = method)
            expect_identical(s$schedule$thin, 1L)
        }
        expect_true(all(is.finite(s$draws)), label = method)
    }
    s <- suppressWarnings(omrf_sample(fit, method = "calibrated", adapt = TRUE, iter = 30,
                                      warmup = 20, chains = 1, seed = 1, progress = FALSE))
    expect_identical(dim(s$draws), c(30L, 1L, 14L))
})

test_that("calibrated interaction spreads match the exact posterior's; pseudo ones are narrower", {
    fit <- sample_fixture()
    spread <- function(method) {
        s <- omrf_sample(fit, method = method, iter = 2000, warmup = 1000, chains = 2,
                         seed = 1, progress = FALSE)
        apply(as.matrix(s)[, 9:14], 2, stats::sd)
    }
    exact <- spread("exact")
    # A rescaling by the Hessian alone (no sandwich) gives ratios near 0.7.
    expect_true(all(abs(spread("calibrated") / exact - 1) < 0.12))
    expect_true(all(spread("pseudo") / exact < 0.8))
})

test_that("one seed gives the same draws under sequential and multisession plans", {
    fit <- sample_fixture()
    old <- future::plan()
    on.exit(future::plan(old), add = TRUE)
    run <- function() {
        lapply(c("independence", "langevin"), function(kernel) {
            omrf_sample(fit, iter = 40, warmup = 30, chains = 3, seed = 7, progress = FALSE,
                        kernel = kernel)$draws
        })
    }
    future::plan(future::sequential)
    sequential <- suppressWarnings(run())
    future::plan(future::multisession, workers = 2)
    parallel <- suppressWarnings(run())
    expect_identical(sequential, parallel)
    expect_false(identical(sequential[[1]][, 1, ], sequential[[1]][, 2, ]))
})

test_that("a seed leaves the caller's random stream alone and reproduces the draws", {
    fit <- sample_fixture()
    set.seed(11)
    before <- .Random.seed
    a <- suppressWarnings(omrf_sample(fit, iter = 20, warmup = 10, chains = 1, seed = 5,
                                      progress = FALSE))
    expect_identical(.Random.seed, before)
    b <- suppressWarnings(omrf_sample(fit, iter = 20, warmup = 10, chains = 1, seed = 5,
                                      progress = FALSE))
    expect_identical(a$draws, b$draws)
})

test_that("thinning keeps every thin-th iteration of the same chain", {
    fit <- sample_fixture()
    for (method in c("calibrated", "exact")) {
        every <- suppressWarnings(omrf_sample(fit, method = method, iter = 60, warmup = 10,
                                              chains = 1, seed = 5, thin = 1,
                                              progress = FALSE))
        third <- suppressWarnings(omrf_sample(fit, method = method, iter = 20, warmup = 10,
                                              chains = 1, seed = 5, thin = 3,
                                              progress = FALSE))
        expect_identical(dim(third$draws), c(20L, 1L, 14L))
        expect_equal(third$draws, every$draws[seq(3, 60, by = 3), , , drop = FALSE],
                     tolerance = 1e-12)
        expect_identical(third$acceptance, every$acceptance)
        expect_identical(third$schedule$iterations, 60L)
    }
})

test_that("summary, moments and conversions agree with posterior and coda on the same draws", {
    fit <- sample_fixture()
    s <- omrf_sample(fit, iter = 400, warmup = 400, chains = 2, seed = 2, progress = FALSE)
    draws <- posterior::as_draws_array(s)
    expect_identical(dim(draws), c(400L, 2L, 14L))
    reference <- as.data.frame(posterior::summarise_draws(
        draws, "mean", "sd", ~posterior::quantile2(.x, c(0.025, 0.975)), "mcse_mean",
        "ess_bulk", "ess_tail", "rhat"))
    table <- summary(s)
    expect_identical(rownames(table), names(coef(fit)))
    expect_equal(unname(sapply(unclass(table), identity)),
                 unname(as.matrix(reference[, -1])), tolerance = 1e-12)
    matrix <- as.matrix(s)
    expect_identical(dim(matrix), c(800L, 14L))
    expect_equal(matrix[401:800, 3], unname(s$draws[, 2, 3]))
    expect_equal(coef(s), colMeans(matrix))
    expect_equal(vcov(s), stats::cov(matrix))
    frame <- as.data.frame(s, pars = c("V1--V2", "V3:1"))
    expect_identical(names(frame), c(".chain", ".iteration", "V1--V2", "V3:1"))
    skip_if_not_installed("coda")
    mcmc <- coda::as.mcmc.list(s)
    expect_length(mcmc, 2)
    expect_equal(unname(as.matrix(mcmc[[2]])), unname(s$draws[, 2, ]))
})

test_that("the summary warns once about R-hat and small effective sample sizes; its print does not", {
    fit <- sample_fixture()
    s <- suppressWarnings(omrf_sample(fit, iter = 30, warmup = 10, chains = 2, seed = 1,
                                      progress = FALSE, kernel = "langevin"))
    out <- capture_warnings(table <- summary(s))
    expect_true(any(grepl("bulk effective sample size below 100 per chain", out)))
    expect_true(any(grepl("R-hat above what converged chains of this length reach by chance",
                          out)))
    expect_length(capture_warnings(capture_output(print(table))), 0L)
})

test_that("the R-hat limit grows with the parameters and shrinks with the effective draws", {
    # 4 chains split in halves: R-hat^2 - 1 is about (F - 1) 8 / ESS, F ~ chi^2_7 / 7.
    limit <- pelmora:::rhat_limit(c(580, 4000, 20), chains = 4, parameters = 95)
    expect_equal(limit[1], sqrt(1 + (stats::qchisq(1 - 0.05 / 190, 7) / 7 - 1) * 8 / 580))
    expect_gt(limit[1], 1.015)  # the issue's sound 10-item runs: 1.01-1.02 at ESS >= 580
    expect_identical(limit[2:3], c(1.01, 1.05))  # held within 1.01-1.05
    expect_gt(pelmora:::rhat_limit(580, 4, 425), limit[1])
})

test_that("summary honours probs and level, and print reports the parameter groups", {
    fit <- sample_fixture()
    s <- omrf_sample(fit, iter = 200, chains = 2, seed = 4, progress = FALSE)
    m <- as.matrix(s)
    ninety <- summary(s, level = 0.9)
    expect_identical(names(ninety)[3:4], c("5%", "95%"))
    expect_equal(ninety[["95%"]], unname(apply(m, 2, stats::quantile, 0.95)))
    three <- summary(s, probs = c(0.1, 0.5, 0.9), pars = c("V1--V2", "V2:1"))
    expect_identical(names(three)[3:5], c("10%", "50%", "90%"))
    expect_equal(three[["50%"]], unname(apply(m[, c("V1--V2", "V2:1")], 2, stats::median)))
    expect_error(summary(s, probs = 1.5), "`probs` must be numbers between 0 and 1")
    expect_error(summary(s, level = 2), "`level` must be a single number strictly between 0 and 1")
    out <- capture_output(print(s))
    expect_match(out, "thresholds +8 +[0-9.]+ +[0-9]+ +[0-9]+ +[0-9]+")
    expect_match(out, "interactions +6 ")
    expect_match(capture_output(print(three)), "interactions +1 ")
})

test_that("plots draw without error for every type", {
    fit <- sample_fixture()
    s <- omrf_sample(fit, iter = 200, warmup = 200, chains = 2, seed = 1, progress = FALSE)
    path <- tempfile(fileext = ".pdf")
    grDevices::pdf(path)
    on.exit({ grDevices::dev.off(); unlink(path) })
    expect_identical(plot(s), s)
    expect_identical(plot(s, type = "density", pars = c("V1:1", "V1--V2")), s)
    expect_identical(plot(s, type = "network")$layout, omrf_layout(fit))
})

test_that("the schedule names the warm-up as asked and its identity phase apart", {
    draws <- suppressWarnings(omrf_sample(sample_fixture(), iter = 5, warmup = 300, chains = 1,
                                          seed = 1, progress = FALSE, kernel = "langevin"))
    expect_identical(draws$schedule[c("warmup", "identity", "burnin")],
                     list(warmup = 300L, identity = 30L, burnin = 270L))
    independent <- suppressWarnings(omrf_sample(sample_fixture(), iter = 5, warmup = 50,
                                                chains = 1, seed = 1, progress = FALSE,
                                                kernel = "independence"))
    expect_identical(independent$schedule[c("warmup", "identity", "burnin")],
                     list(warmup = 50L, identity = 0L, burnin = 0L))
    expect_output(print(draws), "300 warm-up")
})
