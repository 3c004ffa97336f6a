// Log prior densities (beta-prime on thresholds, Cauchy on interactions) and their derivatives.
#include "model/priors.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const double pi = 3.141592653589793;

// log B(a, b) by R's lbeta, which works in log space (the gamma functions themselves
// overflow once a + b passes about 171) and avoids the cancellation of three lgamma terms.
double log_beta_function(double a, double b) {
    return R::lbeta(a, b);
}

// log(1 + e^x) without overflow for large x or loss of precision for very negative x.
double log1p_exp(double x) {
    return std::log1p(std::exp(-std::fabs(x))) + std::max(x, 0.0);
}

// e^x / (1 + e^x), exponentiating only non-positive numbers.
double logistic(double x) {
    if (x >= 0.0) {
        return 1.0 / (1.0 + std::exp(-x));
    }
    const double e = std::exp(x);
    return e / (1.0 + e);
}

// q (1 - q) for q = logistic(x), without forming 1 - q, which cancels for large x.
double logistic_variance(double x) {
    const double e = std::exp(-std::fabs(x));
    return e / ((1.0 + e) * (1.0 + e));
}

}  // namespace

arma::vec log_beta_prime(arma::vec x, double a, double b) {
    const double log_beta = log_beta_function(a, b);
    for (double& v : x) {
        v = a * v - (a + b) * log1p_exp(v) - log_beta;
    }
    return x;
}

arma::vec log_beta_prime_first_derivative(arma::vec x, double a, double b) {
    for (double& v : x) {
        v = a - (a + b) * logistic(v);
    }
    return x;
}

arma::vec log_beta_prime_second_derivative(arma::vec x, double a, double b) {
    for (double& v : x) {
        v = -(a + b) * logistic_variance(v);
    }
    return x;
}

arma::vec log_dcauchy(arma::vec x, double location, double scale) {
    for (double& v : x) {
        const double z = (v - location) / scale;
        v = -std::log(pi * scale * (1.0 + z * z));
    }
    return x;
}

arma::vec log_dcauchy_first_derivative(arma::vec x, double location, double scale) {
    const double s2 = scale * scale;
    for (double& v : x) {
        const double d = v - location;
        v = -2.0 * d / (d * d + s2);
    }
    return x;
}

arma::vec log_dcauchy_second_derivative(arma::vec x, double location, double scale) {
    const double s2 = scale * scale;
    for (double& v : x) {
        const double d = v - location;
        const double d2 = d * d;
        v = 2.0 * (d2 - s2) / ((d2 + s2) * (d2 + s2));
    }
    return x;
}

void log_prior_gradient(arma::vec& out, const arma::vec& pars, unsigned int num_thresholds,
                        unsigned int num_parameters, double threshold_alpha,
                        double threshold_beta, double interaction_location,
                        double interaction_scale, arma::vec (&buffers)[2]) {
    const arma::uword t = num_thresholds;
    const arma::uword d = num_parameters;
    // The density functions take their vector by value: moving a buffer in and out keeps it.
    arma::vec& thresholds = buffers[0];
    arma::vec& interactions = buffers[1];
    out.zeros(d);
    thresholds = pars.subvec(0, t - 1);
    thresholds =
        log_beta_prime_first_derivative(std::move(thresholds), threshold_alpha, threshold_beta);
    out.subvec(0, t - 1) = thresholds;
    interactions = pars.subvec(t, d - 1);
    interactions = log_dcauchy_first_derivative(std::move(interactions), interaction_location,
                                                interaction_scale);
    out.subvec(t, d - 1) = interactions;
}

arma::vec log_prior_curvature(const arma::vec& thresholds, const arma::vec& interactions,
                              double threshold_alpha, double threshold_beta,
                              double interaction_location, double interaction_scale) {
    return arma::join_cols(
        log_beta_prime_second_derivative(thresholds, threshold_alpha, threshold_beta),
        log_dcauchy_second_derivative(interactions, interaction_location, interaction_scale));
}

double log_prior(const arma::vec& thresholds, const arma::vec& interactions,
                 double threshold_alpha, double threshold_beta, double interaction_location,
                 double interaction_scale) {
    return arma::accu(log_beta_prime(thresholds, threshold_alpha, threshold_beta)) +
           arma::accu(log_dcauchy(interactions, interaction_location, interaction_scale));
}
