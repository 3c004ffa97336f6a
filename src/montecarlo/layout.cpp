// Sizes and index maps shared by the Monte-Carlo estimators, built and checked once per call.
#include "montecarlo/layout.h"
#include "model/model.h"

#include <cmath>
#include <stdexcept>

MonteCarloLayout monte_carlo_layout(const arma::mat& X, const arma::vec& pars,
                                    const arma::Col<unsigned int>& num_categories) {
    MonteCarloLayout layout;
    const unsigned int p = num_categories.n_elem;
    if (p == 0) {
        throw std::logic_error("max(): object has no elements");
    }
    check_parameter_count(num_categories, p);
    if (X.n_cols != p) {
        Rcpp::stop("'X' has %u columns but 'num_categories' describes %u variables.",
                   static_cast<unsigned int>(X.n_cols), p);
    }
    // A single variable has no pair; Armadillo's own bounds error says so.
    layout.lower_indices = lower_tri_indices(p);
    check_num_categories(num_categories, p, 1);
    check_category_codes(X, num_categories, p, "'X'");

    layout.num_variables = p;
    layout.num_observations = X.n_rows;
    layout.num_thresholds = count_thresholds(num_categories);
    layout.max_thresholds = count_max_thresholds(num_categories);
    layout.num_parameters = pars.n_elem;
    const unsigned int T = layout.num_thresholds;
    const unsigned int d = layout.num_parameters;
    // Both prior blocks must be non-empty and the interactions block must fill the pairs.
    if (T == 0 || d <= T) {
        throw std::logic_error("Col::subvec(): indices out of bounds or incorrectly used");
    }
    if (d - T != layout.lower_indices.n_elem) {
        throw std::logic_error("Mat::elem(): size mismatch");
    }
    // Gibbs weights at a non-finite parameter are NaN and silently draw category 0.
    for (unsigned int i = 0; i < d; ++i) {
        if (!std::isfinite(pars(i))) {
            Rcpp::stop("'pars'[%u] is not finite; simulation needs finite parameters.", i + 1);
        }
    }
    threshold_stat_index_map(layout.stat_variable, layout.stat_category, num_categories, T, p);
    return layout;
}
