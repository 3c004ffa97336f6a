// .Call wrappers of edge selection: the Gibbs samplers over edge indicators.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "samplers/kernel.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// log_slab_at_zero through period, converted in order: how both routines end (the schedule's
// bound is the indicator sampler's last argument).
EdgeChainSettings chain_settings(SEXP log_slab_at_zero, SEXP beta_bernoulli, SEXP probability,
                                 SEXP alpha, SEXP beta, SEXP num_fixed_present,
                                 SEXP num_edges_total, SEXP num_iterations, SEXP num_warmup,
                                 SEXP num_batches, SEXP start, SEXP period) {
    // Filled field by field in the order of the parameters, so when several arguments are bad, the
    // first one in that order raises the error.
    EdgeChainSettings settings;
    settings.log_slab_at_zero = Rcpp::as<arma::vec>(log_slab_at_zero);
    // The flag and all three prior numbers are read whatever the flag says, so R must supply
    // convertible values for the probability, alpha and beta in either case.
    settings.prior.beta_bernoulli = bool_arg(beta_bernoulli);
    settings.prior.probability = double_arg(probability);
    settings.prior.alpha = double_arg(alpha);
    settings.prior.beta = double_arg(beta);
    settings.prior.num_fixed_present = unsigned_arg(num_fixed_present, "num_fixed_present");
    settings.prior.num_edges_total = unsigned_arg(num_edges_total, "num_edges_total");
    settings.num_iterations = unsigned_arg(num_iterations, "num_iterations");
    settings.num_warmup = unsigned_arg(num_warmup, "num_warmup");
    settings.num_batches = unsigned_arg(num_batches, "num_batches");
    // The start and period vectors are converted independently; their lengths are not compared
    // with each other or with the number of edges here.
    settings.schedule.start = unsigned_vector_arg(start, "start");
    settings.schedule.period = unsigned_vector_arg(period, "period");
    // Two of the indicator samplers' R signatures share no such bound, so callers without one keep
    // the value 1. The edge selection routine overwrites it after this function returns.
    settings.schedule.max_difference = 1;
    return settings;
}

// Pairs of 32-bit halves (as doubles) into 64-bit seeds.
std::vector<std::uint64_t> chain_seeds(SEXP seeds) {
    // The halves arrive as doubles because R's integers are signed 32-bit and cannot hold values
    // up to 4294967295, while a double holds each of them exactly.
    const arma::vec halves = Rcpp::as<arma::vec>(seeds);
    // An empty vector would give no chains and an odd length would leave a high half without its
    // low half, so both are refused. Four numbers give two seeds.
    if (halves.n_elem == 0 || halves.n_elem % 2 != 0) {
        throw std::invalid_argument("`seeds` must hold two numbers per chain.");
    }
    std::vector<std::uint64_t> result(halves.n_elem / 2);
    for (std::size_t c = 0; c < result.size(); ++c) {
        // Chain c owns elements 2c and 2c + 1, high half first: chain 1 reads elements 2 and 3.
        const double high = halves[2 * c];
        const double low = halves[2 * c + 1];
        // The range has to be tested before the casts below, since converting a negative or too
        // large double to an unsigned integer is undefined. NaN fails the comparisons and is
        // refused too. The floor tests reject fractions such as 1.5, which a cast would silently
        // truncate.
        const bool ok = high >= 0.0 && high < 4294967296.0 && low >= 0.0 &&
                        low < 4294967296.0 && high == std::floor(high) && low == std::floor(low);
        if (!ok) {
            throw std::invalid_argument("`seeds` must hold whole numbers in [0, 2^32).");
        }
        // Shifting moves the high half into the upper 32 bits, and the low half, being below 2^32,
        // fills the lower bits without overlap. A high of 1 and a low of 5 give 4294967296 + 5 =
        // 4294967301.
        result[c] = (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
    }
    return result;
}

}  // namespace

// The only routine here that takes the schedule's bound from R; it has no mean argument.
extern "C" SEXP _pelmora_cpp_edge_selection(SEXP precision, SEXP linear, SEXP log_slab_at_zero,
                                            SEXP beta_bernoulli, SEXP probability, SEXP alpha,
                                            SEXP beta, SEXP num_fixed_present,
                                            SEXP num_edges_total, SEXP num_iterations,
                                            SEXP num_warmup, SEXP num_batches, SEXP start,
                                            SEXP period, SEXP max_difference) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    // Not const, unlike in the routines below, because one field is still to be replaced.
    EdgeChainSettings settings = chain_settings(
        log_slab_at_zero, beta_bernoulli, probability, alpha, beta, num_fixed_present,
        num_edges_total, num_iterations, num_warmup, num_batches, start, period);
    // Must come after chain_settings, which has set the bound to 1, and before the sampler reads
    // the settings.
    settings.schedule.max_difference = unsigned_arg(max_difference, "max_difference");
    return scope.keep(cpp_edge_selection(precision_, linear_, settings));
    END_RCPP
}

