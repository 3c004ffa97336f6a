// Penalised pseudo-likelihood estimates by trust-region Newton: free, pinned-zero or held.
#ifndef PELMORA_OPTIMIZE_TRUST_REGION_H
#define PELMORA_OPTIMIZE_TRUST_REGION_H

#include <RcppArmadillo.h>

// What "utils" holds at the point returned: the whole zunq_deriv list, or its value,
// gradient and Hessian alone (a refit that never reads the sandwich or the score
// information is spared their cost, a product of the size of the data).
enum class FinalEvaluation { AllDerivatives, Hessian };

// Each returns list("argument" = final parameters (m x 1), "utils" = the list `what` names,
// evaluated at them). `reserved` is accepted and not read. `what` never changes the iterates.
Rcpp::List cpp_optimize(const arma::mat& X, const arma::vec& pars,
                        const arma::Col<unsigned int>& num_categories,
                        const unsigned int& num_variables, const double& value_tolerance,
                        const double& predicted_tolerance, const unsigned int& max_iterations,
                        const double& initial_radius, const double& max_radius,
                        const bool& use_prior, const double& reserved, const int& num_threads,
                        const double& threshold_alpha, const double& threshold_beta,
                        const double& interaction_location, const double& interaction_scale,
                        FinalEvaluation what = FinalEvaluation::AllDerivatives);

// Parameters whose `structure` entry is 0 are pinned at 0; the others start at
// pars * structure.
Rcpp::List cpp_optimize_with_structure(
    const arma::mat& X, const arma::vec& pars, const arma::vec& structure,
    const arma::Col<unsigned int>& num_categories, const unsigned int& num_variables,
    const double& value_tolerance, const double& predicted_tolerance,
    const unsigned int& max_iterations, const double& initial_radius, const double& max_radius,
    const bool& use_prior, const double& reserved, const int& num_threads,
    const double& threshold_alpha, const double& threshold_beta,
    const double& interaction_location, const double& interaction_scale,
    FinalEvaluation what = FinalEvaluation::AllDerivatives);

// Parameters at the 0-based positions `fixed_indices` are held at `fixed_values`.
Rcpp::List cpp_optimize_profile(
    const arma::mat& X, const arma::vec& pars, const arma::Col<unsigned int>& fixed_indices,
    const arma::vec& fixed_values, const arma::Col<unsigned int>& num_categories,
    const unsigned int& num_variables, const double& value_tolerance,
    const double& predicted_tolerance, const unsigned int& max_iterations,
    const double& initial_radius, const double& max_radius, const bool& use_prior,
    const double& reserved, const int& num_threads, const double& threshold_alpha,
    const double& threshold_beta, const double& interaction_location,
    const double& interaction_scale, FinalEvaluation what = FinalEvaluation::AllDerivatives);

// One step of the trust-region iteration for the quadratic model with `hessian` and
// `gradient` (value 0) and `radius`: list("step", "newton" = whether it is the Newton
// step, "method" = "newton", "lanczos", "shifted_cholesky" or "eigen"). `solver`: "auto"
// the optimiser's choice, "eigen" the step of the eigen-decomposition alone, which the other
// steps must reproduce, "lanczos" the Lanczos step whatever the size (where it applies).
Rcpp::List cpp_trust_region_step(const arma::mat& hessian, const arma::vec& gradient,
                                 double radius, const std::string& solver);

#endif
