# Group comparison: one coding for all groups, calibrated differences and Bayes factors against
# separate fits and direct integration, permutation p-values per seed and plan, input errors.

halves <- rep(c("first", "second"), each = 200)
comparison <- omrf_compare(codes4, halves, parameters = "all")

test_that("differences and intervals are those of separate fits of the groups", {
    first <- omrf_fit(codes4[1:200, ])
    second <- omrf_fit(codes4[201:400, ])
    table <- summary(comparison)
    expect_identical(rownames(table), names(coef(first)))
    expect_equal(table$difference, unname(coef(first) - coef(second)), tolerance = 1e-6)
    spread <- sqrt(diag(vcov(first)) + diag(vcov(second)))
    expect_equal(table$upper - table$lower, unname(2 * qnorm(0.975) * spread), tolerance = 1e-6)
    expect_identical(names(table), c("difference", "lower", "upper", "bayes_factor", "verdict"))
    interactions <- summary(omrf_compare(codes4, halves))
    expect_identical(rownames(interactions), grep("--", names(coef(first)), value = TRUE))
})

test_that("the Bayes factor is the Savage-Dickey ratio under the Cauchy prior on the difference", {
    table <- summary(comparison)
    variance <- ((table$upper - table$lower) / (2 * qnorm(0.975)))^2
    direct <- vapply(seq_len(nrow(table)), function(e) {
        d <- table$difference[e]
        v <- variance[e]
        evidence <- integrate(function(delta) dnorm(d, delta, sqrt(v)) * dcauchy(delta, 0, 1),
                              -Inf, Inf, rel.tol = 1e-10)$value
        dnorm(d, 0, sqrt(v)) / evidence
    }, numeric(1))
    expect_equal(table$bayes_factor, direct, tolerance = 1e-5)
    expect_identical(table$verdict, pelmora:::bayes_verdict(direct))
    expect_identical(pelmora:::bayes_verdict(c(10, 0.1, 1)), c("equal", "different", "inconclusive"))
})

test_that("three groups get an omnibus Bayes factor from the bivariate Cauchy on the effects", {
    estimates <- c(0.3, 0.1, 0.45)
    variances <- c(0.01, 0.02, 0.015)
    basis <- pelmora:::contrast_basis(3)
    u <- drop(basis %*% estimates)
    m <- basis %*% diag(variances) %*% t(basis)
    k <- 1 / 2  # every pairwise difference Cauchy(0, 1)
    inner <- function(c1) vapply(c1, function(a) integrate(function(c2) {
        dens <- vapply(c2, function(b) {
            r <- u - c(a, b)
            exp(-0.5 * sum(r * solve(m, r)))
        }, numeric(1))
        dens * (1 + (a^2 + c2^2) / k)^(-3 / 2) / (2 * pi * k)
    }, -Inf, Inf, rel.tol = 1e-8)$value, numeric(1))
    evidence <- integrate(inner, -Inf, Inf, rel.tol = 1e-8)$value
    direct <- exp(-0.5 * sum(u * solve(m, u))) / evidence
    expect_equal(exp(pelmora:::log_invariance_omnibus(estimates, variances, 1)), direct,
                 tolerance = 1e-4)
    three <- omrf_compare(codes4, rep(c("a", "b", "c"), length.out = 400))
    table <- summary(three)
    expect_identical(unique(table$contrast), c("all equal", "a - b", "a - c", "b - c"))
    expect_identical(rownames(table)[1:2], c("x1--x2 (all equal)", "x1--x2 (a - b)"))
})

test_that("one coding for all groups: a category absent in a group is left to the prior", {
    data <- as.data.frame(codes4)
    data$group <- rep(c("a", "b"), 200)
    data$x3[data$group == "b" & data$x3 == 3] <- 2
    expect_warning(absent <- omrf_compare(data, "group", parameters = "all"),
                   "group \"b\": x3 = 3\\)")
    expect_identical(names(coef(absent$fits$a)), names(coef(absent$fits$b)))
    expect_identical(absent$fits$b$data$num_categories, c(x1 = 3L, x2 = 2L, x3 = 4L, x4 = 3L))
    expect_lt(coef(absent$fits$b)[["x3:3"]], -2)
    expect_true(all(is.finite(summary(absent)$upper)))
    expect_error(omrf_compare(data, "group", prior = NULL),
                 "without a prior their thresholds cannot be estimated")
})

