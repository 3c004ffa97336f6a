# Independence Metropolis-Hastings of the pseudo-posterior in whitened coordinates: proposals
# from a multivariate t fitted at the penalised estimate, evaluated in blocks by the draws
# routine, trusted only when a Pareto-tail fit of their importance weights says so.

# Proposals evaluated per call of the draws routine: large enough that the call overhead is
# negligible, small enough that a block's matrices stay well inside the cache-friendly range.
independence_block_size <- 256L
# Proposals of the check made before the chains start.
independence_pilot_size <- 400L
# Points at which the gradient is averaged for the proposal's centre.
mean_shift_points <- 40L
# Largest Pareto shape of the importance weights at which the proposal is trusted.
pareto_k_limit <- 0.7

# In the whitened coordinates w = U (theta - c) (U'U the curvature at the estimate c) the
# pseudo-posterior is close to N(0, I). The proposal is a multivariate t with 4 d degrees of
# freedom: its tails are polynomial, so the weights stay bounded where the target's tails are
# heavier than normal, while its radius still concentrates where the target's does. Fewer
# degrees of freedom spread the radius over a range so wide in d dimensions that most
# proposals land off the target's shell: on 25 bfi items (425 parameters, centred proposal)
# 10 degrees of freedom accepted almost nothing, d accepted 0.70, 4 d 0.78 and the normal 0.79.
proposal_df <- function(d) 4 * as.double(d)

# The proposal's centre in the whitened coordinates. The pseudo-posterior's mean is not its
# mode: to first order in its departure from normality the shift is the mean, over w ~ N(0, I),
# of the whitened gradient of its log density plus w (Stein's identity; exact for a normal
# target of unit covariance, whatever its mean). On 25 bfi items the shift has length about
# 1.1 in units of the posterior's spread, and centring the proposal there cut the variance of
# the log weights from 1.3 to 0.14 (40 points: standard error of the shift's length 0.1).
proposal_centre <- function(plan) {
    d <- plan$sizes$num_parameters
    w <- matrix(stats::rnorm(d * mean_shift_points), d, mean_shift_points)
    theta <- plan$center + backsolve(plan$hessian_factor, w)
    gradient <- call_pseudo_gradient_draws(theta, plan$codes, plan$sizes, plan$prior)
    whitened <- backsolve(plan$hessian_factor, gradient, transpose = TRUE)
    shift <- rowMeans(whitened + w)
    if (all(is.finite(shift))) shift else numeric(d)
}

# `b` proposals, one per column. The random numbers are drawn in one fixed order (normals,
# then chi-squares), so a seed fixes the proposals.
draw_proposals <- function(plan, b) {
    d <- plan$sizes$num_parameters
    df <- plan$proposal_df
    w <- matrix(stats::rnorm(d * b), d, b)
    w <- w / rep(sqrt(stats::rchisq(b, df) / df), each = d)
    w + plan$proposal_mean
}

# Log density of the proposal up to a constant.
log_proposal <- function(w, plan) {
    df <- plan$proposal_df
    -(df + nrow(w)) / 2 * log1p(colSums((w - plan$proposal_mean)^2) / df)
}

# Log importance weights (log pseudo-posterior minus log proposal, up to one constant) of
# whitened points, one per column, through the draws routine on the distinct rows.
independence_log_weights <- function(plan, w) {
    theta <- plan$center + backsolve(plan$hessian_factor, w)
    log_target <- -call_npseudologlik_draws(theta, plan$codes, plan$sizes, plan$prior)
    out <- log_target - log_proposal(w, plan)
    out[is.na(out)] <- -Inf  # a point where the target cannot be evaluated is never accepted
    out
}

