# Centrality: hand computation on a 4-item network, and the same measures from every object.

hand4 <- local({
    w <- matrix(0, 4, 4, dimnames = list(paste0("i", 1:4), paste0("i", 1:4)))
    w[1, 2] <- 0.5
    w[1, 3] <- -0.3
    w[2, 3] <- 0.2
    w[3, 4] <- 0.4
    w + t(w)
})

test_that("every measure matches a hand computation on a 4-item network", {
    # Edge lengths 1/|w|: 1-2 = 2, 1-3 = 10/3, 2-3 = 5, 3-4 = 2.5. Shortest paths: 2-3 direct
    # (5 < 2 + 10/3), 1-4 through 3, 2-4 through 3 (7.5 < 7.83); so only item 3 is between.
    distances <- rbind(c(0, 2, 10 / 3, 10 / 3 + 2.5), c(2, 0, 5, 7.5),
                       c(10 / 3, 5, 0, 2.5), c(10 / 3 + 2.5, 7.5, 2.5, 0))
    expected <- data.frame(
        strength = c(0.8, 0.7, 0.9, 0.4),
        expected_influence = c(0.2, 0.7, 0.3, 0.4),
        two_step_expected_influence = c(0.2 + 0.5 * 0.7 - 0.3 * 0.3, 0.7 + 0.5 * 0.2 + 0.2 * 0.3,
                                        0.3 - 0.3 * 0.2 + 0.2 * 0.7 + 0.4 * 0.4, 0.4 + 0.4 * 0.3),
        closeness = 1 / rowSums(distances),
        betweenness = c(0, 0, 2, 0),
        bridge_strength = c(0.3, 0.2, 0.5, 0),
        bridge_expected_influence = c(-0.3, 0.2, -0.1, 0),
        row.names = paste0("i", 1:4))
    out <- omrf_centrality(hand4, measures = names(expected), communities = c(1, 1, 2, 2))
    expect_s3_class(out, "data.frame")
    expect_equal(as.data.frame(unclass(out), row.names = rownames(out)), expected)
    expect_identical(attr(out, "source"), "estimate")
})

test_that("betweenness shares tied paths and closeness is 0 when an item is out of reach", {
    ring <- matrix(0, 4, 4)
    ring[cbind(1:4, c(2:4, 1))] <- 0.5
    ring <- ring + t(ring)
    expect_equal(omrf_centrality(ring, measures = "betweenness")$betweenness, rep(0.5, 4))
    # Without ties the count over all pairs agrees with Brandes' accumulation.
    set.seed(2)
    sparse <- matrix(0, 9, 9)
    sparse[lower.tri(sparse)] <- rnorm(36) * rbinom(36, 1, 0.5)
    sparse <- sparse + t(sparse)
    lengths <- 1 / abs(sparse)
    diag(lengths) <- 0
    expect_equal(omrf_centrality(sparse, measures = "betweenness")$betweenness,
                 pelmora:::betweenness_brandes(lengths))
    expect_gt(sum(pelmora:::betweenness_brandes(lengths)), 0)
    apart <- hand4
    apart[3, 4] <- apart[4, 3] <- 0
    expect_equal(omrf_centrality(apart, measures = "closeness")$closeness, rep(0, 4))
})

test_that("communities as a list, a named vector or a factor agree; defaults drop bridges", {
    by_list <- omrf_centrality(hand4, measures = "bridge_strength",
                               communities = list(a = c("i2", "i1"), b = c("i3", "i4")))
    by_names <- omrf_centrality(hand4, measures = "bridge_strength",
                                communities = c(i4 = "b", i3 = "b", i1 = "a", i2 = "a"))
    expect_equal(by_list$bridge_strength, by_names$bridge_strength)
    expect_identical(levels(attr(by_list, "communities")), c("a", "b"))
    expect_named(omrf_centrality(hand4), c("strength", "expected_influence", "closeness",
                                           "betweenness"))
})

test_that("fits, selections, bootstraps and draws give the measures of their networks", {
    fit <- omrf_fit(codes4)
    expect_equal(omrf_centrality(fit), omrf_centrality(fit$interactions))
    graph <- fit$interactions > 0.1
    selection <- structure(list(interactions = fit$interactions, graph = graph,
                                inclusion = graph * 1, data = fit$data),
                           class = "omrf_selection")
    expect_equal(unclass(omrf_centrality(selection, measures = c("strength", "betweenness"))),
                 unclass(omrf_centrality(fit$interactions * graph,
                                         measures = c("strength", "betweenness"))))
    boot <- omrf_bootstrap(fit, B = 20, seed = 3)
    out <- omrf_centrality(boot, measures = "strength", level = 0.8)
    expect_equal(out$strength, rowSums(abs(fit$interactions)), ignore_attr = TRUE)
    per_replicate <- t(apply(boot$replicates, 1, function(theta) {
        rowSums(abs(pelmora:::interaction_matrix(theta, fit$data)))
    }))
    expect_equal(out$strength_lower, unname(apply(per_replicate, 2, quantile, 0.1)))
    expect_equal(out$strength_upper, unname(apply(per_replicate, 2, quantile, 0.9)))
    expect_named(out, c("strength", "strength_lower", "strength_upper"))
    samples <- omrf_sample(fit, iter = 40, warmup = 20, chains = 1, seed = 1, progress = FALSE)
    from_draws <- omrf_centrality(samples, measures = "expected_influence")
    per_draw <- t(apply(as.matrix(samples), 1, function(theta) {
        rowSums(pelmora:::interaction_matrix(theta, fit$data))
    }))
    expect_equal(from_draws$expected_influence, unname(colMeans(per_draw)))
    expect_equal(from_draws$expected_influence_lower,
                 unname(apply(per_draw, 2, quantile, 0.025)))
})

test_that("wrong centrality inputs are named", {
    expect_error(omrf_centrality(hand4, measures = "degree"), "`measures` must name")
    expect_error(omrf_centrality(hand4, measures = "bridge_strength"),
                 "The bridge measures need `communities`", fixed = TRUE)
    expect_error(omrf_centrality(hand4, communities = 1:3), "`communities` must be a vector")
    expect_error(omrf_centrality(hand4, communities = list(c("i1", "i2"), "i3")),
                 "`communities` as a list")
    expect_error(omrf_centrality(matrix(1:6, 2)), "`x` must be an omrf_fit()", fixed = TRUE)
})

test_that("a matrix of communities is refused by every function that takes communities", {
    o <- plot_objects()
    message <- paste("`communities` must be a vector with one group per item (4, in the items'",
                     "order or named by them) or a list of item names per group.")
    calls <- list(quote(omrf_centrality(hand4, communities = matrix(1, 2, 2))),
                  quote(omrf_difference(o$boot, "bridge_strength", communities = matrix(1, 2, 2))),
                  quote(omrf_stability(o$case_drop, "bridge_strength",
                                       communities = matrix(1, 2, 2))))
    for (call in calls) expect_error(eval(call), message, fixed = TRUE, info = deparse(call))
    # A one-dimensional array (a table's names, tapply()) is still a vector of groups.
    groups <- array(c("a", "a", "b", "b"), 4, list(rownames(hand4)))
    expect_identical(as.character(attr(omrf_centrality(hand4, communities = groups),
                                       "communities")), c("a", "a", "b", "b"))
})
