// Input checks run on the calling thread before any numerical work, with messages for R users.
#include "model/validate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

// Guards that either return silently or raise an R error through Rcpp::stop, which throws, so a
// caller may rely on the checked condition as soon as the call returns. Nothing is modified and no
// state is kept. Positions in messages are 1-based, as an R user counts them. Doubles that fail a
// check are turned into text here, and the NA test must come before the NaN test because R stores
// NA as a special NaN that std::isnan also accepts. The range check on codes first runs the column
// check, so its element reads stay inside the matrix.
std::string r_number(double value) {
    if (R_IsNA(value)) return "NA";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    return tfm::format("%g", value);
}

void check_num_categories(const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables, unsigned int min_categories) {
    if (num_categories.n_elem < num_variables) {
        Rcpp::stop("'num_categories' has %u entries but the data have %u variables.",
                   static_cast<unsigned int>(num_categories.n_elem), num_variables);
    }
    for (unsigned int j = 0; j < num_variables; ++j) {
        if (num_categories(j) < min_categories) {
            Rcpp::stop("'num_categories'[%u] is %u; every variable needs at least %u %s.",
                       j + 1, num_categories(j), min_categories,
                       min_categories == 1 ? "category" : "categories");
        }
    }
}

void check_positive_num_categories(const arma::Col<unsigned int>& num_categories) {
    for (arma::uword j = 0; j < num_categories.n_elem; ++j) {
        if (num_categories(j) == 0) {
            Rcpp::stop("'num_categories'[%u] is 0; every variable needs at least one category.",
                       static_cast<unsigned int>(j + 1));
        }
    }
}

void check_has_rows(const arma::mat& X, const char* what, const char* why) {
    if (X.n_rows == 0) {
        Rcpp::stop("%s has no rows; %s.", what, why);
    }
}

// Reads the first num_variables entries of num_categories without checking its length, so
// check_num_categories has to come first. The scan goes column by column and stops at the first
// bad entry.
void check_category_codes(const arma::mat& X, const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables, const char* what) {
    check_min_columns(X, num_variables, what, "one per variable");
    for (unsigned int j = 0; j < num_variables; ++j) {
        // The bound is exclusive: with three categories 0, 2 and 2.9 pass, while 3 and -0.1 stop.
        const double upper = static_cast<double>(num_categories(j));
        for (arma::uword i = 0; i < X.n_rows; ++i) {
            const double code = X(i, j);
            if (!(code >= 0.0 && code < upper)) {  // also catches NA and NaN
                Rcpp::stop("%s[%u, %u] = %s is not a category code of variable %u: "
                           "codes must lie in 0 ... %u.",
                           what, static_cast<unsigned int>(i + 1), j + 1, r_number(code),
                           j + 1, num_categories(j) - 1);
            }
        }
    }
}

void check_min_columns(const arma::mat& X, arma::uword min_columns, const char* what,
                       const char* why) {
    if (X.n_cols < min_columns) {
        Rcpp::stop("%s has %u columns but needs at least %u (%s).", what,
                   static_cast<unsigned int>(X.n_cols), static_cast<unsigned int>(min_columns),
                   why);
    }
}

void check_parameter_count(const arma::Col<unsigned int>& num_categories,
                           unsigned int num_variables) {
    // Counted in 64 bits, because 100000 variables already give 4999950000 pairs, more than 32
    // bits hold.
    std::uint64_t count = 0;
    for (arma::uword j = 0; j < num_categories.n_elem; ++j) {
        // A zero entry adds nothing; subtracting 1 from it in unsigned arithmetic would add
        // 4294967295.
        count += num_categories(j) > 0 ? num_categories(j) - 1 : 0;
    }
    const std::uint64_t p = num_variables;
    // For p = 0 the factor p - 1 wraps, but the product is still 0. For p = 4 this adds 6 pairs.
    count += p * (p - 1) / 2;
    if (count > std::numeric_limits<unsigned int>::max()) {
        Rcpp::stop("'num_categories' describes %u variables with %.0f thresholds and "
                   "interactions; at most 4294967295 parameters can be indexed.",
                   num_variables, static_cast<double>(count));
    }
}

namespace {

void check_positive_finite(double value, const char* name, const char* role) {
    // Written as a negated condition so that NaN, NA, both infinities, zero and negative values
    // all reach the error.
    if (!(std::isfinite(value) && value > 0.0)) {
        Rcpp::stop("'%s' = %s must be a positive finite number (%s).", name, r_number(value),
                   role);
    }
}

}  // namespace

void check_prior_hyperparameters(double threshold_alpha, double threshold_beta,
                                 double interaction_location, double interaction_scale) {
    check_positive_finite(threshold_alpha, "threshold_alpha",
                          "a shape of the beta-prime prior on thresholds");
    check_positive_finite(threshold_beta, "threshold_beta",
                          "a shape of the beta-prime prior on thresholds");
    // The location may be zero or negative, so only finiteness is required and the positive check
    // is not used.
    if (!std::isfinite(interaction_location)) {
        Rcpp::stop("'interaction_location' = %s must be a finite number (the location of the "
                   "Cauchy prior on interactions).",
                   r_number(interaction_location));
    }
    check_positive_finite(interaction_scale, "interaction_scale",
                          "the scale of the Cauchy prior on interactions");
}
