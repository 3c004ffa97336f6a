# Fits through the interface against the bare optimiser routines on the same codes.

K4 <- network4$num_categories
X4 <- unname(omrf_data(codes4)$codes)
m4 <- sum(K4 - 1) + 6

test_that("coef and vcov name the parameters in the core's order", {
    fit <- omrf_fit(codes4)
    expected <- c("x1:1", "x1:2", "x2:1", "x3:1", "x3:2", "x3:3", "x4:1", "x4:2",
                  "x1--x2", "x1--x3", "x1--x4", "x2--x3", "x2--x4", "x3--x4")
    expect_identical(names(coef(fit)), expected)
    expect_identical(dimnames(vcov(fit)), list(expected, expected))
    expect_identical(dimnames(fit$interactions), list(paste0("x", 1:4), paste0("x", 1:4)))
    expect_identical(dim(fit$thresholds), c(4L, 3L))
    expect_true(is.na(fit$thresholds["x2", 2]))
    expect_identical(nobs(fit), 400L)
})

test_that("estimates, vcov and matrices equal the optimiser routine's, with and without prior", {
    for (prior in list(omrf_prior(), omrf_prior(1, 1, 0.1, 1), NULL)) {
        fit <- omrf_fit(codes4, prior = prior)
        raw <- do.call(pel, c(list("cpp_optimize", X4, numeric(m4), K4, 4L),
                                  default_tail(prior = prior)))
        expect_equal(unname(coef(fit)), drop(raw$argument), tolerance = 1e-7)
        expect_equal(unname(vcov(fit)), raw$utils$HW, tolerance = 1e-6)
        expect_equal(unname(vcov(fit, type = "hessian")), solve(raw$utils$hessian),
                     tolerance = 1e-7)
        sigma <- matrix(0, 4, 4)
        sigma[lower.tri(sigma)] <- drop(raw$argument)[9:14]
        expect_equal(unname(fit$interactions), sigma + t(sigma))
        expect_equal(fit$thresholds["x3", ], c(`1` = raw$argument[4], `2` = raw$argument[5],
                                               `3` = raw$argument[6]))
        expect_true(fit$convergence$converged)
    }
})

test_that("a fit reports each of its phases through progressr once it is done", {
    messages <- character()
    old <- options(progressr.enable = TRUE)   # off by default outside an interactive session
    on.exit(options(old))
    withCallingHandlers(omrf_fit(codes4), progression = function(p) {
        if (identical(p$type, "update")) messages <<- c(messages, conditionMessage(p))
    })
    expect_identical(messages, c("trust-region iterations done",
                                 "Newton step at the estimate done",
                                 "score information and sandwich done"))
})

test_that("the Hessian's covariance keeps the names and refuses a Hessian that is not positive definite", {
    fit <- omrf_fit(codes4)
    expect_identical(dimnames(vcov(fit, type = "hessian")), dimnames(fit$derivatives$hessian))
    fit$derivatives$hessian[1, 1] <- -1
    expect_error(vcov(fit, type = "hessian"),
                 "The Hessian at the estimate is not positive definite, so no covariance is available; refit with a prior or check the data.",
                 fixed = TRUE)
})

test_that("threads do not change the fit", {
    expect_identical(coef(omrf_fit(codes4, threads = 2)), coef(omrf_fit(codes4)))
})

test_that("structure pins absent edges at zero; matrix and name-pair forms agree", {
    edges <- matrix(0, 4, 4)
    edges[1, 2] <- edges[2, 1] <- edges[3, 4] <- edges[4, 3] <- 1
    by_matrix <- omrf_fit(codes4, structure = edges)
    by_names <- omrf_fit(codes4, structure = list(c("x1", "x2"), c("x4", "x3")))
    expect_identical(coef(by_names), coef(by_matrix))
    mask <- c(rep(1, 8), 1, 0, 0, 0, 0, 1)
    raw <- do.call(pel, c(list("cpp_optimize_with_structure", X4, numeric(m4), mask, K4, 4L),
                              default_tail()))
    expect_equal(unname(coef(by_matrix)), drop(raw$argument), tolerance = 1e-7)
    expect_true(all(coef(by_matrix)[c("x1--x3", "x1--x4", "x2--x3", "x2--x4")] == 0))
    expect_true(all(is.na(vcov(by_matrix)["x1--x3", ])))
})

