# The comparison object's methods: print, summary, conversion and plot.

#' Summarise, print and plot a group comparison
#'
#' `summary()` returns the comparison table: a data frame (also of class
#' `"summary.omrf_comparison"`) with one row per compared parameter
#' (row names as in `coef()` of a fit; with more than two groups one row per parameter and
#' contrast, with columns `parameter` and `contrast` and the omnibus `"all equal"` first),
#' and columns `difference` (first group minus second), `lower`, `upper` (the calibrated
#' normal interval of the difference), `bayes_factor` (`"calibrated"`: invariance against a
#' difference) or `p_value` and `p_adjusted` (`"permutation"`), and `verdict` (`"different"`,
#' `"equal"` or `"inconclusive"`; see [omrf_compare()]). `as.data.frame()` gives the same table
#' with the parameter names in a first column `parameter`. `print()` of the comparison lists
#' the `top` largest differences whose verdict is `"different"`; `print()` of the summary its
#' first `max_rows` rows. `coef()` gives the differences themselves, named by the rows of the
#' table (with more than two groups the pairwise contrasts, named `"<parameter> (<contrast>)"`;
#' the omnibus rows have no single difference).
#'
#' `plot()` draws, with the package's network plot ([plot.omrf_fit()]), either the
#' difference network (one panel per pair of groups; edges whose verdict is not `"different"`
#' are left out unless `edges = "all"`) or the groups' networks side by side, on a common
#' scale of edge widths.
#'
#' @param object,x An `"omrf_comparison"` object (or its summary, for `print`).
#' @param digits Significant digits.
#' @param top Number of differing rows `print()` lists.
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @param row.names,optional Ignored (present for the generic).
#' @param type `"difference"` or `"groups"`.
#' @param edges `"different"` (only the differences with that verdict) or `"all"`.
#' @param layout `"spring"` (from the groups' average network), `"circle"` or a p x 2 matrix
#'   of positions, shared by every panel.
#' @param max_width Line width of the strongest edge over all panels.
#' @param communities `NULL`, or item groups that colour the nodes of every panel (as in
#'   [plot.omrf_fit()]).
#' @param legend Draw one legend for all panels at the right: the communities, the edge signs
#'   (for differences, the group whose interaction is larger), sample widths and, with
#'   `edges = "all"`, the verdicts' line types (different solid, inconclusive dashed, equal
#'   dotted).
#' @param ... Ignored by `summary()`, `as.data.frame()` and `print()`; `plot()` takes no other
#'   arguments.
#' @return `summary()` and `as.data.frame()`: a data frame. `print()`: `x`, invisibly.
#'   `coef()`: a named numeric vector of the differences (first group minus second).
#'   `plot()`: invisibly, the pictures' geometry as for [plot.omrf_fit()]: `nodes` (the same
#'   in every panel), `edges` of every panel (a column `panel` names it), `layout` and
#'   `legend`, the shared legend's entries.
#' @examples
#' sigma <- matrix(0, 3, 3)
#' sigma[1, 2] <- sigma[2, 1] <- 0.8
#' a <- omrf_simulate(300, sigma, matrix(0, 3, 1), iter = 50, seed = 1)
#' sigma[1, 2] <- sigma[2, 1] <- 0
#' b <- omrf_simulate(300, sigma, matrix(0, 3, 1), iter = 50, seed = 2)
#' comparison <- omrf_compare(rbind(a, b), group = rep(1:2, each = 300))
#' comparison
#' summary(comparison)
#' plot(comparison, type = "groups")
#' @export
summary.omrf_comparison <- function(object, ...) {
    structure(object$table, class = c("summary.omrf_comparison", "data.frame"),
              method = object$method, groups = object$groups)
}

