// .Call wrappers of edge selection: the Gibbs samplers over edge indicators.
#include "exports/boundary.h"
#include "exports/routines.h"
#include "samplers/kernel.h"

extern "C" SEXP _pelmora_cpp_edge_selection(SEXP precision, SEXP linear, SEXP log_slab_at_zero,
                                            SEXP beta_bernoulli, SEXP probability, SEXP alpha,
                                            SEXP beta, SEXP num_fixed_present,
                                            SEXP num_edges_total, SEXP num_iterations,
                                            SEXP num_warmup, SEXP num_batches, SEXP start,
                                            SEXP period, SEXP max_difference) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    VecArg slab(log_slab_at_zero);
    const bool beta_bernoulli_ = bool_arg(beta_bernoulli);
    const double probability_ = double_arg(probability);
    const double alpha_ = double_arg(alpha);
    const double beta_ = double_arg(beta);
    const unsigned int fixed_present = unsigned_arg(num_fixed_present, "num_fixed_present");
    const unsigned int edges_total = unsigned_arg(num_edges_total, "num_edges_total");
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const unsigned int batches = unsigned_arg(num_batches, "num_batches");
    const arma::Col<unsigned int> start_ = unsigned_vector_arg(start, "start");
    const arma::Col<unsigned int> period_ = unsigned_vector_arg(period, "period");
    const unsigned int bound = unsigned_arg(max_difference, "max_difference");
    return cpp_edge_selection(precision_, linear_, slab, beta_bernoulli_, probability_, alpha_,
                              beta_, fixed_present, edges_total, iterations, warmup, batches,
                              start_, period_, bound);
    END_RCPP
}

extern "C" SEXP _pelmora_cpp_edge_augmented(SEXP precision, SEXP linear, SEXP mean,
                                            SEXP log_slab_at_zero, SEXP beta_bernoulli,
                                            SEXP probability, SEXP alpha, SEXP beta,
                                            SEXP num_fixed_present, SEXP num_edges_total,
                                            SEXP num_iterations, SEXP num_warmup,
                                            SEXP num_batches, SEXP start, SEXP period) {
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    MatArg precision_(precision);
    VecArg linear_(linear);
    VecArg mean_(mean);
    VecArg slab(log_slab_at_zero);
    const bool beta_bernoulli_ = bool_arg(beta_bernoulli);
    const double probability_ = double_arg(probability);
    const double alpha_ = double_arg(alpha);
    const double beta_ = double_arg(beta);
    const unsigned int fixed_present = unsigned_arg(num_fixed_present, "num_fixed_present");
    const unsigned int edges_total = unsigned_arg(num_edges_total, "num_edges_total");
    const unsigned int iterations = unsigned_arg(num_iterations, "num_iterations");
    const unsigned int warmup = unsigned_arg(num_warmup, "num_warmup");
    const unsigned int batches = unsigned_arg(num_batches, "num_batches");
    const arma::Col<unsigned int> start_ = unsigned_vector_arg(start, "start");
    const arma::Col<unsigned int> period_ = unsigned_vector_arg(period, "period");
    return cpp_edge_augmented(precision_, linear_, mean_, slab, beta_bernoulli_, probability_,
                              alpha_, beta_, fixed_present, edges_total, iterations, warmup,
                              batches, start_, period_);
    END_RCPP
}
