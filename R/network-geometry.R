# Geometry of the network plots, apart from any drawing: where the nodes sit, how large they
# are, and the line each edge follows. Nodes never overlap, keep off the strongest edges they
# do not join where they can, and an edge that would still pass over a node it does not join
# is bent around it.
#
# Two frames. The layout frame holds the node centres in [-1, 1] on each axis; it depends on
# the network alone, so that every picture of one analysis places the items identically. The
# drawing frame stretches it to the shape of the plotting region (never shrinking a distance,
# so nothing that was clear in the layout frame comes to touch) and is the plot's user
# coordinates.

# ==== Sizes =====================================================================================

# Centres at least this many radii apart: a visible gap between neighbours, and room for an
# edge to leave its node between them.
node_spacing <- 2.6
# An edge keeps this far (in radii) from the centre of a node it does not join: clear of the
# node's rim by a margin that also covers the width of a thick line.
edge_clearance <- 1.35
# The layout keeps nodes this far (in radii) from the strong edges they do not join.
node_clearance <- 1.8

# The radius a network of p nodes asks for in the layout frame: large for few items, smaller
# as the page fills.
preferred_radius <- function(p) min(0.13, max(0.03, 0.5 / sqrt(max(p, 1))))

# The radius the nodes of `position` get: the preferred one, smaller where the layout puts
# nodes closer (a circle of many items, or positions the user gave).
node_radius <- function(position) {
    p <- nrow(position)
    preferred <- preferred_radius(p)
    if (p < 2L) return(preferred)
    closest <- min(stats::dist(position))
    min(preferred, closest / node_spacing)
}

# ==== Layout frame ==============================================================================

# Positions moved into [-1, 1] on each axis (a single node, or nodes on a line, at the centre
# of the axes they do not span).
normalise_layout <- function(layout) {
    out <- layout
    for (k in 1:2) {
        range <- range(layout[, k])
        half <- (range[2] - range[1]) / 2
        out[, k] <- if (half > 0) (layout[, k] - (range[1] + half)) / half else 0
    }
    out
}

# Positions in the layout frame for `weights` (p x p) from a method name or a p x 2 matrix.
# A spring layout is also spread so that nodes keep off the strong edges they do not join;
# a circle keeps its shape, and positions the user gave are only pulled apart where nodes
# would overlap.
network_layout <- function(weights, layout, iterations = 500L) {
    p <- nrow(weights)
    method <- if (is.matrix(layout)) "given" else layout
    position <- switch(method,
                       given = layout,
                       circle = circle_layout(p),
                       spring = component_layout(weights, iterations))
    position <- normalise_layout(position)
    radius <- if (method == "spring") preferred_radius(p) else
        0.6 * preferred_radius(p)
    pairs <- if (method == "spring") layout_edges(weights)
    if (method != "given" || min(c(Inf, stats::dist(position))) < node_spacing * radius) {
        position <- place_nodes(position, radius, pairs)
    }
    dimnames(position) <- list(rownames(weights), c("x", "y"))
    position
}

# The edges a layout keeps nodes off: the strong ones (at least a fifth of the strongest), at
# most three per node, strongest first. Faint edges are many in an estimated network and no
# placement clears them all; they are bent around nodes when drawn.
layout_edges <- function(weights) {
    strength <- abs(weights)
    strength[!upper.tri(strength)] <- 0
    if (max(strength) <= 0) return(NULL)
    pairs <- which(strength >= 0.2 * max(strength), arr.ind = TRUE)
    order <- order(-strength[pairs])
    pairs[order[seq_len(min(length(order), 3L * nrow(weights)))], , drop = FALSE]
}

# Spring layout of each connected part on its own, the parts packed side by side: on one
# spring, a part with no edge to the rest would be pushed far away and squeeze the others
# into a corner of the picture.
component_layout <- function(weights, iterations) {
    p <- nrow(weights)
    parts <- network_components(weights != 0)
    if (max(parts) == 1L) return(spring_layout(weights, iterations))
    sizes <- tabulate(parts)
    order <- order(-sizes, seq_along(sizes))
    position <- matrix(0, p, 2)
    # Each part gets a square whose side grows with the square root of its size; the largest
    # goes left, the others in columns to its right, top to bottom.
    side <- sqrt(sizes)
    height <- side[order[1]]
    x <- 0
    y <- height
    column <- 0
    for (k in order) {
        members <- which(parts == k)
        local <- if (length(members) == 1L) matrix(0, 1, 2) else
            normalise_layout(spring_layout(weights[members, members, drop = FALSE],
                                           iterations))
        if (y - side[k] < -1e-9 * height) {
            x <- x + column
            y <- height
            column <- 0
        }
        centre <- c(x + side[k] / 2, y - side[k] / 2)
        position[members, ] <- sweep(local * side[k] * 0.4, 2, centre, "+")
        y <- y - side[k]
        column <- max(column, side[k])
    }
    position
}

