// Fisher-MALA sampler of the pseudo-posterior of the ordinal MRF.
#include "samplers/pseudo_sampler.h"
#include "samplers/acceptance.h"
#include "samplers/frame.h"
#include "samplers/pseudo_gradient.h"
#include "model/model.h"

namespace {

// Data of the pseudo-posterior, compressed to distinct rows once per call.
struct PseudoData {
    arma::vec suff_stats;
    arma::mat unique_rows;
    arma::vec row_counts;
    arma::Col<unsigned int> lower_indices;
    arma::Col<unsigned int> offsets;
    arma::Col<unsigned int> num_categories;
    unsigned int num_variables;
    unsigned int num_thresholds;
    unsigned int num_parameters;
    double threshold_alpha, threshold_beta, interaction_location, interaction_scale;
};

// The frame's target: the chain moves in the parameters themselves.
class PseudoTarget {
public:
    PseudoTarget(const PseudoData& data, const arma::vec& pars) : data_(data), state_(pars) {
        evaluate(current_, state_, state_, nullptr);
        current_log_normalizers_ = workspace_.log_normalizers;
        proposal_.gradient.zeros(state_.n_elem);
        proposal_.log_normalizer_term = 0.0;
    }

    const arma::vec& state() const { return state_; }
    const arma::vec& gradient() const { return current_.gradient; }
    const arma::vec& proposal_gradient() const { return proposal_.gradient; }

    void begin_iteration(const KernelStep&) {}

    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        evaluate(proposal_, proposal, state_, &current_log_normalizers_);
        return fishermala_pseudo_log_acceptance_ratio(
            state_, proposal, current_.gradient, proposal_.gradient, step.preconditioner,
            data_.suff_stats, proposal_.log_normalizer_term, step.step_size,
            data_.num_thresholds, data_.num_parameters, data_.threshold_alpha,
            data_.threshold_beta, data_.interaction_location, data_.interaction_scale,
            &step.workspace);
    }

    void accept(const arma::vec& proposal, const KernelStep&) {
        state_ = proposal;
        current_.gradient.swap(proposal_.gradient);
        current_.log_normalizer_term = proposal_.log_normalizer_term;
        current_log_normalizers_.swap(workspace_.log_normalizers);
    }

private:
    void evaluate(GradientResult& out, const arma::vec& at, const arma::vec& reference,
                  const arma::mat* reference_log_normalizers) {
        compute_pseudo_gradient(out, workspace_, data_.suff_stats, data_.unique_rows,
                                data_.row_counts, at, reference, data_.num_categories,
                                data_.lower_indices, data_.offsets, data_.num_variables,
                                data_.unique_rows.n_rows, data_.num_parameters,
                                data_.num_thresholds, data_.threshold_alpha,
                                data_.threshold_beta, data_.interaction_location,
                                data_.interaction_scale, reference_log_normalizers);
    }

    const PseudoData& data_;
    arma::vec state_;
    GradientResult current_;
    GradientResult proposal_;
    PseudoGradientWorkspace workspace_;
    arma::mat current_log_normalizers_;  // log Z at state_, so each ratio needs one set of exps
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
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    check_finite_vector(pars, "pars");

    PseudoData data;
    data.num_categories = num_categories;
    data.num_variables = X.n_cols;
    data.num_thresholds = count_thresholds(num_categories);
    data.num_parameters = pars.n_elem;
    data.threshold_alpha = threshold_alpha;
    data.threshold_beta = threshold_beta;
    data.interaction_location = interaction_location;
    data.interaction_scale = interaction_scale;
    sufficient_statistics_omrf(data.suff_stats, X, num_categories, data.num_variables,
                               data.num_thresholds, data.num_parameters, 2.0);
    // Codes outside 0 ... K_j - 1 would be counted nowhere and bias every draw silently.
    check_category_codes(X, num_categories, data.num_variables, "'X'");
    get_data_unique(data.unique_rows, data.row_counts, X);

    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    data.lower_indices = lower_tri_indices(data.num_variables);
    category_offset_map(data.offsets, num_categories, data.num_variables);

    PseudoTarget target(data, pars);
    run_sampler(target, settings, run);
    return sampler_result(run);
}
