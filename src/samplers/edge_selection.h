// Gibbs sampler over edge indicators under a Gaussian approximation of the interactions' posterior.
#ifndef PELMORA_SAMPLERS_EDGE_SELECTION_H
#define PELMORA_SAMPLERS_EDGE_SELECTION_H

#include "samplers/edge_chain.h"

#include <RcppArmadillo.h>

// `precision` and `linear`: Q = Sigma^-1 and Q mu of the Gaussian approximation N(mu, Sigma) of
// the interactions' posterior under the full graph. Each interaction is integrated out: a
// visit of edge e draws its indicator from its law given the other indicators alone (through
// a SweptGraph). Each visit draws one uniform.
EdgeSelectionResult edge_selection_gibbs(const arma::mat& precision, const arma::vec& linear,
                                         const EdgeChainSettings& settings);

// The R-facing form.
Rcpp::List cpp_edge_selection(const arma::mat& precision, const arma::vec& linear,
                              const EdgeChainSettings& settings);

#endif
