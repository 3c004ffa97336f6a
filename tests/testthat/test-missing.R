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

test_that("multiple imputation and imputing chains give the same results for a seed on any plan", {
    data <- holes4
    data[4, 1:3] <- NA
    old <- future::plan("sequential")
    on.exit(future::plan(old), add = TRUE)
    set.seed(1)
    before <- .Random.seed
    sequential <- suppressMessages(omrf_fit(data, na_action = "impute", imputations = 3,
                                            seed = 7))
    expect_identical(.Random.seed, before)
    chains <- omrf_sample(sequential, iter = 50, warmup = 50, chains = 2, seed = 9)
    future::plan("multisession", workers = 2)
    parallel <- suppressMessages(omrf_fit(data, na_action = "impute", imputations = 3,
                                          seed = 7))
    expect_identical(coef(parallel), coef(sequential))
    expect_identical(vcov(parallel), vcov(sequential))
    expect_identical(omrf_sample(sequential, iter = 50, warmup = 50, chains = 2,
                                 seed = 9)$draws, chains$draws)
    expect_s3_class(sequential, "omrf_imputed_fit")
    expect_identical(nobs(sequential), sum(rowSums(!is.na(data)) > 0))
    expect_true(all(sequential$imputation$between_share > 0))
    expect_output(print(sequential), "Between-imputation share")
    expect_error(omrf_sample(sequential, method = "dmh"), "na_action = \"impute\" works with",
                 fixed = TRUE)
})

test_that("the imputing sampler keeps statistics, distinct rows and gradient equal to a rebuild", {
    data <- holes4[rowSums(!is.na(holes4)) > 0, ]
    cells <- which(is.na(data), arr.ind = TRUE)
    storage.mode(cells) <- "double"
    start <- data
    start[cells] <- 0
    K <- network4$num_categories
    fit <- omrf_fit(start)
    d <- length(coef(fit))
    pars <- unname(coef(fit))
    prior <- omrf_prior()
    set.seed(3)
    run <- pel("cpp_imputing_core_sampler", start, cells, pars, K, pars, diag(d), diag(d), 40,
               5, 5, 0.3, prior$threshold_alpha, prior$threshold_beta,
               prior$interaction_location, prior$interaction_scale, FALSE, FALSE)
    completed <- start
    completed[cells] <- run$imputed
    seen <- !is.na(data)
    expect_identical(completed[seen], as.double(data[seen]))
    expect_true(all(run$imputed >= 0 & run$imputed < K[cells[, 2]]))
    expect_true(any(run$imputed != 0))
    rebuilt <- colSums(t(apply(completed, 1, pattern_stats_r, K = K)))
    rebuilt[-seq_len(sum(K - 1))] <- 2 * rebuilt[-seq_len(sum(K - 1))]
    expect_identical(run$statistics, unname(rebuilt))
    # Identity factors and centre zero: the last draw is the chain's state.
    state <- run$draws[40, ]
    derivatives <- pel("zunq_deriv", state, completed, 4L, K, TRUE, 1L, prior$threshold_alpha,
                       prior$threshold_beta, prior$interaction_location,
                       prior$interaction_scale)
    expect_equal(run$gradient, -drop(derivatives$gradient), tolerance = 1e-9)
    # Without missing cells the chain is the core sampler's, draw for draw.
    set.seed(4)
    plain <- pel("cpp_core_sampler", start, pars, K, pars, diag(d), diag(d), 20, 5, 5, 0.3,
                 prior$threshold_alpha, prior$threshold_beta, prior$interaction_location,
                 prior$interaction_scale, FALSE, FALSE)
    set.seed(4)
    none <- pel("cpp_imputing_core_sampler", start, cells[0, , drop = FALSE], pars, K, pars,
                diag(d), diag(d), 20, 5, 5, 0.3, prior$threshold_alpha, prior$threshold_beta,
                prior$interaction_location, prior$interaction_scale, FALSE, FALSE)
    expect_identical(none$draws, plain$draws)
    expect_error(pel("cpp_imputing_core_sampler", start, cbind(cells, 1), pars, K, pars,
                     diag(d), diag(d), 20, 5, 5, 0.3, 1, 1, 0, 1, FALSE, FALSE),
                 "'cells' must have two columns (row, variable), not 3.", fixed = TRUE)
})

