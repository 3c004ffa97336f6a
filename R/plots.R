# Base-graphics plots: networks on a deterministic force-directed layout, intervals of many
# parameters, centralities, and chain diagnostics.

# ==== Graphics parameters =======================================================================

# Sets graphics parameters for the rest of the calling function and saves every settable one
# first; when that function exits (also on error) each parameter that changed meanwhile is put
# back, so that the user's next plot looks as if ours never ran. Plots that split the page
# give `layout = TRUE`: their layout is then always undone, also where it went through `fig`.
local_par <- function(..., layout = FALSE, frame = parent.frame()) {
    saved <- graphics::par(no.readonly = TRUE)
    device <- grDevices::dev.cur()
    do.call(base::on.exit, list(call("restore_par", saved, device, layout), add = TRUE),
            envir = frame)
    if (...length() > 0L) graphics::par(...)
    invisible(saved)
}

# Derived or positional parameters: they follow from the layout and the margins, and setting
# them directly would pin the figure or plot region for every later plot.
par_derived <- c("fig", "fin", "pin", "plt", "mfg", "new", "mfrow", "mfcol")
# Parameters restored in an order of their own, or left as the plot set them (see
# restore_par()).
par_ordered <- c("cex", "mex", "mai", "mar", "omi", "oma", "omd", "xlog", "ylog", "usr",
                 "xaxp", "yaxp")

# Restores the parameters in the order R derives them: the layout first (setting it resets
# cex and mex), then the character sizes, the plain settings and the margins (their lines
# depend on cex and mex). The coordinates (`usr`, the axis ticks and log scales) stay those of
# the plot just drawn, as after any base plot: the user can add to it with lines(), text() or
# abline(), and the next plot sets its own.
restore_par <- function(saved, device, layout = FALSE) {
    if (grDevices::dev.cur() != device) return(invisible())  # the device was closed
    changed <- par_changed(saved)
    if (layout || any(c("mfrow", "mfcol") %in% changed)) {
        graphics::par(mfrow = saved$mfrow)
        changed <- par_changed(saved)
    }
    sizes <- intersect(c("cex", "mex"), changed)
    if (length(sizes) > 0L) graphics::par(saved[sizes])
    plain <- setdiff(changed, c(par_derived, par_ordered))
    if (length(plain) > 0L) graphics::par(saved[plain])
    restore_margins(saved, "mar", "mai")
    restore_margins(saved, "oma", "omi")
    invisible()
}

par_changed <- function(saved) {
    now <- graphics::par(names(saved))
    names(saved)[!mapply(identical, saved, now)]
}

# Margins are held both in lines and in inches. Setting them in lines gives the inches at the
# current cex; when the saved pair disagrees with that, the user set the lines under another
# cex and no plot has recomputed the inches since: re-create that state the same way, or else
# keep the inches.
restore_margins <- function(saved, lines, inches) {
    if (identical(graphics::par(lines), saved[[lines]]) &&
        identical(graphics::par(inches), saved[[inches]])) return(invisible())
    graphics::par(stats::setNames(list(saved[[lines]]), lines))
    now <- graphics::par(inches)
    if (identical(now, saved[[inches]])) return(invisible())
    used <- which(now > 0 & saved[[inches]] > 0)
    if (length(used) > 0L) {
        earlier <- signif(saved$cex * saved[[inches]][used[1]] / now[used[1]], 12)
        graphics::par(cex = earlier)
        graphics::par(stats::setNames(list(saved[[lines]]), lines))
        graphics::par(cex = saved$cex)
        if (identical(graphics::par(inches), saved[[inches]])) return(invisible())
    }
    graphics::par(stats::setNames(list(saved[[inches]]), inches))
    invisible()
}

# ==== Checks of the plots' arguments ============================================================
# Base graphics would take a wrong value far from the call and say so in its own words; these
# name the argument before anything is drawn.

colour_forms <- "names from colors(), \"#RRGGBB\" codes or palette numbers"

