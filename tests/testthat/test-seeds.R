# Seeds: a seeded analysis depends on its seed alone, in a fresh R session as after other draws,
# under any generator kind and plan, and leaves the session's generator as it found it.

# One fresh R process runs every seeded analysis several times and reports back; the fixtures
# are small so that the whole run takes seconds.
seed_child_script <- '
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(pelmora))
env <- globalenv()
has_seed <- function() exists(".Random.seed", envir = env, inherits = FALSE)
# The state of a session that has not drawn yet: default kinds, no .Random.seed.
fresh <- function() {
    suppressWarnings(RNGkind("default", "default", "default"))
    if (has_seed()) rm(".Random.seed", envir = env)
}
out <- list(fresh_start = !has_seed())
sigma <- matrix(0, 4, 4)
sigma[1, 2] <- sigma[2, 1] <- 0.6
sigma[3, 4] <- sigma[4, 3] <- 0.4
sigma[1, 3] <- sigma[3, 1] <- 0.3
x <- omrf_simulate(120, sigma, matrix(0, 4, 2), iter = 20, seed = 1)
holes <- x
holes[c(3, 50, 130, 260, 400, 401)] <- NA
fit <- omrf_fit(x)
imputed <- omrf_fit(holes, na_action = "impute", imputations = 2, seed = 1)
group <- rep(c("a", "b"), 60)
analyses <- list(
    simulate = function(seed) omrf_simulate(30, sigma, matrix(0, 4, 2), iter = 5, seed = seed),
    simulate_fit = function(seed) simulate(fit, seed = seed, n = 30, iter = 5),
    impute = function(seed) coef(omrf_fit(holes, na_action = "impute", imputations = 2,
                                          seed = seed)),
    predict = function(seed) predict(imputed, type = "impute", output = "draws", draws = 2,
                                     seed = seed),
    sample = function(seed) omrf_sample(fit, chains = 2, iter = 20, warmup = 20, seed = seed,
                                        progress = FALSE)$draws,
    sample_impute = function(seed) omrf_sample(imputed, method = "pseudo", chains = 2,
                                               iter = 20, warmup = 20, seed = seed,
                                               progress = FALSE)$draws,
    select = function(seed) omrf_select(fit, search = "gibbs", iter = 200, warmup = 20,
                                        seed = seed, progress = FALSE)$inclusion,
    nonparametric = function(seed) omrf_bootstrap(fit, B = 3, seed = seed)$replicates,
    parametric = function(seed) omrf_bootstrap(fit, B = 3, type = "parametric", iter = 5,
                                               seed = seed)$replicates,
    case_drop = function(seed) omrf_bootstrap(fit, B = 2, type = "case_drop",
                                              drop = c(0.3, 0.6), seed = seed)$replicates,
    compare = function(seed) omrf_compare(x, group, method = "permutation", B = 5,
                                          seed = seed, progress = FALSE)$table
)
other_kinds <- c("Wichmann-Hill", "Box-Muller", "Rounding")
for (name in names(analyses)) {
    f <- analyses[[name]]
    r <- list()
    fresh()
    r$first <- f(7)
    r$no_seed_kept <- !has_seed()
    r$kinds <- RNGkind()
    r$second <- f(7)
    set.seed(11)
    runif(3)
    before <- .Random.seed
    r$after_draws <- f(7)
    r$stream_kept <- identical(.Random.seed, before)
    suppressWarnings(RNGkind(other_kinds[1], other_kinds[2], other_kinds[3]))
    set.seed(2)
    r$other_kinds <- f(7)
    r$other_kinds_kept <- identical(RNGkind(), other_kinds)
    fresh()
    invisible(f(7))
    set.seed(1)
    r$next_normal <- rnorm(1)
    out[[name]] <- r
}
fresh()
future::plan("multisession", workers = 2)
out$multisession <- list(nonparametric = analyses$nonparametric(7),
                         select = analyses$select(7))
future::plan("sequential")
saveRDS(out, args[[1]])
'

seed_child <- local({
    result <- NULL
    function() {
        if (is.null(result)) {
            script <- tempfile(fileext = ".R")
            report <- tempfile(fileext = ".rds")
            writeLines(seed_child_script, script)
            rscript <- file.path(R.home("bin"), "Rscript")
            libraries <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
            log <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script),
                                                       shQuote(report)),
                                            stdout = TRUE, stderr = TRUE, env = libraries))
            if (!file.exists(report)) stop("The child R process failed:\n", paste(log, collapse = "\n"))
            result <<- readRDS(report)
        }
        result
    }
})

seeded_analyses <- c("simulate", "simulate_fit", "impute", "predict", "sample",
                     "sample_impute", "select", "nonparametric", "parametric", "case_drop",
                     "compare")

