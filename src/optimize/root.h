// Multiplier of the trust-region boundary step: the secular function and its bisection root.
#ifndef PELMORA_OPTIMIZE_ROOT_H
#define PELMORA_OPTIMIZE_ROOT_H

#include <RcppArmadillo.h>

// 1 / ||u(beta)|| - 1 / radius with u_i = q_i / (x_i + beta): zero where the step
// -V u(beta) has length `radius`. `shifted_eigenvalues` (x) are the Hessian's eigenvalues
// minus the smallest; `rotated_gradient` (q) is the gradient in the eigenbasis; `s_off` and
// `s_min` are the squared step parts off and on the smallest eigenvalue, read only at beta = 0.
double beta_root_fun(double beta, double radius, double s_off, double s_min,
                     const arma::vec& shifted_eigenvalues, const arma::vec& rotated_gradient);

// Bisection for the root of beta_root_fun on [lower, upper], whose ends must not have
// values of the same strict sign.
double find_root(double lower, double upper, double radius, double s_off, double s_min,
                 const arma::vec& shifted_eigenvalues, const arma::vec& rotated_gradient,
                 double tolerance, int max_iterations);

#endif
