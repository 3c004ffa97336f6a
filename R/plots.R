# Base-graphics plots of fitted networks.

#' Plot the network of a fitted ordinal MRF
#'
#' Draws the variables on a circle and one edge per nonzero interaction, its width
#' proportional to the absolute interaction and its colour by sign.
#'
#' @param x An `"omrf_fit"` object.
#' @param min_abs Edges with an absolute interaction below this are not drawn.
#' @param max_width Line width of the strongest edge.
#' @param positive,negative Colours of positive and negative edges.
#' @param main Title.
#' @param ... Further arguments to [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 0.5, -0.3, 0.5, 0, 0, -0.3, 0, 0), 3),
#'                               matrix(0, 3, 1), iter = 50, seed = 1))
#' plot(fit)
#' @export
plot.omrf_fit <- function(x, min_abs = 0, max_width = 6, positive = "darkblue",
                          negative = "firebrick", main = "Estimated network", ...) {
    check_number(min_abs, "min_abs")
    check_number(max_width, "max_width", positive = TRUE)
    sigma <- x$interactions
    variables <- rownames(sigma)
    p <- length(variables)
    angle <- pi / 2 - 2 * pi * (seq_len(p) - 1) / p
    node_x <- cos(angle)
    node_y <- sin(angle)
    graphics::plot.new()
    graphics::plot.window(xlim = c(-1.3, 1.3), ylim = c(-1.3, 1.3), asp = 1, ...)
    graphics::title(main = main)
    pairs <- which(upper.tri(sigma) & abs(sigma) > min_abs & sigma != 0, arr.ind = TRUE)
    strength <- abs(sigma[pairs])
    if (nrow(pairs) > 0L) {
        graphics::segments(node_x[pairs[, 1]], node_y[pairs[, 1]], node_x[pairs[, 2]],
                           node_y[pairs[, 2]], lwd = max_width * strength / max(strength),
                           col = ifelse(sigma[pairs] > 0, positive, negative))
    }
    graphics::points(node_x, node_y, pch = 21, cex = 4.5, bg = "white", col = "grey30")
    graphics::text(node_x, node_y, labels = variables, cex = 0.8)
    graphics::legend("bottomright", legend = c("positive", "negative"), lwd = 2,
                     col = c(positive, negative), bty = "n", cex = 0.8)
    invisible(x)
}

# ---- Bootstrap -------------------------------------------------------------------------------

#' Plot the bootstrap intervals of the interactions
#'
#' One horizontal percentile interval per interaction, sorted by the fit's estimate, with the
#' estimate as a point and zero marked.
#'
#' @param x An `"omrf_bootstrap"` object.
#' @param level Level of the percentile intervals.
#' @param main Title.
#' @param ... Further arguments to [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' x <- omrf_simulate(200, matrix(c(0, 0.5, -0.3, 0.5, 0, 0, -0.3, 0, 0), 3),
#'                    matrix(0, 3, 1), iter = 50, seed = 1)
#' plot(omrf_bootstrap(omrf_fit(x), B = 20, seed = 2))
#' @export
plot.omrf_bootstrap <- function(x, level = 0.95, main = "Bootstrap intervals of the interactions",
                                ...) {
    table <- summary(x, level = level)$table
    table <- table[-seq_len(sum(x$num_categories - 1L)), , drop = FALSE]
    table <- table[order(table$estimate), , drop = FALSE]
    rows <- seq_len(nrow(table))
    range <- range(c(0, table$estimate, table$lower, table$upper), na.rm = TRUE)
    old <- graphics::par(mar = c(4, 8, 3, 1))
    on.exit(graphics::par(old))
    graphics::plot.new()
    graphics::plot.window(xlim = range, ylim = c(0.5, nrow(table) + 0.5), ...)
    graphics::abline(v = 0, col = "grey60", lty = 2)
    graphics::segments(table$lower, rows, table$upper, rows, lwd = 2, col = "grey30")
    graphics::points(table$estimate, rows, pch = 19)
    graphics::axis(1)
    graphics::axis(2, at = rows, labels = rownames(table), las = 1, cex.axis = 0.7)
    graphics::box()
    graphics::title(main = main, xlab = sprintf("interaction (%s percentile interval)",
                                                format_percent(level)))
    invisible(x)
}

# ==== Posterior samples (omrf_sample) =========================================================

#' Plot posterior draws
#'
#' Trace plots, density plots, or the network of posterior-mean interactions, in base
#' graphics.
#'
#' @param x An `"omrf_samples"` object from [omrf_sample()].
#' @param type `"trace"` (draws against iteration, one colour per chain), `"density"` (kernel
#'   density per chain) or `"network"` (posterior means of the interactions, drawn as by
#'   [plot.omrf_fit()]).
#' @param pars Parameter names (as in `coef()`) for `"trace"` and `"density"`; by default the
#'   first (up to) six interactions.
#' @param ... Passed to [plot.omrf_fit()] for `"network"`.
#' @return `x`, invisibly.
#' @examples
#' x <- omrf_simulate(300, matrix(c(0, 0.4, 0.4, 0), 2), matrix(0, 2, 2), iter = 50,
#'                    seed = 1)
#' samples <- omrf_sample(x, iter = 300, warmup = 300, chains = 2, seed = 1)
#' plot(samples, type = "trace")
#' plot(samples, type = "density", pars = "V1--V2")
#' plot(samples, type = "network")
#' @export
plot.omrf_samples <- function(x, type = c("trace", "density", "network"), pars = NULL, ...) {
    type <- match_choice(type, c("trace", "density", "network"), "type")
    if (type == "network") {
        network <- list(interactions = interaction_matrix(stats::coef(x), x$data))
        plot.omrf_fit(network, main = "Posterior-mean network", ...)
        return(invisible(x))
    }
    if (is.null(pars)) {
        names <- dimnames(x$draws)[[3]]
        interactions <- names[-seq_len(sum(x$data$num_categories - 1L))]
        pars <- utils::head(interactions, 6L)
    }
    pars <- select_pars(x, pars)
    chains <- dim(x$draws)[2]
    if (type == "density" && dim(x$draws)[1] < 2L) {
        stop("A density plot needs at least two draws per chain; these samples have one. Use type = \"trace\" or sample more.",
             call. = FALSE)
    }
    colours <- grDevices::hcl.colors(max(chains, 2L), "Dark 3")[seq_len(chains)]
    rows <- ceiling(length(pars) / 2)
    old <- graphics::par(mfrow = c(rows, min(2L, length(pars))), mar = c(4, 4, 2, 1))
    on.exit(graphics::par(old))
    for (name in pars) {
        draws <- matrix(x$draws[, , name], ncol = chains)
        if (type == "trace") {
            graphics::matplot(draws, type = "l", lty = 1, col = colours, main = name,
                              xlab = "iteration", ylab = "value")
        } else {
            densities <- lapply(seq_len(chains), function(k) stats::density(draws[, k]))
            graphics::plot(NULL, xlim = range(vapply(densities, function(d) range(d$x), numeric(2))),
                           ylim = c(0, max(vapply(densities, function(d) max(d$y), numeric(1)))),
                           main = name, xlab = "value", ylab = "density")
            for (k in seq_len(chains)) graphics::lines(densities[[k]], col = colours[k])
        }
    }
    invisible(x)
}
