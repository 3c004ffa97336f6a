# Missing responses: the mask kept by omrf_data(na_action = "keep") and what the coding does
# with it. The conditional law of the missing cells, multiple imputation and imputation inside
# the samplers have their own missing-*.R files.

# ---- The coding with missing cells -----------------------------------------------------------

# Rows to keep under na_action = "keep": those with at least one observed variable.
observed_rows <- function(columns) {
    empty <- Reduce(`&`, lapply(columns, is.na))
    if (any(empty)) {
        message(sprintf("Removed %d of %d rows with every variable missing.", sum(empty),
                        length(empty)))
    }
    !empty
}

missing_mask <- function(codes) if (anyNA(codes)) is.na(codes) else NULL

has_missing <- function(coding) !is.null(coding$missing)

# A coding that kept missing cells, brought to `na_action`: "keep" leaves it, "listwise"
# drops its incomplete rows (with the message omrf_data gives), "fail" stops.
apply_na_action <- function(coding, na_action) {
    if (!has_missing(coding) || na_action == "keep") return(coding)
    incomplete <- rowSums(coding$missing) > 0L
    if (na_action == "fail") {
        first <- coding$variables[colSums(coding$missing) > 0L][1]
        stop(sprintf("`data` has missing values (first in column `%s`) and `na_action` is \"fail\".",
                     first), call. = FALSE)
    }
    if (all(incomplete)) {
        stop("`data` has no rows left after removing missing values.", call. = FALSE)
    }
    message(sprintf("Removed %d of %d rows with missing values.", sum(incomplete),
                    length(incomplete)))
    kept <- which(!incomplete)
    # Row indices of the original data stay the reference of `dropped_rows`.
    original <- setdiff(seq_len(nrow(coding$codes) + length(coding$dropped_rows)),
                        coding$dropped_rows)
    coding$codes <- coding$codes[kept, , drop = FALSE]
    coding$dropped_rows <- sort(c(coding$dropped_rows, original[incomplete]))
    coding["missing"] <- list(NULL)
    coding
}

print_missing_summary <- function(coding) {
    if (!has_missing(coding)) return(invisible())
    cells <- sum(coding$missing)
    rows <- sum(rowSums(coding$missing) > 0L)
    cat(sprintf("  %d missing cells (%.1f%%) in %d incomplete rows, kept\n", cells,
                100 * cells / length(coding$missing), rows))
    invisible()
}
