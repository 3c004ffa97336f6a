# Edge selection: inclusion probabilities against the exact likelihood's, the Gibbs sampler
# against a naive recomputation and against enumeration, the object's consistency, seeds and
# plans, the prior sensitivity and the messages.

test_that("inclusion probabilities are within 0.05 of the exact likelihood's", {
    # The third case has strong interactions at n = 300: a single normal law at the full
    # model's mode is off there by 0.11 (its skewed posterior), so each graph is rescored.
    # The fourth has weak interactions under a narrow slab (scale 0.3): the likelihood is as
    # wide as the slab, whose Cauchy tails the Laplace approximation alone understated (0.04).
    cases <- list(binary = selection_case(c(2, 2, 2, 2), 500, 3),
                  mixed = selection_case(c(2, 3, 3, 4), 500, 2),
                  strong = selection_case(c(2, 2, 3, 2, 3), 300, 41, c(0.2, 0.8)),
                  narrow = selection_case(c(2, 3, 2, 3), 200, 305, c(0.05, 0.3)))
    priors <- list(narrow = omrf_prior(interaction_scale = 0.3))
    for (case in names(cases)) {
        coded <- cases[[case]]
        fit <- omrf_fit(coded, prior = priors[[case]] %||% omrf_prior())
        set.seed(99)
        evidence <- exact_graph_evidence(coded$codes, coded$num_categories, fit$prior)
        for (edge_prior in c(0.5, 0.2)) {
            exact <- exact_inclusion(evidence, edge_prior)
            for (search in c("enumerate", "gibbs")) {
                ours <- omrf_select(fit, edge_prior = edge_prior, search = search,
                                    seed = 1)$inclusion
                gap <- max(abs(ours[lower.tri(ours)] - exact))
                expect_lt(gap, 0.02, label = sprintf("%s model, edge prior %s, %s: gap %.3f",
                                                     case, edge_prior, search, gap))
            }
        }
    }
})

test_that("the sandwich's inclusion probabilities stay close to the exact ones under a narrow slab", {
    # A slab of scale 0.05 beside interactions whose likelihood spreads over 0.1 to 0.2: the
    # normal law at the penalised estimate was 0.18 and 0.28 off (the second case's
    # calibrated precision is indefinite there).
    sigma <- matrix(0, 4, 4)
    sigma[2, 1] <- 0.5
    sigma[3, 2] <- -0.12
    sigma[4, 3] <- 0.1
    sigma <- sigma + t(sigma)
    thresholds <- list(0.3, c(0.5, 0.3), -0.2, c(0.4, 0.6, 0.2))
    for (seed in c(3, 5)) {
        coded <- omrf_data(omrf_simulate(600, sigma, thresholds, iter = 100, seed = seed))
        fit <- omrf_fit(coded, prior = omrf_prior(interaction_scale = 0.05))
        set.seed(1)
        exact <- exact_inclusion(exact_graph_evidence(coded$codes, coded$num_categories,
                                                      fit$prior), 0.5)
        for (search in c("enumerate", "gibbs")) {
            ours <- omrf_select(fit, information = "sandwich", search = search,
                                seed = 1)$inclusion
            gap <- max(abs(ours[lower.tri(ours)] - exact))
            expect_lt(gap, 0.05, label = sprintf("seed %d, %s: gap %.3f", seed, search, gap))
        }
    }
})

