# Fixtures and direct routine calls shared by the tests of the R interface.


# Known network over four variables with 3, 2, 4 and 3 categories.
network4 <- local({
    sigma <- matrix(0, 4, 4, dimnames = list(paste0("x", 1:4), paste0("x", 1:4)))
    sigma["x1", "x2"] <- sigma["x2", "x1"] <- 0.6
    sigma["x2", "x3"] <- sigma["x3", "x2"] <- -0.3
    sigma["x3", "x4"] <- sigma["x4", "x3"] <- 0.25
    list(interactions = sigma,
         thresholds = list(c(0.2, -0.5), -0.3, c(0.4, 0, -0.8), c(-0.2, -0.6)),
         num_categories = c(3L, 2L, 4L, 3L))
})

# 400 observations from `network4`, as codes with the variable names.
codes4 <- omrf_simulate(400, network4$interactions, network4$thresholds, iter = 60, seed = 11)

# The optimiser settings the interface passes, as positional values for the bare routine:
# the interface scales the relative tolerances by n * sum(log K_j).
default_tail <- function(control = omrf_control(), prior = omrf_prior(), threads = 1L,
                         scale = 400 * sum(log(network4$num_categories))) {
    list(control$value_tolerance * scale, control$predicted_tolerance * scale,
         control$max_iterations,
         control$initial_radius, control$max_radius, !is.null(prior), 0, threads,
         prior$threshold_alpha %||% 1, prior$threshold_beta %||% 1,
         prior$interaction_location %||% 0, prior$interaction_scale %||% 1)
}

`%||%` <- function(x, y) if (is.null(x)) y else x
