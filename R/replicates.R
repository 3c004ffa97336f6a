# Seeds and replicates: the one scope in which a seeded analysis draws its random numbers, and
# the one runner of independent replicates (refits, permutations, chains, imputations) through
# the future framework, each replicate in a parallel-safe stream derived from that scope.

# ---- Seeds -----------------------------------------------------------------------------------

# The generator a seed starts: R's default kinds, named so that a session that changed its
# RNGkind() still gets the same result for the same seed.
seed_kinds <- c(kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")

# Evaluates `expr` in the stream `seed` starts, or with NULL in the session's own stream (which
# it advances). Either way the session's generator kinds come back as they were; with a seed,
# its stream too, and a session that had no `.Random.seed` still has none.
with_seed <- function(seed, expr) {
    local_seed(seed)
    expr
}

# The same scope for the rest of the calling function: the generator is put back when `frame`
# exits. Compiled routines seed R's generator on entry, so a seeded analysis opens the scope
# before its first one, deterministic or not.
local_seed <- function(seed, frame = parent.frame()) {
    check_seed(seed)
    state <- rng_state()
    restore <- if (is.null(seed)) {
        function() restore_rng_kinds(state$kinds)
    } else {
        function() restore_rng_state(state)
    }
    do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = frame)
    if (!is.null(seed)) {
        set.seed(seed, kind = seed_kinds[["kind"]], normal.kind = seed_kinds[["normal.kind"]],
                 sample.kind = seed_kinds[["sample.kind"]])
    }
    invisible()
}

# Evaluates `expr` and puts the generator back exactly as it was, whatever `expr` drew or set.
with_rng_kept <- function(expr) {
    state <- rng_state()
    on.exit(restore_rng_state(state))
    expr
}

# The session's `.Random.seed` (NULL when it has none) and generator kinds.
rng_state <- function() {
    list(seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE),
         kinds = current_rng_kinds())
}

# RNGkind() without a `.Random.seed` may seed the generator, and must not leave one behind.
current_rng_kinds <- function() {
    had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    kinds <- RNGkind()
    if (!had_seed && exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
        rm(".Random.seed", envir = globalenv())
    }
    kinds
}

# A saved `.Random.seed` carries its kinds, which R reads back before the next draw; without
# one, the kinds are set and the seed R made meanwhile is removed.
restore_rng_state <- function(state) {
    if (!is.null(state$seed)) {
        assign(".Random.seed", state$seed, envir = globalenv())
        return(invisible())
    }
    restore_rng_kinds(state$kinds)
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
        rm(".Random.seed", envir = globalenv())
    }
    invisible()
}

# Only when they differ: setting a kind reseeds the stream, and "Rounding" warns on every set.
restore_rng_kinds <- function(kinds) {
    if (!identical(current_rng_kinds(), kinds)) {
        suppressWarnings(RNGkind(kinds[[1]], kinds[[2]], kinds[[3]]))
    }
    invisible()
}

# One L'Ecuyer-CMRG stream per replicate: a start drawn from the current stream (one draw, the
# only trace the replicates leave in it), then R's stream-splitting recursion, so that a
# replicate's numbers depend on its position alone, not on the plan or the workers.
replicate_streams <- function(n) {
    start <- sample.int(.Machine$integer.max, 1L)
    stream <- with_rng_kept({
        set.seed(start, kind = "L'Ecuyer-CMRG", normal.kind = seed_kinds[["normal.kind"]],
                 sample.kind = seed_kinds[["sample.kind"]])
        get(".Random.seed", envir = globalenv(), inherits = FALSE)
    })
    streams <- vector("list", n)
    for (i in seq_len(n)) {
        streams[[i]] <- stream
        stream <- parallel::nextRNGStream(stream)
    }
    streams
}

# ---- Replicates ------------------------------------------------------------------------------

# `fun` applied to every element of `X` on the future plan in force, in streams derived from
# `seed` (NULL: from the current stream, e.g. that of an enclosing with_seed()). `progress`:
# TRUE shows progress, NA signals it to whatever progressr handlers the caller set up, FALSE
# stays silent. A replicate whose `fun` fails becomes `on_failure(reason)`; without
# `on_failure` the failure stops the run with its message.
run_replicates <- function(X, fun, seed = NULL, progress = NA, label = "replicate",
                           on_failure = NULL) {
    # Replicates share large inputs (an edge chain's precision matrix is 624 MB at 135
    # items), beyond future's default limit on what it exports: lift that default for this
    # call, but keep a limit the user has set.
    if (is.null(getOption("future.globals.maxSize"))) {
        old <- options(future.globals.maxSize = Inf)
        on.exit(options(old), add = TRUE)
    }
    results <- with_seed(seed, {
        streams <- replicate_streams(length(X))
        work <- function() {
            tick <- if (isFALSE(progress)) function(...) NULL else
                progressr::progressor(steps = length(X))
            future.apply::future_lapply(seq_along(X), function(i) {
                out <- tryCatch(fun(X[[i]]), error = function(e) {
                    structure(list(reason = conditionMessage(e)), class = "replicate_failure")
                })
                tick(sprintf("%s %d finished", label, i))
                out
            }, future.seed = streams, future.packages = "pelmora")
        }
        # In a sequential plan each replicate sets its stream in this session.
        with_rng_kept(if (isTRUE(progress)) progressr::with_progress(work()) else work())
    })
    for (i in which(vapply(results, inherits, logical(1), "replicate_failure"))) {
        if (is.null(on_failure)) stop(results[[i]]$reason, call. = FALSE)
        results[[i]] <- on_failure(results[[i]]$reason)
    }
    results
}

# How many replicates the plan in force runs at once, as results record it.
replicate_workers <- function() as.integer(future::nbrOfWorkers())

sequential_plan <- function() inherits(future::plan(), "sequential")
