# The compact print style every result shares: a line of sizes, the headline, the strongest
# few rows to `digits` significant digits, and one line saying where the rest is.

# Numbers to `digits` significant digits each (trailing zeros kept, so 0.500 shows its three
# digits), in fixed notation: a quantile of 0.0000357 among values near 1 reads best that way.
# Scientific notation is kept for what fixed notation shows badly: magnitudes from 1e7 on,
# below 1e-8, or a vector whose values are all below 1e-4.
format_signif <- function(x, digits) {
    x <- signif(x, digits)
    out <- sub("\\.$", "", formatC(x, digits = digits, format = "fg", flag = "#"))
    size <- abs(x[is.finite(x)])
    tiny <- if (length(size) > 0L && max(size) < 1e-4) 1e-4 else 1e-8
    extreme <- is.finite(x) & x != 0 & (abs(x) < tiny | abs(x) >= 1e7)
    out[extreme] <- formatC(x[extreme], digits = digits, format = "g")
    out[is.na(x)] <- "NA"
    format(trimws(out), justify = "right")
}

# p-values to `digits` significant digits; those below 1e-4 are shown as "< 0.0001".
format_p_value <- function(p, digits) {
    out <- trimws(format_signif(pmax(p, 1e-4), digits))
    out[!is.na(p) & p < 1e-4] <- "< 0.0001"
    out[is.na(p)] <- "NA"
    format(out, justify = "right")
}

# A table with its numeric columns formatted, ready for print(quote = FALSE). Whole-number
# columns (counts) are left as they are.
format_table <- function(table, digits, p_values = c("p_value", "p_adjusted")) {
    table <- as.data.frame(table, stringsAsFactors = FALSE, optional = TRUE)
    for (name in names(table)) {
        column <- table[[name]]
        if (!is.numeric(column)) next
        if (name %in% p_values) {
            table[[name]] <- format_p_value(column, digits)
        } else if (!is.integer(column) && !all(is.na(column) | column == round(column))) {
            table[[name]] <- format_signif(column, digits)
        }
    }
    table
}

# The first `max_rows` rows of a table, formatted, and a line saying how many are left out and
# where they are (none when `rest` is empty: the caller has said it).
print_rows <- function(table, digits, max_rows, rest, row.names = TRUE) {
    shown <- utils::head(table, max_rows)
    if (nrow(shown) > 0L) {
        print(format_table(shown, digits), quote = FALSE, right = TRUE, row.names = row.names)
    }
    if (nrow(table) > nrow(shown) && !is.null(rest) && nzchar(rest)) {
        cat(sprintf("... %d more %s: %s\n", nrow(table) - nrow(shown),
                    if (nrow(table) - nrow(shown) == 1L) "row" else "rows", rest))
    }
    invisible(table)
}

# A classed summary table's first `max_rows` rows as a plain data frame, then `x` invisibly:
# how every summary's print ends.
print_summary_rows <- function(x, digits, max_rows, row.names = TRUE) {
    table <- x
    class(table) <- "data.frame"
    print_rows(table, digits, max_rows, "print(x, max_rows = Inf); x is a data frame",
               row.names = row.names)
    invisible(x)
}

# A table with its row names moved into a first column `name`, for as.data.frame().
with_name_column <- function(table, name) {
    table <- as.data.frame(table, stringsAsFactors = FALSE, optional = TRUE)
    out <- cbind(stats::setNames(data.frame(rownames(table), stringsAsFactors = FALSE), name),
                 table)
    rownames(out) <- NULL
    out
}

# Pairs "<a>--<b>" of the lower triangle of a symmetric matrix with their values, the `top`
# largest in absolute value first.
strongest_pairs <- function(matrix, top) {
    pairs <- pair_table(nrow(matrix))
    values <- matrix[pairs]
    order <- utils::head(order(-abs(values)), top)
    variables <- rownames(matrix)
    list(names = paste0(variables[pairs[order, "col"]], "--", variables[pairs[order, "row"]]),
         values = values[order], total = length(values))
}

# A numeric matrix to `digits` significant digits, without the common decimals print() would
# give every column.
print_signif_matrix <- function(matrix, digits, na.print = "NA") {
    out <- matrix(format_signif(matrix, digits), nrow(matrix), dimnames = dimnames(matrix))
    out[is.na(matrix)] <- na.print
    print(out, quote = FALSE, right = TRUE)
    invisible(matrix)
}
