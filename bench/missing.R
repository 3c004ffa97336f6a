# Missing responses: coverage of the imputing sampler and of multiple imputation, the cost of
# imputation on bfi, an exact check on a tiny model and the calibration of predicted cells.
# Run from the package root after installing pelmora:
#   Rscript bench/missing.R [coverage] [cost] [exact] [predictions] [replicates=N]
# (no section names: all sections; replicates per missingness mechanism, default 30).
suppressPackageStartupMessages(library(pelmora))
source("tests/testthat/helper-pelmora.R")  # all_patterns(), pattern_stats_r(), log priors

args <- commandArgs(trailingOnly = TRUE)
sections <- setdiff(args, grep("=", args, value = TRUE))
if (length(sections) == 0L) sections <- c("coverage", "cost", "exact", "predictions")
replicates <- as.integer(sub("replicates=", "", grep("^replicates=", args, value = TRUE)))
if (length(replicates) == 0L) replicates <- 30L

# ---------------------------------------------------------------------------------------------
# Section: coverage, p = 8, K = 4, n = 1,000, 20% of the cells missing
# MCAR: every cell missing with probability 0.2. MAR: items 1-4 always observed; item 4 + j
# missing with probability plogis(a + 1.2 (x_j - 1.5)), a set so that 40% of those cells
# (20% of all cells) are missing. Intervals for the 28 interactions: the imputing sampler
# (calibrated, one chain of 1,000 unthinned draws after 500 warm-up iterations), multiple
# imputation (10 imputations,
# Rubin's t intervals), and sandwich Wald intervals after listwise deletion and on the data
# before any cell was removed. Aim: coverage 0.93-0.97 for both imputation methods.
# ---------------------------------------------------------------------------------------------
p <- 8L
K <- 4L
n <- 1000L
interactions <- as.matrix(read.csv(system.file("extdata", "example_interactions.csv",
                                               package = "pelmora", mustWork = TRUE),
                                   row.names = 1))
thresholds <- matrix(c(0, -1, -2.5), p, K - 1L, byrow = TRUE) +
    matrix(seq(-0.4, 0.4, length.out = p), p, K - 1L)
truth <- interactions[lower.tri(interactions)]

remove_cells <- function(codes, mechanism) {
    if (mechanism == "MCAR") {
        codes[matrix(stats::runif(length(codes)) < 0.2, nrow(codes))] <- NA
        return(codes)
    }
    drivers <- codes[, 1:4]
    shift <- stats::uniroot(function(a) mean(stats::plogis(a + 1.2 * (drivers - 1.5))) - 0.4,
                            c(-10, 10))$root
    gone <- matrix(stats::runif(length(drivers)) < stats::plogis(shift + 1.2 * (drivers - 1.5)),
                   nrow(codes))
    codes[, 5:8][gone] <- NA
    codes
}

wald <- function(fit, names) {
    se <- sqrt(diag(vcov(fit)))[names]
    cbind(coef(fit)[names] - 1.96 * se, coef(fit)[names] + 1.96 * se)
}

one_replicate <- function(r, mechanism) {
    set.seed(5000 + r)
    complete <- omrf_simulate(n, interactions, thresholds, iter = 200)
    if (any(apply(complete, 2, function(x) length(unique(x))) < K)) return(NULL)
    holes <- remove_cells(complete, mechanism)
    complete_fit <- omrf_fit(complete)
    names <- names(coef(complete_fit))[-seq_len(p * (K - 1L))]
    timing <- numeric(2)
    started <- proc.time()[["elapsed"]]
    imputed <- suppressMessages(omrf_fit(holes, na_action = "impute", imputations = 10,
                                         seed = r))
    timing[1] <- proc.time()[["elapsed"]] - started
    started <- proc.time()[["elapsed"]]
    draws <- suppressWarnings(omrf_sample(imputed, chains = 1L, iter = 1000L, warmup = 500L,
                                          thin = 1L, seed = r, progress = FALSE))
    timing[2] <- proc.time()[["elapsed"]] - started
    draws <- as.matrix(draws, pars = names)
    listwise <- suppressMessages(omrf_fit(holes))
    intervals <- list(
        imputing_sampler = t(apply(draws, 2, stats::quantile, c(0.025, 0.975), names = FALSE)),
        multiple_imputation = confint(imputed, names),
        listwise_wald = wald(listwise, names),
        complete_data_wald = wald(complete_fit, names))
    estimates <- list(imputing_sampler = colMeans(draws),
                      multiple_imputation = coef(imputed)[names],
                      listwise_wald = coef(listwise)[names],
                      complete_data_wald = coef(complete_fit)[names])
    out <- vapply(names(intervals), function(m) {
        i <- intervals[[m]]
        c(covered = mean(i[, 1] <= truth & truth <= i[, 2]), width = mean(i[, 2] - i[, 1]),
          bias = mean(estimates[[m]] - truth), abs_error = mean(abs(estimates[[m]] - truth)))
    }, numeric(4))
    attr(out, "seconds") <- timing
    attr(out, "rows") <- c(listwise = nobs(listwise), imputed = nobs(imputed))
    attr(out, "share") <- stats::median(imputed$imputation$between_share[names])
    out
}

