# Network pictures measured from the geometry the plots return: no two nodes overlap, no edge
# passes within a node's radius of a node it does not join, every edge runs from its own node
# to its other node; and the objects of one analysis share one layout.

# Distance from point q to the segment a-b, written out here rather than taken from the
# package.
point_segment <- function(q, a, b) {
    u <- b - a
    t <- if (sum(u^2) > 0) min(1, max(0, sum((q - a) * u) / sum(u^2))) else 0
    sqrt(sum((q - a - t * u)^2))
}

# Counts of overlapping node pairs, edges passing over another node, and edges whose path
# does not start and end on the centres of the nodes it joins.
geometry_faults <- function(geometry) {
    nodes <- geometry$nodes
    centres <- cbind(nodes$x, nodes$y)
    rownames(centres) <- nodes$name
    gaps <- as.matrix(dist(centres)) - outer(nodes$radius, nodes$radius, "+")
    diag(gaps) <- Inf
    crossings <- 0L
    misplaced <- 0L
    for (k in seq_len(nrow(geometry$edges))) {
        from <- geometry$edges$from[k]
        to <- geometry$edges$to[k]
        path <- geometry$edges$path[[k]]
        ends <- rbind(path[1, ], path[nrow(path), ])
        if (max(abs(ends - centres[c(from, to), ])) > 1e-9) misplaced <- misplaced + 1L
        for (i in which(!nodes$name %in% c(from, to))) {
            distance <- min(vapply(seq_len(nrow(path) - 1L), function(s) {
                point_segment(centres[i, ], path[s, ], path[s + 1L, ])
            }, numeric(1)))
            if (distance <= nodes$radius[i]) crossings <- crossings + 1L
        }
    }
    c(overlaps = sum(gaps <= 0) / 2, crossings = crossings, misplaced = misplaced)
}

no_faults <- c(overlaps = 0, crossings = 0, misplaced = 0)

# A random sparse network of p items.
sparse_network <- function(p, density, seed) {
    set.seed(seed)
    sigma <- matrix(0, p, p)
    upper <- which(upper.tri(sigma))
    chosen <- sample(upper, round(density * length(upper)))
    sigma[chosen] <- stats::runif(length(chosen), -0.6, 0.9)
    sigma <- sigma + t(sigma)
    dimnames(sigma) <- list(paste0("V", seq_len(p)), paste0("V", seq_len(p)))
    sigma
}

test_that("every network picture of the bfi analysis keeps edges off other nodes", {
    skip_if_not_installed("psychTools")
    items <- psychTools::bfi[, 1:25]
    # Rows with missing answers are dropped, with a message each time.
    fit <- suppressMessages(omrf_fit(items))
    selection <- omrf_select(fit, iter = 200, seed = 1, progress = FALSE)
    draws <- omrf_sample(fit, iter = 20, warmup = 20, chains = 1, seed = 1, progress = FALSE)
    comparison <- suppressMessages(omrf_compare(items, psychTools::bfi$gender,
                                                progress = FALSE))
    pictures <- on_null_device(list(
        fit = plot(fit),
        circle = plot(fit, layout = "circle"),
        selection = plot(selection),
        draws = plot(draws, type = "network"),
        difference = plot(comparison, edges = "all"),
        groups = plot(comparison, type = "groups")), width = 8, height = 6)
    for (name in names(pictures)) {
        expect_identical(geometry_faults(pictures[[name]]), no_faults, label = name)
    }
    expect_identical(nrow(pictures$fit$edges),
                     sum(fit$interactions[upper.tri(fit$interactions)] != 0))
    expect_identical(sort(unique(pictures$groups$edges$panel)), c("Group 1", "Group 2"))
    # Some edges of the full network could only be drawn bent.
    expect_true(any(vapply(pictures$fit$edges$path, nrow, integer(1)) > 2L))
    # The network fills the figure: nodes reach the left and right, and the top and bottom.
    nodes <- pictures$fit$nodes
    expect_gt(diff(range(nodes$x)) / diff(range(nodes$y)), 1.1)
})

test_that("simulated networks of 40 and 60 items keep edges off other nodes", {
    cases <- list(list(p = 40, density = 0.1, seed = 3), list(p = 60, density = 0.06, seed = 7))
    for (case in cases) {
        sigma <- sparse_network(case$p, case$density, case$seed)
        layout <- omrf_layout(sigma)
        # Drawn and measured directly, on a square and on a wide region.
        for (aspect in c(1, 1.6)) {
            geometry <- pelmora:::network_geometry(layout, which(upper.tri(sigma) & sigma != 0,
                                                                 arr.ind = TRUE), aspect)
            expect_identical(geometry_faults(geometry), no_faults,
                             label = sprintf("p = %d, aspect %s", case$p, aspect))
        }
        drawn <- on_null_device(pelmora:::draw_network(sigma, layout, main = "x"))
        expect_identical(geometry_faults(drawn), no_faults, label = sprintf("p = %d", case$p))
    }
})

test_that("a part of the network with no edge to the rest does not squeeze the others", {
    sigma <- sparse_network(60, 0.06, 7)
    parts <- pelmora:::network_components(sigma != 0)
    expect_gt(max(parts), 1)  # the fixture has an isolated item
    layout <- omrf_layout(sigma)
    # The closest pair, over the width of the picture, is as far apart as nodes of this many
    # items need, not crowded together by a node pushed to the edge of the picture.
    width <- max(apply(layout, 2, function(x) diff(range(x))))
    expect_gt(min(dist(layout)) / width, pelmora:::preferred_radius(60))
})

test_that("a user's positions are kept, only overlapping nodes are moved apart", {
    sigma <- sparse_network(6, 0.5, 1)
    given <- cbind(c(0, 1, 2, 0, 1, 2), c(0, 0, 0, 1, 1, 1))
    expect_equal(unname(pelmora:::network_layout(sigma, given)),
                 pelmora:::normalise_layout(given))
    crowded <- rbind(given[1:5, ], given[5, ])
    placed <- pelmora:::network_layout(sigma, crowded)
    expect_gt(min(dist(placed)), 0)
    expect_equal(placed[1:4, ], pelmora:::normalise_layout(crowded)[1:4, ], tolerance = 0.2,
                 ignore_attr = TRUE)
})

test_that("the objects of one analysis share one layout by default", {
    o <- plot_objects()
    on_null_device({
        fit <- plot(o$fit)
        draws <- plot(o$samples, type = "network")
        boot <- plot(o$boot, type = "network")
        selection <- plot(o$selection)
    })
    expect_identical(fit$layout, omrf_layout(o$fit))
    for (other in list(draws$layout, boot$layout, selection$layout, omrf_layout(o$samples),
                       omrf_layout(o$selection), omrf_layout(o$boot))) {
        expect_identical(other, fit$layout)
    }
    # Same legend and titles, same region: the same user coordinates too.
    expect_identical(draws$nodes, fit$nodes)
    # Drawn again from its own layout, a picture comes back unchanged.
    again <- on_null_device(plot(o$fit, layout = fit))
    expect_equal(again$nodes, fit$nodes)
})
