# Permutation tests of group differences: each permutation refits the groups by one Newton step
# from the pooled estimate.

permutation_tests <- function(coding, labels, fits, selected, prior, control, B, seed,
                              progress, level, adjust) {
    problem <- permutation_problem(coding, labels, prior, control)
    observed <- one_step_estimates(problem, problem$index)
    if (is.null(observed$estimates)) {
        stop(sprintf("The one-step refits of the observed groups failed: %s", observed$reason),
             call. = FALSE)
    }
    observed_statistics <- permutation_statistics(observed$estimates, selected, problem)
    results <- run_replicates(seq_len(B), function(b) {
        one_step_estimates(problem, sample(problem$index))
    }, seed = seed, progress = progress, label = "permutation",
    on_failure = function(reason) list(estimates = NULL, reason = reason))
    ok <- !vapply(results, function(r) is.null(r$estimates), logical(1))
    reasons <- vapply(results[!ok], `[[`, character(1), "reason")
    if (!any(ok)) {
        stop(sprintf("Every permutation's refit failed (first: %s).", reasons[1]), call. = FALSE)
    }
    null <- lapply(results[ok], function(r) permutation_statistics(r$estimates, selected,
                                                                   problem))
    exceed <- function(part) {
        counts <- Reduce(`+`, lapply(null, function(s) {
            s[[part]] >= observed_statistics[[part]] * (1 - 1e-12)
        }))
        (1 + counts) / (1 + sum(ok))
    }
    p_parameters <- exceed("parameters")
    p_global <- exceed("global")
    table <- permutation_table(fits, selected, p_parameters, level, adjust)
    global <- data.frame(test = rep(c("max_difference", "global_strength"),
                                    each = length(observed_statistics$contrasts)),
                         contrast = rep(observed_statistics$contrasts, 2L),
                         statistic = as.vector(observed_statistics$global),
                         p_value = as.vector(p_global))
    if (length(fits) == 2L) global$contrast <- NULL
    strength <- strength_table(fits, problem, exceed("strength"), adjust)
    list(table = table, global = global, strength = strength, B = B,
         failed = data.frame(permutation = which(!ok), reason = reasons),
         workers = replicate_workers())
}

# Every permutation's group estimates (parameters x groups) and statistics are held until the
# p-values are counted; lists and seeds add about 2.5 kB to each (3.2 kB measured per
# permutation of 14 parameters).
check_permutation_memory <- function(B, sizes, num_groups, selected) {
    contrasts <- choose(num_groups, 2) + (num_groups > 2L)
    per_permutation <- 8 * (sizes$num_parameters * num_groups +
                                (length(selected) + sizes$num_variables + 2) * contrasts) + 2500
    check_memory(as.double(B) * per_permutation,
                 sprintf("%s permutations of %d groups' %d parameters", format_count(B),
                         num_groups, sizes$num_parameters),
                 result_memory_limit, "the package's limit for one result")
}

# Everything a permutation needs: the codes, the group of each row, and the unpenalised
# derivatives of the pooled data at the pooled estimate, from which the largest group's
# derivatives follow by subtraction.
permutation_problem <- function(coding, labels, prior, control) {
    sizes <- coding_sizes(coding)
    codes <- unname(coding$codes)
    pooled <- run_optimizer(codes, numeric(sizes$num_parameters), sizes, prior, control, 1L,
                            NULL, NULL, derivatives = "hessian")
    start <- as.vector(pooled$argument)
    derivatives <- call_pseudolikelihood_hessian(start, codes, sizes, NULL)
    index <- as.integer(labels)
    counts <- tabulate(index, nlevels(labels))
    list(codes = codes, index = index, sizes = sizes, start = start,
         pooled_gradient = as.vector(derivatives$gradient),
         pooled_hessian = derivatives$hessian,
         prior_gradient = prior_gradient(start, sizes$num_thresholds, prior),
         prior_curvature = prior_curvature(start, sizes$num_thresholds, prior),
         num_groups = nlevels(labels), largest = which.max(counts),
         incidence = node_incidence(sizes$num_variables))
}

