// Gradient of the log pseudo-posterior at every column of a draws matrix.
#include "samplers/gradient_draws.h"
#include "samplers/pseudo_posterior.h"
#include "samplers/frame.h"
#include "model/model.h"

// Evaluates the pseudo-posterior gradient at each column of a draws matrix, outside any chain.
// After the checks, the data record is completed step by step and handed to one evaluator that
// serves all columns. Column 0 is evaluated on its own and then stays the reference for every
// later column.
arma::mat cpp_pseudo_gradient_draws(const arma::mat& parameter_draws, const arma::mat& X,
                                    const arma::Col<unsigned int>& num_categories,
                                    double threshold_alpha, double threshold_beta,
                                    double interaction_location, double interaction_scale) {
    count_max_thresholds(num_categories);  // an empty `num_categories` stops here
    check_num_categories(num_categories, num_categories.n_elem, 1);
    check_prior_hyperparameters(threshold_alpha, threshold_beta, interaction_location,
                                interaction_scale);
    const unsigned int p = num_categories.n_elem;
    check_min_columns(X, p, "X", "one per variable");
    if (X.n_cols != p || p < 2) {
        Rcpp::stop("'X' must have one column per variable (%u), and at least two variables.",
                   p);
    }
    check_category_codes(X, num_categories, p, "'X'");
    const unsigned int num_thresholds = count_thresholds(num_categories);
    // Thresholds plus one interaction per pair: 4 variables with 8 thresholds give 8 + 6 = 14
    // rows.
    const unsigned int d = num_thresholds + p * (p - 1) / 2;
    if (parameter_draws.n_rows != d) {
        Rcpp::stop("'parameter_draws' must have %u rows (one per parameter), not %u.", d,
                   static_cast<unsigned int>(parameter_draws.n_rows));
    }

    PseudoPosteriorData data = pseudo_posterior_data(num_categories, p, d, threshold_alpha,
                                                     threshold_beta, interaction_location,
                                                     interaction_scale);
    // Pair weight 2, because each interaction enters the conditional distributions of both its
    // variables in the pseudo-likelihood.
    sufficient_statistics_omrf(data.suff_stats, X, num_categories, p, num_thresholds, d, 2.0);
    get_data_unique(data.unique_codes, data.row_counts, X);
    data.lower_indices = lower_tri_indices(p);
    category_offset_map(data.offsets, num_categories, p);

    const arma::uword D = parameter_draws.n_cols;
    arma::mat out(d, D);
    // Without draws the result is a d x 0 matrix; returning here keeps col(0) below from being out
    // of range.
    if (D == 0) {
        return out;
    }
    // The first draw is the reference of the others: the gradient does not depend on it, and
    // reading its log normalisers instead of recomputing each draw's halves the exponentials.
    PseudoPosteriorGradient evaluator(data);
    GradientResult result;
    // A copy that must outlive the loop, since each later evaluation takes it as the reference
    // state.
    const arma::vec first = parameter_draws.col(0);
    check_finite_vector(first, "parameter_draws");
    Rcpp::checkUserInterrupt();
    evaluator.at_current(result, first);
    out.col(0) = result.gradient;
    arma::vec draw(d);
    for (arma::uword i = 1; i < D; ++i) {
        Rcpp::checkUserInterrupt();
        draw = parameter_draws.col(i);
        // The index in this error is the 1-based row within the draw; it does not tell which
        // column failed.
        check_finite_vector(draw, "parameter_draws");
        // The reference is never moved on to the latest draw, unlike in a chain where an accepted
        // proposal becomes current. With D = 3, columns 1 and 2 are both evaluated against column
        // 0.
        evaluator.at_proposal(result, draw, first);
        out.col(i) = result.gradient;
    }
    return out;
}
