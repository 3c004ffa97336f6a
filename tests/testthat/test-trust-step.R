# The trust-region step: Newton inside the region, the boundary step by the Lanczos method or
# by shifted Cholesky factorisations, the eigen-decomposition for the hard case; against the
# eigen-based step and an exact solution computed in R.

trust_step <- function(H, g, radius, eigen_only = FALSE, solver = "auto") {
    pel("cpp_trust_region_step", H, g, radius, if (eigen_only) "eigen" else solver)
}

# Exact minimiser of g'p + p'Hp/2 over ||p|| <= radius outside the hard case, from R's
# eigen-decomposition: the Newton step if it fits, else the root of ||p(mu)|| = radius.
exact_trust_step <- function(H, g, radius) {
    e <- eigen(H, symmetric = TRUE)
    q <- drop(crossprod(e$vectors, g))
    lambda_min <- min(e$values)
    step_at <- function(mu) -drop(e$vectors %*% (q / (e$values + mu)))
    if (lambda_min > 0 && sqrt(sum(step_at(0)^2)) <= radius) return(step_at(0))
    low <- max(0, -lambda_min)
    length_gap <- function(mu) 1 / sqrt(sum((q / (e$values + mu))^2)) - 1 / radius
    mu <- uniroot(length_gap, c(low, low + sqrt(sum(q^2)) / radius + 1),
                  tol = 1e-14)$root
    step_at(mu)
}

test_that("factorised steps equal the eigen-based step and the exact step", {
    set.seed(11)
    cases <- expand.grid(kind = c("definite", "indefinite"), radius = c(0.05, 0.7, 5),
                         stringsAsFactors = FALSE)
    for (i in seq_len(nrow(cases))) {
        d <- 12
        A <- matrix(rnorm(d * d), d)
        H <- crossprod(A) / d + diag(d) * 0.1
        if (cases$kind[i] == "indefinite") H <- H - diag(d) * 1.5
        g <- rnorm(d) * 3
        factorised <- trust_step(H, g, cases$radius[i])
        eigen_step <- trust_step(H, g, cases$radius[i], eigen_only = TRUE)
        exact <- exact_trust_step(H, g, cases$radius[i])
        expect_identical(factorised$method, "shifted_cholesky", label = paste("case", i))
        expect_false(factorised$newton)
        expect_equal(sqrt(sum(factorised$step^2)), cases$radius[i], tolerance = 1e-8)
        expect_equal(drop(factorised$step), exact, tolerance = 1e-7)
        expect_equal(drop(factorised$step), drop(eigen_step$step), tolerance = 1e-6)
    }
})

test_that("Lanczos boundary steps equal the eigen-based step and the exact step", {
    set.seed(12)
    # Sizes, spreads of the spectrum and radii; g along an eigenvector exhausts the Krylov
    # space after one vector, and d = 5 after five.
    cases <- data.frame(d = c(5, 40, 40, 120, 120, 60), spread = c(1, 1, 1e3, 10, 1e4, 1),
                        radius = c(0.3, 0.05, 0.5, 1, 0.2, 0.5),
                        eigenvector = c(FALSE, FALSE, FALSE, FALSE, FALSE, TRUE))
    for (i in seq_len(nrow(cases))) {
        d <- cases$d[i]
        basis <- qr.Q(qr(matrix(rnorm(d * d), d)))
        values <- exp(seq(0, log(cases$spread[i]), length.out = d))
        H <- basis %*% (values * t(basis))
        H <- (H + t(H)) / 2
        g <- if (cases$eigenvector[i]) basis[, 2] * 40 else rnorm(d) * 10
        lanczos <- trust_step(H, g, cases$radius[i], solver = "lanczos")
        eigen_step <- trust_step(H, g, cases$radius[i], eigen_only = TRUE)
        exact <- exact_trust_step(H, g, cases$radius[i])
        label <- paste("case", i)
        expect_identical(lanczos$method, "lanczos", label = label)
        expect_false(lanczos$newton)
        expect_equal(sqrt(sum(lanczos$step^2)), cases$radius[i], tolerance = 1e-9,
                     label = label)
        expect_equal(drop(lanczos$step), exact, tolerance = 1e-9, label = label)
        expect_equal(drop(lanczos$step), drop(eigen_step$step), tolerance = 1e-8, label = label)
    }
})

test_that("the Lanczos step leaves a fitting Newton step and an indefinite Hessian alone", {
    H <- matrix(c(4, 1, 0, 1, 3, 1, 0, 1, 2), 3)
    g <- c(1, -2, 0.5)
    expect_identical(trust_step(H, g, 10, solver = "lanczos")$method, "newton")
    indefinite <- trust_step(H - diag(3) * 2.5, g, 0.5, solver = "lanczos")
    expect_identical(indefinite$method, "shifted_cholesky")
    expect_equal(drop(indefinite$step), exact_trust_step(H - diag(3) * 2.5, g, 0.5),
                 tolerance = 1e-7)
})

