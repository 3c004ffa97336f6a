// Input checks run on the calling thread before any numerical work, with messages for R users.
#include "model/validate.h"

#include <cmath>
#include <string>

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

void check_category_codes(const arma::mat& X, const arma::Col<unsigned int>& num_categories,
                          unsigned int num_variables, const char* what) {
    check_min_columns(X, num_variables, what, "one per variable");
    for (unsigned int j = 0; j < num_variables; ++j) {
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