test_that("fixed holds named parameters through the profile optimiser", {
    fit <- omrf_fit(codes4, fixed = c("x2--x3" = 0, "x1:2" = -1))
    raw <- do.call(pel, c(list("cpp_optimize_profile", X4, numeric(m4), c(11, 1),
                                   c(0, -1), K4, 4L), default_tail()))
    expect_equal(unname(coef(fit)), drop(raw$argument), tolerance = 1e-7)
    expect_identical(coef(fit)[c("x2--x3", "x1:2")], c("x2--x3" = 0, "x1:2" = -1))
    expect_identical(fit$fixed, c("x2--x3" = 0, "x1:2" = -1))
})

test_that("the sandwich of a restricted fit is the core's construction on the free block", {
    fit <- omrf_fit(codes4, fixed = c("x2--x3" = 0))
    free <- names(coef(fit)) != "x2--x3"
    theta <- unname(coef(fit))
    with_prior <- pel("zunq_deriv", theta, X4, 4L, K4, TRUE, 1L, 0.5, 0.5, 0, 2.5)
    without <- pel("zunq_deriv", theta, X4, 4L, K4, FALSE, 1L, 0.5, 0.5, 0, 2.5)
    curvature <- diag(without$hessian - with_prior$hessian)[free]  # log-prior second derivatives
    h0 <- without$hessian[free, free]
    inner <- solve(h0) %*% without$FisherInfo[free, free] %*% solve(h0)
    expected <- solve(solve(inner) - diag(curvature))
    expect_equal(unname(vcov(fit)[free, free]), expected, tolerance = 1e-8)
})

test_that("summary and confint agree with vcov; a capped run warns", {
    fit <- omrf_fit(codes4)
    table <- summary(fit, level = 0.9)$coefficients
    se <- sqrt(diag(vcov(fit)))
    expect_equal(table$std_error, unname(se))
    expect_equal(table$z, unname(coef(fit) / se))
    expect_equal(unname(as.matrix(table[, c("lower", "upper")])),
                 unname(confint(fit, level = 0.9)))
    expect_identical(colnames(confint(fit)), c("2.5 %", "97.5 %"))
    expect_output(print(summary(fit)), "Standard errors: sandwich; intervals: 95 % Wald")
    expect_warning(capped <- omrf_fit(codes4, control = list(max_iterations = 1)),
                   "stopped short of a well-defined optimum")
    expect_false(capped$convergence$converged)
    expect_output(print(capped), "NOT CONVERGED")
})

test_that("large beta-prime shapes give a finite penalised fit", {
    fit <- omrf_fit(codes4, prior = omrf_prior(threshold_alpha = 200, threshold_beta = 300))
    expect_true(is.finite(fit$convergence$objective))
    expect_true(all(is.finite(coef(fit))))
})

test_that("a fit the core stops short of its optimum is finished by Newton steps", {
    # A loose relative value tolerance stops the core early, as rounding does at n = 3,000.
    loose <- omrf_control(value_tolerance = 1e-5, predicted_tolerance = 1e-5)
    raw <- do.call(pel, c(list("cpp_optimize", X4, numeric(m4), K4, 4L),
                          default_tail(control = loose)))
    newton <- solve(raw$utils$hessian, drop(raw$utils$gradient))
    expect_gt(max(abs(newton)), omrf_control()$convergence_tolerance)  # failed before
    fit <- omrf_fit(codes4, control = loose)
    expect_true(fit$convergence$converged)
    expect_lt(fit$convergence$max_gradient, 1e-8)
    expect_equal(coef(fit), coef(omrf_fit(codes4)), tolerance = 1e-9)
})

test_that("`start` warm-starts at a fit, a vector or a named vector", {
    fit <- omrf_fit(codes4)
    expect_equal(coef(omrf_fit(codes4, start = fit)), coef(fit), tolerance = 1e-10)
    shuffled <- rev(coef(fit))
    expect_equal(coef(omrf_fit(codes4, start = shuffled)), coef(fit), tolerance = 1e-10)
    held <- omrf_fit(codes4, fixed = c("x1--x2" = 0.3), start = unname(coef(fit)))
    expect_identical(coef(held)[["x1--x2"]], 0.3)
    expect_true(held$convergence$converged)
})

