# The prior densities at extreme shapes and thresholds, and the hyper-parameter checks of every
# routine that takes the prior.

K3 <- c(2, 3, 2)
# Every response pattern once, then some again: all information matrices are regular.
X3 <- unname(rbind(all_patterns(K3), c(0, 0, 0), c(1, 2, 1), c(0, 1, 1), c(1, 0, 0), c(1, 1, 0)))
pars3 <- c(-0.3, 0.2, -0.1, 0.4, 0.5, -0.4, 0.3)

# log(1 + e^x) that stays finite in R for large x.
log1p_exp_r <- function(x) pmax(x, 0) + log1p(exp(-abs(x)))

# Log prior with R's lbeta: beta-prime on the thresholds, Cauchy on the interactions.
log_prior_lbeta_r <- function(pars, K, h) {
    mu <- pars[seq_len(sum(K - 1))]
    sum(h[1] * mu - (h[1] + h[2]) * log1p_exp_r(mu) - lbeta(h[1], h[2])) +
        sum(dcauchy(pars[-seq_len(sum(K - 1))], h[3], h[4], log = TRUE))
}

test_that("large shapes and thresholds give the finite log prior of lbeta", {
    h <- c(200, 300, 0.5, 2)
    draws <- cbind(pars3, replace(pars3, 1:2, c(800, -800)))
    for (i in 1:2) {
        # Gamma(a + b) overflows here, so a ratio of gamma functions gives NaN.
        expected <- npseudologlik_r(draws[, i], X3, K3) - log_prior_lbeta_r(draws[, i], K3, h)
        expect_true(is.finite(expected))
        expect_equal(pel("cpp_npseudologlik", draws[, i], with_pair_columns(X3), 3, K3, TRUE,
                         1L, h[1], h[2], h[3], h[4]), expected, tolerance = 1e-12)
        expect_equal(pel("cpp_npseudologlik_draws", draws[, i, drop = FALSE], X3, K3, TRUE,
                         h[1], h[2], h[3], h[4])[1, 1], expected, tolerance = 1e-12)
    }
    value <- function(th, prior) pel("zunq_deriv", th, X3, 3, K3, prior, 1L, h[1], h[2], h[3], h[4])
    penalised <- value(pars3, TRUE)
    plain <- value(pars3, FALSE)
    expect_equal(plain$value - penalised$value, log_prior_lbeta_r(pars3, K3, h), tolerance = 1e-12)
    expect_equal(as.vector(plain$gradient - penalised$gradient),
                 numDeriv::grad(log_prior_lbeta_r, pars3, K = K3, h = h), tolerance = 1e-8)
    # Without auxiliary samples the Monte-Carlo Hessian is the prior curvature alone, and at a
    # threshold of 800 that curvature is 0, where e/(1 + e) with e = exp(800) is NaN.
    curvature <- pel("cpp_compute_mc_hessian", X3, draws[, 2], K3, 0, 1, h[1], h[2], h[3], h[4])
    expect_equal(diag(curvature), prior_curvature_r(draws[, 2], sum(K3 - 1), h), tolerance = 1e-12)
    expect_equal(diag(curvature)[1:2], c(0, 0))
})

