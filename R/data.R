# Coding of user data into category codes 0..K_j-1, kept with the labels so results speak in
# the user's terms.

#' Code ordinal data for an ordinal Markov random field
#'
#' Turns a matrix or data frame of ordinal responses into the category codes the model works
#' with, and keeps the coding (variable names, numbers of categories, category labels and the
#' rows dropped) so that every result can speak in the user's labels. Every entry point of the
#' package calls this function; pass its result instead of raw data to code once and reuse.
#'
#' Coding per column:
#' * ordered factors use their level order (a level never observed is kept, with a warning:
#'   its threshold is identified by the prior only, or not at all without one);
#' * logical columns are coded `FALSE` = 0, `TRUE` = 1;
#' * integer or whole-number numeric columns are recoded to 0, 1, ... over their sorted
#'   observed values.
#'
#' Unordered factors, character columns and numbers that are not whole are errors, as is a
#' variable with a single observed category.
#'
#' @param data A matrix or data frame, one row per observation and one column per variable.
#' @param na_action `"listwise"` (default) drops every row with a missing value and says how
#'   many; `"fail"` stops at the first missing value; `"keep"` keeps the rows with missing
#'   values, their codes `NA`, and drops only rows with every variable missing (with a
#'   message). Given an `"omrf_data"` object that kept missing values, `"listwise"` and
#'   `"fail"` apply to it in the same way.
#' @return An object of class `"omrf_data"`, a list with
#'   \describe{
#'     \item{codes}{numeric matrix of codes 0..K_j-1 (n x p), with the variable names;}
#'     \item{variables}{the variable names;}
#'     \item{num_categories}{K_j per variable, named;}
#'     \item{labels}{list of the category labels of each variable, in code order;}
#'     \item{dropped_rows}{indices (in `data`) of the rows dropped for missing values;}
#'     \item{types}{the type of each column, `"ordered"`, `"logical"`, `"integer"` or
#'       `"double"`, so that simulated data come back as the user's.}
#'     \item{missing}{`NULL` when every code is observed, otherwise the n x p logical mask
#'       of the missing cells (only with `na_action = "keep"`).}
#'   }
#' @examples
#' responses <- data.frame(
#'   mood = factor(c("low", "mid", "high", "mid"), levels = c("low", "mid", "high"),
#'                 ordered = TRUE),
#'   sleep = c(5, 7, 8, 7),
#'   active = c(TRUE, FALSE, TRUE, NA)
#' )
#' coded <- omrf_data(responses)
#' coded
#' coded$codes
#' @export
omrf_data <- function(data, na_action = c("listwise", "fail", "keep")) {
    na_action <- match_choice(na_action, c("listwise", "fail", "keep"), "na_action")
    if (inherits(data, "omrf_data")) {
        return(apply_na_action(validate_omrf_data(data, "data"), na_action))
    }
    if (!is.data.frame(data) && !is.matrix(data)) {
        stop("`data` must be a matrix or a data frame, not ", describe_class(data), ".",
             call. = FALSE)
    }
    if (ncol(data) < 2L) {
        stop("`data` must have at least two variables (columns), not ", ncol(data), ".",
             call. = FALSE)
    }
    if (nrow(data) == 0L) {
        stop("`data` has no rows (observations).", call. = FALSE)
    }
    variables <- variable_names(data)
    columns <- if (is.data.frame(data)) as.list(data) else
        lapply(seq_len(ncol(data)), function(j) data[, j])
    names(columns) <- variables
    for (j in seq_along(columns)) check_column_type(columns[[j]], variables[j])
    complete <- complete_rows(columns, variables, na_action)
    dropped <- which(!complete)
    if (sum(complete) == 0L) {
        stop("`data` has no rows left after removing missing values. No row has every column observed; drop the columns with the most missing values.",
             call. = FALSE)
    }
    coded <- lapply(seq_along(columns), function(j) {
        code_column(columns[[j]][complete], variables[j])
    })
    codes <- matrix(as.double(unlist(lapply(coded, `[[`, "codes"), use.names = FALSE)),
                    ncol = length(variables), dimnames = list(NULL, variables))
    labels <- stats::setNames(lapply(coded, `[[`, "labels"), variables)
    out <- structure(list(codes = codes,
                          variables = variables,
                          num_categories = stats::setNames(lengths(labels), variables),
                          labels = labels,
                          dropped_rows = dropped,
                          types = stats::setNames(vapply(columns, column_type, character(1)),
                                                  variables),
                          missing = missing_mask(codes)),
                     class = "omrf_data")
    validate_omrf_data(out)
}

