# The selection object and its methods.

new_omrf_selection <- function(result, approximation, fit, edge_prior, search, options,
                               seconds, call) {
    coding <- fit$data
    main <- result$main
    interactions <- approximation$interactions
    names <- names(fit$coefficients)
    averaged <- main$coefficients
    averaged[interactions][main$inclusion == 0] <- 0
    averaged <- stats::setNames(averaged, names)
    out <- structure(list(inclusion = pairs_to_matrix(main$inclusion, coding$variables, NA_real_),
                          bayes_factor = pairs_to_matrix(inclusion_bayes_factor(main$inclusion,
                                                                                edge_prior),
                                                         coding$variables, NA_real_),
                          graph = pairs_to_matrix(main$inclusion > 0.5, coding$variables, FALSE),
                          mcse = pairs_to_matrix(main$mcse, coding$variables, NA_real_),
                          coefficients = averaged,
                          interactions = interaction_matrix(averaged, coding),
                          sensitivity = sensitivity_table(result$sensitivity, names[interactions],
                                                          edge_prior),
                          fit = fit,
                          data = coding,
                          prior = fit$prior,
                          edge_prior = edge_prior,
                          search = search,
                          information = approximation$information,
                          shrinkage = approximation$shrinkage,
                          options = options,
                          seconds = seconds,
                          call = call),
                     class = "omrf_selection")
    validate_omrf_selection(out)
}

validate_omrf_selection <- function(x) {
    validate_object(x, "omrf_selection", c("inclusion", "graph", "coefficients", "data"),
                    function(x) {
        p <- length(x$data$variables)
        list("`inclusion` and `graph` are p x p" =
                 identical(dim(x$inclusion), c(p, p)) && identical(dim(x$graph), c(p, p)),
             "`coefficients` has one value per parameter of `data`" =
                 length(x$coefficients) == coding_sizes(x$data)$num_parameters)
    })
}

inclusion_bayes_factor <- function(inclusion, edge_prior) {
    prior_odds <- exp(edge_prior_log_odds(edge_prior))
    (inclusion / (1 - inclusion)) / prior_odds
}

edge_verdict <- function(bayes_factor, present, absent) {
    out <- rep("inconclusive", length(bayes_factor))
    out[bayes_factor >= present] <- "present"
    out[bayes_factor <= absent] <- "absent"
    out
}

sensitivity_table <- function(runs, pairs, edge_prior) {
    if (is.null(runs)) return(NULL)
    do.call(rbind, lapply(runs, function(run) {
        bayes_factor <- inclusion_bayes_factor(run$inclusion, edge_prior)
        data.frame(pair = pairs, scale = run$scale, inclusion = run$inclusion,
                   bayes_factor = bayes_factor, verdict = edge_verdict(bayes_factor, 10, 0.1),
                   stringsAsFactors = FALSE)
    }))
}

# ---- Methods ---------------------------------------------------------------------------------

#' Summaries and methods of an edge selection
#'
#' `summary()` gives one row per pair with its posterior inclusion probability, inclusion
#' Bayes factor, model-averaged estimate and verdict: `"present"` when the Bayes factor is at
#' least `present`, `"absent"` when it is at most `absent`, `"inconclusive"` in between;
#' `as.data.frame()` the same table with the pair names in a first column `parameter`.
#' `print()` lists the `top` strongest edges that are not absent.
#' `coef()` gives the model-averaged posterior means of every parameter, named as in
#' `coef()` of the fit. `plot()` draws the network of present and inconclusive edges.
#'
#' @param object,x An `"omrf_selection"` object.
#' @param present,absent Bayes factor thresholds of the verdicts.
#' @param digits Significant digits.
#' @param top Number of strongest edges `print()` shows.
#' @param ... Ignored by `summary()` and `print()`; `plot()` takes no other arguments.
#' @return `summary()`: a data frame of class `"summary.omrf_selection"` with row names
#'   `"<a>--<b>"` and columns `inclusion`, `bayes_factor`, `estimate`, `verdict`.
#' @examples
#' x <- omrf_simulate(400, matrix(c(0, 0.7, 0, 0.7, 0, 0, 0, 0, 0), 3), matrix(0, 3, 1),
#'                    iter = 50, seed = 1)
#' sel <- omrf_select(x)
#' summary(sel)
#' coef(sel)
#' plot(sel)
#' @name omrf_selection_methods
NULL