test_that("a seed gives the same result first, again, after other draws and under other kinds", {
    out <- seed_child()
    expect_true(out$fresh_start)
    for (name in seeded_analyses) {
        r <- out[[name]]
        expect_identical(r$second, r$first, info = name)
        expect_identical(r$after_draws, r$first, info = name)
        expect_identical(r$other_kinds, r$first, info = name)
    }
})

test_that("a seeded call leaves the session's generator, stream and missing seed as they were", {
    out <- seed_child()
    for (name in seeded_analyses) {
        r <- out[[name]]
        expect_true(r$no_seed_kept, info = name)
        expect_identical(r$kinds, c("Mersenne-Twister", "Inversion", "Rejection"), info = name)
        expect_true(r$stream_kept, info = name)
        expect_true(r$other_kinds_kept, info = name)
        expect_equal(r$next_normal, -0.6264538107, tolerance = 1e-9, info = name)
    }
})

test_that("a seed gives the same replicates and chains with two workers as sequentially", {
    out <- seed_child()
    expect_identical(out$multisession$nonparametric, out$nonparametric$first)
    expect_identical(out$multisession$select, out$select$first)
})

# ---- Without a seed --------------------------------------------------------------------------

seed_fit <- omrf_fit(codes4[1:80, 1:3])

test_that("seed = NULL draws from the session's stream, advances it and keeps its kinds", {
    calls <- list(
        bootstrap = function(seed) omrf_bootstrap(seed_fit, B = 2, seed = seed)$replicates,
        sample = function(seed) omrf_sample(seed_fit, chains = 2, iter = 10, warmup = 10,
                                            seed = seed, progress = FALSE)$draws,
        simulate = function(seed) {
            # Its "seed" attribute is the stream's state without a seed, the seed with one.
            c(simulate(seed_fit, n = 20, iter = 5, seed = seed, codes = TRUE))
        }
    )
    old <- RNGkind()
    on.exit(RNGkind(old[1], old[2], old[3]), add = TRUE)
    for (name in names(calls)) {
        RNGkind("default", "default", "default")
        # In R's default generator a seed is the same as set.seed() before an unseeded call.
        set.seed(5)
        start <- .Random.seed
        unseeded <- calls[[name]](NULL)
        expect_false(identical(.Random.seed, start), info = name)
        expect_identical(unseeded, calls[[name]](5), info = name)
        RNGkind("L'Ecuyer-CMRG")
        set.seed(5)
        first <- calls[[name]](NULL)
        expect_identical(RNGkind(), c("L'Ecuyer-CMRG", "Inversion", "Rejection"), info = name)
        set.seed(5)
        expect_identical(calls[[name]](NULL), first, info = name)
    }
})

test_that("every seeded function refuses a seed that is not a whole number in integer range", {
    calls <- list(
        function(seed) omrf_simulate(10, diag(2) * 0, matrix(0, 2, 1), seed = seed),
        function(seed) simulate(seed_fit, seed = seed),
        function(seed) omrf_fit(codes4[1:80, 1:3], na_action = "impute", seed = seed),
        function(seed) predict(seed_fit, type = "impute", seed = seed),
        function(seed) omrf_sample(seed_fit, seed = seed),
        function(seed) omrf_select(seed_fit, seed = seed),
        function(seed) omrf_bootstrap(seed_fit, seed = seed),
        function(seed) omrf_compare(codes4[1:80, 1:3], rep(1:2, 40), seed = seed)
    )
    for (call in calls) for (seed in list(1.5, 2^31, 1e300, NA, "1", c(1, 2))) {
        expect_error(call(seed), "`seed` must be NULL or a single whole number", fixed = TRUE)
    }
})

test_that("replicates may share inputs beyond future's default export limit", {
    # An edge chain's precision matrix at 135 items is 624 MB; future refuses more than
    # 500 MB unless told otherwise, so the runner lifts the default for its own call only.
    old <- options(future.globals.maxSize = NULL)
    on.exit(options(old))
    big <- numeric(1e4)
    seen <- pelmora:::run_replicates(1:2, function(i) getOption("future.globals.maxSize"),
                                     seed = 1, progress = FALSE)
    expect_identical(seen, list(Inf, Inf))
    expect_null(getOption("future.globals.maxSize"))
    # A limit the user set is theirs: kept, and left as it was.
    options(future.globals.maxSize = 1024)
    expect_error(pelmora:::run_replicates(1, function(i) length(big), seed = 1,
                                          progress = FALSE),
                 "future.globals.maxSize")
    expect_identical(getOption("future.globals.maxSize"), 1024)
})