# One small valid call of every routine that takes the four hyper-parameters.
prior_calls <- list(
    cpp_npseudologlik = function(h, prior = TRUE) pel("cpp_npseudologlik", pars3, with_pair_columns(X3), 3, K3, prior, 1L, h[1], h[2], h[3], h[4]),
    zunq_deriv = function(h, prior = TRUE) pel("zunq_deriv", pars3, X3, 3, K3, prior, 1L, h[1], h[2], h[3], h[4]),
    cpp_npseudologlik_draws = function(h, prior = TRUE) pel("cpp_npseudologlik_draws", cbind(pars3), X3, K3, prior, h[1], h[2], h[3], h[4]),
    cpp_optimize = function(h, prior = TRUE) pel("cpp_optimize", X3, pars3, K3, 3, 1e-8, 1e-8, 3, 1, 10, prior, 0, 1L, h[1], h[2], h[3], h[4]),
    cpp_optimize_with_structure = function(h, prior = TRUE) pel("cpp_optimize_with_structure", X3, pars3, rep(1, 7), K3, 3, 1e-8, 1e-8, 3, 1, 10, prior, 0, 1L, h[1], h[2], h[3], h[4]),
    cpp_optimize_profile = function(h, prior = TRUE) pel("cpp_optimize_profile", X3, pars3, 0, -0.3, K3, 3, 1e-8, 1e-8, 3, 1, 10, prior, 0, 1L, h[1], h[2], h[3], h[4]),
    cpp_pseudo_sampler = function(h) pel("cpp_pseudo_sampler", X3, pars3, K3, 2, 1, 1, 0.1, h[1], h[2], h[3], h[4], FALSE, FALSE),
    cpp_exact_sampler = function(h) pel("cpp_exact_sampler", X3, pars3, K3, pel("cpp_build_permutations_stats", all_patterns(K3), 7, 4, K3), 2, 1, 1, 0.1, h[1], h[2], h[3], h[4], FALSE, FALSE),
    cpp_dmh_sampler = function(h) pel("cpp_dmh_sampler", X3, pars3, K3, 2, 1, 3, 1, 1, 0.1, h[1], h[2], h[3], h[4], FALSE, FALSE),
    cpp_core_sampler = function(h) pel("cpp_core_sampler", X3, pars3, K3, pars3, diag(7), diag(7), 2, 1, 1, 0.1, h[1], h[2], h[3], h[4], FALSE, FALSE),
    cpp_adacore_sampler = function(h) pel("cpp_adacore_sampler", with_pair_columns(X3), pars3, K3, pars3, 2, 1, 1, 0.1, h[1], h[2], h[3], h[4], FALSE, FALSE),
    cpp_compute_mc_hessian = function(h) pel("cpp_compute_mc_hessian", X3, pars3, K3, 3, 1, h[1], h[2], h[3], h[4]),
    cpp_compute_robbins_monro = function(h) pel("cpp_compute_robbins_monro", X3, pars3, K3, h[1], h[2], h[3], h[4], 3, 1, 1)
)

test_that("every routine that uses the prior rejects invalid hyper-parameters by name", {
    shape <- "must be a positive finite number (a shape of the beta-prime prior on thresholds)."
    bad <- list(
        list(h = c(0, 1, 0, 2.5), msg = paste("'threshold_alpha' = 0", shape)),
        list(h = c(-1, 1, 0, 2.5), msg = paste("'threshold_alpha' = -1", shape)),
        list(h = c(NA, 1, 0, 2.5), msg = paste("'threshold_alpha' = NA", shape)),
        list(h = c(1, Inf, 0, 2.5), msg = paste("'threshold_beta' = Inf", shape)),
        list(h = c(1, NaN, 0, 2.5), msg = paste("'threshold_beta' = NaN", shape)),
        list(h = c(1, 1, -Inf, 2.5), msg = "'interaction_location' = -Inf must be a finite number (the location of the Cauchy prior on interactions)."),
        list(h = c(1, 1, NA, 2.5), msg = "'interaction_location' = NA must be a finite number (the location of the Cauchy prior on interactions)."),
        list(h = c(1, 1, 0, 0), msg = "'interaction_scale' = 0 must be a positive finite number (the scale of the Cauchy prior on interactions)."),
        list(h = c(1, 1, 0, Inf), msg = "'interaction_scale' = Inf must be a positive finite number (the scale of the Cauchy prior on interactions).")
    )
    for (routine in names(prior_calls)) {
        for (case in bad) {
            expect_error(prior_calls[[routine]](case$h), case$msg, fixed = TRUE,
                         info = paste(routine, case$msg))
        }
        expect_no_error(prior_calls[[routine]](c(200, 300, -0.1, 3)))
    }
})

test_that("without the prior the hyper-parameters are not read", {
    for (routine in c("cpp_npseudologlik", "zunq_deriv", "cpp_npseudologlik_draws",
                      "cpp_optimize", "cpp_optimize_with_structure", "cpp_optimize_profile")) {
        expect_identical(prior_calls[[routine]](c(-1, NA, Inf, 0), prior = FALSE),
                         prior_calls[[routine]](c(1, 1, 0, 2.5), prior = FALSE), info = routine)
    }
})

