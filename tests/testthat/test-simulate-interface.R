# Simulation through the interface: R's stream, seeds, threshold forms and recovery.

sizes4 <- list(thresholds = rbind(c(0.2, -0.5, 0), c(-0.3, 0, 0), c(0.4, 0, -0.8),
                                  c(-0.2, -0.6, 0)))

test_that("omrf_simulate is the Gibbs routine in R's stream, with names and integer codes", {
    set.seed(5)
    x <- omrf_simulate(50, network4$interactions, network4$thresholds, iter = 20)
    set.seed(5)
    direct <- pel("cpp_gibbs_sampler_omrf", sizes4$thresholds, unname(network4$interactions),
                      network4$num_categories, 50, 4, 20, NULL, FALSE)$X
    expect_identical(typeof(x), "integer")
    expect_identical(colnames(x), paste0("x", 1:4))
    expect_equal(unname(x), direct)
})

test_that("a seed reproduces and leaves the caller's stream alone; list and NA-matrix agree", {
    padded <- rbind(c(0.2, -0.5, NA), c(-0.3, NA, NA), c(0.4, 0, -0.8), c(-0.2, -0.6, NA))
    set.seed(1)
    before <- .Random.seed
    a <- omrf_simulate(30, network4$interactions, network4$thresholds, iter = 10, seed = 3)
    expect_identical(.Random.seed, before)
    b <- omrf_simulate(30, network4$interactions, padded, iter = 10, seed = 3)
    expect_identical(a, b)
})

test_that("a large sample recovers the known network", {
    x <- omrf_simulate(5000, network4$interactions, network4$thresholds, iter = 100, seed = 7)
    fit <- omrf_fit(x)
    truth <- network4$interactions[lower.tri(network4$interactions)]
    estimate <- fit$interactions[lower.tri(fit$interactions)]
    se <- sqrt(diag(vcov(fit)))[9:14]
    expect_true(all(abs(estimate - truth) < 4 * se))
    expect_true(all(se < 0.1))
})

test_that("simulate(fit, codes = TRUE) draws codes reproducibly, as the Gibbs routine", {
    data <- data.frame(a = codes4[, "x1"] * 2 + 1, b = codes4[, "x2"] == 1, c = codes4[, "x3"])
    fit <- omrf_fit(data)
    one <- simulate(fit, seed = 9, iter = 30, codes = TRUE)
    expect_identical(colnames(one), c("a", "b", "c"))
    expect_identical(dim(one), c(400L, 3L))
    expect_true(all(apply(one, 2, max) <= fit$data$num_categories - 1))
    thresholds <- fit$thresholds
    thresholds[is.na(thresholds)] <- 0
    set.seed(9)
    direct <- pel("cpp_gibbs_sampler_omrf", unname(thresholds), unname(fit$interactions),
                      c(3, 2, 4), 400, 3, 30, NULL, FALSE)$X
    expect_equal(unname(one), direct, ignore_attr = TRUE)
    two <- simulate(fit, nsim = 2, seed = 9, iter = 30, codes = TRUE)
    expect_identical(two[[1]], one[seq_len(400), ], ignore_attr = TRUE)
    expect_length(two, 2)
    expect_identical(attr(one, "seed")[1], 9)
})

test_that("simulate(fit) speaks the fitted data's labels and types, so predict() takes it", {
    levels <- c("never", "sometimes", "often")
    data <- data.frame(a = factor(levels[codes4[, "x1"] + 1], levels, ordered = TRUE),
                       b = codes4[, "x2"] == 1, c = codes4[, "x3"] * 10L + 5L)
    fit <- omrf_fit(data)
    drawn <- simulate(fit, seed = 9, iter = 30)
    codes <- simulate(fit, seed = 9, iter = 30, codes = TRUE)
    expect_s3_class(drawn, "data.frame")
    expect_identical(levels(drawn$a), levels)
    expect_true(is.ordered(drawn$a))
    expect_type(drawn$b, "logical")
    expect_type(drawn$c, "integer")
    expect_identical(as.integer(drawn$a) - 1L, unname(codes[, "a"]))
    expect_identical(drawn$c, unname(codes[, "c"]) * 10L + 5L)
    expect_silent(predict(fit, newdata = drawn))
    numeric_fit <- omrf_fit(codes4 * 2 + 1)
    numbers <- simulate(numeric_fit, seed = 1, iter = 10)
    expect_true(is.matrix(numbers) && all(numbers %in% c(1, 3, 5, 7)))
    expect_silent(predict(numeric_fit, newdata = numbers))
})