validate_omrf_data <- function(x, name = NULL) {
    validate_object(x, "omrf_data", c("codes", "variables", "num_categories", "labels"),
                    function(x) {
        p <- length(x$variables)
        codes <- x$codes
        numeric <- is.matrix(codes) && is.numeric(codes) && ncol(codes) == p
        list("`codes` is a numeric matrix with a column per variable" = numeric,
             "`num_categories` counts the `labels` of each variable" =
                 length(x$num_categories) == p && length(x$labels) == p &&
                 all(lengths(x$labels) == x$num_categories),
             "`codes` run from 0 to the number of categories less one" =
                 !numeric || all(codes >= 0 & t(t(codes) < x$num_categories), na.rm = TRUE),
             "`missing` is NULL or a logical matrix the shape of `codes`" =
                 is.null(x$missing) ||
                 (is.logical(x$missing) && identical(dim(x$missing), dim(codes))))
    }, name)
}

#' @rdname omrf_data
#' @param x An `"omrf_data"` object.
#' @param top Number of variables `print()` lists.
#' @param ... Ignored.
#' @details `print()` lists the first `top` variables with their categories; `summary()`
#'   gives a data frame with one row per variable: `variable`, `type`, `categories`, `labels`
#'   (in code order, joined by `" < "`), `rarest` (observations of the least frequent
#'   category) and `missing` (missing cells kept); `as.data.frame()` gives the coded rows
#'   back in the user's labels and types.
#' @export
print.omrf_data <- function(x, top = 10L, ...) {
    top <- check_rows(top, "top")
    cat(sprintf("Ordinal data: %d observations of %d variables", nrow(x$codes),
                length(x$variables)))
    if (length(x$dropped_rows) > 0L) {
        cat(sprintf(" (%d %s with missing values dropped)", length(x$dropped_rows),
                    if (length(x$dropped_rows) == 1L) "row" else "rows"))
    }
    cat("\n")
    print_missing_summary(x)
    shown <- utils::head(seq_along(x$variables), top)
    for (j in shown) {
        cat(sprintf("  %s: %d categories (%s)\n", x$variables[j], x$num_categories[j],
                    paste(x$labels[[j]], collapse = " < ")))
    }
    if (length(x$variables) > length(shown)) {
        cat(sprintf("  ... %d more variables: summary(x)\n",
                    length(x$variables) - length(shown)))
    }
    invisible(x)
}

#' @rdname omrf_data
#' @param object An `"omrf_data"` object.
#' @export
summary.omrf_data <- function(object, ...) {
    codes <- object$codes
    rarest <- vapply(seq_along(object$variables), function(j) {
        min(tabulate(codes[, j] + 1L, object$num_categories[[j]]))
    }, numeric(1))
    types <- object$types %||% rep("ordered", length(object$variables))
    out <- data.frame(variable = object$variables, type = unname(types),
                      categories = unname(object$num_categories),
                      labels = vapply(object$labels, paste, character(1), collapse = " < "),
                      rarest = as.integer(rarest),
                      missing = if (is.null(object$missing)) 0L else
                          unname(colSums(object$missing)),
                      row.names = NULL, stringsAsFactors = FALSE)
    structure(out, class = c("summary.omrf_data", "data.frame"), nobs = nrow(codes))
}

#' @rdname omrf_data
#' @param max_rows Largest number of rows `print()` of the summary shows (`Inf` for all).
#' @export
print.summary.omrf_data <- function(x, max_rows = 20L, ...) {
    max_rows <- check_rows(max_rows, "max_rows")
    cat(sprintf("Ordinal data: %d observations of %d variables\n", attr(x, "nobs"), nrow(x)))
    print_summary_rows(x, 3L, max_rows, row.names = FALSE)
}

