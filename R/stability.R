# The case-dropping bootstrap's class (omrf_bootstrap() draws its subsets) and the
# correlation-stability coefficient: how much of the sample can go before the edges and
# centralities stop resembling those of the full data.

# ---- The case-dropping bootstrap ---------------------------------------------------------------

new_omrf_case_drop <- function(results, fit, level, kept, n, seed) {
    collected <- collect_replicates(results, fit)
    replicates <- collected$replicates
    reasons <- collected$reasons
    B <- length(results)
    absent <- vapply(results, function(r) paste(r$absent, collapse = ", "), character(1))
    failed <- which(reasons != "")
    rare <- which(absent != "" & reasons == "")
    out <- structure(list(replicates = replicates,
                          drop = level,
                          kept = kept,
                          share_dropped = 1 - kept / n,
                          failed = data.frame(replicate = failed, drop = level[failed],
                                              reason = reasons[failed]),
                          absent = data.frame(replicate = rare, drop = level[rare],
                                              categories = absent[rare]),
                          estimate = fit$coefficients, data = fit$data, nobs = n,
                          type = "case_drop", B = B, seed = seed),
                     class = c("omrf_case_drop", "omrf_bootstrap"))
    validate_omrf_case_drop(out)
}

validate_omrf_case_drop <- function(x) {
    validate_omrf_bootstrap(x)
    validate_object(x, "omrf_case_drop", c("drop", "kept", "absent", "nobs"), function(x) {
        list("`drop` and `kept` give each replicate's level and size" =
                 length(x$drop) == x$B && length(x$kept) == x$B)
    })
}

# A case-dropping bootstrap draws its stability plot: its subsets are smaller than the data,
# so their spread is no interval.
#' @rdname plot.omrf_bootstrap
#' @export
plot.omrf_case_drop <- function(x, main = NULL, ...) {
    dots <- list(...)
    check_title(main)
    drawing <- c("colours", "legend")
    check_plot_dots(dots, c(setdiff(names(formals(omrf_stability)), "x"), drawing))
    stability <- do.call(omrf_stability, c(list(x), dots[setdiff(names(dots), drawing)]))
    do.call(plot, c(list(stability, main = main %||% "Correlation stability"),
                    dots[intersect(names(dots), drawing)]))
    invisible(x)
}

#' Print a case-dropping bootstrap
#'
#' Replicates per drop level, how many succeeded, how many of those lacked a category of the
#' full data (fitted in its coding, the prior identifying the threshold) and how many failed,
#' with the reasons.
#'
#' @param x An `"omrf_case_drop"` object from `omrf_bootstrap(type = "case_drop")`, or its
#'   summary for `print`.
#' @param object The same, for `summary`.
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored.
#' @return `summary()`: a data frame (also of class `"summary.omrf_case_drop"`) with one row
#'   per drop level: `drop`, `kept` (cases in each subset), `replicates`, `succeeded`,
#'   `absent_category` (successes lacking a category), `failed`. `as.data.frame()`: the same
#'   as a plain data frame. `print()` returns `x` invisibly. `coef()`, as for every
#'   bootstrap, gives the estimates on the full data; [omrf_stability()] gives the
#'   stability coefficients.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.5, 0.5, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), type = "case_drop", drop = c(0.25, 0.5, 0.75),
#'                        B = 30, seed = 2)
#' boot
#' @export
summary.omrf_case_drop <- function(object, ...) {
    structure(case_drop_table(object), class = c("summary.omrf_case_drop", "data.frame"))
}

case_drop_table <- function(object) {
    levels <- sort(unique(object$drop))
    rows <- lapply(levels, function(d) {
        at <- object$drop == d
        data.frame(drop = d, kept = object$kept[at][1], replicates = sum(at),
                   succeeded = sum(at & stats::complete.cases(object$replicates)),
                   absent_category = sum(object$absent$drop == d),
                   failed = sum(object$failed$drop == d))
    })
    do.call(rbind, rows)
}

#' @rdname summary.omrf_case_drop
#' @export
print.summary.omrf_case_drop <- function(x, ...) {
    cat(sprintf("Case-dropping bootstrap: %d replicates over %d drop levels\n",
                sum(x$replicates), nrow(x)))
    print(as.data.frame(unclass(x), optional = TRUE), row.names = FALSE)
    invisible(x)
}