test_that("a Newton step that fits is taken as it is, by both paths", {
    H <- matrix(c(4, 1, 0, 1, 3, 1, 0, 1, 2), 3)
    g <- c(1, -2, 0.5)
    newton <- -solve(H, g)
    both <- list(trust_step(H, g, 10), trust_step(H, g, 10, eigen_only = TRUE))
    expect_identical(both[[1]]$method, "newton")
    for (s in both) {
        expect_true(s$newton)
        expect_equal(drop(s$step), newton, tolerance = 1e-12)
    }
})

test_that("the hard case and a zero gradient go to the eigen-decomposition", {
    # The gradient has no part on the smallest eigenvector and the rest of the step fits.
    H <- diag(c(-1, 1, 2))
    for (g in list(c(0, 1, 1), c(0, 0, 0))) {
        factorised <- trust_step(H, g, 3)
        eigen_step <- trust_step(H, g, 3, eigen_only = TRUE)
        expect_identical(factorised$method, "eigen")
        expect_equal(drop(factorised$step), drop(eigen_step$step))
        expect_equal(sqrt(sum(factorised$step^2)), 3)
    }
})

test_that("step routine errors name the argument", {
    expect_error(trust_step(diag(2), c(1, 1, 1), 1), "'hessian' must be square")
    expect_error(trust_step(diag(2), c(1, 1), 0), "'radius' is 0")
    expect_error(trust_step(diag(2), c(1, 1), 1, solver = "qr"), "'solver' must be")
})

# The trust-region iteration as it was built on the eigen-decomposition, in R: every step
# from the eigenvectors, the same acceptance, radius and stopping rules.
eigen_trust_region_r <- function(X, K, radius, max_radius, prior, tolerance = 1e-10,
                                 max_iterations = 100) {
    p <- length(K)
    derivatives <- function(theta) {
        pel("zunq_deriv", theta, X, p, K, TRUE, 1L, prior[1], prior[2], prior[3], prior[4])
    }
    theta <- numeric(sum(K - 1) + p * (p - 1) / 2)
    out <- derivatives(theta)
    methods <- character(0)
    refresh <- TRUE
    for (k in seq_len(max_iterations)) {
        if (refresh) {
            f <- out$value
            g <- drop(out$gradient)
            H <- out$hessian
        }
        step <- exact_trust_step(H, g, radius)
        newton <- isTRUE(all.equal(step, -solve(H, g), tolerance = 1e-12))
        methods <- c(methods, if (newton) "newton" else "boundary")
        predicted <- sum(step * (g + drop(H %*% step) / 2))
        out_try <- derivatives(theta + step)
        change <- out_try$value - f
        if (abs(change) < tolerance || abs(predicted) < tolerance) {
            if (change < 0) theta <- theta + step
            break
        }
        refresh <- change / predicted >= 0.25
        if (refresh) {
            theta <- theta + step
            out <- out_try
            if (change / predicted > 0.75 && !newton) radius <- min(2 * radius, max_radius)
        } else {
            radius <- radius / 4
        }
    }
    list(argument = theta, methods = methods)
}

test_that("at p = 30 a fit through boundary and Newton steps matches the eigen-based iteration", {
    set.seed(30)
    p <- 30
    K <- rep(2L, p)
    X <- random_codes(400, K)
    X[, 2] <- ifelse(runif(400) < 0.8, X[, 1], X[, 2])   # a strong edge: long first steps
    prior <- c(0.5, 0.5, 0, 2.5)
    m <- sum(K - 1) + p * (p - 1) / 2
    start <- numeric(m)
    at_start <- pel("zunq_deriv", start, X, p, K, TRUE, 1L, prior[1], prior[2], prior[3],
                    prior[4])
    short <- trust_step(at_start$hessian, drop(at_start$gradient), 0.25)
    long <- trust_step(at_start$hessian, drop(at_start$gradient), 100)
    expect_identical(c(short$method, long$method), c("lanczos", "newton"))
    expect_equal(drop(short$step), drop(trust_step(at_start$hessian, drop(at_start$gradient),
                                                   0.25, eigen_only = TRUE)$step),
                 tolerance = 1e-7)

    reference <- eigen_trust_region_r(X, K, 0.25, 10, prior)
    expect_true(all(c("newton", "boundary") %in% reference$methods))
    fit <- pel("cpp_optimize", X, start, K, p, 1e-10, 1e-10, 100L, 0.25, 10, TRUE, 0, 1L,
               prior[1], prior[2], prior[3], prior[4])
    expect_equal(drop(fit$argument), reference$argument, tolerance = 1e-6)
    newton_left <- solve(fit$utils$hessian, drop(fit$utils$gradient))
    expect_lt(max(abs(newton_left)), 1e-6)
})
