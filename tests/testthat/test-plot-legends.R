# The legends the plots draw, the colours they share, the communities every node-drawing plot
# honours, the predictability ring, and difference matrices that fit their figure.

groups4 <- c("a", "a", "b", "b")

test_that("every network plot returns the legend it draws", {
    o <- plot_objects()
    # Verdicts set by hand: one different, one equal, the rest as estimated (inconclusive).
    comparison <- o$comparison
    comparison$table$verdict[rownames(comparison$table) == "x1--x2"] <- "different"
    comparison$table$verdict[rownames(comparison$table) == "x3--x4"] <- "equal"
    pictures <- on_null_device(list(
        fit = plot(o$fit, communities = groups4),
        ring = plot(o$fit, predictability = TRUE),
        samples = plot(o$samples, type = "network"),
        boot = plot(o$boot, type = "network"),
        selection = plot(o$selection),
        groups = plot(comparison, type = "groups", communities = groups4),
        all = plot(comparison, edges = "all"),
        none = plot(o$fit, legend = FALSE)))
    blocks <- list(fit = c("community", "sign", "width"), ring = c("sign", "width", "ring"),
                   samples = c("sign", "width"), boot = c("sign", "width"),
                   selection = c("sign", "width", "line"),
                   groups = c("community", "sign", "width"), all = c("sign", "width", "line"))
    for (name in names(blocks)) {
        expect_identical(unique(pictures[[name]]$legend$group), blocks[[name]], label = name)
    }
    expect_null(pictures$none$legend)
    labels <- function(picture, group) picture$legend$label[picture$legend$group == group]
    expect_identical(labels(pictures$fit, "sign"), c("positive", "negative"))
    expect_identical(labels(pictures$fit, "community"), c("a", "b"))
    expect_identical(labels(pictures$all, "sign"), c("group a - group b > 0",
                                                     "group a - group b < 0"))
    lines <- pictures$selection$legend[pictures$selection$legend$group == "line", ]
    expect_identical(lines$label, c("present", "inconclusive"))
    expect_identical(lines$lty, c("solid", "dashed"))
    lines <- pictures$all$legend[pictures$all$legend$group == "line", ]
    expect_identical(lines$label, c("different", "inconclusive", "equal"))
    expect_identical(lines$lty, c("solid", "dashed", "dotted"))
    # Sample widths: round |weights| within the strongest edge, each drawn as wide as an
    # edge of that weight (6 at the strongest, in proportion below).
    for (name in c("fit", "selection", "groups")) {
        key <- pictures[[name]]$legend
        widths <- key[key$group == "width", ]
        value <- as.numeric(widths$label)
        largest <- max(abs(pictures[[name]]$edges$weight))
        expect_gte(length(value), 2L)
        expect_true(all(value > 0 & value <= largest), label = name)
        expect_equal(widths$lwd, pmax(6 * value / largest, 0.4), label = name)
    }
})

test_that("one palette of measures and of communities serves every plot", {
    o <- plot_objects()
    measures <- c("strength", "expected_influence", "closeness")
    centrality <- pelmora:::centrality_key(measures, factor(groups4))
    stability <- pelmora:::stability_key(c("edge", measures))
    expect_identical(centrality$colour[centrality$group == "measure"], stability$colour[-1])
    expect_identical(centrality$pch[centrality$group == "measure"], stability$pch[-1])
    expect_identical(stability$colour, unname(pelmora:::measure_colours()[c("edge", measures)]))
    # Six statistics of one stability plot: no two alike in colour and line type.
    six <- pelmora:::stability_key(c("edge", "strength", "expected_influence", "closeness",
                                     "betweenness", "bridge_strength"))
    expect_identical(anyDuplicated(six$colour), 0L)
    expect_identical(anyDuplicated(paste(six$lty, six$pch)), 0L)
    fills <- centrality$fill[centrality$group == "community"]
    picture <- on_null_device(plot(o$fit, communities = groups4))
    expect_identical(picture$legend$fill[picture$legend$group == "community"], fills)
    strength <- on_null_device(plot(omrf_difference(o$boot, "strength"),
                                    communities = groups4))
    key <- attr(strength, "picture")$legend
    expect_identical(key$fill[key$group == "community"], fills)
    expect_identical(substr(key$fill[key$group == "diagonal"], 1, 7),
                     unname(pelmora:::measure_colours()["strength"]))
})

