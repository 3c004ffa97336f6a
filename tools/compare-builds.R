# Runs every analysis of the package with fixed seeds on two installed builds and reports
# whether their results are identical: a refactoring must leave them so.
#
#   Rscript tools/compare-builds.R LIB_BEFORE LIB_AFTER
#
# Each build runs in its own R process (R_LIBS set to its library). What is compared is what a
# user sees of each result: coef(), the summary and as.data.frame() tables, the plot's returned
# geometry and the printed text, so that internal fields may move without a false alarm.
# Lines that report elapsed time are left out of the printed text.

views <- function() {
    library(pelmora)
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off(), add = TRUE)
    shown <- function(x, ...) {
        lines <- utils::capture.output(print(x, ...))
        lines[!grepl("seconds|[0-9.]+ s\\b|elapsed|workers", lines)]
    }
    quiet <- function(expr) suppressWarnings(suppressMessages(expr))
    sigma <- matrix(0, 5, 5)
    sigma[cbind(c(1, 2, 3, 4, 1), c(2, 3, 4, 5, 3))] <- c(0.8, 0.5, -0.4, 0.6, 0.3)
    sigma <- sigma + t(sigma)
    x <- omrf_simulate(300, sigma, matrix(c(-0.5, 0.5), 5, 2, byrow = TRUE), iter = 50,
                       seed = 1)
    holes <- x
    set.seed(2)
    holes[sample(length(holes), 40)] <- NA
    group <- rep(c("a", "b"), length.out = nrow(x))
    out <- list()
    out$data <- quiet(list(print = shown(omrf_data(x)), summary = summary(omrf_data(x)),
                           frame = as.data.frame(omrf_data(holes, na_action = "keep"))))
    fit <- omrf_fit(x)
    out$fit <- list(coef = coef(fit), table = as.data.frame(fit), confint = confint(fit),
                    vcov = vcov(fit, type = "hessian"), print = shown(fit),
                    summary = shown(summary(fit, type = "interactions")),
                    predict = predict(fit, type = "class"),
                    predictability = omrf_predictability(fit),
                    plot = plot(fit, communities = c(1, 1, 2, 2, 2)),
                    layout = omrf_layout(fit))
    out$restricted <- list(
        structure = coef(omrf_fit(x, structure = list(c("V1", "V2"), c("V2", "V3")))),
        fixed = coef(omrf_fit(x, fixed = c("V1--V2" = 0.5))),
        unpenalised = coef(omrf_fit(x, prior = NULL)))
    imputed <- quiet(omrf_fit(holes, na_action = "impute", imputations = 3, seed = 3))
    out$imputed <- list(table = as.data.frame(imputed), confint = confint(imputed),
                        print = shown(imputed),
                        predict = predict(fit, newdata = holes, type = "impute"))
    out$simulate <- list(simulate = stats::simulate(fit, nsim = 2, seed = 4, iter = 20))
    samples <- quiet(omrf_sample(x, iter = 200, warmup = 200, chains = 2, seed = 5))
    pseudo <- quiet(omrf_sample(x, method = "pseudo", iter = 200, warmup = 200, chains = 2,
                                seed = 6))
    out$samples <- quiet(list(draws = as.data.frame(samples), summary = summary(samples),
                              print = shown(samples), pseudo = as.data.frame(pseudo),
                              centrality = as.data.frame(omrf_centrality(samples)),
                              difference = as.data.frame(omrf_difference(samples)),
                              plot = plot(samples, type = "network")))
    boots <- list(
        nonparametric = omrf_bootstrap(fit, B = 12, seed = 7),
        parametric = omrf_bootstrap(fit, B = 6, type = "parametric", iter = 20, seed = 8),
        case_drop = omrf_bootstrap(fit, B = 12, type = "case_drop", drop = c(0.3, 0.6),
                                   seed = 9),
        imputed = quiet(omrf_bootstrap(imputed, B = 3, seed = 10)))
    out$bootstrap <- lapply(boots, function(b) {
        list(coef = coef(b), frame = quiet(as.data.frame(b)), print = shown(b),
             summary = quiet(shown(summary(b))))
    })
    out$bootstrap$centrality <- as.data.frame(omrf_centrality(boots$nonparametric))
    out$bootstrap$difference <- as.data.frame(omrf_difference(boots$nonparametric,
                                                              "strength"))
    out$bootstrap$plot <- plot(boots$nonparametric, type = "network")
    stability <- omrf_stability(boots$case_drop)
    out$stability <- list(frame = as.data.frame(stability), print = shown(stability),
                          summary = summary(stability))
    selections <- list(enumerate = omrf_select(x, seed = 11),
                       gibbs = omrf_select(x, search = "gibbs", iter = 400, warmup = 100,
                                           chains = 2, seed = 12))
    out$select <- lapply(selections, function(s) {
        list(coef = coef(s), frame = as.data.frame(s), print = shown(s),
             centrality = as.data.frame(omrf_centrality(s)), plot = plot(s))
    })
    comparisons <- list(calibrated = omrf_compare(x, group),
                        permutation = omrf_compare(x, group, method = "permutation", B = 20,
                                                   seed = 13))
    out$compare <- lapply(comparisons, function(cmp) {
        list(frame = as.data.frame(cmp), print = shown(cmp), plot = plot(cmp))
    })
    out$centrality <- list(fit = as.data.frame(omrf_centrality(fit)), print =
                               shown(omrf_centrality(fit, communities = c(1, 1, 2, 2, 2))))
    out
}

compare_views <- function(before, after, path = character(0)) {
    if (is.list(before) && !is.data.frame(before) && is.list(after) && !is.data.frame(after) &&
        !is.null(names(before))) {
        keys <- union(names(before), names(after))
        return(unlist(lapply(keys, function(k) {
            compare_views(before[[k]], after[[k]], c(path, k))
        }), recursive = FALSE))
    }
    name <- paste(path, collapse = "$")
    if (identical(before, after)) return(stats::setNames(list("identical"), name))
    close <- isTRUE(all.equal(before, after, tolerance = 1e-12))
    stats::setNames(list(if (close) "equal within 1e-12" else "DIFFERENT"), name)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3L && args[1] == "--run") {
    saveRDS(views(), args[3])
    quit(save = "no")
}
if (length(args) != 2L) stop("usage: Rscript tools/compare-builds.R LIB_BEFORE LIB_AFTER")
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
run <- function(lib) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--run",
                                                           shQuote(lib), shQuote(out)),
                      env = paste0("R_LIBS=", shQuote(lib)))
    if (status != 0L) stop("the analyses failed on the build in ", lib)
    readRDS(out)
}
before <- run(args[1])
after <- run(args[2])
verdicts <- unlist(compare_views(before, after))
for (name in names(verdicts)) cat(sprintf("%-45s %s\n", name, verdicts[[name]]))
different <- sum(verdicts == "DIFFERENT")
cat(sprintf("\n%d results compared: %d identical, %d equal within 1e-12, %d different\n",
            length(verdicts), sum(verdicts == "identical"),
            sum(verdicts == "equal within 1e-12"), different))
quit(status = if (different > 0L) 1L else 0L, save = "no")