# `value` holds colours as base graphics takes them and its length satisfies `ok_length`;
# `expected` says what was wanted.
check_colours <- function(value, name, expected = "a single colour",
                          ok_length = length(value) == 1L) {
    # Numbers are palette positions: whole, not negative, within R's integer range.
    ok <- (is.character(value) || (is.numeric(value) && all(is.finite(value)) &&
                                   all(value >= 0 & value == round(value)) &&
                                   all(value <= .Machine$integer.max))) &&
        !anyNA(value) && ok_length
    if (!ok) {
        stop(sprintf("`%s` must be %s (%s).", name, expected, colour_forms), call. = FALSE)
    }
    valid <- vapply(seq_along(value), function(k) {
        !inherits(tryCatch(grDevices::col2rgb(value[k]), error = identity), "error")
    }, logical(1))
    if (!all(valid)) {
        stop(sprintf("`%s` must be %s; %s is not a colour (use %s).", name, expected,
                     encodeString(as.character(value[!valid][1]), quote = "\""),
                     colour_forms), call. = FALSE)
    }
    invisible(value)
}

# A title: NULL (none), one string, or an expression for plotmath.
check_title <- function(value, name = "main") {
    ok <- is.null(value) || is.expression(value) || is.call(value) || is.name(value) ||
        (is.character(value) && length(value) == 1L && !is.na(value))
    if (!ok) {
        stop(sprintf("`%s` must be a single character string, or NULL for none.", name),
             call. = FALSE)
    }
    invisible(value)
}

# How many rows to show: a whole number of at least 1, or Inf for all of `total`.
check_top <- function(top, total) {
    ok <- is.numeric(top) && length(top) == 1L && !is.na(top) && top >= 1 &&
        (is.infinite(top) || top == round(top))
    if (!ok) {
        stop("`top` must be a single whole number of at least 1, or Inf for all.",
             call. = FALSE)
    }
    min(top, total)
}

# Arguments that reach a plot through `...` must be ones it uses: a misspelt name would be
# ignored without a word.
check_plot_dots <- function(dots, known) {
    if (length(dots) == 0L) return(invisible(dots))
    labels <- names(dots) %||% rep("", length(dots))
    also <- if (length(known) == 0L) "this plot takes no further arguments" else
        paste("this plot also takes", paste0("`", known, "`", collapse = ", "))
    if (any(labels == "")) {
        stop(sprintf("Further arguments of this plot must be named; %s.", also), call. = FALSE)
    }
    unknown <- setdiff(labels, known)
    if (length(unknown) > 0L) {
        stop(sprintf("Unknown argument %s; %s.", paste0("`", unknown, "`", collapse = ", "),
                     also), call. = FALSE)
    }
    invisible(dots)
}

legend_positions <- c("bottomright", "bottom", "bottomleft", "left", "topleft", "top",
                      "topright", "right", "center")

# The arguments of plot.omrf_fit() that the other network plots pass on through `...`.
network_arguments <- c("layout", "communities", "threshold", "min_abs", "max_width",
                       "max_abs", "positive", "negative", "node_colours", "legend", "main")

# ==== Palettes ==================================================================================

# One colour, line type and point symbol per centrality measure (and for edges), the same in
# every plot: a measure keeps its colour from the centrality panels to the stability curves and
# the difference matrix. Colours from the Okabe-Ito set, which readers with colour-vision
# deficiencies can tell apart; a bridge measure takes a lighter shade of its plain one.
measure_colours <- function() {
    c(edge = "#000000", strength = "#0072B2", expected_influence = "#D55E00",
      two_step_expected_influence = "#999999", closeness = "#009E73",
      betweenness = "#CC79A7", bridge_strength = "#56B4E9",
      bridge_expected_influence = "#E69F00")
}

measure_lty <- function() {
    c(edge = "solid", strength = "dashed", expected_influence = "dotdash",
      two_step_expected_influence = "twodash", closeness = "dotted", betweenness = "longdash",
      bridge_strength = "solid", bridge_expected_influence = "dashed")
}

measure_pch <- function() {
    c(edge = 19, strength = 15, expected_influence = 17, two_step_expected_influence = 18,
      closeness = 25, betweenness = 8, bridge_strength = 4, bridge_expected_influence = 3)
}

