# Difference tests between edges or between items' centralities, from bootstrap replicates or
# posterior draws: the interval of every pairwise difference, shown as a matrix.

#' Which edges or centralities differ from each other
#'
#' For every pair of edges (interactions), or every pair of items on one centrality measure,
#' the difference of the two values computed on each bootstrap replicate or posterior draw,
#' and its percentile interval at `level`. Two values are said to differ when that interval
#' excludes zero (the bootstrapped difference test of Epskamp, Borsboom and Fried, 2018). No
#' correction is made for the number of pairs tested: read the matrix as a description of
#' the ordering, not as a set of confirmed differences.
#'
#' @param x An `"omrf_bootstrap"` (nonparametric or parametric) or `"omrf_samples"` object;
#'   for `print`, the `"omrf_difference"` result.
#' @param statistic `"edge"` or a centrality measure of [omrf_centrality()].
#' @param level Level of the intervals.
#' @param pars For edges, the interactions to compare (names as in `coef()`, such as
#'   `"A1--A2"`); for a centrality, the items. By default all items, and for edges the
#'   `top` largest absolute estimates.
#' @param top For edges without `pars`: how many of the strongest edges to compare.
#' @param communities Item groups, for the bridge measures (as in [omrf_centrality()]).
#' @return An object of class `"omrf_difference"`: a list with `table` (a data frame, one
#'   row per pair: `first`, `second`, `difference` (estimate of first minus second), `lower`,
#'   `upper`, `differs`), `estimate` (the values compared, named), `differs` (a logical
#'   square matrix), `statistic`, `level` and `source`.
#' @references Epskamp, S., Borsboom, D. and Fried, E. I. (2018). Estimating psychological
#'   networks and their accuracy: a tutorial paper. *Behavior Research Methods*, 50,
#'   195-212.
#' @seealso [plot.omrf_difference()], [omrf_centrality()]
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 1
#' sigma[2, 3] <- sigma[3, 2] <- 0.3
#' sigma[3, 4] <- sigma[4, 3] <- 0.3
#' fit <- omrf_fit(omrf_simulate(400, sigma, matrix(0, 4, 1), iter = 50, seed = 1))
#' boot <- omrf_bootstrap(fit, B = 50, seed = 2)
#' strength <- omrf_difference(boot, "strength")
#' strength
#' summary(strength)
#' plot(strength)
#' plot(omrf_difference(boot, "edge"))
#' @export
omrf_difference <- function(x, statistic = "edge", level = 0.95, pars = NULL, top = 30L,
                            communities = NULL) {
    if (!inherits(x, c("omrf_bootstrap", "omrf_samples"))) {
        stop("`x` must be an omrf_bootstrap() or omrf_sample() result.", call. = FALSE)
    }
    if (inherits(x, "omrf_case_drop")) {
        stop(paste("`x` is a case-dropping bootstrap, whose subsets are smaller than the data:",
                   "use a nonparametric bootstrap for difference tests."), call. = FALSE)
    }
    if (!is.character(statistic) || length(statistic) != 1L ||
        !statistic %in% c("edge", all_measures)) {
        stop(sprintf("`statistic` must be \"edge\" or one of %s.",
                     paste0("\"", all_measures, "\"", collapse = ", ")), call. = FALSE)
    }
    check_level(level)
    draws <- interaction_draws(x)
    variables <- attr(draws, "variables")
    full <- network_weights(x)
    if (statistic == "edge") {
        values <- unname(draws)
        colnames(values) <- pair_names(variables)
        estimate <- stats::setNames(matrix_to_pairs(full), colnames(values))
        chosen <- difference_columns(estimate, pars, top, "interactions")
    } else {
        request <- centrality_request(statistic, communities, variables, default = FALSE)
        values <- matrix(centrality_draws(draws, request)[, , statistic], nrow = nrow(draws),
                         dimnames = list(NULL, variables))
        estimate <- node_centrality(full, request)[, statistic]
        chosen <- difference_columns(estimate, pars, NULL, "items")
    }
    if (inherits(x, "omrf_samples")) estimate <- colMeans(values)
    difference_result(values[, chosen, drop = FALSE], estimate[chosen], statistic, level,
                      if (inherits(x, "omrf_samples")) "draws" else "replicates")
}

