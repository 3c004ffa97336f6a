# Missing responses: the kept mask, the conditional distribution of missing cells, multiple
# imputation and data augmentation inside the samplers.

# codes4 with a fixed pattern of holes: row 3 entirely missing, others scattered.
holes4 <- local({
    x <- codes4[1:60, ]
    set.seed(5)
    x[sample(length(x), 50)] <- NA
    x[3, ] <- NA
    x
})

# The joint conditional of a row's missing cells by brute force over all response patterns:
# the model's pattern weights restricted to the patterns that agree with the observed cells.
conditional_by_patterns <- function(row, model, K) {
    patterns <- all_patterns(K)
    seen <- !is.na(row)
    agree <- apply(patterns, 1, function(z) all(z[seen] == row[seen]))
    patterns <- patterns[agree, , drop = FALSE]
    log_weight <- apply(patterns, 1, function(z) {
        sum(vapply(seq_along(K), function(j) c(0, model$thresholds[j, seq_len(K[j] - 1)])[z[j] + 1],
                   numeric(1))) + 0.5 * sum(z * (model$interactions %*% z))
    })
    weight <- exp(log_weight - max(log_weight))
    weight <- weight / sum(weight)
    lapply(seq_along(K), function(j) vapply(seq_len(K[j]) - 1, function(k) sum(weight[patterns[, j] == k]), numeric(1)))
}

test_that("na_action = 'keep' keeps incomplete rows with their mask and drops empty rows", {
    expect_message(coded <- omrf_data(holes4, na_action = "keep"),
                   "Removed 1 of 60 rows with every variable missing.", fixed = TRUE)
    expect_identical(coded$dropped_rows, 3L)
    expect_identical(coded$missing, is.na(holes4[-3, ]))
    expect_identical(is.na(coded$codes), coded$missing)
    # A kept coding brought to listwise deletion equals listwise deletion of the data.
    listwise <- suppressMessages(omrf_data(holes4))
    expect_message(from_kept <- omrf_data(coded), "rows with missing values")
    expect_identical(from_kept, listwise)
    expect_error(omrf_data(coded, na_action = "fail"), "`na_action` is \"fail\"", fixed = TRUE)
    expect_output(print(coded), "missing cells")
})

test_that("predict(type = 'impute') gives the exact conditional of the missing cells", {
    fit <- omrf_fit(codes4)
    model <- list(thresholds = fit$thresholds, interactions = unname(fit$interactions))
    model$thresholds[is.na(model$thresholds)] <- 0
    rows <- holes4[c(1:10, 3), ]
    exact <- predict(fit, rows, type = "impute")
    for (i in which(rowSums(is.na(rows)) > 0)) {
        truth <- conditional_by_patterns(rows[i, ], model, network4$num_categories)
        for (j in 1:4) expect_equal(unname(exact[[j]][i, ]), truth[[j]], tolerance = 1e-12)
    }
    # The Gibbs path (forced by max_patterns = 1) converges to the same marginals.
    gibbs <- predict(fit, rows, type = "impute", max_patterns = 1, sweeps = 3000, seed = 1)
    expect_lt(max(abs(unlist(gibbs) - unlist(exact))), 0.03)
    classes <- predict(fit, rows, type = "impute", output = "class")
    expect_equal(as.integer(classes$x3) - 1L, max.col(exact$x3, "first") - 1L)
})

test_that("imputed draws keep observed cells and use only the variables' categories", {
    fit <- omrf_fit(codes4)
    for (limit in c(4096, 1)) {
        draws <- predict(fit, holes4, type = "impute", output = "draws", draws = 3, seed = 2,
                         max_patterns = limit)
        again <- predict(fit, holes4, type = "impute", output = "draws", draws = 3, seed = 2,
                         max_patterns = limit)
        expect_identical(draws, again)
        for (d in draws) {
            codes <- vapply(d, as.integer, integer(nrow(holes4))) - 1L
            seen <- !is.na(holes4)
            expect_identical(codes[seen], as.integer(holes4[seen]))
            expect_true(all(codes >= 0L & t(t(codes) < network4$num_categories)))
        }
    }
})

test_that("imputed fits are pooled by Rubin's rules", {
    fits <- lapply(1:3, function(s) omrf_fit(codes4[sample.int(400, 300), ]))
    coding <- omrf_data(codes4)
    setup <- list(coding = coding, names = names(coef(fits[[1]])))
    pooled <- pelmora:::pool_imputations(fits, setup, NULL)
    estimates <- t(vapply(fits, coef, numeric(length(setup$names))))
    between <- var(estimates)
    within <- (vcov(fits[[1]]) + vcov(fits[[2]]) + vcov(fits[[3]])) / 3
    total <- within + (1 + 1 / 3) * between
    expect_equal(coef(pooled), colMeans(estimates))
    expect_equal(vcov(pooled), total)
    share <- (4 / 3) * diag(between) / diag(total)
    expect_equal(pooled$imputation$between_share, share)
    limits <- confint(pooled, "x1--x2", level = 0.9)
    half <- qt(0.95, df = 2 / share[["x1--x2"]]^2) * sqrt(total["x1--x2", "x1--x2"])
    expect_equal(unname(limits[1, ]), coef(pooled)[["x1--x2"]] + c(-half, half))
})

test_that("multiple imputation uses every row and gives the same fit for a seed on any plan", {
    data <- holes4
    data[4, 1:3] <- NA
    old <- future::plan("sequential")
    on.exit(future::plan(old), add = TRUE)
    set.seed(1)
    before <- .Random.seed
    sequential <- suppressMessages(omrf_fit(data, na_action = "impute", imputations = 3,
                                            seed = 7))
    expect_identical(.Random.seed, before)
    future::plan("multisession", workers = 2)
    parallel <- suppressMessages(omrf_fit(data, na_action = "impute", imputations = 3,
                                          seed = 7))
    expect_identical(coef(parallel), coef(sequential))
    expect_identical(vcov(parallel), vcov(sequential))
    expect_s3_class(sequential, "omrf_imputed_fit")
    expect_identical(nobs(sequential), sum(rowSums(!is.na(data)) > 0))
    expect_true(all(sequential$imputation$between_share > 0))
    expect_output(print(sequential), "Between-imputation share")
})