test_that("edge-wise corrections bring the normal law's graphs close to the exact ones", {
    # The form used when too many pairs stay undecided to enumerate their graphs.
    coded <- selection_case(c(2, 3, 3, 4), 500, 6)
    fit <- omrf_fit(coded)
    set.seed(99)
    exact <- exact_inclusion(exact_graph_evidence(coded$codes, coded$num_categories,
                                                  fit$prior), 0.2)
    approximation <- pelmora:::selection_approximation(fit, "exact", 0)
    plain <- approximation
    plain$exact <- NULL
    edge_prior <- omrf_edge_prior("bernoulli", probability = 0.2)
    enumerate <- function(a) {
        pelmora:::enumerate_search(a, edge_prior, 1:6, rep(FALSE, 6))$inclusion
    }
    before <- enumerate(plain)
    star <- before > 0.5
    corrected <- plain
    corrected$log_slab_at_zero <- plain$log_slab_at_zero -
        pelmora:::edge_corrections(approximation, star, 1:6)
    after <- enumerate(corrected)
    expect_gt(max(abs(before - exact)), 0.1)
    expect_lt(max(abs(after - exact)), 0.02)
})

test_that("the compiled Gibbs sweep equals a naive recomputation with the same uniforms", {
    # The compiled sampler keeps its dense state for a base graph and moves it when the graph
    # has drifted `max_difference` edges away: 1 moves it at every change, 3 mixes moves with
    # updates of the difference, the default never moves it here.
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    # `long` passes 2,000 toggles, after which the difference's inverse is rebuilt.
    cases <- list(full_start = list(start = rep(1, E), period = rep(1L, E), bound = 64L),
                  every_change = list(start = rep(c(0, 1), length.out = E),
                                      period = rep(c(1L, 3L, 0L, 2L, 1L), length.out = E),
                                      bound = 1L),
                  mixed = list(start = rep(c(1, 0, 0), length.out = E),
                               period = rep(c(1L, 2L), length.out = E), bound = 3L),
                  long = list(start = rep(1, E), period = rep(1L, E), bound = 4L,
                              iterations = 1500L, warmup = 0L))
    edge_prior <- omrf_edge_prior("bernoulli", probability = 0.3)
    for (name in names(cases)) {
        case <- cases[[name]]
        iterations <- case$iterations %||% 40L
        warmup <- case$warmup %||% 5L
        set.seed(5)
        ours <- pelmora:::call_edge_selection(precision, precision %*% mean,
                                              approximation$log_slab_at_zero, edge_prior,
                                              iterations, warmup, 4, start = case$start,
                                              period = case$period, max_difference = case$bound)
        set.seed(5)
        naive <- edge_gibbs_r(covariance, mean, approximation$log_slab_at_zero,
                              log(0.3 / 0.7), iterations, warmup, start = case$start,
                              period = case$period)
        held <- case$period == 0
        expect_equal(as.vector(ours$inclusion)[!held], naive$inclusion[!held],
                     tolerance = 1e-10, label = name)
        expect_true(all(is.nan(ours$inclusion[held])), label = name)
        expect_equal(as.vector(ours$final_state), as.numeric(naive$present), label = name)
        expect_equal(as.vector(ours$absent_weight), naive$absent_weight, tolerance = 1e-10,
                     label = name)
        # Batches hold equal numbers of visits only for edges visited in every sweep.
        every <- case$period == 1L
        expect_equal(rowMeans(ours$batch_inclusion)[every], as.vector(ours$inclusion)[every],
                     tolerance = 1e-12, label = name)
        expect_gt(ours$toggles, if (name == "long") 2000 else 0)
    }
})

test_that("the joint sampler equals a naive recomputation with the same random numbers", {
    fixture <- edge_sampler_fixture()
    list2env(fixture, environment())
    start <- rep(c(0, 1, 1), length.out = E)
    period <- rep(c(1L, 3L, 0L, 2L, 1L), length.out = E)
    edge_prior <- omrf_edge_prior("bernoulli", probability = 0.3)
    set.seed(8)
    ours <- pelmora:::call_edge_augmented(precision, precision %*% mean, mean,
                                          approximation$log_slab_at_zero, edge_prior, 40, 5, 4,
                                          start = start, period = period)
    set.seed(8)
    naive <- edge_augmented_r(covariance, mean, approximation$log_slab_at_zero,
                              log(0.3 / 0.7), 40, 5, start, period)
    held <- period == 0
    expect_equal(as.vector(ours$inclusion)[!held], naive$inclusion[!held], tolerance = 1e-10)
    expect_equal(as.vector(ours$final_state), as.numeric(naive$present))
    expect_equal(as.vector(ours$absent_weight), naive$absent_weight, tolerance = 1e-10)
    expect_gt(ours$toggles, 0)
})

