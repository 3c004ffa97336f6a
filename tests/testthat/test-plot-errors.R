# Every wrong argument of a plot or layout stops in R, before anything is drawn, with a message
# that names the argument and says what it takes.

o <- plot_objects()
centrality <- omrf_centrality(o$fit)
stability <- omrf_stability(o$case_drop)
difference <- omrf_difference(o$boot, "strength")
forms <- "names from colors(), \"#RRGGBB\" codes or palette numbers"
layout_message <- "`layout` must be \"spring\", \"circle\" or a 4 x 2 matrix of finite positions."
communities_message <- paste("`communities` must be a vector with one group per item (4, in the",
                             "items' order or named by them) or a list of item names per group.")
title_message <- "`main` must be a single character string, or NULL for none."
top_message <- "`top` must be a single whole number of at least 1, or Inf for all."
network_also <- paste("this plot also takes `layout`, `communities`, `threshold`, `min_abs`,",
                      "`max_width`, `max_abs`, `positive`, `negative`, `node_colours`, `legend`")

plot_errors <- list(
    # Network of a fit (the other network plots share these checks)
    list(quote(plot(o$fit, layout = "a")), layout_message),
    list(quote(plot(o$fit, layout = c("circle", "spring"))), layout_message),
    list(quote(plot(o$fit, layout = NA)), layout_message),
    list(quote(plot(o$fit, layout = matrix(c(0, 1, 2, Inf), 4, 2))), layout_message),
    list(quote(plot(o$fit, layout = data.frame(x = 1:4, y = 1:4))), layout_message),
    list(quote(plot(o$fit, communities = matrix(1, 2, 2))), communities_message),
    list(quote(plot(o$fit, communities = c("a", "a", NA, "b"))), communities_message),
    list(quote(plot(o$fit, communities = list(c("x1", "x2"), "x3"))),
         paste("`communities` as a list must hold character vectors of item names that",
               "together name every item exactly once.")),
    list(quote(plot(o$fit, which = NA)),
         "`which` must be one of \"all\", \"significant\", \"selected\"."),
    list(quote(plot(o$fit, threshold = Inf)), "`threshold` must be a single finite number."),
    list(quote(plot(o$fit, threshold = c(0, 1))), "`threshold` must be a single finite number."),
    list(quote(plot(o$fit, level = 1)), "`level` must be a single number strictly between 0 and 1."),
    list(quote(plot(o$fit, level = NA)), "`level` must be a single number strictly between 0 and 1."),
    list(quote(plot(o$fit, selection = "a")),
         "`selection` must be an edge selection or a 4 x 4 logical matrix."),
    list(quote(plot(o$fit, which = "selected", selection = matrix(NA, 4, 4))),
         "`selection` must be an edge selection or a 4 x 4 logical matrix."),
    list(quote(plot(o$fit, max_width = -1)),
         "`max_width` must be a single positive, finite number."),
    list(quote(plot(o$fit, max_abs = Inf)), "`max_abs` must be a single positive, finite number."),
    list(quote(plot(o$fit, min_abs = "a")), "`min_abs` must be a single finite number."),
    list(quote(plot(o$fit, positive = "nocolour")),
         paste0("`positive` must be a single colour; \"nocolour\" is not a colour (use ", forms,
                ").")),
    list(quote(plot(o$fit, negative = c("red", "blue"))),
         paste0("`negative` must be a single colour (", forms, ").")),
    list(quote(plot(o$fit, negative = 1.5)),
         paste0("`negative` must be a single colour (", forms, ").")),
    list(quote(plot(o$fit, positive = NA)),
         paste0("`positive` must be a single colour (", forms, ").")),
    list(quote(plot(o$fit, node_colours = c("red", "blue"))),
         paste0("`node_colours` must be one colour, or one per item (4) (", forms, ").")),
    list(quote(plot(o$fit, node_colours = 1e300)),
         paste0("`node_colours` must be one colour, or one per item (4) (", forms, ").")),
    list(quote(plot(o$fit, communities = c(1, 1, 2, 2), node_colours = "red")),
         paste0("`node_colours` must be one colour per community (2) (", forms, ").")),
    list(quote(plot(o$fit, communities = c(1, 1, 2, 2), node_colours = c("red", "rouge"))),
         paste0("`node_colours` must be one colour per community (2); \"rouge\" is not a colour",
                " (use ", forms, ").")),
    list(quote(plot(o$fit, legend = "topright")), "`legend` must be TRUE or FALSE."),
    list(quote(plot(o$fit, main = c("a", "b"))), title_message),
    list(quote(plot(o$fit, main = list())), title_message),
    list(quote(plot(o$fit, colour = "red")),
         "Unknown argument `colour`; this plot takes no further arguments."),
    list(quote(plot(o$fit, "circle", NULL, "all", 0, 0.95, NULL, 6, NULL, "blue", "red", NULL,
                    TRUE, "t", NULL, 5)),
         "Further arguments of this plot must be named; this plot takes no further arguments."),
    # Bootstrap
    list(quote(plot(o$boot, type = "net")),
         "`type` must be one of \"intervals\", \"centrality\", \"network\"."),
    list(quote(plot(o$boot, pars = "x9:1")), "`pars` must name parameters of coef(), e.g. \"x1:1\"."),
    list(quote(plot(o$boot, pars = NA)), "`pars` must name parameters of coef(), e.g. \"x1:1\"."),
    list(quote(plot(o$boot, top = 0)), top_message),
    list(quote(plot(o$boot, top = 2.5)), top_message),
    list(quote(plot(o$boot, top = -Inf)), top_message),
    list(quote(plot(o$boot, top = NA)), top_message),
    list(quote(plot(o$boot, top = "all")), top_message),
    list(quote(plot(o$boot, type = "network", top = c(1, 2))), top_message),
    list(quote(plot(o$boot, order = "size")),
         "`order` must be one of \"estimate\", \"abs\", \"name\"."),
    list(quote(plot(o$boot, level = 0)), "`level` must be a single number strictly between 0 and 1."),
    list(quote(plot(o$boot, main = 1:2)), title_message),
    list(quote(plot(o$boot, colours = "red")),
         "Unknown argument `colours`; this plot takes no further arguments."),
    list(quote(plot(o$boot, type = "centrality", measure = "strength")),
         "Unknown argument `measure`; this plot also takes `measures`, `communities`."),
    list(quote(plot(o$boot, type = "network", which = "all")),
         paste0("Unknown argument `which`; ", network_also, ".")),
    list(quote(plot(o$boot, type = "network", layout = "a")), layout_message),
    list(quote(plot(o$boot, type = "centrality", communities = matrix(1, 2, 2))),
         communities_message),
    list(quote(plot(o$case_drop, legend = "nowhere")),
         paste("`legend` must be one of \"bottomright\", \"bottom\", \"bottomleft\", \"left\",",
               "\"topleft\", \"top\", \"topright\", \"right\", \"center\", TRUE (bottom left), or",
               "FALSE or NULL for none.")),
    list(quote(plot(o$case_drop, certainty = 2)),
         "`certainty` must be a single number above 0 and at most 1."),
    list(quote(plot(o$case_drop, foo = 1)),
         paste("Unknown argument `foo`; this plot also takes `statistics`, `threshold`,",
               "`certainty`, `communities`, `method`, `colours`, `legend`.")),
    # Centralities
    list(quote(plot(centrality, measures = "bridge_strength")),
         "`measures` must name measures of `x`: strength, expected_influence, closeness, betweenness."),
    list(quote(plot(centrality, measures = NA_character_)),
         "`measures` must name measures of `x`: strength, expected_influence, closeness, betweenness."),
    list(quote(plot(centrality, order = "abs")), "`order` must be one of \"estimate\", \"name\"."),
    list(quote(plot(centrality, main = NA)), title_message),
    list(quote(plot(centrality, level = 0.9)),
         "Unknown argument `level`; this plot takes no further arguments."),
    # Posterior draws
    list(quote(plot(o$samples, type = "pairs")),
         "`type` must be one of \"trace\", \"density\", \"intervals\", \"centrality\", \"network\"."),
    list(quote(plot(o$samples, pars = 1)), "`pars` must name parameters of coef(), e.g. \"x1:1\"."),
    list(quote(plot(o$samples, top = 0)), top_message),
    list(quote(plot(o$samples, type = "intervals", order = NA)),
         "`order` must be one of \"estimate\", \"abs\", \"name\"."),
    list(quote(plot(o$samples, level = 2)), "`level` must be a single number strictly between 0 and 1."),
    list(quote(plot(o$samples, main = "draws")),
         "Unknown argument `main`; this plot takes no further arguments."),
    list(quote(plot(o$samples, type = "network", which = "selected")),
         "`which` must be one of \"all\", \"significant\"."),
    list(quote(plot(o$samples, type = "network", negative = "nocolour")),
         paste0("`negative` must be a single colour; \"nocolour\" is not a colour (use ", forms,
                ").")),
    list(quote(plot(o$samples, type = "centrality", measures = "degree")),
         paste("`measures` must name centrality measures among \"strength\",",
               "\"expected_influence\", \"two_step_expected_influence\", \"closeness\",",
               "\"betweenness\", \"bridge_strength\", \"bridge_expected_influence\".")),
    # Group comparison
    list(quote(plot(o$comparison, type = "pairs")),
         "`type` must be one of \"difference\", \"groups\"."),
    list(quote(plot(o$comparison, edges = NA)), "`edges` must be one of \"different\", \"all\"."),
    list(quote(plot(o$comparison, layout = matrix(0, 3, 2))), layout_message),
    list(quote(plot(o$comparison, max_width = NA)),
         "`max_width` must be a single positive, finite number."),
    list(quote(plot(o$comparison, main = "a")),
         "Unknown argument `main`; this plot takes no further arguments."),
    # Edge selection
    list(quote(plot(o$selection, layout = "grid")), layout_message),
    list(quote(plot(o$selection, communities = 1:3)), communities_message),
    list(quote(plot(o$selection, present = 0)), "`present` must be a single positive, finite number."),
    list(quote(plot(o$selection, absent = Inf)), "`absent` must be a single positive, finite number."),
    list(quote(plot(o$selection, present = 2, absent = 3)), "`absent` must not exceed `present`."),
    list(quote(plot(o$selection, max_width = 0)),
         "`max_width` must be a single positive, finite number."),
    list(quote(plot(o$selection, positive = "nocolour")),
         paste0("`positive` must be a single colour; \"nocolour\" is not a colour (use ", forms,
                ").")),
    list(quote(plot(o$selection, negative = character(0))),
         paste0("`negative` must be a single colour (", forms, ").")),
    list(quote(plot(o$selection, main = c("a", "b"))), title_message),
    list(quote(plot(o$selection, threshold = 0.1)),
         "Unknown argument `threshold`; this plot takes no further arguments."),
    # Differences
    list(quote(plot(difference, main = list("a"))), title_message),
    list(quote(plot(difference, "a", "b")),
         "Further arguments of this plot must be named; this plot takes no further arguments."),
    # Stability
    list(quote(plot(stability, colours = "nocolour")),
         paste0("`colours` must be one colour per statistic (3) (", forms, ").")),
    list(quote(plot(stability, colours = c("red", "blue", "nocolour"))),
         paste0("`colours` must be one colour per statistic (3); \"nocolour\" is not a colour",
                " (use ", forms, ").")),
    list(quote(plot(stability, colours = c(1, 2, -3))),
         paste0("`colours` must be one colour per statistic (3) (", forms, ").")),
    list(quote(plot(stability, legend = "nowhere")),
         paste("`legend` must be one of \"bottomright\", \"bottom\", \"bottomleft\", \"left\",",
               "\"topleft\", \"top\", \"topright\", \"right\", \"center\", TRUE (bottom left), or",
               "FALSE or NULL for none.")),
    list(quote(plot(stability, legend = NA)),
         paste("`legend` must be one of \"bottomright\", \"bottom\", \"bottomleft\", \"left\",",
               "\"topleft\", \"top\", \"topright\", \"right\", \"center\", TRUE (bottom left), or",
               "FALSE or NULL for none.")),
    list(quote(plot(stability, main = 1:2)), title_message),
    list(quote(plot(stability, ylim = c(0, NA))), "`ylim` must be two finite numbers."),
    list(quote(plot(stability, xlim = "a")), "`xlim` must be two finite numbers."),
    list(quote(plot(stability, NULL, "t", "top", c(0, 1))),
         "Further arguments of this plot (for graphics::plot.window()) must be named."),
    # Layouts
    list(quote(omrf_layout(list())),
         paste("`x` must be an omrf_fit(), omrf_sample(), omrf_bootstrap() or selection result,",
               "or a symmetric numeric matrix of interactions without NA.")),
    list(quote(omrf_layout(matrix(c(0, 1, 2, 0), 2))),
         paste("`x` must be an omrf_fit(), omrf_sample(), omrf_bootstrap() or selection result,",
               "or a symmetric numeric matrix of interactions without NA.")),
    list(quote(omrf_layout(o$fit, method = "grid")),
         "`method` must be one of \"spring\", \"circle\"."),
    list(quote(omrf_layout(o$fit, iterations = 0)),
         "`iterations` must be a single whole number of at least 1."),
    list(quote(omrf_layout(o$fit, iterations = Inf)),
         "`iterations` must be a single whole number of at least 1."),
    list(quote(omrf_layout(o$fit, iterations = NA)),
         "`iterations` must be a single whole number of at least 1."),
    list(quote(omrf_layout(o$fit, iterations = 1e6)),
         "`iterations` is 1,000,000; it must be at most 100,000."),
    # qgraph: checked whether or not qgraph is installed
    list(quote(as_qgraph(o$fit, layout = "a")), layout_message),
    list(quote(as_qgraph(o$fit, layout = matrix(1, 4, 3))), layout_message),
    list(quote(as_qgraph(o$fit, communities = matrix(1, 2, 2))), communities_message),
    list(quote(as_qgraph("fit")),
         paste("`x` must be an omrf_fit(), omrf_sample(), omrf_bootstrap() or selection result,",
               "or a symmetric numeric matrix of interactions without NA.")),
    list(quote(as_qgraph(o$fit, NULL, "circle", "extra")),
         "Further arguments of as_qgraph() (for qgraph::qgraph()) must be named."),
    list(quote(as_qgraph(o$fit, groups = list(1:2, 3:4))),
         "Give `communities` as as_qgraph()'s own argument, not through `...`.")
)

test_that("each wrong plot argument gives its message, before a device is opened", {
    devices <- grDevices::dev.list()
    for (case in plot_errors) {
        message <- tryCatch({
            eval(case[[1]])
            "no error"
        }, error = conditionMessage)
        expect_identical(message, case[[2]], label = paste(deparse(case[[1]]), collapse = " "))
    }
    expect_identical(grDevices::dev.list(), devices)
})

test_that("the values the help promises are taken", {
    on_null_device({
        expect_identical(plot(o$boot, top = Inf), o$boot)
        expect_identical(plot(stability, legend = FALSE, colours = c("red", "#00FF00", 4)),
                         stability)
        expect_identical(plot(stability, legend = TRUE, main = expression(rho)), stability)
        expect_identical(plot(o$case_drop, statistics = "edge", colours = "red",
                              legend = "topright"), o$case_drop)
        expect_identical(plot(o$fit, communities = list(a = c("x1", "x2"), b = c("x3", "x4")),
                              node_colours = c("red", "blue"), main = NULL)$layout,
                         omrf_layout(o$fit))
    })
})
