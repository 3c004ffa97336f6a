# The drawing engine every plot uses: graphics parameters put back on exit, checks of the plots'
# arguments, palettes, legends and intervals of many parameters. Each plot method sits beside
# its class; the network plots share R/plots-network.R.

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
