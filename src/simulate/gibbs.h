// Gibbs simulation of ordinal MRF data from threshold and interaction matrices.
#ifndef PELMORA_SIMULATE_GIBBS_H
#define PELMORA_SIMULATE_GIBBS_H

#include <RcppArmadillo.h>

// Uniform category in 0 ... K - 1 from one uniform draw.
int sample_index(unsigned int K);

// Draws a category from the full conditional with rest score `rest` and thresholds
// thresholds[0], thresholds[stride], ... (K - 1 of them), consuming one uniform;
// `weights` needs room for K entries.
unsigned int draw_category(const double* thresholds, arma::uword stride, double rest,
                           unsigned int K, double* weights);

// Moves one observation `num_sweeps` systematic-scan sweeps.
arma::rowvec gibbs_single_draw(const arma::mat& threshold_matrix,
                               const arma::mat& interaction_matrix,
                               const arma::Col<unsigned int>& num_categories, arma::rowvec x,
                               unsigned int num_variables, unsigned int num_sweeps);

// Same, reusing a caller-owned buffer (at least max K entries) across calls.
arma::rowvec gibbs_single_draw(const arma::mat& threshold_matrix,
                               const arma::mat& interaction_matrix,
                               const arma::Col<unsigned int>& num_categories, arma::rowvec x,
                               unsigned int num_variables, unsigned int num_sweeps,
                               std::vector<double>& weights);

Rcpp::List cpp_gibbs_sampler_omrf(const arma::mat& threshold_matrix,
                                  const arma::mat& interaction_matrix,
                                  const arma::Col<unsigned int>& num_categories,
                                  const unsigned int& num_observations,
                                  const unsigned int& num_variables,
                                  const unsigned int& num_iterations,
                                  Rcpp::Nullable<arma::Mat<int> > initial_state,
                                  bool keep_iterations);

#endif
