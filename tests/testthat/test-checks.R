# The package's code defines each name once: with two definitions, the file collated last
# silently wins.

test_that("no top-level name in R/ is defined twice", {
    directory <- test_path("../../R")
    files <- if (dir.exists(directory)) list.files(directory, "\\.[Rr]$", full.names = TRUE)
    skip_if(length(files) == 0L, "the package's R sources are not at hand")
    defined <- do.call(rbind, lapply(files, function(file) {
        names <- unlist(lapply(parse(file, keep.source = FALSE), function(expr) {
            assigned <- is.call(expr) && as.character(expr[[1]]) %in% c("<-", "=", "<<-")
            if (assigned && (is.name(expr[[2]]) || is.character(expr[[2]]))) {
                as.character(expr[[2]])
            }
        }))
        if (length(names) > 0L) data.frame(name = names, file = basename(file))
    }))
    expect_gt(nrow(defined), 100L)
    twice <- defined[defined$name %in% defined$name[duplicated(defined$name)], ]
    twice <- twice[order(twice$name), ]
    expect_identical(paste(twice$name, twice$file), character(0))
})