#' @rdname omrf_selection_methods
#' @export
summary.omrf_selection <- function(object, present = 10, absent = 1 / 10, ...) {
    check_number(present, "present", positive = TRUE)
    check_number(absent, "absent", positive = TRUE)
    if (absent > present) {
        stop("`absent` must not exceed `present`.", call. = FALSE)
    }
    interactions <- matrix_to_pairs(object$interactions)
    bayes_factor <- matrix_to_pairs(object$bayes_factor)
    out <- data.frame(inclusion = matrix_to_pairs(object$inclusion),
                      bayes_factor = bayes_factor,
                      estimate = interactions,
                      verdict = edge_verdict(bayes_factor, present, absent),
                      stringsAsFactors = FALSE)
    rownames(out) <- names(object$coefficients)[interaction_positions(object$data$num_categories)]
    attr(out, "thresholds") <- c(present = present, absent = absent)
    class(out) <- c("summary.omrf_selection", "data.frame")
    out
}

#' @rdname omrf_selection_methods
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @export
print.summary.omrf_selection <- function(x, digits = 3, max_rows = 20L, ...) {
    digits <- check_digits(digits)
    max_rows <- check_rows(max_rows, "max_rows")
    thresholds <- attr(x, "thresholds")
    counts <- table(factor(x$verdict, c("present", "absent", "inconclusive")))
    cat(sprintf("Edge selection over %d pairs: %d present, %d absent, %d inconclusive\n",
                nrow(x), counts[["present"]], counts[["absent"]], counts[["inconclusive"]]))
    cat(sprintf("Verdict \"present\" at a Bayes factor >= %s, \"absent\" at <= %s\n",
                format(thresholds[["present"]]), format(signif(thresholds[["absent"]], 3))))
    shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
    rownames(shown) <- rownames(x)
    print_rows(shown, digits, max_rows, "print(x, max_rows = Inf); x is a data frame")
    invisible(x)
}

#' @rdname omrf_selection_methods
#' @export
print.omrf_selection <- function(x, digits = 3, top = 10, ...) {
    digits <- check_digits(digits)
    top <- check_rows(top, "top")
    rows <- summary(x)
    counts <- table(factor(rows$verdict, c("present", "absent", "inconclusive")))
    p <- nrow(x$inclusion)
    cat(sprintf("Edge selection over %d %s of %d variables (%s)\n", nrow(rows),
                if (nrow(rows) == 1L) "pair" else "pairs", p,
                if (x$search == "enumerate") "every graph enumerated" else
                    sprintf("Gibbs over edges: %d chains of %d sweeps", x$options$chains,
                            x$options$iter)))
    cat(edge_prior_label(x$edge_prior), "; slab: ", prior_labels(x$prior)[["interactions"]], "\n",
        sep = "")
    cat(sprintf("Verdicts (Bayes factor >= 10 / <= 1/10): %d present, %d absent, %d inconclusive\n",
                counts[["present"]], counts[["absent"]], counts[["inconclusive"]]))
    if (isTRUE(x$shrinkage > 0)) {
        cat(sprintf("Score information shrunk toward the Hessian by %s (fewer distinct rows than parameters)\n",
                    format(signif(x$shrinkage, 2))))
    }
    if (x$search == "gibbs") {
        cat(sprintf("Largest Monte Carlo error of an inclusion probability: %s\n",
                    format(signif(max(x$mcse, na.rm = TRUE), 2))))
    }
    shown <- rows[rows$verdict != "absent", , drop = FALSE]
    shown <- shown[order(-abs(shown$estimate)), , drop = FALSE]
    if (nrow(shown) > 0L) {
        cat(sprintf("\nStrongest edges (%d of %d not absent):\n", min(top, nrow(shown)),
                    nrow(shown)))
        shown <- as.data.frame(unclass(utils::head(shown, top)), stringsAsFactors = FALSE,
                               row.names = utils::head(rownames(shown), top))
        print_rows(shown, digits, top, "")
    }
    if (!is.null(x$sensitivity)) {
        moved <- tapply(x$sensitivity$verdict, x$sensitivity$pair,
                        function(v) length(unique(v)) > 1L)
        cat(sprintf("\nPrior sensitivity (slab scale x %s): %d of %d verdicts change\n",
                    paste(format(unique(x$sensitivity$scale)), collapse = ", "),
                    sum(moved), length(moved)))
    }
    cat("Every pair: summary(x) or as.data.frame(x); model-averaged estimates: coef(x).\n")
    invisible(x)
}

