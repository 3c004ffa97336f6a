# The call boundary: argument kinds, result kinds, errors as R conditions, the seed.

test_that("registration exposes .Call routines with fixed argument counts", {
    routines <- getDLLRegisteredRoutines("pelmora")$.Call
    counts <- vapply(routines, function(r) r$numParameters, numeric(1))
    expect_equal(counts[["_pelmora_cpp_gibbs_sampler_omrf"]], 8)
    expect_equal(counts[["_pelmora_cpp_build_permutations_stats"]], 4)
    expect_equal(counts[["_pelmora_cpp_mvnrnd_arma"]], 3)
    expect_length(getDLLRegisteredRoutines("pelmora")$.C, 0)
    expect_error(pel("cpp_mvnrnd_arma", 0, diag(1)), "expecting 3")
})

test_that("argument conversion follows the declared kinds", {
    cases <- list(
        list(call = quote(pel("cpp_mvnrnd_arma", 0, c(1), 1L)), message = "Not a matrix."),
        list(call = quote(pel("cpp_mvnrnd_arma", 0, diag(1), c(1L, 2L))),
             message = "Expecting a single value: [extent=2]."),
        list(call = quote(pel("cpp_mvnrnd_arma", 0, diag(1), "a")),
             message = "Not compatible with requested type: [type=character; target=integer].")
    )
    for (case in cases) {
        expect_error(eval(case$call), case$message, fixed = TRUE)
    }
    # An integer matrix is coerced, and 3.9 categories read as 3.
    expect_equal(pel("cpp_build_permutations_stats", matrix(c(2L, 1L), 1), 4, 3, c(3.9, 2)),
                 matrix(c(0, 1, 1, 2), 1))
})

test_that("negative, NA and too large unsigned values are errors naming the argument", {
    th <- matrix(0, 2, 2)
    S <- matrix(0, 2, 2)
    expect_error(pel("cpp_gibbs_sampler_omrf", th, S, c(3, -1), 5, 2, 1, NULL, FALSE),
                 "'num_categories'[2] is -1", fixed = TRUE)
    expect_error(pel("cpp_gibbs_sampler_omrf", th, S, c(3, 3), NA, 2, 1, NULL, FALSE),
                 "'num_observations' is NA", fixed = TRUE)
    expect_error(pel("cpp_gibbs_sampler_omrf", th, S, c(3, 3), 5, 2, 2^32, NULL, FALSE),
                 "'num_iterations' is", fixed = TRUE)
    expect_error(pel("cpp_build_permutations_stats", matrix(0, 1, 2), -4, 2, c(2, 2)),
                 "'num_parameters' is -4", fixed = TRUE)
})

test_that("failures become R conditions with the exception's class vector", {
    err <- tryCatch(pel("cpp_mvnrnd_arma", c(0, 0), matrix(c(1, 2, 2, 1), 2), 1L),
                    error = identity)
    expect_equal(class(err), c("std::runtime_error", "C++Error", "error", "condition"))
    expect_equal(conditionMessage(err), "chol(): decomposition failed")
    expect_named(unclass(err), c("message", "call", "cppstack"))
    own <- tryCatch(pel("cpp_mvnrnd_arma", 0, diag(1), -1L), error = identity)
    expect_equal(class(own)[2:4], c("C++Error", "error", "condition"))
})

test_that("the random-number scope makes calls reproducible and advances the seed", {
    set.seed(42)
    before <- .Random.seed
    a <- pel("cpp_mvnrnd_arma", c(1, 2), diag(2), 3L)
    after <- .Random.seed
    expect_false(identical(before, after))
    set.seed(42)
    b <- pel("cpp_mvnrnd_arma", c(1, 2), diag(2), 3L)
    expect_identical(a, b)
    expect_identical(.Random.seed, after)
    # The seed is written back on errors too: the normals were drawn before chol failed.
    set.seed(42)
    expect_error(pel("cpp_mvnrnd_arma", c(0, 0), matrix(c(1, 2, 2, 1), 2), 3L))
    expect_identical(.Random.seed, after)
})

test_that("too many variables for 32-bit parameter indices are an error before any allocation", {
    # 1e5 variables have 4,999,950,000 pairs; sizing anything from that count used to crash R.
    X <- matrix(c(0, 1, 0, 1, 2, 0, 3, 0, 1), 3)
    K <- rep_len(c(2, 3, 4), 1e5)
    msg <- "'num_categories' describes 100000 variables with 5000149999 thresholds and interactions; at most 4294967295 parameters can be indexed."
    calls <- list(
        quote(pel("cpp_compute_mc_hessian", X, numeric(9), K, 20, 2, 1, 1, 0, 2.5)),
        quote(pel("cpp_compute_robbins_monro", X, numeric(9), K, 1, 1, 0, 2.5, 20, 2, 1)),
        quote(pel("cpp_dmh_sampler", X, numeric(9), K, 5, 1, 5, 1, 1, 0.1, 1, 1, 0, 2.5, FALSE, FALSE)),
        quote(pel("cpp_npseudologlik_draws", cbind(numeric(9)), X, K, FALSE, 1, 1, 0, 2.5)),
        quote(pel("cpp_build_permutations_stats", X, 9, 6, K))
    )
    for (call in calls) expect_error(eval(call), msg, fixed = TRUE, info = deparse(call[[2]]))
    # With 1,000 variables the count fits and the shape check speaks first.
    expect_error(pel("cpp_compute_mc_hessian", X, numeric(9), K[1:1000], 20, 2, 1, 1, 0, 2.5),
                 "'X' has 3 columns but 'num_categories' describes 1000 variables.", fixed = TRUE)
})

test_that("routine results survive the garbage collection that writing R's seed back can start", {
    # Leaving the random-number scope allocates R's seed vector; a result not protected
    # then was freed and reused (about 6 in 100,000 calls corrupted, as in long
    # permutation runs).
    x <- omrf_simulate(50, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 1), iter = 10, seed = 1)
    coding <- omrf_data(x)
    sizes <- pelmora:::coding_sizes(coding)
    pars <- rep(0.1, sizes$num_parameters)
    kept <- vector("list", 100000L)
    intact <- 0L
    for (i in seq_along(kept)) {
        value <- pelmora:::call_pseudolikelihood_hessian(pars, coding$codes, sizes, NULL)
        kept[[i]] <- list(stats::runif(3), value)
        intact <- intact + (is.list(value) && is.matrix(value$hessian))
    }
    expect_identical(intact, length(kept))
})
