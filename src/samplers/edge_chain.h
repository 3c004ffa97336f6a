// The chain loop shared by the edge samplers: their prior, settings, records and sweeps.
#ifndef PELMORA_SAMPLERS_EDGE_CHAIN_H
#define PELMORA_SAMPLERS_EDGE_CHAIN_H

#include "samplers/chain_stream.h"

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

// Log prior odds of an edge being present given the other indicators (`others_present` among
// the sampled edges; the held ones are added here).
double edge_prior_log_odds(const EdgePrior& prior, unsigned int others_present);

// Probability that an edge is present given the other indicators (`others_present` of the
// sampled edges) and the law N(mean, variance) of its interaction given the rest, against
// the slab's log density at zero: prior odds times slab(0) / N(0; mean, variance).
double edge_inclusion_probability(const EdgePrior& prior, unsigned int others_present,
                                  double log_slab_at_zero, double variance, double mean);

// Where a chain starts and which edges a sweep visits: `start` (0/1 per edge); edge e is
// visited in sweep s (counted from 0, warm-up included) when period[e] > 0 and
// (s + e) % period[e] == 0, so period 0 holds an edge at its start; `max_difference` bounds
// the number of edges on which the graph may differ from the one the sampler's dense state
// was last built for.
struct EdgeSchedule {
    arma::Col<unsigned int> start;
    arma::Col<unsigned int> period;
    unsigned int max_difference;
};

// What a chain needs besides the Gaussian approximation: `log_slab_at_zero`, per edge, the
// slab's log density at zero plus any correction of the Gaussian density at zero; the edge
// prior; the schedule; the kept and warm-up sweeps and the batches of the kept ones.
struct EdgeChainSettings {
    arma::vec log_slab_at_zero;
    EdgePrior prior;
    EdgeSchedule schedule;
    unsigned int num_iterations;
    unsigned int num_warmup;
    unsigned int num_batches;
};

// Throws std::invalid_argument unless the sizes agree, the numbers are finite, `start` holds
// 0/1, `max_difference` and `num_batches` are positive and the prior's values are in range.
void check_edge_selection_inputs(const arma::mat& precision, const arma::vec& linear,
                                 const EdgeChainSettings& settings);

// What one chain reports, per edge: Rao-Blackwellised inclusion probabilities averaged over
// the visits in kept sweeps and over `num_batches` consecutive batches of the kept sweeps (for
// Monte Carlo errors; NaN for an edge without visits there), the smallest and largest
// conditional probability met in them (which edges are decided) and their standard deviation
// (how many visits an edge's average needs), and the mean over kept sweeps
// of (Sigma_AA^-1 mu_A)_e for the absent set A (zero while e is present), from which the
// model-averaged means of every parameter follow linearly.
struct EdgeSelectionResult {
    arma::vec inclusion;
    arma::mat batch_inclusion;
    arma::vec min_probability;
    arma::vec max_probability;
    arma::vec sd_probability;
    arma::vec absent_weight;
    arma::vec final_state;
    double toggles;
    double rebases;
};

// The running sums behind the inclusion probabilities of an EdgeSelectionResult: the
// conditional probabilities met at the visits in kept sweeps, in all and per batch.
class InclusionRecord {
public:
    InclusionRecord(arma::uword num_edges, unsigned int num_batches,
                    unsigned int num_iterations);
    // The batch of kept sweep t (counted from 0 after the warm-up).
    arma::uword batch(unsigned long t) const;
    void add(arma::uword e, arma::uword batch, double probability);
    // Fills inclusion, batch_inclusion, min_probability, max_probability and sd_probability.
    void finish(EdgeSelectionResult& result) const;

private:
    unsigned int num_batches_;
    unsigned int num_iterations_;
    arma::vec sum_;
    arma::vec squares_;
    arma::vec visits_;
    arma::mat batch_sum_;
    arma::mat batch_visits_;
    arma::vec min_;
    arma::vec max_;
};

// Where a visit falls: whether its sweep is kept, and in which batch; `add` records a
// conditional inclusion probability met there (nothing in warm-up sweeps).
struct EdgeVisitRecord {
    InclusionRecord& record;
    bool kept;
    arma::uword batch;
    void add(arma::uword e, double probability) const {
        if (kept) record.add(e, batch, probability);
    }
};

// What a sampler does at the steps of the chain loop: before each sweep, at each visit of an
// edge, after each sweep.
class EdgeUpdate {
public:
    virtual ~EdgeUpdate() = default;
    virtual void begin_sweep(unsigned long sweep) { (void)sweep; }
    virtual void visit(arma::uword e, const EdgeVisitRecord& at) = 0;
    virtual void end_sweep(bool kept) { (void)kept; }
};

// Runs `num_warmup` and then `num_iterations` sweeps; a sweep visits edge e when period[e] > 0
// and (sweep + e) % period[e] == 0, in the order of the edges. Every 16 sweeps it checks for a
// user interrupt or, given a `guard`, asks it and throws ChainStopped when told to stop.
void run_edge_chain(EdgeUpdate& update, const arma::Col<unsigned int>& period,
                    unsigned int num_warmup, unsigned int num_iterations,
                    InclusionRecord& record, ChainGuard* guard = nullptr);

// A result as R receives it: list "inclusion", "batch_inclusion", "min_probability",
// "max_probability", "sd_probability", "absent_weight", "final_state", "toggles", "rebases".
Rcpp::List edge_selection_list(const EdgeSelectionResult& result);

#endif