#' @rdname summary.omrf_case_drop
#' @export
print.omrf_case_drop <- function(x, ...) {
    table <- case_drop_table(x)
    cat(sprintf("Case-dropping bootstrap of an ordinal MRF fit: %d replicates over %d drop levels",
                x$B, nrow(table)))
    cat(sprintf(" (n = %d), %d failed; %d parameters\n", x$nobs, nrow(x$failed),
                length(x$estimate)))
    if (nrow(x$absent) > 0L) {
        cat(sprintf("  %d succeeded without some category of the full data (kept in its coding)\n",
                    nrow(x$absent)))
    }
    print_failure_reasons(table(x$failed$reason))
    print(table, row.names = FALSE)
    cat("Correlation stability: omrf_stability(x); this table: as.data.frame(x).\n")
    invisible(x)
}

#' @rdname summary.omrf_case_drop
#' @export
as.data.frame.omrf_case_drop <- function(x, row.names = NULL, optional = FALSE, ...) {
    case_drop_table(x)
}

# ---- Correlation stability ---------------------------------------------------------------------

#' Correlation stability of edges and centralities
#'
#' For each statistic (the vector of all interactions, or a centrality measure over the
#' items) and each replicate of a case-dropping bootstrap, the correlation between the
#' statistic on the subset and on the full data. The correlation-stability (CS)
#' coefficient of a statistic is the largest share of cases that can be dropped such that
#' the correlation stays at least `threshold` in at least `certainty` of the replicates at
#' that level (Epskamp, Borsboom and Fried, 2018); it is 0 when no drop level qualifies. A
#' coefficient of at least 0.5 is usually read as stable and one below 0.25 as unstable. It
#' can be no larger than the largest drop level of the bootstrap.
#'
#' Replicates that failed are left out of their level (they are reported by the bootstrap's
#' print); a replicate whose statistic does not vary over the items has no correlation and
#' counts as below the threshold.
#'
#' @param x An `"omrf_case_drop"` object: `omrf_bootstrap(fit, type = "case_drop")`; for
#'   `print`, the `"omrf_stability"` result.
#' @param statistics `"edge"` and/or names of centrality measures (see [omrf_centrality()]).
#' @param threshold Correlation the statistic must keep.
#' @param certainty Share of the replicates at a drop level that must keep it.
#' @param communities Item groups, needed for the bridge measures (as in
#'   [omrf_centrality()]).
#' @param method Correlation: `"pearson"` or `"spearman"` (of the ranks).
#' @return An object of class `"omrf_stability"`: a list with `cs` (named vector, one CS
#'   coefficient per statistic), `table` (a data frame per statistic and drop level:
#'   `statistic`, `drop`, `replicates`, `mean`, `lower` and `upper` (2.5% and 97.5%
#'   quantiles of the correlation), `above` (share of replicates with a correlation of at
#'   least `threshold`)), `correlations` (replicates x statistics matrix, `NA` for failed
#'   replicates), `drop` (the level of every replicate), `threshold`, `certainty`, `method`.
#' @references Epskamp, S., Borsboom, D. and Fried, E. I. (2018). Estimating psychological
#'   networks and their accuracy: a tutorial paper. *Behavior Research Methods*, 50,
#'   195-212.
#' @seealso [omrf_bootstrap()], [plot.omrf_stability()]
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 1
#' sigma[1, 3] <- sigma[3, 1] <- 0.8
#' sigma[3, 4] <- sigma[4, 3] <- 0.3
#' x <- omrf_simulate(500, sigma, matrix(0, 4, 2), iter = 50, seed = 1)
#' boot <- omrf_bootstrap(omrf_fit(x), type = "case_drop", B = 45, seed = 2)
#' stability <- omrf_stability(boot)
#' stability
#' plot(stability)
#' @export
omrf_stability <- function(x, statistics = c("edge", "strength", "expected_influence"),
                           threshold = 0.7, certainty = 0.95, communities = NULL,
                           method = c("pearson", "spearman")) {
    if (!inherits(x, "omrf_case_drop")) {
        stop("`x` must be a case-dropping bootstrap: omrf_bootstrap(fit, type = \"case_drop\").",
             call. = FALSE)
    }
    if (!is.character(statistics) || length(statistics) == 0L || anyNA(statistics) ||
        !all(statistics %in% c("edge", all_measures))) {
        stop(sprintf("`statistics` must name \"edge\" and/or centrality measures among %s.",
                     paste0("\"", all_measures, "\"", collapse = ", ")), call. = FALSE)
    }
    statistics <- unique(statistics)
    check_share(threshold, "threshold", lower = -1)
    check_share(certainty, "certainty", lower = 0)
    method <- match_choice(method, c("pearson", "spearman"), "method")
    correlations <- stability_correlations(x, statistics, communities, method)
    succeeded <- stats::complete.cases(x$replicates)
    table <- stability_table(correlations, x$drop, succeeded, threshold)
    cs <- vapply(statistics, function(statistic) {
        rows <- table[table$statistic == statistic, ]
        passing <- rows$drop[!is.na(rows$above) & rows$above >= certainty]
        if (length(passing) == 0L) 0 else max(passing)
    }, numeric(1))
    out <- structure(list(cs = cs, table = table, correlations = correlations, drop = x$drop,
                          threshold = threshold, certainty = certainty, method = method,
                          max_drop = max(x$drop)),
                     class = "omrf_stability")
    validate_omrf_stability(out)
}

