// Negative log pseudo-likelihood with gradient, Hessian, score information and sandwich.
#ifndef PELMORA_MODEL_PSEUDOLIKELIHOOD_DERIVATIVES_H
#define PELMORA_MODEL_PSEUDOLIKELIHOOD_DERIVATIVES_H

#include <RcppArmadillo.h>

// The five quantities of one evaluation, as native objects.
struct PseudoLikelihoodDerivatives {
    double value;             // minus log pseudo-likelihood, minus log prior if requested
    arma::vec gradient;       // of value
    arma::mat hessian;        // of value
    arma::mat hw;             // sandwich H^-1 F H^-1 of the unpenalised H, prior-adjusted
    arma::mat fisher_info;    // sum of count-weighted score outer products, never penalised
    arma::vec newton_step;    // when asked for: the penalised Newton step, H^-1 g; else empty
};

PseudoLikelihoodDerivatives pseudolikelihood_derivatives(
    const arma::vec& pars, const arma::mat& X, unsigned int num_variables,
    const arma::Col<unsigned int>& num_categories, bool use_prior, int num_threads,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale);

// Value, gradient and Hessian of the same evaluation, bit for bit, without the score
// information and the sandwich (`hw` and `fisher_info` stay empty): what a trial point of
// an optimiser needs. Its only failures are those of the argument checks.
PseudoLikelihoodDerivatives pseudolikelihood_value_gradient_hessian(
    const arma::vec& pars, const arma::mat& X, unsigned int num_variables,
    const arma::Col<unsigned int>& num_categories, bool use_prior, int num_threads,
    double threshold_alpha, double threshold_beta, double interaction_location,
    double interaction_scale);

// The value of the same evaluation, bit for bit, alone: what a trial point needs to be
// accepted or rejected, at the cost of the value (no moments, no Hessian).
double pseudolikelihood_value(const arma::vec& pars, const arma::mat& X,
                              unsigned int num_variables,
                              const arma::Col<unsigned int>& num_categories, bool use_prior,
                              int num_threads, double threshold_alpha, double threshold_beta,
                              double interaction_location, double interaction_scale);

// Same evaluation as list("value", "gradient", "hessian", "HW", "FisherInfo").
// Only the first `num_variables` columns of `X` are read.
Rcpp::List zunq_deriv(const arma::vec& pars, const arma::mat& X,
                      const unsigned int& num_variables,
                      const arma::Col<unsigned int>& num_categories, const bool& use_prior,
                      const int& num_threads, const double& threshold_alpha,
                      const double& threshold_beta, const double& interaction_location,
                      const double& interaction_scale);

// zunq_deriv's list and `newton_step`, the penalised Newton step H^-1 g at `pars` (NULL when
// it could not be formed), from the factor of the unpenalised Hessian that the sandwich
// needs: at an estimate, whether it is polished needs no factorisation of its own. The d x d
// matrices carry `names` (a character vector of the parameters' names, or NULL) as dimnames.
Rcpp::List estimate_derivatives(const arma::vec& pars, const arma::mat& X,
                                unsigned int num_variables,
                                const arma::Col<unsigned int>& num_categories, bool use_prior,
                                int num_threads, double threshold_alpha, double threshold_beta,
                                double interaction_location, double interaction_scale,
                                SEXP names);

// (H F^-1 H + diag(c))^-1 into `hw` through the Cholesky factor of F: the prior-adjusted
// sandwich for an unpenalised Hessian H and score information F. False (and `hw` empty) when
// F is singular to working precision or the sum is not positive definite. With
// `trailing_precision`, also the precision of the marginal of the parameters from `first` on
// (the inverse of hw's trailing block), from the factor of H F^-1 H + diag(c).
bool information_sandwich(arma::mat& hw, const arma::mat& H, const arma::mat& F,
                          const arma::vec& c, int threads = 1,
                          arma::mat* trailing_precision = nullptr, arma::uword first = 0);

// HW (I - D HW)^-1, symmetrised: the sandwich with the prior curvature `prior_curvature`
// (the diagonal of D) taken out of its inverse, without inverting HW, which is singular
// whenever there are fewer distinct patterns than parameters. Fails with the symmetric
// inverse's message when I - D HW is singular or the result is not positive semi-definite.
arma::mat prior_adjusted_sandwich(const arma::mat& hw, const arma::vec& prior_curvature);

#endif
