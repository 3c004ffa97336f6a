# Base-graphics plots: networks on a deterministic force-directed layout, intervals of many
# parameters, centralities, and chain diagnostics.

# ==== Network drawing (shared by every network plot) ============================================

# draw_network(): draws one network into a new plot and returns the layout it used.
#   weights       p x p symmetric matrix; an edge is drawn wherever the entry is nonzero (the
#                 caller zeroes the edges it hides). Width and opacity grow with |weight|.
#   layout        p x 2 matrix of node positions (any scale; rescaled to fit).
#   labels        node labels, drawn inside the nodes at a size that fits the widest one.
#   node_colours  fill colour per node (recycled).
#   edge_lty      line type: one value, or a p x p matrix (e.g. dashed for uncertain edges).
#   edge_colours  NULL (by sign: `positive`/`negative`), or a p x p matrix of colours.
#   max_abs       |weight| drawn at `max_width`; give the same value to two plots to compare
#                 their edges on one scale (default: the largest |weight| shown).
#   max_width     line width of an edge of |weight| = max_abs.
#   legend        NULL, or a list of groups for the legend: `labels` and `colours` (node
#                 fills), and optionally `lines` (labels), `line_colours`, `line_lty`; drawn
#                 to the right of the network, inside the figure.
#   main, sub     title and subtitle.
# Edges are drawn weakest first so strong edges stay visible; nodes are drawn over the edges.
draw_network <- function(weights, layout, labels = rownames(weights), node_colours = "white",
                         edge_lty = 1, edge_colours = NULL, max_abs = NULL, max_width = 6,
                         positive = "darkblue", negative = "firebrick", legend = NULL,
                         main = NULL, sub = NULL) {
    p <- nrow(weights)
    position <- normalise_layout(layout)
    radius <- node_radius(position)
    margin <- 1.08 + radius
    room <- if (is.null(legend)) 0 else 0.6
    graphics::plot.new()
    graphics::plot.window(xlim = c(-margin, margin + room), ylim = c(-margin, margin), asp = 1)
    graphics::title(main = main)
    if (!is.null(sub)) graphics::mtext(sub, side = 3, line = 0.3, cex = 0.8)
    pairs <- which(upper.tri(weights) & weights != 0, arr.ind = TRUE)
    if (nrow(pairs) > 0L) {
        size <- abs(weights[pairs])
        max_abs <- max_abs %||% max(size)
        share <- pmin(size / max_abs, 1)
        colour <- if (is.null(edge_colours)) {
            ifelse(weights[pairs] > 0, positive, negative)
        } else edge_colours[pairs]
        lty <- if (is.matrix(edge_lty)) edge_lty[pairs] else rep_len(edge_lty, nrow(pairs))
        order <- order(share)
        graphics::segments(position[pairs[order, 1], 1], position[pairs[order, 1], 2],
                           position[pairs[order, 2], 1], position[pairs[order, 2], 2],
                           lwd = pmax(max_width * share[order], 0.4), lty = lty[order],
                           col = with_alpha(colour[order], 0.25 + 0.75 * share[order]))
    }
    graphics::symbols(position[, 1], position[, 2], circles = rep(radius, p), inches = FALSE,
                      add = TRUE, bg = rep_len(node_colours, p), fg = "grey30")
    widths <- graphics::strwidth(labels, cex = 1)
    heights <- graphics::strheight(labels, cex = 1)
    cex <- min(1, 1.6 * radius / max(widths), 1.2 * radius / max(heights))
    graphics::text(position[, 1], position[, 2], labels = labels, cex = cex)
    if (!is.null(legend)) draw_network_legend(legend, margin)
    invisible(layout)
}

# Colours with one opacity each (adjustcolor() takes a single opacity).
with_alpha <- function(colours, alpha) {
    rgb <- grDevices::col2rgb(colours) / 255
    grDevices::rgb(rgb[1, ], rgb[2, ], rgb[3, ], alpha = alpha)
}

