# Penalised point estimates: the trust-region optimiser and its structure and profile variants.

hyper <- c(1, 1, 0, 2.5)

# One call of an optimiser; `restriction` holds the variant's arguments after `pars`.
optimize_with <- function(routine, X, pars, K, restriction = list(), iterations = 100,
                          radius = c(1, 10), tolerance = c(1e-10, 1e-10), prior = TRUE,
                          h = hyper) {
    do.call(pel, c(list(routine, X, pars), restriction,
                   list(K, length(K), tolerance[1], tolerance[2], iterations, radius[1],
                        radius[2], prior, 0, 1L, h[1], h[2], h[3], h[4])))
}

derivatives_at <- function(pars, X, K, prior = TRUE, h = hyper) {
    pel("zunq_deriv", pars, X, length(K), K, prior, 1L, h[1], h[2], h[3], h[4])
}

# The trust-region step in plain R: R's own eigen-solver, the boundary multiplier by uniroot.
reference_step <- function(lambda, V, q, r) {
    lambda_min <- min(lambda)
    if (lambda_min > 0) {
        p <- -drop(V %*% (q / lambda))
        if (sqrt(sum(p^2)) <= r) return(list(p = p, kind = "newton"))
    }
    x <- lambda - lambda_min
    on_min <- x == 0
    s_min <- sum(q[on_min]^2)
    s_off <- sum((q[!on_min] * ifelse(x[!on_min] > 1e-8, 1 / x[!on_min], 0))^2)
    if (!(s_min > 0) && !(s_off > r^2)) {
        u <- q / x
        u[on_min] <- 0
        p <- -drop(V %*% u)
        tau <- sqrt(r^2 - sum(p^2))
        if (tau > 0) p <- p + tau * V[, which(on_min)[1]]
        return(list(p = p, kind = "hard"))
    }
    secular <- function(beta) {
        if (beta == 0) return(if (s_min > 0) -1 / r else -1 / r + 1 / sqrt(s_off))
        1 / sqrt(sum((q / (x + beta))^2)) - 1 / r
    }
    beta <- sqrt(sum(q^2)) / r
    if (secular(beta) > 0) {
        lower <- sqrt(s_min) / r
        beta <- if (secular(lower) < 0) {
            uniroot(secular, c(lower, beta), tol = 1e-15)$root
        } else {
            lower
        }
    }
    list(p = -drop(V %*% (q / (x + beta))), kind = "boundary")
}

# The whole iteration in plain R. `grow_on_newton` lets a test show that its fixture tells
# the two radius rules apart.
reference_optimize <- function(derivatives, start, iterations, radius, max_radius,
                               tolerance = c(0, 0), grow_on_newton = FALSE) {
    theta <- start
    out <- derivatives(theta)
    kinds <- character()
    k <- 0
    refresh <- TRUE
    while (k < iterations) {
        if (refresh) {
            f <- out$value
            g <- drop(out$gradient)
            H <- out$hessian
            e <- eigen(H, symmetric = TRUE)
            order <- rev(seq_along(e$values))
            lambda <- e$values[order]
            V <- e$vectors[, order, drop = FALSE]
            q <- drop(crossprod(V, g))
        }
        step <- reference_step(lambda, V, q, radius)
        predicted <- sum(step$p * (g + drop(H %*% step$p) / 2))
        trial <- theta + step$p
        out <- derivatives(trial)
        accepted <- FALSE
        if (out$value <= .Machine$double.xmax) {
            if (abs(out$value - f) < tolerance[1] || abs(predicted) < tolerance[2]) {
                if (out$value < f) theta <- trial
                kinds <- c(kinds, step$kind)
                break
            }
            ratio <- (out$value - f) / predicted
            accepted <- !(ratio < 0.25)
            if (accepted) {
                theta <- trial
                if (ratio > 0.75 && (step$kind != "newton" || grow_on_newton)) {
                    radius <- min(2 * radius, max_radius)
                }
            }
        }
        kinds <- c(kinds, paste0(step$kind, if (accepted) "" else " rejected"))
        if (!accepted) radius <- radius / 4
        k <- k + 1
        refresh <- accepted
    }
    list(theta = theta, kinds = kinds)
}

