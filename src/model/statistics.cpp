// Sufficient statistics, response-pattern statistics and de-duplication of data rows.
#include "model/statistics.h"
#include "model/layout.h"
#include "model/validate.h"

#include <algorithm>
#include <cstdint>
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

// Groups columns of radices `radix` into words, as many to a word as keep the product of
// their radices at most `limit`; returns the number of words and writes each column's word.
arma::uword assign_words(const std::vector<std::uint64_t>& radix,
                         std::vector<arma::uword>& word_of, std::uint64_t limit) {
    arma::uword num_words = 0;
    std::uint64_t capacity = 1;   // product of the radices in the current word
    word_of.resize(radix.size());
    for (arma::uword j = 0; j < radix.size(); ++j) {
        if (j == 0 || capacity > limit / radix[j]) {
            ++num_words;
            capacity = 1;
        }
        capacity *= radix[j];
        word_of[j] = num_words - 1;
    }
    return num_words;
}

// splitmix64's finaliser per word: every bit of the key reaches the low bits.
std::uint64_t hash_words(const std::uint64_t* key, arma::uword num_words) {
    std::uint64_t h = 0;
    for (arma::uword w = 0; w < num_words; ++w) {
        h ^= key[w] + 0x9E3779B97F4A7C15ULL;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
        h ^= h >> 31;
    }
    return h;
}

// Distinct keys of a few words each, in first-occurrence order, with counts. Open
// addressing kept at most half full, a slot holding 1 + the key's index; the table grows
// with the distinct keys, not with the rows, so that it stays in cache.
class DistinctKeys {
public:
    explicit DistinctKeys(arma::uword num_words) : num_words_(num_words), table_(64, 0) {}

    void add(const std::uint64_t* key, arma::uword row) {
        const std::uint64_t h = hash_words(key, num_words_);
        const arma::uword mask = table_.size() - 1;
        arma::uword slot = h & mask;
        while (table_[slot] != 0) {
            const std::uint64_t* seen = keys_.data() + (table_[slot] - 1) * num_words_;
            if (same_key(key, seen)) {
                counts_[table_[slot] - 1] += 1.0;
                return;
            }
            slot = (slot + 1) & mask;
        }
        keys_.insert(keys_.end(), key, key + num_words_);
        hashes_.push_back(h);
        first_row_.push_back(row);
        counts_.push_back(1.0);
        table_[slot] = first_row_.size();
        if (2 * first_row_.size() > table_.size()) {
            grow();
        }
    }

    // Row d of `unique_rows`: the truncated codes of row first_row[d] of X (first p columns).
    void write(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X,
               arma::uword p) const {
        const arma::uword u = first_row_.size();
        unique_rows.set_size(u, p);
        row_counts.set_size(u);
        if (u == 0) {
            return;   // zero-row data: no element memory to touch
        }
        for (arma::uword j = 0; j < p; ++j) {
            const double* column = X.colptr(j);
            double* out = unique_rows.colptr(j);
            for (arma::uword d = 0; d < u; ++d) {
                out[d] = static_cast<double>(static_cast<int>(column[first_row_[d]]));
            }
        }
        for (arma::uword d = 0; d < u; ++d) {
            row_counts[d] = counts_[d];
        }
    }

private:
    bool same_key(const std::uint64_t* a, const std::uint64_t* b) const {
        for (arma::uword w = 0; w < num_words_; ++w) {   // a call to memcmp costs more
            if (a[w] != b[w]) {
                return false;
            }
        }
        return true;
    }