# Positions centred and scaled so the farthest node sits on the unit square's edge.
normalise_layout <- function(layout) {
    centred <- sweep(layout, 2, (apply(layout, 2, max) + apply(layout, 2, min)) / 2)
    extent <- max(abs(centred))
    if (extent > 0) centred / extent else centred
}

# Nodes as large as the closest pair allows without touching, within sensible bounds.
node_radius <- function(position) {
    if (nrow(position) < 2L) return(0.15)
    distance <- stats::dist(position)
    min(0.13, max(0.04, 0.42 * min(distance[distance > 0], Inf)))
}

draw_network_legend <- function(legend, margin) {
    top <- margin
    if (length(legend$labels) > 0L) {
        where <- graphics::legend(margin + 0.02, top, legend = legend$labels,
                                  pt.bg = legend$colours, pch = 21, pt.cex = 1.6, bty = "n",
                                  cex = 0.85, xpd = NA)
        top <- where$rect$top - where$rect$h
    }
    if (length(legend$lines) > 0L) {
        graphics::legend(margin + 0.02, top, legend = legend$lines, col = legend$line_colours,
                         lty = legend$line_lty %||% 1, lwd = 2, bty = "n", cex = 0.85, xpd = NA)
    }
}

# ==== Layouts ===================================================================================

#' Layout of a network for plotting
#'
#' Node positions for the network plots: `"spring"`, a force-directed layout
#' (Fruchterman-Reingold: every pair of nodes repels, every edge attracts in proportion to its
#' absolute interaction) started from the circle and cooled over a fixed number of
#' iterations, so the same network always gets the same picture; or `"circle"`. Pass the
#' result as `layout` to draw two networks on the same positions.
#'
#' @param x An `"omrf_fit"`, `"omrf_samples"`, `"omrf_bootstrap"` or `"omrf_selection"`
#'   object, or a symmetric matrix of interactions.
#' @param method `"spring"` or `"circle"`.
#' @param iterations Iterations of the spring layout, at most 100,000.
#' @return A p x 2 matrix of positions, row names the items.
#' @examples
#' sigma <- matrix(0, 5, 5)
#' sigma[cbind(1:4, 2:5)] <- 0.6
#' sigma <- sigma + t(sigma)
#' fit <- omrf_fit(omrf_simulate(300, sigma, matrix(0, 5, 1), iter = 50, seed = 1))
#' positions <- omrf_layout(fit)
#' plot(fit, layout = positions)
#' @export
omrf_layout <- function(x, method = c("spring", "circle"), iterations = 500L) {
    method <- match_choice(method, c("spring", "circle"), "method")
    # The temperature falls linearly over the iterations: far more than the default only
    # takes time (about 15 minutes at a million on 100 items).
    iterations <- check_count(iterations, "iterations", minimum = 1L, maximum = 100000L)
    weights <- network_weights(x)
    out <- if (method == "circle") circle_layout(nrow(weights)) else
        spring_layout(weights, iterations)
    dimnames(out) <- list(rownames(weights), c("x", "y"))
    out
}

circle_layout <- function(p) {
    angle <- pi / 2 - 2 * pi * (seq_len(p) - 1) / p
    cbind(cos(angle), sin(angle))
}

# Fruchterman-Reingold with forces on all pairs at once: repulsion k^2/d, attraction
# |w| d^2 / k with |w| scaled to the strongest edge, moves capped by a temperature that falls
# linearly to zero. Deterministic: it starts from the circle.
spring_layout <- function(weights, iterations = 500L) {
    p <- nrow(weights)
    position <- circle_layout(p)
    if (p < 3L) return(position)
    strength <- abs(weights)
    diag(strength) <- 0
    # Squared shares: the strong edges shape the picture, the many weak ones barely pull.
    if (max(strength) > 0) strength <- (strength / max(strength))^2
    k <- sqrt(4 / p)
    temperature <- 0.1
    for (step in seq_len(iterations)) {
        dx <- outer(position[, 1], position[, 1], "-")
        dy <- outer(position[, 2], position[, 2], "-")
        distance <- pmax(sqrt(dx^2 + dy^2), 1e-3)
        force <- k^2 / distance^2 - strength * distance / k
        diag(force) <- 0
        move <- cbind(rowSums(dx * force), rowSums(dy * force))
        length <- pmax(sqrt(rowSums(move^2)), 1e-12)
        cap <- temperature * (1 - (step - 1) / iterations)
        position <- position + move * pmin(length, cap) / length
    }
    position
}

