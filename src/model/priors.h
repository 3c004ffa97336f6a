// Log prior densities (beta-prime on thresholds, Cauchy on interactions) and their derivatives.
#ifndef PELMORA_MODEL_PRIORS_H
#define PELMORA_MODEL_PRIORS_H

#include <RcppArmadillo.h>

arma::vec log_beta_prime(arma::vec x, double a, double b);
arma::vec log_beta_prime_first_derivative(arma::vec x, double a, double b);
arma::vec log_beta_prime_second_derivative(arma::vec x, double a, double b);

arma::vec log_dcauchy(arma::vec x, double location, double scale);
arma::vec log_dcauchy_first_derivative(arma::vec x, double location, double scale);
arma::vec log_dcauchy_second_derivative(arma::vec x, double location, double scale);

// Log prior density of thresholds and interactions, summed over both blocks.
double log_prior(const arma::vec& thresholds, const arma::vec& interactions,
                 double threshold_alpha, double threshold_beta, double interaction_location,
                 double interaction_scale);

// Second derivatives of the log prior, thresholds first, then interactions: the diagonal
// the prior adds to a log-posterior Hessian.
arma::vec log_prior_curvature(const arma::vec& thresholds, const arma::vec& interactions,
                              double threshold_alpha, double threshold_beta,
                              double interaction_location, double interaction_scale);

// Gradient of the log prior of `pars` into `out` (length num_parameters): beta-prime on the
// first num_thresholds entries, Cauchy on the rest. The two blocks are computed in `buffers`,
// which keep their memory from one call to the next.
void log_prior_gradient(arma::vec& out, const arma::vec& pars, unsigned int num_thresholds,
                        unsigned int num_parameters, double threshold_alpha,
                        double threshold_beta, double interaction_location,
                        double interaction_scale, arma::vec (&buffers)[2]);

#endif
