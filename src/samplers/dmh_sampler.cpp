// Double Metropolis-Hastings sampler of the exact posterior with simulated auxiliary data.
#include "samplers/dmh_sampler.h"
#include "samplers/acceptance.h"
#include "samplers/frame.h"
#include "samplers/full_likelihood_data.h"
#include "montecarlo/montecarlo.h"
#include "model/model.h"

namespace {

// The frame's target. Each proposal gets a fresh Monte-Carlo gradient and normaliser-ratio
// estimate against the current state, so no normaliser is carried between iterations.
class DmhTarget {
public:
    // The members are initialised before the body runs, so chain_.state already equals pars when
    // the first gradient is estimated. In this one call the simulated state and the reference
    // state are the same.
    DmhTarget(const FullLikelihoodData& data, const MonteCarloLayout& layout, const arma::mat& X,
              const arma::Col<unsigned int>& num_categories, unsigned int num_aux_samples,
              unsigned int num_gibbs_sweeps, const arma::vec& pars)
        : data_(data), layout_(layout), X_(X), num_categories_(num_categories),
          num_aux_samples_(num_aux_samples), num_gibbs_sweeps_(num_gibbs_sweeps), chain_(pars) {
        evaluate(chain_.current, chain_.state);
    }

    const arma::vec& state() const { return chain_.state; }
    const arma::vec& gradient() const { return chain_.current.gradient; }
    // Holds the estimate for the latest proposal only after log_acceptance_ratio has run in that
    // iteration.
    const arma::vec& proposal_gradient() const { return chain_.proposal.gradient; }

    // Nothing is adapted or re-simulated here: the current gradient keeps the estimate it was
    // given earlier.
    void begin_iteration(const KernelStep&) {}

    // Simulates at the proposal first, because the ratio needs both its gradient and its
    // normaliser term. The simulation uses workspace_, not step.workspace, so the products left by
    // the proposal step are still intact when the ratio reuses them.
    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        evaluate(chain_.proposal, proposal);
        // Only the proposal's normaliser term enters, since it is already a ratio against the
        // current state; the term stored with the current point refers to an earlier reference.
        return fishermala_dmh_log_acceptance_ratio(
            chain_.state, proposal, chain_.current.gradient, chain_.proposal.gradient,
            step.preconditioner, data_.suff_stats, chain_.proposal.log_normalizer_term,
            step.step_size, data_.num_thresholds, data_.num_parameters, data_.threshold_alpha,
            data_.threshold_beta, data_.interaction_location, data_.interaction_scale,
            &step.workspace);
    }

    // Has to come after log_acceptance_ratio for the same proposal, so that chain_.proposal holds
    // the matching gradient.
    void accept(const arma::vec& proposal, const KernelStep&) { chain_.accept(proposal); }

private:
    // Auxiliary rows are simulated at `at`; the ratio is taken against the current state.
    void evaluate(GradientResult& out, const arma::vec& at) {
        // The reference is read from chain_.state at the time of the call, so a proposal must be
        // evaluated before it is accepted; afterwards the ratio would compare the state with
        // itself.
        compute_approximate_gradient(
            out, data_.suff_stats, X_, at, chain_.state, num_categories_, layout_.stat_variable,
            layout_.lower_indices, layout_.stat_category, num_aux_samples_,
            data_.num_variables, data_.num_observations, layout_.max_thresholds,
            data_.num_parameters, data_.num_thresholds, num_gibbs_sweeps_,
            data_.threshold_alpha, data_.threshold_beta, data_.interaction_location,
            data_.interaction_scale, workspace_);
    }

    // This and the three references below point to objects owned by the calling function, which
    // must outlive the target.
    const FullLikelihoodData& data_;
    const MonteCarloLayout& layout_;
    const arma::mat& X_;
    const arma::Col<unsigned int>& num_categories_;
    const unsigned int num_aux_samples_;
    const unsigned int num_gibbs_sweeps_;
    ChainPoint chain_;
    // Kept as a member so that successive evaluations share one set of simulation buffers; one
    // target therefore serves one chain at a time.
    AuxiliarySampler workspace_;
};

}  // namespace

Rcpp::List cpp_dmh_sampler(const arma::mat& X, const arma::vec& pars,
                           const arma::Col<unsigned int>& num_categories,
                           unsigned int num_iterations, unsigned int num_burnin,
                           unsigned int num_aux_samples, unsigned int num_gibbs_sweeps,
                           unsigned int num_warmup, double sigma2, double threshold_alpha,
                           double threshold_beta, double interaction_location,
                           double interaction_scale, bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    // Checked before the layout and the data are built from pars, and before the target starts
    // simulating at it.
    check_finite_vector(pars, "pars");
    const MonteCarloLayout layout = monte_carlo_layout(X, pars, num_categories);
    const FullLikelihoodData data =
        full_likelihood_data(X, pars, num_categories, threshold_alpha, threshold_beta,
                             interaction_location, interaction_scale);
    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    // Construction already simulates a full auxiliary sample at pars, so it needs the layout and
    // data complete and does work before the first iteration.
    DmhTarget target(data, layout, X, num_categories, num_aux_samples, num_gibbs_sweeps, pars);
    run_sampler(target, settings, run);
    return sampler_result(run);
}