test_that("permutation p-values are reproducible per seed and plan, and never zero", {
    set.seed(5)
    before <- .Random.seed
    sequential <- omrf_compare(codes4, halves, method = "permutation", B = 19, seed = 3,
                               progress = FALSE)
    expect_identical(.Random.seed, before)
    old_plan <- future::plan("multisession", workers = 2)
    on.exit(future::plan(old_plan), add = TRUE)
    parallel <- omrf_compare(codes4, halves, method = "permutation", B = 19, seed = 3,
                             progress = FALSE)
    future::plan("sequential")
    expect_identical(summary(parallel), summary(sequential))
    expect_identical(parallel$global, sequential$global)
    expect_identical(sequential$global$test, c("max_difference", "global_strength"))
    expect_identical(parallel$strength, sequential$strength)
    expect_equal(sequential$strength$difference,
                 unname(rowSums(abs(sequential$fits$first$interactions)) -
                            rowSums(abs(sequential$fits$second$interactions))))
    p_values <- c(summary(sequential)$p_value, sequential$global$p_value,
                  sequential$strength$p_value)
    expect_true(all(p_values >= 1 / 20 & p_values <= 1))
    expect_true(all(abs(p_values * 20 - round(p_values * 20)) < 1e-9))
    reversed <- codes4
    reversed[, "x1"] <- 2 - reversed[, "x1"]  # flips the sign of every x1 interaction
    different <- omrf_compare(rbind(codes4, reversed), rep(1:2, each = 400),
                              method = "permutation", B = 19, seed = 1, progress = FALSE)
    expect_identical(different$global$p_value[1], 1 / 20)
})

test_that("the Hessian routine returns zunq_deriv's value, gradient and Hessian bit for bit", {
    pars <- seq(-0.3, 0.4, length.out = 14)
    for (prior in list(NULL, omrf_prior())) {
        full <- pelmora:::call_zunq_deriv(pars, codes4, pelmora:::model_sizes(c(3, 2, 4, 3)), prior)
        light <- pelmora:::call_pseudolikelihood_hessian(pars, codes4,
                                                        pelmora:::model_sizes(c(3, 2, 4, 3)),
                                                        prior)
        expect_identical(light, full[c("value", "gradient", "hessian")])
    }
    expect_error(pel("pseudolikelihood_hessian", pars, codes4 + 5, 4, c(3, 2, 4, 3), FALSE, 1L,
                     1, 1, 0, 1), "is not a category code of variable 1")
})

test_that("the one-step refit of a group is one Newton step of its penalised objective", {
    problem <- pelmora:::permutation_problem(comparison$data, factor(halves), omrf_prior(),
                                             omrf_control())
    steps <- pelmora:::one_step_estimates(problem, problem$index)$estimates
    sizes <- problem$sizes
    for (g in 1:2) {
        d <- pelmora:::call_zunq_deriv(problem$start, unname(codes4[problem$index == g, ]),
                                       sizes, omrf_prior())
        expect_equal(steps[, g], problem$start - drop(solve(d$hessian, d$gradient)),
                     tolerance = 1e-8)
        expect_equal(steps[, g], unname(coef(comparison$fits[[g]])), tolerance = 0.05)
    }
})

