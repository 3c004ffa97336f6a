# Every result prints in one compact style at 25 items and has print, summary and as.data.frame.

results_25 <- local({
    cache <- NULL
    function() {
        if (!is.null(cache)) return(cache)
        p <- 25
        sigma <- matrix(0, p, p)
        sigma[cbind(1:(p - 1), 2:p)] <- 0.4
        sigma <- sigma + t(sigma)
        x <- omrf_simulate(400, sigma, matrix(0, p, 2), iter = 30, seed = 1)
        other <- omrf_simulate(400, sigma, matrix(0, p, 2), iter = 30, seed = 2)
        fit <- omrf_fit(x)
        boot <- omrf_bootstrap(fit, B = 3, seed = 1)
        dropped <- omrf_bootstrap(fit, type = "case_drop", B = 4, drop = c(0.25, 0.5), seed = 1)
        samples <- suppressWarnings(omrf_sample(x, chains = 2, iter = 60, warmup = 30, seed = 1,
                                                progress = FALSE))
        small <- x[, 1:6]
        small[cbind(1:150, rep(1:6, 25))] <- NA
        cache <<- list(
            data = omrf_data(x), fit = fit, boot = boot, case_drop = dropped,
            samples = samples,
            selection = omrf_select(fit, iter = 300, seed = 1, progress = FALSE),
            comparison = omrf_compare(rbind(x, other), rep(1:2, each = 400)),
            centrality = omrf_centrality(boot),
            stability = omrf_stability(dropped),
            difference = omrf_difference(boot, "strength"),
            imputed = omrf_fit(small, na_action = "impute", imputations = 3, seed = 1),
            prior = omrf_prior(), edge_prior = omrf_edge_prior())
        cache
    }
})

test_that("every result prints compactly, invisibly, without warnings, and converts to a data frame", {
    results <- results_25()
    # Rows of as.data.frame(): observations, parameters, drop levels, draws, pairs, items,
    # statistics x drop levels, or the one row of a setting.
    cases <- list(data = 400, fit = 350, boot = 350, case_drop = 2, samples = 120,
                  selection = 300, comparison = 300, centrality = 25, stability = 6,
                  difference = 300, imputed = 27, prior = 1, edge_prior = 1)
    expect_setequal(names(cases), names(results))
    for (name in names(cases)) {
        x <- results[[name]]
        warnings <- capture_warnings(lines <- capture.output(value <- withVisible(print(x))))
        expect_length(warnings, 0L)
        expect_false(value$visible, label = name)
        expect_identical(value$value, x, label = name)
        expect_lte(length(lines), 25L, label = paste("lines of print of", name))
        summary <- suppressWarnings(summary(x))
        summary_lines <- capture.output(shown <- withVisible(print(summary)))
        expect_false(shown$visible, label = name)
        expect_lte(length(summary_lines), 27L, label = paste("lines of print of summary of", name))
        frame <- as.data.frame(x)
        expect_identical(class(frame), "data.frame", label = name)
        expect_identical(nrow(frame), as.integer(cases[[name]]), label = name)
    }
})

test_that("the full tables are one call away and the prints say which", {
    results <- results_25()
    table <- summary(results$fit)
    expect_length(capture.output(print(table, max_rows = Inf)), 350L + 5L)
    expect_match(capture.output(print(table)), "330 more rows", all = FALSE)
    expect_identical(as.data.frame(results$fit)$parameter, names(coef(results$fit)))
    expect_equal(as.data.frame(results$fit)[, -1], table$coefficients, ignore_attr = TRUE)
    expect_identical(as.data.frame(results$selection)$parameter, rownames(summary(results$selection)))
    expect_identical(as.data.frame(results$centrality)$variable, rownames(results$centrality))
    expect_identical(coef(results$boot), coef(results$fit))
    expect_identical(coef(results$difference), results$difference$estimate)
    expect_match(capture.output(print(results$boot)), "summary(x) or as.data.frame(x)",
                 fixed = TRUE, all = FALSE)
    long <- summary(results$centrality)
    expect_identical(nrow(long), 25L * 4L)
    expect_equal(long$upper[long$measure == "strength"], results$centrality$strength_upper)
})

test_that("summary of draws prints ordinary values without scientific notation", {
    lines <- capture.output(print(suppressWarnings(summary(results_25()$samples)),
                                  max_rows = Inf))
    expect_false(any(grepl("[0-9]e[-+][0-9]", lines)))
})

test_that("summary of a fit gives two-sided p-values beside z, on confint's reference", {
    results <- results_25()
    table <- summary(results$fit)$coefficients
    expect_equal(table$p_value, 2 * pnorm(-abs(table$z)))
    expect_equal(as.matrix(table[, c("lower", "upper")]), confint(results$fit),
                 ignore_attr = TRUE)
    imputed <- summary(results$imputed, level = 0.9)$coefficients
    df <- results$imputed$imputation$df
    expect_equal(imputed$p_value, 2 * pt(-abs(imputed$z), df), ignore_attr = TRUE)
    expect_equal(as.matrix(imputed[, c("lower", "upper")]),
                 confint(results$imputed, level = 0.9), ignore_attr = TRUE)
    expect_match(capture.output(print(summary(results$imputed))), "Student t with Rubin's df",
                 all = FALSE)
})

test_that("digits are significant digits", {
    fit <- omrf_fit(codes4)
    lines <- capture.output(print(fit, digits = 2))
    first <- which(lines == "Interactions:") + 2L
    shown <- do.call(rbind, lapply(strsplit(trimws(lines[first:(first + 3L)]), " +"),
                                   function(row) as.numeric(row[-1])))
    expect_equal(shown, signif(fit$interactions, 2), ignore_attr = TRUE)
    expect_true(any(abs(fit$interactions) < 0.1 & fit$interactions != 0))  # where rounding fails
    cases <- list(list(c(0.000123456, 2.5), 3, c("0.000123", "2.50")),
                  list(c(-1234.5, 0.5), 2, c("-1200", "0.50")),
                  list(c(3.5678e-5, 0.2), 3, c("0.0000357", "0.200")),
                  list(c(1.5e-7, NA), 2, c("1.5e-07", "NA")),
                  list(c(1.5e-9, 1), 2, c("1.5e-09", "1.0")),
                  list(2.5e8, 2, "2.5e+08"))
    for (case in cases) {
        expect_identical(trimws(pelmora:::format_signif(case[[1]], case[[2]])), case[[3]])
    }
    expect_identical(trimws(pelmora:::format_p_value(c(0.04567, 1e-9), 2)),
                     c("0.046", "< 0.0001"))
    expect_error(print(fit, digits = 0), "`digits` must be a single whole number of at least 1.")
})

test_that("a bootstrap whose replicates all failed prints silently; its summary warns", {
    boot <- results_25()$boot
    boot$replicates[] <- NA
    expect_length(capture_warnings(capture.output(print(boot))), 0L)
    expect_warning(summary(boot), "All 3 bootstrap replicates failed")
})