    void grow() {
        table_.assign(2 * table_.size(), 0);
        const arma::uword mask = table_.size() - 1;
        for (arma::uword d = 0; d < hashes_.size(); ++d) {
            arma::uword slot = hashes_[d] & mask;
            while (table_[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            table_[slot] = d + 1;
        }
    }

    arma::uword num_words_;
    std::vector<arma::uword> table_;
    std::vector<std::uint64_t> keys_;    // num_words_ per distinct key
    std::vector<std::uint64_t> hashes_;
    std::vector<arma::uword> first_row_;  // row of X where each key first appeared
    std::vector<double> counts_;
};

// Rows handled at a time by the checked de-duplication: their entries stay in cache from
// the check to the key.
const arma::uword rows_per_block = 2048;

}  // namespace

void get_data_unique(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X) {
    // Every row as a few words that identify it exactly: the truncated codes shifted by
    // their column's smallest code, packed in mixed radix, filled column by column so that
    // X is read in its own order. Truncation is monotone, so the extreme codes are those of
    // the extreme entries.
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    std::vector<int> lowest(p);
    std::vector<std::uint64_t> radix(p);
    for (arma::uword j = 0; j < p; ++j) {
        const double* column = X.colptr(j);
        double low = n > 0 ? column[0] : 0.0;
        double high = low;
        for (arma::uword i = 1; i < n; ++i) {
            low = std::min(low, column[i]);
            high = std::max(high, column[i]);
        }
        lowest[j] = static_cast<int>(low);
        radix[j] = static_cast<std::uint64_t>(
                       static_cast<std::int64_t>(static_cast<int>(high)) - lowest[j]) + 1;
    }
    std::vector<arma::uword> word_of;
    const arma::uword num_words = assign_words(radix, word_of, UINT64_MAX);
    std::vector<std::uint64_t> keys(n * num_words, 0);
    for (arma::uword j = 0; j < p; ++j) {
        const double* column = X.colptr(j);
        std::uint64_t* word = keys.data() + word_of[j];
        for (arma::uword i = 0; i < n; ++i) {
            const std::int64_t code = static_cast<int>(column[i]);
            word[i * num_words] = word[i * num_words] * radix[j] +
                                  static_cast<std::uint64_t>(code - lowest[j]);
        }
    }
    DistinctKeys distinct(num_words);
    for (arma::uword i = 0; i < n; ++i) {
        distinct.add(keys.data() + i * num_words, i);
    }
    distinct.write(unique_rows, row_counts, X, p);
}

bool get_data_unique_codes(arma::mat& unique_rows, arma::vec& row_counts, const arma::mat& X,
                           const arma::Col<unsigned int>& num_categories, unsigned int p) {
    // With codes known to lie in 0 ... K_j - 1 the radices are the K_j and X is read once,
    // block by block: check and key while the block is in cache.
    std::vector<std::uint64_t> radix(p);
    for (unsigned int j = 0; j < p; ++j) {
        radix[j] = std::max(num_categories[j], 1u);
    }
    std::vector<arma::uword> word_of;
    const arma::uword num_words = assign_words(radix, word_of, UINT64_MAX);
    std::vector<std::uint64_t> keys(rows_per_block * num_words);   // word-major
    std::vector<std::uint64_t> key(num_words);
    DistinctKeys distinct(num_words);
    for (arma::uword first = 0; first < X.n_rows; first += rows_per_block) {
        const arma::uword rows = std::min(rows_per_block, X.n_rows - first);
        std::fill(keys.begin(), keys.end(), 0);
        unsigned int invalid = 0;
        for (unsigned int j = 0; j < p; ++j) {
            // Branch-free: the check costs little more than the read.
            const double* column = X.colptr(j) + first;
            const double upper = static_cast<double>(num_categories[j]);
            const std::uint64_t base = radix[j];
            std::uint64_t* word = keys.data() + word_of[j] * rows_per_block;
            for (arma::uword i = 0; i < rows; ++i) {
                const double x = column[i];
                const unsigned int code_ok = (x >= 0.0) & (x < upper);   // NaN is not a code
                invalid |= code_ok ^ 1u;
                const int code = static_cast<int>(code_ok ? x : 0.0);
                word[i] = word[i] * base + static_cast<std::uint64_t>(code);
            }
        }
        if (invalid != 0) {
            return false;
        }
        for (arma::uword i = 0; i < rows; ++i) {
            for (arma::uword w = 0; w < num_words; ++w) {
                key[w] = keys[w * rows_per_block + i];
            }
            distinct.add(key.data(), first + i);
        }
    }
    distinct.write(unique_rows, row_counts, X, p);
    return true;
}