difference_columns <- function(estimate, pars, top, what) {
    if (length(estimate) < 2L) {
        stop(sprintf("`x` has a single %s (%s), so there is no pair to compare; differences need at least two.",
                     sub("s$", "", what), names(estimate)[1]), call. = FALSE)
    }
    if (!is.null(pars)) {
        if (!is.character(pars) || length(unique(pars)) < 2L || anyNA(pars) ||
            !all(pars %in% names(estimate))) {
            stop(sprintf("`pars` must name at least two different %s of `x`, e.g. \"%s\".",
                         what, names(estimate)[1]), call. = FALSE)
        }
        return(unique(pars))
    }
    if (is.null(top)) return(names(estimate))
    top <- check_count(top, "top", minimum = 2L)
    names(estimate)[order(-abs(estimate))][seq_len(min(top, length(estimate)))]
}

difference_result <- function(values, estimate, statistic, level, source) {
    k <- ncol(values)
    pairs <- which(upper.tri(diag(k)), arr.ind = TRUE)
    probs <- c((1 - level) / 2, 1 - (1 - level) / 2)
    differences <- values[, pairs[, "row"], drop = FALSE] - values[, pairs[, "col"], drop = FALSE]
    limits <- apply(differences, 2, stats::quantile, probs = probs, names = FALSE)
    names <- colnames(values)
    differs <- limits[1, ] > 0 | limits[2, ] < 0
    table <- data.frame(first = names[pairs[, "row"]], second = names[pairs[, "col"]],
                        difference = unname(estimate[pairs[, "row"]] - estimate[pairs[, "col"]]),
                        lower = limits[1, ], upper = limits[2, ], differs = differs)
    square <- matrix(FALSE, k, k, dimnames = list(names, names))
    square[pairs] <- differs
    square <- square | t(square)
    out <- structure(list(table = table, estimate = estimate, differs = square,
                          statistic = statistic, level = level, source = source),
                     class = "omrf_difference")
    validate_omrf_difference(out)
}

validate_omrf_difference <- function(x) {
    validate_object(x, "omrf_difference", c("table", "estimate", "differs", "statistic"),
                    function(x) {
        k <- length(x$estimate)
        list("`table` has a row per pair of the estimates" =
                 is.data.frame(x$table) && nrow(x$table) == k * (k - 1L) / 2L,
             "`differs` is a square over the estimates" = identical(dim(x$differs), c(k, k)))
    })
}

#' @rdname omrf_difference
#' @param digits Significant digits.
#' @param max_rows Largest number of differing pairs `print()` lists (`Inf` for all).
#' @param object An `"omrf_difference"` object, for `summary()` and `coef()`.
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored.
#' @details `summary()` gives `table` (also of class `"summary.omrf_difference"`, printed
#'   in part), `as.data.frame()` the same table as a plain data frame, `coef()` the values
#'   compared.
#' @export
print.omrf_difference <- function(x, digits = 3, max_rows = 10L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    cat(sprintf("Pairwise differences of %s: %s intervals from %s; %d of %d pairs differ\n",
                difference_label(x), format_percent(x$level), x$source, sum(x$table$differs),
                nrow(x$table)))
    shown <- x$table[x$table$differs, , drop = FALSE]
    if (nrow(shown) > 0L) {
        shown$differs <- NULL
        cat(sprintf("Largest differences (%d of %d):\n", min(max_rows, nrow(shown)),
                    nrow(shown)))
        print_rows(shown[order(-abs(shown$difference)), , drop = FALSE], digits, max_rows,
                   "", row.names = FALSE)
    }
    cat("Every pair: summary(x) or as.data.frame(x); the values compared: coef(x).\n")
    invisible(x)
}

difference_label <- function(x) {
    if (x$statistic == "edge") "edges" else gsub("_", " ", x$statistic)
}

#' @rdname omrf_difference
#' @export
summary.omrf_difference <- function(object, ...) {
    structure(object$table, class = c("summary.omrf_difference", "data.frame"),
              statistic = object$statistic, level = object$level)
}

#' @rdname omrf_difference
#' @export
print.summary.omrf_difference <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    cat(sprintf("Pairwise differences of %s (%s intervals): %d of %d pairs differ\n",
                difference_label(attributes(x)), format_percent(attr(x, "level")),
                sum(x$differs), nrow(x)))
    print_summary_rows(x, digits, max_rows, row.names = FALSE)
}

