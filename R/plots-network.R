# The network plots' shared body: one network drawn from a weight matrix, with its edges,
# nodes and legend, for every result; and the hand-over to qgraph.

# ==== Network drawing (shared by every network plot) ============================================

# draw_network(): draws one network into a new plot and returns its geometry.
#   weights       p x p symmetric matrix; an edge is drawn wherever the entry is nonzero (the
#                 caller zeroes the edges it hides). Width and opacity grow with |weight|.
#   layout        p x 2 matrix of node positions (any scale; stretched to fill the region).
#   labels        node labels, drawn inside the nodes at a size that fits the widest one.
#   node_colours  fill colour per node (recycled).
#   groups        NULL, or the community of each node (a factor), returned with the nodes.
#   edge_lty      line type: one value, or a p x p matrix (e.g. dashed for uncertain edges).
#   edge_colours  NULL (by sign: `positive`/`negative`), or a p x p matrix of colours.
#   max_abs       |weight| drawn at `max_width`; give the same value to two plots to compare
#                 their edges on one scale (default: the largest |weight| shown).
#   max_width     line width of an edge of |weight| = max_abs.
#   ring          NULL, or one value in [0, 1] per node drawn as a ring around it.
#   legend        NULL, or the rows of network_key(), drawn to the right of the network
#                 with a block of sample widths (headed `width_title`) on the scale the
#                 edges are drawn on.
#   main, sub     title and subtitle.
# Edges are drawn weakest first so strong edges stay visible, each along the path the
# geometry gives it (bent around nodes it does not join); nodes are drawn over the edges.
# Returns, invisibly, the nodes and edges in user coordinates (see network_geometry()), the
# layout, ready to be passed on as another plot's `layout`, and the legend's rows.
draw_network <- function(weights, layout, labels = rownames(weights), node_colours = "white",
                         groups = NULL, edge_lty = 1, edge_colours = NULL, max_abs = NULL,
                         max_width = 6, positive = "darkblue", negative = "firebrick",
                         ring = NULL, legend = NULL, width_title = "|interaction|",
                         main = NULL, sub = NULL) {
    p <- nrow(weights)
    layout <- normalise_layout(layout)
    labels <- labels %||% as.character(seq_len(p))
    pairs <- which(upper.tri(weights) & weights != 0, arr.ind = TRUE)
    weight <- weights[pairs]
    max_abs <- max_abs %||% if (nrow(pairs) > 0L) max(abs(weight))
    if (!is.null(legend)) legend <- with_width_key(legend, max_abs, max_width, width_title)
    top <- if (is.null(main) && is.null(sub)) 0.5 else if (is.null(sub)) 2 else 3
    local_par(mar = c(0.5, 0.5, top, 0.5))
    graphics::plot.new()
    # The legend keeps a strip of its own width at the right; the nodes fill the rest.
    region <- graphics::par("pin")
    legend_cex <- key_cex(legend, region[2])
    room <- key_size(legend, legend_cex)[1]
    geometry <- network_geometry(layout, pairs, max(region[1] - room, 0.2) / region[2],
                                 labels)
    limits <- geometry$limits
    extra <- room * diff(limits$y) / region[2]
    graphics::plot.window(xlim = c(limits$x[1], limits$x[2] + extra), ylim = limits$y,
                          asp = 1, xaxs = "i", yaxs = "i")
    if (!is.null(main)) graphics::title(main = main, line = if (is.null(sub)) 0.6 else 1.5)
    if (!is.null(sub)) graphics::mtext(sub, side = 3, line = 0.3, cex = 0.8)
    if (nrow(pairs) > 0L) {
        colour <- if (is.null(edge_colours)) {
            ifelse(weight > 0, positive, negative)
        } else edge_colours[pairs]
        lty <- if (is.matrix(edge_lty)) edge_lty[pairs] else rep_len(edge_lty, nrow(pairs))
        style <- edge_style(abs(weight), max_abs, max_width)
        colour <- with_alpha(colour, style$alpha)
        for (k in order(style$lwd, style$alpha)) {
            graphics::lines(geometry$edges$path[[k]], lwd = style$lwd[k], lty = lty[k],
                            col = colour[k])
        }
    }
    nodes <- geometry$nodes
    # With a ring, the node sits inside it and the ring's rim is the node's extent.
    radius <- nodes$radius[1] * if (is.null(ring)) 1 else 0.72
    fills <- rep_len(node_colours, p)
    if (!is.null(ring)) {
        # Edges end under the node's whole extent, not in the gap between node and ring.
        graphics::symbols(nodes$x, nodes$y, circles = nodes$radius, inches = FALSE, add = TRUE,
                          bg = "white", fg = NA)
        for (i in seq_len(p)) {
            draw_ring(nodes$x[i], nodes$y[i], 0.78 * nodes$radius[i], nodes$radius[i],
                      ring[i])
        }
    }
    graphics::symbols(nodes$x, nodes$y, circles = rep(radius, p), inches = FALSE, add = TRUE,
                      bg = fills, fg = "grey30")
    widths <- graphics::strwidth(labels, cex = 1)
    heights <- graphics::strheight(labels, cex = 1)
    cex <- min(1, 1.6 * radius / max(widths), 1.2 * radius / max(heights))
    graphics::text(nodes$x, nodes$y, labels = labels, cex = cex)
    if (!is.null(legend) && nrow(legend) > 0L) {
        gap <- 0.1 * graphics::xinch(1)
        draw_key(legend, limits$x[2] + gap, limits$y[2], legend_cex)
    }
    nodes$community <- if (is.null(groups)) rep(NA_character_, p) else as.character(groups)
    nodes$colour <- fills
    if (!is.null(ring)) nodes$predictability <- ring
    edges <- geometry$edges
    edges$weight <- weight
    invisible(list(nodes = nodes, edges = edges[c("from", "to", "weight", "path")],
                   layout = layout, legend = legend))
}