set.seed(401)
K6 <- rep(4, 6)
X6 <- pel("cpp_gibbs_sampler_omrf",
          threshold_matrix_from(rep(list(c(0.4, -0.2, -1)), 6)),
          interaction_matrix_from(round(runif(15, -0.25, 0.35), 2), 6), K6, 2000, 6, 20,
          NULL, FALSE)$X
m6 <- 33

# Two binary variables observed as (1, 0), (1, 0), (0, 1), (0, 1): with equal shapes in the
# thresholds prior and a Cauchy prior at 0.8 the origin is a saddle point, its gradient
# exactly 0 once the scale (near 0.4) makes the Cauchy slope cancel the pseudo-likelihood
# slope in floating point.
X2 <- rbind(c(1, 0), c(1, 0), c(0, 1), c(0, 1))
K2 <- c(2, 2)
saddle_scale <- local({
    candidates <- 0.4 * (1 + (-64:64) * 2^-53)
    d <- -0.8
    exact <- vapply(candidates, function(s) -2 * d / (d * d + s * s) == 2, logical(1))
    candidates[exact][1]
})
h_saddle <- c(50, 50, 0.8, saddle_scale)

test_that("a converged fit is a minimum that optim and nlminb confirm", {
    Xa <- with_pair_columns(X6)
    for (prior in c(FALSE, TRUE)) {
        fit <- optimize_with("cpp_optimize", X6, numeric(m6), K6, prior = prior)
        objective <- function(x) pel("cpp_npseudologlik", x, Xa, 6, K6, prior, 1L, 1, 1, 0, 2.5)
        gradient <- function(x) drop(derivatives_at(x, X6, K6, prior)$gradient)
        bfgs <- optim(numeric(m6), objective, gradient, method = "BFGS",
                      control = list(reltol = 1e-15, maxit = 1000))
        port <- nlminb(numeric(m6), objective, gradient,
                       control = list(rel.tol = 1e-14, eval.max = 1000, iter.max = 1000))
        expect_lt(max(abs(fit$utils$gradient)), 1e-6)
        expect_gt(min(eigen(fit$utils$hessian, symmetric = TRUE)$values), 0)
        expect_equal(fit$utils$value, objective(drop(fit$argument)), tolerance = 1e-12)
        expect_lt(abs(fit$utils$value - bfgs$value), 1e-6)
        expect_lt(abs(fit$utils$value - port$objective), 1e-6)
    }
})

test_that("iterates follow the trust-region rules step by step", {
    cases <- list(
        list(X = X6, K = K6, start = numeric(m6), radius = c(0.05, 0.3), h = hyper,
             iterations = c(1, 4, 9)),
        list(X = X6, K = K6, start = numeric(m6), radius = c(10, 10), h = hyper,
             iterations = c(1, 3, 8)),
        # indefinite start: boundary steps, and a radius too large at first
        list(X = X2, K = K2, start = c(0, 2.2, 0.2), radius = c(4, 100),
             h = c(50, 50, 1, 0.39), iterations = c(1, 2, 4, 9))
    )
    kinds <- character()
    for (case in cases) {
        derivatives <- function(x) derivatives_at(x, case$X, case$K, TRUE, case$h)
        for (iterations in case$iterations) {
            fit <- optimize_with("cpp_optimize", case$X, case$start, case$K,
                                 iterations = iterations, radius = case$radius,
                                 tolerance = c(0, 0), h = case$h)
            expected <- reference_optimize(derivatives, case$start, iterations,
                                           case$radius[1], case$radius[2])
            expect_equal(drop(fit$argument), expected$theta, tolerance = 1e-7)
            expect_identical(fit$utils, derivatives(drop(fit$argument)))
            kinds <- union(kinds, expected$kinds)
        }
    }
    # The fixtures walk every kind of step, accepted and rejected.
    expect_true(all(c("newton", "boundary", "newton rejected", "boundary rejected") %in% kinds))
    # An indefinite Hessian: the boundary step has exactly the radius as its length.
    h <- c(50, 50, 1, 0.39)
    expect_lt(min(eigen(derivatives_at(c(0, 2.2, 0.2), X2, K2, TRUE, h)$hessian)$values), 0)
    first <- optimize_with("cpp_optimize", X2, c(0, 2.2, 0.2), K2, iterations = 1,
                           radius = c(0.5, 100), tolerance = c(0, 0), h = h)
    expect_equal(sqrt(sum((first$argument - c(0, 2.2, 0.2))^2)), 0.5, tolerance = 1e-8)
})

