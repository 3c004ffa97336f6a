// Full conditional of one ordinal variable given the others: log normaliser and probabilities.
#include "model/full_conditional.h"

#include <algorithm>
#include <cmath>

namespace {

// Largest exponent of the normaliser's terms; the reference category contributes exp(0).
double largest_exponent(const double* mu, unsigned int K, double r, arma::uword stride) {
    double shift = 0.0;
    for (unsigned int k = 1; k < K; ++k) {
        shift = std::max(shift, mu[(k - 1) * stride] + k * r);
    }
    return shift;
}

}  // namespace

double full_conditional_log_normaliser(const double* mu, unsigned int K, double r,
                                       arma::uword stride) {
    const double shift = largest_exponent(mu, K, r, stride);
    double Z = std::exp(-shift);
    for (unsigned int k = 1; k < K; ++k) {
        Z += std::exp(mu[(k - 1) * stride] + k * r - shift);
    }
    return shift + std::log(Z);
}

double full_conditional(const double* mu, unsigned int K, double r, double* probs,
                        arma::uword stride) {
    const double shift = largest_exponent(mu, K, r, stride);
    probs[0] = std::exp(-shift);
    double Z = probs[0];
    for (unsigned int k = 1; k < K; ++k) {
        probs[k] = std::exp(mu[(k - 1) * stride] + k * r - shift);
        Z += probs[k];
    }
    for (unsigned int k = 0; k < K; ++k) {
        probs[k] /= Z;
    }
    return shift + std::log(Z);
}