test_that("only edges whose screening probabilities stay steady near 0 or 1 are visited rarely", {
    # A probability steady near 0.6 toggles often: on real data such an edge sat beside a
    # correlated partner during a short screening run and then mixed slowly when visited rarely.
    screen <- list(sd_probability = c(0.01, 0.01, 0.01, 0.2, 0, 0.01),
                   min_probability = c(0, 0.95, 0.58, 0.1, 1, 0.2),
                   max_probability = c(0.04, 1, 0.62, 0.9, 1, 0.25))
    held <- c(FALSE, FALSE, FALSE, FALSE, TRUE, FALSE)
    expect_equal(pelmora:::visit_periods(screen, rep(FALSE, 6), held),
                 c(8L, 8L, 1L, 1L, 0L, 8L))
    expect_equal(pelmora:::visit_periods(NULL, rep(FALSE, 6), held), c(1L, 1L, 1L, 1L, 0L, 1L))
    # Edge 1's interaction is correlated with that of edge 3 (visited every sweep), edge 2's
    # only with the held edge 5 and edge 6's below the blocks' threshold.
    precision <- diag(6)
    precision[1, 3] <- precision[3, 1] <- -0.5
    precision[2, 5] <- precision[5, 2] <- 0.6
    precision[6, 4] <- precision[4, 6] <- 0.1
    expect_equal(pelmora:::visit_periods(screen, rep(FALSE, 6), held, precision),
                 c(1L, 8L, 1L, 1L, 0L, 8L))
})

test_that("the Gibbs search agrees with enumeration within its Monte Carlo error", {
    fit <- omrf_fit(codes4)
    cases <- list(list(0.5, "indicators"),
                  list(omrf_edge_prior("beta-bernoulli", 1, 1), "indicators"),
                  list(0.5, "joint"), list(omrf_edge_prior("beta-bernoulli", 1, 1), "joint"))
    for (case in cases) {
        # The sandwich, so that the chains run (with the exact information the few
        # undecided pairs would be enumerated).
        exact <- omrf_select(fit, edge_prior = case[[1]], information = "sandwich")
        gibbs <- omrf_select(fit, edge_prior = case[[1]], search = "gibbs", iter = 3000,
                             information = "sandwich", sampler = case[[2]], seed = 1)
        lower <- lower.tri(exact$inclusion)
        expect_equal(exact$search, "enumerate")
        expect_true(all(exact$mcse[lower] == 0))
        expect_true(all(abs(gibbs$inclusion - exact$inclusion)[lower] <=
                            5 * gibbs$mcse[lower] + 1e-3), label = case[[2]])
        expect_equal(coef(gibbs), coef(exact), tolerance = 0.01, label = case[[2]])
    }
    # Without a screening run nothing is decided and the chains start from the evidence.
    exact <- omrf_select(fit, information = "sandwich")
    unscreened <- omrf_select(fit, search = "gibbs", warmup = 0, iter = 3000,
                              information = "sandwich", seed = 2)
    lower <- lower.tri(exact$inclusion)
    expect_true(all(abs(unscreened$inclusion - exact$inclusion)[lower] <=
                        5 * unscreened$mcse[lower] + 1e-3))
})

