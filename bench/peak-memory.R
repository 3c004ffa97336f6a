# Peak memory of one call, measured in a fresh R process: a fork would reuse memory the
# benchmarks before it left in this process's heap. `lines` is R code that prepares data and
# sets `call` to a function of no arguments; the result is the rise of the peak resident set
# size over call() in MB, followed by the call's elapsed seconds and extra() if `lines` defines
# it (evaluated after the measurement).
peak_memory_rise <- function(lines) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
        'suppressPackageStartupMessages(library(pelmora))',
        'high_water <- function() {',
        '    line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)',
        '    as.numeric(strsplit(trimws(sub("VmHWM:", "", line, fixed = TRUE)), " ")[[1]][1]) * 1024',
        '}',
        lines,
        'invisible(gc())',
        'before <- high_water()',
        'took <- system.time(call())[["elapsed"]]',
        'cat((high_water() - before) / 2^20, took, if (exists("extra")) extra(), "\\n")'
    ), script)
    scan(text = system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE), quiet = TRUE)
}
