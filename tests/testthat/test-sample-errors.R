# omrf_sample: what it refuses, with the message that says what was expected.

test_that("oversized exact models are refused with a pointer to dmh", {
    big <- matrix(rep(0:5, length.out = 60 * 12), 60, 12)
    fit <- sample_fixture()
    expect_error(pelmora:::pattern_statistics(pelmora:::model_sizes(rep(6L, 12)), 1e9),
                 "2,176,782,336 response patterns .* use method = \"dmh\"")
    expect_error(omrf_sample(fit, method = "exact", max_memory = 1000, progress = FALSE),
                 "more than `max_memory` allows; use method = \"dmh\"")
})

test_that("far-off acceptance of the kept draws gives a warning", {
    fit <- sample_fixture()
    expect_warning(omrf_sample(fit, iter = 50, warmup = 1, chains = 1, seed = 1,
                               step_size = 100, progress = FALSE),
                   "far from the target 0.574 in chain1")
})

test_that("wrong inputs are refused naming the argument", {
    fit <- sample_fixture()
    cases <- list(
        list(list(method = "gibbs"), "`method` must be one of"),
        list(list(iter = 0), "`iter` must be a single whole number of at least 1"),
        list(list(warmup = 0), "`warmup` must be a single whole number of at least 1"),
        list(list(chains = 1.5), "`chains` must be a single whole number of at least 1"),
        list(list(progress = NA), "`progress` must be TRUE or FALSE"),
        list(list(seed = "a"), "`seed`"),
        list(list(init = 1:3), "`init` must be NULL or 14 finite numbers"),
        list(list(init = stats::setNames(numeric(14), letters[1:14])),
             "names of `init` must be those of coef"),
        list(list(thin = 0), "`thin` must be a single whole number of at least 1"),
        list(list(thinning = 2), "Unknown argument\\(s\\) in `...`: thinning"),
        list(list(adapt = NA), "`adapt` must be TRUE or FALSE"),
        list(list(method = "pseudo", adapt = TRUE), "`adapt` applies to method = \"calibrated\" only"),
        list(list(method = "dmh", aux_samples = 0), "`aux_samples` must be a single whole number of at least 1"),
        list(list(step_size = -1), "`step_size`"),
        list(list(kernel = "nuts"), "`kernel` must be one of"),
        list(list(method = "exact", kernel = "independence"),
             "`kernel = \"independence\"` applies to methods \"pseudo\" and \"calibrated\""),
        list(list(kernel = "independence", step_size = 0.1),
             "`step_size` is the Langevin chain's")
    )
    for (case in cases) {
        expect_error(do.call(omrf_sample, c(list(fit), utils::modifyList(list(progress = FALSE), case[[1]]))),
                     case[[2]], label = case[[2]])
    }
    expect_error(omrf_sample(fit, "calibrated", 10, 10, 1, omrf_prior(), NULL, NULL, FALSE, 2),
                 "Arguments in `...` must be named")
    expect_error(omrf_sample(fit$data$codes, prior = NULL), "`prior` must be an omrf_prior\\(\\) object")
    expect_error(omrf_sample(omrf_fit(fit$data, prior = NULL)), "fit without a prior")
    s <- suppressWarnings(omrf_sample(fit, iter = 20, warmup = 10, chains = 1, seed = 1,
                                      progress = FALSE))
    expect_error(summary(s, pars = "nope"), "`pars` must name parameters of coef\\(\\)")
    expect_error(plot(s, type = "pairs"), "`type` must be one of")
})
