// Fisher-MALA sampler of the pseudo-posterior in coordinates rescaled by its own, adapted factors.
#include "samplers/adacore_sampler.h"
#include "samplers/rescaled_target.h"
#include "samplers/target_rescaling.h"
#include "samplers/triangular_product.h"
#include "model/model.h"

#include <cmath>

namespace {

// Inputs of every rescaling besides the expansion point.
struct RescalingInputs {
    // Held by reference, so the matrix must outlive every rescaling; the index tables below are
    // filled once before the chain starts and do not change with the expansion point.
    const arma::mat& unique_rows;  // all augmented columns
    arma::Col<unsigned int> lower_indices;
    arma::Mat<unsigned int> pairs;
    arma::Col<unsigned int> stat_variable;
    arma::vec stat_category;
    arma::mat identity;
};

// The map through the triangular factors and their inverses, rewritten by every rescaling;
// P and P^-1 are never formed, and each product reads only the factor's triangle.
struct FactorMap {
    arma::mat interaction_matrix;
    // Like interaction_matrix and observed_information, sized and zeroed by the sampler before the
    // first rescaling and then handed to each later one as a buffer.
    arma::mat score_information;
    arma::mat observed_information;
    arma::mat adjusted_precision;
    arma::mat adjusted_covariance;
    arma::mat sandwich_factor;          // L
    arma::mat sandwich_factor_inverse;  // L^-1
    arma::mat hessian_factor;           // U
    arma::mat hessian_factor_inverse;   // U^-1
    arma::vec prior_curvature;
    arma::mat prior_curvature_matrix;
    arma::vec shifted;

    // Computes z = c + L U (theta - c) in place on `shifted`, the upper factor first. With single
    // numbers U = 2, L = 3, c = 1 and theta = 1.5, the shift 0.5 becomes 1, then 3, so z = 4.
    // `out` is written last and may be the same vector as theta.
    void to_z(arma::vec& out, const arma::vec& theta, const arma::vec& center) {
        shifted = theta - center;
        triangular_multiply(shifted, hessian_factor, true, false);
        triangular_multiply(shifted, sandwich_factor, false, false);
        out = shifted + center;
    }
    // Undoes to_z with the inverses in reverse order, theta = c + U^-1 L^-1 (z - c): in the same
    // example z = 4 gives 3, then 1, then 0.5, so theta = 1.5. Triangular factors of opposite
    // kinds do not commute in general, so the order matters.
    void to_theta(arma::vec& out, const arma::vec& z, const arma::vec& center) {
        shifted = z - center;
        triangular_multiply(shifted, sandwich_factor_inverse, false, false);
        triangular_multiply(shifted, hessian_factor_inverse, true, false);
        out = shifted + center;
    }
    // By the chain rule the gradient in z is L^-T U^-T g, the transpose of the map in to_theta;
    // the centre drops out because a shift has no derivative. With U = 2 and L = 3 a gradient of
    // 12 becomes 6, then 2.
    void rescale_gradient(arma::vec& out, const arma::vec& g) {
        out = g;
        triangular_multiply(out, hessian_factor_inverse, true, true);
        triangular_multiply(out, sandwich_factor_inverse, false, true);
    }

    // Overwrites the factors in place, so z states and gradients computed through the old ones no
    // longer match the map and have to be refreshed by the caller.
    void rescale(const arma::vec& expansion_point, const PseudoPosteriorData& data,
                 const RescalingInputs& inputs) {
        update_target_rescaling(
            inputs.identity, expansion_point, inputs.unique_rows, data.row_counts,
            data.num_variables, data.row_counts.n_elem, data.num_parameters,
            data.num_thresholds, data.num_categories, inputs.lower_indices, interaction_matrix,
            inputs.pairs, inputs.stat_variable, inputs.stat_category, data.offsets,
            data.threshold_alpha, data.threshold_beta, data.interaction_location,
            data.interaction_scale, score_information, observed_information,
            adjusted_precision, adjusted_covariance, sandwich_factor, sandwich_factor_inverse,
            hessian_factor, hessian_factor_inverse, prior_curvature, prior_curvature_matrix);
    }
};

// ||R - R_ref||_F / (||R_ref||_F + 1e-12), in one pass and without a temporary.
double relative_change(const arma::mat& R, const arma::mat& reference) {
    // Both matrices are walked by R's element count, so they must have the same dimensions.
    const double* r = R.memptr();
    const double* q = reference.memptr();
    double change = 0.0;
    double size = 0.0;
    for (arma::uword i = 0; i < R.n_elem; ++i) {
        const double diff = r[i] - q[i];
        change += diff * diff;
        size += q[i] * q[i];
    }
    // The small constant keeps the quotient finite for a zero reference. For R = diag(1.2, 1)
    // against the identity, change = 0.04 and size = 2, which gives about 0.14.
    return std::sqrt(change) / (std::sqrt(size) + 1e-12);
}

// The core target whose map is refreshed during warm-up, when the preconditioner has moved
// far from where it stood at the last acceptance.
class AdaptiveCoreTarget : public RescaledTarget<FactorMap> {
public:
    // The map must already hold factors when it is passed in. The reference starts as the
    // identity, so until the first acceptance the drift is measured from there.
    AdaptiveCoreTarget(const PseudoPosteriorData& data, const RescalingInputs& inputs,
                       FactorMap& map, const arma::vec& pars, const arma::vec& center,
                       unsigned int warmup_end, double rescale_threshold)
        : RescaledTarget<FactorMap>(data, map, pars, center), inputs_(inputs),
          reference_preconditioner_(inputs.identity),
          state_sum_(pars.n_elem, arma::fill::zeros), mean_(pars.n_elem, arma::fill::zeros),
          warmup_end_(warmup_end), rescale_threshold_(rescale_threshold) {}

