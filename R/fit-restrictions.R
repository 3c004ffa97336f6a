# Restrictions of a fit: an edge structure and parameters held at given values.

# ---- Restrictions ----------------------------------------------------------------------------

# Per-parameter 0/1 mask from a p x p matrix or a list of name pairs; thresholds stay free.
structure_mask <- function(structure, coding, sizes) {
    if (inherits(structure, "omrf_selection")) structure <- selection_structure(structure, coding)
    p <- sizes$num_variables
    variables <- coding$variables
    if (is.list(structure) && !is.data.frame(structure)) {
        edges <- matrix(FALSE, p, p)
        for (pair in structure) {
            if (!is.character(pair) || length(pair) != 2L || !all(pair %in% variables) ||
                pair[1] == pair[2]) {
                stop("`structure` as a list must hold pairs of two different variable names (character vectors of length 2).",
                     call. = FALSE)
            }
            index <- match(pair, variables)
            edges[index[1], index[2]] <- edges[index[2], index[1]] <- TRUE
        }
    } else {
        ok <- is.matrix(structure) && all(dim(structure) == p) &&
            (is.logical(structure) || is.numeric(structure)) && !anyNA(structure) &&
            all(structure %in% c(0, 1))
        if (!ok) {
            stop(sprintf("`structure` must be a %d x %d logical or 0/1 matrix, or a list of variable-name pairs.",
                         p, p), call. = FALSE)
        }
        edges <- structure != 0
        edges <- match_structure_names(edges, variables)
        if (!isSymmetric(unname(edges))) {
            stop("`structure` must be a symmetric matrix.", call. = FALSE)
        }
    }
    c(rep(1, sizes$num_thresholds), as.double(matrix_to_pairs(edges)))
}

# A structure matrix with dimnames is read by name, not by position: a matrix whose names
# come in another order must still pin the pairs it names.
match_structure_names <- function(edges, variables) {
    names <- dimnames(edges)
    if (is.null(names) || (is.null(names[[1]]) && is.null(names[[2]]))) return(edges)
    rows <- names[[1]] %||% names[[2]]
    cols <- names[[2]] %||% names[[1]]
    for (given in list(rows, cols)) {
        if (!setequal(given, variables) || anyDuplicated(given)) {
            stop(sprintf("The dimnames of `structure` must be the data's variable names (%s); found: %s.",
                         paste(variables, collapse = ", "), paste(given, collapse = ", ")),
                 call. = FALSE)
        }
    }
    if (!identical(rows, cols) && !is.null(names[[1]]) && !is.null(names[[2]])) {
        edges <- edges[, match(rows, cols), drop = FALSE]
    }
    edges[match(variables, rows), match(variables, rows), drop = FALSE]
}

# Positions and values of `fixed`, matched by parameter name.
fixed_positions <- function(fixed, names) {
    ok <- is.numeric(fixed) && length(fixed) > 0L && !is.null(names(fixed)) &&
        !anyNA(fixed) && all(is.finite(fixed))
    if (!ok) {
        stop("`fixed` must be a named numeric vector of finite values, named as in coef().",
             call. = FALSE)
    }
    positions <- match(names(fixed), names)
    if (anyNA(positions)) {
        stop(sprintf("`fixed` names unknown parameter(s): %s (names as in coef(), e.g. \"%s\").",
                     paste(names(fixed)[is.na(positions)], collapse = ", "), names[1]),
             call. = FALSE)
    }
    if (anyDuplicated(positions)) {
        stop("`fixed` names a parameter more than once.", call. = FALSE)
    }
    list(positions = positions, values = as.double(fixed))
}
