# The sampler frame seen through cpp_pseudo_sampler: status line, progress bar, schedule edges
# and failures.

list2env(sampler_fixture(), environment())  # K3, X3, hyper, d3, pars3

frame_run <- function(X = X3, pars = pars3, K = K3, iterations = 30, burnin = 5, warmup = 5,
                      sigma2 = 0.1, verbose = FALSE, progress = FALSE, prior = hyper) {
    pel("cpp_pseudo_sampler", X, pars, K, iterations, burnin, warmup, sigma2,
        prior[1], prior[2], prior[3], prior[4], verbose, progress)
}

status_lines_r <- function(status) {
    sprintf("(%d of %d) || iteration %d || acceptance = %g || sigma2 (%g) with (de)increment = %g",
            as.integer(status$accepted), as.integer(status$seen), as.integer(status$iteration),
            status$acceptance, status$sigma2, 0.015 * (status$acceptance - 0.574))
}

test_that("verbose runs print one status line per iteration on the output stream only", {
    set.seed(9)
    messages <- capture.output(
        printed <- capture.output(out <- frame_run(iterations = 8, burnin = 2, warmup = 3, verbose = TRUE)),
        type = "message")
    set.seed(9)
    ref <- fm_frame_r(pars3, pseudo_target_r(X3, K3, hyper), 8, 2, 3, 0.1)
    expect_identical(printed, status_lines_r(ref$status))
    expect_length(messages, 0)

    # A hopeless step size: every ratio is -Inf or nearly so, and sigma2 shrinks by 0.00861.
    printed <- capture.output(invisible(frame_run(iterations = 2, burnin = 1, warmup = 1, sigma2 = 1e8,
                                                  verbose = TRUE)))
    expect_identical(printed, c(
        "(0 of 0) || iteration 1 || acceptance = 0 || sigma2 (9.9139e+07) with (de)increment = -0.00861",
        "(0 of 1) || iteration 2 || acceptance = 0 || sigma2 (9.82854e+07) with (de)increment = -0.00861",
        "(0 of 2) || iteration 3 || acceptance = 0 || sigma2 (9.74392e+07) with (de)increment = -0.00861"))
})

test_that("the progress bar goes to the message stream, silences the status line and ends the output with a newline", {
    bar <- c("0%   10   20   30   40   50   60   70   80   90   100%",
             "[----|----|----|----|----|----|----|----|----|----|",
             paste0(strrep("*", 50), "|"))
    for (total in c(7, 250)) {
        set.seed(2)
        messages <- capture.output(
            printed <- capture.output(out <- frame_run(iterations = total - 2, burnin = 1, warmup = 1,
                                                       verbose = TRUE, progress = TRUE)),
            type = "message")
        expect_identical(messages, bar)
        expect_identical(printed, "")
        set.seed(2)
        quiet <- frame_run(iterations = total - 2, burnin = 1, warmup = 1)
        expect_identical(out$draws, quiet$draws)
    }
    messages <- capture.output(printed <- capture.output(invisible(frame_run())), type = "message")
    expect_length(c(messages, printed), 0)
})

test_that("runs that retain nothing return empty draws and a NaN acceptance", {
    cases <- list(c(0, 0, 1), c(0, 2, 3))
    for (s in cases) {
        out <- frame_run(iterations = s[1], burnin = s[2], warmup = s[3])
        expect_identical(dim(out$draws), c(0L, as.integer(d3)))
        expect_true(is.nan(out$acceptance))
        expect_identical(dim(out$sigma2), c(as.integer(sum(s)), 1L))
        expect_identical(out$sigma2[1], 0.1)
    }
})

test_that("bad schedules, data and parameters end in R errors with clear messages", {
    cases <- list(
        list(args = list(iterations = 0, burnin = 0, warmup = 0), msg = "Mat::operator(): index out of bounds"),
        list(args = list(iterations = 5, burnin = 0, warmup = 0),
             msg = "'num_burnin' + 'num_warmup' is 0, so the first row of \"draws\" would be the starting point's empty slot, never a draw; pass at least one warm-up or burn-in iteration."),
        list(args = list(X = X3[, 1, drop = FALSE], K = 2, pars = 0.1), msg = "trimatl_ind(): requested diagonal is out of bounds"),
        list(args = list(pars = pars3[-1]), msg = "Mat::elem(): size mismatch"),
        list(args = list(pars = c(pars3, 0)), msg = "Mat::operator(): index out of bounds"),
        list(args = list(K = K3[1:2]), msg = "Mat::operator(): index out of bounds"),
        list(args = list(X = replace(X3, 1, 2)), msg = "'X'[1, 1] = 2 is not a category code of variable 1: codes must lie in 0 ... 1."),
        list(args = list(pars = replace(pars3, 4, NaN)), msg = "'pars'[4] is not a finite number; the chain must start from finite values."),
        list(args = list(sigma2 = 0), msg = "'sigma2' must be a positive finite number (the initial step size)."),
        list(args = list(X = as.vector(X3)), msg = "Not a matrix."),
        list(args = list(iterations = -1), msg = "'num_iterations' is -1; it must be a whole number in 0 ... 4294967295."),
        list(args = list(iterations = 4e9, burnin = 4e8, warmup = 0),
             msg = "'num_iterations' + 'num_burnin' + 'num_warmup' is 4400000000; at most 4294967295 iterations can be run."))
    for (cs in cases) {
        expect_error(do.call(frame_run, cs$args), cs$msg, fixed = TRUE, info = cs$msg)
    }
})

test_that("an interrupt during a run with the progress bar ends it with \"Sampler aborted by user.\"", {
    skip_on_os("windows")
    dir <- tempfile("interrupt")
    dir.create(dir)
    started <- file.path(dir, "started")
    result <- file.path(dir, "result")
    script <- file.path(dir, "run.R")
    writeLines(c(
        "library(pelmora)",
        "X <- matrix(rep(0:1, 20), 20, 30)",
        "pars <- rep(0, 30 + 435)",
        sprintf("writeLines(as.character(Sys.getpid()), '%s')", started),
        "res <- tryCatch(.Call('_pelmora_cpp_pseudo_sampler', X, pars, rep(2, 30), 1, 1e7, 1, 1e-3,",
        "                      1, 1, 0, 2.5, FALSE, TRUE, PACKAGE = 'pelmora'),",
        "                error = function(e) conditionMessage(e))",
        sprintf("writeLines(if (is.character(res)) res else 'finished', '%s')", result)), script)
    wait_for <- function(path, seconds) {
        for (i in seq_len(seconds * 10)) {
            if (file.exists(path)) return(TRUE)
            Sys.sleep(0.1)
        }
        file.exists(path)
    }
    system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE,
            env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    expect_true(wait_for(started, 30))
    Sys.sleep(1)  # well inside the sampler loop by now
    pid <- as.integer(readLines(started))
    tools::pskill(pid, tools::SIGINT)
    finished <- wait_for(result, 30)
    if (!finished) tools::pskill(pid)  # never leave a runaway chain behind
    expect_true(finished)
    expect_identical(readLines(result), "Sampler aborted by user.")
})