# The layout argument of the plots: a method name or a p x 2 matrix of positions.
resolve_layout <- function(layout, weights) {
    p <- nrow(weights)
    if (is.numeric(layout) && is.matrix(layout)) {
        if (nrow(layout) != p || ncol(layout) != 2L || !all(is.finite(layout))) {
            layout_error(p)
        }
        if (!is.null(rownames(layout)) && setequal(rownames(layout), rownames(weights))) {
            layout <- layout[rownames(weights), , drop = FALSE]
        }
        return(layout)
    }
    if (!is.character(layout) || length(layout) < 1L || !layout[1] %in% c("spring", "circle")) {
        layout_error(p)
    }
    out <- if (layout[1] == "circle") circle_layout(p) else spring_layout(weights)
    dimnames(out) <- list(rownames(weights), c("x", "y"))
    out
}

layout_error <- function(p) {
    stop(sprintf("`layout` must be \"spring\", \"circle\" or a %d x 2 matrix of finite positions.",
                 p), call. = FALSE)
}

# ==== Network plots of fits, draws and selections ==============================================

#' Plot the network of a fitted ordinal MRF
#'
#' Draws the items as nodes on a force-directed layout and one edge per interaction shown,
#' its width and opacity growing with the absolute interaction and its colour by sign. The
#' labels sit inside their nodes, scaled to fit.
#'
#' `which` chooses the edges: `"all"` (every nonzero interaction above `threshold`),
#' `"significant"` (those whose Wald interval at `level`, from the sandwich standard errors,
#' excludes zero; for posterior draws the posterior interval) or `"selected"` (the edges of
#' `selection`, an `"omrf_selection"` or a p x p logical matrix, or else the edges the fit
#' was restricted to by `structure`).
#'
#' @param x An `"omrf_fit"` object.
#' @param layout `"spring"` (default), `"circle"`, or a p x 2 matrix of positions such as
#'   the value of an earlier plot or of [omrf_layout()]: the way to draw two networks on the
#'   same layout.
#' @param communities `NULL`, or item groups that colour the nodes (a vector with one group
#'   per item, or a list of item names per group, as in [omrf_centrality()]).
#' @param which `"all"`, `"significant"` or `"selected"` (see Details).
#' @param threshold Edges with an absolute interaction at or below this are not drawn.
#' @param level Level of the intervals for `which = "significant"`.
#' @param selection For `which = "selected"`: an `"omrf_selection"` object or a p x p logical
#'   matrix of the edges kept.
#' @param max_width Line width of the strongest edge.
#' @param max_abs Absolute interaction drawn at `max_width` (default: the strongest edge
#'   shown); give two plots the same value to compare their edges.
#' @param positive,negative Colours of positive and negative edges.
#' @param node_colours Fill colours of the nodes, one per community (or per item without
#'   communities); by default a qualitative palette.
#' @param legend Draw a legend of the communities and edge signs to the right of the network.
#' @param main Title.
#' @param min_abs Older name of `threshold`.
#' @param ... Ignored.
#' @return The layout (p x 2 matrix of positions), invisibly.
#' @seealso [omrf_layout()], [as_qgraph()], [omrf_centrality()]
#' @examples
#' sigma <- matrix(0, 6, 6)
#' sigma[cbind(c(1, 2, 4, 5, 3), c(2, 3, 5, 6, 4))] <- c(0.8, 0.6, 0.7, 0.5, -0.3)
#' sigma <- sigma + t(sigma)
#' fit <- omrf_fit(omrf_simulate(400, sigma, matrix(0, 6, 2), iter = 50, seed = 1))
#' positions <- plot(fit, communities = c(1, 1, 1, 2, 2, 2))
#' plot(fit, layout = positions, which = "significant", main = "Significant edges")
#' @export
plot.omrf_fit <- function(x, layout = c("spring", "circle"), communities = NULL,
                          which = c("all", "significant", "selected"), threshold = 0,
                          level = 0.95, selection = NULL, max_width = 6, max_abs = NULL,
                          positive = "darkblue", negative = "firebrick", node_colours = NULL,
                          legend = TRUE, main = "Estimated network", min_abs = NULL, ...) {
    which <- match_choice(which, c("all", "significant", "selected"), "which")
    significant <- if (which == "significant") {
        check_level(level)
        table <- summary(x, level = level)$coefficients
        interval_excludes_zero(table$lower, table$upper, rownames(table), x$data)
    }
    selected <- if (which == "selected") selected_edges(selection, x) else NULL
    plot_network(x$interactions, layout, communities, which, threshold %||% 0, min_abs,
                 significant, selected, max_width, max_abs, positive, negative, node_colours,
                 legend, main, level)
}