test_that("Bayes factors, verdicts, graph and estimates are consistent", {
    fit <- omrf_fit(codes4)
    sel <- omrf_select(fit, edge_prior = 0.2)
    p <- nrow(sel$inclusion)
    lower <- lower.tri(sel$inclusion)
    expect_equal(dimnames(sel$inclusion), list(fit$data$variables, fit$data$variables))
    expect_true(all(is.na(diag(sel$inclusion))) && all(is.na(diag(sel$bayes_factor))))
    expect_false(any(diag(sel$graph)))
    expect_equal(sel$inclusion, t(sel$inclusion))
    odds <- sel$inclusion / (1 - sel$inclusion)
    expect_equal(sel$bayes_factor[lower], odds[lower] / (0.2 / 0.8))
    expect_equal(sel$graph[lower], sel$inclusion[lower] > 0.5)
    rows <- summary(sel)
    expect_equal(rownames(rows), names(coef(fit))[-seq_len(sum(fit$data$num_categories - 1))])
    expect_equal(names(rows), c("inclusion", "bayes_factor", "estimate", "verdict"))
    expected <- ifelse(rows$bayes_factor >= 10, "present",
                       ifelse(rows$bayes_factor <= 0.1, "absent", "inconclusive"))
    expect_equal(rows$verdict, expected)
    strict <- summary(sel, present = 100, absent = 0.01)
    expect_true(sum(strict$verdict == "inconclusive") >= sum(rows$verdict == "inconclusive"))
    expect_equal(names(coef(sel)), names(coef(fit)))
    expect_equal(unname(sel$interactions[lower]), rows$estimate)
    refit <- omrf_fit(fit$data, structure = sel)
    expect_equal(refit$interactions != 0, sel$graph, ignore_attr = TRUE)
    expect_output(print(sel), "Verdicts")
    pdf(NULL)
    on.exit(dev.off(), add = TRUE)
    expect_silent(plot(sel))
})

test_that("a beta-Bernoulli prior with huge shapes acts as the Bernoulli prior it tends to", {
    # The graph prior equals the beta functions' ratio where lbeta() is exact, and tends to
    # independent Bernoulli(shape1 / (shape1 + shape2)) edges as the shapes grow.
    log_graph_prior <- pelmora:::log_graph_prior
    for (shapes in list(c(1, 1), c(2.5, 0.7), c(0.3, 40))) {
        prior <- omrf_edge_prior("beta-bernoulli", shapes[1], shapes[2])
        expect_equal(log_graph_prior(0:30, 30, prior),
                     lbeta(shapes[1] + 0:30, shapes[2] + 30:0) - lbeta(shapes[1], shapes[2]),
                     tolerance = 1e-12)
    }
    for (shapes in list(c(1e6, 3e6), c(1e15, 3e15), c(1e300, 3e300))) {
        prior <- omrf_edge_prior("beta-bernoulli", shapes[1], shapes[2])
        expect_equal(log_graph_prior(0:10, 10, prior), 0:10 * log(0.25) + 10:0 * log(0.75),
                     tolerance = 1e-5, label = format(shapes[1]))
    }
    fit <- omrf_fit(codes4)
    huge <- omrf_select(fit, edge_prior = omrf_edge_prior("beta-bernoulli", 1e15, 3e15))
    bernoulli <- omrf_select(fit, edge_prior = 0.25)
    expect_equal(huge$inclusion, bernoulli$inclusion, tolerance = 1e-10)
    expect_equal(huge$bayes_factor, bernoulli$bayes_factor, tolerance = 1e-10)
    expect_equal(omrf_edge_prior("beta-bernoulli", 1e308, 1e308)$probability, 0.5)
})

test_that("a seed reproduces the selection under sequential and multisession plans", {
    fit <- omrf_fit(codes4)
    old <- future::plan()
    on.exit(future::plan(old), add = TRUE)
    future::plan(future::sequential)
    select <- function(seed) {
        omrf_select(fit, search = "gibbs", information = "sandwich", iter = 200, seed = seed)
    }
    first <- select(3)
    stream <- .Random.seed
    again <- select(3)
    expect_identical(.Random.seed, stream)
    future::plan(future::multisession, workers = 2)
    parallel <- select(3)
    expect_identical(first$inclusion, again$inclusion)
    expect_identical(first$inclusion, parallel$inclusion)
    expect_false(identical(first$inclusion, select(4)$inclusion))
})

