// Robbins-Monro search for the full-likelihood posterior mode with Monte-Carlo gradients.
#include "montecarlo/robbins_monro.h"
#include "montecarlo/approximate_gradient.h"
#include "montecarlo/hessian.h"
#include "montecarlo/layout.h"
#include "model/model.h"

// Climbs towards the posterior mode by stochastic approximation: each iteration simulates a
// gradient at the current point, multiplies it by a fixed inverse-information matrix and moves by
// a step damped by 1/j. The observed statistics and the index maps are computed once and reused
// throughout. The Hessian is estimated separately at the start, for the preconditioner, and at the
// end, for the result.
Rcpp::List cpp_compute_robbins_monro(const arma::mat& X, const arma::vec& pars,
                                     const arma::Col<unsigned int>& num_categories,
                                     double threshold_alpha, double threshold_beta,
                                     double interaction_location, double interaction_scale,
                                     unsigned int num_aux_samples, unsigned int num_gibbs_sweeps,
                                     unsigned int num_rm_iterations) {
    const MonteCarloLayout layout = monte_carlo_layout(X, pars, num_categories);
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    const unsigned int p = layout.num_variables;
    const unsigned int T = layout.num_thresholds;
    const unsigned int d = layout.num_parameters;
    const unsigned int n = layout.num_observations;
    arma::vec suff_stats;
    sufficient_statistics_omrf(suff_stats, X, num_categories, p, T, d, 1.0);

    // The preconditioner comes from the starting point only and is never refreshed.
    const arma::mat start_hessian =
        cpp_compute_mc_hessian(X, pars, num_categories, num_aux_samples, num_gibbs_sweeps,
                               threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale);
    // Near a mode the log-posterior curves downwards, so the sign is flipped to give inv_sympd the
    // positive definite matrix it needs; it throws if the inversion fails. Averaging with the
    // transpose enforces symmetry: off-diagonals -2 and -4 both become 3.
    const arma::mat information = (start_hessian + start_hessian.t()) * (-0.5);
    const arma::mat preconditioner = arma::inv_sympd(information);

    // The count is widened before adding 1, so the extra slot cannot wrap it to zero.
    Rcpp::List iterates(static_cast<R_xlen_t>(num_rm_iterations) + 1);
    arma::vec theta = pars;
    AuxiliarySampler workspace;
    GradientResult estimate;
    arma::vec step(d);  // preconditioned gradient, rewritten in place every iteration
    for (unsigned int j = 1; j <= num_rm_iterations; ++j) {
        // Stored before the update, so slot j - 1 holds the point where iteration j takes its
        // gradient; wrap copies, so later changes to theta leave it intact.
        iterates[j - 1] = Rcpp::wrap(theta);
        compute_approximate_gradient(
            estimate, suff_stats, X, theta, theta, num_categories, layout.stat_variable,
            layout.lower_indices, layout.stat_category, num_aux_samples, p, n,
            layout.max_thresholds, d, T, num_gibbs_sweeps, threshold_alpha, threshold_beta,
            interaction_location, interaction_scale, workspace);
        step = preconditioner * estimate.gradient;
        // Iteration 1 takes the whole step, iteration 4 a quarter of it, which averages out
        // simulation noise.
        theta += step / static_cast<double>(j);
    }
    // With zero iterations this is slot 0 and holds `pars`.
    iterates[num_rm_iterations] = Rcpp::wrap(theta);

    const arma::mat final_hessian =
        cpp_compute_mc_hessian(X, theta, num_categories, num_aux_samples, num_gibbs_sweeps,
                               threshold_alpha, threshold_beta, interaction_location,
                               interaction_scale);
    return Rcpp::List::create(Rcpp::Named("pars") = Rcpp::wrap(theta),
                              Rcpp::Named("pars_iterations") = iterates,
                              Rcpp::Named("hessian") = final_hessian);
}
