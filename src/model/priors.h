// Log prior densities (beta-prime on thresholds, Cauchy on interactions) and their derivatives.
#ifndef PELMORA_MODEL_PRIORS_H
#define PELMORA_MODEL_PRIORS_H

#include <RcppArmadillo.h>

double Beta_fun(double a, double b);

arma::vec log_beta_prime(arma::vec x, double a, double b);
arma::vec log_beta_prime_first_derivative(arma::vec x, double a, double b);
arma::vec log_beta_prime_second_derivative(arma::vec x, double a, double b);

arma::vec log_dcauchy(arma::vec x, double location, double scale);
arma::vec log_dcauchy_first_derivative(arma::vec x, double location, double scale);
arma::vec log_dcauchy_second_derivative(arma::vec x, double location, double scale);

#endif
