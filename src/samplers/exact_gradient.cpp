// Exact log-posterior gradient and log normaliser by summation over listed response patterns.
#include "samplers/exact_gradient.h"
#include "model/model.h"

#include <cmath>
#include <stdexcept>

// By-value form for callers that keep no result between calls. It forwards to the in-place
// overload below, so each call builds a new gradient vector, while the pattern-long scratch still
// comes from the caller's workspace.
GradientResult compute_exact_gradient(const arma::mat& pattern_stats, const arma::vec& suff_stats,
                                      const arma::vec& pars, unsigned int num_thresholds,
                                      unsigned int num_observations, unsigned int num_parameters,
                                      bool log_scale, double threshold_alpha,
                                      double threshold_beta, double interaction_location,
                                      double interaction_scale,
                                      ExactGradientWorkspace& workspace) {
    GradientResult result;
    compute_exact_gradient(result, pattern_stats, suff_stats, pars, num_thresholds,
                           num_observations, num_parameters, log_scale, threshold_alpha,
                           threshold_beta, interaction_location, interaction_scale, workspace);
    return result;
}

void compute_exact_gradient(GradientResult& result, const arma::mat& pattern_stats,
                            const arma::vec& suff_stats, const arma::vec& pars,
                            unsigned int num_thresholds, unsigned int num_observations,
                            unsigned int num_parameters, bool log_scale, double threshold_alpha,
                            double threshold_beta, double interaction_location,
                            double interaction_scale, ExactGradientWorkspace& workspace) {
    const unsigned int T = num_thresholds;
    const unsigned int d = num_parameters;
    // The prior derivatives must be in the gradient first, because the later steps only add to it
    // or subtract from it.
    log_prior_gradient(result.gradient, pars, T, d, threshold_alpha, threshold_beta,
                       interaction_location, interaction_scale, workspace.prior_gradient);

    // Scores, then probabilities, in the workspace: no pattern-long temporary per call.
    arma::vec& scores = workspace.pattern_scores;
    scores = pattern_stats * pars;
    // Subtracting the largest score keeps exp() from overflowing: the top pattern contributes
    // exactly 1, so for finite scores the total is at least 1. Scores 1000 and 998 become 1 and
    // 0.135, total 1.135, and log Z = 1000 + log(1.135) = 1000.127.
    const double shift = scores.max();
    double total = 0.0;
    double* score = scores.memptr();
    const arma::uword num_patterns = scores.n_elem;
    for (arma::uword r = 0; r < num_patterns; ++r) {
        score[r] = std::exp(score[r] - shift);
        total += score[r];
    }
    scores *= 1.0 / total;

    const double n = static_cast<double>(num_observations);
    double normalizer = (std::log(total) + shift) * n;
    if (!log_scale) {
        normalizer = std::exp(normalizer);
    }
    result.log_normalizer_term = normalizer;

    result.gradient += suff_stats;
    // gemv gets bare pointers and checks nothing. It writes one gradient entry per column of
    // pattern_stats, so a column count other than d has to stop here.
    if (pattern_stats.n_cols != d) {
        throw std::logic_error(arma::arma_incompat_size_string(
            pattern_stats.n_cols, pattern_stats.n_rows, d, 1, "matrix multiplication"));
    }
    // gradient -= n * pattern_stats' * probabilities, straight into the gradient.
    const char trans = 'T';
    const arma::blas_int rows = static_cast<arma::blas_int>(pattern_stats.n_rows);
    const arma::blas_int cols = static_cast<arma::blas_int>(pattern_stats.n_cols);
    const arma::blas_int one = 1;
    // gemv computes alpha * A' * x + beta * y, and beta = 1 keeps the prior and suff_stats already
    // in the gradient. With n = 10 and a statistic equal to 0 or 1 with probabilities 0.25 and
    // 0.75, it subtracts 7.5.
    const double alpha = -n;
    const double beta = 1.0;
    arma::blas::gemv<double>(&trans, &rows, &cols, &alpha, pattern_stats.memptr(), &rows,
                             scores.memptr(), &one, &beta, result.gradient.memptr(), &one);
}