// Adds the mean as a third input next to the precision and linear term, and runs with the
// schedule's bound left at 1.
extern "C" SEXP _pelmora_cpp_edge_augmented(SEXP precision, SEXP linear, SEXP mean,
                                            SEXP log_slab_at_zero, SEXP beta_bernoulli,
                                            SEXP probability, SEXP alpha, SEXP beta,
                                            SEXP num_fixed_present, SEXP num_edges_total,
                                            SEXP num_iterations, SEXP num_warmup,
                                            SEXP num_batches, SEXP start, SEXP period) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    VecArg mean_(mean);
    const EdgeChainSettings settings = chain_settings(
        log_slab_at_zero, beta_bernoulli, probability, alpha, beta, num_fixed_present,
        num_edges_total, num_iterations, num_warmup, num_batches, start, period);
    return scope.keep(cpp_edge_augmented(precision_, linear_, mean_, settings));
    END_RCPP
}

// Extends the augmented routine's arguments with three tuning values, placed between the mean and
// the shared settings.
extern "C" SEXP _pelmora_cpp_edge_blocked(SEXP precision, SEXP linear, SEXP mean,
                                          SEXP max_block, SEXP threshold, SEXP relaxation,
                                          SEXP log_slab_at_zero, SEXP beta_bernoulli,
                                          SEXP probability, SEXP alpha, SEXP beta,
                                          SEXP num_fixed_present, SEXP num_edges_total,
                                          SEXP num_iterations, SEXP num_warmup,
                                          SEXP num_batches, SEXP start, SEXP period) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    VecArg mean_(mean);
    // The three tuning values are converted before the shared settings, and their ranges are not
    // tested in this function.
    const unsigned int max_block_ = unsigned_arg(max_block, "max_block");
    const double threshold_ = double_arg(threshold);
    const double relaxation_ = double_arg(relaxation);
    const EdgeChainSettings settings = chain_settings(
        log_slab_at_zero, beta_bernoulli, probability, alpha, beta, num_fixed_present,
        num_edges_total, num_iterations, num_warmup, num_batches, start, period);
    return scope.keep(cpp_edge_blocked(precision_, linear_, mean_, max_block_, threshold_,
                                       relaxation_, settings));
    END_RCPP
}

// `seeds`: two numbers in [0, 2^32) per chain, the high and low halves of its stream's seed.
extern "C" SEXP _pelmora_cpp_edge_blocked_chains(
    SEXP precision, SEXP linear, SEXP mean, SEXP max_block, SEXP threshold, SEXP relaxation,
    SEXP log_slab_at_zero, SEXP beta_bernoulli, SEXP probability, SEXP alpha, SEXP beta,
    SEXP num_fixed_present, SEXP num_edges_total, SEXP num_iterations, SEXP num_warmup,
    SEXP num_batches, SEXP start, SEXP period, SEXP seeds, SEXP threads) {
    BEGIN_RCPP
    RoutineScope scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    VecArg mean_(mean);
    const unsigned int max_block_ = unsigned_arg(max_block, "max_block");
    const double threshold_ = double_arg(threshold);
    const double relaxation_ = double_arg(relaxation);
    // One settings object serves all the chains, so they share the prior, the lengths and the
    // schedule; the seeds are the per-chain input.
    const EdgeChainSettings settings = chain_settings(
        log_slab_at_zero, beta_bernoulli, probability, alpha, beta, num_fixed_present,
        num_edges_total, num_iterations, num_warmup, num_batches, start, period);
    // The length of this vector is half that of `seeds`, and no separate chain count is passed to
    // the sampler.
    const std::vector<std::uint64_t> seeds_ = chain_seeds(seeds);
    // Read as a signed int, unlike the counts above, and forwarded without a range test here.
    const int threads_ = int_arg(threads);
    return scope.keep(cpp_edge_blocked_chains(precision_, linear_, mean_, max_block_,
                                              threshold_, relaxation_, settings, seeds_,
                                              threads_));
    END_RCPP
}
