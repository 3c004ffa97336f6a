# One small object of every class the plot methods draw, built once on first use: four items
# of `codes4`, a few replicates and draws.
plot_objects <- local({
    objects <- NULL
    function() {
        if (is.null(objects)) {
            fit <- omrf_fit(codes4)
            objects <<- list(
                fit = fit,
                boot = omrf_bootstrap(fit, B = 10, seed = 1),
                case_drop = omrf_bootstrap(fit, type = "case_drop", drop = c(0.3, 0.6), B = 4,
                                           seed = 1),
                samples = omrf_sample(fit, iter = 40, warmup = 20, chains = 2, seed = 2,
                                      progress = FALSE),
                selection = omrf_select(fit, seed = 1, progress = FALSE),
                comparison = omrf_compare(codes4, rep(c("a", "b"), 200), progress = FALSE))
        }
        objects
    }
})

# Evaluates `expr` with a graphics device open on nothing, closing it after.
on_null_device <- function(expr, width = 7, height = 7) {
    grDevices::pdf(NULL, width = width, height = height)
    device <- grDevices::dev.cur()
    on.exit(grDevices::dev.off(device))
    force(expr)
}
