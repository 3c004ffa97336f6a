// The chain loop shared by the edge samplers: their prior, settings, records and sweeps.
#include "samplers/edge_chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const double log_two_pi = 1.8378770664093453;

// e^x / (1 + e^x), exponentiating only non-positive numbers.
double logistic(double x) {
    // For x = 800, exp(x) would overflow and give inf / inf, while this form gives 1 / (1 + 0) =
    // 1. At x = -800 the other branch gives 0.
    if (x >= 0.0) {
        return 1.0 / (1.0 + std::exp(-x));
    }
    const double e = std::exp(x);
    return e / (1.0 + e);
}

}  // namespace

// Log prior odds that an edge is present, given how many of the other selectable edges are.
double edge_prior_log_odds(const EdgePrior& prior, unsigned int others_present) {
    if (!prior.beta_bernoulli) {
        // log1p keeps its precision when the probability is tiny and 1 - p would round.
        return std::log(prior.probability) - std::log1p(-prior.probability);
    }
    const double present = static_cast<double>(others_present) + prior.num_fixed_present;
    // The 1 taken off is the edge itself, which counts on neither side. With alpha = beta = 1, 10
    // edges in total, 3 others present and none fixed, absent is 6 and the odds are 4 / 7.
    const double absent = static_cast<double>(prior.num_edges_total) - 1.0 - present;
    return std::log(prior.alpha + present) - std::log(prior.beta + absent);
}

// Presence gains odds by the ratio of the slab's density at zero to the conditional normal's
// density at zero. With even prior odds, variance 1 and a log slab of -0.919, a mean of 0 gives
// 0.5 and a mean of 3 gives logistic(4.5) = 0.989. The variance must be positive.
double edge_inclusion_probability(const EdgePrior& prior, unsigned int others_present,
                                  double log_slab_at_zero, double variance, double mean) {
    const double log_density_at_zero =
        -0.5 * (log_two_pi + std::log(variance)) - 0.5 * mean * mean / variance;
    return logistic(edge_prior_log_odds(prior, others_present) + log_slab_at_zero -
                    log_density_at_zero);
}

// No more batches than iterations, so each batch covers at least one sweep, and at least one
// iteration, so batch() never divides by zero. The minimum starts at 1 and the maximum at 0, so
// the first probability replaces both; an edge never visited keeps them.
InclusionRecord::InclusionRecord(arma::uword num_edges, unsigned int num_batches,
                                 unsigned int num_iterations)
    : num_batches_(std::min(num_batches, std::max(num_iterations, 1u))),
      num_iterations_(std::max(num_iterations, 1u)),
      sum_(num_edges, arma::fill::zeros),
      squares_(num_edges, arma::fill::zeros),
      visits_(num_edges, arma::fill::zeros),
      batch_sum_(num_edges, num_batches_, arma::fill::zeros),
      batch_visits_(num_edges, num_batches_, arma::fill::zeros),
      min_(num_edges, arma::fill::ones),
      max_(num_edges, arma::fill::zeros) {}

arma::uword InclusionRecord::batch(unsigned long t) const {
    // Multiplying before dividing spreads the sweeps evenly: 10 iterations in 3 batches give 4, 3
    // and 3 sweeps. For t below the number of iterations the result is below the number of
    // batches.
    return static_cast<arma::uword>(t * num_batches_ / num_iterations_);
}

// Counts visits per edge because edges with different periods are visited unequally often.
void InclusionRecord::add(arma::uword e, arma::uword batch, double probability) {
    sum_[e] += probability;
    squares_[e] += probability * probability;
    visits_[e] += 1.0;
    batch_sum_(e, batch) += probability;
    batch_visits_(e, batch) += 1.0;
    min_[e] = std::min(min_[e], probability);
    max_[e] = std::max(max_[e], probability);
}

void InclusionRecord::finish(EdgeSelectionResult& result) const {
    result.inclusion = sum_ / visits_;  // NaN for edges never visited
    // An edge with a long period may have no visit in some batch; that entry is then 0 / 0, NaN.
    result.batch_inclusion = batch_sum_ / batch_visits_;
    result.min_probability = min_;
    result.max_probability = max_;
    // Mean square minus squared mean can come out slightly negative by rounding when the
    // probabilities hardly vary, so it is clamped before the root.
    result.sd_probability = arma::sqrt(arma::clamp(
        squares_ / visits_ - result.inclusion % result.inclusion, 0.0, arma::datum::inf));
}

