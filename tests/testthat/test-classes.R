# Every result class: the same method set, and a validator that names what a hand-built or
# altered object breaks when it enters.

test_that("every result class prints, summarises, converts and plots", {
    objects <- plot_objects()
    fit <- objects$fit
    results <- c(objects[c("fit", "boot", "case_drop", "samples", "selection", "comparison")],
                 list(data = fit$data, centrality = omrf_centrality(fit),
                      difference = omrf_difference(objects$boot, "strength"),
                      stability = omrf_stability(objects$case_drop),
                      prior = omrf_prior(),
                      edge_prior = omrf_edge_prior("beta-bernoulli", 2, 3)))
    for (name in names(results)) {
        x <- results[[name]]
        expect_output(print(x), ".", info = name)
        s <- suppressWarnings(summary(x))
        expect_true(is.data.frame(s) || any(vapply(s, is.data.frame, logical(1))), info = name)
        expect_output(print(s), ".", info = name)
        expect_s3_class(suppressWarnings(as.data.frame(x)), "data.frame")
        expect_no_error(on_null_device(plot(x)))
    }
})

test_that("plot() of coded data draws the category shares of each variable", {
    coded <- omrf_data(data.frame(a = c(0, 0, 1, 2), b = c(1, 1, 1, 0)))
    shares <- on_null_device(plot(coded))
    expect_identical(shares, list(a = c("0" = 0.5, "1" = 0.25, "2" = 0.25),
                                  b = c("0" = 0.25, "1" = 0.75)))
    expect_error(plot(coded, colour = "red"), "colour", fixed = TRUE)
})

test_that("omrf_data() checks an omrf_data object instead of passing it through", {
    coded <- omrf_data(codes4)
    broken <- list(
        list(change = function(x) { x$codes <- NULL; x }, message = "lacks `codes`"),
        list(change = function(x) { x$codes[1, 1] <- 7; x },
             message = "`codes` run from 0 to the number of categories less one"),
        list(change = function(x) { x$labels <- x$labels[-1]; x },
             message = "`num_categories` counts the `labels` of each variable"),
        list(change = function(x) { x$codes <- "a"; x },
             message = "`codes` is a numeric matrix with a column per variable"))
    for (case in broken) {
        expect_error(omrf_data(case$change(coded)), case$message, fixed = TRUE)
        expect_error(omrf_fit(case$change(coded)), "`data` is an omrf_data object that",
                     fixed = TRUE)
    }
    expect_identical(omrf_data(coded), coded)
})

test_that("each class's validator names the field an altered object breaks", {
    objects <- plot_objects()
    cases <- list(
        list(x = objects$fit, change = function(x) { x$coefficients <- x$coefficients[-1]; x },
             validate = pelmora:::validate_omrf_fit,
             message = "`coefficients` has one value per parameter of `data`"),
        list(x = objects$boot, change = function(x) { x$replicates <- x$replicates[-1, ]; x },
             validate = pelmora:::validate_omrf_bootstrap,
             message = "`replicates` has B rows and a column per estimate"),
        list(x = objects$samples, change = function(x) { x$data <- NULL; x },
             validate = pelmora:::validate_omrf_samples, message = "lacks `data`"),
        list(x = objects$selection, change = function(x) { x$graph <- x$graph[-1, ]; x },
             validate = pelmora:::validate_omrf_selection,
             message = "`inclusion` and `graph` are p x p"),
        list(x = objects$comparison, change = function(x) { x$fits <- x$fits[1]; x },
             validate = pelmora:::validate_omrf_comparison,
             message = "`fits` has one fit per group"))
    for (case in cases) {
        expect_identical(case$validate(case$x), case$x)
        expect_error(case$validate(case$change(case$x)), case$message, fixed = TRUE)
    }
})

test_that("coef() of centralities, comparisons and stability gives their named estimates", {
    objects <- plot_objects()
    fit <- objects$fit
    sigma <- fit$interactions
    diag(sigma) <- 0
    values <- coef(omrf_centrality(fit, measures = c("strength", "expected_influence")))
    expect_equal(values, cbind(strength = rowSums(abs(sigma)),
                               expected_influence = rowSums(sigma)))
    # Differences are first group minus second, one per pairwise contrast; the omnibus rows
    # have none.
    three <- omrf_compare(codes4, rep(c("a", "b", "c"), length.out = 400), progress = FALSE)
    cases <- list(list(x = objects$comparison, first = "a", second = "b", name = "x1--x3"),
                  list(x = three, first = "a", second = "c", name = "x1--x3 (a - c)"))
    for (case in cases) {
        difference <- coef(case$x)
        fits <- case$x$fits
        expect_equal(difference[[case$name]],
                     coef(fits[[case$first]])[["x1--x3"]] - coef(fits[[case$second]])[["x1--x3"]])
        expect_identical(length(difference), sum(!grepl("all equal", rownames(case$x$table))))
    }
    stability <- omrf_stability(objects$case_drop)
    expect_identical(coef(stability), stats::setNames(summary(stability)$cs$cs,
                                                      summary(stability)$cs$statistic))
    # A case-dropping bootstrap's estimates are those of the full data.
    expect_identical(coef(objects$case_drop), coef(fit))
})