#' @rdname omrf_data
#' @param row.names,optional Ignored (present for the generic).
#' @export
as.data.frame.omrf_data <- function(x, row.names = NULL, optional = FALSE, ...) {
    as.data.frame(decode_codes(x$codes, x), optional = TRUE)
}

#' @rdname omrf_data
#' @export
nobs.omrf_data <- function(object, ...) nrow(object$codes)

#' @rdname omrf_data
#' @param main Title of the plot.
#' @details `plot()` draws one horizontal bar per variable, split into the shares of its
#'   categories among its observed cells (lightest the lowest), and returns the shares
#'   invisibly: a list with one named vector per variable.
#' @export
plot.omrf_data <- function(x, main = "Category shares", ...) {
    check_plot_dots(list(...), character(0))
    check_title(main)
    shares <- lapply(seq_along(x$variables), function(j) {
        counts <- tabulate(x$codes[, j] + 1L, x$num_categories[[j]])
        stats::setNames(counts / sum(counts), x$labels[[j]])
    })
    names(shares) <- x$variables
    width <- max(x$num_categories)
    bars <- vapply(shares, function(s) c(s, numeric(width - length(s))), numeric(width))
    local_par(mar = c(4.1, 1.5 + 0.6 * max(nchar(x$variables)), 3.1, 1.1))
    graphics::barplot(bars[, rev(seq_along(shares)), drop = FALSE], horiz = TRUE, las = 1,
                      col = grDevices::gray.colors(width, start = 0.9, end = 0.2), border = NA,
                      xlab = "share of the observed cells", main = main)
    invisible(shares)
}

# ---- Column coding ---------------------------------------------------------------------------

variable_names <- function(data) {
    names <- colnames(data)
    if (is.null(names)) names <- paste0("V", seq_len(ncol(data)))
    blank <- is.na(names) | names == ""
    names[blank] <- paste0("V", which(blank))
    if (anyDuplicated(names)) {
        stop("`data` has duplicated column names: ",
             paste(unique(names[duplicated(names)]), collapse = ", "), ".", call. = FALSE)
    }
    # Parameter names are "<variable>:<k>" and "<a>--<b>"; these names would make two
    # parameters share a name (a variable "a--b" with "a" and "b:1", say).
    ambiguous <- grepl("--", names, fixed = TRUE) | grepl(":[0-9]+$", names)
    if (any(ambiguous)) {
        stop(sprintf("Column name(s) %s of `data` would make parameter names ambiguous: a variable name may not contain \"--\" or end in \":\" and digits. Rename the column(s).",
                     paste0("`", names[ambiguous], "`", collapse = ", ")), call. = FALSE)
    }
    names
}

check_column_type <- function(column, name) {
    if (is.ordered(column) || is.logical(column)) return(invisible())
    if (is.factor(column)) {
        stop(sprintf("Column `%s` of `data` is an unordered factor; make it ordered (factor(..., ordered = TRUE)) or give whole-number codes.", name),
             call. = FALSE)
    }
    if (!is.numeric(column)) {
        stop(sprintf("Column `%s` of `data` must be an ordered factor, logical or whole numbers, not %s.",
                     name, describe_class(column)), call. = FALSE)
    }
    observed <- column[!is.na(column)]
    if (any(!is.finite(observed)) || any(observed != round(observed))) {
        stop(sprintf("Column `%s` of `data` must hold whole numbers (category codes); found a value that is not.",
                     name), call. = FALSE)
    }
    invisible()
}

complete_rows <- function(columns, variables, na_action) {
    if (na_action == "keep") return(observed_rows(columns))
    missing <- Reduce(`|`, lapply(columns, is.na))
    if (!any(missing)) return(!missing)
    empty <- variables[vapply(columns, function(column) all(is.na(column)), logical(1))]
    if (length(empty) > 0L) {
        stop(sprintf("Column(s) %s of `data` have no observed values; drop them.",
                     paste0("`", empty, "`", collapse = ", ")), call. = FALSE)
    }
    if (na_action == "fail") {
        first <- variables[vapply(columns, anyNA, logical(1))][1]
        stop(sprintf("`data` has missing values (first in column `%s`) and `na_action` is \"fail\".",
                     first), call. = FALSE)
    }
    message(sprintf("Removed %d of %d rows with missing values.", sum(missing),
                    length(missing)))
    !missing
}

