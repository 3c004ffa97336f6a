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
    expect_equal(returned, first)
    expect_identical(draw(plot(plot_fit, layout = first[4:1, ])), first)  # matched by name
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
