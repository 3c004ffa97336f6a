# Node positions of the network plots: the exported layout and the spring and circle layouts.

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