#' @rdname omrf_difference
#' @export
as.data.frame.omrf_difference <- function(x, row.names = NULL, optional = FALSE, ...) {
    x$table
}

#' @rdname omrf_difference
#' @export
coef.omrf_difference <- function(object, ...) object$estimate

#' Plot pairwise difference tests
#'
#' The usual difference matrix: the values compared in rows and columns, ordered by
#' estimate; a dark cell where two values differ (their difference's interval excludes zero)
#' and a light one where they do not; the diagonal shows each value, shaded by size (for
#' edges, coloured by sign as in the network plots; for a centrality, in the measure's colour
#' of every plot of the package). A key at the right explains the cells. The values are
#' printed in the diagonal cells at a size that fits them, or left out (the subtitle says so)
#' when the cells are too small to hold them legibly.
#'
#' @param x An `"omrf_difference"` object from [omrf_difference()].
#' @param main Title.
#' @param communities For a centrality, item groups (as in [omrf_centrality()]): a swatch of
#'   each item's community colour marks its labels, with a key.
#' @param ... Not used; a name not among the arguments is an error.
#' @return `x`, invisibly, with an attribute `"picture"`: a list with `labels` (a data frame
#'   of the row and column labels: `text`, `x`, `y`, `cex`, `side`), `values` (the diagonal's
#'   printed values: `text`, `x`, `y`, `cex`; no rows when left out) and `legend` (the keys
#'   drawn, as the `legend` of [plot.omrf_fit()]), in the plot's coordinates (one unit per
#'   cell, the cells spanning 0.5 to k + 0.5), and `mai`, the margins that placed the cells.
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 1
#' sigma[2, 3] <- sigma[3, 2] <- 0.3
#' fit <- omrf_fit(omrf_simulate(300, sigma, matrix(0, 4, 1), iter = 50, seed = 1))
#' plot(omrf_difference(omrf_bootstrap(fit, B = 30, seed = 2), "strength"))
#' @export
plot.omrf_difference <- function(x, main = NULL, ..., communities = NULL) {
    check_plot_dots(list(...), character(0))
    check_title(main)
    order <- order(x$estimate)
    names <- names(x$estimate)[order]
    k <- length(names)
    groups <- if (!is.null(communities)) {
        if (x$statistic == "edge") {
            stop("`communities` marks items; this matrix compares edges.", call. = FALSE)
        }
        check_communities(communities, names(x$estimate))[names]
    }
    differs <- x$differs[names, names, drop = FALSE]
    value <- x$estimate[order]
    scale <- max(abs(value))
    shade <- if (scale > 0) abs(value) / scale else rep(0, k)
    edge <- x$statistic == "edge"
    hue <- if (edge) ifelse(value >= 0, "darkblue", "firebrick") else
        rep(measure_colours()[[x$statistic]], k)
    fill <- with_alpha(hue, 0.15 + 0.6 * shade)
    fills <- if (!is.null(groups)) community_colours(nlevels(groups))
    key <- rbind(
        key_rows("cell", "Cells", c("interval excludes 0", "interval covers 0"),
                 fill = c("grey15", "grey88"), colour = "grey60", pch = 22),
        key_rows("diagonal", "Diagonal: value",
                 if (edge) c("positive edge", "negative edge") else
                     paste(gsub("_", " ", x$statistic), "(shade: size)"),
                 fill = if (edge) with_alpha(c("darkblue", "firebrick"), 0.6) else
                     with_alpha(hue[1], 0.6), colour = "grey60", pch = 22),
        if (!is.null(groups)) key_rows("community", "Community", levels(groups), fill = fills,
                                       colour = "grey30", pch = 22))
    local_par(mai = c(0, 0, 0, 0))
    shape <- difference_layout(names, key, swatch = !is.null(groups))
    graphics::par(mai = shape$mai)
    graphics::plot.new()
    graphics::plot.window(xlim = c(0.5, k + 0.5), ylim = c(0.5, k + 0.5), xaxs = "i",
                          yaxs = "i")
    cells <- which(row(differs) != col(differs), arr.ind = TRUE)
    graphics::rect(cells[, 2] - 0.5, cells[, 1] - 0.5, cells[, 2] + 0.5, cells[, 1] + 0.5,
                   col = ifelse(differs[cells], "grey15", "grey88"), border = "white")
    graphics::rect(seq_len(k) - 0.5, seq_len(k) - 0.5, seq_len(k) + 0.5, seq_len(k) + 0.5,
                   col = fill, border = "white")
    # Labels beside the cells, inside the figure: the margins were sized from their widths.
    step <- graphics::xinch(1)
    offset <- (0.08 + if (is.null(groups)) 0 else 0.16) * step
    graphics::text(0.5 - offset, seq_len(k), names, adj = c(1, 0.5), cex = shape$cex,
                   xpd = NA)
    graphics::text(seq_len(k), 0.5 - offset, names, adj = c(1, 0.5), srt = 90,
                   cex = shape$cex, xpd = NA)
    if (!is.null(groups)) {
        swatch <- fills[as.integer(groups)]
        graphics::points(rep(0.5 - 0.1 * step, k), seq_len(k), pch = 22, bg = swatch,
                         col = "grey30", cex = 1.2 * shape$cex, xpd = NA)
        graphics::points(seq_len(k), rep(0.5 - 0.1 * step, k), pch = 22, bg = swatch,
                         col = "grey30", cex = 1.2 * shape$cex, xpd = NA)
    }
    text <- format(round(value, 2), nsmall = 2)
    value_cex <- fitting_cex(text, 0.85, 0.6)
    if (value_cex >= 0.35) {
        graphics::text(seq_len(k), seq_len(k), text, cex = value_cex)
    }
    label <- if (edge) "edges" else gsub("_", " ", x$statistic)
    graphics::title(main = main %||% sprintf("Differences of %s (%s intervals)", label,
                                             format_percent(x$level)), line = 1.6)
    if (value_cex < 0.35) {
        graphics::mtext("cells too small for the values: coef(x) gives them", side = 3,
                        line = 0.4, cex = 0.8)
    }
    usr <- graphics::par("usr")
    draw_key(key, usr[2] + 0.2 * step, usr[4], shape$key_cex)
    shown <- value_cex >= 0.35
    picture <- list(
        labels = data.frame(text = c(names, names), x = c(rep(0.5 - offset, k), seq_len(k)),
                            y = c(seq_len(k), rep(0.5 - offset, k)), cex = shape$cex,
                            side = rep(c("left", "bottom"), each = k),
                            stringsAsFactors = FALSE),
        values = data.frame(text = text, x = seq_len(k), y = seq_len(k), cex = value_cex,
                            stringsAsFactors = FALSE)[rep(shown, k), , drop = FALSE],
        legend = key, mai = shape$mai)
    invisible(structure(x, picture = picture))
}

