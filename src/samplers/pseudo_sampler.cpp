// Fisher-MALA sampler of the pseudo-posterior of the ordinal MRF.
#include "samplers/pseudo_sampler.h"
#include "samplers/acceptance.h"
#include "samplers/frame.h"
#include "samplers/pseudo_posterior.h"
#include "model/model.h"

namespace {

// The frame's target: the chain moves in the parameters themselves.
class PseudoTarget {
public:
    // The members are initialised in the order of their declaration, so `data_` is bound before
    // the evaluator is built from it.
    PseudoTarget(const PseudoPosteriorData& data, const arma::vec& pars)
        : data_(data), evaluator_(data), chain_(pars) {
        // The starting point is evaluated at once, which gives the chain a valid gradient and
        // caches the normalisers that the first proposal is compared with.
        evaluator_.at_current(chain_.current, chain_.state);
    }

    const arma::vec& state() const { return chain_.state; }
    const arma::vec& gradient() const { return chain_.current.gradient; }
    const arma::vec& proposal_gradient() const { return chain_.proposal.gradient; }

    // The data stay fixed during the run, so there is nothing to refresh between iterations.
    void begin_iteration(const KernelStep&) {}

    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        // This must precede the ratio, which reads the proposal's gradient and normaliser term
        // that the call fills in.
        evaluator_.at_proposal(chain_.proposal, proposal, chain_.state);
        return fishermala_pseudo_log_acceptance_ratio(
            chain_.state, proposal, chain_.current.gradient, chain_.proposal.gradient,
            step.preconditioner, data_.suff_stats, chain_.proposal.log_normalizer_term,
            step.step_size, data_.num_thresholds, data_.num_parameters, data_.threshold_alpha,
            data_.threshold_beta, data_.interaction_location, data_.interaction_scale,
            &step.workspace);
    }

    // Valid right after `log_acceptance_ratio` for the same proposal: the evaluator swaps in the
    // normalisers of its latest evaluation. A rejection needs no call, since the state and the
    // cache were left alone.
    void accept(const arma::vec& proposal, const KernelStep&) {
        chain_.accept(proposal);
        evaluator_.accept();
    }

private:
    // Held by reference, so the data must outlive the target.
    const PseudoPosteriorData& data_;
    PseudoPosteriorGradient evaluator_;
    ChainPoint chain_;
};

}  // namespace

Rcpp::List cpp_pseudo_sampler(const arma::mat& X, const arma::vec& pars,
                              const arma::Col<unsigned int>& num_categories,
                              unsigned int num_iterations, unsigned int num_burnin,
                              unsigned int num_warmup, double sigma2, double threshold_alpha,
                              double threshold_beta, double interaction_location,
                              double interaction_scale, bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    // The prior and the starting values are checked before any work on the data begins.
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    check_finite_vector(pars, "pars");

    // All columns of `X` are taken as variables, so there are no pair columns here, and the length
    // of `pars` sets the number of parameters.
    PseudoPosteriorData data =
        pseudo_posterior_data(num_categories, X.n_cols, pars.n_elem, threshold_alpha,
                              threshold_beta, interaction_location, interaction_scale);
    prepare_pseudo_posterior_data(data, X, data.unique_codes);

    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    // Both index maps have to be in place before the target is constructed, because its
    // constructor already computes a gradient with them.
    data.lower_indices = lower_tri_indices(data.num_variables);
    category_offset_map(data.offsets, num_categories, data.num_variables);

    PseudoTarget target(data, pars);
    run_sampler(target, settings, run);
    return sampler_result(run);
}