void check_edge_selection_inputs(const arma::mat& precision, const arma::vec& linear,
                                 const EdgeChainSettings& settings) {
    const arma::vec& log_slab_at_zero = settings.log_slab_at_zero;
    const EdgePrior& prior = settings.prior;
    const EdgeSchedule& schedule = settings.schedule;
    const arma::uword E = linear.n_elem;
    // Shapes come first, since the later tests and the samplers index by E.
    if (precision.n_rows != E || precision.n_cols != E || log_slab_at_zero.n_elem != E) {
        throw std::invalid_argument(
            "`precision` must be E x E and `log_slab_at_zero` of length E, E the length of "
            "`linear`.");
    }
    if (!precision.is_finite() || !linear.is_finite() || !log_slab_at_zero.is_finite()) {
        throw std::invalid_argument(
            "`precision`, `linear` and `log_slab_at_zero` must hold finite numbers.");
    }
    if (schedule.start.n_elem != E || schedule.period.n_elem != E ||
        arma::any(schedule.start > 1u)) {
        throw std::invalid_argument(
            "`start` must hold 0 or 1 and `period` a whole number for each edge.");
    }
    if (schedule.max_difference == 0) {
        throw std::invalid_argument("`max_difference` must be at least 1.");
    }
    // The total must cover the E edges and the fixed ones, so the absent count in
    // edge_prior_log_odds() cannot fall below 0. The fixed probability excludes 0 and 1, where the
    // log odds are infinite; NaN fails these comparisons too.
    const bool prior_ok =
        prior.beta_bernoulli
            ? (prior.alpha > 0.0 && prior.beta > 0.0 && std::isfinite(prior.alpha) &&
               std::isfinite(prior.beta) &&
               prior.num_edges_total >= E + prior.num_fixed_present)
            : (prior.probability > 0.0 && prior.probability < 1.0);
    if (!prior_ok) {
        throw std::invalid_argument("The edge prior's values are out of range.");
    }
    if (settings.num_batches == 0) {
        throw std::invalid_argument("`num_batches` must be at least 1.");
    }
}

// Runs the warm-up and the kept sweeps through the same updates; only the `kept` flag tells them
// apart.
void run_edge_chain(EdgeUpdate& update, const arma::Col<unsigned int>& period,
                    unsigned int num_warmup, unsigned int num_iterations,
                    InclusionRecord& record, ChainGuard* guard) {
    const arma::uword E = period.n_elem;
    const unsigned long total = static_cast<unsigned long>(num_warmup) + num_iterations;
    for (unsigned long sweep = 0; sweep < total; ++sweep) {
        // Looking for a stop every 16 sweeps keeps its cost low. Without a guard R is asked
        // directly, which is allowed on its main thread only, so chains on other threads must pass
        // a guard.
        if (sweep % 16 == 0) {
            if (guard == nullptr) {
                Rcpp::checkUserInterrupt();
            } else if (!guard->proceed()) {
                throw ChainStopped();
            }
        }
        update.begin_sweep(sweep);
        const bool kept = sweep >= num_warmup;
        // Kept sweeps are numbered from 0 for the batches. The 0 given during warm-up is a filler
        // that goes with kept = false.
        const EdgeVisitRecord at{record, kept, kept ? record.batch(sweep - num_warmup) : 0};
        for (arma::uword e = 0; e < E; ++e) {
            const unsigned int every = period[e];
            // Testing for 0 first avoids a remainder by zero and leaves such edges unvisited by
            // this loop. Adding e staggers the visits: with period 3, edge 0 has sweeps 0, 3, 6
            // and edge 1 has sweeps 2, 5, 8.
            if (every == 0 || (sweep + e) % every != 0) continue;
            update.visit(e, at);
        }
        update.end_sweep(kept);
    }
}

Rcpp::List edge_selection_list(const EdgeSelectionResult& result) {
    return Rcpp::List::create(Rcpp::Named("inclusion") = result.inclusion,
                              Rcpp::Named("batch_inclusion") = result.batch_inclusion,
                              Rcpp::Named("min_probability") = result.min_probability,
                              Rcpp::Named("max_probability") = result.max_probability,
                              Rcpp::Named("sd_probability") = result.sd_probability,
                              Rcpp::Named("absent_weight") = result.absent_weight,
                              Rcpp::Named("final_state") = result.final_state,
                              Rcpp::Named("toggles") = result.toggles,
                              Rcpp::Named("rebases") = result.rebases);
}