test_that("a failure of the core is a classed condition worded from the data", {
    data <- suppressWarnings(omrf_data(data.frame(
        a = factor(c(0, 1, 0, 1), levels = 0:2, ordered = TRUE), b = c(0, 1, 1, 0))))
    sizes <- pelmora:::coding_sizes(data)
    error <- expect_error(pelmora:::fit_failure(simpleError("any text at all"), data$codes,
                                                sizes, NULL),
                          class = "pelmora_fit_error")
    expect_match(conditionMessage(error), "categories never observed: a = code 2", fixed = TRUE)
    expect_identical(error$detail, "any text at all")
})

test_that("a structure matrix with dimnames is read by name", {
    edges <- matrix(0, 4, 4, dimnames = list(paste0("x", 4:1), paste0("x", 4:1)))
    edges["x1", "x2"] <- edges["x2", "x1"] <- edges["x3", "x4"] <- edges["x4", "x3"] <- 1
    by_names <- omrf_fit(codes4, structure = list(c("x1", "x2"), c("x3", "x4")))
    expect_identical(coef(omrf_fit(codes4, structure = edges)), coef(by_names))
    wrong <- edges
    dimnames(wrong) <- list(paste0("y", 1:4), paste0("y", 1:4))
    expect_error(omrf_fit(codes4, structure = wrong),
                 "The dimnames of `structure` must be the data's variable names")
})

test_that("a fit with every parameter held has NA uncertainty and no warning", {
    values <- coef(omrf_fit(codes4))
    expect_silent(held <- omrf_fit(codes4, fixed = values))
    expect_true(held$convergence$converged)
    expect_true(all(is.na(vcov(held))))
    expect_true(all(is.na(summary(held)$coefficients$std_error)))
    expect_identical(coef(held), values)
})

test_that("a column with many categories for its rows warns that it looks like a count", {
    data <- data.frame(item = rep(0:2, 40), age = rep(18:57, 3))
    expect_warning(omrf_data(data),
                   "Column `age` has 40 categories for 120 rows (3 per category on average)",
                   fixed = TRUE)
    expect_silent(omrf_data(data.frame(item = rep(0:2, 40), other = rep(0:4, 24))))
})

test_that("print and summary stay short for a larger network and show the part asked for", {
    sigma <- matrix(0, 12, 12)
    sigma[cbind(1:11, 2:12)] <- 0.8
    x <- omrf_simulate(300, sigma + t(sigma), matrix(0, 12, 1), iter = 30, seed = 2)
    fit <- omrf_fit(x)
    shown <- capture.output(print(fit))
    expect_lte(length(shown), 20L)
    strongest <- order(-abs(fit$interactions[lower.tri(fit$interactions)]))[1]
    expect_match(shown[6], names(coef(fit))[12 + strongest], fixed = TRUE)
    expect_output(print(fit), "Strongest 10 of 66 interactions")
    interactions <- capture.output(print(summary(fit, type = "interactions")))
    expect_true(any(grepl("Interactions (66 of 78 parameters", interactions, fixed = TRUE)))
    expect_false(any(grepl("^V1:1 ", interactions)))
    thresholds <- capture.output(print(summary(fit, type = "thresholds")))
    expect_lte(length(thresholds), 12L + 8L)
    expect_identical(summary(fit, type = "hessian")$coefficients,
                     summary(fit, se = "hessian")$coefficients)
})

test_that("the estimate's evaluation gives the sandwich and the Newton step of one factorisation", {
    set.seed(21)
    sigma <- matrix(0, 5, 5)
    sigma[cbind(1:4, 2:5)] <- 0.5
    sigma <- sigma + t(sigma)
    x <- omrf_simulate(300, sigma, matrix(0, 5, 2), iter = 50, seed = 21)
    fit <- omrf_fit(x)
    codes <- fit$data$codes
    sizes <- pelmora:::coding_sizes(fit$data)
    names <- names(fit$coefficients)
    point <- matrix(unname(fit$coefficients))
    finished <- pelmora:::finish_at_estimate(point, codes, sizes, fit$prior, 2L, names)
    plain <- pelmora:::call_zunq_deriv(as.vector(point), codes, sizes, fit$prior, 1L)
    expect_equal(unname(finished$utils$hessian), plain$hessian, tolerance = 0)
    expect_equal(unname(finished$utils$HW), plain$HW, tolerance = 0)
    expect_identical(dimnames(finished$utils$HW), list(names, names))
    expect_equal(finished$newton$step, drop(solve(plain$hessian, plain$gradient)),
                 tolerance = 1e-8)
    # A point away from the optimum is left to the polish.
    expect_null(pelmora:::finish_at_estimate(point + 0.01, codes, sizes, fit$prior, 1L))
})
