# Difference tests: intervals of pairwise differences recomputed from the replicates.

test_that("centrality and edge differences are the replicates' percentile intervals", {
    fit <- omrf_fit(codes4)
    boot <- omrf_bootstrap(fit, B = 25, seed = 4)
    out <- omrf_difference(boot, "strength", level = 0.9)
    strength <- t(apply(boot$replicates, 1, function(theta) {
        rowSums(abs(pelmora:::interaction_matrix(theta, fit$data)))
    }))
    row <- out$table[out$table$first == "x1" & out$table$second == "x3", ]
    expect_equal(row$lower, unname(quantile(strength[, 1] - strength[, 3], 0.05)))
    expect_equal(row$upper, unname(quantile(strength[, 1] - strength[, 3], 0.95)))
    expect_equal(row$difference, sum(abs(fit$interactions[1, ])) -
                     sum(abs(fit$interactions[3, ])))
    expect_identical(out$differs["x1", "x3"], row$lower > 0 | row$upper < 0)
    expect_identical(nrow(out$table), 6L)
    edges <- omrf_difference(boot, "edge", top = 3)
    strongest <- names(sort(-abs(coef(fit)[-(1:8)])))[1:3]
    expect_setequal(names(edges$estimate), strongest)
    pair <- edges$table[1, ]
    difference <- boot$replicates[, pair$first] - boot$replicates[, pair$second]
    expect_equal(pair$lower, unname(quantile(difference, 0.025)))
    expect_output(print(edges), "Pairwise differences of edges: 95 % intervals from replicates")
})

test_that("wrong difference inputs are named", {
    boot <- omrf_bootstrap(omrf_fit(codes4[, 1:3]), B = 3, seed = 1)
    expect_error(omrf_difference(list()), "`x` must be an omrf_bootstrap() or omrf_sample() result.",
                 fixed = TRUE)
    expect_error(omrf_difference(boot, "degree"), "`statistic` must be \"edge\" or one of")
    errors <- list(
        list(quote(omrf_difference(boot, "edge", pars = "x1--x2")),
             "`pars` must name at least two different interactions of `x`, e.g. \"x1--x2\"."),
        list(quote(omrf_difference(boot, "edge", pars = c("x1--x2", "x1--x2"))),
             "`pars` must name at least two different interactions of `x`"),
        list(quote(omrf_difference(boot, "strength", pars = c("x1", NA))),
             "`pars` must name at least two different items of `x`"),
        list(quote(omrf_difference(omrf_bootstrap(omrf_fit(codes4[, 1:2]), B = 3, seed = 1))),
             "`x` has a single interaction (x1--x2), so there is no pair to compare")
    )
    for (case in errors) {
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
    }
    # Two items still give a pair of strengths to compare.
    two <- omrf_bootstrap(omrf_fit(codes4[, 1:2]), B = 3, seed = 1)
    expect_identical(nrow(omrf_difference(two, "strength")$table), 1L)
})