# Connected parts of an undirected graph (logical p x p): one number per node.
network_components <- function(adjacent) {
    p <- nrow(adjacent)
    part <- integer(p)
    count <- 0L
    for (start in seq_len(p)) {
        if (part[start] > 0L) next
        count <- count + 1L
        frontier <- start
        part[start] <- count
        while (length(frontier) > 0L) {
            reached <- which(colSums(adjacent[frontier, , drop = FALSE]) > 0 & part == 0L)
            part[reached] <- count
            frontier <- reached
        }
    }
    part
}

# Moves nodes (layout frame) until no two are closer than `node_spacing` radii and none lies
# within `node_clearance` radii of an edge in `pairs` (two-column index matrix) it does not
# join, as far as a fixed number of passes gets there; overlaps are resolved last in every
# pass, so they are what the passes settle first. Deterministic: coincident nodes part in a
# direction fixed by their order. The result fills [-1, 1] again (only ever spreading nodes).
place_nodes <- function(position, radius, pairs = NULL, passes = 200L) {
    p <- nrow(position)
    if (p < 2L) return(position)
    apart <- node_spacing * radius
    for (pass in seq_len(passes)) {
        moved <- FALSE
        if (!is.null(pairs) && nrow(pairs) > 0L) {
            push <- edge_push(position, pairs, node_clearance * radius)
            if (any(push != 0)) {
                position <- position + push
                moved <- TRUE
            }
        }
        part <- overlap_push(position, apart)
        if (any(part != 0)) {
            position <- position + part
            moved <- TRUE
        }
        position <- pmin(pmax(position, -1), 1)
        if (!moved) break
    }
    # Nodes pushed off one edge onto another can keep each other moving: overlaps matter
    # more, so a last few passes part nodes alone.
    for (pass in seq_len(passes)) {
        part <- overlap_push(position, apart)
        if (all(part == 0)) break
        position <- pmin(pmax(position + part, -1), 1)
    }
    normalise_layout(position)
}

# For each node, the move that takes it off the nearest edge (not its own) that passes closer
# than `clear`; zero rows for nodes already clear.
edge_push <- function(position, pairs, clear) {
    near <- nearest_on_segments(position, position[pairs[, 1], , drop = FALSE],
                                position[pairs[, 2], , drop = FALSE])
    own <- outer(seq_len(nrow(position)), pairs[, 1], "==") |
        outer(seq_len(nrow(position)), pairs[, 2], "==")
    distance <- near$distance
    distance[own] <- Inf
    # Only where the closest point lies inside the segment: near an end the node is beside
    # another node, which the overlap step handles.
    distance[near$t <= 0.02 | near$t >= 0.98] <- Inf
    push <- matrix(0, nrow(position), 2)
    for (i in which(apply(distance, 1, min) < clear)) {
        k <- which.min(distance[i, ])
        away <- position[i, ] - c(near$x[i, k], near$y[i, k])
        length <- sqrt(sum(away^2))
        if (length < 1e-9) {
            along <- position[pairs[k, 2], ] - position[pairs[k, 1], ]
            away <- c(-along[2], along[1])
            length <- sqrt(sum(away^2))
        }
        push[i, ] <- away / length * (clear - distance[i, k]) * 1.05
    }
    push
}

