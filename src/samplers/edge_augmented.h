// Gibbs sampler over edge indicators and the present interactions, for networks with many pairs.
#ifndef PELMORA_SAMPLERS_EDGE_AUGMENTED_H
#define PELMORA_SAMPLERS_EDGE_AUGMENTED_H

#include "samplers/edge_chain.h"

#include <RcppArmadillo.h>

// The same posterior over graphs as edge_selection_gibbs, sampled jointly with the present
// interactions theta_F (theta_A = 0): a visit of edge e draws its indicator with theta_e
// integrated out given the other interactions, then theta_e from its conditional when
// present. A visit costs O(1) and each change of theta O(E), against O(k^2) per visit of the
// sampler over indicators alone, whose k (the edges in doubt) grows with E; its conditionals
// also condition on the other interactions, so it mixes more slowly where they are strongly
// correlated. Each visit draws one uniform, then one normal when the edge is present; an
// edge with period 0 keeps its indicator, and when present its interaction is drawn (one
// normal) every 8 sweeps. `absent_weight` reports Q (mu - theta-bar), theta-bar the
// Rao-Blackwellised posterior means of the interactions (P(present) m_e at each visit),
// which enters the model-averaged means as (Sigma_AA^-1 mu_A) does for the other sampler;
// `rebases` is 0.
EdgeSelectionResult edge_augmented_gibbs(const arma::mat& precision, const arma::vec& linear,
                                         const arma::vec& mean,
                                         const EdgeChainSettings& settings);

// An edge whose indicator is held (period 0) and present still has its interaction drawn every
// this many sweeps: a value never drawn again would condition the other edges on it.
const unsigned int held_edge_period = 8;

// Sweeps between two recomputations of the residual from theta, against the rounding of its
// updates; each costs one product with Q.
const unsigned long sweeps_per_residual = 1000;

// residual = Q theta - h, h = Q mu.
void compute_residual(const arma::mat& precision, const arma::vec& linear,
                      const arma::vec& theta, arma::vec& residual);

// What the samplers of indicators with their interactions add to an edge update: the
// Rao-Blackwellised absent weight, the final graph and the number of toggles.
class JointEdgeUpdate : public EdgeUpdate {
public:
    virtual arma::vec absent_weight() const = 0;
    virtual const arma::uvec& present() const = 0;
    virtual double toggles() const = 0;
};

// Q (mu - theta-bar) for h = Q mu, theta-bar the Rao-Blackwellised means sums / visits (theta
// where an edge had no kept visit).
arma::vec rao_blackwell_absent_weight(const arma::mat& precision, const arma::vec& linear,
                                      const arma::vec& theta, const arma::vec& sums,
                                      const arma::vec& visits);

// The chain of a joint sampler, a held edge's interaction redrawn every `held_edge_period`
// sweeps, and its result (`rebases` 0).
EdgeSelectionResult run_joint_chain(JointEdgeUpdate& update, const EdgeChainSettings& settings,
                                    ChainGuard* guard = nullptr);

// The R-facing form, with the list of cpp_edge_selection (`max_difference` unused).
Rcpp::List cpp_edge_augmented(const arma::mat& precision, const arma::vec& linear,
                              const arma::vec& mean, const EdgeChainSettings& settings);

#endif
