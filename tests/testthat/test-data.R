# Coding of user data: column types, labels, missing values and unobserved levels.

test_that("each column type is coded to 0..K-1 with its labels", {
    data <- data.frame(
        ordered = factor(c("lo", "hi", "mid", "lo", "hi"), levels = c("lo", "mid", "hi"),
                         ordered = TRUE),
        logical = c(TRUE, FALSE, FALSE, TRUE, TRUE),
        integer = c(3L, 7L, 3L, 10L, 7L),
        numeric = c(-1, 2, 2, -1, 5)
    )
    coded <- omrf_data(data)
    expect_s3_class(coded, "omrf_data")
    expect_identical(coded$variables, names(data))
    expect_equal(unname(coded$codes), cbind(c(0, 2, 1, 0, 2), c(1, 0, 0, 1, 1),
                                            c(0, 1, 0, 2, 1), c(0, 1, 1, 0, 2)))
    expect_identical(coded$labels, list(ordered = c("lo", "mid", "hi"),
                                        logical = c("FALSE", "TRUE"),
                                        integer = c("3", "7", "10"),
                                        numeric = c("-1", "2", "5")))
    expect_identical(coded$num_categories, c(ordered = 3L, logical = 2L, integer = 3L,
                                             numeric = 3L))
    expect_identical(typeof(coded$codes), "double")
})

test_that("a matrix without column names gets V1, V2, ... and an omrf_data passes through", {
    coded <- omrf_data(cbind(c(1, 2, 2), c(0, 0, 1)))
    expect_identical(coded$variables, c("V1", "V2"))
    expect_identical(omrf_data(coded), coded)
})

test_that("listwise deletion drops incomplete rows and says how many; 'fail' stops", {
    data <- data.frame(a = c(1, NA, 2, 1, 2), b = c(0, 1, NA, 1, 0))
    expect_message(coded <- omrf_data(data), "Removed 2 of 5 rows with missing values.",
                   fixed = TRUE)
    expect_identical(coded$dropped_rows, c(2L, 3L))
    expect_equal(unname(coded$codes), cbind(c(0, 0, 1), c(0, 1, 0)))
    expect_identical(nobs(coded), 3L)
    expect_error(omrf_data(data, na_action = "fail"),
                 "`data` has missing values (first in column `a`) and `na_action` is \"fail\".",
                 fixed = TRUE)
})

test_that("a level never observed keeps its code and is warned about", {
    data <- data.frame(a = factor(c("x", "z", "x"), levels = c("x", "y", "z"), ordered = TRUE),
                       b = c(0, 1, 1))
    expect_warning(coded <- omrf_data(data), "Column `a`: level(s) \"y\" never observed",
                   fixed = TRUE)
    expect_equal(coded$codes[, "a"], c(0, 2, 0))
    expect_identical(coded$num_categories[["a"]], 3L)
})

test_that("entry points accept raw data or its coding alike", {
    from_raw <- omrf_fit(codes4)
    from_coding <- omrf_fit(omrf_data(codes4))
    expect_identical(coef(from_raw), coef(from_coding))
})
