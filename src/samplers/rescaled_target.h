// The pseudo-posterior as a target of the sampler frame in rescaled coordinates z = c + P (theta - c).
#ifndef PELMORA_SAMPLERS_RESCALED_TARGET_H
#define PELMORA_SAMPLERS_RESCALED_TARGET_H

#include "samplers/acceptance.h"
#include "samplers/frame.h"
#include "samplers/pseudo_posterior.h"
#include "model/model.h"

#include <RcppArmadillo.h>

// The checks both core samplers make before reading the data: categories, prior, start, center.
inline void check_rescaled_inputs(const arma::Col<unsigned int>& num_categories,
                                  const arma::vec& pars, const arma::vec& center,
                                  double threshold_alpha, double threshold_beta,
                                  double interaction_location, double interaction_scale) {
    count_max_thresholds(num_categories);  // an empty `num_categories` stops here
    // A variable without categories would wrap the threshold count around.
    check_num_categories(num_categories, num_categories.n_elem, 1);
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    check_finite_vector(pars, "pars");
    check_finite_vector(center, "center");
}

// The fixed map with P = L U; P^-1 and its transpose are formed once so that an iteration
// costs two matrix-vector products more than the plain pseudo-posterior sampler.
struct ProductMap {
    arma::mat rescaling_matrix;   // P
    arma::mat inverse_rescaling;  // P^-1
    arma::mat gradient_map;       // Q = P^-T
    arma::vec shifted;

    // P = L U from the caller's factors.
    void set_factors(const arma::mat& hessian_factor, const arma::mat& sandwich_factor) {
        rescaling_matrix = sandwich_factor * hessian_factor;
        inverse_rescaling = arma::inv(rescaling_matrix);
        gradient_map = inverse_rescaling.t();
    }
    void to_z(arma::vec& out, const arma::vec& theta, const arma::vec& center) {
        shifted = theta - center;
        out = rescaling_matrix * shifted;
        out += center;
    }
    void to_theta(arma::vec& out, const arma::vec& z, const arma::vec& center) {
        shifted = z - center;
        out = inverse_rescaling * shifted;
        out += center;
    }
    void rescale_gradient(arma::vec& out, const arma::vec& g) { out = gradient_map * g; }
};

// The chain moves in z; the density, its normaliser term, the statistics and the priors are
// taken at theta. `Map` supplies the affine map through
//   to_z(out, theta, c), to_theta(out, z, c) and rescale_gradient(out, g) (= P^-T g),
// writing into vectors of the right length without allocating.
template <class Map>
class RescaledTarget {
public:
    RescaledTarget(const PseudoPosteriorData& data, Map& map, const arma::vec& pars,
                   const arma::vec& center)
        : data_(data), map_(map), center_(center), evaluator_(data), theta_(pars),
          theta_proposal_(pars.n_elem, arma::fill::zeros),
          z_(pars.n_elem, arma::fill::zeros), h_(pars.n_elem, arma::fill::zeros),
          h_proposal_(pars.n_elem, arma::fill::zeros) {
        map_.to_z(z_, theta_, center_);
        refresh_gradient();
        proposal_.gradient.zeros(pars.n_elem);
        proposal_.log_normalizer_term = 0.0;
    }

    const arma::vec& state() const { return z_; }
    const arma::vec& gradient() const { return h_; }
    const arma::vec& proposal_gradient() const { return h_proposal_; }

    void begin_iteration(const KernelStep&) {}

    double log_acceptance_ratio(const arma::vec& proposal, const KernelStep& step) {
        map_.to_theta(theta_proposal_, proposal, center_);
        evaluator_.at_proposal(proposal_, theta_proposal_, theta_);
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
        evaluator_.accept();
    }

protected:
    // The gradient at theta under the map now in force.
    void refresh_gradient() {
        evaluator_.at_current(current_, theta_);
        map_.rescale_gradient(h_, current_.gradient);
    }

    // z of the unchanged theta under a new map.
    void refresh_state() { map_.to_z(z_, theta_, center_); }

    const arma::vec& theta() const { return theta_; }
    const PseudoPosteriorData& data() const { return data_; }
    Map& map() { return map_; }
    PseudoPosteriorGradient& evaluator() { return evaluator_; }

    // The data changed under the current point, moving its gradient in theta by `change`;
    // the map is linear, so the rescaled gradient moves by its image.
    void shift_gradient(const arma::vec& change) {
        map_.rescale_gradient(shift_, change);
        h_ += shift_;
    }

private:
    const PseudoPosteriorData& data_;
    Map& map_;
    const arma::vec& center_;
    PseudoPosteriorGradient evaluator_;
    arma::vec theta_;
    arma::vec theta_proposal_;
    arma::vec z_;
    arma::vec h_;
    arma::vec h_proposal_;
    arma::vec shift_;
    GradientResult current_;
    GradientResult proposal_;
};

#endif