coverage_section <- function() {
    future::plan(future::multisession, workers = 2L)
    on.exit(future::plan(future::sequential))
    for (mechanism in c("MCAR", "MAR")) {
        started <- proc.time()[["elapsed"]]
        results <- future.apply::future_lapply(seq_len(replicates), one_replicate,
                                               mechanism = mechanism, future.seed = TRUE)
        wall <- proc.time()[["elapsed"]] - started
        kept <- Filter(Negate(is.null), results)
        mean_of <- function(row) Reduce(`+`, lapply(kept, function(x) x[row, ])) / length(kept)
        cat(sprintf("\n%s, 20%% of cells missing: %d data sets (p = %d, K = %d, n = %d), 28 interactions each\n",
                    mechanism, length(kept), p, K, n))
        table <- data.frame(method = colnames(kept[[1]]), coverage = mean_of("covered"),
                            mean_width = mean_of("width"), mean_bias = mean_of("bias"),
                            mean_abs_error = mean_of("abs_error"))
        print(format(table, digits = 3), row.names = FALSE)
        rows <- Reduce(`+`, lapply(kept, attr, "rows")) / length(kept)
        seconds <- Reduce(`+`, lapply(kept, attr, "seconds")) / length(kept)
        cat(sprintf("Rows used: %.0f listwise, %.0f with imputation; median between-imputation share %.2f\n",
                    rows[1], rows[2], stats::median(vapply(kept, attr, 0, "share"))))
        cat(sprintf("Seconds per data set: multiple imputation %.1f, imputing sampler %.1f; wall clock %.0f s on 2 workers\n",
                    seconds[1], seconds[2], wall))
    }
}

# ---------------------------------------------------------------------------------------------
# Section: cost on bfi (25 items, 2,800 rows, 13% with a missing item)
# One chain of 150 kept draws (300 iterations after 100 warm-up) from the listwise fit and
# from the multiple-imputation fit with imputation inside the chain. Aim: at most 1.5 times
# the listwise run's seconds per iteration.
# ---------------------------------------------------------------------------------------------
cost_section <- function() {
    bfi <- as.matrix(psychTools::bfi[, 1:25])
    started <- proc.time()[["elapsed"]]
    listwise <- suppressMessages(omrf_fit(bfi))
    fit_seconds <- proc.time()[["elapsed"]] - started
    started <- proc.time()[["elapsed"]]
    imputed <- suppressMessages(omrf_fit(bfi, na_action = "impute", imputations = 10,
                                         seed = 1))
    imputation_seconds <- proc.time()[["elapsed"]] - started
    run <- function(fit) suppressWarnings(omrf_sample(fit, iter = 150, warmup = 100,
                                                      chains = 1, seed = 1))
    plain <- run(listwise)
    augmented <- run(imputed)
    iterations <- 400
    cat(sprintf("\nbfi, 25 items: %d rows used with imputation (%d incomplete), %d after listwise deletion\n",
                nobs(imputed), sum(rowSums(imputed$data$missing) > 0), nobs(listwise)))
    cat(sprintf("Seconds per iteration: listwise %.4f, imputing %.4f; ratio %.2f (per row used %.2f)\n",
                plain$seconds / iterations, augmented$seconds / iterations,
                augmented$seconds / plain$seconds,
                (augmented$seconds / nobs(imputed)) / (plain$seconds / nobs(listwise))))
    cat(sprintf("Fits: listwise %.1f s; multiple imputation with 10 imputations %.1f s (%.1f fits' worth)\n",
                fit_seconds, imputation_seconds, imputation_seconds / fit_seconds))
}

