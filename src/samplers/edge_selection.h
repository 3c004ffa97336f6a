// Gibbs sampler over edge indicators under a Gaussian approximation of the interactions' posterior.
#ifndef PELMORA_SAMPLERS_EDGE_SELECTION_H
#define PELMORA_SAMPLERS_EDGE_SELECTION_H

#include <RcppArmadillo.h>

// Prior on the edge indicators: independent Bernoulli(probability), or beta-Bernoulli(a, b)
// on the number of edges (exchangeable indicators). The sampler may run over a subset of the
// model's edges with the others held: `num_fixed_present` of them present, `num_edges_total`
// edges in all, which the beta-Bernoulli counts need.
struct EdgePrior {
    bool beta_bernoulli;
    double probability;
    double alpha;
    double beta;
    unsigned int num_fixed_present;
    unsigned int num_edges_total;
};

// What one chain reports, per edge: Rao-Blackwellised inclusion probabilities averaged over the
// kept sweeps and over `num_batches` consecutive batches of them (for Monte Carlo errors), the
// smallest and largest conditional probability met in the kept sweeps (which edges are
// decided), and the mean over kept sweeps of Z_A mu_A (zero for present edges), from which the
// model-averaged means of every parameter follow linearly.
struct EdgeSelectionResult {
    arma::vec inclusion;
    arma::mat batch_inclusion;
    arma::vec min_probability;
    arma::vec max_probability;
    arma::vec absent_weight;
    arma::vec final_state;
    double toggles;
};

// `covariance` and `mean`: the Gaussian approximation of the interactions' posterior under
// the full graph; `log_slab_at_zero`: per edge, the slab's log density at zero plus any
// correction of the Gaussian density at zero. Sweeps visit the edges in order, each drawing one
// uniform; the chain starts from the full graph.
EdgeSelectionResult edge_selection_gibbs(const arma::mat& covariance, const arma::vec& mean,
                                         const arma::vec& log_slab_at_zero,
                                         const EdgePrior& prior, unsigned int num_iterations,
                                         unsigned int num_warmup, unsigned int num_batches);

// The R-facing form: list "inclusion", "batch_inclusion", "min_probability",
// "max_probability", "absent_weight", "final_state", "toggles".
Rcpp::List cpp_edge_selection(const arma::mat& covariance, const arma::vec& mean,
                              const arma::vec& log_slab_at_zero, bool beta_bernoulli,
                              double probability, double alpha, double beta,
                              unsigned int num_fixed_present, unsigned int num_edges_total,
                              unsigned int num_iterations, unsigned int num_warmup,
                              unsigned int num_batches);

#endif