    void begin_iteration(const KernelStep& step) {
        const unsigned int j = step.iteration;
        // From this iteration on the map stays fixed, so the remaining draws share one coordinate
        // system.
        if (j >= warmup_end_) {
            return;
        }
        // Sums model states, not z states, whose meaning changes with the map. A state kept after
        // a rejection is counted again, as a chain average requires.
        state_sum_ += theta();
        if (j == 1) {
            return;
        }
        const double delta = relative_change(step.preconditioner, reference_preconditioner_);
        // Smoothing from zero delays the reaction to a single jump. With a threshold of 0.15 and a
        // constant delta of 0.5, the drift is 0.025 after one update, 0.133 after six and 0.151
        // after seven, when the map is rescaled. The value carries over a rescaling, so
        // consecutive iterations can each rescale.
        drift_ = 0.05 * delta + 0.95 * drift_;
        if (drift_ > rescale_threshold_) {
            // Iterations count from 1 and each has added one state, so j is the number of terms.
            // The mean serves as expansion point for the factors only; it does not replace the
            // centre.
            mean_ = state_sum_ / static_cast<double>(j);
            map().rescale(mean_, data(), inputs_);
            ++rescale_count_;
            // Must follow the rescaling, since the chain's position has to be expressed through
            // the new factors before the next proposal.
            refresh_state();
            // Without a new map the gradient at theta is the one already held, bit for bit.
            refresh_gradient();
        }
    }

    void accept(const arma::vec& proposal, const KernelStep& step) {
        RescaledTarget<FactorMap>::accept(proposal, step);
        // Only the warm-up's drift test reads the reference; later copies would be dead work.
        if (step.iteration < warmup_end_) {
            reference_preconditioner_ = step.preconditioner;
        }
    }

    // Counts warm-up rescalings only; the first one, at `center`, is done on the map directly
    // before this target exists.
    unsigned int rescale_count() const { return rescale_count_; }

private:
    const RescalingInputs& inputs_;
    arma::mat reference_preconditioner_;
    arma::vec state_sum_;
    arma::vec mean_;
    double drift_ = 0.0;
    unsigned int rescale_count_ = 0;
    unsigned int warmup_end_;
    double rescale_threshold_;
};

}  // namespace

Rcpp::List cpp_adacore_sampler(const arma::mat& X, const arma::vec& pars,
                               const arma::Col<unsigned int>& num_categories,
                               const arma::vec& center, unsigned int num_iterations,
                               unsigned int num_burnin, unsigned int num_warmup, double sigma2,
                               double threshold_alpha, double threshold_beta,
                               double interaction_location, double interaction_scale,
                               bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_rescaled_inputs(num_categories, pars, center, threshold_alpha, threshold_beta,
                          interaction_location, interaction_scale);

    // The number of variables comes from num_categories because X also has pair columns: for p = 3
    // it has 3 code and 3 pair columns.
    PseudoPosteriorData data = pseudo_posterior_data(
        num_categories, num_categories.n_elem, pars.n_elem, threshold_alpha, threshold_beta,
        interaction_location, interaction_scale);
    const unsigned int p = data.num_variables;

    arma::mat unique_rows;
    prepare_pseudo_posterior_data(data, X, unique_rows);
    // Duplicate rows are merged on the augmented matrix, which the rescaling needs whole; the
    // pseudo-likelihood gets just the leading code columns of the same rows, so both line up with
    // row_counts.
    data.unique_codes = unique_rows.cols(0, p - 1);

    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    RescalingInputs inputs{unique_rows, lower_tri_indices(p), {}, {}, {}, run.identity};
    sigma_lower_tri_indices(inputs.pairs, p);
    threshold_stat_index_map(inputs.stat_variable, inputs.stat_category, num_categories,
                             data.num_thresholds, p);
    category_offset_map(data.offsets, num_categories, p);
    data.lower_indices = inputs.lower_indices;

    FactorMap map;
    map.interaction_matrix.zeros(p, p);
    map.score_information.zeros(data.num_parameters, data.num_parameters);
    map.observed_information.zeros(data.num_parameters, data.num_parameters);
    // Needs the offsets, row counts and index tables filled above, and must precede the target,
    // which works through these factors from the start.
    map.rescale(center, data, inputs);

    // Uses the original number of rows, not the distinct ones: 400 observations give 0.15.
    const double rescale_threshold = 3.0 / std::sqrt(static_cast<double>(X.n_rows));
    AdaptiveCoreTarget target(data, inputs, map, pars, center, num_burnin + num_warmup,
                              rescale_threshold);
    run_sampler(target, settings, run);
    return sampler_result(run, static_cast<double>(target.rescale_count()));
}
