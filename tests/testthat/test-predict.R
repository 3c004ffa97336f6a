# Prediction from the full conditionals, checked against the joint model by enumeration.

fit4 <- omrf_fit(codes4)

# P(x_j = k | rest) from the joint model exp(sum mu + sum sigma x_a x_b), renormalised over
# the categories of variable j with the other entries of `x` held.
conditional_from_joint <- function(fit, x, j) {
    K <- fit$data$num_categories[j]
    joint <- vapply(seq_len(K) - 1, function(k) {
        x[j] <- k
        thresholds <- vapply(seq_along(x), function(l) {
            if (x[l] == 0) 0 else fit$thresholds[l, x[l]]
        }, numeric(1))
        exp(sum(thresholds) + sum(fit$interactions[lower.tri(fit$interactions)] *
                                  outer(x, x)[lower.tri(fit$interactions)]))
    }, numeric(1))
    joint / sum(joint)
}

test_that("probabilities sum to one and equal the joint model's conditionals", {
    probabilities <- predict(fit4, type = "prob")
    expect_identical(names(probabilities), paste0("x", 1:4))
    expect_identical(vapply(probabilities, ncol, integer(1)), c(x1 = 3L, x2 = 2L, x3 = 4L,
                                                                 x4 = 3L))
    for (prob in probabilities) expect_equal(rowSums(prob), rep(1, 400))
    for (row in c(1, 57, 200)) {
        for (j in 1:4) {
            expect_equal(unname(probabilities[[j]][row, ]),
                         conditional_from_joint(fit4, codes4[row, ], j))
        }
    }
})

test_that("class, expected score and predictability follow from the probabilities", {
    probabilities <- predict(fit4, type = "prob")
    classes <- predict(fit4, type = "class")
    expected <- predict(fit4, type = "expected")
    table <- omrf_predictability(fit4)
    for (j in 1:4) {
        best <- unname(apply(probabilities[[j]], 1, which.max)) - 1L
        expect_identical(as.integer(classes[[j]]) - 1L, best)
        expect_equal(expected[, j], drop(probabilities[[j]] %*% (seq_len(ncol(
            probabilities[[j]])) - 1)))
        expect_equal(table$accuracy[j], mean(best == codes4[, j]))
        expect_equal(table$baseline[j], max(table(codes4[, j])) / 400)
    }
    expect_identical(attr(classes, "predictability"), table)
})

test_that("newdata is read in the labels of the fitted data", {
    levels <- c("never", "sometimes", "often")
    data <- data.frame(a = factor(levels[codes4[, "x1"] + 1], levels = levels, ordered = TRUE),
                       b = codes4[, "x2"] == 1, c = 10 * codes4[, "x3"] + 5)
    fit <- omrf_fit(data)
    fresh <- data[c(3, 1), ]
    expect_equal(predict(fit, newdata = fresh)$c, predict(fit)$c[c(3, 1), ], ignore_attr = TRUE)
    expect_identical(levels(predict(fit, newdata = fresh, type = "class")$a), levels)
    fresh$c[1] <- 7
    expect_error(predict(fit, newdata = fresh),
                 "Column `c` of `newdata` has value(s) not in the fitted coding: 7.", fixed = TRUE)
})
