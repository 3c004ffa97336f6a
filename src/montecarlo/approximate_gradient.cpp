// Monte-Carlo estimate of the full-likelihood log-posterior gradient and of a normaliser ratio.
#include "montecarlo/approximate_gradient.h"
#include "montecarlo/auxiliary.h"
#include "model/model.h"

#include <cmath>
#include <stdexcept>

namespace {

// The statistics loop reads the index maps and the first p entries of each row unchecked.
void check_auxiliary_inputs(const arma::mat& X, const arma::Col<unsigned int>& stat_variable,
                            const arma::vec& stat_category, unsigned int num_variables,
                            unsigned int num_thresholds) {
    // Longer maps are accepted, since only the first num_thresholds entries are read.
    if (stat_variable.n_elem < num_thresholds || stat_category.n_elem < num_thresholds) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
    // The column count must match exactly; extra columns are refused as well as missing ones.
    if (X.n_cols != num_variables) {
        throw std::logic_error(arma::arma_incompat_size_string(
            1, X.n_cols, num_variables, num_variables, "matrix multiplication"));
    }
    // Each entry becomes an index into a simulated row of num_variables values, so the largest
    // valid one is num_variables - 1.
    for (unsigned int t = 0; t < num_thresholds; ++t) {
        if (stat_variable(t) >= num_variables) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }
}

}  // namespace

// Builds a fresh workspace for one call and drops it afterwards; the overload below does the work.
GradientResult compute_approximate_gradient(
    const arma::vec& suff_stats, const arma::mat& X, const arma::vec& pars,
    const arma::vec& reference, const arma::Col<unsigned int>& num_categories,
    const arma::Col<unsigned int>& stat_variable, const arma::Col<unsigned int>& lower_indices,
    const arma::vec& stat_category, unsigned int num_aux_samples, unsigned int num_variables,
    unsigned int num_observations, unsigned int max_thresholds, unsigned int num_parameters,
    unsigned int num_thresholds, unsigned int num_gibbs_sweeps, double threshold_alpha,
    double threshold_beta, double interaction_location, double interaction_scale) {
    AuxiliarySampler workspace;
    GradientResult result;
    compute_approximate_gradient(
        result, suff_stats, X, pars, reference, num_categories, stat_variable, lower_indices,
        stat_category, num_aux_samples, num_variables, num_observations, max_thresholds,
        num_parameters, num_thresholds, num_gibbs_sweeps, threshold_alpha, threshold_beta,
        interaction_location, interaction_scale, workspace);
    return result;
}

// The rows are simulated at pars alone; reference enters only through the importance weights, so
// it affects log_normalizer_term and leaves the gradient unchanged.
void compute_approximate_gradient(
    GradientResult& result, const arma::vec& suff_stats, const arma::mat& X,
    const arma::vec& pars, const arma::vec& reference,
    const arma::Col<unsigned int>& num_categories, const arma::Col<unsigned int>& stat_variable,
    const arma::Col<unsigned int>& lower_indices, const arma::vec& stat_category,
    unsigned int num_aux_samples, unsigned int num_variables, unsigned int num_observations,
    unsigned int max_thresholds, unsigned int num_parameters, unsigned int num_thresholds,
    unsigned int num_gibbs_sweeps, double threshold_alpha, double threshold_beta,
    double interaction_location, double interaction_scale, AuxiliarySampler& workspace) {
    const unsigned int T = num_thresholds;
    const unsigned int d = num_parameters;
    // The prior part is stored in result.gradient first and stays there until the last loop adds
    // the data part to it, so nothing in between may overwrite that vector.
    log_prior_gradient(result.gradient, pars, T, d, threshold_alpha, threshold_beta,
                       interaction_location, interaction_scale, workspace.prior_gradient);
    // The draw loop reads reference through a raw pointer, so a length mismatch has to stop here.
    if (reference.n_elem != pars.n_elem) {
        throw std::logic_error(arma::arma_incompat_size_string(
            reference.n_elem, 1, pars.n_elem, 1, "subtraction"));
    }
    check_auxiliary_inputs(X, stat_variable, stat_category, num_variables, T);
    prepare_auxiliary_sampler(workspace, pars, num_categories, lower_indices, num_variables,
                              max_thresholds, d, T);

    workspace.mean_stats.zeros(d);
    double mean_weight = 0.0;
    const double A = static_cast<double>(num_aux_samples);
    double* m = workspace.mean_stats.memptr();
    // These pointers are taken after the workspace has been sized, since resizing can move the
    // storage. Each draw rewrites workspace.stats in place, so s shows the newest statistics
    // without being fetched again.
    const double* s = workspace.stats.memptr();
    const double* theta = pars.memptr();
    const double* theta_ref = reference.memptr();
    for (unsigned int k = 0; k < num_aux_samples; ++k) {
        draw_auxiliary_statistics(workspace, X, num_categories, stat_variable, stat_category,
                                  num_variables, num_observations, T, num_gibbs_sweeps);
        double exponent = 0.0;
        for (unsigned int t = 0; t < d; ++t) {
            m[t] += s[t] / A;
            exponent += (theta_ref[t] - theta[t]) * s[t];
        }
        // The average of exp((reference - pars) . s) under pars estimates the normaliser ratio for
        // one observation. With two draws whose exponents are 0 and log 3, the mean weight is 1/2
        // + 3/2 = 2.
        mean_weight += std::exp(exponent) / A;
    }

    // suff_stats - n * m + prior gradient, in that order, without temporaries.
    const double n = static_cast<double>(num_observations);
    if (suff_stats.n_elem != d) {
        throw std::logic_error(arma::arma_incompat_size_string(
            suff_stats.n_elem, 1, d, 1, "subtraction"));
    }
    double* g = result.gradient.memptr();
    const double* data_stats = suff_stats.memptr();
    for (unsigned int t = 0; t < d; ++t) {
        // The g[t] on the right is still the prior term. With a data statistic of 30, n = 100, a
        // mean of 0.25 and a prior term of -0.5, the result is 30 - 25 - 0.5 = 4.5.
        g[t] = (data_stats[t] - n * m[t]) + g[t];
    }
    // The ratio for n observations is the single-observation ratio to the power n, hence n times
    // the log. When reference equals pars each weight is 1 and the term is 0 up to rounding.
    result.log_normalizer_term = n * std::log(mean_weight);
}
