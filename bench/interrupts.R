# How long each long compiled loop takes to stop after the interrupt key (SIGINT), each in a
# child R process: the loop must end with an R interrupt within a second, not run on.
# Run: R_LIBS=<library> Rscript bench/interrupts.R

cases <- c(
    simulate = "omrf_simulate(200, matrix(0.1, 5, 5), matrix(0, 5, 2), iter = 1e8)",
    simulate_fit = "simulate(fit, iter = 1e8)",
    dmh = "omrf_sample(fit, method = 'dmh', iter = 10, warmup = 10, chains = 1, aux_samples = 1e8, progress = FALSE)",
    pseudo_no_bar = "omrf_sample(fit, method = 'pseudo', iter = 4e6, warmup = 10, chains = 1, thin = 1, progress = FALSE, max_memory = 1e12)",
    parametric_bootstrap = "omrf_bootstrap(fit, B = 1, type = 'parametric', iter = 1e8)",
    # the optimiser's factorisations and the sandwich's products at 5,450 parameters
    fit_100_items = "omrf_fit(psychTools::spi[, 11:110])"
)

setup <- paste(
    "library(pelmora);",
    "x <- omrf_simulate(300, matrix(c(0, .5, .5, 0), 2), matrix(0, 2, 2), iter = 50, seed = 1);",
    "fit <- omrf_fit(x);")

stop_time <- function(expr) {
    code <- paste(setup, "cat('ready\\n');",
                  "r <- tryCatch({", expr, "; 'finished'}, interrupt = function(e) 'interrupted');",
                  "cat(r, '\\n')")
    child <- processx::process$new("Rscript", c("-e", code), stdout = "|", stderr = "|")
    on.exit(if (child$is_alive()) child$kill())
    while (!grepl("ready", paste(child$read_output_lines(), collapse = ""))) Sys.sleep(0.1)
    Sys.sleep(1)  # inside the compiled loop
    sent <- Sys.time()
    child$signal(tools::SIGINT)
    child$wait(timeout = 30000)
    waited <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    output <- paste(child$read_output_lines(), collapse = " ")
    data.frame(outcome = if (child$is_alive()) "still running after 30 s" else trimws(output),
               seconds_to_stop = round(waited, 2))
}

result <- do.call(rbind, lapply(cases, stop_time))
print(cbind(case = names(cases), result), row.names = FALSE)
