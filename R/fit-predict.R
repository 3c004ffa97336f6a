# Prediction from a fitted network's full conditionals, and its predictability.

#' Predict each variable from the others
#'
#' Uses the model's full conditionals: for every observation and variable, the distribution of
#' that variable's categories given the observed values of all the others.
#'
#' @param object An `"omrf_fit"` object.
#' @param newdata `NULL` for the fitted data, or a matrix or data frame with the fitted
#'   variables as columns, in the labels of the fitted data (levels or values).
#' @param type `"prob"`: a list with one matrix per variable, observations by categories
#'   (columns named by the category labels), rows summing to one; `"class"`: a data frame of
#'   the most probable categories as ordered factors with the fitted labels; `"expected"`: a
#'   matrix of expected scores on the code scale 0..K_j-1; `"impute"`: the missing cells
#'   (`NA` in `newdata`, or those kept by `na_action = "keep"`) given the observed cells of
#'   their row, see Details.
#' @param ... For `type = "impute"`: `output` (`"prob"`, `"class"` or `"draws"`), `draws`
#'   (number of completed data sets, default 5), `max_patterns` (default 4096), `sweeps`
#'   (default 200) and `seed` (`NULL` or a whole number, as for [omrf_fit()]). Ignored
#'   otherwise.
#' @details With `type = "impute"` every row's missing items get their joint conditional
#'   distribution given the row's observed items under the fitted model. It is computed
#'   exactly, by summing over every completion, for rows whose missing items have at most
#'   `max_patterns` completions, and by Gibbs sampling over the missing items otherwise
#'   (20 sweeps discarded, then `sweeps` sweeps whose full conditionals are averaged).
#'   `output = "prob"` gives, like `type = "prob"`, one matrix per variable with the
#'   marginal probabilities of each cell's categories (an observed cell has probability one
#'   on its category); `"class"` the data with every missing cell set to its most probable
#'   category; `"draws"` a list of `draws` completed data sets drawn from the joint
#'   conditional. The result carries the attribute `"missing"`, the mask of the cells that
#'   were missing.
#' @return As described for `type`. Except for `type = "impute"`, the result carries the
#'   attribute `"predictability"`, the data frame of [omrf_predictability()] for the same
#'   data.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 1, 1, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' probabilities <- predict(fit, type = "prob")
#' head(probabilities$V1)
#' head(predict(fit, type = "class"))
#' attr(predict(fit, type = "expected"), "predictability")
#' @importFrom stats predict
#' @export
predict.omrf_fit <- function(object, newdata = NULL,
                             type = c("prob", "class", "expected", "impute"), ...) {
    type <- match_choice(type, c("prob", "class", "expected", "impute"), "type")
    if (type == "impute") return(predict_missing(object, newdata, ...))
    codes <- prediction_codes(object, newdata)
    probabilities <- full_conditionals(object, codes)
    out <- switch(type,
                  prob = probabilities,
                  class = most_probable(probabilities, object$data),
                  expected = expected_scores(probabilities, codes))
    attr(out, "predictability") <- predictability_table(probabilities, codes, object$data)
    out
}

#' Predictability of each variable in a fitted network
#'
#' How well each variable is predicted from the others by the model's full conditionals: the
#' share of observations whose observed category is the most probable one (`accuracy`),
#' compared with always predicting the most frequent category (`baseline`), and the share of
#' the possible improvement over the baseline that the network achieves
#' (`(accuracy - baseline) / (1 - baseline)`, the normalised accuracy).
#'
#' @inheritParams predict.omrf_fit
#' @return A data frame with one row per variable: `variable`, `accuracy`, `baseline`,
#'   `improvement`.
#' @examples
#' fit <- omrf_fit(omrf_simulate(300, matrix(c(0, 1, 1, 0), 2), matrix(0, 2, 2),
#'                               iter = 50, seed = 1))
#' omrf_predictability(fit)
#' @export
omrf_predictability <- function(object, newdata = NULL) {
    if (!inherits(object, "omrf_fit")) {
        stop("`object` must be an omrf_fit() result.", call. = FALSE)
    }
    codes <- prediction_codes(object, newdata)
    predictability_table(full_conditionals(object, codes), codes, object$data)
}

prediction_codes <- function(object, newdata) {
    if (is.null(newdata)) {
        if (has_missing(object$data)) {
            stop("The fitted data have missing values; give complete `newdata`, or predict the missing cells with type = \"impute\".",
                 call. = FALSE)
        }
        return(object$data$codes)
    }
    if ((is.data.frame(newdata) || is.matrix(newdata)) && nrow(newdata) == 0L) {
        stop("`newdata` has no rows; give at least one observation.", call. = FALSE)
    }
    codes <- recode_like(newdata, object$data)
    if (anyNA(codes)) {
        stop("`newdata` has missing values; every variable must be observed to predict from the others.",
             call. = FALSE)
    }
    codes
}

# P(x_j = k | rest) for every row and variable, from r = x Sigma (one BLAS product) and the
# thresholds, with the largest exponent shifted out.
full_conditionals <- function(object, codes) {
    coding <- object$data
    rest <- codes %*% object$interactions
    out <- lapply(seq_along(coding$variables), function(j) {
        K <- coding$num_categories[j]
        steps <- seq_len(K - 1L)
        exponent <- cbind(0, outer(rest[, j], steps) +
                              rep(object$thresholds[j, steps], each = nrow(codes)))
        largest <- exponent[cbind(seq_len(nrow(exponent)), max.col(exponent, "first"))]
        exponent <- exponent - largest
        weights <- exp(exponent)
        probabilities <- weights / rowSums(weights)
        dimnames(probabilities) <- list(rownames(codes), coding$labels[[j]])
        probabilities
    })
    stats::setNames(out, coding$variables)
}

most_probable <- function(probabilities, coding) {
    out <- lapply(seq_along(probabilities), function(j) {
        labels <- coding$labels[[j]]
        factor(labels[max.col(probabilities[[j]], ties.method = "first")], levels = labels,
               ordered = TRUE)
    })
    as.data.frame(stats::setNames(out, names(probabilities)), optional = TRUE)
}

expected_scores <- function(probabilities, codes) {
    out <- vapply(probabilities, function(prob) drop(prob %*% (seq_len(ncol(prob)) - 1)),
                  numeric(nrow(codes)))
    matrix(out, nrow = nrow(codes), dimnames = list(rownames(codes), names(probabilities)))
}

predictability_table <- function(probabilities, codes, coding) {
    accuracy <- vapply(seq_along(probabilities), function(j) {
        mean(max.col(probabilities[[j]], ties.method = "first") - 1L == codes[, j])
    }, numeric(1))
    baseline <- vapply(seq_along(probabilities), function(j) {
        max(tabulate(codes[, j] + 1L, coding$num_categories[j])) / nrow(codes)
    }, numeric(1))
    improvement <- ifelse(baseline < 1, (accuracy - baseline) / (1 - baseline), NA_real_)
    data.frame(variable = coding$variables, accuracy = accuracy, baseline = baseline,
               improvement = improvement)
}
