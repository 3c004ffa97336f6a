// The run frame every Fisher-MALA sampler shares: schedule, adaptation, storage, progress, timing.
#include "samplers/frame.h"
#include "model/validate.h"

#include <cstdint>
#include <limits>

// Sets up and reports a sampler run; the loop between the two is run_sampler. start_sampler_run
// turns the schedule into a SamplerRun with its storage allocated, the loop fills the trace, draws
// and counters, and sampler_result turns them into an R list. Iteration 0 is the starting point
// and the loop begins at 1, so it yields no draw. With 1000 iterations, 500 burn-in and 500
// warm-up, the total is 2000 and iterations 1000 to 1999 fill columns 0 to 999 of the draws.
SamplerRun start_sampler_run(const SamplerSettings& settings, arma::uword num_parameters) {
    if (!(std::isfinite(settings.sigma2) && settings.sigma2 > 0.0)) {
        Rcpp::stop("'sigma2' must be a positive finite number (the initial step size).");
    }
    // The first operand is widened so the whole sum is done in 64 bits; in 32 bits 4294967295 + 1
    // would wrap to 0 and pass the limit below.
    const std::uint64_t total = static_cast<std::uint64_t>(settings.num_iterations) +
                                settings.num_burnin + settings.num_warmup;
    if (total > std::numeric_limits<unsigned int>::max()) {
        Rcpp::stop("'num_iterations' + 'num_burnin' + 'num_warmup' is %.0f; at most "
                   "4294967295 iterations can be run.",
                   static_cast<double>(total));
    }
    SamplerRun run;
    run.total_iterations = static_cast<unsigned int>(total);
    // Cannot wrap, because the larger total has just been checked against the same limit.
    run.first_retained = settings.num_burnin + settings.num_warmup;
    run.sigma2_trace.zeros(run.total_iterations);
    // With no iterations at all this is the index error callers are told to expect.
    run.sigma2_trace(0) = settings.sigma2;
    if (run.first_retained == 0) {
        Rcpp::stop("'num_burnin' + 'num_warmup' is 0, so the first row of \"draws\" would be "
                   "the starting point's empty slot, never a draw; pass at least one warm-up "
                   "or burn-in iteration.");
    }
    run.draws.zeros(num_parameters, settings.num_iterations);
    run.preconditioner.eye(num_parameters, num_parameters);
    run.identity.eye(num_parameters, num_parameters);
    run.sigma2 = settings.sigma2;
    // R starts as the identity, so the step size starts at sigma2 itself; the loop then updates
    // both after each proposal.
    run.step_size = settings.sigma2;
    // The length of this vector is the run's record of d: check_target_sizes and run_sampler both
    // read it from here.
    run.proposal.zeros(num_parameters);
    run.workspace = FisherMalaWorkspace(num_parameters);
    return run;
}

void check_finite_vector(const arma::vec& x, const char* name) {
    for (arma::uword i = 0; i < x.n_elem; ++i) {
        if (!std::isfinite(x[i])) {
            Rcpp::stop("'%s'[%u] is not a finite number; the chain must start from finite "
                       "values.",
                       name, static_cast<unsigned int>(i + 1));
        }
    }
}

// run_sampler calls this before its loop, which copies d entries from the state's raw memory into
// a column of the draws; a shorter state would be read past its end.
void check_target_sizes(const SamplerRun& run, const arma::vec& state,
                        const arma::vec& gradient) {
    if (state.n_elem != run.proposal.n_elem || gradient.n_elem != run.proposal.n_elem) {
        Rcpp::stop("The sampler's state has %u entries and its gradient %u, but the run was "
                   "set up for %u parameters.",
                   static_cast<unsigned int>(state.n_elem),
                   static_cast<unsigned int>(gradient.n_elem),
                   static_cast<unsigned int>(run.proposal.n_elem));
    }
}

void write_status_line(unsigned int accepted, unsigned int rejected, unsigned int iteration,
                       double lr, double sigma2) {
    // lr is the clipped log ratio, so lr = 0 gives acceptance 1 and a printed increment of 0.015 *
    // (1 - 0.574) = 0.00639. The counters move only in retained iterations, so warm-up and burn-in
    // lines show 0 of 0.
    const double acceptance = std::exp(lr);
    Rcpp::Rcout << "(" << accepted << " of " << (accepted + rejected) << ") || iteration "
                << iteration << " || acceptance = " << acceptance << " || sigma2 (" << sigma2
                << ") with (de)increment = "
                << fishermala_adaptation_rate * (acceptance - fishermala_target_acceptance)
                << "\n";
}

namespace {

// The retained states one per row. A run that keeps none has an empty matrix without element
// memory, which is built directly rather than transposed.
Rcpp::NumericMatrix draws_by_row(const arma::mat& draws) {
    const int num_draws = static_cast<int>(draws.n_cols);
    const int d = static_cast<int>(draws.n_rows);
    Rcpp::NumericMatrix out(num_draws, d);
    if (draws.is_empty()) {
        return out;
    }
    // The view borrows the R matrix's memory with its size fixed, so the assignment writes the
    // transpose straight into `out`.
    arma::mat view(out.begin(), num_draws, d, false, true);
    view = draws.t();
    return out;
}

// Covers retained iterations only. Both counters become doubles before the sum, which avoids
// integer division and wrap-around; a run that retains nothing gives 0/0, a NaN.
double acceptance_rate(const SamplerRun& run) {
    return static_cast<double>(run.accepted) /
           (static_cast<double>(run.accepted) + static_cast<double>(run.rejected));
}

}  // namespace

Rcpp::List sampler_result(const SamplerRun& run) {
    return Rcpp::List::create(Rcpp::Named("draws") = draws_by_row(run.draws),
                              Rcpp::Named("acceptance") = acceptance_rate(run),
                              Rcpp::Named("seconds_elapsed") = run.seconds_elapsed,
                              Rcpp::Named("sigma2") = run.sigma2_trace);
}

Rcpp::List sampler_result(const SamplerRun& run, double counter_update) {
    return Rcpp::List::create(Rcpp::Named("draws") = draws_by_row(run.draws),
                              Rcpp::Named("acceptance") = acceptance_rate(run),
                              Rcpp::Named("seconds_elapsed") = run.seconds_elapsed,
                              Rcpp::Named("counter_update") = counter_update,
                              Rcpp::Named("sigma2") = run.sigma2_trace);
}
