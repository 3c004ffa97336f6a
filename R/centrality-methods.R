# Methods of item centralities: print, summary, conversion and plot.

#' Print, summarise and convert item centralities
#'
#' `print()` shows the `top` items with the largest value of the first measure, estimates
#' only. `summary()` gives the long table, one row per item and measure, with the interval
#' when there is one; `as.data.frame()` the result as a plain data frame with the item names
#' in a first column `variable`; `coef()` the estimates alone, as a matrix.
#'
#' @param x,object An `"omrf_centrality"` object from [omrf_centrality()] (or its summary,
#'   for `print`).
#' @param digits Significant digits.
#' @param top Number of items `print()` lists.
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored.
#' @return `print()`: `x`, invisibly. `summary()`: a data frame (also of class
#'   `"summary.omrf_centrality"`) with columns `variable`, `measure`, `estimate`, `lower`,
#'   `upper` (`NA` without draws or replicates). `as.data.frame()`: a data frame.
#'   `coef()`: a numeric matrix with one row per item and one column per measure, named by
#'   them.
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' sigma[3, 4] <- sigma[4, 3] <- 0.3
#' fit <- omrf_fit(omrf_simulate(400, sigma, matrix(0, 4, 2), iter = 50, seed = 1))
#' centrality <- omrf_centrality(fit)
#' centrality
#' summary(centrality)
#' as.data.frame(centrality)
#' coef(centrality)
#' @name omrf_centrality_methods
NULL

#' @rdname omrf_centrality_methods
#' @export
print.omrf_centrality <- function(x, digits = 3, top = 10L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    measures <- intersect(attr(x, "measures") %||% names(x), names(x))
    if (length(measures) == 0L) return(invisible(NextMethod()))
    source <- attr(x, "source") %||% "estimate"
    cat(sprintf("Centrality of %d items, %d measure(s)%s\n", nrow(x), length(measures),
                if (source == "estimate") "" else
                    sprintf("; %s intervals over %s: summary(x)",
                            format_percent(attr(x, "level")), source)))
    table <- as.data.frame(unclass(x)[measures], optional = TRUE, row.names = rownames(x))
    if (nrow(table) > 0L) {
        order <- order(-table[[measures[1]]])
        cat(sprintf("Items by %s (%d of %d):\n", gsub("_", " ", measures[1]),
                    min(top, nrow(table)), nrow(table)))
        print_rows(table[order, , drop = FALSE], digits, top, "")
    }
    cat("Every item and measure: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

#' @rdname omrf_centrality_methods
#' @export
summary.omrf_centrality <- function(object, ...) {
    measures <- intersect(attr(object, "measures") %||% names(object), names(object))
    column <- function(name) {
        if (name %in% names(object)) object[[name]] else rep(NA_real_, nrow(object))
    }
    rows <- lapply(measures, function(measure) {
        data.frame(variable = rownames(object), measure = measure,
                   estimate = column(measure), lower = column(paste0(measure, "_lower")),
                   upper = column(paste0(measure, "_upper")), stringsAsFactors = FALSE)
    })
    out <- do.call(rbind, c(rows, list(make.row.names = FALSE)))
    structure(out, class = c("summary.omrf_centrality", "data.frame"),
              level = attr(object, "level"), source = attr(object, "source"))
}

#' @rdname omrf_centrality_methods
#' @export
print.summary.omrf_centrality <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    source <- attr(x, "source") %||% "estimate"
    cat(sprintf("Centrality of %d items on %d measure(s)%s\n", length(unique(x$variable)),
                length(unique(x$measure)),
                if (source == "estimate") "" else
                    sprintf("; %s intervals over %s", format_percent(attr(x, "level")),
                            source)))
    print_summary_rows(x, digits, max_rows, row.names = FALSE)
}

#' @rdname omrf_centrality_methods
#' @export
as.data.frame.omrf_centrality <- function(x, row.names = NULL, optional = FALSE, ...) {
    table <- x
    attributes(table)[c("level", "measures", "source", "communities")] <- NULL
    class(table) <- "data.frame"
    with_name_column(table, "variable")
}

#' @rdname omrf_centrality_methods
#' @export
coef.omrf_centrality <- function(object, ...) {
    measures <- intersect(attr(object, "measures") %||% names(object), names(object))
    values <- unclass(object)[measures]
    matrix(unlist(values, use.names = FALSE), nrow(object), length(measures),
           dimnames = list(rownames(object), measures))
}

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