#' @rdname summary.omrf_comparison
#' @export
print.summary.omrf_comparison <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    counts <- table(factor(x$verdict, c("different", "equal", "inconclusive")))
    cat(sprintf("Comparison of groups %s (%s): %d rows; %s\n",
                paste(attr(x, "groups"), collapse = ", "), attr(x, "method"), nrow(x),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
    print_summary_rows(x, digits, max_rows)
}

#' @rdname summary.omrf_comparison
#' @export
print.omrf_comparison <- function(x, digits = 3, top = 10L, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    cat(sprintf("Comparison of %d groups' ordinal networks (%s): %s\n", length(x$groups),
                x$method, paste(sprintf("%s (n = %d)", x$groups, x$sizes), collapse = ", ")))
    table <- x$table
    if (x$method == "calibrated") {
        cat(sprintf("Calibrated normal approximation; prior on differences Cauchy(0, %s); Bayes factors of invariance against a difference (equal >= 10, different <= 1/10)\n",
                    format(x$difference_prior)))
    } else {
        cat(sprintf("Permutation tests: %d permutations (%d failed), one-step refits from the pooled estimate; different at p < %s\n",
                    x$B, nrow(x$failed), format(1 - x$level)))
        cat(adjustment_note(x), "\n", sep = "")
        print(format_table(x$global, digits), row.names = FALSE, quote = FALSE)
        strength <- x$strength
        differing <- strength[(strength$p_adjusted %||% strength$p_value) < 1 - x$level, ,
                              drop = FALSE]
        cat(sprintf("Node strengths differing at p < %s: %s\n", format(1 - x$level),
                    if (nrow(differing) == 0L) "none" else
                        paste(unique(differing$parameter %||% rownames(differing)),
                              collapse = ", ")))
    }
    counts <- table(factor(table$verdict, c("different", "equal", "inconclusive")))
    cat(sprintf("Verdicts over %d rows: %s\n", nrow(table),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
    different <- table[table$verdict == "different", , drop = FALSE]
    if (nrow(different) > 0L) {
        cat(sprintf("Largest differences (%d of %d different):\n", min(top, nrow(different)),
                    nrow(different)))
        print_rows(different[order(-abs(different$difference)), , drop = FALSE], digits, top, "")
    }
    cat("Every row: summary(x) or as.data.frame(x).\n")
    invisible(x)
}

# How the permutation p-values were adjusted, in one line.
adjustment_note <- function(x) {
    # Comparisons made before `adjust` existed were not adjusted.
    if (is.null(x$adjust) || x$adjust == "none") return("p-values not adjusted for multiplicity (adjust = \"none\")")
    method <- switch(x$adjust, holm = "Holm's method", hochberg = "Hochberg's method",
                     hommel = "Hommel's method", bonferroni = "Bonferroni's method",
                     BH = , fdr = "the Benjamini-Hochberg method",
                     BY = "the Benjamini-Yekutieli method")
    parameters <- length(unique(x$table$parameter %||% rownames(x$table)))
    sprintf("p-values adjusted by %s over the %d compared parameters%s; verdicts use the adjusted ones",
            method, parameters, if (length(x$groups) > 2L) " of each contrast" else "")
}

#' @rdname summary.omrf_comparison
#' @export
as.data.frame.omrf_comparison <- function(x, row.names = NULL, optional = FALSE, ...) {
    table <- x$table
    if (!is.null(table$parameter)) {
        rownames(table) <- NULL
        return(table)
    }
    with_name_column(table, "parameter")
}

#' @rdname summary.omrf_comparison
#' @export
coef.omrf_comparison <- function(object, ...) {
    table <- object$table
    pairwise <- if (is.null(table$contrast)) rep(TRUE, nrow(table)) else
        table$contrast != "all equal"
    stats::setNames(table$difference[pairwise], rownames(table)[pairwise])
}

#' @rdname summary.omrf_comparison
#' @export
plot.omrf_comparison <- function(x, type = c("difference", "groups"),
                                 edges = c("different", "all"), layout = c("spring", "circle"),
                                 max_width = 6, ..., communities = NULL, legend = TRUE) {
    check_plot_dots(list(...), character(0))
    type <- match_choice(type, c("difference", "groups"), "type")
    edges <- match_choice(edges, c("different", "all"), "edges")
    check_number(max_width, "max_width", positive = TRUE)
    if (!is.logical(legend) || length(legend) != 1L || is.na(legend)) {
        stop("`legend` must be TRUE or FALSE.", call. = FALSE)
    }
    variables <- x$data$variables
    groups <- check_communities(communities, variables)
    colours <- node_fill(groups, length(variables), NULL)
    if (type == "groups") {
        networks <- stats::setNames(lapply(x$fits, `[[`, "interactions"),
                                    paste("Group", x$groups))
        verdicts <- NULL
        subs <- sprintf("n = %d", x$sizes)
    } else {
        differences <- difference_networks(x, edges)
        networks <- lapply(differences, `[[`, "weights")
        verdicts <- lapply(differences, `[[`, "verdict")
        subs <- vapply(differences, function(d) {
            shown <- sum(d$weights[upper.tri(d$weights)] != 0)
            if (edges == "different") sprintf("%d edges whose verdict is \"different\"", shown)
            else sprintf("all %d edges; line type by verdict", shown)
        }, character(1))
    }
    # One layout for every panel, from the groups' average network, and one width scale.
    average <- Reduce(`+`, lapply(x$fits, function(fit) abs(fit$interactions))) / length(x$fits)
    positions <- resolve_layout(layout, average)
    largest <- max(vapply(networks, function(m) max(abs(m)), numeric(1)))
    key <- if (legend) comparison_key(x, type, verdicts, groups, colours$legend)
    if (!is.null(key)) {
        key <- with_width_key(key, largest, max_width,
                              if (type == "groups") "|interaction|" else "|difference|")
    }
    saved <- local_par(layout = TRUE)
    # Panels side by side at the device's full height; the shared legend in a strip of its
    # own width at the right.
    height <- graphics::par("fin")[2]
    cex <- key_cex(key, height - 0.3)
    room <- key_size(key, cex)[1]
    count <- length(networks)
    if (is.null(key)) {
        graphics::layout(matrix(seq_len(count), 1L))
    } else {
        graphics::layout(matrix(seq_len(count + 1L), 1L),
                         widths = c(rep(1, count), graphics::lcm(2.54 * (room + 0.15))))
    }
    # layout() shrinks the characters of a page of three or more cells; the panels are large.
    graphics::par(cex = saved$cex)
    panels <- lapply(seq_along(networks), function(k) {
        lty <- if (!is.null(verdicts)) verdict_lty(verdicts[[k]]) else 1
        draw_network(networks[[k]], positions, node_colours = colours$nodes, groups = groups,
                     edge_lty = lty, main = names(networks)[k], sub = subs[k],
                     max_width = max_width, max_abs = if (largest > 0) largest else NULL)
    })
    if (!is.null(key)) {
        graphics::par(mar = c(0, 0, 0, 0))
        graphics::plot.new()
        region <- graphics::par("pin")
        graphics::plot.window(c(0, region[1]), c(0, region[2]), xaxs = "i", yaxs = "i")
        size <- key_size(key, cex)
        draw_key(key, 0.05, (region[2] + size[2]) / 2, cex)
    }
    # Panels of one size: the nodes sit alike in each.
    # A panel without edges (no difference called "different") adds no rows.
    edges <- do.call(rbind, lapply(seq_along(panels), function(k) {
        edges <- panels[[k]]$edges
        cbind(data.frame(panel = rep(names(networks)[k], nrow(edges)),
                         stringsAsFactors = FALSE), edges)
    }))
    invisible(list(nodes = panels[[1]]$nodes, edges = edges, layout = positions,
                   legend = key))
}

# Line types of a difference network by verdict: different solid, inconclusive dashed, equal
# dotted.
verdict_types <- c(different = "solid", inconclusive = "dashed", equal = "dotted")

verdict_lty <- function(verdict) {
    out <- matrix(verdict_types[verdict], nrow(verdict))
    out[is.na(out)] <- "solid"
    out
}

# The shared legend of the comparison's panels (without the width scale): communities, the
# sign of an edge (for differences: which group's interaction is larger) and, when edges of
# several verdicts are drawn, their line types.
comparison_key <- function(x, type, verdicts, groups, fills) {
    if (type == "groups") return(network_key(groups, fills))
    signs <- if (length(x$groups) == 2L) {
        sprintf("group %s - group %s %s 0", x$groups[1], x$groups[2], c(">", "<"))
    } else c("first - second > 0", "first - second < 0")
    shown <- unique(unlist(lapply(verdicts, function(v) v[upper.tri(v) & !is.na(v)])))
    lines <- intersect(names(verdict_types), shown)
    key <- network_key(groups, fills, sign_labels = signs,
                lines = if (length(lines) > 1L) lines,
                line_lty = verdict_types[lines], line_title = "Verdict")
    key$title[key$group == "sign"] <- "Sign of difference"
    key
}

# Interaction differences per pair of groups (`weights`, zero where not shown) and the verdict
# of each pair of items (`verdict`, NA where not shown).
difference_networks <- function(x, edges) {
    pairs <- group_pairs(length(x$groups))
    labels <- contrast_labels(x$groups)
    coding <- x$data
    table <- x$table
    out <- lapply(seq_len(ncol(pairs)), function(k) {
        pars <- x$fits[[pairs[1, k]]]$coefficients - x$fits[[pairs[2, k]]]$coefficients
        matrix <- interaction_matrix(pars, coding)
        rows <- if (is.null(table$contrast)) table else
            table[table$contrast == labels[k], , drop = FALSE]
        names <- if (is.null(rows$parameter)) rownames(rows) else rows$parameter
        interactions <- names(pars)[interaction_positions(coding$num_categories)]
        verdict <- pairs_to_matrix(rows$verdict[match(interactions, names)], coding$variables,
                                   diagonal = NA_character_)
        if (edges == "different") {
            keep <- !is.na(verdict) & verdict == "different"
            matrix[!keep] <- 0
        }
        verdict[matrix == 0] <- NA_character_
        list(weights = matrix, verdict = verdict)
    })
    stats::setNames(out, paste("Difference", labels))
}
