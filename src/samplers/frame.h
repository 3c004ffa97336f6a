// The run frame every Fisher-MALA sampler shares: schedule, adaptation, storage, progress, timing.
#ifndef PELMORA_SAMPLERS_FRAME_H
#define PELMORA_SAMPLERS_FRAME_H

// How a sampler plugs in
// ----------------------
// A sampler builds its data, calls start_sampler_run() at the point of its preparation where
// the run state is allocated, constructs a target (which evaluates the gradient at the
// initial state), calls run_sampler(target, settings, run) and returns sampler_result(run).
// The target is any type with these members; "state" means the vector the chain moves in
// (the parameters, or the rescaled coordinates of the core samplers):
//
//   const arma::vec& state() const;              current state
//   const arma::vec& gradient() const;           gradient of the log target at state()
//   const arma::vec& proposal_gradient() const;  gradient at the last proposal
//   void begin_iteration(const KernelStep& step);
//       before the proposal of iteration step.iteration; may change state() and gradient()
//   double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step);
//       evaluates the gradient at the proposal (kept for proposal_gradient() and accept();
//       may draw random numbers) and returns the clipped log ratio. Pass &step.workspace to
//       the fishermala_*_log_acceptance_ratio routine with the same R and current gradient,
//       so that it reuses the products the proposal made.
//   void accept(const arma::vec& proposal, const KernelStep& step);
//       the proposal becomes the current state, with its gradient and whatever else the
//       target carries; step.preconditioner is R as updated in this iteration.
//
// Everything else (R, sigma2, step size, the trace, draws, counters, clock, progress bar,
// interrupts, status line) belongs to the frame; nothing is allocated inside the loop.
// A target that moves in the parameters themselves can keep its state and both gradients
// in a ChainPoint, whose accept() is the common part of the target's accept().

#include "samplers/fishermala.h"
#include "model/gradient_result.h"
#include "model/interrupt.h"

#include <RcppArmadillo.h>
#include <progress.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

struct SamplerSettings {
    unsigned int num_iterations;
    unsigned int num_burnin;
    unsigned int num_warmup;
    double sigma2;
    bool verbose;
    bool display_progress;
};

// What the frame shows a target's hooks in iteration `iteration`.
struct KernelStep {
    unsigned int iteration;
    const arma::mat& preconditioner;
    double step_size;
    FisherMalaWorkspace& workspace;
};

// Run state owned by one sampler call.
struct SamplerRun {
    unsigned int total_iterations = 0;
    unsigned int first_retained = 0;  // num_burnin + num_warmup
    arma::mat preconditioner;         // R, proposal covariance R R^T
    arma::mat identity;
    double sigma2 = 0.0;
    double step_size = 0.0;
    arma::vec sigma2_trace;
    arma::mat draws;  // d x num_iterations, one retained state per column
    arma::vec proposal;
    FisherMalaWorkspace workspace;
    unsigned int accepted = 0;
    unsigned int rejected = 0;
    double seconds_elapsed = 0.0;
};

// The current state with its gradient, and the gradient at the last proposal.
struct ChainPoint {
    arma::vec state;
    GradientResult current;
    GradientResult proposal;

    explicit ChainPoint(const arma::vec& start) : state(start) {
        proposal.gradient.zeros(start.n_elem);
        proposal.log_normalizer_term = 0.0;
    }
    // The proposal becomes the current state; swapping keeps both gradients' memory.
    void accept(const arma::vec& proposal_state) {
        state = proposal_state;
        current.gradient.swap(proposal.gradient);
        current.log_normalizer_term = proposal.log_normalizer_term;
    }
};

// Kernel constants, the same in every sampler.
constexpr double fishermala_damping = 10.0;
constexpr double fishermala_target_acceptance = 0.574;
constexpr double fishermala_adaptation_rate = 0.015;

// Allocates the run state for d parameters and checks the schedule and step size. A total of
// zero iterations fails on the first trace entry; no warm-up and no burn-in is rejected.
SamplerRun start_sampler_run(const SamplerSettings& settings, arma::uword num_parameters);

// A starting vector that gives a target density at all.
void check_finite_vector(const arma::vec& x, const char* name);

// "draws", "acceptance", "seconds_elapsed", "sigma2".
Rcpp::List sampler_result(const SamplerRun& run);
// The same with "counter_update" before "sigma2".
Rcpp::List sampler_result(const SamplerRun& run, double counter_update);

// One status line per iteration on R's output, for runs without the progress bar.
void write_status_line(unsigned int accepted, unsigned int rejected, unsigned int iteration,
                       double lr, double sigma2);

// Checks that the target's state and gradient fit the run.
void check_target_sizes(const SamplerRun& run, const arma::vec& state,
                        const arma::vec& gradient);

template <class Target>
void run_sampler(Target& target, const SamplerSettings& settings, SamplerRun& run) {
    check_target_sizes(run, target.state(), target.gradient());
    const arma::uword d = run.proposal.n_elem;
    const auto start = std::chrono::steady_clock::now();
    Progress progress(run.total_iterations, settings.display_progress);
    const unsigned int progress_step = std::max(1u, run.total_iterations / 100);
    // Without the progress bar nothing else looks at the interrupt key.
    InterruptPoll interrupt_poll;
    const double iteration_work = static_cast<double>(d) * static_cast<double>(d);

    for (unsigned int j = 1; j < run.total_iterations; ++j) {
        if (settings.display_progress) {
            if (Progress::check_abort()) {
                Rcpp::stop("Sampler aborted by user.");
            }
        } else {
            interrupt_poll.add(iteration_work);
        }
        target.begin_iteration(KernelStep{j, run.preconditioner, run.step_size, run.workspace});
        fishermala_propose(run.proposal, target.state(), target.gradient(), run.preconditioner,
                           run.step_size, run.workspace);
        const double lr = target.log_acceptance_ratio(
            run.proposal, KernelStep{j, run.preconditioner, run.step_size, run.workspace});
        fishermala_update_preconditioner(run.preconditioner, lr, target.gradient(),
                                         target.proposal_gradient(), run.identity,
                                         fishermala_damping, j, settings.num_warmup,
                                         run.workspace);
        fishermala_update_step_size(run.sigma2, run.step_size, run.preconditioner,
                                    static_cast<unsigned int>(d), lr,
                                    fishermala_target_acceptance, fishermala_adaptation_rate,
                                    run.workspace);
        run.sigma2_trace[j] = run.sigma2;

        const double u = Rf_runif(0.0, 1.0);
        const bool retained = j >= run.first_retained;
        if (u < std::exp(lr)) {
            target.accept(run.proposal,
                          KernelStep{j, run.preconditioner, run.step_size, run.workspace});
            if (retained) {
                ++run.accepted;
            }
        } else if (retained) {
            ++run.rejected;
        }
        if (retained) {
            arma::arrayops::copy(run.draws.colptr(j - run.first_retained),
                                 target.state().memptr(), d);
        }

        if (settings.display_progress) {
            if (j % progress_step == 0) {
                progress.increment(progress_step);
            }
        } else if (settings.verbose) {
            write_status_line(run.accepted, run.rejected, j, lr, run.sigma2);
        }
    }
    if (settings.display_progress) {
        Rcpp::Rcout << "\n";
    }
    const auto end = std::chrono::steady_clock::now();
    run.seconds_elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1e9;
}

#endif