# Groups by one Newton step of the penalised objective from the pooled estimate: a list
# with `estimates` (parameters x groups) or, when a group's Hessian is singular, `reason`.
one_step_estimates <- function(problem, index) {
    groups <- seq_len(problem$num_groups)
    gradient <- problem$pooled_gradient
    hessian <- problem$pooled_hessian
    parts <- vector("list", problem$num_groups)
    for (g in setdiff(groups, problem$largest)) {
        rows <- problem$codes[index == g, , drop = FALSE]
        parts[[g]] <- call_pseudolikelihood_hessian(problem$start, rows, problem$sizes, NULL)
        gradient <- gradient - as.vector(parts[[g]]$gradient)
        hessian <- hessian - parts[[g]]$hessian
    }
    parts[[problem$largest]] <- list(gradient = gradient, hessian = hessian)
    estimates <- matrix(NA_real_, length(problem$start), problem$num_groups)
    for (g in groups) {
        step <- newton_step(as.vector(parts[[g]]$gradient) - problem$prior_gradient,
                            parts[[g]]$hessian - diag(problem$prior_curvature))
        if (is.null(step)) {
            return(list(estimates = NULL, reason = "a group's penalised Hessian is not positive definite"))
        }
        estimates[, g] <- problem$start - step
    }
    list(estimates = estimates, reason = NULL)
}

# Statistics of one set of group estimates: per selected parameter and contrast the absolute
# difference (the range over groups first when there are more than two), and per contrast
# the largest absolute interaction difference and the absolute global-strength difference.
permutation_statistics <- function(estimates, selected, problem) {
    pairs <- group_pairs(problem$num_groups)
    interactions <- interaction_positions(problem$sizes$num_categories)
    absolute <- abs(estimates[, pairs[1, ], drop = FALSE] - estimates[, pairs[2, ], drop = FALSE])
    strength <- colSums(abs(estimates[interactions, , drop = FALSE]))
    strength_difference <- abs(strength[pairs[1, ]] - strength[pairs[2, ]])
    largest <- apply(absolute[interactions, , drop = FALSE], 2L, max)
    parameters <- absolute[selected, , drop = FALSE]
    nodes <- problem$incidence %*% abs(estimates[interactions, , drop = FALSE])
    node_difference <- abs(nodes[, pairs[1, ], drop = FALSE] - nodes[, pairs[2, ], drop = FALSE])
    contrasts <- contrast_labels(seq_len(problem$num_groups))
    if (problem$num_groups > 2L) {
        range <- apply(estimates, 1L, function(v) diff(range(v)))
        parameters <- cbind(range[selected], parameters)
        largest <- c(max(range[interactions]), largest)
        strength_difference <- c(diff(range(strength)), strength_difference)
        node_difference <- cbind(apply(nodes, 1L, function(v) diff(range(v))), node_difference)
        contrasts <- c("all equal", contrasts)
    }
    list(parameters = parameters, global = cbind(largest, strength_difference),
         strength = node_difference, contrasts = contrasts)
}

# Node strengths (sums of absolute interactions) per contrast: the fits' difference and the
# permutation p-value.
strength_table <- function(fits, problem, p_values, adjust) {
    interactions <- interaction_positions(problem$sizes$num_categories)
    nodes <- vapply(fits, function(fit) {
        drop(problem$incidence %*% abs(fit$coefficients[interactions]))
    }, numeric(problem$sizes$num_variables))
    pairs <- group_pairs(length(fits))
    difference <- nodes[, pairs[1, ], drop = FALSE] - nodes[, pairs[2, ], drop = FALSE]
    if (length(fits) > 2L) difference <- cbind(NA_real_, difference)
    variables <- fits[[1]]$data$variables
    comparison_frame(variables, names(fits),
                     list(difference = as.vector(difference), p_value = as.vector(p_values),
                          p_adjusted = as.vector(adjust_columns(p_values, adjust))))
}

permutation_table <- function(fits, selected, p_values, level, adjust) {
    parts <- group_differences(fits, selected, level, required = FALSE)
    p_adjusted <- as.vector(adjust_columns(p_values, adjust))
    comparison_frame(parts$names, names(fits),
                     c(parts$columns, list(p_value = as.vector(p_values),
                                           p_adjusted = p_adjusted,
                                           verdict = ifelse(p_adjusted < 1 - level, "different",
                                                            "inconclusive"))))
}

# p-values adjusted for multiplicity within each contrast (a column: the compared parameters
# or variables of one pair of groups, or of the omnibus test).
adjust_columns <- function(p_values, adjust) {
    p_values <- as.matrix(p_values)
    p_values[] <- apply(p_values, 2L, stats::p.adjust, method = adjust)
    p_values
}