# Colours with one opacity each (adjustcolor() takes a single opacity).
with_alpha <- function(colours, alpha) {
    rgb <- grDevices::col2rgb(colours) / 255
    grDevices::rgb(rgb[1, ], rgb[2, ], rgb[3, ], alpha = alpha)
}

# Shared body of the network plots: checks the arguments, hides the edges not asked for and
# draws the rest.
plot_network <- function(weights, layout, communities, which, threshold, min_abs, significant,
                         selected, max_width, max_abs, positive, negative, node_colours,
                         legend, main, level, basis = weights, ring = NULL) {
    if (!is.null(min_abs)) {
        check_number(min_abs, "min_abs")
        threshold <- min_abs
    }
    check_number(threshold, "threshold")
    check_number(max_width, "max_width", positive = TRUE)
    if (!is.null(max_abs)) check_number(max_abs, "max_abs", positive = TRUE)
    if (!is.logical(legend) || length(legend) != 1L || is.na(legend)) {
        stop("`legend` must be TRUE or FALSE.", call. = FALSE)
    }
    check_colours(positive, "positive")
    check_colours(negative, "negative")
    check_title(main)
    variables <- rownames(weights)
    groups <- check_communities(communities, variables)
    positions <- resolve_layout(layout, basis)
    shown <- abs(weights) > threshold
    if (!is.null(significant)) shown <- shown & significant
    if (!is.null(selected)) shown <- shown & selected
    colours <- node_fill(groups, length(variables), node_colours)
    total <- sum(weights[upper.tri(weights)] != 0)
    drawn <- sum(shown[upper.tri(shown)] & weights[upper.tri(weights)] != 0)
    sub <- switch(which,
                  all = if (threshold > 0) sprintf("%d of %d edges with |interaction| > %s",
                                                   drawn, total, format(threshold)),
                  significant = sprintf("%d of %d edges whose %s interval excludes 0", drawn,
                                        total, format_percent(level)),
                  selected = sprintf("%d of %d edges selected", drawn, total))
    key <- if (legend) {
        network_key(groups, colours$legend, positive, negative, ring = !is.null(ring))
    }
    draw_network(weights * shown, positions, labels = variables, node_colours = colours$nodes,
                 groups = groups, max_abs = max_abs, max_width = max_width,
                 positive = positive, negative = negative, ring = ring, legend = key,
                 main = main, sub = sub)
}

# Fill per node (and per legend entry) from the communities.
node_fill <- function(groups, p, node_colours) {
    if (is.null(groups)) {
        fill <- node_colours %||% "white"
        check_colours(fill, "node_colours", sprintf("one colour, or one per item (%d)", p),
                      length(fill) %in% c(1L, p))
        return(list(nodes = rep_len(fill, p), legend = NULL))
    }
    palette <- node_colours %||% community_colours(nlevels(groups))
    check_colours(palette, "node_colours",
                  sprintf("one colour per community (%d)", nlevels(groups)),
                  length(palette) >= nlevels(groups))
    list(nodes = palette[as.integer(groups)], legend = palette[seq_len(nlevels(groups))])
}

