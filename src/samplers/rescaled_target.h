// The pseudo-posterior as a target of the sampler frame in rescaled coordinates z = c + P (theta - c).
#ifndef PELMORA_SAMPLERS_RESCALED_TARGET_H
#define PELMORA_SAMPLERS_RESCALED_TARGET_H

#include "samplers/acceptance.h"
#include "samplers/frame.h"
#include "samplers/pseudo_gradient.h"

#include <RcppArmadillo.h>

// What the pseudo-posterior needs of the data, built once per call.
struct RescaledData {
    arma::vec suff_stats;             // pair weight 2
    arma::mat unique_codes;           // distinct rows, category codes only
    arma::vec row_counts;
    arma::Col<unsigned int> num_categories;
    arma::Col<unsigned int> lower_indices;
    arma::Col<unsigned int> offsets;
    unsigned int num_variables = 0;
    unsigned int num_thresholds = 0;
    unsigned int num_parameters = 0;
    double threshold_alpha = 0.0;
    double threshold_beta = 0.0;
    double interaction_location = 0.0;
    double interaction_scale = 0.0;
};

// The chain moves in z; the density, its normaliser term, the statistics and the priors are
// taken at theta. `Map` supplies the affine map through
//   to_z(out, theta, c), to_theta(out, z, c) and rescale_gradient(out, g) (= P^-T g),
// writing into vectors of the right length without allocating.
template <class Map>
class RescaledTarget {
public:
    RescaledTarget(const RescaledData& data, Map& map, const arma::vec& pars,
                   const arma::vec& center)
        : data_(data), map_(map), center_(center), theta_(pars),
          theta_proposal_(pars.n_elem, arma::fill::zeros),
          z_(pars.n_elem, arma::fill::zeros), h_(pars.n_elem, arma::fill::zeros),
          h_proposal_(pars.n_elem, arma::fill::zeros) {
        map_.to_z(z_, theta_, center_);
        refresh_gradient();
        current_log_normalizers_ = workspace_.log_normalizers;
        proposal_.gradient.zeros(pars.n_elem);
        proposal_.log_normalizer_term = 0.0;
    }

    const arma::vec& state() const { return z_; }
    const arma::vec& gradient() const { return h_; }
    const arma::vec& proposal_gradient() const { return h_proposal_; }

    void begin_iteration(const KernelStep&) {}

    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        map_.to_theta(theta_proposal_, proposal, center_);
        evaluate(proposal_, theta_proposal_, theta_, &current_log_normalizers_);
        map_.rescale_gradient(h_proposal_, proposal_.gradient);
        return fishermala_core_log_acceptance_ratio(
            z_, proposal, theta_, theta_proposal_, h_, h_proposal_, step.preconditioner,
            data_.suff_stats, proposal_.log_normalizer_term, step.step_size,
            data_.num_thresholds, data_.num_parameters, data_.threshold_alpha,
            data_.threshold_beta, data_.interaction_location, data_.interaction_scale,
            &step.workspace);
    }

    void accept(const arma::vec& proposal, const KernelStep&) {
        z_ = proposal;
        theta_.swap(theta_proposal_);
        h_.swap(h_proposal_);
        current_log_normalizers_.swap(workspace_.log_normalizers);
    }

protected:
    // The gradient at theta under the map now in force.
    void refresh_gradient() {
        evaluate(current_, theta_, theta_, nullptr);
        map_.rescale_gradient(h_, current_.gradient);
    }

    // z of the unchanged theta under a new map.
    void refresh_state() { map_.to_z(z_, theta_, center_); }

    const arma::vec& theta() const { return theta_; }

private:
    void evaluate(GradientResult& out, const arma::vec& at, const arma::vec& reference,
                  const arma::mat* reference_log_normalizers) {
        compute_pseudo_gradient(out, workspace_, data_.suff_stats, data_.unique_codes,
                                data_.row_counts, at, reference, data_.num_categories,
                                data_.lower_indices, data_.offsets, data_.num_variables,
                                data_.unique_codes.n_rows, data_.num_parameters,
                                data_.num_thresholds, data_.threshold_alpha,
                                data_.threshold_beta, data_.interaction_location,
                                data_.interaction_scale, reference_log_normalizers);
    }

    const RescaledData& data_;
    Map& map_;
    const arma::vec& center_;
    arma::vec theta_;
    arma::vec theta_proposal_;
    arma::vec z_;
    arma::vec h_;
    arma::vec h_proposal_;
    GradientResult current_;
    GradientResult proposal_;
    PseudoGradientWorkspace workspace_;
    arma::mat current_log_normalizers_;  // log Z at theta_, so each ratio needs one set of exps
};

#endif