test_that("the prior sensitivity moves the slab and reports every pair and scale", {
    fit <- omrf_fit(codes4)
    sel <- omrf_select(fit, scales = c(0.5, 1, 2))
    table <- sel$sensitivity
    expect_equal(nrow(table), 3 * 6)
    expect_equal(table$inclusion[table$scale == 1], sel$inclusion[lower.tri(sel$inclusion)],
                 tolerance = 1e-8)
    # A wider slab has a lower density at zero, so every Bayes factor against zero falls.
    wide <- table$bayes_factor[table$scale == 2]
    narrow <- table$bayes_factor[table$scale == 0.5]
    expect_true(all(wide < narrow))
    expect_output(print(sel), "Prior sensitivity")
})

test_that("wrong inputs stop with messages that name the argument", {
    fit <- omrf_fit(codes4)
    errors <- list(
        list(quote(omrf_select(fit, edge_prior = 1)), "`edge_prior` must be a single number strictly between 0 and 1"),
        list(quote(omrf_select(fit, edge_prior = c(0.2, 0.3))), "`edge_prior` must be"),
        list(quote(omrf_select(fit, edge_prior = "half")), "`edge_prior` must be"),
        list(quote(omrf_select(fit, edge_prior = NA)), "`edge_prior` must be"),
        list(quote(omrf_edge_prior("beta-bernoulli", 0, 1)), "`shape1` must be a single positive, finite number."),
        list(quote(omrf_edge_prior("bernoulli", probability = 1.5)), "`probability` must be a single number strictly between 0 and 1."),
        list(quote(omrf_edge_prior("bernoulli", 2)), "`shape1` and `shape2` apply to type = \"beta-bernoulli\""),
        list(quote(omrf_edge_prior("dirichlet")), "`type` must be one of"),
        list(quote(omrf_select(fit, iter = 0)), "`iter` must be a single whole number of at least 1."),
        list(quote(omrf_select(fit, chains = 1.5)), "`chains` must be a single whole number of at least 1."),
        list(quote(omrf_select(fit, search = "all")), "`search` must be one of"),
        list(quote(omrf_select(fit, sampler = "slice")), "`sampler` must be one of"),
        list(quote(omrf_select(fit, scales = c(1, -1))), "`scales` must be positive"),
        list(quote(omrf_select(fit, information = "fisher")), "`information` must be one of"),
        list(quote(omrf_select(fit, simulations = 10)), "`simulations` must be a single whole number of at least 100."),
        list(quote(omrf_select(fit, sweeps = 10)), "Unknown argument(s) in `...`: sweeps"),
        list(quote(omrf_select(codes4, prior = 10)), "`prior` must be an omrf_prior() object or NULL"),
        list(quote(omrf_select(fit, progress = NA)), "`progress` must be TRUE or FALSE."),
        list(quote(omrf_select(fit, seed = "a")), "`seed` must be NULL or a single whole number"),
        list(quote(omrf_select(codes4, prior = NULL)), "`prior` must be an omrf_prior() object"),
        list(quote(omrf_select(omrf_fit(codes4, prior = NULL))), "`data` is a fit without a prior"),
        list(quote(omrf_select(fit, search = "enumerate", iter = 5)), NA),
        list(quote(summary(omrf_select(fit), present = 0.5, absent = 2)), "`absent` must not exceed `present`.")
    )
    for (case in errors) {
        if (is.na(case[[2]])) {
            expect_no_error(eval(case[[1]]))
        } else {
            expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
        }
    }
    expect_warning(omrf_select(fit, prior = omrf_prior(interaction_scale = 1)),
                   "`prior` is ignored")
})
