// Negative log pseudo-likelihood (optionally penalised) at every column of a draws matrix.
#include "model/pseudolikelihood_draws.h"
#include "model/full_conditional.h"
#include "model/layout.h"
#include "model/priors.h"
#include "model/statistics.h"
#include "model/validate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Count-weighted number of observations in every category above 0 of every variable,
// in thresholds-block order.
arma::vec threshold_counts(const arma::mat& patterns, const arma::vec& counts,
                           const arma::Col<unsigned int>& offsets, unsigned int num_thresholds) {
    arma::vec out(num_thresholds, arma::fill::zeros);
    for (arma::uword j = 0; j < patterns.n_cols; ++j) {
        for (arma::uword d = 0; d < patterns.n_rows; ++d) {
            // Code 0 has no threshold of its own, so it is skipped and code c lands at position c
            // - 1 of its variable's block. With offsets[j] = 4, code 2 adds the row's count to
            // out[5].
            const int code = static_cast<int>(patterns(d, j));
            if (code > 0) {
                out[offsets[j] + code - 1] += counts[d];
            }
        }
    }
    return out;
}

// Sum of the log prior densities of every column, computed for all draws at once.
arma::rowvec log_priors(const arma::mat& parameter_draws, unsigned int num_thresholds,
                        double threshold_alpha, double threshold_beta,
                        double interaction_location, double interaction_scale) {
    const arma::uword D = parameter_draws.n_cols;
    const arma::uword d = parameter_draws.n_rows;
    // The unsigned bound num_thresholds - 1 needs at least one threshold row, and the range on the
    // next line needs at least one row after the thresholds; the caller's row check secures the
    // latter.
    const arma::mat mu = parameter_draws.rows(0, num_thresholds - 1);
    const arma::mat sigma = parameter_draws.rows(num_thresholds, d - 1);
    // The block is flattened column by column and reshaped in the same order, so column i still
    // belongs to draw i when the columns are summed.
    arma::mat threshold_terms =
        arma::reshape(log_beta_prime(arma::vectorise(mu), threshold_alpha, threshold_beta),
                      mu.n_rows, D);
    arma::mat interaction_terms = arma::reshape(
        log_dcauchy(arma::vectorise(sigma), interaction_location, interaction_scale),
        sigma.n_rows, D);
    return arma::sum(threshold_terms, 0) + arma::sum(interaction_terms, 0);
}

// Minus the log pseudo-likelihood at one draw; `sigma` and `rest` are preallocated p x p
// and u x p workspaces.
double npseudologlik_at(const double* draw, const arma::mat& patterns, const arma::vec& counts,
                        const arma::vec& category_counts,
                        const arma::Col<unsigned int>& num_categories,
                        const arma::Col<unsigned int>& offsets,
                        const arma::Col<unsigned int>& lower, arma::mat& sigma,
                        arma::mat& rest) {
    const unsigned int num_thresholds = category_counts.n_elem;
    const arma::uword p = patterns.n_cols;
    const arma::uword u = patterns.n_rows;
    if (u == 0) {
        return 0.0;  // no observations; the empty rest scores have no columns to read
    }
    // Both triangles are written, because the product below reads whole columns of `sigma`. With p
    // = 3, index 5 gives a = 2 and b = 1. The diagonal is not touched and must arrive as zero,
    // otherwise a variable's own code would enter its rest score.
    for (arma::uword e = 0; e < lower.n_elem; ++e) {
        const arma::uword a = lower[e] % p;   // lower[e] = b p + a with a > b
        const arma::uword b = lower[e] / p;
        sigma.at(a, b) = draw[num_thresholds + e];
        sigma.at(b, a) = draw[num_thresholds + e];
    }
    rest = patterns * sigma;

    // Log numerators of all full conditionals, summed over observations.
    double h = 0.0;
    // The threshold part depends on the data through the category counts alone, so it needs no
    // pass over the patterns.
    for (unsigned int t = 0; t < num_thresholds; ++t) {
        h += category_counts[t] * draw[t];
    }
    // Each pair enters s twice, once from either variable's full conditional. Codes 1 and 2 with
    // interaction 0.5 give rest scores 1.0 and 0.5, so s = 1 * 1.0 + 2 * 0.5 = 2, twice the
    // product 0.5 * 1 * 2.
    for (arma::uword d = 0; d < u; ++d) {
        double s = 0.0;
        for (arma::uword j = 0; j < p; ++j) {
            s += patterns.at(d, j) * rest.at(d, j);
        }
        h += counts[d] * s;
    }
    // One normaliser is subtracted per variable and distinct pattern, weighted by the pattern's
    // count; `mu` points at the variable's own thresholds inside the draw.
    for (arma::uword j = 0; j < p; ++j) {
        const double* mu = draw + offsets[j];
        const double* r = rest.colptr(j);
        const unsigned int K = num_categories[j];
        for (arma::uword d = 0; d < u; ++d) {
            h -= counts[d] * full_conditional_log_normaliser(mu, K, r[d]);
        }
    }
    return -h;
}

}  // namespace