# Half the missing distance for each pair closer than `apart`, summed per node.
overlap_push <- function(position, apart) {
    p <- nrow(position)
    dx <- outer(position[, 1], position[, 1], "-")
    dy <- outer(position[, 2], position[, 2], "-")
    distance <- sqrt(dx^2 + dy^2)
    diag(distance) <- Inf
    close <- distance < apart
    if (!any(close)) return(matrix(0, p, 2))
    # Coincident nodes part along a direction set by their indices.
    same <- close & distance < 1e-9
    if (any(same)) {
        angle <- outer(seq_len(p), seq_len(p), function(i, j) 2.4 * (i + j))
        sign <- outer(seq_len(p), seq_len(p), function(i, j) sign(i - j))
        dx[same] <- (cos(angle) * sign)[same]
        dy[same] <- (sin(angle) * sign)[same]
        distance[same] <- 1
    }
    share <- ifelse(close, (apart - pmin(distance, apart)) / 2 * 1.02 / distance, 0)
    share[same] <- apart / 2 * 1.02
    cbind(rowSums(dx * share), rowSums(dy * share))
}

# Closest points of segments a[k, ] -> b[k, ] to each point: distance, position along the
# segment (0 to 1) and coordinates, each points x segments.
nearest_on_segments <- function(points, a, b) {
    q <- nrow(points)
    m <- nrow(a)
    ax <- rep(a[, 1], each = q)
    ay <- rep(a[, 2], each = q)
    ux <- rep(b[, 1] - a[, 1], each = q)
    uy <- rep(b[, 2] - a[, 2], each = q)
    t <- ((points[, 1] - ax) * ux + (points[, 2] - ay) * uy) / pmax(ux^2 + uy^2, 1e-300)
    t <- pmin(pmax(t, 0), 1)
    x <- ax + t * ux
    y <- ay + t * uy
    list(distance = matrix(sqrt((points[, 1] - x)^2 + (points[, 2] - y)^2), q, m),
         t = matrix(t, q, m), x = matrix(x, q, m), y = matrix(y, q, m))
}

# Only the distances of nearest_on_segments(), the many checks of the edge paths need no
# more: a logical points x segments matrix, TRUE where a segment comes within `clear`. Pairs
# whose bounding boxes are farther apart than `clear` are not measured.
segments_within <- function(points, a, b, clear) {
    q <- nrow(points)
    m <- nrow(a)
    out <- matrix(FALSE, q, m)
    low_x <- pmin(a[, 1], b[, 1]) - clear
    high_x <- pmax(a[, 1], b[, 1]) + clear
    low_y <- pmin(a[, 2], b[, 2]) - clear
    high_y <- pmax(a[, 2], b[, 2]) + clear
    ux <- b[, 1] - a[, 1]
    uy <- b[, 2] - a[, 2]
    length2 <- pmax(ux^2 + uy^2, 1e-300)
    for (i in seq_len(q)) {
        px <- points[i, 1]
        py <- points[i, 2]
        near <- which(px >= low_x & px <= high_x & py >= low_y & py <= high_y)
        if (length(near) == 0L) next
        t <- pmin(pmax(((px - a[near, 1]) * ux[near] + (py - a[near, 2]) * uy[near]) /
                       length2[near], 0), 1)
        out[i, near] <- (px - a[near, 1] - t * ux[near])^2 +
            (py - a[near, 2] - t * uy[near])^2 <= clear^2
    }
    out
}

# ==== Drawing frame =============================================================================

# The geometry of one picture: nodes of `layout` (layout frame, row names the items) and the
# edges `pairs` (two-column index matrix) in the user coordinates of a node area whose width
# is `aspect` times its height. The shorter side spans 2 (1 + radius), the longer one as much
# more as the region is longer, and the layout is stretched to fill it. Returns the nodes and
# edges as the plots give them back, and the limits the area needs.
network_geometry <- function(layout, pairs, aspect = 1, names = rownames(layout)) {
    radius <- node_radius(layout)
    stretch <- if (aspect >= 1) c((1 + radius) * aspect - radius, 1) else
        c(1, (1 + radius) / aspect - radius)
    centres <- sweep(layout, 2, stretch, "*")
    # A little room beyond the outermost rims, so that no node touches the figure's edge.
    half <- stretch + 1.3 * radius
    limits <- list(x = c(-half[1], half[1]), y = c(-half[2], half[2]))
    paths <- lapply(seq_len(nrow(pairs)), function(k) {
        route_edge(centres, pairs[k, 1], pairs[k, 2], radius, limits)
    })
    names <- names %||% as.character(seq_len(nrow(layout)))
    list(nodes = data.frame(name = names, x = unname(centres[, 1]), y = unname(centres[, 2]),
                            radius = rep(radius, nrow(layout)), stringsAsFactors = FALSE),
         edges = data.frame(from = names[pairs[, 1]], to = names[pairs[, 2]],
                            path = I(paths), stringsAsFactors = FALSE),
         limits = limits)
}