# Codes 0..K-1 and labels of one complete column.
code_column <- function(column, name) {
    if (is.ordered(column)) {
        labels <- levels(column)
        codes <- as.integer(column) - 1L
        unused <- setdiff(labels, as.character(unique(column)))
        if (length(unused) > 0L) {
            warning(sprintf("Column `%s`: level(s) %s never observed; their thresholds are identified by the prior only (or not at all without one).",
                            name, paste0("\"", unused, "\"", collapse = ", ")), call. = FALSE)
        }
    } else if (is.logical(column)) {
        labels <- c("FALSE", "TRUE")
        codes <- as.integer(column)
    } else {
        values <- sort(unique(column))
        labels <- format_values(values)
        codes <- match(column, values) - 1L
    }
    if (length(unique(codes[!is.na(codes)])) < 2L) {
        stop(sprintf("Column `%s` of `data` has a single observed category; a variable needs at least two.",
                     name), call. = FALSE)
    }
    warn_many_categories(length(labels), length(codes), name)
    list(codes = codes, labels = labels)
}

# A column with many categories for its rows is more likely a count, an age or a score than
# an ordinal item, and each category adds a threshold to estimate.
warn_many_categories <- function(K, n, name) {
    if (K > 12L || (K >= 5L && n < 5 * K)) {
        warning(sprintf("Column `%s` has %d categories for %d rows (%s per category on average); it looks like a count or a continuous variable rather than an ordinal item, and adds %d thresholds. Recode it into fewer categories or drop it.",
                        name, K, n, format(round(n / K, 1)), K - 1L), call. = FALSE)
    }
    invisible()
}

format_values <- function(values) format(values, trim = TRUE, scientific = FALSE)

column_type <- function(column) {
    if (is.ordered(column)) "ordered" else if (is.logical(column)) "logical" else typeof(column)
}

# Codes 0..K_j-1 back in the user's labels and types: a matrix of the user's numbers when
# every column was numeric, otherwise a data frame with ordered factors and logicals as given.
decode_codes <- function(codes, coding) {
    types <- coding$types %||% stats::setNames(rep("ordered", length(coding$variables)),
                                               coding$variables)
    columns <- lapply(coding$variables, function(name) {
        labels <- coding$labels[[name]]
        values <- labels[codes[, name] + 1L]
        switch(types[[name]],
               ordered = factor(values, levels = labels, ordered = TRUE),
               logical = as.logical(values),
               integer = as.integer(values),
               as.double(values))
    })
    names(columns) <- coding$variables
    if (all(types %in% c("integer", "double"))) {
        out <- do.call(cbind, columns)
        colnames(out) <- coding$variables
        return(out)
    }
    as.data.frame(columns, optional = TRUE)
}

# Codes of `newdata` in the coding of `coding` (an omrf_data); values must be known labels.
recode_like <- function(newdata, coding, argument = "newdata") {
    if (!is.data.frame(newdata) && !is.matrix(newdata)) {
        stop(sprintf("`%s` must be a matrix or a data frame.", argument), call. = FALSE)
    }
    present <- colnames(newdata)
    missing_variables <- setdiff(coding$variables, present)
    if (is.null(present) || length(missing_variables) > 0L) {
        stop(sprintf("`%s` must have the columns of the fitted data; missing: %s.", argument,
                     paste(if (is.null(present)) coding$variables else missing_variables,
                           collapse = ", ")), call. = FALSE)
    }
    codes <- vapply(coding$variables, function(name) {
        column <- if (is.data.frame(newdata)) newdata[[name]] else newdata[, name]
        text <- if (is.numeric(column)) format_values(column) else as.character(column)
        code <- match(text, coding$labels[[name]]) - 1L
        unknown <- !is.na(column) & is.na(code)
        if (any(unknown)) {
            stop(sprintf("Column `%s` of `%s` has value(s) not in the fitted coding: %s.", name,
                         argument, paste(unique(text[unknown]), collapse = ", ")),
                 call. = FALSE)
        }
        as.double(code)
    }, numeric(nrow(newdata)))
    matrix(codes, nrow = nrow(newdata), dimnames = list(rownames(newdata), coding$variables))
}