# Shared body of the network plots: checks the arguments, hides the edges not asked for and
# draws the rest.
plot_network <- function(weights, layout, communities, which, threshold, min_abs, significant,
                         selected, max_width, max_abs, positive, negative, node_colours,
                         legend, main, level) {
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
    variables <- rownames(weights)
    groups <- check_communities(communities, variables)
    positions <- resolve_layout(layout, weights)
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
        list(labels = if (is.null(groups)) NULL else levels(groups),
             colours = if (is.null(groups)) NULL else colours$legend,
             lines = c("positive", "negative"), line_colours = c(positive, negative))
    }
    draw_network(weights * shown, positions, labels = variables, node_colours = colours$nodes,
                 max_abs = max_abs, max_width = max_width, positive = positive,
                 negative = negative, legend = key, main = main, sub = sub)
}

# Fill per node (and per legend entry) from the communities.
node_fill <- function(groups, p, node_colours) {
    if (is.null(groups)) {
        fill <- node_colours %||% "white"
        return(list(nodes = rep_len(fill, p), legend = NULL))
    }
    palette <- node_colours %||% grDevices::hcl.colors(max(nlevels(groups), 2L), "Pastel 1")
    if (length(palette) < nlevels(groups)) {
        stop(sprintf("`node_colours` must give one colour per community (%d).", nlevels(groups)),
             call. = FALSE)
    }
    list(nodes = palette[as.integer(groups)], legend = palette[seq_len(nlevels(groups))])
}

