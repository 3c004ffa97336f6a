# A small model (4 variables, 3 categories, 14 parameters) with strong dependence, where the
# pseudo-posterior is visibly narrower than the exact posterior, and its penalised fit.
sample_fixture <- local({
    fit <- NULL
    function() {
        if (is.null(fit)) {
            S <- matrix(0, 4, 4)
            S[lower.tri(S)] <- c(0.5, 0.3, 0, 0.4, -0.3, 0.5)
            x <- omrf_simulate(400, S + t(S), matrix(c(-0.5, -1), 4, 2, byrow = TRUE),
                               iter = 100, seed = 3)
            fit <<- omrf_fit(x)
        }
        fit
    }
})
