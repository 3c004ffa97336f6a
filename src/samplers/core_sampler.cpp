// Fisher-MALA sampler of the pseudo-posterior in coordinates rescaled by caller-given factors.
#include "samplers/core_sampler.h"
#include "samplers/rescaled_target.h"
#include "model/model.h"

// Runs the shared Fisher-MALA loop on the pseudo-posterior with a map that stays fixed for the
// whole chain. Inputs are checked first, then the data are condensed and the map gets its factors,
// and finally the target ties both to the starting point and centre. The loop fills `run`, from
// which the result list is built. The target is given `data` and `map` by name, so both are set up
// completely before it is constructed.
Rcpp::List cpp_core_sampler(const arma::mat& X, const arma::vec& pars,
                            const arma::Col<unsigned int>& num_categories,
                            const arma::vec& center, const arma::mat& hessian_factor,
                            const arma::mat& sandwich_factor, unsigned int num_iterations,
                            unsigned int num_burnin, unsigned int num_warmup, double sigma2,
                            double threshold_alpha, double threshold_beta,
                            double interaction_location, double interaction_scale, bool verbose,
                            bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_rescaled_inputs(num_categories, pars, center, threshold_alpha, threshold_beta,
                          interaction_location, interaction_scale);

    // Here X holds code columns only, so its column count is the number of variables and its
    // distinct rows can go straight into unique_codes below.
    PseudoPosteriorData data =
        pseudo_posterior_data(num_categories, X.n_cols, pars.n_elem, threshold_alpha,
                              threshold_beta, interaction_location, interaction_scale);

    ProductMap map;
    map.set_factors(hessian_factor, sandwich_factor);

    prepare_pseudo_posterior_data(data, X, data.unique_codes);

    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    data.lower_indices = lower_tri_indices(data.num_variables);
    category_offset_map(data.offsets, num_categories, data.num_variables);

    RescaledTarget<ProductMap> target(data, map, pars, center);
    run_sampler(target, settings, run);
    return sampler_result(run);
}