#' @rdname omrf_selection_methods
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_selection <- function(x, row.names = NULL, optional = FALSE, ...) {
    rows <- summary(x, ...)
    with_name_column(as.data.frame(unclass(rows), stringsAsFactors = FALSE,
                                   row.names = rownames(rows)), "parameter")
}

#' @rdname omrf_selection_methods
#' @export
coef.omrf_selection <- function(object, ...) object$coefficients

# The selected network: the model-averaged interactions of the edges in the median graph.
#' @exportS3Method network_weights omrf_selection
network_weights.omrf_selection <- function(x) {
    weights <- x$interactions
    variables <- x$data$variables %||% rownames(weights)
    weights <- weights * (x$graph != 0)
    dimnames(weights) <- list(variables, variables)
    weights
}

# A selection shares the layout of the fit it was made from.
#' @exportS3Method layout_weights omrf_selection
layout_weights.omrf_selection <- function(x) {
    if (is.null(x$fit$interactions)) return(NextMethod())
    weights <- x$fit$interactions
    variables <- x$data$variables %||% rownames(weights)
    dimnames(weights) <- list(variables, variables)
    weights
}

#' @rdname omrf_selection_methods
#' @param layout `"spring"` (a deterministic force-directed layout of the fit's network, the
#'   one the fit's own plot uses), `"circle"`, or a p x 2 matrix of positions or the value of
#'   another network plot, to compare networks on one layout.
#' @param communities `NULL`, or one group per item (node colours, with a legend).
#' @param positive,negative Colours of positive and negative edges.
#' @param max_width Line width of the strongest edge.
#' @param main Title.
#' @return `plot()`: the picture's geometry, invisibly, as for [plot.omrf_fit()] (`nodes`,
#'   `edges` with the path of each drawn line, `layout` and `legend`: communities, edge
#'   signs, sample widths, and the line types of present and inconclusive edges).
#' @export
plot.omrf_selection <- function(x, layout = c("spring", "circle"), communities = NULL,
                                present = 10, absent = 1 / 10, max_width = 6,
                                positive = "darkblue", negative = "firebrick",
                                main = "Selected network", ...) {
    check_plot_dots(list(...), character(0))
    rows <- summary(x, present = present, absent = absent)
    check_number(max_width, "max_width", positive = TRUE)
    check_colours(positive, "positive")
    check_colours(negative, "negative")
    check_title(main)
    variables <- rownames(x$inclusion)
    is_present <- pairs_to_matrix(rows$verdict == "present", x$data$variables)
    shown <- pairs_to_matrix(rows$verdict != "absent", x$data$variables)
    weights <- x$interactions * shown
    positions <- resolve_layout(layout, layout_weights(x))
    groups <- check_communities(communities, variables)
    colours <- node_fill(groups, length(variables), NULL)
    key <- network_key(groups, colours$legend, positive, negative,
                       lines = c("present", "inconclusive"), line_lty = c("solid", "dashed"),
                       line_title = "Verdict")
    sub <- sprintf("%d present (solid), %d inconclusive (dashed), %d absent (not drawn)",
                   sum(rows$verdict == "present"), sum(rows$verdict == "inconclusive"),
                   sum(rows$verdict == "absent"))
    draw_network(weights, positions, labels = variables, node_colours = colours$nodes,
                 groups = groups, edge_lty = ifelse(is_present, 1L, 2L),
                 max_width = max_width, positive = positive, negative = negative,
                 legend = key, width_title = "|interaction| (model-averaged)", main = main,
                 sub = sub)
}

# The graph of a selection as a `structure` for omrf_fit, checked against the data's variables.
selection_structure <- function(selection, coding) {
    if (!identical(rownames(selection$graph), coding$variables)) {
        stop("`structure` is a selection over other variables than the data's.", call. = FALSE)
    }
    selection$graph
}
