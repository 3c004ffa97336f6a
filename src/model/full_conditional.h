// Full conditional of one ordinal variable given the others: log normaliser and probabilities.
#ifndef PELMORA_MODEL_FULL_CONDITIONAL_H
#define PELMORA_MODEL_FULL_CONDITIONAL_H

#include <RcppArmadillo.h>

// A variable with K categories, thresholds mu[0], mu[stride], ..., mu[(K - 2) stride] and rest
// score r has the log normaliser log(1 + sum_{k=1}^{K-1} exp(mu_k + k r)). Both functions shift
// the largest exponent (at least the reference category's 0) out before exponentiating, so
// large rest scores or thresholds give the exact value instead of an overflow.
double full_conditional_log_normaliser(const double* mu, unsigned int K, double r,
                                       arma::uword stride = 1);

// The same log normaliser, returned, with probs[k] = P(x = k | rest) for k = 0 ... K - 1.
double full_conditional(const double* mu, unsigned int K, double r, double* probs,
                        arma::uword stride = 1);

#endif