test_that("an accepted Newton step never grows the radius", {
    # Here a Newton step is accepted with ratio > 0.75 and the next step leaves the region:
    # with the radius kept it is accepted, with a doubled radius it would be rejected.
    h <- c(5, 5, 1.2, 0.5)
    start <- c(-0.9, -1.4, 1.2)
    derivatives <- function(x) derivatives_at(x, X2, K2, TRUE, h)
    kept <- reference_optimize(derivatives, start, 4, 0.5, 100)
    grown <- reference_optimize(derivatives, start, 4, 0.5, 100, grow_on_newton = TRUE)
    expect_gt(max(abs(kept$theta - grown$theta)), 1e-3)
    fit <- optimize_with("cpp_optimize", X2, start, K2, iterations = 4, radius = c(0.5, 100),
                         tolerance = c(0, 0), h = h)
    expect_equal(drop(fit$argument), kept$theta, tolerance = 1e-7)
})

test_that("the hard case leaves a saddle point along the lowest eigenvector", {
    at_saddle <- derivatives_at(c(0, 0, 0), X2, K2, TRUE, h_saddle)
    skip_if_not(isTRUE(all(at_saddle$gradient == 0)), "no exactly cancelling Cauchy scale here")
    lowest <- eigen(at_saddle$hessian, symmetric = TRUE)
    expect_lt(lowest$values[3], 0)
    first <- optimize_with("cpp_optimize", X2, c(0, 0, 0), K2, iterations = 1,
                           radius = c(0.5, 10), tolerance = c(0, 0), h = h_saddle)
    direction <- lowest$vectors[, 3] * sign(sum(lowest$vectors[, 3] * first$argument))
    expect_equal(drop(first$argument), 0.5 * direction, tolerance = 1e-10)
    # ... and goes on to the minimum on that side.
    fit <- optimize_with("cpp_optimize", X2, c(0, 0, 0), K2, radius = c(0.5, 10),
                         h = h_saddle)
    expect_lt(max(abs(fit$utils$gradient)), 1e-6)
    expect_gt(min(eigen(fit$utils$hessian, symmetric = TRUE)$values), 0)
    expect_lt(fit$utils$value, at_saddle$value)
    objective <- function(x) derivatives_at(x, X2, K2, TRUE, h_saddle)$value
    port <- nlminb(drop(first$argument), objective,
                   function(x) drop(derivatives_at(x, X2, K2, TRUE, h_saddle)$gradient))
    expect_equal(drop(fit$argument), port$par, tolerance = 1e-6)
})

test_that("with the prior, fewer rows than parameters still give an estimate", {
    set.seed(402)
    K10 <- rep(2, 10)
    X10 <- pel("cpp_gibbs_sampler_omrf", matrix(-0.5, 10, 1),
               interaction_matrix_from(round(runif(45, -0.4, 0.6), 2), 10), K10, 40, 10, 20,
               NULL, FALSE)$X
    fit <- optimize_with("cpp_optimize", X10, numeric(55), K10)
    expect_lt(max(abs(fit$utils$gradient)), 1e-6)
    expect_gt(min(eigen(fit$utils$hessian, symmetric = TRUE)$values), 0)
})

