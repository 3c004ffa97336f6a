# Bootstrap of a fit: replicates as refits, seeds under any plan, failures and rare categories.

rare <- local({
    x <- omrf_simulate(150, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 1), iter = 50, seed = 4)
    data <- data.frame(a = x[, 1], b = x[, 2])
    data$a[1] <- 2  # category 2 of `a` observed once
    data
})
fit3 <- omrf_fit(codes4[, 1:3])

test_that("a nonparametric replicate is the fit on rows drawn in R's stream", {
    problem <- pelmora:::bootstrap_problem(fit3, "nonparametric", 1L)
    set.seed(3)
    replicate <- pelmora:::bootstrap_replicate(problem)
    set.seed(3)
    rows <- sample.int(400, 400, replace = TRUE)
    expect_equal(replicate$estimate, unname(coef(omrf_fit(codes4[rows, 1:3]))),
                 tolerance = 1e-6)
})

test_that("a seed reproduces the replicates under sequential and multisession plans", {
    set.seed(1)
    before <- .Random.seed
    sequential <- omrf_bootstrap(fit3, B = 6, seed = 12)
    expect_identical(.Random.seed, before)
    expect_identical(dim(sequential$replicates), c(6L, length(coef(fit3))))
    expect_identical(colnames(sequential$replicates), names(coef(fit3)))
    old_plan <- future::plan("multisession", workers = 2)
    on.exit(future::plan(old_plan), add = TRUE)
    parallel <- omrf_bootstrap(fit3, B = 6, seed = 12)
    expect_identical(parallel$replicates, sequential$replicates)
    expect_identical(parallel$workers, 2L)
    parametric <- omrf_bootstrap(fit3, B = 3, type = "parametric", seed = 12, iter = 20)
    future::plan("sequential")
    expect_identical(omrf_bootstrap(fit3, B = 3, type = "parametric", seed = 12,
                                    iter = 20)$replicates, parametric$replicates)
    set.seed(8)
    first <- omrf_bootstrap(fit3, B = 2)
    set.seed(8)
    expect_identical(omrf_bootstrap(fit3, B = 2)$replicates, first$replicates)
})

test_that("without a prior, resamples missing a rare category fail with their reason", {
    boot <- omrf_bootstrap(omrf_fit(rare, prior = NULL), B = 30, seed = 1)
    lacking <- boot$failed$replicate
    expect_gt(length(lacking), 0)
    expect_true(all(boot$failed$reason ==
                        "the refit did not converge (categories not in the data: a = 2)"))
    expect_true(all(is.na(boot$replicates[lacking, ])))
    expect_false(anyNA(boot$replicates[-lacking, ]))
    summary <- summary(boot)
    expect_identical(summary$num_failed, length(lacking))
    expect_output(print(summary), sprintf("30 replicates, %d failed", length(lacking)))
})

test_that("with the prior, every replicate keeps the fit's coding and succeeds", {
    boot <- omrf_bootstrap(omrf_fit(rare), B = 30, seed = 1)
    expect_identical(nrow(boot$failed), 0L)
    expect_identical(colnames(boot$replicates), c("a:1", "a:2", "b:1", "a--b"))
    table <- summary(boot, level = 0.8)$table
    expect_equal(table$lower, unname(apply(boot$replicates, 2, quantile, 0.1)))
    expect_equal(table$boot_sd, unname(apply(boot$replicates, 2, sd)))
})

test_that("wrong bootstrap inputs are named", {
    expect_error(omrf_bootstrap(list()), "`fit` must be an omrf_fit() result.", fixed = TRUE)
    expect_error(omrf_bootstrap(fit3, B = 0), "`B` must be a single whole number of at least 1.",
                 fixed = TRUE)
    expect_error(omrf_bootstrap(fit3, type = "wild"),
                 "`type` must be one of \"nonparametric\", \"parametric\", \"case_drop\".", fixed = TRUE)
})

# ---- Fits by multiple imputation -------------------------------------------------------------

imputed3 <- local({
    x <- codes4[1:200, 1:3]
    x[cbind(c(2, 9, 17, 40, 41, 77, 120, 150, 151, 190), rep(1:3, length.out = 10))] <- NA
    list(data = x, fit = omrf_fit(x, na_action = "impute", imputations = 3, seed = 1))
})

test_that("a nonparametric replicate of an imputed fit imputes and refits the drawn rows", {
    problem <- pelmora:::bootstrap_problem(imputed3$fit, "nonparametric", 1L)
    set.seed(3)
    replicate <- pelmora:::bootstrap_replicate(problem)
    # The same draws: the rows, then the fit's imputation chain on them in the session's stream.
    set.seed(3)
    rows <- sample.int(200, 200, replace = TRUE)
    refit <- omrf_fit(imputed3$data[rows, ], na_action = "impute", imputations = 3)
    expect_equal(replicate$estimate, unname(coef(refit)), tolerance = 1e-5)
})

test_that("every type of bootstrap of an imputed fit succeeds near the pooled estimate", {
    fit <- imputed3$fit
    se <- sqrt(diag(vcov(fit)))
    for (type in c("nonparametric", "parametric", "case_drop")) {
        boot <- omrf_bootstrap(fit, B = 8, type = type, iter = 20, drop = c(0.2, 0.4),
                               seed = 2)
        expect_identical(nrow(boot$failed), 0L, info = type)
        expect_false(anyNA(boot$replicates), info = type)
        expect_true(all(abs(colMeans(boot$replicates) - coef(fit)) < 2 * se), info = type)
    }
    # The parametric replicates keep the fitted data's holes, so they spread about as the
    # pooled fit's standard errors say.
    boot <- omrf_bootstrap(fit, B = 30, type = "parametric", iter = 20, seed = 3)
    ratio <- apply(boot$replicates, 2, sd) / se
    expect_true(all(ratio > 0.5 & ratio < 2))
    expect_output(print(boot), "30 replicates, 0 failed")
})