# Fill colours of `n` communities, in the order of their levels: light enough for black labels
# inside the nodes, strong enough to mark points and label swatches in the other plots.
community_colours <- function(n) {
    grDevices::hcl.colors(max(n, 2L), "Set 3")[seq_len(n)]
}

# ==== Legends ===================================================================================

# The keys of a picture, one row per entry: the block it belongs to (`group`: "community",
# "sign", "width", "line", "ring", "measure"), that block's heading (`title`), the entry's
# `label`, and how its symbol is drawn: `fill` (a node or point fill), `colour`, `lty`, `lwd`
# and `pch`. The plots draw these rows and return them as `legend`.
key_rows <- function(group, title, label, fill = NA_character_, colour = NA_character_,
                     lty = NA_character_, lwd = NA_real_, pch = NA_real_) {
    if (length(label) == 0L) return(NULL)
    data.frame(group = group, title = title, label = label, fill = fill, colour = colour,
               lty = as.character(lty), lwd = lwd, pch = pch, stringsAsFactors = FALSE)
}

# The blocks of a network picture's legend: communities (node fills), edge sign (colours),
# line types where they carry meaning (`lines`, their types `line_lty`) and the
# predictability ring. draw_network() adds sample widths, which depend on the edges drawn.
network_key <- function(groups = NULL, fills = NULL, positive = "darkblue",
                        negative = "firebrick", sign_labels = c("positive", "negative"),
                        lines = NULL, line_lty = NULL, line_title = "Edges", ring = FALSE) {
    rbind(key_rows("community", "Community", levels(groups), fill = fills),
          key_rows("sign", "Edge sign", sign_labels, colour = c(positive, negative),
                   lty = "solid", lwd = 2.5),
          key_rows("line", line_title, lines, colour = "grey25", lty = line_lty, lwd = 1.5),
          if (ring) key_rows("ring", "Ring", "predictability",
                             fill = "grey35"))
}

# `key` with a block of sample widths on the scale `max_abs` (none without edges) after the
# sign block.
with_width_key <- function(key, max_abs, max_width, title) {
    if (is.null(max_abs) || !(max_abs > 0)) return(key)
    widths <- width_samples(max_abs, max_width)
    block <- key_rows("width", title, format(widths$value),
                      colour = with_alpha(rep("grey20", nrow(widths)), widths$alpha),
                      lty = "solid", lwd = widths$lwd)
    at <- if ("sign" %in% key$group) max(which(key$group == "sign")) else 0L
    rbind(key[seq_len(at), , drop = FALSE], block,
          key[setdiff(seq_len(nrow(key)), seq_len(at)), , drop = FALSE])
}

# Edge widths and opacities: both grow with |weight| up to `max_abs`.
edge_style <- function(size, max_abs, max_width) {
    share <- pmin(size / max_abs, 1)
    list(lwd = pmax(max_width * share, 0.4), alpha = 0.25 + 0.75 * share)
}

# Two or three round |weight| values up to `max_abs` for the width key, styled as edges.
width_samples <- function(max_abs, max_width) {
    values <- pretty(c(0, max_abs), 3)
    values <- values[values > 0 & values <= max_abs * (1 + 1e-9)]
    if (length(values) > 3L) values <- values[round(seq(1, length(values), length.out = 3L))]
    if (length(values) < 2L) values <- unique(c(values, signif(max_abs, 2)))
    style <- edge_style(values, max_abs, max_width)
    data.frame(value = values, lwd = style$lwd, alpha = style$alpha)
}

# Size in inches of a key drawn by draw_key() at `cex`.
key_size <- function(key, cex = 0.85) {
    if (is.null(key) || nrow(key) == 0L) return(c(0, 0))
    text <- c(key$label, unique(key$title))
    width <- max(graphics::strwidth(text, units = "inches", cex = cex)) + 0.55
    line <- 1.45 * graphics::strheight("Mg", units = "inches", cex = cex)
    blocks <- length(unique(key$group))
    c(width, line * (nrow(key) + blocks) + 0.6 * line * (blocks - 1L))
}