test_that("no iterations return the start and its derivatives", {
    pars <- seq(-0.3, 0.3, length.out = m6)
    structure <- rep(c(1, 0, 2), 11)
    held <- c(0, 5, 32)
    values <- c(0.7, -0.1, 0.05)
    cases <- list(
        list(routine = "cpp_optimize", restriction = list(), start = pars),
        list(routine = "cpp_optimize_with_structure", restriction = list(structure),
             start = pars * structure),
        list(routine = "cpp_optimize_profile", restriction = list(held, values),
             start = replace(pars, held + 1, values))
    )
    for (case in cases) {
        fit <- optimize_with(case$routine, X6, pars, K6, case$restriction, iterations = 0)
        expect_identical(names(fit), c("argument", "utils"))
        expect_identical(fit$argument, matrix(case$start))
        expect_identical(fit$utils, derivatives_at(case$start, X6, K6))
    }
})

test_that("structure pins parameters at zero and optimises the rest", {
    structure <- rep(1, m6)
    structure[c(2, 20, 25, 33)] <- 0
    pars <- rep(0.1, m6)
    fit <- optimize_with("cpp_optimize_with_structure", X6, pars, K6, list(structure))
    free <- structure != 0
    expect_identical(fit$argument[!free], rep(0, 4))
    expect_equal(dim(fit$utils$hessian), c(m6, m6))
    expect_identical(fit$utils, derivatives_at(drop(fit$argument), X6, K6))
    expect_lt(max(abs(fit$utils$gradient[free])), 1e-6)
    expect_gt(max(abs(fit$utils$gradient[!free])), 1e-2)
    expect_gt(min(eigen(fit$utils$hessian[free, free], symmetric = TRUE)$values), 0)

    # All ones is the unrestricted optimiser, iterate for iterate.
    ones <- optimize_with("cpp_optimize_with_structure", X6, pars, K6, list(rep(1, m6)),
                          iterations = 5, radius = c(0.1, 10))
    expect_identical(ones, optimize_with("cpp_optimize", X6, pars, K6, iterations = 5,
                                         radius = c(0.1, 10)))

    # Nothing free: one step needs the smallest eigenvalue of an empty model.
    expect_error(optimize_with("cpp_optimize_with_structure", X6, pars, K6,
                               list(numeric(m6)), iterations = 1),
                 "Mat::min(): object has no elements", fixed = TRUE)
    expect_identical(optimize_with("cpp_optimize_with_structure", X6, pars, K6,
                                   list(numeric(m6)), iterations = 0)$argument,
                     matrix(numeric(m6)))
})

test_that("profile holds parameters at their values and optimises the rest", {
    held <- c(1, 7, 30, 7)  # position 7 repeated: its last value counts
    values <- c(0.5, 0.2, -0.3, 0.25)
    fit <- optimize_with("cpp_optimize_profile", X6, numeric(m6), K6, list(held, values))
    expect_identical(fit$argument[held + 1], c(0.5, 0.25, -0.3, 0.25))
    expect_identical(fit$utils, derivatives_at(drop(fit$argument), X6, K6))
    free <- -(held + 1)
    expect_lt(max(abs(fit$utils$gradient[free])), 1e-6)
    expect_gt(max(abs(fit$utils$gradient[held + 1])), 1e-2)

    # Nothing held is the unrestricted optimiser.
    expect_identical(
        optimize_with("cpp_optimize_profile", X6, numeric(m6), K6, list(integer(), numeric()),
                      iterations = 5, radius = c(0.1, 10)),
        optimize_with("cpp_optimize", X6, numeric(m6), K6, iterations = 5,
                      radius = c(0.1, 10)))

    # Everything held: the first step is zero and the held values are the answer.
    everything <- optimize_with("cpp_optimize_profile", X6, numeric(m6), K6,
                                list(seq_len(m6) - 1, rep(0.1, m6)))
    expect_identical(everything$argument, matrix(rep(0.1, m6)))
})

