// The record every sampler gradient routine returns: log-posterior gradient and normaliser term.
#ifndef PELMORA_MODEL_GRADIENT_RESULT_H
#define PELMORA_MODEL_GRADIENT_RESULT_H

#include <RcppArmadillo.h>

// Lives with the model core so that both the Monte-Carlo estimators and the samplers
// reach it without one depending on the other.
struct GradientResult {
    arma::vec gradient;          // gradient of the log posterior, `pars` layout
    double log_normalizer_term;  // what the acceptance ratio needs from the normalisers
};

#endif
