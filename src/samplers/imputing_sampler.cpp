// Fisher-MALA samplers that redraw the data's missing cells in every iteration.
#include "samplers/imputing_sampler.h"
#include "samplers/exact_target.h"
#include "samplers/missing_cells.h"
#include "samplers/rescaled_target.h"
#include "model/model.h"

namespace {

// The core target on data whose missing cells are redrawn before every proposal. Only the
// slots of incomplete rows whose codes changed are touched: their statistics, expected
// statistics and log normalisers are updated in place, so an iteration costs a pass over
// the incomplete rows more than the core sampler's, never a rebuild of the data.
class ImputingCoreTarget : public RescaledTarget<ProductMap> {
public:
    ImputingCoreTarget(PseudoPosteriorData& data, ProductMap& map, MissingCells& cells,
                       const arma::vec& pars, const arma::vec& center)
        : RescaledTarget<ProductMap>(data, map, pars, center), augmented_(data), cells_(cells),
          change_(pars.n_elem, arma::fill::zeros) {}

    void begin_iteration(const KernelStep&) {
        redraw_missing_cells(cells_, theta(), 2.0, augmented_.suff_stats, change_, true);
        for (unsigned int i : cells_.changed) {
            const arma::uword slot = cells_.first_slot + i;
            evaluator().replace_row(slot, cells_.codes.colptr(i),
                                    cells_.log_normalizers.colptr(i));
            augmented_.unique_codes.row(slot) = cells_.codes.col(i).t();
        }
        shift_gradient(change_);
    }

private:
    PseudoPosteriorData& augmented_;  // the data the base target reads, rewritten here
    MissingCells& cells_;
    arma::vec change_;
};

// The exact target on data whose missing cells are redrawn before every proposal: the
// normaliser does not depend on the data, so only the statistics move the gradient.
class ImputingExactTarget : public ExactTarget {
public:
    ImputingExactTarget(FullLikelihoodData& data, const arma::mat& pattern_stats,
                        MissingCells& cells, const arma::vec& pars)
        : ExactTarget(data, pattern_stats, pars), augmented_(data), cells_(cells),
          change_(pars.n_elem, arma::fill::zeros) {}

    void begin_iteration(const KernelStep&) {
        redraw_missing_cells(cells_, chain_.state, 1.0, augmented_.suff_stats, change_, false);
        chain_.current.gradient += change_;
    }

private:
    FullLikelihoodData& augmented_;  // the data the base target reads, rewritten here
    MissingCells& cells_;
    arma::vec change_;
};

Rcpp::List with_imputations(Rcpp::List result, const MissingCells& cells,
                            const arma::vec& suff_stats, const arma::vec& gradient) {
    const arma::vec imputed = imputed_values(cells);
    result.push_back(Rcpp::NumericVector(imputed.begin(), imputed.end()), "imputed");
    result.push_back(Rcpp::NumericVector(suff_stats.begin(), suff_stats.end()), "statistics");
    result.push_back(Rcpp::NumericVector(gradient.begin(), gradient.end()), "gradient");
    return result;
}

}  // namespace

Rcpp::List cpp_imputing_core_sampler(
    const arma::mat& X, const arma::mat& cells, const arma::vec& pars,
    const arma::Col<unsigned int>& num_categories, const arma::vec& center,
    const arma::mat& hessian_factor, const arma::mat& sandwich_factor,
    unsigned int num_iterations, unsigned int num_burnin, unsigned int num_warmup,
    double sigma2, double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_rescaled_inputs(num_categories, pars, center, threshold_alpha, threshold_beta,
                          interaction_location, interaction_scale);
    PseudoPosteriorData data =
        pseudo_posterior_data(num_categories, X.n_cols, pars.n_elem, threshold_alpha,
                              threshold_beta, interaction_location, interaction_scale);
    ProductMap map;
    map.set_factors(hessian_factor, sandwich_factor);

    // Codes outside 0 ... K_j - 1 would be counted nowhere and bias every draw silently.
    check_category_codes(X, num_categories, data.num_variables, "'X'");
    sufficient_statistics_omrf(data.suff_stats, X, num_categories, data.num_variables,
                               data.num_thresholds, data.num_parameters, 2.0);
    MissingCells missing = prepare_missing_cells(data.unique_codes, data.row_counts, X, cells,
                                                 num_categories, data.num_parameters);

    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    data.lower_indices = lower_tri_indices(data.num_variables);
    category_offset_map(data.offsets, num_categories, data.num_variables);

    ImputingCoreTarget target(data, map, missing, pars, center);
    run_sampler(target, settings, run);
    // The gradient in theta from the rescaled one: g = P^T h.
    const arma::vec gradient = map.rescaling_matrix.t() * target.gradient();
    return with_imputations(sampler_result(run), missing, data.suff_stats, gradient);
}

Rcpp::List cpp_imputing_exact_sampler(
    const arma::mat& X, const arma::mat& cells, const arma::vec& pars,
    const arma::Col<unsigned int>& num_categories, const arma::mat& pattern_stats,
    unsigned int num_iterations, unsigned int num_burnin, unsigned int num_warmup,
    double sigma2, double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale, bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    check_finite_vector(pars, "pars");
    FullLikelihoodData data =
        full_likelihood_data(X, pars, num_categories, threshold_alpha, threshold_beta,
                             interaction_location, interaction_scale);
    arma::mat unique_codes;
    arma::vec row_counts;
    MissingCells missing = prepare_missing_cells(unique_codes, row_counts, X, cells,
                                                 num_categories, data.num_parameters);
    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    ImputingExactTarget target(data, pattern_stats, missing, pars);
    run_sampler(target, settings, run);
    return with_imputations(sampler_result(run), missing, data.suff_stats, target.gradient());
}
