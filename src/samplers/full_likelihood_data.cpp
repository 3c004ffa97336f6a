// Data of the full-likelihood samplers: joint statistics of X and the layout, checked once.
#include "samplers/full_likelihood_data.h"
#include "model/model.h"

// Gathers what the full-likelihood samplers need to know about the data into one record. The
// inputs are checked against each other first, and only then are the statistics computed from X,
// so a mismatch stops with an R error before any counting. The prior hyperparameters are copied in
// as given, without a check here.
FullLikelihoodData full_likelihood_data(const arma::mat& X, const arma::vec& pars,
                                        const arma::Col<unsigned int>& num_categories,
                                        double threshold_alpha, double threshold_beta,
                                        double interaction_location, double interaction_scale) {
    FullLikelihoodData data;
    const unsigned int p = X.n_cols;
    if (num_categories.n_elem != p) {
        Rcpp::stop("'num_categories' has %u entries but 'X' has %u columns (variables).",
                   static_cast<unsigned int>(num_categories.n_elem), p);
    }
    check_num_categories(num_categories, p, 1);
    // Codes outside 0 ... K_j - 1 would be counted nowhere and bias every draw silently.
    check_category_codes(X, num_categories, p, "'X'");
    data.num_variables = p;
    data.num_observations = X.n_rows;
    data.num_thresholds = count_thresholds(num_categories);
    data.num_parameters = pars.n_elem;
    // One interaction per unordered pair of variables: with 3 variables there are 3 * 2 / 2 = 3,
    // so with 6 thresholds 'pars' must have 9 entries.
    const unsigned int num_pairs = p * (p - 1) / 2;
    if (data.num_parameters != data.num_thresholds + num_pairs) {
        Rcpp::stop("'pars' has %u entries but 'num_categories' gives %u thresholds and %u "
                   "interactions.",
                   data.num_parameters, data.num_thresholds, num_pairs);
    }
    // The last argument is the pair weight, 1 here where the pseudo-likelihood code passes 2.
    sufficient_statistics_omrf(data.suff_stats, X, num_categories, p, data.num_thresholds,
                               data.num_parameters, 1.0);
    data.threshold_alpha = threshold_alpha;
    data.threshold_beta = threshold_beta;
    data.interaction_location = interaction_location;
    data.interaction_scale = interaction_scale;
    return data;
}