# Points of the line from node `i` to node `j`: the straight segment when it passes no other
# node, else the least bent cubic Bezier curve (bulging to one side, or leaning towards one
# end) that keeps `edge_clearance` radii from every other node and stays inside `limits`;
# sides are tried away from the nodes in the way first.
route_edge <- function(centres, i, j, radius, limits) {
    a <- centres[i, ]
    b <- centres[j, ]
    others <- centres[-c(i, j), , drop = FALSE]
    clear <- edge_clearance * radius
    straight <- rbind(a, b, deparse.level = 0)
    if (nrow(others) == 0L || path_clear(straight, others, clear, limits)) return(straight)
    along <- b - a
    normal <- c(-along[2], along[1])
    # The side the blocking nodes are on; bending away from them comes first.
    near <- nearest_on_segments(others, matrix(a, 1), matrix(b, 1))
    blocking <- near$distance[, 1] < clear
    side <- sum(sign((others[blocking, 1] - a[1]) * normal[1] +
                     (others[blocking, 2] - a[2]) * normal[2]))
    away <- if (side > 0) -1 else 1
    candidates <- bend_candidates(away)
    # Curves are checked in batches, least bent first: most edges clear within the first.
    for (first in seq(1L, nrow(candidates), by = 48L)) {
        batch <- candidates[first:min(first + 47L, nrow(candidates)), , drop = FALSE]
        paths <- bezier_paths(a, b, batch[, 1], batch[, 2])
        ok <- paths_clear(paths, others, clear, limits)
        if (any(ok)) {
            k <- which(ok)[1]
            return(cbind(paths$x[, k], paths$y[, k]))
        }
    }
    # No curve of the family clears every node: a detour through open points around them.
    detour_path(a, b, others, clear, limits) %||%
        bezier_path(a, b, 0.3 * away, 0.3 * away)
}

# Offsets (in edge lengths, perpendicular to the edge at its thirds) of the curves tried,
# least bent first; at equal bend the preferred side, then a symmetric bulge.
bend_candidates <- function(away) {
    steps <- seq(-0.8, 0.8, by = 0.1)
    grid <- expand.grid(first = steps, second = steps)
    grid <- grid[grid$first != 0 | grid$second != 0, ]
    cost <- pmax(abs(grid$first), abs(grid$second)) + 0.5 * abs(grid$first - grid$second) +
        0.01 * ((sign(grid$first) + sign(grid$second)) * away < 0)
    as.matrix(grid[order(cost, -away * (grid$first + grid$second)), ])
}

# A cubic Bezier from `a` to `b`, its control points at the thirds of the chord moved
# `first` and `second` chord lengths to its left; 41 points.
bezier_path <- function(a, b, first, second) {
    along <- b - a
    normal <- c(-along[2], along[1])
    c1 <- a + along / 3 + first * normal
    c2 <- a + 2 * along / 3 + second * normal
    s <- seq(0, 1, length.out = 41L)
    weights <- cbind((1 - s)^3, 3 * s * (1 - s)^2, 3 * s^2 * (1 - s), s^3)
    weights %*% rbind(a, c1, c2, b, deparse.level = 0)
}

# Many such curves at once: x and y as 41 x curves matrices.
bezier_paths <- function(a, b, first, second) {
    along <- b - a
    normal <- c(-along[2], along[1])
    s <- seq(0, 1, length.out = 41L)
    weights <- cbind((1 - s)^3, 3 * s * (1 - s)^2, 3 * s^2 * (1 - s), s^3)
    control <- function(k) {
        rbind(a[k], a[k] + along[k] / 3 + first * normal[k],
              a[k] + 2 * along[k] / 3 + second * normal[k], b[k])
    }
    list(x = weights %*% control(1), y = weights %*% control(2))
}

