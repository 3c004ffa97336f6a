// Fisher-MALA sampler of the exact posterior, with the normaliser summed over listed patterns.
#include "samplers/exact_sampler.h"
#include "samplers/exact_target.h"
#include "model/model.h"

// Validates the inputs, gathers the data terms, then hands an ExactTarget to the shared sampler
// frame, which fills `run` for the returned list.
Rcpp::List cpp_exact_sampler(const arma::mat& X, const arma::vec& pars,
                             const arma::Col<unsigned int>& num_categories,
                             const arma::mat& pattern_stats, unsigned int num_iterations,
                             unsigned int num_burnin, unsigned int num_warmup, double sigma2,
                             double threshold_alpha, double threshold_beta,
                             double interaction_location, double interaction_scale,
                             bool verbose, bool display_progress) {
    const SamplerSettings settings{num_iterations, num_burnin, num_warmup,
                                   sigma2,         verbose,    display_progress};
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    // The start has to be checked before the target exists, because the ExactTarget constructor
    // already evaluates the gradient and normaliser at `pars`.
    check_finite_vector(pars, "pars");
    const FullLikelihoodData data =
        full_likelihood_data(X, pars, num_categories, threshold_alpha, threshold_beta,
                             interaction_location, interaction_scale);
    SamplerRun run = start_sampler_run(settings, data.num_parameters);
    // The target stores references to `data` and `pattern_stats`, not copies, so both must outlive
    // the run; `data` is therefore a named local declared before it.
    ExactTarget target(data, pattern_stats, pars);
    run_sampler(target, settings, run);
    return sampler_result(run);
}
