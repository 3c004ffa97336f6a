// Gibbs sampler over blocks of correlated edges: a block's indicators and interactions drawn jointly.
#ifndef PELMORA_SAMPLERS_EDGE_BLOCKED_H
#define PELMORA_SAMPLERS_EDGE_BLOCKED_H

#include "samplers/edge_chain.h"

#include <RcppArmadillo.h>

#include <cstdint>
#include <vector>

// The same posterior over graphs as edge_augmented_gibbs, with the edges partitioned into
// blocks: `block` gives each edge a block number (from 1); the members of a block share their
// period, and a held edge (period 0) is alone in its block. A block is visited at its first
// member's turn: its indicators are drawn with its interactions integrated out given the
// other interactions, weighing its 2^b graphs, then its present interactions jointly. Two
// edges whose interactions are strongly correlated given the rest (one explains what the
// other would) move between "this one" and "that one" in one step, which single-edge visits
// do only through a graph without both or with both, each improbable. Each member's inclusion
// probability is recorded at each visit, marginal over the block's graphs. Each visit draws
// one uniform, then one normal per present member; a held edge is treated as by
// edge_augmented_gibbs. Blocks hold at most `max_edge_block` edges. `relaxation` in (-1, 0]:
// a block whose graph stays is drawn over-relaxed, theta' = c + relaxation (theta - c) +
// sqrt(1 - relaxation^2) x (a draw of its conditional law around c); 0 draws afresh.
const unsigned int max_edge_block = 6;

EdgeSelectionResult edge_blocked_gibbs(const arma::mat& precision, const arma::vec& linear,
                                       const arma::vec& mean,
                                       const arma::Col<unsigned int>& block, double relaxation,
                                       const EdgeChainSettings& settings);

// Chains of edge_blocked_gibbs on up to `threads` threads, chain c with its own stream from
// seeds[c] (ChainStream), so that each chain's result depends on its seed alone, not on the
// number of threads. R's main thread looks at the interrupt key while the chains run; an
// interrupt raises an R interrupt once all have stopped, a failed chain its error.
std::vector<EdgeSelectionResult> edge_blocked_chains(const arma::mat& precision,
                                                     const arma::vec& linear,
                                                     const arma::vec& mean,
                                                     const arma::Col<unsigned int>& block,
                                                     double relaxation,
                                                     const EdgeChainSettings& settings,
                                                     const std::vector<std::uint64_t>& seeds,
                                                     int threads);

// Blocks of the edges with equal positive periods whose interactions' partial correlation
// (from `precision`) is at least `threshold` in absolute value: pairs are joined strongest
// first while the joined block holds at most `max_block` edges. Block numbers from 1, in the
// order of each block's first edge; a held edge (period 0) is alone.
arma::Col<unsigned int> correlated_blocks(const arma::mat& precision,
                                          const arma::Col<unsigned int>& period,
                                          unsigned int max_block, double threshold);

// The R-facing form: the blocks of correlated_blocks(), and the list of cpp_edge_selection
// with "block" (`max_difference` unused).
Rcpp::List cpp_edge_blocked(const arma::mat& precision, const arma::vec& linear,
                            const arma::vec& mean, unsigned int max_block, double threshold,
                            double relaxation, const EdgeChainSettings& settings);

// The R-facing form of edge_blocked_chains(): list "chains" (one list of cpp_edge_selection
// each, `max_difference` unused) and "block".
Rcpp::List cpp_edge_blocked_chains(const arma::mat& precision, const arma::vec& linear,
                                   const arma::vec& mean, unsigned int max_block,
                                   double threshold, double relaxation,
                                   const EdgeChainSettings& settings,
                                   const std::vector<std::uint64_t>& seeds, int threads);

#endif