validate_omrf_stability <- function(x) {
    validate_object(x, "omrf_stability", c("cs", "table", "correlations", "drop"), function(x) {
        list("`cs` has one value per column of `correlations`" =
                 is.numeric(x$cs) && length(x$cs) == ncol(x$correlations),
             "`table` is a data frame" = is.data.frame(x$table))
    })
}

check_share <- function(value, name, lower) {
    ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value > lower &&
        value <= 1
    if (!ok) {
        stop(sprintf("`%s` must be a single number above %s and at most 1.", name,
                     format(lower)), call. = FALSE)
    }
    invisible(value)
}

# Replicates x statistics matrix of correlations with the full-data statistic.
stability_correlations <- function(x, statistics, communities, method) {
    variables <- x$data$variables
    positions <- interaction_positions(x$data$num_categories)
    ok <- stats::complete.cases(x$replicates)
    edges <- x$replicates[ok, positions, drop = FALSE]
    full <- matrix(x$estimate[positions], nrow = 1L)
    out <- matrix(NA_real_, nrow(x$replicates), length(statistics),
                  dimnames = list(NULL, statistics))
    if (!any(ok)) return(out)
    if ("edge" %in% statistics) out[ok, "edge"] <- row_correlations(edges, full, method)
    measures <- setdiff(statistics, "edge")
    if (length(measures) > 0L) {
        request <- centrality_request(measures, communities, variables, default = FALSE)
        attr(full, "variables") <- variables
        reference <- centrality_draws(full, request)
        per_replicate <- centrality_draws(edges, request)
        for (measure in measures) {
            out[ok, measure] <- row_correlations(
                matrix(per_replicate[, , measure], nrow = nrow(edges)),
                matrix(reference[, , measure], nrow = 1L), method)
        }
    }
    out
}

# Correlation of every row of `values` with the single row `reference`; NA where a row (or the
# reference) does not vary.
row_correlations <- function(values, reference, method) {
    if (method == "spearman") {
        ranked <- apply(values, 1, rank)
        values <- if (is.matrix(ranked)) t(ranked) else matrix(ranked, ncol = ncol(values))
        reference <- matrix(rank(reference), nrow = 1L)
    }
    centred <- values - rowMeans(values)
    target <- as.vector(reference - mean(reference))
    scale <- sqrt(rowSums(centred^2) * sum(target^2))
    out <- drop(centred %*% target) / scale
    out[!is.finite(out)] <- NA_real_
    pmin(pmax(out, -1), 1)
}

stability_table <- function(correlations, drop, succeeded, threshold) {
    rows <- list()
    for (statistic in colnames(correlations)) {
        for (d in sort(unique(drop))) {
            at <- drop == d
            used <- correlations[at & succeeded, statistic]
            finite <- used[!is.na(used)]
            quantiles <- if (length(finite) > 0L) {
                stats::quantile(finite, c(0.025, 0.975), names = FALSE)
            } else c(NA_real_, NA_real_)
            rows[[length(rows) + 1L]] <- data.frame(
                statistic = statistic, drop = d, replicates = length(used),
                mean = if (length(finite) > 0L) mean(finite) else NA_real_,
                lower = quantiles[1], upper = quantiles[2],
                above = if (length(used) > 0L) mean(!is.na(used) & used >= threshold) else
                    NA_real_)
        }
    }
    do.call(rbind, rows)
}