test_that("summary() and plot() of a prior give its laws' quantiles and densities", {
    prior <- omrf_prior(threshold_alpha = 2, threshold_beta = 0.7, interaction_location = 0.3,
                        interaction_scale = 1.5)
    # A threshold is the log odds of a beta probability: its density by change of variables.
    threshold_r <- function(t) dbeta(plogis(t), 2, 0.7) * dlogis(t)
    table <- summary(prior, level = 0.9)
    expect_identical(table$component, c("thresholds", "interactions"))
    expect_equal(unlist(table[2, c("median", "lower", "upper")], use.names = FALSE),
                 0.3 + 1.5 * tan(pi * c(0, -0.45, 0.45)))
    for (column in c("median", "lower", "upper")) {
        reached <- integrate(threshold_r, -Inf, table[[column]][1])$value
        expect_equal(reached, c(median = 0.5, lower = 0.05, upper = 0.95)[[column]],
                     tolerance = 1e-6)
    }
    curves <- on_null_device(plot(prior))
    thresholds <- curves[curves$component == "thresholds", ]
    interactions <- curves[curves$component == "interactions", ]
    expect_equal(thresholds$density, threshold_r(thresholds$value), tolerance = 1e-10)
    expect_equal(interactions$density, dcauchy(interactions$value, 0.3, 1.5))
    expect_equal(range(interactions$value), qcauchy(c(0.005, 0.995), 0.3, 1.5))
    expect_output(print(table), "central 90 % prior intervals")
})

test_that("summary() and plot() of an edge prior give the laws of the inclusion probability and the number of edges", {
    beta <- omrf_edge_prior("beta-bernoulli", 2, 3)
    # The beta-binomial by integrating the binomial over the beta.
    mixture <- vapply(0:6, function(k) {
        integrate(function(q) dbinom(k, 6, q) * dbeta(q, 2, 3), 0, 1)$value
    }, numeric(1))
    expect_equal(on_null_device(plot(beta, pairs = 6))$probability, mixture, tolerance = 1e-8)
    table <- summary(beta, pairs = 6, level = 0.8)
    expect_equal(table$mean, c(0.4, 2.4))
    expect_equal(table$lower[1], qbeta(0.1, 2, 3))
    expect_identical(c(table$lower[2], table$upper[2]),
                     c(min(which(cumsum(mixture) >= 0.1)), min(which(cumsum(mixture) >= 0.9))) - 1)
    bernoulli <- summary(omrf_edge_prior("bernoulli", probability = 0.2), pairs = 45)
    expect_identical(unlist(bernoulli[2, c("lower", "upper")], use.names = FALSE),
                     qbinom(c(0.025, 0.975), 45, 0.2))
    expect_identical(unlist(bernoulli[1, c("lower", "upper")], use.names = FALSE), c(0.2, 0.2))
    density <- on_null_device(plot(beta, type = "probability"))
    expect_equal(density$density, dbeta(density$value, 2, 3))
    expect_identical(on_null_device(plot(omrf_edge_prior(), type = "probability")),
                     data.frame(value = 0.5, density = Inf))
})

test_that("the priors' summaries and plots name a wrong argument", {
    prior <- omrf_prior()
    edge <- omrf_edge_prior()
    cases <- list(
        list(call = quote(summary(prior, level = 1)), message = "`level` must be a single number"),
        list(call = quote(plot(prior, coverage = 0)), message = "`coverage` must be a single number"),
        list(call = quote(plot(prior, color = "red")), message = "Unknown argument `color`"),
        list(call = quote(plot(prior, colour = "nope")), message = "`colour` must be a single colour"),
        list(call = quote(summary(edge, pairs = 0)),
             message = "`pairs` must be a single whole number of at least 1."),
        list(call = quote(plot(edge, pairs = 2.5)),
             message = "`pairs` must be a single whole number of at least 1."),
        list(call = quote(plot(edge, type = "count")), message = "`type` must be one of"),
        list(call = quote(plot(edge, main = 1)), message = "`main` must be a single character"))
    for (case in cases) {
        expect_error(on_null_device(eval(case$call)), case$message, fixed = TRUE,
                     info = deparse(case$call))
    }
})