# For each curve of `paths` (as from bezier_paths()): does it keep more than `clear` from
# every point of `others` and stay inside `limits`?
paths_clear <- function(paths, others, clear, limits) {
    n <- nrow(paths$x)
    inside <- colSums(paths$x < limits$x[1] | paths$x > limits$x[2] |
                      paths$y < limits$y[1] | paths$y > limits$y[2]) == 0
    from <- cbind(as.vector(paths$x[-n, ]), as.vector(paths$y[-n, ]))
    to <- cbind(as.vector(paths$x[-1, ]), as.vector(paths$y[-1, ]))
    within <- segments_within(others, from, to, clear)
    blocked <- colSums(matrix(within, nrow(others) * (n - 1L))) > 0
    inside & !blocked
}

# TRUE when every segment of `path` keeps more than `clear` from every point of `others` and
# the path stays inside `limits`.
path_clear <- function(path, others, clear, limits) {
    paths_clear(list(x = path[, 1, drop = FALSE], y = path[, 2, drop = FALSE]), others, clear,
                limits)
}

# Shortest polyline from `a` to `b` through points on rings around the nodes in the way, each
# leg clear of every node, its corners then rounded while they stay clear; NULL when there is
# none.
detour_path <- function(a, b, others, clear, limits) {
    angle <- seq(0, 2 * pi, length.out = 13L)[-13L]
    ring <- 1.25 * clear
    points <- rbind(a, b,
                    cbind(rep(others[, 1], each = 12L) + ring * cos(angle),
                          rep(others[, 2], each = 12L) + ring * sin(angle)),
                    deparse.level = 0)
    inside <- points[, 1] > limits$x[1] & points[, 1] < limits$x[2] &
        points[, 2] > limits$y[1] & points[, 2] < limits$y[2]
    gap <- sqrt(outer(points[, 1], others[, 1], "-")^2 + outer(points[, 2], others[, 2], "-")^2)
    free <- inside & rowSums(gap <= clear) == 0
    free[1:2] <- TRUE
    points <- points[free, , drop = FALSE]
    n <- nrow(points)
    # Visibility of every pair of points, then Dijkstra from a (1) to b (2).
    legs <- which(upper.tri(matrix(0, n, n)), arr.ind = TRUE)
    open <- colSums(segments_within(others, points[legs[, 1], , drop = FALSE],
                                    points[legs[, 2], , drop = FALSE], clear)) == 0
    cost <- matrix(Inf, n, n)
    length <- sqrt(rowSums((points[legs[, 1], , drop = FALSE] -
                            points[legs[, 2], , drop = FALSE])^2))
    cost[legs[open, , drop = FALSE]] <- length[open]
    cost[legs[open, 2:1, drop = FALSE]] <- length[open]
    distance <- rep(Inf, n)
    previous <- integer(n)
    done <- logical(n)
    distance[1] <- 0
    repeat {
        candidates <- which(!done & is.finite(distance))
        if (length(candidates) == 0L) return(NULL)
        u <- candidates[which.min(distance[candidates])]
        if (u == 2L) break
        done[u] <- TRUE
        better <- distance[u] + cost[u, ] < distance
        distance[better] <- distance[u] + cost[u, better]
        previous[better] <- u
    }
    route <- 2L
    while (route[1] != 1L) route <- c(previous[route[1]], route)
    path <- points[route, , drop = FALSE]
    smooth_path(path, others, clear, limits)
}

# Rounds the corners of a polyline (Chaikin's cutting, a few rounds) as long as the result
# stays clear; the points are interpolated so that straight pieces between them follow it.
smooth_path <- function(path, others, clear, limits) {
    for (round in 1:4) {
        n <- nrow(path)
        if (n < 3L) break
        q <- 0.75 * path[-n, , drop = FALSE] + 0.25 * path[-1, , drop = FALSE]
        r <- 0.25 * path[-n, , drop = FALSE] + 0.75 * path[-1, , drop = FALSE]
        cut <- rbind(path[1, ], matrix(t(cbind(q, r)), ncol = 2, byrow = TRUE)[-c(1, 2 * (n - 1)), ,
                                                                          drop = FALSE],
                     path[n, ], deparse.level = 0)
        if (!path_clear(cut, others, clear, limits)) break
        path <- cut
    }
    path
}

# ==== The network behind a layout ===============================================================

# The network whose layout every picture of an analysis shares: the fit's, also for draws of
# its posterior, a selection and a bootstrap made from it, so that their plots place the
# items identically (the network each draws is then its own).
layout_weights <- function(x) UseMethod("layout_weights")

#' @exportS3Method layout_weights default
layout_weights.default <- function(x) network_weights(x)
