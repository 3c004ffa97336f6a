// Sufficient statistics, response-pattern statistics and de-duplication of data rows.
#include "model/statistics.h"
#include "model/layout.h"
#include "model/validate.h"

#include <unordered_map>
#include <vector>

void sufficient_statistics_omrf(arma::vec& stats, const arma::mat& X,
                                const arma::Col<unsigned int>& num_categories,
                                unsigned int num_variables, unsigned int num_thresholds,
                                unsigned int num_parameters, double pair_weight) {
    arma::Mat<unsigned int> pairs;
    sigma_lower_tri_indices(pairs, num_variables);
    arma::Col<unsigned int> stat_variable;
    arma::Col<double> stat_category;
    threshold_stat_index_map(stat_variable, stat_category, num_categories, num_thresholds,
                             num_variables);
    stats.zeros(num_parameters);
    for (unsigned int i = 0; i < num_parameters; ++i) {
        if (i < num_thresholds) {
            const double code = stat_category(i);
            stats(i) = static_cast<double>(arma::accu(X.col(stat_variable(i)) == code));
        } else {
            const unsigned int e = i - num_thresholds;
            stats(i) = pair_weight * arma::dot(X.col(pairs(0, e)), X.col(pairs(1, e)));
        }
    }
}

arma::mat cpp_build_permutations_stats(const arma::mat& patterns, unsigned int num_parameters,
                                       unsigned int num_thresholds,
                                       arma::Col<unsigned int> num_categories) {
    const unsigned int p = num_categories.n_elem;
    check_num_categories(num_categories, p, 1);
    check_parameter_count(num_categories, p);
    check_category_codes(patterns, num_categories, p, "patterns");
    arma::Col<unsigned int> stat_variable;
    arma::Col<double> stat_category;
    threshold_stat_index_map(stat_variable, stat_category, num_categories, num_thresholds, p);
    arma::Mat<unsigned int> pairs;
    sigma_lower_tri_indices(pairs, p);
    const unsigned int num_pairs = pairs.n_cols;
    const unsigned int filled = count_thresholds(num_categories);

    arma::mat out(patterns.n_rows, num_parameters, arma::fill::zeros);
    for (arma::uword r = 0; r < patterns.n_rows; ++r) {
        for (unsigned int i = 0; i < filled; ++i) {
            if (patterns(r, stat_variable(i)) == stat_category(i)) {
                out(r, i) = 1.0;
            }
        }
        for (unsigned int e = 0; e < num_pairs; ++e) {
            out(r, num_thresholds + e) = patterns(r, pairs(0, e)) * patterns(r, pairs(1, e));
        }
    }
    return out;
}

namespace {

struct KeyHash {
    std::size_t operator()(const std::vector<int>& key) const {
        std::size_t h = 1469598103934665603ULL;
        for (int v : key) {
            h ^= static_cast<std::size_t>(static_cast<unsigned int>(v));
            h *= 1099511628211ULL;
        }
        return h;
    }
};

}  // namespace

void get_data_unique(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X) {
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    std::unordered_map<std::vector<int>, arma::uword, KeyHash> first_seen;
    first_seen.reserve(n);
    std::vector<arma::uword> first_row;  // row of X where each distinct key first appeared
    std::vector<double> counts;
    std::vector<int> key(p);
    for (arma::uword i = 0; i < n; ++i) {
        for (arma::uword j = 0; j < p; ++j) {
            key[j] = static_cast<int>(X(i, j));
        }
        auto found = first_seen.find(key);
        if (found == first_seen.end()) {
            first_seen.emplace(key, first_row.size());
            first_row.push_back(i);
            counts.push_back(1.0);
        } else {
            counts[found->second] += 1.0;
        }
    }
    const arma::uword u = first_row.size();
    unique_rows.set_size(u, p);
    row_counts.set_size(u);
    for (arma::uword d = 0; d < u; ++d) {
        for (arma::uword j = 0; j < p; ++j) {
            unique_rows(d, j) = static_cast<double>(static_cast<int>(X(first_row[d], j)));
        }
        row_counts(d) = counts[d];
    }
}