# The character size at which `key` fits `height` inches (at most 0.85).
key_cex <- function(key, height) {
    cex <- 0.85
    while (cex > 0.5 && key_size(key, cex)[2] > height) cex <- cex - 0.05
    cex
}

# Draws `key` block by block from (`left`, `top`) in user coordinates: each block's heading,
# then its entries, a symbol to the left of each label.
draw_key <- function(key, left, top, cex = 0.85) {
    if (is.null(key) || nrow(key) == 0L) return(invisible())
    inch <- c(graphics::xinch(1), graphics::yinch(1))
    line <- 1.45 * graphics::strheight("Mg", units = "inches", cex = cex) * inch[2]
    symbol <- 0.35 * inch[1]
    y <- top - line / 2
    for (group in unique(key$group)) {
        rows <- key[key$group == group, , drop = FALSE]
        graphics::text(left, y, rows$title[1], adj = c(0, 0.5), cex = cex, font = 2, xpd = NA)
        y <- y - line
        for (k in seq_len(nrow(rows))) {
            row <- rows[k, ]
            centre <- left + symbol / 2
            if (group == "ring") {
                draw_ring(centre, y, 0.33 * line, 0.45 * line, 0.7, row$fill)
            } else if (!is.na(row$pch)) {
                graphics::points(centre, y, pch = row$pch, col = row$colour, bg = row$fill,
                                 cex = 1.1 * cex, xpd = NA)
            } else if (!is.na(row$fill)) {
                graphics::symbols(centre, y, circles = 0.32 * line, inches = FALSE, add = TRUE,
                                  bg = row$fill, fg = "grey30", xpd = NA)
            } else {
                graphics::segments(left, y, left + symbol, y, col = row$colour, lty = row$lty,
                                   lwd = row$lwd, lend = 1, xpd = NA)
            }
            graphics::text(left + symbol + 0.1 * inch[1], y, row$label, adj = c(0, 0.5),
                           cex = cex, xpd = NA)
            y <- y - line
        }
        y <- y - 0.6 * line
    }
    invisible()
}

# A ring from radius `inner` to `outer` around (x, y): light all round, filled with `fill`
# clockwise from the top over the share `value`.
draw_ring <- function(x, y, inner, outer, value, fill = "grey35") {
    full <- seq(0, 2 * pi, length.out = 97L)
    graphics::polygon(c(x + outer * cos(full), x + inner * cos(rev(full))),
                      c(y + outer * sin(full), y + inner * sin(rev(full))),
                      col = "grey88", border = NA, xpd = NA)
    if (is.finite(value) && value > 0) {
        angle <- pi / 2 - seq(0, 2 * pi * min(value, 1), length.out = 97L)
        graphics::polygon(c(x + outer * cos(angle), x + inner * cos(rev(angle))),
                          c(y + outer * sin(angle), y + inner * sin(rev(angle))),
                          col = fill, border = NA, xpd = NA)
    }
    graphics::symbols(c(x, x), c(y, y), circles = c(inner, outer), inches = FALSE, add = TRUE,
                      fg = "grey45", lwd = 0.5, xpd = NA)
}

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

# ==== Layouts ===================================================================================

#' Layout of a network for plotting
#'
#' Node positions for the network plots: `"spring"`, a force-directed layout
#' (Fruchterman-Reingold: every pair of nodes repels, every edge attracts in proportion to its
#' absolute interaction) started from the circle and cooled over a fixed number of
#' iterations, so the same network always gets the same picture; or `"circle"`. Parts of
#' the network with no edge between them are laid out side by side. The spring layout then
#' spreads the nodes so that none overlaps another and, where it can, none sits on a strong
#' edge it does not join. Pass the result (or the value of a network plot) as `layout` to
#' draw two networks on the same positions.
#'
#' Every object of one analysis gets the same layout: that of the fit's network, also for
#' posterior draws, a selection or a bootstrap of that fit, so their plots place the items
#' identically.
#'
#' @param x An `"omrf_fit"`, `"omrf_samples"`, `"omrf_bootstrap"` or `"omrf_selection"`
#'   object, or a symmetric matrix of interactions.
#' @param method `"spring"` or `"circle"`.
#' @param iterations Iterations of the spring layout (at most 100,000; a few hundred settle
#'   it).
#' @return A p x 2 matrix of positions, each column spanning -1 to 1, row names the items.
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
    network_layout(layout_weights(x), method, iterations)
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