# p x p logical: the interactions whose interval excludes zero.
interval_excludes_zero <- function(lower, upper, names, coding) {
    p <- length(coding$variables)
    thresholds <- sum(coding$num_categories - 1L)
    pairs <- thresholds + seq_len(p * (p - 1L) / 2L)
    excludes <- (lower > 0 | upper < 0)[pairs]
    excludes[is.na(excludes)] <- FALSE
    out <- matrix(FALSE, p, p, dimnames = list(coding$variables, coding$variables))
    out[lower.tri(out)] <- excludes
    out | t(out)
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
        thresholds <- sum(x$data$num_categories - 1L)
        out <- matrix(FALSE, p, p)
        out[lower.tri(out)] <- x$structure[-seq_len(thresholds)] != 0
        return(out | t(out))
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

# ==== Intervals of many parameters ==============================================================

# One row per parameter: the estimate as a point and its interval as a segment, rows ordered
# as given, labels scaled to the number of rows; intervals excluding zero drawn dark.
draw_intervals <- function(estimate, lower, upper, labels, xlab, main, sub = NULL,
                           reference = 0) {
    rows <- seq_along(estimate)
    count <- length(rows)
    cex <- max(0.35, min(0.8, 30 / count))
    width <- max(graphics::strwidth(labels, units = "inches", cex = cex)) + 0.3
    old <- graphics::par(mai = c(0.9, max(0.8, width), 0.8, 0.3))
    on.exit(graphics::par(old))
    range <- range(c(reference, estimate, lower, upper), na.rm = TRUE, finite = TRUE)
    graphics::plot.new()
    graphics::plot.window(xlim = range, ylim = c(0.5, count + 0.5))
    if (!is.null(reference)) graphics::abline(v = reference, col = "grey60", lty = 2)
    clear <- !is.na(lower) & !is.na(upper) & (lower > reference | upper < reference)
    graphics::segments(lower, rows, upper, rows, lwd = if (count > 80) 1 else 2,
                       col = ifelse(clear, "grey20", "grey65"))
    graphics::points(estimate, rows, pch = 19, cex = if (count > 80) 0.4 else 0.7,
                     col = ifelse(clear, "black", "grey45"))
    graphics::axis(1)
    graphics::axis(2, at = rows, labels = labels, las = 1, cex.axis = cex, tick = FALSE,
                   line = -0.5)
    graphics::box()
    graphics::title(main = main, xlab = xlab)
    if (!is.null(sub)) graphics::mtext(sub, side = 3, line = 0.3, cex = 0.8)
}

# Rows to show: `pars` (checked), or the interactions, ordered and cut to the `top` largest.
interval_rows <- function(table, pars, top, order, interactions) {
    if (!is.null(pars)) {
        if (!is.character(pars) || length(pars) == 0L || !all(pars %in% rownames(table))) {
            stop(sprintf("`pars` must name parameters of coef(), e.g. \"%s\".",
                         rownames(table)[1]), call. = FALSE)
        }
        table <- table[pars, , drop = FALSE]
    } else {
        table <- table[interactions, , drop = FALSE]
    }
    total <- nrow(table)
    if (is.null(top)) top <- if (is.null(pars) && total > 60L) 40L else total
    top <- check_count(top, "top", minimum = 1L)
    if (top < total) {
        table <- table[order(-abs(table$estimate))[seq_len(top)], , drop = FALSE]
    }
    table <- switch(order,
                    estimate = table[order(table$estimate), , drop = FALSE],
                    abs = table[order(abs(table$estimate)), , drop = FALSE],
                    name = table[rev(seq_len(nrow(table))), , drop = FALSE])
    attr(table, "note") <- if (nrow(table) < total) {
        sprintf("the %d largest |estimates| of %d", nrow(table), total)
    }
    table
}

# ==== Bootstrap =================================================================================

#' Plot a bootstrap of a fitted network
#'
#' `type = "intervals"`: one horizontal percentile interval per parameter with the fit's
#' estimate as a point, intervals that exclude zero drawn dark. By default the interactions;
#' when there are more than 60, the 40 with the largest absolute estimates (say `top = Inf`
#' for all), ordered by estimate. `type = "centrality"`: the centralities with their
#' intervals ([plot.omrf_centrality()]). `type = "network"`: the fit's network with only the
#' edges whose interval excludes zero. A case-dropping bootstrap draws its stability plot
#' ([plot.omrf_stability()]).
#'
#' @param x An `"omrf_bootstrap"` object.
#' @param type `"intervals"`, `"centrality"` or `"network"`.
#' @param pars Parameter names (as in `coef()`) to show, in place of the interactions.
#' @param top Show the `top` parameters with the largest absolute estimates.
#' @param order Order of the rows: by `"estimate"`, by absolute estimate (`"abs"`), or as in
#'   `coef()` (`"name"`).
#' @param level Level of the percentile intervals.
#' @param main Title.
#' @param ... For `"centrality"`, arguments of [omrf_centrality()] (`measures`,
#'   `communities`); for `"network"`, arguments of [plot.omrf_fit()]; for a case-dropping
#'   bootstrap, arguments of [omrf_stability()].
#' @return `x`, invisibly.
#' @examples
#' x <- omrf_simulate(200, matrix(c(0, 0.5, -0.3, 0.5, 0, 0, -0.3, 0, 0), 3),
#'                    matrix(0, 3, 1), iter = 50, seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), B = 20, seed = 2)
#' plot(boot)
#' plot(boot, pars = c("V1:1", "V2:1", "V3:1"))
#' plot(boot, type = "centrality", measures = c("strength", "expected_influence"))
#' @export
plot.omrf_bootstrap <- function(x, type = c("intervals", "centrality", "network"), pars = NULL,
                                top = NULL, order = c("estimate", "abs", "name"),
                                level = 0.95, main = NULL, ...) {
    if (inherits(x, "omrf_case_drop")) {
        plot(omrf_stability(x, ...), main = main %||% "Correlation stability")
        return(invisible(x))
    }
    type <- match_choice(type, c("intervals", "centrality", "network"), "type")
    order <- match_choice(order, c("estimate", "abs", "name"), "order")
    check_level(level)
    if (type == "centrality") {
        plot(omrf_centrality(x, level = level, ...),
             main = main %||% "Centrality")
        return(invisible(x))
    }
    table <- summary(x, level = level)$table
    variables <- bootstrap_variables(x)
    coding <- list(variables = variables, num_categories = x$num_categories)
    if (type == "network") {
        weights <- interaction_matrix(x$estimate, coding)
        significant <- interval_excludes_zero(table$lower, table$upper, rownames(table), coding)
        network_dots(weights, list(...), which = "significant", significant = significant,
                     level = level, main = main %||% "Edges whose bootstrap interval excludes 0")
        return(invisible(x))
    }
    interactions <- rownames(table)[-seq_len(sum(x$num_categories - 1L))]
    shown <- interval_rows(table, pars, top, order, interactions)
    draw_intervals(shown$estimate, shown$lower, shown$upper, rownames(shown),
                   xlab = sprintf("estimate (%s percentile interval, %d replicates)",
                                  format_percent(level), x$B - nrow(x$failed)),
                   main = main %||% "Bootstrap intervals", sub = attr(shown, "note"))
    invisible(x)
}

# A network plot from a weight matrix with the plot.omrf_fit() arguments given in `dots`.
network_dots <- function(weights, dots, which, significant = NULL, level = 0.95, main) {
    args <- utils::modifyList(list(layout = "spring", communities = NULL, threshold = 0,
                                   min_abs = NULL, max_width = 6, max_abs = NULL,
                                   positive = "darkblue", negative = "firebrick",
                                   node_colours = NULL, legend = TRUE, main = main),
                              dots)
    plot_network(weights, args$layout, args$communities, which, args$threshold, args$min_abs,
                 significant, NULL, args$max_width, args$max_abs, args$positive,
                 args$negative, args$node_colours, args$legend, args$main, level)
}

# ==== Centrality ================================================================================

#' Plot centralities
#'
#' One panel per measure, the items in rows (the same order in every panel: by the first
#' measure), each value as a point with its interval when the centralities come from draws or
#' replicates.
#'
#' @param x An `"omrf_centrality"` object from [omrf_centrality()].
#' @param measures Measures to draw (default: all in `x`).
#' @param order `"estimate"` (by the first measure) or `"name"`.
#' @param main Title.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' sigma[2, 3] <- sigma[3, 2] <- 0.4
#' fit <- omrf_fit(omrf_simulate(300, sigma, matrix(0, 4, 1), iter = 50, seed = 1))
#' plot(omrf_centrality(fit))
#' @export
plot.omrf_centrality <- function(x, measures = attr(x, "measures"),
                                 order = c("estimate", "name"), main = "Centrality", ...) {
    order <- match_choice(order, c("estimate", "name"), "order")
    available <- attr(x, "measures")
    if (!is.character(measures) || length(measures) == 0L || !all(measures %in% available)) {
        stop(sprintf("`measures` must name measures of `x`: %s.",
                     paste(available, collapse = ", ")), call. = FALSE)
    }
    items <- rownames(x)
    rows <- if (order == "estimate") base::order(x[[measures[1]]]) else rev(seq_along(items))
    count <- length(items)
    cex <- max(0.4, min(0.8, 30 / count))
    width <- max(graphics::strwidth(items, units = "inches", cex = cex)) + 0.25
    old <- graphics::par(mfrow = c(1L, length(measures)), omi = c(0, width, 0.45, 0),
                         mai = c(0.5, 0.06, 0.3, 0.1))
    on.exit(graphics::par(old))
    for (k in seq_along(measures)) {
        measure <- measures[k]
        value <- x[[measure]][rows]
        lower <- x[[paste0(measure, "_lower")]][rows]
        upper <- x[[paste0(measure, "_upper")]][rows]
        range <- range(c(value, lower, upper), na.rm = TRUE, finite = TRUE)
        graphics::plot.new()
        graphics::plot.window(xlim = range, ylim = c(0.5, count + 0.5))
        graphics::abline(h = seq_len(count), col = "grey92")
        if (!is.null(lower)) graphics::segments(lower, seq_len(count), upper, seq_len(count),
                                                lwd = 2, col = "grey55")
        graphics::points(value, seq_len(count), pch = 19, cex = 0.8)
        graphics::axis(1, cex.axis = 0.75)
        if (k == 1L) {
            graphics::axis(2, at = seq_len(count), labels = items[rows], las = 1,
                           cex.axis = cex, tick = FALSE, line = -0.5)
        }
        graphics::box()
        graphics::title(main = gsub("_", " ", measure), cex.main = 0.9, font.main = 1)
    }
    level <- attr(x, "level")
    note <- if (attr(x, "source") == "estimate") "" else
        sprintf(" (%s intervals from %s)", format_percent(level),
                if (attr(x, "source") == "draws") "posterior draws" else "bootstrap replicates")
    graphics::mtext(paste0(main, note), side = 3, outer = TRUE, line = 0.8, font = 2)
    invisible(x)
}

# ==== Posterior samples (omrf_sample) ===========================================================

#' Plot posterior draws
#'
#' Trace plots, density plots, posterior intervals, centralities with their posterior
#' intervals, or the network of posterior-mean interactions, in base graphics.
#'
#' Trace and density plots show, by default, the four parameters that mix worst (lowest bulk
#' effective sample size); the trace's horizontal axis counts the kept draws of each chain
#' (after the warm-up and thinning), one colour per chain with a legend.
#'
#' @param x An `"omrf_samples"` object from [omrf_sample()].
#' @param type `"trace"`, `"density"` (kernel density per chain), `"intervals"` (posterior
#'   mean and equal-tailed interval per parameter, as for [plot.omrf_bootstrap()]),
#'   `"centrality"` ([plot.omrf_centrality()] of [omrf_centrality()] of the draws) or
#'   `"network"` (posterior means of the interactions, drawn as by [plot.omrf_fit()];
#'   `which = "significant"` keeps the edges whose posterior interval excludes zero).
#' @param pars Parameter names (as in `coef()`); see Details for the default.
#' @param top,order For `"intervals"`: as in [plot.omrf_bootstrap()].
#' @param level Level of the intervals for `"intervals"`, `"centrality"` and
#'   `"network"`.
#' @param ... For `"network"`, arguments of [plot.omrf_fit()]; for `"centrality"`,
#'   arguments of [omrf_centrality()].
#' @return `x`, invisibly.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, warmup = 300, chains = 2, seed = 1)
#' plot(samples, type = "trace")
#' plot(samples, type = "density", pars = "V1--V2")
#' plot(samples, type = "intervals", pars = c("V1:1", "V2:1", "V1--V2"))
#' plot(samples, type = "network")
#' @export
plot.omrf_samples <- function(x, type = c("trace", "density", "intervals", "centrality",
                                          "network"),
                              pars = NULL, top = NULL, order = c("estimate", "abs", "name"),
                              level = 0.95, ...) {
    type <- match_choice(type, c("trace", "density", "intervals", "centrality", "network"),
                         "type")
    order <- match_choice(order, c("estimate", "abs", "name"), "order")
    check_level(level)
    if (type == "network") {
        dots <- list(...)
        which <- match_choice(dots$which %||% "all", c("all", "significant"), "which")
        dots$which <- NULL
        significant <- if (which == "significant") {
            limits <- draw_limits(as.matrix(x), level)
            interval_excludes_zero(limits[1, ], limits[2, ], colnames(limits), x$data)
        }
        network_dots(network_weights(x), dots, which, significant, level,
                     main = "Posterior-mean network")
        return(invisible(x))
    }
    if (type == "centrality") {
        plot(omrf_centrality(x, level = level, ...),
             main = "Centrality")
        return(invisible(x))
    }
    if (type == "intervals") {
        draws <- as.matrix(x)
        limits <- draw_limits(draws, level)
        table <- data.frame(estimate = colMeans(draws), lower = limits[1, ],
                            upper = limits[2, ], row.names = colnames(draws))
        interactions <- colnames(draws)[-seq_len(sum(x$data$num_categories - 1L))]
        shown <- interval_rows(table, pars, top, order, interactions)
        draw_intervals(shown$estimate, shown$lower, shown$upper, rownames(shown),
                       xlab = sprintf("posterior mean (%s interval)", format_percent(level)),
                       main = "Posterior intervals", sub = attr(shown, "note"))
        return(invisible(x))
    }
    pars <- if (is.null(pars)) worst_mixing(x, 4L) else select_pars(x, pars)
    chains <- dim(x$draws)[2]
    if (type == "density" && dim(x$draws)[1] < 2L) {
        stop("A density plot needs at least two draws per chain; these samples have one. Use type = \"trace\" or sample more.",
             call. = FALSE)
    }
    colours <- grDevices::hcl.colors(max(chains, 2L), "Dark 3")[seq_len(chains)]
    rows <- ceiling(length(pars) / 2)
    old <- graphics::par(mfrow = c(rows, min(2L, length(pars))), mar = c(4, 4, 2, 1),
                         oma = c(if (chains > 1L) 1.5 else 0, 0, 0, 0))
    on.exit(graphics::par(old))
    thin <- x$schedule$thin %||% 1L
    xlab <- if (thin > 1L) sprintf("kept draw (1 in %d iterations after warm-up)", thin) else
        "kept draw (after warm-up)"
    for (name in pars) {
        draws <- matrix(x$draws[, , name], ncol = chains)
        if (type == "trace") {
            graphics::matplot(draws, type = "l", lty = 1, col = colours, main = name,
                              xlab = xlab, ylab = "value")
        } else {
            densities <- lapply(seq_len(chains), function(k) stats::density(draws[, k]))
            graphics::plot(NULL, xlim = range(vapply(densities, function(d) range(d$x), numeric(2))),
                           ylim = c(0, max(vapply(densities, function(d) max(d$y), numeric(1)))),
                           main = name, xlab = "value", ylab = "density")
            for (k in seq_len(chains)) graphics::lines(densities[[k]], col = colours[k])
        }
    }
    if (chains > 1L) {
        graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0),
                      new = TRUE)
        graphics::plot.new()
        graphics::legend("bottom", legend = paste("chain", seq_len(chains)), col = colours,
                         lty = 1, lwd = 2, horiz = TRUE, bty = "n", cex = 0.8, xpd = NA)
    }
    invisible(x)
}

# 2 x parameters matrix of equal-tailed limits.
draw_limits <- function(draws, level) {
    probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
    apply(draws, 2, stats::quantile, probs = probs, names = FALSE)
}

# The `count` parameters with the lowest bulk effective sample size.
worst_mixing <- function(x, count) {
    names <- dimnames(x$draws)[[3]]
    ess <- vapply(names, function(name) {
        value <- tryCatch(posterior::ess_bulk(matrix(x$draws[, , name], ncol = dim(x$draws)[2])),
                          error = function(e) NA_real_)
        if (is.finite(value)) value else Inf
    }, numeric(1))
    names[order(ess)][seq_len(min(count, length(names)))]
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
#' @param ... Further arguments to [qgraph::qgraph()].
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
    if (!requireNamespace("qgraph", quietly = TRUE)) {
        stop("Package `qgraph` is needed for as_qgraph(); install it first.", call. = FALSE)
    }
    weights <- network_weights(x)
    groups <- check_communities(communities, rownames(weights))
    args <- list(weights, layout = layout, labels = rownames(weights), ...)
    if (!is.null(groups)) args$groups <- split(seq_along(groups), groups)
    invisible(do.call(qgraph::qgraph, args))
}