# Pareto shape of the largest importance weights: a generalised Pareto distribution fitted
# to the exceedances of the largest min(20%, 3 sqrt(S)) of S weights (the profile-likelihood
# fit of Zhang and Stephens, 2009, weakly pulled towards 0.5 as in Pareto-smoothed
# importance sampling). Below 0.5 the weights have a finite variance; above 0.7 too few
# proposals carry the estimate for it to be trusted.
pareto_k <- function(log_weights) {
    lw <- sort(log_weights[is.finite(log_weights)])
    S <- length(lw)
    M <- ceiling(min(0.2 * S, 3 * sqrt(S)))
    if (M < 5L) return(NA_real_)
    top <- lw[S]
    exceedances <- exp(lw[(S - M + 1L):S] - top) - exp(lw[S - M] - top)
    if (!any(exceedances > 0)) return(0)  # all tail weights equal: no tail at all
    gpd_shape(exceedances)
}

# Shape of a generalised Pareto fit to sorted positive exceedances `x`.
gpd_shape <- function(x) {
    n <- length(x)
    m <- 30L + floor(sqrt(n))
    quartile <- x[max(1L, floor(n / 4 + 0.5))]
    theta <- 1 / x[n] + (1 - sqrt(m / (seq_len(m) - 0.5))) / 3 / quartile
    profile <- vapply(theta, function(t) {
        k <- mean(log1p(-t * x))
        log(-t / k) - k - 1
    }, numeric(1))
    profile <- n * profile
    weights <- exp(profile - max(profile, na.rm = TRUE))
    weights[!is.finite(weights)] <- 0
    theta_hat <- sum(theta * weights) / sum(weights)
    k <- mean(log1p(-theta_hat * x))
    (n * k + 10 * 0.5) / (n + 10)
}

# Share of the proposals that effectively carry an importance estimate (1 for equal weights).
weight_efficiency <- function(log_weights) {
    w <- exp(log_weights - max(log_weights))
    sum(w)^2 / sum(w^2) / length(w)
}

# The check before the chains: Pareto shape and efficiency of independent proposals' weights.
independence_pilot <- function(plan) {
    w <- draw_proposals(plan, independence_pilot_size)
    log_weights <- independence_log_weights(plan, w)
    list(pareto_k = pareto_k(log_weights), efficiency = weight_efficiency(log_weights))
}

# One independence chain started at plan$init. Returns the frame's fields (draws in the
# whitened coordinates shifted by the centre, as the Langevin chain's), the Pareto shape of
# all its proposals' weights, and no step size.
run_independence_chain <- function(plan, show_bar) {
    started <- proc.time()[["elapsed"]]
    d <- plan$sizes$num_parameters
    warmup <- plan$schedule$warmup
    thin <- plan$schedule$thin
    total <- warmup + plan$schedule$iterations
    current <- drop(plan$hessian_factor %*% (plan$init - plan$center))
    current_weight <- independence_log_weights(plan, matrix(current))
    kept <- matrix(0, plan$schedule$iterations %/% thin, d)
    all_weights <- numeric(total)
    accepted <- 0L
    bar <- if (show_bar) utils::txtProgressBar(max = total, style = 3) else NULL
    done <- 0L
    while (done < total) {
        b <- min(independence_block_size, total - done)
        w <- draw_proposals(plan, b)
        log_weights <- independence_log_weights(plan, w)
        log_u <- log(stats::runif(b))
        all_weights[done + seq_len(b)] <- log_weights
        for (i in seq_len(b)) {
            j <- done + i - warmup  # position after the warm-up
            ratio <- log_weights[i] - current_weight  # NaN only if both are -Inf
            if (!is.nan(ratio) && log_u[i] < ratio) {
                current <- w[, i]
                current_weight <- log_weights[i]
                if (j > 0L) accepted <- accepted + 1L
            }
            if (j > 0L && j %% thin == 0L) kept[j %/% thin, ] <- current
        }
        done <- done + b
        if (show_bar) utils::setTxtProgressBar(bar, done)
    }
    if (show_bar) close(bar)
    list(draws = sweep(kept, 2L, plan$center, "+"),
         acceptance = accepted / plan$schedule$iterations,
         seconds_elapsed = proc.time()[["elapsed"]] - started,
         sigma2 = NULL,
         pareto_k = pareto_k(all_weights))
}