#' @rdname omrf_stability
#' @param digits Significant digits.
#' @param object An `"omrf_stability"` object, for `summary()`.
#' @param row.names,optional Ignored (present for the generic).
#' @param ... Ignored.
#' @details `summary()` gives a list of two data frames: `cs` (per statistic its CS
#'   coefficient and whether it is `capped` by the largest drop level) and `table` (as in the
#'   object, one row per statistic and drop level); `as.data.frame()` gives `table`; `coef()`
#'   the CS coefficients, a numeric vector named by statistic.
#' @export
print.omrf_stability <- function(x, digits = 2, ...) {
    digits <- check_digits(digits)
    cat(sprintf("Correlation stability of %d statistic(s) over %d drop levels (%d replicates)\n",
                length(x$cs), length(unique(x$drop)), length(x$drop)))
    cat(sprintf(paste0("CS: the largest share of cases that can be dropped while the %s\n",
                       "correlation with the full data stays >= %s in >= %s of the replicates\n"),
                x$method, format(x$threshold), format_percent(x$certainty)))
    print(stats::setNames(format_signif(x$cs, digits), names(x$cs)), quote = FALSE)
    capped <- names(x$cs)[x$cs >= x$max_drop]
    if (length(capped) > 0L) {
        cat(sprintf("(%s: stable up to the largest drop level of the bootstrap, %s)\n",
                    paste(capped, collapse = ", "), format(x$max_drop)))
    }
    cat("Correlations per drop level: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

#' @rdname omrf_stability
#' @export
summary.omrf_stability <- function(object, ...) {
    cs <- data.frame(statistic = names(object$cs), cs = unname(object$cs),
                     capped = unname(object$cs >= object$max_drop), stringsAsFactors = FALSE)
    structure(list(cs = cs, table = object$table, threshold = object$threshold,
                   certainty = object$certainty, method = object$method),
              class = "summary.omrf_stability")
}

#' @rdname omrf_stability
#' @export
print.summary.omrf_stability <- function(x, digits = 2, ...) {
    digits <- check_digits(digits)
    cat(sprintf("Correlation stability (%s correlation >= %s in >= %s of the replicates)\n",
                x$method, format(x$threshold), format_percent(x$certainty)))
    print(format_table(x$cs, digits), row.names = FALSE, quote = FALSE)
    cat("\nMean correlation with the full data, by share of cases dropped:\n")
    table <- x$table
    wide <- tapply(table$mean, list(table$statistic, table$drop), identity)
    wide <- wide[unique(table$statistic), , drop = FALSE]
    print(noquote(matrix(format_signif(wide, digits), nrow(wide), dimnames = dimnames(wide))),
          right = TRUE)
    invisible(x)
}

#' @rdname omrf_stability
#' @export
as.data.frame.omrf_stability <- function(x, row.names = NULL, optional = FALSE, ...) {
    out <- x$table
    rownames(out) <- NULL
    out
}

#' @rdname omrf_stability
#' @export
coef.omrf_stability <- function(object, ...) object$cs

#' Plot the correlation stability of edges and centralities
#'
#' The mean correlation with the full-data statistic against the share of cases dropped,
#' one line per statistic, with a band from the 2.5% to the 97.5% quantile of the
#' replicates; the threshold of the CS coefficient is marked and each statistic's
#' coefficient is given in the legend.
#'
#' @param x An `"omrf_stability"` object.
#' @param colours One colour per statistic (default: each statistic's colour in every plot
#'   of the package, as in [plot.omrf_centrality()]).
#' @param main Title.
#' @param legend Where to put the legend: a keyword of [graphics::legend()] (`"bottomleft"`,
#'   `"topright"`, ...), `TRUE` for the bottom left, or `FALSE` or `NULL` for none.
#' @param ... Further arguments to [graphics::plot.window()], such as `ylim`.
#' @return `x`, invisibly.
#' @examples
#' sigma <- matrix(0, 4, 4)
#' sigma[1, 2] <- sigma[2, 1] <- 1
#' sigma[3, 4] <- sigma[4, 3] <- 0.3
#' x <- omrf_simulate(400, sigma, matrix(0, 4, 2), iter = 50, seed = 1)
#' plot(omrf_stability(omrf_bootstrap(omrf_fit(x), type = "case_drop", B = 27, seed = 2)))
#' @export
plot.omrf_stability <- function(x, colours = NULL, main = "Correlation stability",
                                legend = "bottomleft", ...) {
    statistics <- names(x$cs)
    colours <- colours %||% stability_key(statistics)$colour
    check_colours(colours, "colours",
                  sprintf("one colour per statistic (%d)", length(statistics)),
                  length(colours) == length(statistics))
    check_title(main)
    if (isTRUE(legend)) legend <- "bottomleft"
    if (isFALSE(legend)) legend <- NULL
    if (!is.null(legend) && !(is.character(legend) && length(legend) == 1L &&
                              legend %in% legend_positions)) {
        stop(sprintf("`legend` must be one of %s, TRUE (bottom left), or FALSE or NULL for none.",
                     paste0("\"", legend_positions, "\"", collapse = ", ")), call. = FALSE)
    }
    drops <- sort(unique(x$table$drop))
    low <- min(c(x$table$lower, x$threshold, 0), na.rm = TRUE)
    dots <- list(...)
    if (length(dots) > 0L && (is.null(names(dots)) || any(names(dots) == ""))) {
        stop("Further arguments of this plot (for graphics::plot.window()) must be named.",
             call. = FALSE)
    }
    check_plot_dots(dots, setdiff(names(formals(graphics::plot.window)), "..."))
    for (limit in intersect(c("xlim", "ylim"), names(dots))) {
        value <- dots[[limit]]
        if (!is.numeric(value) || length(value) != 2L || !all(is.finite(value))) {
            stop(sprintf("`%s` must be two finite numbers.", limit), call. = FALSE)
        }
    }
    window <- utils::modifyList(list(xlim = range(drops), ylim = c(low, 1)), dots)
    local_par()
    graphics::plot.new()
    do.call(graphics::plot.window, window)
    graphics::abline(h = x$threshold, lty = 2, col = "grey50")
    graphics::text(window$xlim[2], x$threshold, sprintf("CS threshold %s", format(x$threshold)),
                   adj = c(1, -0.4), cex = 0.7, col = "grey40")
    # Each statistic keeps its colour, line type and symbol of every other plot; the bands
    # are light so that where several overlap each line still shows.
    key <- stability_key(statistics, colours)
    types <- key$lty
    symbols <- key$pch
    for (k in seq_along(statistics)) {
        rows <- x$table[x$table$statistic == statistics[k], ]
        ok <- !is.na(rows$lower)
        if (any(ok)) {
            graphics::polygon(c(rows$drop[ok], rev(rows$drop[ok])),
                              c(rows$lower[ok], rev(rows$upper[ok])),
                              col = grDevices::adjustcolor(colours[k], 0.12), border = NA)
        }
    }
    for (k in seq_along(statistics)) {
        rows <- x$table[x$table$statistic == statistics[k], ]
        graphics::lines(rows$drop, rows$mean, col = colours[k], lwd = 2, lty = types[k])
        graphics::points(rows$drop, rows$mean, col = colours[k], bg = colours[k],
                         pch = symbols[k], cex = 0.8)
    }
    graphics::axis(1, at = drops, labels = format(drops))
    graphics::axis(2, las = 1)
    graphics::box()
    graphics::title(main = main, xlab = "share of cases dropped",
                    ylab = sprintf("correlation with the full data (%s)", x$method))
    labels <- sprintf("%s (CS = %s)", gsub("_", " ", statistics),
                      format(round(x$cs, 2), nsmall = 2))
    if (!is.null(legend)) {
        graphics::legend(legend, bty = "n", lwd = 2, col = colours, lty = types, pch = symbols,
                         pt.bg = colours, seg.len = 3, cex = 0.8, legend = labels,
                         title = "bands: middle 95% of the replicates", title.adj = 0)
    }
    invisible(x)
}

# The keys of a stability plot: each statistic's colour (`colours`, by default that of every
# plot), line type and symbol.
stability_key <- function(statistics, colours = unname(measure_colours()[statistics])) {
    key_rows("measure", "Statistic", gsub("_", " ", statistics), fill = colours,
             colour = colours, lty = unname(measure_lty()[statistics]), lwd = 2,
             pch = unname(measure_pch()[statistics]))
}
