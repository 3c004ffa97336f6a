# Every plot draws into a file device without error or warning; layouts are deterministic and
# shared; edge filters show what they say.

draw <- function(expr) {
    path <- tempfile(fileext = ".pdf")
    grDevices::pdf(path, width = 7, height = 7)
    on.exit({ grDevices::dev.off(); unlink(path) })
    expect_no_warning(value <- force(expr))
    invisible(value)
}

plot_fit <- omrf_fit(codes4)
plot_boot <- omrf_bootstrap(plot_fit, B = 15, seed = 1)

test_that("the spring layout is deterministic, shared, and separates the nodes", {
    first <- omrf_layout(plot_fit)
    expect_identical(omrf_layout(plot_fit), first)
    expect_identical(dimnames(first), list(paste0("x", 1:4), c("x", "y")))
    expect_gt(min(dist(first)), 0.1)
    returned <- draw(plot(plot_fit, communities = c("a", "a", "b", "b")))
    expect_equal(returned$layout, first)
    expect_equal(draw(plot(plot_fit, layout = first[4:1, ]))$layout, first)  # matched by name
    geometry <- c("name", "x", "y", "radius")
    expect_equal(draw(plot(plot_fit, layout = returned))$nodes[geometry],
                 returned$nodes[geometry])
    expect_equal(unname(omrf_layout(plot_fit, "circle")[1, ]), c(0, 1))
})

test_that("network plots draw for every edge filter and object", {
    restricted <- omrf_fit(codes4, structure = list(c("x1", "x2"), c("x3", "x4")))
    selection <- structure(list(interactions = plot_fit$interactions,
                                graph = abs(plot_fit$interactions) > 0.2,
                                data = plot_fit$data), class = "omrf_selection")
    draw({
        plot(plot_fit, layout = "circle", which = "significant", threshold = 0.05)
        plot(restricted, which = "selected")
        plot(plot_fit, which = "selected", selection = selection, legend = FALSE)
        plot(plot_boot, type = "network", communities = c(1, 1, 2, 2))
        pelmora:::draw_network(plot_fit$interactions, omrf_layout(plot_fit),
                               edge_lty = ifelse(abs(plot_fit$interactions) > 0.2, 1, 2))
    })
    expect_identical(omrf_layout(selection), omrf_layout(plot_fit$interactions *
                                                             selection$graph))
})

test_that("interval, centrality, difference and stability plots draw", {
    big <- plot_boot
    draw({
        expect_identical(plot(plot_boot), plot_boot)
        plot(plot_boot, pars = c("x1:1", "x2:1"), order = "name")
        plot(plot_boot, top = 3, order = "abs")
        plot(plot_boot, type = "centrality", communities = c(1, 1, 2, 2))
        plot(omrf_centrality(plot_fit))
        plot(omrf_difference(plot_boot, "strength"))
        plot(omrf_difference(plot_boot, "edge", top = 4))
        plot(omrf_bootstrap(plot_fit, type = "case_drop", drop = c(0.3, 0.6), B = 4, seed = 1))
    })
    shown <- pelmora:::interval_rows(summary(plot_boot)$table, NULL, 2, "estimate",
                                     names(coef(plot_fit))[-(1:8)])
    interactions <- coef(plot_fit)[-(1:8)]
    expect_identical(rownames(shown), names(sort(interactions[order(-abs(interactions))[1:2]])))
    expect_match(attr(shown, "note"), "the 2 largest \\|estimates\\| of 6")
})

test_that("draws plot traces of the worst-mixing parameters and the other types", {
    samples <- omrf_sample(plot_fit, iter = 60, warmup = 30, chains = 2, seed = 2,
                           progress = FALSE)
    ess <- apply(samples$draws, 3, posterior::ess_bulk)
    expect_identical(pelmora:::worst_mixing(samples, 3L), names(sort(ess))[1:3])
    draw({
        plot(samples)
        plot(samples, type = "intervals", top = 4)
        plot(samples, type = "centrality", measures = "strength")
        plot(samples, type = "network", which = "significant", layout = "circle")
    })
})

test_that("as_qgraph hands the network to qgraph", {
    skip_if_not_installed("qgraph")
    graph <- draw(as_qgraph(plot_fit, communities = c(1, 1, 2, 2), DoNotPlot = TRUE))
    expect_s3_class(graph, "qgraph")
})

test_that("wrong plot inputs are named", {
    expect_error(plot(plot_fit, layout = matrix(0, 3, 2)),
                 "`layout` must be \"spring\", \"circle\" or a 4 x 2 matrix", fixed = TRUE)
    expect_error(plot(plot_fit, which = "selected"), "`which = \"selected\"` needs `selection`",
                 fixed = TRUE)
    expect_error(plot(plot_fit, communities = 1:2), "`communities` must be a vector")
    expect_error(plot(plot_boot, pars = "x9:1"), "`pars` must name parameters of coef()",
                 fixed = TRUE)
    expect_error(plot(omrf_centrality(plot_fit), measures = "bridge_strength"),
                 "`measures` must name measures of `x`")
})