test_that("groups stay with their rows when responses are missing or the data are coded", {
    expect_identical(summary(omrf_compare(omrf_data(codes4), halves)),
                     summary(omrf_compare(codes4, halves)))
    holes <- codes4
    holes[c(3, 250), "x2"] <- NA
    expect_message(with_holes <- omrf_compare(holes, halves), "Removed 2 of 400 rows")
    expect_identical(summary(with_holes), summary(omrf_compare(codes4[-c(3, 250), ],
                                                               halves[-c(3, 250)])))
    expect_identical(with_holes$sizes, c(first = 199L, second = 199L))
    # A coding that kept the holes drops the same rows, labels included.
    kept <- omrf_data(holes, na_action = "keep")
    expect_message(from_kept <- omrf_compare(kept, halves), "Removed 2 of 400 rows")
    expect_identical(summary(from_kept), summary(with_holes))
    # The empty string is a group label like any other.
    blank <- ifelse(halves == "first", "", "second")
    unnamed <- omrf_compare(codes4, blank)
    expect_identical(unnamed$groups, c("", "second"))
    expect_identical(unname(as.matrix(summary(unnamed)[, 1:3])),
                     unname(as.matrix(summary(omrf_compare(codes4, halves))[, 1:3])))
})

test_that("permutation verdicts rest on p-values adjusted within each contrast", {
    three <- rep(c("a", "b", "c"), length.out = 400)
    by_contrast <- function(rows, adjust) {
        out <- rows$p_value
        for (contrast in unique(rows$contrast)) {
            mine <- rows$contrast == contrast
            out[mine] <- stats::p.adjust(rows$p_value[mine], method = adjust)
        }
        out
    }
    for (adjust in c("holm", "BH", "none")) {
        permuted <- omrf_compare(codes4, three, method = "permutation", B = 19, seed = 2,
                                 progress = FALSE, adjust = adjust, level = 0.9)
        table <- summary(permuted)
        expect_equal(table$p_adjusted, by_contrast(table, adjust), label = adjust)
        expect_identical(table$verdict,
                         ifelse(table$p_adjusted < 0.1, "different", "inconclusive"))
        expect_equal(permuted$strength$p_adjusted, by_contrast(permuted$strength, adjust))
    }
    two <- omrf_compare(codes4, halves, method = "permutation", B = 19, seed = 2,
                        progress = FALSE)
    expect_identical(two$adjust, "holm")
    expect_equal(summary(two)$p_adjusted, stats::p.adjust(summary(two)$p_value, "holm"))
    expect_output(print(two), "p-values adjusted by Holm's method over the 6 compared parameters")
    expect_error(omrf_compare(codes4, halves, adjust = "tukey"), "`adjust` must be one of")
})

test_that("wrong inputs stop with messages naming the argument", {
    frame <- data.frame(codes4, g = halves)
    errors <- list(
        list(quote(omrf_compare(codes4)), "`group` is missing"),
        list(quote(omrf_compare(codes4, rep("a", 400))),
             "`group` must have at least two groups; it has one (\"a\")."),
        list(quote(omrf_compare(codes4, rep(1:2, c(390, 10)))),
             "Group \"2\" has 10 rows; every group needs more rows than the model's 14 parameters."),
        list(quote(omrf_compare(codes4, 1:2)),
             "`group` has 2 values but `data` has 400 rows; give one group per row."),
        list(quote(omrf_compare(frame, "sex")), "`group` names no column of `data`: \"sex\"."),
        list(quote(omrf_compare(codes4, list(halves))),
             "`group` must be the name of a column of `data` or a vector with one group per row."),
        list(quote(omrf_compare(codes4, halves, method = "bayes")),
             "`method` must be one of \"calibrated\", \"permutation\"."),
        list(quote(omrf_compare(codes4, halves, difference_prior = 0)),
             "`difference_prior` must be a single positive, finite number."),
        list(quote(omrf_compare(as.list(frame), "g")),
             "`data` must be a matrix, a data frame or an omrf_data() object, not an object of class \"list\"."),
        list(quote(omrf_compare(codes4, halves, B = 0)),
             "`B` must be a single whole number of at least 1.")
    )
    for (case in errors) {
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
    }
    expect_message(omrf_compare(frame[c(1:20, 201:220), 1:2], c(NA, halves[c(2:20, 201:220)])),
                   "Removed 1 of 40 rows with a missing group.")
})