test_that("exact sampling with imputation matches the posterior with missing cells summed out", {
    K <- c(3L, 2L)
    sigma <- matrix(c(0, 0.8, 0.8, 0), 2)
    x <- omrf_simulate(80, sigma, matrix(c(0.3, -0.2, -0.5, NA), 2), iter = 30, seed = 21)
    x[c(3, 8, 15, 22, 40, 41, 57), 1] <- NA
    x[c(5, 9, 30, 41, 66), 2] <- NA
    x <- x[rowSums(!is.na(x)) > 0, ]
    prior <- omrf_prior()
    hyper <- c(prior$threshold_alpha, prior$threshold_beta, prior$interaction_location,
               prior$interaction_scale)
    patterns <- all_patterns(K)
    Z <- t(apply(patterns, 1, pattern_stats_r, K = K))
    # Each row's log sum of exp(theta . t(z)) over the patterns agreeing with its observed cells.
    agree <- t(apply(x, 1, function(row) {
        apply(patterns, 1, function(z) all(is.na(row) | z == row))
    }))
    log_posterior <- function(theta) {
        scores <- drop(Z %*% theta)
        log_rows <- apply(agree, 1, function(a) log_sum_exp(scores[a]))
        sum(log_rows) - nrow(x) * log_sum_exp(scores) +
            log_prior_hyper_r(theta, sum(K - 1), hyper)
    }
    # Posterior moments by importance sampling from a t approximation at the mode.
    mode <- optim(numeric(4), function(t) -log_posterior(t), method = "BFGS", hessian = TRUE)
    covariance <- solve(mode$hessian)
    set.seed(8)
    proposals <- mode$par + t(chol(covariance)) %*% matrix(rt(4 * 20000, df = 5), 4)
    log_q <- apply(proposals, 2, function(t) {
        z <- backsolve(chol(covariance), t - mode$par, transpose = TRUE)
        -4.5 * log1p(sum(z^2) / 5)
    })
    log_w <- apply(proposals, 2, log_posterior) - log_q
    w <- exp(log_w - max(log_w))
    w <- w / sum(w)
    mean_is <- drop(proposals %*% w)
    sd_is <- sqrt(drop((proposals - mean_is)^2 %*% w))
    samples <- suppressMessages(omrf_sample(x, method = "exact", na_action = "impute",
                                            iter = 3000, warmup = 1000, chains = 2, seed = 5,
                                            thin = 1))
    draws <- as.matrix(samples)
    expect_lt(max(abs(colMeans(draws) - mean_is) / sd_is), 0.12)
    expect_lt(max(abs(apply(draws, 2, sd) / sd_is - 1)), 0.12)
})

test_that("an imputed fit's summary, table and plot use Rubin's t reference", {
    fit <- suppressMessages(omrf_fit(holes4, na_action = "impute", imputations = 3, seed = 5))
    m <- 3
    # Rubin's quantities from the pooled parts: relative increase r = (1 + 1/m) B / W,
    # share lambda = r / (1 + r), df (m - 1) / lambda^2, missing information
    # (r + 2 / (df + 3)) / (r + 1).
    parts <- fit$imputation
    r <- (1 + 1 / m) * diag(parts$between) / diag(parts$within$sandwich)
    df <- (m - 1) / (r / (1 + r))^2
    s <- summary(fit, level = 0.9)
    table <- s$coefficients
    expect_equal(table$df, unname(df))
    expect_equal(table$missing_information, unname((r + 2 / (df + 3)) / (r + 1)))
    expect_equal(table$p_value,
                 unname(2 * pt(-abs(coef(fit) / sqrt(diag(vcov(fit)))), df)))
    expect_equal(as.matrix(table[, c("lower", "upper")]), confint(fit, level = 0.9),
                 ignore_attr = TRUE)
    expect_identical(c(s$imputations, s$missing_cells), c(3L, sum(is.na(holes4[-3, ]))))
    expect_output(print(s), "Rubin's rules over 3 imputations")
    expect_identical(as.data.frame(fit, level = 0.9),
                     cbind(parameter = rownames(table), table, row.names = NULL))
    # Significance in the network plot is judged by the t intervals.
    picture <- on_null_device(plot(fit, which = "significant", level = 0.9))
    limits <- confint(fit, level = 0.9)
    pairs <- grep("--", rownames(limits))
    excludes <- limits[pairs, 1] > 0 | limits[pairs, 2] < 0
    expect_setequal(paste0(picture$edges$from, "--", picture$edges$to),
                    rownames(limits)[pairs][excludes])
})