coordinate_pars <- c("usr", "xaxp", "yaxp", "xlog", "ylog")

test_that("every plot leaves the graphics parameters exactly as it found them", {
    o <- plot_objects()
    calls <- list(
        quote(plot(o$fit, which = "significant", communities = c(1, 1, 2, 2))),
        quote(plot(o$boot)),
        quote(plot(o$boot, type = "centrality")),
        quote(plot(o$boot, type = "network")),
        quote(plot(o$case_drop)),
        quote(plot(omrf_centrality(o$fit))),
        quote(plot(o$samples)),
        quote(plot(o$samples, type = "density", pars = "x1--x2")),
        quote(plot(o$samples, type = "intervals")),
        quote(plot(o$samples, type = "centrality", measures = c("strength", "closeness"))),
        quote(plot(o$samples, type = "network")),
        quote(plot(o$comparison, type = "groups")),
        quote(plot(o$comparison, edges = "all")),
        quote(plot(o$selection, communities = c(1, 1, 2, 2))),
        quote(plot(omrf_difference(o$boot, "strength"))),
        quote(plot(omrf_stability(o$case_drop), legend = "topright")),
        quote(plot(omrf_prior())),
        quote(plot(omrf_edge_prior("beta-bernoulli", 2, 3), pairs = 300)),
        quote(plot(omrf_edge_prior(), type = "probability")))
    # Defaults; settings made in the usual order; margins set before cex, which leaves the
    # margins' inches stale until the next plot; a page split by the user.
    states <- list(list(), list(cex = 0.9, mar = c(3, 3, 1, 1), las = 1, bg = "grey95"),
                   list(mar = c(3, 3, 1, 1), cex = 0.9, oma = c(1, 0, 0, 0), mex = 1.2),
                   list(mfrow = c(2, 3), mai = c(0.4, 0.4, 0.2, 0.1)))
    for (state in states) {
        on_null_device({
            graphics::par(state)
            for (call in calls) {
                before <- graphics::par(no.readonly = TRUE)
                eval(call)
                after <- graphics::par(no.readonly = TRUE)
                # The coordinates are the plot's own, as after any base plot, so that the
                # user can add to it; the next plot sets its own.
                changed <- setdiff(names(before)[!mapply(identical, before, after)],
                                   coordinate_pars)
                # In a page the user split, drawing moves on to the next panel: that and
                # nothing else may change.
                if (!is.null(state$mfrow)) changed <- setdiff(changed, c("mfg", "fig", "fin",
                                                                         "plt", "pin"))
                expect_identical(changed, character(0), label = deparse(call))
            }
        })
    }
})

test_that("graphics parameters are restored when a plot fails part-way", {
    o <- plot_objects()
    on_null_device({
        before <- graphics::par(no.readonly = TRUE)
        # Seven panels do not fit a one-inch device: the error comes after the page was split.
        expect_error(plot(omrf_centrality(o$fit)), "figure margins too large")
        after <- graphics::par(no.readonly = TRUE)
        expect_identical(after[setdiff(names(after), coordinate_pars)],
                         before[setdiff(names(before), coordinate_pars)])
    }, width = 1, height = 1)
})

test_that("a single-panel plot leaves its own coordinates for additions", {
    o <- plot_objects()
    on_null_device({
        fresh <- graphics::par("usr")
        plot(o$boot)
        # The intervals' estimates run along x: their range, not the fresh device's 0 to 1.
        expect_false(isTRUE(all.equal(graphics::par("usr"), fresh)))
        expect_identical(graphics::par("mar"), c(5.1, 4.1, 4.1, 2.1))
    })
})

test_that("top = Inf shows every parameter", {
    o <- plot_objects()
    table <- summary(o$boot)$table
    interactions <- rownames(table)[-(1:8)]
    all <- pelmora:::interval_rows(table, NULL, Inf, "name", interactions)
    expect_identical(rownames(all), rev(interactions))
    expect_null(attr(all, "note"))
    on_null_device({
        expect_identical(plot(o$boot, top = Inf), o$boot)
        expect_identical(plot(o$samples, type = "intervals", top = Inf), o$samples)
    })
})

test_that("interval plots label every row at a size that fits it", {
    labels <- sprintf("x%02d--x%02d", 1:40, 41:80)
    on_null_device({
        drawn <- pelmora:::draw_intervals(seq(-1, 1, length.out = 40),
                                          seq(-1.2, 0.8, length.out = 40),
                                          seq(-0.8, 1.2, length.out = 40), labels, "estimate",
                                          "t")
        expect_lte(drawn[["cex"]] * graphics::strheight("M", units = "inches", cex = 1),
                   drawn[["row_height"]])
    }, width = 8, height = 6)
})

test_that("the stability plot names an argument it does not take", {
    o <- plot_objects()
    on_null_device(expect_error(plot(omrf_stability(o$case_drop), measures = "all"),
                                "Unknown argument `measures`; this plot also takes `xlim`, `ylim`, `log`, `asp`.",
                                fixed = TRUE))
})