# ---------------------------------------------------------------------------------------------
# Section: exact check on a tiny model
# Two variables (3 and 2 categories), 300 rows, 15% of the cells missing. The posterior with
# the missing cells summed out (normaliser summed over the 6 patterns), its moments by
# importance sampling (200,000 draws from a t approximation), against
# omrf_sample(method = "exact", na_action = "impute"), 4 chains of 5,000 draws.
# ---------------------------------------------------------------------------------------------
exact_section <- function() {
    Kt <- c(3L, 2L)
    x <- omrf_simulate(300, matrix(c(0, 0.8, 0.8, 0), 2), matrix(c(0.3, -0.2, -0.5, NA), 2),
                       iter = 30, seed = 21)
    set.seed(22)
    x[matrix(stats::runif(length(x)) < 0.15, nrow(x))] <- NA
    x <- x[rowSums(!is.na(x)) > 0, ]
    prior <- omrf_prior()
    hyper <- c(prior$threshold_alpha, prior$threshold_beta, prior$interaction_location,
               prior$interaction_scale)
    patterns <- all_patterns(Kt)
    Z <- t(apply(patterns, 1, pattern_stats_r, K = Kt))
    # Rows grouped by which patterns agree with their observed cells.
    agree <- t(apply(x, 1, function(row) apply(patterns, 1, function(z) all(is.na(row) | z == row))))
    groups <- table(apply(agree * 1L, 1, paste, collapse = ""))
    masks <- lapply(strsplit(names(groups), ""), function(s) s == "1")
    log_posterior <- function(theta) {
        scores <- drop(Z %*% theta)
        sum(vapply(seq_along(masks), function(g) groups[[g]] * log_sum_exp(scores[masks[[g]]]),
                   numeric(1))) - nrow(x) * log_sum_exp(scores) +
            log_prior_hyper_r(theta, sum(Kt - 1), hyper)
    }
    mode <- stats::optim(numeric(4), function(t) -log_posterior(t), method = "BFGS",
                         hessian = TRUE)
    factor <- chol(solve(mode$hessian))
    proposals <- mode$par + t(factor) %*% matrix(stats::rt(4 * 2e5, df = 5), 4)
    log_q <- -4.5 * log1p(colSums(backsolve(factor, proposals - mode$par, transpose = TRUE)^2) / 5)
    log_w <- apply(proposals, 2, log_posterior) - log_q
    w <- exp(log_w - max(log_w))
    w <- w / sum(w)
    mean_is <- drop(proposals %*% w)
    sd_is <- sqrt(drop((proposals - mean_is)^2 %*% w))
    samples <- suppressMessages(omrf_sample(x, method = "exact", na_action = "impute",
                                            iter = 5000, warmup = 1000, chains = 4, seed = 5,
                                            thin = 1))
    draws <- as.matrix(samples)
    mcse <- summary(samples)$mcse
    cat(sprintf("\nExact check, 2 variables, %d rows, %d missing cells\n", nrow(x),
                sum(is.na(x))))
    print(data.frame(parameter = colnames(draws), mean_exact = mean_is,
                     mean_sampler = colMeans(draws), z_mean = (colMeans(draws) - mean_is) / mcse,
                     sd_exact = sd_is, sd_sampler = apply(draws, 2, stats::sd)),
          row.names = FALSE, digits = 4)
}

# ---------------------------------------------------------------------------------------------
# Section: calibration of predicted cells on bfi
# Fit (multiple imputation, 5 imputations) on 2,000 rows; in the other 800 rows 20% of the
# observed cells are masked and predicted with predict(type = "impute"). Every category of
# every masked cell is one prediction: binned by predicted probability, the share of true
# categories per bin should match the mean predicted probability.
# ---------------------------------------------------------------------------------------------
predictions_section <- function() {
    bfi <- as.matrix(psychTools::bfi[, 1:25])
    set.seed(3)
    train <- sample.int(nrow(bfi), 2000)
    fit <- suppressMessages(omrf_fit(bfi[train, ], na_action = "impute", imputations = 5,
                                     seed = 1))
    test <- bfi[-train, ]
    observed <- which(!is.na(test))
    masked <- sample(observed, round(0.2 * length(observed)))
    holes <- test
    holes[masked] <- NA
    probabilities <- predict(fit, holes, type = "impute")
    truth <- pelmora:::recode_like(test, fit$data)
    cells <- arrayInd(masked, dim(test))
    predicted <- unlist(lapply(seq_len(nrow(cells)), function(c) {
        probabilities[[cells[c, 2]]][cells[c, 1], ]
    }))
    hit <- unlist(lapply(seq_len(nrow(cells)), function(c) {
        k <- ncol(probabilities[[cells[c, 2]]])
        as.numeric(seq_len(k) - 1 == truth[cells[c, 1], cells[c, 2]])
    }))
    bins <- cut(predicted, c(0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1), include.lowest = TRUE)
    table <- data.frame(bin = levels(bins),
                        predictions = as.vector(table(bins)),
                        mean_predicted = as.vector(tapply(predicted, bins, mean)),
                        observed_share = as.vector(tapply(hit, bins, mean)))
    cat(sprintf("\nCalibration of %d masked bfi cells (%d category predictions)\n",
                nrow(cells), length(predicted)))
    print(table, row.names = FALSE, digits = 3)
    cat(sprintf("Expected calibration error %.4f; accuracy of the most probable category %.3f\n",
                sum(table$predictions * abs(table$mean_predicted - table$observed_share),
                    na.rm = TRUE) / length(predicted),
                mean(vapply(seq_len(nrow(cells)), function(c) {
                    which.max(probabilities[[cells[c, 2]]][cells[c, 1], ]) - 1 ==
                        truth[cells[c, 1], cells[c, 2]]
                }, logical(1)))))
}

for (section in sections) {
    started <- proc.time()[["elapsed"]]
    get(paste0(section, "_section"))()
    cat(sprintf("[section %s: %.0f s]\n", section, proc.time()[["elapsed"]] - started))
}
