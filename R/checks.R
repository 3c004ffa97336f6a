# Argument checks shared by every entry point: each stops early with a message that names the
# argument and says what was expected.

# One whole number at least `minimum` and within R's integer range, returned as an integer.
check_count <- function(value, name, minimum = 0L, maximum = .Machine$integer.max) {
    ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
        value == round(value) && value >= minimum
    if (!ok) {
        stop(sprintf("`%s` must be a single whole number of at least %d.", name, minimum),
             call. = FALSE)
    }
    if (value > maximum) {
        stop(sprintf("`%s` is %s; it must be at most %s.", name, format_count(value),
                     format_count(maximum)), call. = FALSE)
    }
    as.integer(value)
}

# A product of counts (such as iterations times thinning) checked before it is formed as an
# integer.
check_product <- function(values, name, maximum = .Machine$integer.max) {
    total <- prod(as.double(values))
    if (total > maximum) {
        stop(sprintf("%s is %s; it must be at most %s.", name, format_count(total),
                     format_count(maximum)), call. = FALSE)
    }
    as.integer(total)
}

# Counts with thousands separators; beyond 1e15 the digits say nothing, so 1e+300 stays short.
format_count <- function(x) {
    if (any(abs(x) >= 1e15)) return(format(x, digits = 3, trim = TRUE))
    format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
}

# One finite number; `positive` also requires it to be above zero.
check_number <- function(value, name, positive = FALSE) {
    ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
        (!positive || value > 0)
    if (!ok) {
        expected <- if (positive) "a single positive, finite number" else "a single finite number"
        stop(sprintf("`%s` must be %s.", name, expected), call. = FALSE)
    }
    invisible(value)
}

# A level or a probability: one number strictly between 0 and 1.
check_level <- function(value, name = "level") {
    ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value > 0 && value < 1
    if (!ok) {
        stop(sprintf("`%s` must be a single number strictly between 0 and 1.", name),
             call. = FALSE)
    }
    invisible(value)
}

check_flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1L || is.na(value)) {
        stop(sprintf("`%s` must be TRUE or FALSE.", name), call. = FALSE)
    }
    invisible(value)
}

match_choice <- function(value, choices, name) {
    if (identical(value, choices)) return(choices[1])
    if (!is.character(value) || length(value) != 1L || !value %in% choices) {
        stop(sprintf("`%s` must be one of %s.", name,
                     paste0("\"", choices, "\"", collapse = ", ")), call. = FALSE)
    }
    value
}

# Options passed through `...`: every one named, and each name one of `known` (none when
# `known` is empty, so that a misspelt argument is not silently ignored).
check_dots <- function(dots, known) {
    if (length(known) == 0L) {
        if (length(dots) > 0L) {
            given <- names(dots) %||% rep("", length(dots))
            given[given == ""] <- "(unnamed)"
            stop(sprintf("Unknown argument(s): %s.", paste(given, collapse = ", ")),
                 call. = FALSE)
        }
        return(invisible(dots))
    }
    if (length(dots) > 0L && (is.null(names(dots)) || any(names(dots) == ""))) {
        stop("Arguments in `...` must be named (one of: ", paste(known, collapse = ", "), ").",
             call. = FALSE)
    }
    unknown <- setdiff(names(dots), known)
    if (length(unknown) > 0L) {
        stop(sprintf("Unknown argument(s) in `...`: %s; known: %s.",
                     paste(unknown, collapse = ", "), paste(known, collapse = ", ")),
             call. = FALSE)
    }
    invisible(dots)
}

# `seed`: NULL or a whole number that set.seed() and future's streams take as an integer.
# `digits` and `max_rows`/`top` of the print methods.
check_digits <- function(digits) check_count(digits, "digits", minimum = 1L, maximum = 15L)

check_rows <- function(value, name) {
    if (identical(value, Inf)) return(.Machine$integer.max)
    check_count(value, name, minimum = 1L)
}

check_seed <- function(seed) {
    if (is.null(seed)) return(invisible(seed))
    ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) && is.finite(seed) &&
        seed == round(seed) && abs(seed) <= .Machine$integer.max
    if (!ok) {
        stop(sprintf("`seed` must be NULL or a single whole number between -%s and %s.",
                     format_count(.Machine$integer.max), format_count(.Machine$integer.max)),
             call. = FALSE)
    }
    invisible(seed)
}

describe_class <- function(x) paste0("an object of class \"", class(x)[1], "\"")

# ---- Memory ------------------------------------------------------------------------------------

# Results and working sets built in one piece (simulated data sets, bootstrap replicates,
# permutations, imputations, simulated patterns) are refused beyond this many bytes, before
# anything is allocated: no analysis of this package needs them.
result_memory_limit <- 4e9

# Refuses a request whose estimated size is beyond `limit` bytes, before it is allocated.
check_memory <- function(bytes, what, limit, setting) {
    if (bytes > limit) {
        stop(sprintf("This call would need about %s of memory for %s, more than %s allows (%s); ask for less.",
                     format_bytes(bytes), what, setting, format_bytes(limit)), call. = FALSE)
    }
    invisible(bytes)
}

format_bytes <- function(bytes) {
    if (bytes >= 1e9) sprintf("%s GB", format(signif(bytes / 1e9, 3)))
    else sprintf("%s MB", format(signif(bytes / 1e6, 3)))
}

# ---- Class invariants --------------------------------------------------------------------------

# Each class's validator, validate_<class>(), called by its constructor, states what every
# object of the class holds: `fields`, and the conditions `holds(x)` names (checked once the
# fields are there). An object built or altered by hand then fails where it enters, with its
# fault named, not deep inside a computation. `name` is the argument that carried it.
validate_object <- function(x, class, fields, holds = NULL, name = NULL) {
    what <- if (is.null(name)) sprintf("This %s object", class) else
        sprintf("`%s` is an %s object that", name, class)
    absent <- if (is.list(x)) setdiff(fields, names(x)) else fields
    if (length(absent) > 0L) {
        stop(sprintf("%s lacks %s; build it with the package's functions rather than by hand.",
                     what, paste0("`", absent, "`", collapse = ", ")), call. = FALSE)
    }
    if (!is.null(holds)) {
        checks <- tryCatch(holds(x), error = function(e) {
            list("its fields have the wrong types" = FALSE)
        })
        failed <- names(checks)[!vapply(checks, isTRUE, logical(1))]
        if (length(failed) > 0L) {
            stop(sprintf("%s is inconsistent (%s); build it with the package's functions rather than by hand.",
                         what, failed[1]), call. = FALSE)
        }
    }
    invisible(x)
}