test_that("the refit optimiser takes the same iterates and returns value, gradient, Hessian", {
    structure <- rep(1, m6)
    structure[c(2, 20, 25, 33)] <- 0
    held <- c(1, 7, 30)
    values <- c(0.5, 0.2, -0.3)
    cases <- list(
        list(routine = "cpp_optimize", restriction = list(), lean = list(NULL, NULL, NULL)),
        list(routine = "cpp_optimize_with_structure", restriction = list(structure),
             lean = list(structure, NULL, NULL)),
        list(routine = "cpp_optimize_profile", restriction = list(held, values),
             lean = list(NULL, held, values))
    )
    for (case in cases) {
        for (iterations in c(2, 100)) {
            full <- optimize_with(case$routine, X6, rep(0.1, m6), K6, case$restriction,
                                  iterations = iterations)
            lean <- optimize_with("cpp_optimize_hessian", X6, rep(0.1, m6), K6, case$lean,
                                  iterations = iterations)
            expect_identical(lean$argument, full$argument)
            expect_identical(lean$utils, full$utils[c("value", "gradient", "hessian")])
        }
    }
})

test_that("bad arguments and failures below are R errors", {
    pars <- numeric(m6)
    fails <- list(
        list(quote(optimize_with("cpp_optimize", X6, numeric(m6 - 1), K6)),
             "Mat::elem(): size mismatch"),
        list(quote(optimize_with("cpp_optimize_with_structure", X6, pars, K6,
                                 list(rep(1, m6 - 1)))),
             "incompatible matrix dimensions"),
        list(quote(optimize_with("cpp_optimize_profile", X6, pars, K6, list(c(0, 1), 0.5))),
             "Mat::elem(): size mismatch"),
        list(quote(optimize_with("cpp_optimize_profile", X6, pars, K6, list(m6, 0.5))),
             "Mat::elem(): index out of bounds"),
        list(quote(optimize_with("cpp_optimize", X6, pars, K6, radius = c(0, 10))),
             "'initial_radius' is 0; it must be a positive finite number."),
        list(quote(optimize_with("cpp_optimize", X6, pars, K6, radius = c(1, NaN))),
             "'max_radius' is NaN; it must be a positive number."),
        list(quote(optimize_with("cpp_optimize", X6, pars, K6, iterations = c(5, 5))),
             "Expecting a single value: [extent=2]."),
        list(quote(optimize_with("cpp_optimize_hessian", X6, pars, K6,
                                 list(rep(1, m6), 0, 0.5))),
             "Give 'structure' or 'fixed_indices', not both; the other must be NULL."),
        list(quote(optimize_with("cpp_optimize_hessian", X6, pars, K6, list(NULL, 0, NULL))),
             "'fixed_indices' and 'fixed_values' must both be given or both be NULL."),
        list(quote(optimize_with("cpp_optimize_hessian", X6, pars, K6, list(NULL, -1, 0.5))),
             "'fixed_indices'[1] is -1; it must be a whole number in 0 ... 4294967295."),
        list(quote(optimize_with("cpp_optimize_hessian", X6, pars, K6, list(NULL, m6, 0.5))),
             "Mat::elem(): index out of bounds")
    )
    for (case in fails) {
        expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
    }
    # zunq_deriv's input checks reach R unchanged.
    bad <- X6
    bad[3, 2] <- 4
    expect_error(optimize_with("cpp_optimize", bad, pars, K6), "X[3, 2] = 4", fixed = TRUE)
    expect_error(optimize_with("cpp_optimize_hessian", bad, pars, K6, list(NULL, NULL, NULL)),
                 "X[3, 2] = 4", fixed = TRUE)
})

test_that("past 4,000 parameters the Newton steps from an earlier point's factor reach the optimum", {
    # There the Newton step at a new point is first sought by conjugate gradients
    # preconditioned with the previous factor; a step they got wrong would leave a Newton step
    # at the estimate.
    set.seed(403)
    K <- rep(2L, 90)
    X <- random_codes(1000, K)
    X[, 2] <- ifelse(runif(1000) < 0.7, X[, 1], X[, 2])
    m <- 90 + 90 * 89 / 2
    # value, gradient and Hessian at the estimate, without the sandwich
    fit <- optimize_with("cpp_optimize_hessian", X, numeric(m), K, list(NULL, NULL, NULL),
                         radius = c(100, 1000))
    step <- pel("cpp_newton_step", fit$utils$hessian, drop(fit$utils$gradient), 1L)
    expect_false(is.null(step))
    expect_lt(max(abs(step)), 1e-8)
    expect_gt(fit$argument[90 + 1], 1)   # the strong edge was found
})