test_that("communities colour the nodes of every network plot", {
    o <- plot_objects()
    fills <- pelmora:::community_colours(2)
    pictures <- on_null_device(list(
        fit = plot(o$fit, communities = groups4),
        samples = plot(o$samples, type = "network", communities = groups4),
        boot = plot(o$boot, type = "network", communities = groups4),
        selection = plot(o$selection, communities = groups4),
        groups = plot(o$comparison, type = "groups", communities = groups4),
        difference = plot(o$comparison, communities = list(b = c("x3", "x4"),
                                                           a = c("x1", "x2")))))
    for (name in names(pictures)) {
        nodes <- pictures[[name]]$nodes
        expect_identical(nodes$community, groups4, label = name)
    }
    expect_identical(pictures$fit$nodes$colour, fills[c(1, 1, 2, 2)])
    # Levels in the order given: the list names b first.
    expect_identical(pictures$difference$nodes$colour, fills[c(2, 2, 1, 1)])
    # Centrality plots and difference matrices of items take them too.
    on_null_device({
        expect_identical(plot(omrf_centrality(o$fit), communities = groups4),
                         omrf_centrality(o$fit))
        plot(o$boot, type = "centrality", communities = groups4)
    })
    expect_error(plot(omrf_difference(o$boot, "edge"), communities = groups4),
                 "`communities` marks items; this matrix compares edges.", fixed = TRUE)
})

test_that("the predictability ring shows omrf_predictability()'s accuracy", {
    o <- plot_objects()
    picture <- on_null_device(plot(o$fit, predictability = TRUE))
    expect_equal(picture$nodes$predictability, omrf_predictability(o$fit)$accuracy)
    expect_null(on_null_device(plot(o$fit))$nodes$predictability)
    expect_error(plot(o$fit, predictability = NA), "`predictability` must be TRUE or FALSE.",
                 fixed = TRUE)
})

test_that("the difference network draws only what the verdict calls different", {
    comparison <- plot_objects()$comparison
    comparison$table$verdict[rownames(comparison$table) %in% c("x1--x3", "x2--x4")] <-
        "different"
    # With no difference called "different", the panel shows the nodes alone.
    empty <- on_null_device(plot(plot_objects()$comparison))
    expect_identical(nrow(empty$edges), 0L)
    picture <- on_null_device(plot(comparison))
    expect_setequal(paste(picture$edges$from, picture$edges$to, sep = "--"),
                    c("x1--x3", "x2--x4"))
})

test_that("difference matrices keep their labels inside the figure and values in cells", {
    boot <- plot_objects()$boot
    # Long labels (edges) and short ones, on a large and a small device.
    cases <- list(list("edge", 8, 6), list("edge", 4, 3), list("strength", 8, 6),
                  list("strength", 3, 3))
    for (case in cases) {
        on_null_device({
            picture <- attr(plot(omrf_difference(boot, case[[1]])), "picture")
            k <- nrow(picture$labels) / 2
            # The plot's coordinates again, from its margins: one unit per cell.
            graphics::par(mai = picture$mai)
            graphics::plot.new()
            graphics::plot.window(c(0.5, k + 0.5), c(0.5, k + 0.5), xaxs = "i", yaxs = "i")
            labels <- picture$labels
            width <- graphics::strwidth(labels$text, units = "inches", cex = labels$cex)
            left <- labels$side == "left"
            edge_x <- graphics::grconvertX(labels$x[left], "user", "inches") - width[left]
            edge_y <- graphics::grconvertY(labels$y[!left], "user", "inches") - width[!left]
            expect_true(all(edge_x >= 0) && all(edge_y >= 0), label = paste(case, collapse = " "))
            values <- picture$values
            if (nrow(values) > 0L) {
                expect_true(all(graphics::strwidth(values$text, cex = values$cex) <= 1))
                expect_true(all(graphics::strheight(values$text, cex = values$cex) <= 1))
            }
        }, width = case[[2]], height = case[[3]])
    }
})