# The margins (inches) of a difference matrix of `names` on the current device: the largest
# square of cells that leaves room for the labels (at a size no taller than a cell) below and
# left of it, the title above and the key at the right; the square is centred in what is left.
difference_layout <- function(names, key, swatch = FALSE) {
    figure <- graphics::par("fin")
    k <- length(names)
    top <- 0.75
    extra <- 0.15 + if (swatch) 0.16 else 0
    cex <- max(0.35, min(0.8, 25 / k))
    key_cex <- key_cex(key, figure[2] - top)
    key_width <- key_size(key, key_cex)[1] + 0.3
    for (pass in 1:3) {
        label <- max(graphics::strwidth(names, units = "inches", cex = cex)) + extra
        side <- max(min(figure[1] - label - key_width - 0.1, figure[2] - top - label - 0.1),
                    0.5)
        height <- graphics::strheight("Mg", units = "inches", cex = cex)
        if (height <= 0.9 * side / k) break
        cex <- cex * 0.9 * side / k / height
    }
    left <- label + max(0, (figure[1] - label - key_width - side) / 2)
    bottom <- label + max(0, (figure[2] - top - label - side) / 2)
    list(mai = c(bottom, left, max(figure[2] - bottom - side, 0), max(figure[1] - left - side, 0)),
         cex = cex, key_cex = key_cex)
}

# The largest character size (up to 1) at which every string of `text` takes at most `width`
# and `height` of a unit cell of the current plot.
fitting_cex <- function(text, width, height) {
    wide <- max(graphics::strwidth(text, cex = 1))
    tall <- max(graphics::strheight(text, cex = 1))
    min(1, width / wide, height / tall)
}