# p x p logical: the interactions whose interval excludes zero.
interval_excludes_zero <- function(lower, upper, names, coding) {
    excludes <- (lower > 0 | upper < 0)[interaction_positions(coding$num_categories)]
    excludes[is.na(excludes)] <- FALSE
    pairs_to_matrix(excludes, coding$variables)
}

# p x p logical of the edges a selection (or the fit's own structure) keeps.
selected_edges <- function(selection, x) {
    variables <- rownames(x$interactions %||% network_weights(x))
    p <- length(variables)
    if (is.null(selection)) {
        if (is.null(x$structure)) {
            stop(paste("`which = \"selected\"` needs `selection` (an edge selection or a p x p",
                       "logical matrix), or a fit restricted by `structure`."), call. = FALSE)
        }
        return(pairs_to_matrix(x$structure[interaction_positions(x$data$num_categories)] != 0,
                               variables))
    }
    graph <- if (inherits(selection, "omrf_selection")) selection$graph else selection
    ok <- is.matrix(graph) && all(dim(graph) == p) && (is.logical(graph) || is.numeric(graph)) &&
        !anyNA(graph)
    if (!ok) {
        stop(sprintf("`selection` must be an edge selection or a %d x %d logical matrix.", p, p),
             call. = FALSE)
    }
    graph != 0
}

# A network plot from a weight matrix with the plot.omrf_fit() arguments given in `dots`.
network_dots <- function(weights, dots, which, significant = NULL, level = 0.95, main,
                         basis = weights) {
    args <- utils::modifyList(list(layout = "spring", communities = NULL, threshold = 0,
                                   min_abs = NULL, max_width = 6, max_abs = NULL,
                                   positive = "darkblue", negative = "firebrick",
                                   node_colours = NULL, legend = TRUE, main = main),
                              dots)
    plot_network(weights, args$layout, args$communities, which, args$threshold, args$min_abs,
                 significant, NULL, args$max_width, args$max_abs, args$positive,
                 args$negative, args$node_colours, args$legend, args$main, level, basis)
}

# ==== qgraph ====================================================================================

#' Draw the network with qgraph
#'
#' Hands the interaction matrix to [qgraph::qgraph()], the network plot many users of
#' psychological networks know, with the item names as labels and the communities as
#' groups. qgraph must be installed; it is not needed for anything else in pelmora.
#'
#' @param x An `"omrf_fit"`, `"omrf_samples"` (posterior means), `"omrf_bootstrap"` (the
#'   fit's estimate) or `"omrf_selection"` object, or a symmetric matrix of interactions.
#' @param communities `NULL` or item groups (as in [omrf_centrality()]), passed as `groups`.
#' @param layout qgraph's `layout` (`"spring"`, `"circle"` or a p x 2 matrix).
#' @param ... Further arguments to [qgraph::qgraph()], named (they may replace `labels`).
#' @return The `"qgraph"` object, invisibly (drawn as a side effect).
#' @examples
#' if (requireNamespace("qgraph", quietly = TRUE)) {
#'     fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2),
#'                                   iter = 50, seed = 1))
#'     as_qgraph(fit)
#'     # equivalently: qgraph::qgraph(fit$interactions, layout = "spring")
#' }
#' @export
as_qgraph <- function(x, communities = NULL, layout = "spring", ...) {
    # Every argument is checked before qgraph is looked for, so a wrong one is named whether
    # or not qgraph is installed.
    weights <- network_weights(x)
    groups <- check_communities(communities, rownames(weights))
    layout <- check_layout(layout, weights)
    dots <- list(...)
    if (length(dots) > 0L && (is.null(names(dots)) || any(names(dots) == ""))) {
        stop("Further arguments of as_qgraph() (for qgraph::qgraph()) must be named.",
             call. = FALSE)
    }
    taken <- intersect(names(dots), c("input", "layout", "groups"))
    if (length(taken) > 0L) {
        stop(sprintf("Give %s as as_qgraph()'s own argument%s, not through `...`.",
                     paste0("`", sub("^input$", "x", sub("^groups$", "communities", taken)),
                            "`", collapse = " and "), if (length(taken) > 1L) "s" else ""),
             call. = FALSE)
    }
    if (!requireNamespace("qgraph", quietly = TRUE)) {
        stop("Package `qgraph` is needed for as_qgraph(); install it first.", call. = FALSE)
    }
    if (!isTRUE(dots$DoNotPlot)) local_par()
    args <- utils::modifyList(list(layout = layout, labels = rownames(weights)), dots)
    if (!is.null(groups)) args$groups <- split(seq_along(groups), groups)
    invisible(do.call(qgraph::qgraph, c(list(weights), args)))
}