// The data are reduced once to distinct patterns with counts, and every draw is then evaluated on
// those, so the cost of a draw grows with the number of distinct patterns and not with the rows of
// X.
arma::vec cpp_npseudologlik_draws(const arma::mat& parameter_draws, const arma::mat& X,
                                  const arma::Col<unsigned int>& num_categories,
                                  const bool& use_prior, const double& threshold_alpha,
                                  const double& threshold_beta,
                                  const double& interaction_location,
                                  const double& interaction_scale) {
    const unsigned int p = num_categories.n_elem;
    check_positive_num_categories(num_categories);
    check_parameter_count(num_categories, p);
    check_min_columns(X, p, "X", "one per variable");
    arma::mat patterns;
    arma::vec counts;
    // The de-duplication tests validity itself and reads p columns of X, hence the column check
    // before it. On false it has not written `patterns` and `counts`, and only then is the check
    // of all of X run.
    if (!get_data_unique_codes(patterns, counts, X, num_categories, p)) {
        check_category_codes(X, num_categories, p, "X");
    }
    // Surplus columns pass the minimum check above and would go unnoticed later, since `patterns`
    // keeps just the first p; this raises Armadillo's size error for them.
    if (X.n_cols != p) {
        arma::arma_assert_mul_size(X.n_rows, X.n_cols, p, p, "matrix multiplication");
    }
    const unsigned int num_thresholds = count_thresholds(num_categories);
    const arma::Col<unsigned int> lower = lower_tri_indices(p);
    if (use_prior) {
        check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                    interaction_scale);
    }

    const arma::uword D = parameter_draws.n_cols;
    arma::vec result(D, arma::fill::zeros);
    // Without draws the result is empty, and the row count of `parameter_draws` is not examined.
    if (D == 0) {
        return result;
    }
    // This comes first so that the unsigned subtraction in the next check cannot wrap. Together
    // they fix the column length that npseudologlik_at relies on when it reads a draw through a
    // raw pointer: with 5 thresholds and 3 pairs, exactly 8 rows.
    if (parameter_draws.n_rows <= num_thresholds) {
        throw std::logic_error("Mat::operator(): indices out of bounds or incorrectly used");
    }
    if (parameter_draws.n_rows - num_thresholds != lower.n_elem) {
        throw std::logic_error("Mat::elem(): size mismatch");
    }

    arma::Col<unsigned int> offsets;
    threshold_start_offsets(offsets, num_categories, p);
    const arma::vec category_counts = threshold_counts(patterns, counts, offsets, num_thresholds);
    arma::rowvec priors;
    if (use_prior) {
        priors = log_priors(parameter_draws, num_thresholds, threshold_alpha, threshold_beta,
                            interaction_location, interaction_scale);
    }

    // The zero fill supplies the diagonal that no draw writes. Both workspaces are reused, so a
    // draw overwrites what the previous one left.
    arma::mat sigma(p, p, arma::fill::zeros);
    arma::mat rest(patterns.n_rows, p);
    for (arma::uword i = 0; i < D; ++i) {
        // An interrupt leaves the loop as a C++ exception, and R's API may be called from the main
        // thread only, so this call cannot move into a parallel region.
        Rcpp::checkUserInterrupt();
        result[i] = npseudologlik_at(parameter_draws.colptr(i), patterns, counts,
                                     category_counts, num_categories, offsets, lower, sigma,
                                     rest);
        if (use_prior) {
            // The result is already negated, so adding the log prior to the objective means
            // subtracting it here.
            result[i] -= priors[i];
        }
    }
    return result;
}
