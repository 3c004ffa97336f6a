// Monte-Carlo estimate of the full-likelihood log-posterior Hessian.
#include "montecarlo/hessian.h"
#include "montecarlo/auxiliary.h"
#include "montecarlo/layout.h"
#include "model/model.h"

#include <algorithm>

namespace {

// Draws are collected in blocks so that the second moments are one BLAS rank-k update
// per block instead of d(d+1)/2 scalar products per draw.
const unsigned int block_rows = 64;

// moments (lower triangle) += scale * block(0:rows-1, :)' * block(0:rows-1, :).
void add_block_moments(arma::mat& moments, const arma::mat& block, arma::uword rows,
                       double scale) {
    // Reached when the number of draws is a multiple of the block size, or zero, and the final
    // flush has nothing left.
    if (rows == 0) {
        return;
    }
    const char uplo = 'L';
    const char trans = 'T';
    const arma::blas_int n = static_cast<arma::blas_int>(moments.n_rows);
    const arma::blas_int k = static_cast<arma::blas_int>(rows);
    // The stride is the allocated row count of the block, not the number of filled rows, because
    // columns stay that far apart even when the last block is partly filled.
    const arma::blas_int lda = static_cast<arma::blas_int>(block.n_rows);
    // A factor of 1 keeps the moments of earlier blocks; 0 would discard them.
    const double beta = 1.0;
    arma::blas::syrk<double>(&uplo, &trans, &n, &k, &scale, block.memptr(), &lda, &beta,
                             moments.memptr(), &n);
}

}  // namespace

// Uses the identity that the second derivative of the log normaliser is the covariance of the
// statistics. The result is -n times the simulated covariance plus the prior's curvature on the
// diagonal.
arma::mat cpp_compute_mc_hessian(const arma::mat& X, const arma::vec& pars,
                                 const arma::Col<unsigned int>& num_categories,
                                 unsigned int num_aux_samples, unsigned int num_gibbs_sweeps,
                                 double threshold_alpha, double threshold_beta,
                                 double interaction_location, double interaction_scale) {
    const MonteCarloLayout layout = monte_carlo_layout(X, pars, num_categories);
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    const unsigned int p = layout.num_variables;
    const unsigned int T = layout.num_thresholds;
    const unsigned int d = layout.num_parameters;
    AuxiliarySampler sampler;
    prepare_auxiliary_sampler(sampler, pars, num_categories, layout.lower_indices, p,
                              layout.max_thresholds, d, T);

    const double A = static_cast<double>(num_aux_samples);
    arma::vec mean_stats(d, arma::fill::zeros);
    arma::mat moments(d, d, arma::fill::zeros);  // lower triangle: running mean of s s'
    // No more rows than draws are allocated. With 100 draws the block is flushed once at 64, and
    // the remaining 36 are added after the loop.
    arma::mat block(std::min(num_aux_samples, block_rows), d);
    arma::uword filled = 0;
    double* m = mean_stats.memptr();
    const double* s = sampler.stats.memptr();
    for (unsigned int k = 0; k < num_aux_samples; ++k) {
        draw_auxiliary_statistics(sampler, X, num_categories, layout.stat_variable,
                                  layout.stat_category, p, layout.num_observations, T,
                                  num_gibbs_sweeps);
        for (unsigned int t = 0; t < d; ++t) {
            m[t] += s[t] / A;
            block.at(filled, t) = s[t];
        }
        if (++filled == block.n_rows) {
            // Scaled by the total number of draws, not by the block's rows, so that the blocks sum
            // to the overall mean.
            add_block_moments(moments, block, filled, 1.0 / A);
            filled = 0;
        }
    }
    add_block_moments(moments, block, filled, 1.0 / A);

    const double n = static_cast<double>(layout.num_observations);
    arma::mat hessian(d, d, arma::fill::zeros);
    for (unsigned int b = 0; b < d; ++b) {
        for (unsigned int a = b; a < d; ++a) {
            // Needs the complete means and moments, so it can only run after the last flush. If a
            // statistic is 0 in one draw and 1 in the other, its variance is 0.5 - 0.25 = 0.25,
            // and n = 100 gives -25.
            const double covariance = moments.at(a, b) - m[a] * m[b];
            hessian.at(a, b) = -n * covariance;
            // Only the lower triangle of moments was filled, so the upper half of the Hessian is
            // mirrored instead of computed.
            hessian.at(b, a) = hessian.at(a, b);
        }
    }
    // The prior treats parameters separately, so it adds only to the diagonal; thresholds occupy
    // the first T entries of pars and interactions the rest.
    hessian.diag() += log_prior_curvature(pars.subvec(0, T - 1), pars.subvec(T, d - 1),
                                          threshold_alpha, threshold_beta,
                                          interaction_location, interaction_scale);
    return hessian;
}