# The layout argument of the plots (a method name, a p x 2 matrix of positions or the value of
# a network plot) as positions in the layout frame; a method lays out `weights`.
resolve_layout <- function(layout, weights) {
    network_layout(weights, check_layout(layout, weights))
}

# The layout argument checked: one method name, or the positions in the items' order (matched
# by row name when they have the items' names).
check_layout <- function(layout, weights) {
    p <- nrow(weights)
    # The value of a network plot carries its layout.
    if (is.list(layout) && !is.data.frame(layout) && is.matrix(layout$layout)) {
        layout <- layout$layout
    }
    if (is.numeric(layout) && is.matrix(layout)) {
        if (nrow(layout) != p || ncol(layout) != 2L || !all(is.finite(layout))) {
            layout_error(p)
        }
        if (!is.null(rownames(layout)) && setequal(rownames(layout), rownames(weights))) {
            layout <- layout[rownames(weights), , drop = FALSE]
        }
        return(layout)
    }
    if (identical(layout, c("spring", "circle"))) return("spring")
    if (!is.character(layout) || length(layout) != 1L || !layout %in% c("spring", "circle")) {
        layout_error(p)
    }
    layout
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
#' @param layout `"spring"` (default), `"circle"`, a p x 2 matrix of positions such as one
#'   of [omrf_layout()], or the value of an earlier network plot: the way to draw two
#'   networks on the same layout. The default is the layout of the fit's network, which the
#'   plots of draws, selections and bootstraps of the fit share.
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
#' @param node_colours Fill colours of the nodes, one per community (without communities: one
#'   colour, or one per item); by default a qualitative palette.
#' @param legend Draw a legend to the right of the network: the communities, the edge signs,
#'   sample edge widths with the absolute interaction each stands for, and the ring.
#' @param main Title.
#' @param min_abs Older name of `threshold`.
#' @param predictability Draw each item's predictability ([omrf_predictability()]: the
#'   share of observations whose category the other items predict correctly, `accuracy`) as a
#'   ring around its node, filled clockwise from the top.
#' @param ... Not used; a name not among the arguments is an error.
#' @return Invisibly, the picture's geometry in the plot's coordinates: `nodes`, a data frame
#'   (`name`, `x`, `y`, `radius`); `edges`, a data frame (`from`, `to`, `weight`, and `path`,
#'   a list of two-column matrices of points along each drawn line, straight or bent around
#'   the nodes it does not join); and `layout`, the p x 2 positions, to pass as `layout` to
#'   another plot. `nodes` also gives each node's `community` (`NA` without communities) and
#'   fill `colour`, and with `predictability = TRUE` its `predictability`. `legend` holds the
#'   legend's entries, a data frame (`group`: `"community"`, `"sign"`, `"width"`, `"line"`
#'   or `"ring"`; `title`, `label`, and the symbol's `fill`, `colour`, `lty`, `lwd`, `pch`),
#'   or `NULL` without a legend.
#' @seealso [omrf_layout()], [as_qgraph()], [omrf_centrality()]
#' @examples
#' sigma <- matrix(0, 6, 6)
#' sigma[cbind(c(1, 2, 4, 5, 3), c(2, 3, 5, 6, 4))] <- c(0.8, 0.6, 0.7, 0.5, -0.3)
#' sigma <- sigma + t(sigma)
#' fit <- omrf_fit(omrf_simulate(400, sigma, matrix(0, 6, 2), iter = 50, seed = 1))
#' picture <- plot(fit, communities = c(1, 1, 1, 2, 2, 2))
#' picture$nodes
#' plot(fit, layout = picture, which = "significant", main = "Significant edges")
#' @export
plot.omrf_fit <- function(x, layout = c("spring", "circle"), communities = NULL,
                          which = c("all", "significant", "selected"), threshold = 0,
                          level = 0.95, selection = NULL, max_width = 6, max_abs = NULL,
                          positive = "darkblue", negative = "firebrick", node_colours = NULL,
                          legend = TRUE, main = "Estimated network", min_abs = NULL, ...,
                          predictability = FALSE) {
    check_plot_dots(list(...), character(0))
    if (!is.logical(predictability) || length(predictability) != 1L || is.na(predictability)) {
        stop("`predictability` must be TRUE or FALSE.", call. = FALSE)
    }
    ring <- if (predictability) omrf_predictability(x)$accuracy
    which <- match_choice(which, c("all", "significant", "selected"), "which")
    check_level(level)
    # A selection is checked even when it is not used, so a wrong one is not silently dropped.
    if (!is.null(selection)) selected_edges(selection, x)
    significant <- if (which == "significant") {
        table <- summary(x, level = level)$coefficients
        interval_excludes_zero(table$lower, table$upper, rownames(table), x$data)
    }
    selected <- if (which == "selected") selected_edges(selection, x) else NULL
    plot_network(x$interactions, layout, communities, which, threshold %||% 0, min_abs,
                 significant, selected, max_width, max_abs, positive, negative, node_colours,
                 legend, main, level, ring = ring)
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
    local_par(mai = c(0.9, max(0.8, width), 0.8, 0.3))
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
    # Labels no taller than their rows, and every one drawn: axis() would otherwise leave out
    # labels that overlap, and the rest then seem to name other rows.
    row_height <- graphics::par("pin")[2] / count
    cex <- min(cex, 0.8 * row_height / graphics::strheight("M", units = "inches", cex = 1))
    graphics::axis(2, at = rows, labels = labels, las = 1, cex.axis = cex, tick = FALSE,
                   line = -0.5, gap.axis = -1)
    graphics::box()
    graphics::title(main = main, xlab = xlab)
    if (!is.null(sub)) graphics::mtext(sub, side = 3, line = 0.3, cex = 0.8)
    invisible(c(cex = cex, row_height = row_height))
}

# Rows to show: `pars` (checked), or the interactions, ordered and cut to the `top` largest.
interval_rows <- function(table, pars, top, order, interactions) {
    if (!is.null(pars)) {
        if (!is.character(pars) || length(pars) == 0L || !all(pars %in% rownames(table))) {
            stop(sprintf("`pars` must name parameters of coef(), e.g. \"%s\".",
                         rownames(table)[1]), call. = FALSE)
        }
        table <- table[unique(pars), , drop = FALSE]
    } else {
        table <- table[interactions, , drop = FALSE]
    }
    total <- nrow(table)
    top <- if (is.null(top)) {
        if (is.null(pars) && total > 60L) 40L else total
    } else check_top(top, total)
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
#' @param top Show the `top` parameters with the largest absolute estimates (`Inf` for all).
#' @param order Order of the rows: by `"estimate"`, by absolute estimate (`"abs"`), or as in
#'   `coef()` (`"name"`).
#' @param level Level of the percentile intervals.
#' @param main Title.
#' @param ... For `"centrality"`, arguments of [omrf_centrality()] (`measures`,
#'   `communities`); for `"network"`, arguments of [plot.omrf_fit()]; for a case-dropping
#'   bootstrap, arguments of [omrf_stability()] and of [plot.omrf_stability()] (`colours`,
#'   `legend`). Any other name is an error.
#' @return `type = "network"`: the picture's geometry, invisibly, as for [plot.omrf_fit()];
#'   otherwise `x`, invisibly.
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
    dots <- list(...)
    check_title(main)
    if (inherits(x, "omrf_case_drop")) {
        drawing <- c("colours", "legend")
        check_plot_dots(dots, c(setdiff(names(formals(omrf_stability)), "x"), drawing))
        stability <- do.call(omrf_stability, c(list(x), dots[setdiff(names(dots), drawing)]))
        do.call(plot, c(list(stability, main = main %||% "Correlation stability"),
                        dots[intersect(names(dots), drawing)]))
        return(invisible(x))
    }
    type <- match_choice(type, c("intervals", "centrality", "network"), "type")
    order <- match_choice(order, c("estimate", "abs", "name"), "order")
    check_level(level)
    if (!is.null(top)) check_top(top, Inf)
    check_plot_dots(dots, switch(type, intervals = character(0),
                                 centrality = c("measures", "communities"),
                                 network = setdiff(network_arguments, "main")))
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
        return(invisible(network_dots(weights, list(...), which = "significant",
                                      significant = significant, level = level,
                                      main = main %||% "Edges whose bootstrap interval excludes 0")))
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

# ==== Centrality ================================================================================

#' Plot centralities
#'
#' One panel per measure, the items in rows (the same order in every panel: by the first
#' measure), each value as a point with its interval when the centralities come from draws or
#' replicates. Each measure has its own colour and symbol, the same in every plot of the
#' package (stability, difference matrices). With communities, a swatch of each item's
#' community colour (as its node in the network plots) stands before its label, with a legend
#' below the panels.
#'
#' @param x An `"omrf_centrality"` object from [omrf_centrality()].
#' @param measures Measures to draw (default: all in `x`).
#' @param order `"estimate"` (by the first measure) or `"name"`.
#' @param main Title.
#' @param communities Item groups marking the labels (as in [omrf_centrality()]); by default
#'   those the centralities were computed with, if any.
#' @param ... Not used; a name not among the arguments is an error.
#' @return `x`, invisibly.
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' sigma[2, 3] <- sigma[3, 2] <- 0.4
#' fit <- omrf_fit(omrf_simulate(300, sigma, matrix(0, 4, 1), iter = 50, seed = 1))
#' plot(omrf_centrality(fit))
#' plot(omrf_centrality(fit), communities = c("a", "a", "b", "b"))
#' @export
plot.omrf_centrality <- function(x, measures = attr(x, "measures"),
                                 order = c("estimate", "name"), main = "Centrality", ...,
                                 communities = attr(x, "communities")) {
    check_plot_dots(list(...), character(0))
    order <- match_choice(order, c("estimate", "name"), "order")
    check_title(main)
    available <- attr(x, "measures")
    if (!is.character(measures) || length(measures) == 0L || !all(measures %in% available)) {
        stop(sprintf("`measures` must name measures of `x`: %s.",
                     paste(available, collapse = ", ")), call. = FALSE)
    }
    measures <- unique(measures)
    items <- rownames(x)
    groups <- check_communities(communities, items)
    key <- centrality_key(measures, groups)
    fills <- key$fill[key$group == "community"]
    rows <- if (order == "estimate") base::order(x[[measures[1]]]) else rev(seq_along(items))
    count <- length(items)
    cex <- max(0.4, min(0.8, 30 / count))
    swatch <- if (is.null(groups)) 0 else 0.16
    width <- max(graphics::strwidth(items, units = "inches", cex = cex)) + 0.25 + swatch
    bottom <- if (is.null(groups)) 0 else 0.35
    saved <- local_par(mfrow = c(1L, length(measures)), omi = c(bottom, width, 0.45, 0),
                       mai = c(0.5, 0.06, 0.3, 0.1), layout = TRUE)
    colours <- key$colour[key$group == "measure"]
    symbols <- key$pch[key$group == "measure"]
    for (k in seq_along(measures)) {
        measure <- measures[k]
        value <- x[[measure]][rows]
        lower <- x[[paste0(measure, "_lower")]][rows]
        upper <- x[[paste0(measure, "_upper")]][rows]
        range <- range(c(value, lower, upper), na.rm = TRUE, finite = TRUE)
        # Room for the symbols at either end, clear of the box.
        range <- range + c(-1, 1) * 0.04 * max(diff(range), 1e-8)
        graphics::plot.new()
        graphics::plot.window(xlim = range, ylim = c(0.5, count + 0.5))
        graphics::abline(h = seq_len(count), col = "grey92")
        if (!is.null(lower)) {
            graphics::segments(lower, seq_len(count), upper, seq_len(count), lwd = 2,
                               col = with_alpha(rep(colours[k], count), 0.45))
        }
        graphics::points(value, seq_len(count), pch = symbols[k], col = colours[k],
                         bg = colours[k], cex = 0.8)
        graphics::axis(1, cex.axis = 0.75)
        if (k == 1L) {
            # Labels drawn by hand, so that a community swatch fits between them and the
            # panel.
            left <- graphics::par("usr")[1]
            step <- graphics::xinch(1)
            graphics::text(left - (0.12 + swatch) * step, seq_len(count), items[rows],
                           adj = c(1, 0.5), cex = cex, xpd = NA)
            if (!is.null(groups)) {
                graphics::points(rep(left - 0.12 * step, count), seq_len(count), pch = 22,
                                 bg = fills[as.integer(groups)[rows]], col = "grey30",
                                 cex = 1.3 * cex, xpd = NA)
            }
        }
        graphics::box()
        # A long name shrinks to its panel's width rather than run into the next.
        name <- gsub("_", " ", measure)
        fit <- 0.95 * graphics::par("pin")[1] /
            graphics::strwidth(name, units = "inches", cex = 1)
        graphics::title(main = name, cex.main = min(0.9, fit),
                        font.main = 1, col.main = colours[k])
    }
    level <- attr(x, "level")
    note <- if (attr(x, "source") == "estimate") "" else
        sprintf(" (%s intervals from %s)", format_percent(level),
                if (attr(x, "source") == "draws") "posterior draws" else "bootstrap replicates")
    graphics::mtext(paste0(main, note), side = 3, outer = TRUE, line = 0.8, font = 2)
    if (!is.null(groups)) {
        graphics::par(fig = c(0, 1, 0, 1), omi = c(0, 0, 0, 0), mai = c(0, 0, 0, 0),
                      new = TRUE, cex = saved$cex)
        graphics::plot.new()
        graphics::legend("bottom", legend = levels(groups), pch = 22, pt.bg = fills,
                         col = "grey30", pt.cex = 1.4, horiz = TRUE, bty = "n", cex = 0.8,
                         xpd = NA)
    }
    invisible(x)
}

# The keys of a centrality plot: the measures' colours and symbols, and the communities' fills.
centrality_key <- function(measures, groups = NULL) {
    rbind(key_rows("measure", "Measure", gsub("_", " ", measures),
                   fill = unname(measure_colours()[measures]),
                   colour = unname(measure_colours()[measures]),
                   pch = unname(measure_pch()[measures])),
          if (!is.null(groups)) {
              key_rows("community", "Community", levels(groups),
                       fill = community_colours(nlevels(groups)), colour = "grey30", pch = 22)
          })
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
#' @param top,order For `"intervals"`: as in [plot.omrf_bootstrap()] (`top = Inf` for all).
#' @param level Level of the intervals for `"intervals"`, `"centrality"` and
#'   `"network"`.
#' @param ... For `"network"`, arguments of [plot.omrf_fit()] (with `which` `"all"` or
#'   `"significant"`); for `"centrality"`, arguments of [omrf_centrality()] (`measures`,
#'   `communities`). Any other name is an error.
#' @return `type = "network"`: the picture's geometry, invisibly, as for [plot.omrf_fit()]
#'   (laid out as the fit's network); otherwise `x`, invisibly.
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
    if (!is.null(top)) check_top(top, Inf)
    check_plot_dots(list(...), switch(type, network = c(network_arguments, "which"),
                                      centrality = c("measures", "communities"),
                                      character(0)))
    if (type == "network") {
        dots <- list(...)
        which <- match_choice(dots$which %||% "all", c("all", "significant"), "which")
        dots$which <- NULL
        significant <- if (which == "significant") {
            limits <- draw_limits(as.matrix(x), level)
            interval_excludes_zero(limits[1, ], limits[2, ], colnames(limits), x$data)
        }
        # Laid out as the fit's network, so that it sits beside the fit's picture.
        return(invisible(network_dots(network_weights(x), dots, which, significant, level,
                                      main = "Posterior-mean network",
                                      basis = layout_weights(x))))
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
    local_par(mfrow = c(rows, min(2L, length(pars))), mar = c(4, 4, 2, 1),
              oma = c(if (chains > 1L) 1.5 else 0, 0, 0, 0), layout = TRUE)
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
